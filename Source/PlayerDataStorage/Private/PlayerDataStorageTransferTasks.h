// The player data storage tasks that move a file's stored bytes over its signed links: the
// download streams the GET's body into the scratch copy as it arrives, the upload sends the scratch
// copy with PUT from disk. A link carries its own authorisation: neither request has
// "Authorization" nor the default backend headers. Both report progress to the request, announce
// each retry (QNV_OperationWillRetry, then the final result), end on the request's cancellation,
// record the platform's HTTP events and, after a success, "PlayerDataStorageTransferResults".
// Queued for the product user; ticking thread only.
#pragma once

#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/StorageScratchCopy.h"
#include "Serialization/Archive.h"
#include "Services/BackendTask.h"

#include <memory>

namespace Zelk::Farlink
{
class IPlatformInterface;

class FPlayerDataStorageTransferTask : public FProductUserBackendTask
{
public:
	// (result): QNV_OperationWillRetry notices first, then the final result once.
	using FCompletion = TCallable<void(QNV_EResult)>;

	bool RequiresSdkConfig() const override { return false; }
	// Sends without the queue's "Authorization": the link is signed.
	void ProcessWithAuthorization(const FString&) override;
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return false; }

protected:
	FPlayerDataStorageTransferTask(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FPlayerDataStorageFileTransferRequest>& InRequest,
		FCompletion&& InCompletion, bool bInDownload);

	// Binds the three handlers to the new request; false (the task failed) without a request.
	bool MakeRequest(const TCHAR* OperationName, const FString& Url, const TCHAR* Verb);
	virtual void OnProgress(int32 Sent, int32 Received);
	virtual void OnWillRetry();
	// A success's last chance to take the body; false fails the transfer.
	virtual bool OnSucceeded() { return true; }
	virtual int64 TransferredBytes() const = 0;
	virtual void OnFinished() {}

	TWeakRef<IPlatformInterface> Platform;
	TStrongPtr<FPlayerDataStorageFileTransferRequest> Transfer;

private:
	void OnRequestComplete(const TStrongPtr<IHttpResponse>& Response);
	void RecordTransferEvent() const;

	FCompletion OnComplete;
	const TCHAR* EventOperationName = u"";
	int64 StartedAt = 0;
	TMaybe<double> LatencySeconds;
	bool bDownload;
	bool bSent = false;
};

// The read link's bytes into the file's scratch copy; a retried attempt starts the copy afresh.
class FPlayerDataStorageTaskDownloadFile final : public FPlayerDataStorageTransferTask
{
public:
	FPlayerDataStorageTaskDownloadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
		const TStrongPtr<FPlayerDataStorageReadFileRequest>& InRequest, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"FPlayerDataStorageTaskDownloadFile"; }

private:
	void OnProgress(int32 Sent, int32 Received) override;
	void OnWillRetry() override;
	bool OnSucceeded() override;
	int64 TransferredBytes() const override { return Scratch.GetBytesWritten(); }
	void OnFinished() override;
	// Writes the body's bytes from BytesWritten up to Count; false when the body holds fewer.
	bool WriteUpTo(int64 Count);
	// The next bytes of a streamed body, appended to the scratch copy.
	void OnBodyReceived(const uint8* Data, int32 Count);

	// The most response bytes that wait in memory for a tick to write them to the scratch copy.
	static constexpr int32 StreamedBodyBytes = 512 * 1024;

	FStorageScratchCopy Scratch;
	// The request hands the body over as it arrives (OnBodyReceived) instead of as its content.
	bool bStreamedBody = false;
};

// The scratch copy to the write link.
class FPlayerDataStorageTaskUploadFile final : public FPlayerDataStorageTransferTask
{
public:
	FPlayerDataStorageTaskUploadFile(const TStrongPtr<IPlatformInterface>& InPlatform,
		const TStrongPtr<FPlayerDataStorageWriteFileRequest>& InRequest, const FString& InUrl, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"FPlayerDataStorageTaskUploadFile"; }

private:
	int64 TransferredBytes() const override;

	FString Url;
};

// Moves a finished scratch copy onto the cache path without the file layer's retries, which would
// hold the ticking thread for seconds when the cache refuses the file.
bool MoveIntoCache(const FString& CachePath, const FString& ScratchPath);
} // namespace Zelk::Farlink
