// Reading and writing files for the game. A read checks the call, makes sure of the file's
// metadata and links (querying when needed), hashes the cached copy and downloads the file into
// the cache when that copy is not the stored one, then hands the cached copy's content to the game
// chunk by chunk. A write takes the game's chunks into an encrypted scratch copy, hashes it,
// uploads it over the write link and keeps it as the cached copy. Every step that fails completes
// the request with its result; the game hears of it on a later tick, and not at all once the
// component is gone or shutting down.
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "PlayerDataStorageFileTasks.h"
#include "PlayerDataStorageTransferTasks.h"

#include "Async/PostedCompletions.h"
#include "CloudStorage/CacheDirectories.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <limits>
#include <string>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ReadFileApi = u"QNV_PlayerDataStorage_ReadFile";
constexpr const TCHAR* WriteFileApi = u"QNV_PlayerDataStorage_WriteFile";

// Called only on names that IsValidFileName has accepted, so the refusal paths must test the name
// before converting it.
FString NameOf(const char* Utf8)
{
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Utf8));
	return FString(Wide.Get(), Wide.Length());
}

// The completion of a read or write as the game receives it: posted, and delivered only while the
// component exists and is not shutting down; counted by its result when delivered.
template <typename TInfo, typename TCallback>
TCallable<void(QNV_EResult, int32)> MakeGameCompletion(const TWeakRef<IComponent>& Weak, const TCHAR* ApiName, QNV_ProductUserId User,
	const FString& Filename, void* ClientData, TCallback Completion)
{
	// The name is copied into a std::string because the converted text ends with this call, while
	// the completion may run many ticks later.
	const FWideToUtf8 Utf8(*Filename);
	const std::string Name(reinterpret_cast<const char*>(Utf8.Get()));
	// The component is checked twice: here, to find the platform whose queue takes the notice, and
	// again when the notice runs, since a shutdown can come in between. Both callables hold it
	// weakly, so a waiting notice does not keep it alive. The int32 is ignored.
	return [Weak, ApiName, User, Name, ClientData, Completion](QNV_EResult Result, int32) {
		const TStrongPtr<IComponent> Self = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Self ? Self->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (!Platform)
		{
			return;
		}
		PostToCallbackQueue(*Platform, [Weak, ApiName, User, Name, ClientData, Completion, Result]() {
			const TStrongPtr<IComponent> Alive = Weak.Acquire();
			// The cast of an empty pointer stays null, so the one test below covers a component
			// that is gone as well as one that is closing.
			const FPlayerDataStorageClient* Client = static_cast<const FPlayerDataStorageClient*>(Alive.Get());
			if (!Client || Client->IsShuttingDown())
			{
				return;
			}
			// Usage is counted here rather than at the call. CheckTransfer therefore tells
			// CheckUser not to record its refusals, which would otherwise count twice.
			RecordApiUsageForResult(Client->GetPlatform(), EApiUsageOwner::PlayerDataStorage, FString(FPlayerDataStorageClient::UsageComponentName), FString(ApiName), Result);
			// Info and the name it points to last only for the callback; a game that wants the
			// name later has to copy it.
			const TInfo Info{Result, ClientData, User, Name.c_str()};
			Completion(&Info);
		});
	};
}

// Unlike the completion, progress is called straight from the transfer and is not posted. A report
// that falls while the game is in the background is dropped, and the transfer itself goes on.
TCallable<void(FPlayerDataStorageFileTransferRequest&, uint32, uint32)> MakeProgressStep(const TWeakRef<IComponent>& Weak,
	QNV_PlayerDataStorage_OnFileTransferProgressCallback Progress)
{
	return [Weak, Progress](FPlayerDataStorageFileTransferRequest& Request, uint32 Transferred, uint32 Total) {
		// The progress callback is optional; CheckTransfer insists only on the data callback.
		if (!Progress || !FPlayerDataStorageClient::ForGameCallbacks(Weak.Acquire()))
		{
			return;
		}
		const QNV_PlayerDataStorage_FileTransferProgressCallbackInfo Info{
			Request.ClientData, Request.LocalUserId, Request.FileKey.Filename.GetUtf8(), Transferred, Total};
		Progress(&Info);
	};
}

// A write's scratch hash and its upload run side by side; whichever ends last completes the upload.
struct FScratchHashAndUpload
{
	// Set once the hash task has ended, even if it failed, so having a value means "ended" and not
	// "hashed".
	TMaybe<FString> Hash;
	// Holds the final result only; a QNV_OperationWillRetry notice is not stored here.
	TMaybe<QNV_EResult> Uploaded;
};

// Takes the local file work: hashing, reading the cached copy and filling the scratch copy.
// Downloads and uploads go through AddProductUserAuthTask instead, under the user they belong to.
void QueueFileTask(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<FBackendTaskWithText> Task)
{
	if (FTaskManager* Tasks = TaskManagerOf(Platform))
	{
		Tasks->AddBasicAuthTask(std::move(Task));
	}
}
} // namespace

// The pointer is borrowed from Component and must not be used after that reference ends. The
// callers in the data and progress steps pass a temporary and only test the result for null.
FPlayerDataStorageClient* FPlayerDataStorageClient::ForGameCallbacks(const TStrongPtr<IComponent>& Component)
{
	FPlayerDataStorageClient* Client = Pin(Component);
	return Client && !Client->bIsShuttingDown && Client->ApplicationStatus != QNV_AS_BackgroundSuspended ? Client : nullptr;
}

// Counts one user's transfers in one direction, so reads do not use up the write allowance, nor
// one player another's. Requests that have ended stay in the list until Tick forgets them, hence
// the test of the state.
int32 FPlayerDataStorageClient::CountActiveTransfers(QNV_ProductUserId LocalUserId, bool bReads) const
{
	std::lock_guard<std::recursive_mutex> Guard(FileTransferRequestsMutex);
	int32 Count = 0;
	for (const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request : FileTransferRequests)
	{
		Count += Request->LocalUserId == LocalUserId && Request->IsReadRequest() == bReads
				&& Request->GetFileRequestState() == QNV_PlayerDataStorage_RequestInProgress
			? 1
			: 0;
	}
	return Count;
}

bool FPlayerDataStorageClient::HasUsableLinks(const FPlayerDataStorageFileTransferRequest& Request) const
{
	// A read needs both links; a write passes true and needs the write link alone.
	return Request.Metadata.HasValue() && AreLinksUsable(Request.Metadata.Get(), !Request.IsReadRequest());
}

bool FPlayerDataStorageClient::HasUsableCompleteMetadata(const FPlayerDataStorageFileTransferRequest& Request) const
{
	// Completeness matters to a read because StartRead compares the stored hash and reports the
	// stored size, which a record with links alone does not give.
	return HasUsableLinks(Request) && Request.Metadata.Get().bIsComplete;
}

// The first check that fails decides the result, so the order is visible to the game: a chunk
// length of 0 on a throttled folder gives QNV_InvalidParameters, not
// QNV_PlayerDataStorage_UserThrottled. Nothing is reserved here; the file is marked as in use only
// in StartRead or StartWrite.
QNV_EResult FPlayerDataStorageClient::CheckTransfer(bool bRead, const char* Filename, uint32 ChunkLength, bool bHasDataCallback,
	QNV_ProductUserId LocalUserId, int32 ApiVersion)
{
	const TCHAR* Options = bRead ? u"QNV_PlayerDataStorage_ReadFileOptions" : u"QNV_PlayerDataStorage_WriteFileOptions";
	// The last argument turns off usage recording, because the refusal is counted when its
	// completion is delivered.
	QNV_EResult Result = CheckUser(bRead ? ReadFileApi : WriteFileApi, Options, ApiVersion, LocalUserId, false);
	if (Result != QNV_Success)
	{
		return Result;
	}
	Result = IsValidFileName(Filename);
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.Filename reason: is not a valid filename", Options);
		return Result;
	}
	const TCHAR* ChunkField = bRead ? u"ReadChunkLengthBytes" : u"ChunkLengthBytes";
	if (ChunkLength == 0)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.%s reason: cannot be set to 0", Options, ChunkField);
		return QNV_InvalidParameters;
	}
	// The request keeps the length as an int32.
	if (ChunkLength > static_cast<uint32>(std::numeric_limits<int32>::max()))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.%s reason: cannot be greater than 2147483647", Options, ChunkField);
		return QNV_InvalidParameters;
	}
	// The data steps call it on every chunk.
	if (!bHasDataCallback)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Invalid parameter %s.%s reason: cannot be null", Options,
			bRead ? u"ReadFileDataCallback" : u"WriteFileDataCallback");
		return QNV_InvalidParameters;
	}
	const FString Name = NameOf(Filename);
	if (GetThrottlingLimits(LocalUserId).bFolderThrottled)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, bRead ? u"Attempted to read file too many times (throttling folder). Filename=[%s]"
														: u"Attempted to write file too many times (throttling folder). Filename=[%s]",
			*Name);
		return QNV_PlayerDataStorage_UserThrottled;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Made sure of before any task is queued, since both directions go through the scratch and
	// cache copies.
	Result = Pinned ? EnsureCacheDirectories(*Pinned, EStorageClientKind::PlayerDataStorage) : QNV_InvalidState;
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning,
			bRead ? u"Attempted to read file with an invalid cache directory." : u"Attempted to write file with an invalid cache directory.");
		return Result;
	}
	const int32 Active = CountActiveTransfers(LocalUserId, bRead);
	QNV_LOG(LogQNVPlayerDataStorage, VeryVerbose,
		bRead ? u"Checked number of active reads. NumberOfActiveReads=[%d]" : u"Checked number of active writes. NumberOfActiveWrites=[%d]", Active);
	const int32 Max = bRead ? MaxSimultaneousReads : MaxSimultaneousWrites;
	// The request being checked is not tracked yet. With a maximum of 5, a count of 4 lets it in
	// as the fifth and a count of 5 refuses it.
	if (Active >= Max)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning,
			bRead ? u"Attempted to read file too many times (max. number of simultaneous reads was reached). MaxReads=[%d]"
				  : u"Attempted to write file too many times (max. number of simultaneous writes was reached). MaxWrites=[%d]",
			Max);
		return QNV_TooManyRequests;
	}
	// Asked only after the checks above, so a call they refuse does not get as far as the rate
	// limit.
	if (!CheckThrottle(FString(bRead ? u"ReadFile" : u"WriteFile"), 1, true))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning,
			bRead ? u"Attempted to read file but request is temporarily throttled." : u"Attempted to write file but request is temporarily throttled.");
		return QNV_TooManyRequests;
	}
	if (bIsShuttingDown || ApplicationStatus == QNV_AS_BackgroundSuspended)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, bRead ? u"Attempted to read file but not allowed." : u"Attempted to write file but not allowed.");
		return QNV_InvalidState;
	}
	// Finds only operations that have already started. A transfer still waiting for its metadata
	// query has not marked its file, which is why StartRead and StartWrite ask again.
	if (IsFileOperationPending(LocalUserId, Name))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning,
			bRead ? u"Attempted to read file when such query is already pending. Filename=[%s]"
				  : u"Attempted to write file when such query is already pending. Filename=[%s]",
			*Name);
		return QNV_AlreadyPending;
	}
	return QNV_Success;
}

// Sets up the request completely, tracks it, then either starts the read or queries first. The
// returned handle can be in the game's hands before any metadata has arrived; later failures reach
// the game through the completion alone.
QNV_HPlayerDataStorageFileTransferRequest FPlayerDataStorageClient::ReadFile(const QNV_PlayerDataStorage_ReadFileOptions& Options,
	void* ClientData, QNV_PlayerDataStorage_OnReadFileCompleteCallback Completion)
{
	const QNV_ProductUserId User = Options.LocalUserId;
	const TWeakRef<IComponent> Weak = AsWeak();
	const QNV_EResult Refused = CheckTransfer(true, Options.Filename, Options.ReadChunkLengthBytes, Options.ReadFileDataCallback != nullptr, User,
		Options.ApiVersion);
	// A refusal still names the file when the name itself was fine: a valid name with a chunk
	// length of 0 comes back with that name, a bad name comes back empty. Success already proves
	// the name valid, so the second check runs only for refusals.
	const FString Filename = Refused == QNV_Success || IsValidFileName(Options.Filename) == QNV_Success ? NameOf(Options.Filename) : FString();
	TCallable<void(QNV_EResult, int32)> Deliver =
		MakeGameCompletion<QNV_PlayerDataStorage_ReadFileCallbackInfo>(Weak, ReadFileApi, User, Filename, ClientData, Completion);
	if (Refused != QNV_Success)
	{
		// The refusal takes the same posted route as a result, so the game's completion does not
		// run inside its own ReadFile call.
		Deliver.Invoke(Refused, 1);
		return nullptr;
	}
	const TStrongPtr<FPlayerDataStorageReadFileRequest> Request = MakeTransferRequest<FPlayerDataStorageReadFileRequest>();
	Request->FileKey.Platform = GetPlatform();
	Request->FileKey.LocalUserId = User;
	Request->FileKey.Filename = FStorageFileName(Filename);
	// This is the innermost completion. StartRead later wraps it with the release of the file, so
	// it has to be in place before the read starts.
	Request->OnCompleted = std::move(Deliver);
	Request->OnProgress = MakeProgressStep(Weak, Options.FileTransferProgressCallback);
	// Called directly for each chunk, because the game's answer decides whether the read goes on;
	// a posted call could not return one.
	Request->OnData = [Weak, Data = Options.ReadFileDataCallback](FPlayerDataStorageFileTransferRequest& Transfer, const uint8* Chunk,
						  uint32 Length, uint32 Before, uint32 Total) -> int32 {
		// Away from the game (gone, shutting down, in the background) the read fails.
		if (!ForGameCallbacks(Weak.Acquire()))
		{
			return QNV_RR_FailRequest;
		}
		// The last-chunk flag is worked out from the position. For 10 bytes in chunks of 4 the
		// sums are 0+4, 4+4 and 8+2, and only the third equals the total.
		const QNV_PlayerDataStorage_ReadFileDataCallbackInfo Info{Transfer.ClientData, Transfer.LocalUserId, Transfer.FileKey.Filename.GetUtf8(),
			Total, Before + Length == Total ? QNV_TRUE : QNV_FALSE, Length, Chunk};
		return static_cast<int32>(Data(&Info));
	};
	Request->LocalUserId = User;
	Request->ChunkLengthBytes = static_cast<int32>(Options.ReadChunkLengthBytes);
	Request->ClientData = ClientData;
	// Gives a copy only while both links are usable; otherwise Metadata stays empty and the query
	// below is made.
	Request->Metadata = GetCachedMetadata(User, Filename);
	// Tracked before the query or the read begins, so that a logout during the query finds the
	// request and can cancel it.
	TrackTransferRequest(Request);
	if (HasUsableCompleteMetadata(*Request))
	{
		QNV_LOG(LogQNVPlayerDataStorage, VeryVerbose, u"Reading file with available metadata. Filename=[%s]", *Filename);
		StartRead(Request);
	}
	else
	{
		QNV_LOG(LogQNVPlayerDataStorage, VeryVerbose, u"Reading file with not enough metadata available. Querying more information. Filename=[%s]",
			*Filename);
		// A record that is already complete but whose links have lapsed needs only fresh links, so
		// the full metadata is not asked for again.
		const bool bHasComplete = Request->Metadata.HasValue() && Request->Metadata.Get().bIsComplete;
		// The callable holds the request strongly, which keeps it alive through the query, and the
		// component weakly.
		StartQueryFileTask(User, Filename, false, !bHasComplete, [Weak, Request](QNV_EResult Result, int32) {
			const TStrongPtr<IComponent> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Querying file for reading failed. Filename=[%s]", *Request->FileKey.GetFilename());
				// QNV_OperationWillRetry notices come this way too, ahead of the final result, and
				// are passed on through Complete.
				Request->Complete(Result);
				return;
			}
			QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Querying file for reading succeeded. Filename=[%s]", *Request->FileKey.GetFilename());
			// The request holds a copy taken before the query, so it must be fetched again from
			// the cache the answer was merged into. It may still come back empty; StartRead checks
			// for that.
			Request->Metadata = Pin(Self)->GetCachedMetadata(Request->LocalUserId, Request->FileKey.GetFilename());
			Pin(Self)->StartRead(Request);
		});
	}
	return MakePlayerDataStorageTransferHandle(Request);
}

// Request must be one that ReadFile made, since it is cast to the read type below. The chain is
// hash, then download if needed, then the read from the cache, each step queued by the callback of
// the one before.
void FPlayerDataStorageClient::StartRead(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request)
{
	const FString& Filename = Request->FileKey.GetFilename();
	// Checked again because a query can succeed and still leave a record without usable links or
	// without full metadata.
	if (!HasUsableCompleteMetadata(*Request))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error, u"Attempted to read file which has invalid metadata. Filename=[%s]", *Filename);
		Request->Complete(QNV_UnexpectedError);
		return;
	}
	// Another operation, say a delete of the same file, may have started while the query was out.
	if (IsFileOperationPending(Request->LocalUserId, Filename))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to read file for which there is an already pending request. Filename=[%s]", *Filename);
		Request->Complete(QNV_AlreadyPending);
		return;
	}
	// Marked only after the refusals above. They complete the request before the wrapper below
	// exists, so they cannot release a mark that belongs to another operation.
	AddPendingFileOperation(Request->LocalUserId, Filename);
	const TWeakRef<IComponent> Weak = AsWeak();
	// Releases the file and then passes the result on. The game hears of it on a later tick, so
	// its completion callback can start a new operation on the same file. A retry notice keeps the
	// mark, because the transfer is still running. The user and name are captured as copies, so
	// the callable does not refer back to its own request.
	Request->OnCompleted = [Weak, User = Request->LocalUserId, Filename, Previous = std::move(Request->OnCompleted)](QNV_EResult Result, int32 Flag) {
		if (const TStrongPtr<IComponent> Self = Weak.Acquire(); Self && Result != QNV_OperationWillRetry)
		{
			Pin(Self)->RemovePendingFileOperation(User, Filename);
		}
		Previous.Invoke(Result, Flag);
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// Shares ownership with Request and only changes the type, so the callbacks below keep the
	// same request alive.
	const TStrongPtr<FPlayerDataStorageReadFileRequest> Read(Request, static_cast<FPlayerDataStorageReadFileRequest*>(Request.Get()));
	// The false selects the cached copy; the write path passes true for the scratch copy. A hash
	// that fails, for instance because there is no cached copy, is not an error here and leads to
	// the download.
	QueueFileTask(Pinned, MakeBackendTask<FPlayerDataStorageHashFile>(Pinned, Request, false, [Weak, Read](QNV_EResult Result, const FString& Hash) {
		const TStrongPtr<IComponent> Self = Weak.Acquire();
		const FString& Name = Read->FileKey.GetFilename();
		// Compared without regard to case, so that the same hash written in capitals or small
		// letters counts as equal.
		if (Result == QNV_Success && FGenericWidePlatformString::CompareIgnoreCase(*Hash, *Read->Metadata.Get().MD5Hash) == 0)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"File already cached, no need to download. Filename=[%s]", *Name);
			// Nothing will be downloaded, so progress is reported once as finished: for a stored
			// size of 1000 the game sees 1000 of 1000.
			if (Read->OnProgress.IsSet())
			{
				const uint32 Size = static_cast<uint32>(Read->Metadata.Get().FileSizeBytes);
				Read->OnProgress.Invoke(*Read, Size, Size);
			}
			if (Self)
			{
				Pin(Self)->StartReadFromCache(Read);
			}
			return;
		}
		QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"File is not cached, need to download. Filename=[%s]", *Name);
		const TStrongPtr<IPlatformInterface> Platform = Self ? Self->GetPlatform() : TStrongPtr<IPlatformInterface>();
		FTaskManager* Tasks = TaskManagerOf(Platform);
		if (!Tasks)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Error, u"Unexpected error while trying to hash the file. Filename=[%s]", *Name);
			Read->Complete(QNV_UnexpectedError);
			return;
		}
		// Held apart from the component, so that the scratch copy can still be dealt with when the
		// component has gone but the platform has not.
		const TWeakRef<IPlatformInterface> WeakPlatform(Platform);
		Tasks->AddProductUserAuthTask(Read->LocalUserId,
			MakeBackendTask<FPlayerDataStorageTaskDownloadFile>(Platform, Read, [Weak, WeakPlatform, Read](QNV_EResult Downloaded) {
				// The finished scratch copy becomes the cached copy; a failed one goes.
				QNV_EResult Outcome = Downloaded;
				const TStrongPtr<IPlatformInterface> Owner = WeakPlatform.Acquire();
				// After a retry notice the download is still going on, so its scratch copy must
				// not be moved or deleted.
				if (Owner && Downloaded != QNV_OperationWillRetry)
				{
					const FString Scratch = GetPlayerDataStorageScratchPath(*Owner, Read->LocalUserId, Read->FileKey.GetFilename());
					// The destination comes first and the source second.
					if (Downloaded == QNV_Success
						&& !MoveIntoCache(GetPlayerDataStorageCachePath(*Owner, Read->LocalUserId, Read->FileKey.GetFilename()), Scratch))
					{
						QNV_LOG(LogQNVPlayerDataStorage, Error,
							u"ReadFile: File was successfully downloaded but there was an error while copying data to cache directory.");
						// The chunks are read from the cached copy, so a download that cannot be
						// moved there fails the read although the transfer itself succeeded.
						Outcome = QNV_CacheDirectoryInvalid;
					}
					// Tests Outcome rather than Downloaded, so a copy that arrived but could not
					// be moved is removed as well.
					if (Outcome != QNV_Success)
					{
						Owner->GetFilesystem().DeleteFile(Scratch);
					}
				}
				// Retry notices also end here: they are passed on through Complete, and the
				// wrapper set in StartRead keeps the file marked.
				if (Outcome != QNV_Success)
				{
					QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Downloading file failed. Filename=[%s]", *Read->FileKey.GetFilename());
					Read->Complete(Outcome);
					return;
				}
				QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Downloading file succeeded. Filename=[%s]", *Read->FileKey.GetFilename());
				if (const TStrongPtr<IComponent> Self = Weak.Acquire())
				{
					Pin(Self)->StartReadFromCache(Read);
				}
			}));
	}));
}

// Both ways of StartRead meet here, the cached copy that matched and the one just downloaded. No
// callback is given to the task, unlike the hash and download tasks.
void FPlayerDataStorageClient::StartReadFromCache(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Pinned)
	{
		QueueFileTask(Pinned, MakeBackendTask<FPlayerDataStorageTaskReadFile>(Pinned,
								  TStrongPtr<FPlayerDataStorageReadFileRequest>(Request, static_cast<FPlayerDataStorageReadFileRequest*>(Request.Get()))));
	}
}

// Follows the same path as ReadFile, but asks for the write link alone, since a file that is not
// stored yet has no read link.
QNV_HPlayerDataStorageFileTransferRequest FPlayerDataStorageClient::WriteFile(const QNV_PlayerDataStorage_WriteFileOptions& Options,
	void* ClientData, QNV_PlayerDataStorage_OnWriteFileCompleteCallback Completion)
{
	const QNV_ProductUserId User = Options.LocalUserId;
	const TWeakRef<IComponent> Weak = AsWeak();
	const QNV_EResult Refused = CheckTransfer(false, Options.Filename, Options.ChunkLengthBytes, Options.WriteFileDataCallback != nullptr, User,
		Options.ApiVersion);
	const FString Filename = Refused == QNV_Success || IsValidFileName(Options.Filename) == QNV_Success ? NameOf(Options.Filename) : FString();
	TCallable<void(QNV_EResult, int32)> Deliver =
		MakeGameCompletion<QNV_PlayerDataStorage_WriteFileCallbackInfo>(Weak, WriteFileApi, User, Filename, ClientData, Completion);
	if (Refused != QNV_Success)
	{
		Deliver.Invoke(Refused, 1);
		return nullptr;
	}
	const TStrongPtr<FPlayerDataStorageWriteFileRequest> Request = MakeTransferRequest<FPlayerDataStorageWriteFileRequest>();
	Request->FileKey.Platform = GetPlatform();
	Request->FileKey.LocalUserId = User;
	Request->FileKey.Filename = FStorageFileName(Filename);
	Request->OnCompleted = std::move(Deliver);
	Request->OnProgress = MakeProgressStep(Weak, Options.FileTransferProgressCallback);
	// The game fills Buffer with up to Size bytes and says through Written how many. Its answer
	// goes back to the write task, with Error naming the reason when the step fails.
	Request->OnData = [Weak, Data = Options.WriteFileDataCallback](FPlayerDataStorageFileTransferRequest& Transfer, uint8* Buffer, uint32 Size,
						  uint32& Written, TMaybe<QNV_EResult>& Error) -> int32 {
		if (!ForGameCallbacks(Weak.Acquire()))
		{
			return QNV_WR_FailRequest;
		}
		// Cleared before the call, so that a callback that does not set the count is taken to have
		// written 0 bytes rather than what the variable held before.
		Written = 0;
		Error = TMaybe<QNV_EResult>();
		const QNV_PlayerDataStorage_WriteFileDataCallbackInfo Info{Transfer.ClientData, Transfer.LocalUserId, Transfer.FileKey.Filename.GetUtf8(), Size};
		const int32 Answer = static_cast<int32>(Data(&Info, Buffer, &Written));
		// Checked before the answer and stronger than it: with a Size of 4096, a reported 5000
		// fails the write with QNV_LimitExceeded even if the callback answered that all went well.
		if (Written > Size)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"WriteData callback wrote too much data %u/%d", Written, static_cast<int32>(Size));
			Error = QNV_LimitExceeded;
			return QNV_WR_FailRequest;
		}
		if (Answer == QNV_WR_FailRequest)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"WriteData callback failed.");
			Error = QNV_PlayerDataStorage_UserErrorFromDataCallback;
		}
		return Answer;
	};
	Request->LocalUserId = User;
	Request->ChunkLengthBytes = static_cast<int32>(Options.ChunkLengthBytes);
	Request->ClientData = ClientData;
	// The true accepts a record with a usable write link and no read link.
	Request->Metadata = GetCachedMetadata(User, Filename, true);
	TrackTransferRequest(Request);
	if (HasUsableCompleteMetadata(*Request))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Writing file with metadata available. Filename=[%s]", *Filename);
		StartWrite(Request);
	}
	else
	{
		QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Writing file with not enough metadata available. Querying more information. Filename=[%s]",
			*Filename);
		const bool bHasComplete = Request->Metadata.HasValue() && Request->Metadata.Get().bIsComplete;
		// Queried for writing, so a record that has links but no metadata, as for a new file,
		// counts as found instead of giving QNV_NotFound.
		StartQueryFileTask(User, Filename, true, !bHasComplete, [Weak, Request](QNV_EResult Result, int32) {
			const TStrongPtr<IComponent> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Querying file for writing failed. Filename=[%s]", *Request->FileKey.GetFilename());
				Request->Complete(Result);
				return;
			}
			QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Querying file for writing succeeded. Filename=[%s]", *Request->FileKey.GetFilename());
			// The answer may be the first to tell of a throttled folder, which refuses the upload:
			// the same refusal as for a folder known throttled at the call.
			if (Pin(Self)->GetThrottlingLimits(Request->LocalUserId).bFolderThrottled)
			{
				QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to write file too many times (throttling folder). Filename=[%s]",
					*Request->FileKey.GetFilename());
				Request->Complete(QNV_PlayerDataStorage_UserThrottled);
				return;
			}
			// Fetched again for the links the query brought; the copy taken at the call does not
			// change with the cache.
			Request->Metadata = Pin(Self)->GetCachedMetadata(Request->LocalUserId, Request->FileKey.GetFilename(), true);
			Pin(Self)->StartWrite(Request);
		});
	}
	return MakePlayerDataStorageTransferHandle(Request);
}

// Request must be one that WriteFile made. The scratch copy is written first, then hashed and
// uploaded side by side; OnUploadComplete moves it into the cache and completes the request.
void FPlayerDataStorageClient::StartWrite(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request)
{
	const FString& Filename = Request->FileKey.GetFilename();
	// Complete metadata is not required, unlike in StartRead: a new file has none even after its
	// query.
	if (!HasUsableLinks(*Request))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"File transfer request has invalid access links. Filename=[%s]", *Filename);
		Request->Complete(QNV_UnexpectedError);
		return;
	}
	// Also guards the scratch copy, whose path depends only on the user and the name; two writes
	// of one file would share it.
	if (IsFileOperationPending(Request->LocalUserId, Filename))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"File transfer request is already pending. Filename=[%s]", *Filename);
		Request->Complete(QNV_AlreadyPending);
		return;
	}
	AddPendingFileOperation(Request->LocalUserId, Filename);
	const TWeakRef<IComponent> Weak = AsWeak();
	// A plain pointer, because the callable is stored in the request itself: a strong one would
	// make the request own itself and never be freed.
	FPlayerDataStorageFileTransferRequest* Raw = Request.Get();
	// Hands on each result, retry notices included; OnWriteFinished sorts those out. It runs
	// before Previous, so the file is free again by the time the game hears.
	Request->OnCompleted = [Weak, Raw, Previous = std::move(Request->OnCompleted)](QNV_EResult Result, int32 Flag) {
		if (const TStrongPtr<IComponent> Self = Weak.Acquire())
		{
			Pin(Self)->OnWriteFinished(*Raw, Result);
		}
		Previous.Invoke(Result, Flag);
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TStrongPtr<FPlayerDataStorageWriteFileRequest> Write(Request, static_cast<FPlayerDataStorageWriteFileRequest*>(Request.Get()));
	QueueFileTask(Pinned, MakeBackendTask<FPlayerDataStorageTaskWriteFile>(Pinned, Write, GetThrottlingLimits(Request->LocalUserId), [Weak, Write](QNV_EResult Written, int64) {
		const TStrongPtr<IComponent> Self = Weak.Acquire();
		const TStrongPtr<IPlatformInterface> Platform = Self ? Self->GetPlatform() : TStrongPtr<IPlatformInterface>();
		if (Written != QNV_Success || !Platform)
		{
			Write->Complete(Written != QNV_Success ? Written : QNV_UnexpectedError);
			return;
		}
		FTaskManager* Tasks = TaskManagerOf(Platform);
		if (!Tasks)
		{
			Write->Complete(QNV_UnexpectedError);
			return;
		}
		// The hash covers the header, whose tag and size are known only after the last chunk, so it
		// cannot be taken while writing. It reads the finished copy while the upload sends it, and the
		// upload's end waits for it: the cache gets the hash of exactly the bytes sent, as when the
		// upload waited for the hash, and the copy stays until the hash is done with it.
		const auto Report = [Weak, Write](QNV_EResult Uploaded) {
			// With the component alive, OnUploadComplete settles the copies and completes the
			// request. Without it the request is only completed.
			if (const TStrongPtr<IComponent> Client = Weak.Acquire())
			{
				Pin(Client)->OnUploadComplete(Write, Uploaded);
				return;
			}
			Write->Complete(Uploaded);
		};
		// Owned by both callbacks, so it lasts until the later one has run.
		const TStrongPtr<FScratchHashAndUpload> Join = MakeStrong<FScratchHashAndUpload>();
		// Runs once, from whichever callback finds the other's value present. If the hash ends
		// first, it stores its value, sees no upload result and returns; the upload then stores
		// its own, sees the hash and calls this. There is no lock, so both callbacks have to run
		// on the ticking thread.
		const auto Finish = [Write, Join, Report]() {
			// The upload goes on without a hash; the cache then holds none for the file.
			Write->Metadata.Get().MD5Hash = Join->Hash.Get();
			// Comes after the hash is set, because OnUploadComplete copies that hash into the
			// cached record.
			Report(Join->Uploaded.Get());
		};
		QueueFileTask(Platform, MakeBackendTask<FPlayerDataStorageHashFile>(Platform, Write, true, [Join, Finish](QNV_EResult, const FString& Hash) {
			// Stored whatever the hash task's result was; otherwise a failed hash would leave the
			// upload's end waiting for good.
			Join->Hash = Hash;
			if (Join->Uploaded.HasValue())
			{
				Finish();
			}
		}));
		Tasks->AddProductUserAuthTask(Write->LocalUserId,
			MakeBackendTask<FPlayerDataStorageTaskUploadFile>(Platform, Write, Write->Metadata.Get().WriteLink.Url, [Join, Finish, Report](QNV_EResult Uploaded) {
				// A retry's notice leaves the copy and the cache alone: it needs no hash.
				if (Uploaded == QNV_OperationWillRetry)
				{
					Report(Uploaded);
					return;
				}
				Join->Uploaded = Uploaded;
				if (Join->Hash.HasValue())
				{
					Finish();
				}
			}));
	}));
}

// Completes the request as its last step, which frees the file through OnWriteFinished. Until then
// the mark keeps another operation from touching the scratch and cached copies.
void FPlayerDataStorageClient::OnUploadComplete(const TStrongPtr<FPlayerDataStorageFileTransferRequest>& Request, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const FString& Filename = Request->FileKey.GetFilename();
	// Empty only without a platform, and neither branch below uses it then.
	const FString Scratch = Pinned ? GetPlayerDataStorageScratchPath(*Pinned, Request->LocalUserId, Filename) : FString();
	if (Result == QNV_Success && Pinned)
	{
		{
			// The lock covers the records alone and ends before the file is moved, so the clearing
			// pass's thread does not wait on file work.
			std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
			if (TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(Request->LocalUserId))
			{
				for (FPlayerDataStorageFileMetadata& Entry : *Cached)
				{
					if (FGenericWidePlatformString::CompareIgnoreCase(*Entry.Key.GetFilename(), *Filename) == 0)
					{
						// The new size and hash go in before the move. If the move fails, an older
						// cached copy no longer matches the recorded hash, and a later read
						// downloads the file instead of serving old content.
						Entry.FileSizeBytes = Request->Metadata.Get().FileSizeBytes;
						Entry.MD5Hash = Request->Metadata.Get().MD5Hash;
					}
				}
			}
		}
		const FString CachePath = GetPlayerDataStorageCachePath(*Pinned, Request->LocalUserId, Filename);
		// Only a warning, unlike in a read: the content is already stored in the cloud, so the
		// write still succeeds and only the local copy is lost.
		if (!MoveIntoCache(CachePath, Scratch))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning,
				u"The file upload was successful, but we could not move the new file from the scratch folder to cache folder, please ensure the cache folder is accessible. DestinationPath=[%s]",
				*CachePath);
			if (!Pinned->GetFilesystem().DeleteFile(Scratch))
			{
				QNV_LOG(LogQNVPlayerDataStorage, Warning,
					u"Failed to delete local scratch file after successfully uploading to cloud storage. Local scratch file will be cleaned up later. Filename=[%s]",
					*Scratch);
			}
		}
	}
	else if (Result != QNV_OperationWillRetry && Pinned)
	{
		// The upload failed for good, so the scratch copy goes; the cached copy is left as it was.
		Pinned->GetFilesystem().DeleteFile(Scratch);
	}
	Request->Complete(Result);
}

// Runs for each result after StartWrite has marked the file, also when the write fails before any
// upload. It updates a record that exists but does not add one.
void FPlayerDataStorageClient::OnWriteFinished(FPlayerDataStorageFileTransferRequest& Request, QNV_EResult Result)
{
	// The write is still going on, so the file stays marked and its record unchanged.
	if (Result == QNV_OperationWillRetry)
	{
		return;
	}
	const FString& Filename = Request.FileKey.GetFilename();
	RemovePendingFileOperation(Request.LocalUserId, Filename);
	std::lock_guard<std::recursive_mutex> Guard(MetadataCacheMutex);
	TArray<FPlayerDataStorageFileMetadata>* Cached = MetadataCache.Find(Request.LocalUserId);
	// The user may have no records any more, as after a logout during the write.
	if (!Cached)
	{
		return;
	}
	for (int32 Index = 0; Index < Cached->Num(); ++Index)
	{
		FPlayerDataStorageFileMetadata& Entry = (*Cached)[Index];
		if (FGenericWidePlatformString::CompareIgnoreCase(*Entry.Key.GetFilename(), *Filename) != 0)
		{
			continue;
		}
		if (Result != QNV_Success)
		{
			// An entry without the file's metadata is dropped, so that the next operation asks again.
			if (!Entry.bIsComplete)
			{
				// Removing inside the loop is sound because the function returns right after it;
				// there is one record per name.
				Cached->RemoveAt(Index);
			}
		}
		else if (Request.Metadata.HasValue())
		{
			// Replaces the whole record, links included, with the request's own copy, which
			// carries the new hash.
			Entry = Request.Metadata.Get();
			// Set here because a new file's record came without metadata; now that the file is
			// stored, later reads can use it without a query while the links last.
			Entry.bIsComplete = true;
			// The stored file is 44 bytes longer than its content: 1044 stored bytes give 1000. A
			// size of 44 or less gives 0 rather than a negative or wrapped value.
			Entry.UnencryptedSizeBytes = Entry.FileSizeBytes > 44 ? Entry.FileSizeBytes - 44 : 0;
		}
		return;
	}
}
} // namespace Zelk::Farlink
