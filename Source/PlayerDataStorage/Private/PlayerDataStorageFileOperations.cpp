// The player data storage operations that change or list files without moving their content:
// QueryFile and QueryFileList (with the metadata query they share with reads and writes),
// DeleteFile and DuplicateFile. Each refuses in the order its checks are listed, counting the
// refusal, and posts it; an accepted call marks what it works on, queues its backend task for the
// product user and answers through that task's completion.
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "PlayerDataStorageBackendTasks.h"

#include "CloudStorage/CacheDirectories.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
// Passed to CheckUser as well as to the usage recording below, so refusals counted there and
// results counted here carry the same API name.
constexpr const TCHAR* QueryFileApi = u"QNV_PlayerDataStorage_QueryFile";
constexpr const TCHAR* QueryFileListApi = u"QNV_PlayerDataStorage_QueryFileList";
constexpr const TCHAR* DeleteFileApi = u"QNV_PlayerDataStorage_DeleteFile";
constexpr const TCHAR* DuplicateFileApi = u"QNV_PlayerDataStorage_DuplicateFile";

// Hands the converted length on instead of searching for a terminator. It does not test for null,
// so callers run the file name check first and convert only an accepted name.
FString NameOf(const char* Utf8)
{
	const FUtf8ToWide Wide(reinterpret_cast<const UTF8CHAR*>(Utf8));
	return FString(Wide.Get(), Wide.Length());
}

// Pending metadata queries are kept by this 32-bit hash, not by the name. Two names with equal
// hashes therefore count as one query, and the second call is refused with QNV_AlreadyPending
// while the first one runs.
uint32 QueryHashOf(const FString& Filename)
{
	return TKeyTraits<FString>::Hash(Filename);
}

// For refusals, where the caller picks the kind. RecordResult below is for completed calls and
// leaves the kind to be derived from the result code.
void Record(const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* ApiName, EApiUsageKind Kind)
{
	RecordApiUsageWithPlatform(Platform, EApiUsageOwner::PlayerDataStorage, FString(FPlayerDataStorageClient::UsageComponentName), FString(ApiName), Kind);
}

void RecordResult(const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* ApiName, QNV_EResult Result)
{
	RecordApiUsageForResult(Platform, EApiUsageOwner::PlayerDataStorage, FString(FPlayerDataStorageClient::UsageComponentName), FString(ApiName), Result);
}

// A refusal found in the call, delivered on a later tick whatever becomes of the component.
template <typename TInfo, typename TCallback>
void PostRefusal(const TStrongPtr<IPlatformInterface>& Platform, TCallback Completion, TInfo Info)
{
	// Without a platform there is no queue to post to, and the completion is not called.
	if (Platform)
	{
		// Info is captured by value because the refusing call has returned by the time this runs.
		// The pointer given to the completion is valid only during that callback.
		PostToCallbackQueue(*Platform, [Completion, Info]() { Completion(&Info); });
	}
}
// The checks of an operation run in their order, each only while every earlier one passed.
template <typename TStep>
void RunWhileAccepted(const QNV_EResult& Refused, TStep&& Step)
{
	// Refused is a reference to the very variable the steps assign, so the first step that stores
	// a failure turns all later steps into no-ops and its code is the one reported.
	if (Refused == QNV_Success)
	{
		Step();
	}
}
} // namespace

// Looks only at the metadata queries. File operations such as a delete are tracked apart, through
// IsFileOperationPending. A user without a set has nothing pending.
bool FPlayerDataStorageClient::IsQueryPending(QNV_ProductUserId LocalUserId, uint32 NameHash) const
{
	const THashSet<uint32>* Pending = PendingMetadataQueries.Find(LocalUserId);
	return Pending && Pending->FindSlot(NameHash) != -1;
}

// Does not touch PendingMetadataQueries: the caller adds its hash before the call and removes it
// in Completion. Completion gets the result and the count from the merge, and is not invoked once
// the client is gone.
void FPlayerDataStorageClient::StartQueryFileTask(QNV_ProductUserId LocalUserId, const FString& Filename, bool bForWrite, bool bFullMetadata,
	FQueryCompletion&& Completion)
{
	QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Querying file. LocalUserId=[%s], Filename=[%s]", *AbbreviateProductUserId(LocalUserId),
		*Filename);
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The completion captures weak references, so a query waiting for its answer does not by
	// itself keep the client or the platform alive.
	const TWeakRef<IComponent> Weak = AsWeak();
	const TWeakRef<IPlatformInterface> WeakPlatform(Pinned);
	TStrongPtr<FPlayerDataStorageTaskQueryFileMetadata> Task = MakeQueryFileMetadataTask(Pinned, LocalUserId, Filename, bFullMetadata,
		AccessLinkDurationSeconds,
		FPlayerDataStorageTaskQueryFileMetadata::FCompletion(
			[Weak, WeakPlatform, LocalUserId, bForWrite, bFullMetadata, Completion](const FPlayerDataStorageQueryOperation::FHolder& Holder) {
				const TStrongPtr<IComponent> Self = Weak.Acquire();
				if (!Self)
				{
					return;
				}
				const QNV_EResult Result = Holder.GetResultCode();
				const DataStorage::Schema::FAccessLinksCollection* Answer = Holder.GetModel();
				// A success without a model has nothing to merge and is turned into
				// QNV_UnexpectedError. Other codes pass unchanged, QNV_OperationWillRetry among
				// them, which the callers need to see to keep the query marked as pending.
				if (Result != QNV_Success || !Answer)
				{
					Completion.Invoke(Result != QNV_Success ? Result : QNV_UnexpectedError, 0);
					return;
				}
				TArray<FPlayerDataStorageFileMetadata> Records;
				FThrottlingLimits Limits;
				ReadQueryAnswer(*Answer, WeakPlatform, LocalUserId, Records, Limits);
				int32 Count = 0;
				// The merge has the last word: a query the backend answered with success still
				// ends with an error if MergeQueryAnswer returns one.
				const QNV_EResult Merged = Pin(Self)->MergeQueryAnswer(LocalUserId, Records, Limits, bForWrite, bFullMetadata, Count);
				Completion.Invoke(Merged, Count);
			}));
	Tasks->AddProductUserAuthTask(LocalUserId, Task);
}

void FPlayerDataStorageClient::QueryFile(const QNV_PlayerDataStorage_QueryFileOptions& Options, void* ClientData,
	QNV_PlayerDataStorage_OnQueryFileCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	QNV_EResult Refused = CheckUser(QueryFileApi, u"QNV_PlayerDataStorage_QueryFileOptions", Options.ApiVersion, User);
	// Taken before the later checks overwrite Refused. It tells a refusal by CheckUser, already
	// counted there, from one that still has to be counted below.
	const bool bUserChecked = Refused == QNV_Success;
	// The kind for a refused file name. The throttle and pending branches replace it with their
	// own.
	EApiUsageKind Kind = EApiUsageKind::InvalidUsage;
	FString Filename;
	uint32 Hash = 0;
	RunWhileAccepted(Refused, [&] {
		Refused = CheckFileName(Options.Filename, u"Invalid parameter QNV_PlayerDataStorage_QueryFileOptions.Filename reason: is not a valid filename");
	});
	RunWhileAccepted(Refused, [&] {
		Filename = NameOf(Options.Filename);
		Hash = QueryHashOf(Filename);
		// The throttle is asked before the pending check, so repeating a running query while
		// throttled gives QNV_TooManyRequests, not QNV_AlreadyPending. DeleteFile asks in the
		// opposite order.
		if (!CheckThrottle(FString(u"QueryFile"), 1, true))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to query file but request is temporarily throttled.");
			Refused = QNV_TooManyRequests;
			Kind = EApiUsageKind::Throttled;
		}
		else if (IsQueryPending(User, Hash))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to query file when such query is already pending. Filename=[%s]", *Filename);
			Refused = QNV_AlreadyPending;
			Kind = EApiUsageKind::Failure;
		}
	});
	if (Refused != QNV_Success)
	{
		// CheckUser counted its own refusals.
		if (bUserChecked)
		{
			Record(Pinned, QueryFileApi, Kind);
		}
		PostRefusal(Pinned, Completion, QNV_PlayerDataStorage_QueryFileCallbackInfo{Refused, ClientData, User});
		return;
	}
	// Marked before the task is queued, so a second call for the same name made before the answer
	// arrives is refused.
	PendingMetadataQueries.GetOrInsert(User)->Add(Hash);
	const TWeakRef<IComponent> Weak = AsWeak();
	// Not for a write, and with full metadata. The listing passes false for both.
	StartQueryFileTask(User, Filename, false, true, [Weak, User, Hash, ClientData, Completion](QNV_EResult Result, int32) {
		const TStrongPtr<IComponent> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		FPlayerDataStorageClient& Client = *Pin(Self);
		RecordResult(Client.GetPlatform(), QueryFileApi, Result);
		// A retry notice is not the end of the query: the hash stays, so the same query is still
		// refused as pending. The game's completion is called for the notice too, and so can run
		// more than once for one call.
		if (Result != QNV_OperationWillRetry)
		{
			if (THashSet<uint32>* Pending = Client.PendingMetadataQueries.Find(User))
			{
				// Removed before the completion runs, so a game that queries the same file again
				// from inside its callback does not meet its own finished query.
				Pending->Remove(Hash);
			}
		}
		const QNV_PlayerDataStorage_QueryFileCallbackInfo Info{Result, ClientData, User};
		Completion(&Info);
	});
}

void FPlayerDataStorageClient::QueryFileList(const QNV_PlayerDataStorage_QueryFileListOptions& Options, void* ClientData,
	QNV_PlayerDataStorage_OnQueryFileListCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	// A listing has no file name, so the hash of the empty string serves as its key in the set
	// that QueryFile also uses. The same empty name goes to StartQueryFileTask.
	const uint32 Hash = QueryHashOf(FString());
	QNV_EResult Refused = CheckUser(QueryFileListApi, u"QNV_PlayerDataStorage_QueryFileListOptions", Options.ApiVersion, User);
	const bool bUserChecked = Refused == QNV_Success;
	EApiUsageKind Kind = EApiUsageKind::InvalidUsage;
	RunWhileAccepted(Refused, [&] {
		if (!CheckThrottle(FString(u"QueryFileList"), 1, true))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to query file but request is temporarily throttled.");
			Refused = QNV_TooManyRequests;
			Kind = EApiUsageKind::Throttled;
		}
		else if (IsQueryPending(User, Hash))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to query file list when such query is already pending.");
			Refused = QNV_AlreadyPending;
			Kind = EApiUsageKind::Failure;
		}
	});
	if (Refused != QNV_Success)
	{
		if (bUserChecked)
		{
			Record(Pinned, QueryFileListApi, Kind);
		}
		PostRefusal(Pinned, Completion, QNV_PlayerDataStorage_QueryFileListCallbackInfo{Refused, ClientData, User, 0});
		return;
	}
	PendingMetadataQueries.GetOrInsert(User)->Add(Hash);
	const TWeakRef<IComponent> Weak = AsWeak();
	StartQueryFileTask(User, FString(), false, false, [Weak, User, Hash, ClientData, Completion](QNV_EResult Result, int32 Count) {
		const TStrongPtr<IComponent> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		FPlayerDataStorageClient& Client = *Pin(Self);
		const TStrongPtr<IPlatformInterface> Platform = Client.GetPlatform();
		RecordResult(Platform, QueryFileListApi, Result);
		// Only a successful listing may start the clearing. After a failed one the known records
		// do not show which files are gone, and local copies still in use could be deleted.
		if (Result == QNV_Success && Platform)
		{
			if (IsValidProductUserId(User))
			{
				// Deletes the local copies of files the listing no longer holds (the worker checks
				// the directories and that no pass runs).
				Client.ClearCacheWorker.StartAfterListing(*Platform, Client.AsSeam(), User);
			}
			else
			{
				QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Tried to clear invalid cache for an invalid user. UserId=[%s]",
					*ProductUserIdToString(User));
			}
		}
		if (Result != QNV_OperationWillRetry)
		{
			if (THashSet<uint32>* Pending = Client.PendingMetadataQueries.Find(User))
			{
				Pending->Remove(Hash);
			}
		}
		// Count is 0 when the query failed before its answer was merged.
		const QNV_PlayerDataStorage_QueryFileListCallbackInfo Info{Result, ClientData, User, static_cast<uint32_t>(Count)};
		Completion(&Info);
	});
}

// Marks its file through AddPendingFileOperation instead of the query hashes. The local copy and
// the cached record are dropped only after the backend has confirmed the delete, in
// OnDeleteComplete.
void FPlayerDataStorageClient::DeleteFile(const QNV_PlayerDataStorage_DeleteFileOptions& Options, void* ClientData,
	QNV_PlayerDataStorage_OnDeleteFileCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	QNV_EResult Refused = CheckUser(DeleteFileApi, u"QNV_PlayerDataStorage_DeleteFileOptions", Options.ApiVersion, User);
	const bool bUserChecked = Refused == QNV_Success;
	EApiUsageKind Kind = EApiUsageKind::InvalidUsage;
	FString Filename;
	if (Refused == QNV_Success)
	{
		Refused = IsValidFileName(Options.Filename);
	}
	if (Refused == QNV_Success)
	{
		Filename = NameOf(Options.Filename);
		// The directories are needed because a finished delete also removes the local copy. A
		// missing platform is answered with QNV_InvalidState before it could be dereferenced.
		Refused = Pinned ? EnsureCacheDirectories(*Pinned, EStorageClientKind::PlayerDataStorage) : QNV_InvalidState;
		if (Refused != QNV_Success)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to delete file with an invalid cache directory.");
		}
		else if (IsFileOperationPending(User, Filename))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to delete file when such query is already pending. Filename=[%s]", *Filename);
			Refused = QNV_AlreadyPending;
			Kind = EApiUsageKind::Failure;
		}
		else if (!CheckThrottle(FString(u"DeleteFile"), 1, true))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to delete file but request is temporarily throttled.");
			Refused = QNV_TooManyRequests;
			Kind = EApiUsageKind::Throttled;
		}
	}
	if (Refused != QNV_Success)
	{
		if (bUserChecked)
		{
			Record(Pinned, DeleteFileApi, Kind);
		}
		PostRefusal(Pinned, Completion, QNV_PlayerDataStorage_DeleteFileCallbackInfo{Refused, ClientData, User});
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// Marked only once a task manager is at hand, since the mark is taken off by the completion of
	// the task queued next.
	AddPendingFileOperation(User, Filename);
	const TWeakRef<IComponent> Weak = AsWeak();
	Tasks->AddProductUserAuthTask(User,
		MakeDeleteFileTask(Pinned, User, Filename,
			FPlayerDataStorageTaskDeleteFile::FCompletion(
				[Weak, User, Filename, ClientData, Completion](const FPlayerDataStorageDeleteOperation::FHolder& Holder) {
					const TStrongPtr<IComponent> Self = Weak.Acquire();
					if (!Self)
					{
						return;
					}
					const QNV_EResult Result = Holder.GetResultCode();
					// Runs before the game's completion, which therefore finds the pending mark
					// removed and can start another operation on the same name.
					Pin(Self)->OnDeleteComplete(User, Filename, Result);
					const QNV_PlayerDataStorage_DeleteFileCallbackInfo Info{Result, ClientData, User};
					Completion(&Info);
				})));
}

void FPlayerDataStorageClient::OnDeleteComplete(QNV_ProductUserId LocalUserId, const FString& Filename, QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	RecordResult(Pinned, DeleteFileApi, Result);
	// The delete is still under way after a retry notice, so the mark stays and further operations
	// on the file remain refused.
	if (Result == QNV_OperationWillRetry)
	{
		return;
	}
	RemovePendingFileOperation(LocalUserId, Filename);
	// After a failure the file may still exist in the cloud, so its record and its local copy are
	// kept.
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Deleting file failed. Filename=[%s]", *Filename);
		return;
	}
	QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Deleting file succeeded. Filename=[%s]", *Filename);
	RemoveCachedRecord(LocalUserId, Filename);
	if (!Pinned)
	{
		return;
	}
	const FString CachePath = GetPlayerDataStorageCachePath(*Pinned, LocalUserId, Filename);
	// A local copy that cannot be deleted is only logged. The game still gets QNV_Success, because
	// Result describes the cloud delete.
	if (CachePath.IsEmpty() || !Pinned->GetFilesystem().DeleteFile(CachePath))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Error,
			u"Failed to delete local cached file after successfully deleting from the cloud storage. Local file will be cleaned up later. Filename=[%s]",
			*CachePath);
	}
}

// The backend makes the copy. On success nothing is added to the local records or the cache for
// the destination; only the two pending marks are removed.
void FPlayerDataStorageClient::DuplicateFile(const QNV_PlayerDataStorage_DuplicateFileOptions& Options, void* ClientData,
	QNV_PlayerDataStorage_OnDuplicateFileCompleteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const QNV_ProductUserId User = Options.LocalUserId;
	QNV_EResult Refused = CheckUser(DuplicateFileApi, u"QNV_PlayerDataStorage_DuplicateFileOptions", Options.ApiVersion, User);
	const bool bUserChecked = Refused == QNV_Success;
	EApiUsageKind Kind = EApiUsageKind::InvalidUsage;
	FString Source;
	FString Destination;
	// Binds Refused once for the chain of steps below. Source and Destination are filled by the
	// steps that follow their name checks, so a later step can rely on both.
	const auto Check = [&Refused](auto&& Step) { RunWhileAccepted(Refused, Step); };
	Check([&] {
		// Checked before the names, unlike in DeleteFile: a call with both a bad directory and a
		// bad name reports the directory.
		Refused = Pinned ? EnsureCacheDirectories(*Pinned, EStorageClientKind::PlayerDataStorage) : QNV_InvalidState;
		if (Refused != QNV_Success)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to duplicate file with an invalid cache directory.");
		}
	});
	Check([&] {
		Refused = CheckFileName(Options.SourceFilename,
			u"Invalid parameter QNV_PlayerDataStorage_DuplicateFileOptions.SourceFilename reason: is not a valid filename");
	});
	Check([&] {
		Source = NameOf(Options.SourceFilename);
		if (IsFileOperationPending(User, Source))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning,
				u"Attempted to duplicate file when such query is already pending for this source filename. SourceFilename=[%s]", *Source);
			Refused = QNV_AlreadyPending;
			Kind = EApiUsageKind::Failure;
		}
	});
	Check([&] {
		Refused = CheckFileName(Options.DestinationFilename,
			u"Invalid parameter QNV_PlayerDataStorage_DuplicateFileOptions.DestinationFilename reason: is not a valid filename");
	});
	Check([&] {
		Destination = NameOf(Options.DestinationFilename);
		if (IsFileOperationPending(User, Destination))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning,
				u"Attempted to duplicate file when such query is already pending for this destination filename. DestinationFilename=[%s]",
				*Destination);
			Refused = QNV_AlreadyPending;
			Kind = EApiUsageKind::Failure;
		}
	});
	Check([&] {
		// Comes after the pending checks. Naming one file twice gives QNV_NoChange, but
		// QNV_AlreadyPending if an operation on that file is running. Past this step the two names
		// differ, so the two marks set below are separate.
		if (TKeyTraits<FString>::Equals(Source, Destination))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Error,
				u"Invalid parameter QNV_PlayerDataStorage_DuplicateFileOptions.DestinationFilename reason: must be different than SourceFilename");
			Refused = QNV_NoChange;
		}
	});
	Check([&] {
		// A limit of the user's folder, reported with its own code and counted as a failure. The
		// request throttle in the next step is counted as throttled.
		if (GetThrottlingLimits(User).bFolderThrottled)
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning,
				u"Attempted to duplicate file too many times (throttling folder). SourceFilename=[%s], DestinationFilename=[%s]", *Source,
				*Destination);
			Refused = QNV_PlayerDataStorage_UserThrottled;
			Kind = EApiUsageKind::Failure;
		}
	});
	Check([&] {
		// The throttle knows this call as CopyFile, not by its API name. It is asked last, so
		// calls refused for another reason do not reach it.
		if (!CheckThrottle(FString(u"CopyFile"), 1, true))
		{
			QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Attempted to duplicate file but request is temporarily throttled.");
			Refused = QNV_TooManyRequests;
			Kind = EApiUsageKind::Throttled;
		}
	});
	if (Refused != QNV_Success)
	{
		if (bUserChecked)
		{
			Record(Pinned, DuplicateFileApi, Kind);
		}
		PostRefusal(Pinned, Completion, QNV_PlayerDataStorage_DuplicateFileCallbackInfo{Refused, ClientData, User});
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// Both names are marked, so until the copy ends a delete or another duplicate that touches
	// either file is refused.
	AddPendingFileOperation(User, Source);
	AddPendingFileOperation(User, Destination);
	const TWeakRef<IComponent> Weak = AsWeak();
	Tasks->AddProductUserAuthTask(User,
		MakeDuplicateFileTask(Pinned, User, Source, Destination,
			FPlayerDataStorageTaskDuplicateFile::FCompletion(
				[Weak, User, Source, Destination, ClientData, Completion](const FPlayerDataStorageCopyOperation::FHolder& Holder) {
					const TStrongPtr<IComponent> Self = Weak.Acquire();
					if (!Self)
					{
						return;
					}
					FPlayerDataStorageClient& Client = *Pin(Self);
					const QNV_EResult Result = Holder.GetResultCode();
					RecordResult(Client.GetPlatform(), DuplicateFileApi, Result);
					// On a retry notice both marks stay, while the completion below is still
					// called. On a final result they are removed together before the game hears of
					// it.
					if (Result != QNV_OperationWillRetry)
					{
						if (Result != QNV_Success)
						{
							QNV_LOG(LogQNVPlayerDataStorage, Warning,
								u"Duplicate file failed. SourceFilename=[%s], DestinationFilename=[%s]", *Source, *Destination);
						}
						else
						{
							QNV_LOG(LogQNVPlayerDataStorage, Verbose,
								u"Duplicate file succeeded. SourceFilename=[%s], DestinationFilename=[%s]", *Source, *Destination);
						}
						Client.RemovePendingFileOperation(User, Source);
						Client.RemovePendingFileOperation(User, Destination);
					}
					const QNV_PlayerDataStorage_DuplicateFileCallbackInfo Info{Result, ClientData, User};
					Completion(&Info);
				})));
}
} // namespace Zelk::Farlink
