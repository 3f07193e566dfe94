// The file-transfer requests behind the transfer handles the game holds: one per read or write it
// started, carrying the file's identity, the client's steps and the transfer's state. The clients
// create them and keep one strong reference in their lists, the running tasks keep theirs, and the
// game's handle is a small heap record with a third, so releasing the handle neither cancels nor
// ends the transfer. Cancelling only marks the state; the running task sees the mark on its next
// tick and ends through Complete. Everything here runs on the ticking thread; a request has no lock.
#pragma once

#include "CloudStorage/StorageFileRecords.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_playerdatastorage.h"
#include "qnv_result.h"
#include "qnv_titlestorage.h"

namespace Zelk::Farlink
{
class FPlayerDataStorageFileTransferRequest
{
public:
	virtual ~FPlayerDataStorageFileTransferRequest() = default;

	virtual QNV_EResult GetFileRequestState() const { return static_cast<QNV_EResult>(State); }
	// The name's length in UTF-16 units, without the terminating zero, goes to OutLength; see
	// qnv_playerdatastorage.h for the buffer rules.
	virtual QNV_EResult GetFilename(uint32 BufferSizeBytes, char* OutBuffer, int32& OutLength) const;
	virtual QNV_EResult CancelRequest();
	virtual bool IsReadRequest() const = 0;

	// Stores Result as the state and calls OnCompleted with it and Flag, or without a flag 1 for a
	// failure and 0 for success.
	void Complete(QNV_EResult Result, TMaybe<int32> Flag = TMaybe<int32>());

	TWeakRef<FPlayerDataStorageFileTransferRequest> WeakThis;
	FPlayerDataStorageFileKey FileKey;
	TCallable<void(QNV_EResult, int32)> OnCompleted;
	// Forwards (request, bytes transferred, total bytes) to the game's progress callback; may be empty.
	TCallable<void(FPlayerDataStorageFileTransferRequest&, uint32, uint32)> OnProgress;
	QNV_ProductUserId LocalUserId = nullptr;
	int32 ChunkLengthBytes = 0;
	void* ClientData = nullptr;
	TMaybe<FPlayerDataStorageFileMetadata> Metadata;
	int32 State = QNV_PlayerDataStorage_RequestInProgress;
};

// The client's read-data or write-data step, bound by the client that builds the request.
class FPlayerDataStorageReadFileRequest final : public FPlayerDataStorageFileTransferRequest
{
public:
	bool IsReadRequest() const override { return true; }
	// (request, chunk, its length, bytes delivered before it, total) -> the game's answer: 1 go on,
	// 2 fail, 3 cancel.
	TCallable<int32(FPlayerDataStorageFileTransferRequest&, const uint8*, uint32, uint32, uint32)> OnData;
};

class FPlayerDataStorageWriteFileRequest final : public FPlayerDataStorageFileTransferRequest
{
public:
	bool IsReadRequest() const override { return false; }
	// (request, buffer, its size, bytes written, the failure's result when the step sets one) -> 1
	// more follows, 2 last chunk, 3 fail, 4 cancel.
	TCallable<int32(FPlayerDataStorageFileTransferRequest&, uint8*, uint32, uint32&, TMaybe<QNV_EResult>&)> OnData;
};

class FTitleStorageFileTransferRequest
{
public:
	virtual ~FTitleStorageFileTransferRequest() = default;

	virtual QNV_EResult GetFileRequestState() const { return static_cast<QNV_EResult>(State); }
	// The name's length in UTF-8 bytes, without the terminating zero, goes to OutLength; see
	// qnv_titlestorage.h for the buffer rules.
	virtual QNV_EResult GetFilename(uint32 BufferSizeBytes, char* OutBuffer, int32& OutLength) const;
	virtual QNV_EResult CancelRequest();

	void Complete(QNV_EResult Result, TMaybe<int32> Flag = TMaybe<int32>());

	TWeakRef<FTitleStorageFileTransferRequest> WeakThis;
	FTitleStorageFileKey FileKey;
	TCallable<void(QNV_EResult, int32)> OnCompleted;
	TCallable<void(FTitleStorageFileTransferRequest&, uint32, uint32)> OnProgress;
	QNV_ProductUserId LocalUserId = nullptr;
	int32 ChunkLengthBytes = 0;
	void* ClientData = nullptr;
	TMaybe<FTitleStorageFileMetadata> Metadata;
	int32 State = QNV_RequestInProgress;
};

class FTitleStorageReadFileRequest final : public FTitleStorageFileTransferRequest
{
public:
	// Presents (chunk, its length, its offset, the payload's size) to the game's data callback and
	// answers what it answered (QNV_TitleStorage_EReadDataResult).
	TCallable<int32(const uint8*, uint32, uint32, uint32)> OnData;
};

// A new request in its shared block, its WeakThis set.
template <typename RequestType>
TStrongPtr<RequestType> MakeTransferRequest()
{
	TStrongPtr<RequestType> Request = MakeStrong<RequestType>();
	Request->WeakThis = Request;
	return Request;
}

// The game's handles: a heap record holding one strong reference each. Null for a null request.
QNV_HPlayerDataStorageFileTransferRequest MakePlayerDataStorageTransferHandle(TStrongPtr<FPlayerDataStorageFileTransferRequest> Request);
QNV_HTitleStorageFileTransferRequest MakeTitleStorageTransferHandle(TStrongPtr<FTitleStorageFileTransferRequest> Request);
FPlayerDataStorageFileTransferRequest* PlayerDataStorageTransferOf(QNV_HPlayerDataStorageFileTransferRequest Handle);
FTitleStorageFileTransferRequest* TitleStorageTransferOf(QNV_HTitleStorageFileTransferRequest Handle);
// Frees the record and its reference; null does nothing.
void ReleasePlayerDataStorageTransferHandle(QNV_HPlayerDataStorageFileTransferRequest Handle);
void ReleaseTitleStorageTransferHandle(QNV_HTitleStorageFileTransferRequest Handle);
} // namespace Zelk::Farlink
