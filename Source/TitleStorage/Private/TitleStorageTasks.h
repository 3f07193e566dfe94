// The title storage component's backend tasks:
//
//   FTitleStorageTaskQueryFileMetadata  POST /v2/match/deployment/<id>/titlestorage/?getDuration=<s>
//   FTitleStorageTaskQueryTags          POST /v2/tag/deployment/<id>/titlestorage/?getDuration=<s>
//       the deployment id is one encoded segment; body {"files": [...]} or {"tags": [...]}; the
//       answer's files become metadata records
//   FTitleStorageTaskHashFile           MD5 of the cached copy, 64 KiB per tick
//   FTitleStorageTaskDownloadFile       GET of the file's link into the scratch copy, no headers
//   FTitleStorageTaskReadFile           the cached copy decrypted to the read's data callback, one
//                                       chunk per tick
//
// Each runs on the platform's task manager in user or client mode (FTitleStorageClient::QueueTask)
// and carries the read request or the query's completion. Ticking thread only; tasks hold the
// client weakly.
#pragma once

#include "Backend/ProductUserValueTask.h"
#include "CloudStorage/AsyncReader.h"
#include "CloudStorage/CacheArchives.h"
#include "CloudStorage/FileTransferRequests.h"
#include "CloudStorage/StorageFileRecords.h"
#include "CloudStorage/StorageScratchCopy.h"
#include "Containers/Array.h"
#include "Hash/Md5.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <memory>

namespace Zelk::Farlink
{
class FTitleStorageClient;

enum class ETitleStorageQuery : uint8
{
	// By file names: "MatchBulkPathLink".
	Names,
	// By tags: "MatchTag".
	Tags,
};

using FTitleStorageRecords = TArray<FTitleStorageFileMetadata>;

class FTitleStorageQueryTask final : public TProductUserValueTask<FTitleStorageRecords>
{
	using Super = TProductUserValueTask<FTitleStorageRecords>;

public:
	// UserId: the user whose token the task runs with, null in client mode. Names are file names
	// or the sorted tags.
	FTitleStorageQueryTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId, ETitleStorageQuery InKind,
		TArray<FString> InNames, int32 InDurationSeconds, FCompletion&& InCompletion);

	QNV_EResult CreateRequest() override;

private:
	ETitleStorageQuery Kind;
	TArray<FString> Names;
	int32 DurationSeconds;
};

// The request body of a query: {"files": [...]} or {"tags": [...]}, condensed.
FString BuildTitleStorageQueryBody(ETitleStorageQuery Kind, const TArray<FString>& Names);

// A task that needs neither the network nor a request: it works on local files in its ticks.
class FTitleStorageLocalTask : public FProductUserBackendTask
{
public:
	bool RequiresSdkConfig() const override { return false; }
	bool RequiresNetwork() const override { return false; }
	// Nothing is sent: the task starts running.
	void ProcessWithAuthorization(const FString&) override { SetState(EBackendTaskState::Running); }
	// A task whose start failed holds that failure.
	bool CompleteCancelled() override { return Result.HasValue(); }

protected:
	FTitleStorageLocalTask(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FTitleStorageReadFileRequest>& InRequest);
	// Ends the task with Code (state Finished).
	void Fail(QNV_EResult Code);

	TWeakRef<IPlatformInterface> Platform;
	TStrongPtr<FTitleStorageReadFileRequest> Request;
	TMaybe<QNV_EResult> Result;
};

class FTitleStorageTaskHashFile final : public FTitleStorageLocalTask
{
public:
	static constexpr int32 ChunkBytes = 65536;
	using FOnHashed = TCallable<void(QNV_EResult, const FString&)>;

	FTitleStorageTaskHashFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FTitleStorageReadFileRequest>& InRequest,
		FOnHashed&& InOnHashed);

	// Opens the cached copy; QNV_UnexpectedError when it is missing or not of the metadata's size.
	QNV_EResult CreateRequest() override;
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	const TCHAR* GetTaskName() const override { return u"FTitleStorageHashFile"; }

private:
	FOnHashed OnHashed;
	std::unique_ptr<FArchive> Reader;
	TArray<uint8> Buffer;
	int64 BytesRead = 0;
	FMd5Context Md5;
	FString Hash;
};

class FTitleStorageTaskReadFile final : public FTitleStorageLocalTask
{
public:
	// Called in place of the read's completion when the cached copy is gone by the time the read
	// opens it (the clearing pass may take a copy whose last use the registry does not hold yet).
	using FOnCopyMissing = TCallable<void()>;

	FTitleStorageTaskReadFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FTitleStorageReadFileRequest>& InRequest,
		FOnCopyMissing&& InOnCopyMissing = FOnCopyMissing());
	~FTitleStorageTaskReadFile() override;

	// Opens the cached copy, checks its header and starts the decrypting reader.
	QNV_EResult CreateRequest() override;
	// Hands at most one chunk to the read's data callback.
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	const TCHAR* GetTaskName() const override { return u"FTitleStorageTaskReadFile"; }

private:
	// The copy cannot be trusted: the read ends corrupted and the copy and its record go.
	void FailCorrupted();
	void StopReader();

	TArray<uint8> Buffer;
	int64 PayloadSize = 0;
	uint32 BytesDelivered = 0;
	// Declared before the reader, so the reader (which reads from it) goes first.
	std::unique_ptr<FDecryptingArchiveProxy> Proxy;
	std::unique_ptr<FAsyncReader> Reader;
	FOnCopyMissing OnCopyMissing;
	bool bDeleteCopy = false;
	bool bCopyMissing = false;
};

class FTitleStorageTaskDownloadFile final : public FProductUserBackendTask
{
public:
	// (QNV_Success, or the failure) once the scratch copy was moved into the cache or deleted.
	using FOnDownloaded = TCallable<void(QNV_EResult)>;

	FTitleStorageTaskDownloadFile(const TStrongPtr<IPlatformInterface>& InPlatform, const TStrongPtr<FTitleStorageReadFileRequest>& InRequest,
		FOnDownloaded&& InOnDownloaded);
	~FTitleStorageTaskDownloadFile() override;

	bool RequiresSdkConfig() const override { return false; }
	// Checks the link, builds the GET and opens the scratch copy.
	QNV_EResult CreateRequest() override;
	// Sends the request as it is: a signed link takes no "Authorization" and no default headers.
	void ProcessWithAuthorization(const FString& Authorization) override;
	// Cancels the transfer once the read was cancelled.
	void Tick(float DeltaSeconds) override;
	void TriggerCompletion() override;
	bool CompleteCancelled() override { return Failure.HasValue(); }
	void FinishWithResult(QNV_EResult Code) override;
	const TCHAR* GetTaskName() const override { return u"FTitleStorageTaskDownloadFile"; }

private:
	// The next bytes of a streamed body, appended to the scratch copy.
	void OnBodyReceived(const uint8* Data, int32 Count);
	void OnProgress(int32 Received);
	void OnWillRetry();
	void OnComplete(const TStrongPtr<IHttpResponse>& Response);
	// Appends the response bytes from BytesWritten up to Received; false when the content holds
	// fewer.
	bool WriteReceived(int32 Received);
	void RecordTransfer() const;

	TWeakRef<IPlatformInterface> Platform;
	TStrongPtr<FTitleStorageReadFileRequest> ReadRequest;
	FOnDownloaded OnDownloaded;
	FStorageScratchCopy Scratch;
	FString CachePath;
	TMaybe<QNV_EResult> Failure;
	int64 StartTicks = 0;
	TMaybe<double> LatencySeconds;
};
} // namespace Zelk::Farlink
