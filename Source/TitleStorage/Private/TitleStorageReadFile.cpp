// QNV_TitleStorage_ReadFile: the call's checks, the read request, the metadata it needs, and the
// chain of tasks after it (hash of the cached copy, then download or cache read), with the
// adapters that carry chunks and progress to the application and the final completion.
#include "TitleStorage/TitleStorageClient.h"

#include "Async/PostedCompletions.h"
#include "CloudStorage/CacheDirectories.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Platform/PlatformInterface.h"
#include "String/GenericWidePlatformString.h"
#include "TitleStorageTasks.h"

namespace Zelk::Farlink
{
namespace
{
// Reads one title file for the application in a chain of queued steps. ReadFile checks the call,
// registers a request and gets metadata if the cached record is unusable; StartRead then has the
// cached copy hashed. OnReadHashComplete goes to EnterRead on a match and to StartDownload
// otherwise, which ends in EnterRead too. The request carries the state between steps, and its
// OnCompleted reports the outcome. ActiveRequests lists the registered requests, while
// ReadingFiles lists files whose read got past StartRead.
constexpr const TCHAR* ReadFileApi = u"QNV_TitleStorage_ReadFile";
// The request keeps the chunk length as an int32.
constexpr uint32 MaxChunkLengthBytes = 2147483647u;

// Runs Once when the platform's queue gets to it, unless the client is gone or shutting down.
void PostReadCompletion(IPlatformInterface& Platform, const TWeakRef<FTitleStorageClient>& WeakClient, QNV_EResult Result, void* ClientData,
	QNV_ProductUserId LocalUserId, FStorageFileName Filename, QNV_TitleStorage_OnReadFileCompleteCallback Completion)
{
	// The closure owns the file name, because the callback info only points to its UTF-8 text.
	// That pointer is good for the duration of the callback, and the application must copy the
	// name to keep it.
	PostToCallbackQueue(Platform, [WeakClient, Result, ClientData, LocalUserId, Filename = std::move(Filename), Completion]() {
		const TStrongPtr<FTitleStorageClient> Client = WeakClient.Acquire();
		if (!Client || Client->IsShuttingDown())
		{
			return;
		}
		// Usage is recorded on delivery, so refused and finished reads are counted at this one
		// place.
		RecordApiUsageForResult(Client->GetPlatform(), EApiUsageOwner::TitleStorage, FString(FTitleStorageClient::ComponentName), FString(ReadFileApi), Result);
		const QNV_TitleStorage_ReadFileCallbackInfo Info{Result, ClientData, LocalUserId, Filename.GetUtf8()};
		Completion(&Info);
	});
}
} // namespace

// Reports a read that was refused before a request existed. Filename is the caller's raw pointer
// and may be null, since the options check can refuse a call before the name is looked at; null is
// passed on as an empty name.
void FTitleStorageClient::FailRead(const TCHAR*, QNV_EResult Result, void* ClientData, QNV_ProductUserId LocalUserId, const char* Filename,
	QNV_TitleStorage_OnReadFileCompleteCallback Completion)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		PostReadCompletion(*Pinned, AsWeak(), Result, ClientData, LocalUserId,
			FStorageFileName(Filename ? Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Filename)) : FString()), Completion);
	}
}

// Returns a handle for a read that was registered, or null for one that was refused. A refusal
// also reaches Completion through the callback queue. The checks run before the request is
// created, so a refused call leaves no entry in ActiveRequests.
QNV_HTitleStorageFileTransferRequest FTitleStorageClient::ReadFile(const QNV_TitleStorage_ReadFileOptions& Options, void* ClientData,
	QNV_TitleStorage_OnReadFileCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	const auto Refuse = [&](QNV_EResult Result) -> QNV_HTitleStorageFileTransferRequest {
		FailRead(ReadFileApi, Result, ClientData, User, Options.Filename, Completion);
		return nullptr;
	};
	// Without a platform there is no queue to carry a completion, so the null handle is the only
	// answer.
	if (!Pinned)
	{
		return nullptr;
	}
	const QNV_EResult Checked = CheckCommon(ReadFileApi, u"QNV_TitleStorage_ReadFileOptions", Options.ApiVersion, User);
	if (Checked != QNV_Success)
	{
		return Refuse(Checked);
	}
	if (ValidateFileName(Options.Filename) != QNV_Success)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_ReadFileOptions.Filename reason: is not a valid filename");
		return Refuse(QNV_InvalidParameters);
	}
	if (Options.ReadChunkLengthBytes == 0)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_ReadFileOptions.ReadChunkLengthBytes reason: cannot be set to 0");
		return Refuse(QNV_InvalidParameters);
	}
	// The length is cast to int32 further down, where 2147483648 would turn into a negative chunk
	// length.
	if (Options.ReadChunkLengthBytes > MaxChunkLengthBytes)
	{
		QNV_LOG(LogQNVTitleStorage, Error,
			u"Invalid parameter QNV_TitleStorage_ReadFileOptions.ReadChunkLengthBytes reason: cannot be above 2147483647");
		return Refuse(QNV_InvalidParameters);
	}
	// The data callback is called for every chunk: a read without one could only fail.
	if (!Options.ReadFileDataCallback)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter QNV_TitleStorage_ReadFileOptions.ReadFileDataCallback reason: cannot be null");
		return Refuse(QNV_InvalidParameters);
	}
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	const QNV_EResult Directories = EnsureCacheDirectories(*Pinned, EStorageClientKind::TitleStorage, [WeakThis]() {
		if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
		{
			Self->StartCacheRegistry();
		}
	});
	if (Directories != QNV_Success)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Attempted to read file with an invalid cache directory.");
		return Refuse(Directories);
	}
	FTitleStorageFileKey Key;
	Key.Platform = Pinned;
	Key.Filename = FStorageFileName(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.Filename)));
	// Catches files whose read has passed StartRead. A read that still waits for its metadata is
	// not in this set yet, which is why StartRead checks again.
	if (ReadingFiles.Contains(Key))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to read file when such query is already pending. Filename=[%s]", *Key.GetFilename());
		return Refuse(QNV_AlreadyPending);
	}
	{
		std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
		uint32 Active = 0;
		for (const auto& Entry : ActiveRequests)
		{
			// Only requests in progress use up the limit. Finished ones may still be listed in the
			// map and count as 0.
			Active += Entry.Value->GetFileRequestState() == QNV_RequestInProgress ? 1 : 0;
		}
		QNV_LOG(LogQNVTitleStorage, VeryVerbose, u"Checked number of active reads. NumberOfActiveReads=[%u]", Active);
		if (Active >= static_cast<uint32>(MaxSimultaneousReads))
		{
			QNV_LOG(LogQNVTitleStorage, Warning,
				u"Attempted to read file too many times (max. number of simultaneous reads was reached). MaxReads=[%u]",
				static_cast<uint32>(MaxSimultaneousReads));
			return Refuse(QNV_TooManyRequests);
		}
	}
	if (!CheckThrottle(FString(u"ReadFile"), 1, true))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to read file but request is temporarily throttled.");
		return Refuse(QNV_TooManyRequests);
	}
	if (bIsShuttingDown || ApplicationStatus == QNV_AS_BackgroundSuspended)
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to read file but not allowed.");
		return Refuse(QNV_InvalidState);
	}

	// The callbacks are copied out of Options, because the lambdas below run after this call has
	// returned.
	const QNV_TitleStorage_OnReadFileDataCallback DataCallback = Options.ReadFileDataCallback;
	const QNV_TitleStorage_OnFileTransferProgressCallback ProgressCallback = Options.FileTransferProgressCallback;
	const TStrongPtr<FTitleStorageReadFileRequest> Request = MakeTransferRequest<FTitleStorageReadFileRequest>();
	// The request stores the lambdas below. A strong reference to the request inside its own
	// OnData would keep it alive for good, so they hold this weak one.
	const TWeakRef<FTitleStorageReadFileRequest> WeakRequest = Request;
	Request->FileKey = Key;
	Request->LocalUserId = User;
	Request->ChunkLengthBytes = static_cast<int32>(Options.ReadChunkLengthBytes);
	Request->ClientData = ClientData;
	// May be empty or too old at this point; the branch at the end of the method decides whether
	// it will do.
	Request->Metadata = GetCachedMetadata(Key);
	// The name is captured by value, so the completion can be posted without the request.
	// StartRead later wraps this function in one that also clears ReadingFiles.
	Request->OnCompleted = [WeakThis, WeakPlatform = Platform, ClientData, User, Filename = Key.Filename, Completion](QNV_EResult Result, int32) {
		if (const TStrongPtr<IPlatformInterface> Current = WeakPlatform.Acquire())
		{
			PostReadCompletion(*Current, WeakThis, Result, ClientData, User, Filename, Completion);
		}
	};
	Request->OnProgress = [WeakThis, ProgressCallback](FTitleStorageFileTransferRequest& Read, uint32 Transferred, uint32 Total) {
		const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
		// Progress is only information, so a notice that cannot be delivered is dropped and the
		// transfer goes on.
		if (!Self || Self->bIsShuttingDown || Self->ApplicationStatus == QNV_AS_BackgroundSuspended || !ProgressCallback)
		{
			return;
		}
		const QNV_TitleStorage_FileTransferProgressCallbackInfo Info{Read.ClientData, Read.LocalUserId, Read.FileKey.Filename.GetUtf8(), Transferred, Total};
		ProgressCallback(&Info);
	};
	Request->OnData = [WeakThis, WeakRequest, DataCallback](const uint8* Chunk, uint32 Length, uint32 Offset, uint32 Total) -> int32 {
		const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
		const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire();
		// Unlike progress, data must not be skipped. If the application can no longer receive the
		// chunk, the answer fails the request.
		if (!Self || !Read || Self->bIsShuttingDown || Self->ApplicationStatus == QNV_AS_BackgroundSuspended)
		{
			return QNV_TS_RR_FailRequest;
		}
		// The chunk that reaches the total is flagged as the last. For a 10-byte file in chunks of
		// 4, 4 and 2 bytes, the sums are 4, 8 and 10, so only the third is flagged.
		const QNV_TitleStorage_ReadFileDataCallbackInfo Info{Read->ClientData, Read->LocalUserId, Read->FileKey.Filename.GetUtf8(), Total,
			Length + Offset == Total ? QNV_TRUE : QNV_FALSE, Length, Chunk};
		return static_cast<int32>(DataCallback(&Info));
	};
	{
		std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
		// An earlier request for the same file may still be listed. It is taken out first, so that
		// the map holds one request for each file.
		ActiveRequests.Remove(Key);
		ActiveRequests.Put(Key, TStrongPtr<FTitleStorageFileTransferRequest>(Request));
	}
	if (HasUsableMetadata(Request->Metadata))
	{
		QNV_LOG(LogQNVTitleStorage, VeryVerbose, u"Reading file with available metadata. Filename=[%s]", *Key.GetFilename());
		StartRead(Request);
	}
	else
	{
		QNV_LOG(LogQNVTitleStorage, VeryVerbose, u"Reading file with not enough metadata available. Querying more information. Filename=[%s]",
			*Key.GetFilename());
		// The query holds the request weakly, so a read that is cancelled and removed in the
		// meantime is not brought back by the answer.
		StartQueryFileTask(User, Key, [WeakThis, WeakRequest](QNV_ProductUserId, QNV_EResult Result, int32) {
			const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
			if (!Self)
			{
				return;
			}
			const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire();
			if (!Read)
			{
				QNV_LOG(LogQNVTitleStorage, Verbose,
					u"Querying file metadata complete, but could not find transfer request. May have been canceled and removed.");
				return;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVTitleStorage, Warning, u"Querying file for reading failed. Filename=[%s]", *Read->FileKey.GetFilename());
				Read->Complete(Result);
				return;
			}
			QNV_LOG(LogQNVTitleStorage, Verbose, u"Querying file for reading succeeded. Filename=[%s]", *Read->FileKey.GetFilename());
			// StartQueryFileTask has already merged the answer, so the new link is in the cache.
			// If the backend did not return the file, there may be no entry; the old metadata then
			// stays and StartRead tests it again.
			TMaybe<FTitleStorageFileMetadata> Cached = Self->GetCachedMetadata(Read->FileKey);
			if (Cached.HasValue())
			{
				Read->Metadata = std::move(Cached);
			}
			Self->StartRead(Read);
		});
	}
	// StartRead may already have ended the request by now. The handle is returned all the same,
	// and the result arrives through the completion callback.
	return MakeTitleStorageTransferHandle(Request);
}

// Claims the file and starts the hash of its cached copy. It is entered either straight from
// ReadFile or after the metadata query, so the state is checked anew: the read may have been
// cancelled or another read may have claimed the file.
void FTitleStorageClient::StartRead(const TStrongPtr<FTitleStorageReadFileRequest>& Request)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	if (Request->GetFileRequestState() == QNV_Canceled)
	{
		Request->Complete(QNV_Canceled);
		return;
	}
	// After a metadata query this is where a name unknown to the backend ends, as QNV_NotFound.
	if (!HasUsableMetadata(Request->Metadata))
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Attempted to read file which has invalid metadata. Filename=[%s]", *Request->FileKey.GetFilename());
		Request->Complete(QNV_NotFound);
		return;
	}
	// Two reads of one file can both wait for metadata. The first to get here claims the file and
	// the second ends as already pending.
	if (ReadingFiles.Contains(Request->FileKey))
	{
		QNV_LOG(LogQNVTitleStorage, Warning, u"Attempted to read file for which there is an already pending request. Filename=[%s]",
			*Request->FileKey.GetFilename());
		Request->Complete(QNV_AlreadyPending);
		return;
	}
	// The claim and the wrapper that releases it belong together, after the checks above. A read
	// refused up there still has its plain OnCompleted, so it cannot release a claim held by
	// another read.
	ReadingFiles.Add(Request->FileKey);
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	Request->OnCompleted = [WeakThis, Key = Request->FileKey, Previous = std::move(Request->OnCompleted)](QNV_EResult Result, int32 Flag) {
		// A retry notice leaves the file claimed, since the read is still going on. For a final
		// result the claim is released before the earlier function runs, so the file can be read
		// again by the time the application is told.
		if (Result != QNV_OperationWillRetry)
		{
			if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
			{
				Self->ReadingFiles.Remove(Key);
			}
		}
		if (Previous.IsSet())
		{
			Previous.Invoke(Result, Flag);
		}
	};
	const TWeakRef<FTitleStorageReadFileRequest> WeakRequest = Request;
	QueueTask(Request->LocalUserId,
		MakeBackendTask<FTitleStorageTaskHashFile>(Pinned, Request, [WeakThis, WeakRequest](QNV_EResult Result, const FString& Hash) {
			const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
			const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire();
			if (Self && Read)
			{
				Self->OnReadHashComplete(Read, Result, Hash);
			}
		}));
}

// Chooses between the cached copy and a download. Cancellation is tested first, so that a
// cancelled read does not start another transfer.
void FTitleStorageClient::OnReadHashComplete(const TStrongPtr<FTitleStorageReadFileRequest>& Request, QNV_EResult Result, const FString& Hash)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	if (Result == QNV_Canceled || Request->GetFileRequestState() == QNV_Canceled)
	{
		Request->Complete(QNV_Canceled);
		return;
	}
	const FString& Expected = Request->Metadata.Get().MD5Hash;
	// A failed hash counts as a mismatch and leads to a download, not to an error. Letter case is
	// ignored, so "9A0F" and "9a0f" are the same hash.
	const bool bMatches = Result == QNV_Success && FGenericWidePlatformString::CompareIgnoreCase(*Hash, *Expected) == 0;
	if (!bMatches)
	{
		QNV_LOG(LogQNVTitleStorage, Verbose, u"File is not cached, need to download. Filename=[%s]", *Request->FileKey.GetFilename());
		StartDownload(Request);
		return;
	}
	QNV_LOG(LogQNVTitleStorage, Verbose, u"File already cached, no need to download. Filename=[%s]", *Request->FileKey.GetFilename());
	EnterRead(Request, true);
	if (Request->OnProgress.IsSet() && Request->Metadata.HasValue())
	{
		// Nothing was transferred, so a single notice reports the full size as both done and
		// total: a file of 500 bytes gives 500 of 500.
		const uint32 Size = static_cast<uint32>(Request->Metadata.Get().FileSizeBytes);
		Request->OnProgress.Invoke(*Request, Size, Size);
	}
}

// Reached when the hash does not match, and also from EnterRead when a cached copy is gone by the
// time it is to be read.
void FTitleStorageClient::StartDownload(const TStrongPtr<FTitleStorageReadFileRequest>& Request)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	const TWeakRef<FTitleStorageReadFileRequest> WeakRequest = Request;
	QueueTask(Request->LocalUserId, MakeBackendTask<FTitleStorageTaskDownloadFile>(Pinned, Request, [WeakThis, WeakRequest](QNV_EResult Downloaded) {
		const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire();
		if (!Read)
		{
			return;
		}
		// A failure is reported through the request alone, so it does not depend on the client
		// still being there. Only the next step needs the client.
		if (Downloaded != QNV_Success)
		{
			QNV_LOG(LogQNVTitleStorage, Warning, u"Downloading file failed. Filename=[%s] Result=[%s]", *Read->FileKey.GetFilename(),
				*ResultCodeToString(Downloaded));
			Read->Complete(Downloaded);
			return;
		}
		QNV_LOG(LogQNVTitleStorage, Verbose, u"Downloading file succeeded. Filename=[%s]", *Read->FileKey.GetFilename());
		if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
		{
			Self->EnterRead(Read, false);
		}
	}));
}

// Queues the task that reads the local copy, whether it was already cached or has just been
// downloaded. bFromCache decides whether a download is still open as a way out.
void FTitleStorageClient::EnterRead(const TStrongPtr<FTitleStorageReadFileRequest>& Request, bool bFromCache)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The registry is started through the callback that ReadFile gives to EnsureCacheDirectories,
	// so it is tested for null here. A read goes on without it and just leaves no time of last
	// use.
	if (CacheRegistry)
	{
		CacheRegistry->SetLastUsed(Request->FileKey.GetFilename(), CachedUtcNowTicks());
	}
	FTitleStorageTaskReadFile::FOnCopyMissing OnCopyMissing;
	// The copy can vanish between the hash and the read, and then the file is downloaded. After a
	// download the function stays unset, so the chain cannot circle between reading and
	// downloading: cache read, download, second read, end.
	if (bFromCache)
	{
		const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
		const TWeakRef<FTitleStorageReadFileRequest> WeakRequest = Request;
		OnCopyMissing = [WeakThis, WeakRequest]() {
			const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire();
			const TStrongPtr<FTitleStorageReadFileRequest> Read = WeakRequest.Acquire();
			if (Self && Read)
			{
				Self->StartDownload(Read);
			}
		};
	}
	QueueTask(Request->LocalUserId, MakeBackendTask<FTitleStorageTaskReadFile>(Pinned, Request, std::move(OnCopyMissing)));
}
} // namespace Zelk::Farlink
