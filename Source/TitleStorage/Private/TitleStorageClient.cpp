// The title storage component's frame: configuration, the rules every call shares, the queues its
// tasks go to, its life with the tick, a product user's logout, the cache registry, the periodic
// clearing and DeleteCache.
#include "TitleStorage/TitleStorageClient.h"

#include "Backend/BackendCallQueue.h"
#include "CloudStorage/StorageFileNames.h"
#include "ConnectClient.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// A folding segment (HasFoldingPathSegment), or a last segment that could name one of the
// registry's files.
bool HasUnsafeSegment(const char* Filename, int32 Length)
{
	if (HasFoldingPathSegment(Filename, Length))
	{
		return true;
	}
	static constexpr char RegistryPrefix[] = "__cache_registry";
	int32 Start = Length;
	// Walks back to the character after the last slash, or to 0 when there is none: "a/b.bin" of
	// length 7 stops at 2.
	while (Start > 0 && Filename[Start - 1] != '/')
	{
		--Start;
	}
	// The length is compared first, so memcmp does not read past a segment shorter than the
	// prefix. Longer names that begin with the prefix are refused too, whatever follows it.
	return Length - Start >= static_cast<int32>(sizeof(RegistryPrefix) - 1)
		&& std::memcmp(Filename + Start, RegistryPrefix, sizeof(RegistryPrefix) - 1) == 0;
}
} // namespace

FTitleStorageClient::FTitleStorageClient()
{
	AddService(FString(u"TitleStorage"), FString(u"TitleStorage"));
}

FTitleStorageClient::~FTitleStorageClient()
{
	// The worker is handed the registry as a raw pointer in Tick, so it must have stopped before
	// the registry is destroyed.
	ClearingWorker.StopAndWait();
	CacheRegistry.reset();
}

TWeakRef<FTitleStorageClient> FTitleStorageClient::AsWeak() const
{
	// Shares the component's own reference count but points to this class. When no strong pointer
	// owns the component the result is empty, and callbacks built on it do nothing.
	const TStrongPtr<IComponent> Self = AsSharedComponent();
	if (!Self)
	{
		return TWeakRef<FTitleStorageClient>();
	}
	return TStrongPtr<FTitleStorageClient>(Self, const_cast<FTitleStorageClient*>(this));
}

bool FTitleStorageClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageClient::Init");
	IComponent::Init(InPlatform);
	LoadConfig();
	if (InPlatform)
	{
		// The platform keeps the listener, so it holds only a weak reference: it neither keeps the
		// client alive nor touches one that is gone.
		const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
		ApplicationStatusNotificationId =
			InPlatform->AddApplicationStatusListener([WeakThis](QNV_EApplicationStatus, QNV_EApplicationStatus New, double) {
				if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
				{
					Self->ApplicationStatus = New;
				}
			});
	}
	return true;
}

void FTitleStorageClient::LoadConfig()
{
	if (!GConfig)
	{
		return;
	}
	const FString Section = GetName();
	// Each read starts again from the default: a key that went away gives the default back.
	UnusedCachedFileDaysToLive = 7;
	GConfig->GetInt(*Section, u"UnusedCachedFileDaysToLive", UnusedCachedFileDaysToLive);
	ClearInvalidFileCacheFrequencyDays = 2;
	GConfig->GetInt(*Section, u"ClearInvalidFileCacheFrequencyDays", ClearInvalidFileCacheFrequencyDays);
	// A missing key keeps what was read before.
	GConfig->GetInt(*Section, u"AccessLinkDurationSeconds", AccessLinkDurationSeconds);
	int32 Reads = 0;
	// A missing key, zero or a negative number leaves the limit as it was, so a bad setting cannot
	// refuse every read.
	if (GConfig->GetInt(*Section, u"MaxSimultaneousReads", Reads) && Reads > 0)
	{
		MaxSimultaneousReads = Reads;
	}
}

void FTitleStorageClient::PreShutdown()
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageClient::PreShutdown");
	// Only raises the flag. The platform, the worker and the requests stay in place until
	// Shutdown, since ticks may still come in between.
	bIsShuttingDown = true;
}

void FTitleStorageClient::StopClearingWorker()
{
	ClearingWorker.StopAndWait();
}

void FTitleStorageClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageClient::Shutdown");
	// The listener has to go while the platform can still be reached, before Platform is cleared
	// below. The id is then set to 0, so a second call does not remove it again.
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform(); Pinned && ApplicationStatusNotificationId != 0)
	{
		Pinned->RemoveApplicationStatusListener(ApplicationStatusNotificationId);
	}
	ApplicationStatusNotificationId = 0;
	Platform = nullptr;
	StopClearingWorker();
	{
		// The map and its order are emptied under one lock so that they stay in step. The block
		// ends before RequestsMutex is taken, so the two locks are not held together here.
		std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
		MetadataCache.Clear();
		MetadataOrder.Reset();
	}
	ReadingFiles.Clear();
	std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
	ActiveRequests.Clear();
}

void FTitleStorageClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FTitleStorageClient::Tick");
	{
		std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
		// Ended requests are collected first and removed afterwards, because removing from the map
		// would disturb the loop over it. A request waiting for its retry still counts as running
		// and stays.
		TArray<FTitleStorageFileKey> Ended;
		for (const auto& Entry : ActiveRequests)
		{
			const QNV_EResult State = Entry.Value->GetFileRequestState();
			if (State != QNV_RequestInProgress && State != QNV_OperationWillRetry)
			{
				Ended.Add(Entry.Key);
			}
		}
		for (const FTitleStorageFileKey& Key : Ended)
		{
			ActiveRequests.Remove(Key);
		}
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Ended requests are dropped even without a platform. Only the periodic clearing needs one.
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	// The registry may not exist yet, in which case the pointer is null. The callback lets the
	// worker have it created, and does nothing once the client is gone.
	ClearingWorker.TickAutomatic(*Pinned, TStrongPtr<IStorageCacheSeam>(WeakThis.Acquire()), CacheRegistry.get(),
		ClearInvalidFileCacheFrequencyDays, [WeakThis]() {
			if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
			{
				Self->StartCacheRegistry();
			}
		});
}

void FTitleStorageClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	// 0: logged out.
	if (Current != 0)
	{
		return;
	}
	// Stopped for the logout of any user, since the cached files are shared, and before either
	// lock is taken, so the wait for the worker holds up nobody on them.
	StopClearingWorker();
	{
		// One cache for every user: what it listed may have come through the departing user.
		std::lock_guard<std::recursive_mutex> Guard(MetadataMutex);
		MetadataCache.Clear();
		MetadataOrder.Reset();
	}
	std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
	for (const auto& Entry : ActiveRequests)
	{
		FTitleStorageFileTransferRequest& Request = *Entry.Value;
		// Transfers of other users, and those started without a user, go on.
		if (Request.LocalUserId != UserId)
		{
			continue;
		}
		QNV_LOG(LogQNVTitleStorage, Verbose, u"Canceling pending file transfer due to user logout. FileTransfer=[%s]",
			*Request.FileKey.GetFilename());
		// The cancelled request stays in ActiveRequests, which is being walked here, until Tick
		// finds its state final. Its name leaves ReadingFiles at once.
		Request.CancelRequest();
		ReadingFiles.Remove(Request.FileKey);
	}
}

QNV_EResult FTitleStorageClient::ValidateFileName(const char* Filename)
{
	// Runs in two steps: the scan judges the length and the single bytes, then the segments are
	// judged. Only a scan without a fault leaves the name's length in Scan.Index. After a bad byte
	// it is that byte's position, so the segment check has to come last.
	const FStorageNameScan Scan = ScanStorageName(Filename, MaxNameBytes);
	switch (Scan.Fault)
	{
	case EStorageNameFault::Empty:
		QNV_LOG(LogQNVTitleStorage, Error, u"File name is empty or invalid.");
		return QNV_InvalidParameters;
	case EStorageNameFault::TooLong:
		QNV_LOG(LogQNVTitleStorage, Error, u"File name is too long (exceeds %d).", MaxNameBytes);
		return QNV_InvalidParameters;
	case EStorageNameFault::BadByte:
		// The cast through uint8 keeps a byte above 0x7F from being sign-extended: 0xC3 is logged
		// as 0xC3 and not as 0xFFFFFFC3.
		QNV_LOG(LogQNVTitleStorage, Error, u"File name or tag name contains invalid code point '0x%02X' at index '%d'.",
			static_cast<int32>(static_cast<uint8>(Filename[Scan.Index])), Scan.Index);
		return QNV_InvalidParameters;
	case EStorageNameFault::None:
		break;
	}
	if (HasUnsafeSegment(Filename, Scan.Index))
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"File name is empty or invalid.");
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

bool FTitleStorageClient::IsValidTag(const char* Tag)
{
	// A tag may also hold "*".
	switch (ScanStorageName(Tag, MaxNameBytes, '*').Fault)
	{
	case EStorageNameFault::Empty:
		QNV_LOG(LogQNVTitleStorage, Error, u"Title Storage: tag name is invalid.");
		return false;
	case EStorageNameFault::TooLong:
		QNV_LOG(LogQNVTitleStorage, Error, u"Title Storage: tag name is too long.");
		return false;
	case EStorageNameFault::BadByte:
		QNV_LOG(LogQNVTitleStorage, Error, u"Title Storage: tag name contains invalid characters.");
		return false;
	case EStorageNameFault::None:
		break;
	}
	return true;
}

void FTitleStorageClient::RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::TitleStorage, FString(ComponentName), FString(ApiName), Kind);
}

QNV_EResult FTitleStorageClient::CheckCommon(const TCHAR* ApiName, const TCHAR* OptionsName, int32 ApiVersion,
	QNV_ProductUserId LocalUserId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVTitleStorage, ApiName, ApiVersion);
		return QNV_IncompatibleVersion;
	}
	// A missing or invalid user id is no error: the call goes on without a user, and QueueTask
	// later sends its task the server's way.
	if (!IsValidProductUserId(LocalUserId))
	{
		return QNV_Success;
	}
	// The login is checked before the server mode, so on a server a user who is not logged in gets
	// the login's error and a logged-in one QNV_InvalidParameters.
	const QNV_EResult User = ValidateLoggedInProductUser(Pinned, LocalUserId);
	if (User != QNV_Success)
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter %s.LocalUserId reason: is not a valid account id", OptionsName);
		return User;
	}
	if (Pinned && Pinned->IsServer())
	{
		QNV_LOG(LogQNVTitleStorage, Error, u"Invalid parameter %s.LocalUserId reason: should not be set while in server mode", OptionsName);
		return QNV_InvalidParameters;
	}
	return QNV_Success;
}

void FTitleStorageClient::QueueTask(QNV_ProductUserId LocalUserId, const TStrongPtr<FBackendTask>& Task) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Without a task manager the task is not queued and the caller is not told, so nothing may
	// count on the task having run.
	if (!Tasks)
	{
		return;
	}
	AddUserOrServerTask(*Tasks, Pinned->IsServer() || !IsValidProductUserId(LocalUserId), LocalUserId, Task);
}

void FTitleStorageClient::StartCacheRegistry()
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// May be called again and again: an existing registry is kept, and without a platform the
	// creation is left to a later call.
	if (CacheRegistry || !Pinned)
	{
		return;
	}
	CacheRegistry = FTitleStorageCacheRegistry::Create(*Pinned);
}

int32 FTitleStorageClient::GetActiveRequestCount() const
{
	std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
	return ActiveRequests.Num();
}

bool FTitleStorageClient::IsTransferInProgress(const FString& Filename) const
{
	FTitleStorageFileKey Key;
	Key.Filename = FStorageFileName(Filename);
	std::lock_guard<std::recursive_mutex> Guard(RequestsMutex);
	// A request that has ended stays in the map until the next Tick, so finding it is not enough
	// and its state is asked as well.
	const TStrongPtr<FTitleStorageFileTransferRequest>* Found = ActiveRequests.Find(Key);
	if (!Found)
	{
		return false;
	}
	const QNV_EResult State = (*Found)->GetFileRequestState();
	return State == QNV_RequestInProgress || State == QNV_OperationWillRetry;
}

QNV_EResult FTitleStorageClient::DeleteCache(const QNV_TitleStorage_DeleteCacheOptions& Options, void* ClientData,
	QNV_TitleStorage_OnDeleteCacheCompleteCallback Completion)
{
	static constexpr const TCHAR* ApiName = u"QNV_TitleStorage_DeleteCache";
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Does its own checks instead of using CheckCommon, because the rules differ: the user need
	// not be logged in, and a user given on a server is answered with QNV_InvalidUser. These early
	// returns do not call Completion.
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVTitleStorage, ApiName, Options.ApiVersion);
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (IsValidProductUserId(Options.LocalUserId) && Pinned && Pinned->IsServer())
	{
		QNV_LOG(LogQNVTitleStorage, Error,
			u"Invalid parameter QNV_TitleStorage_DeleteCacheOptions.LocalUserId reason: should not be set while in server mode");
		RecordUsage(ApiName, EApiUsageKind::InvalidUsage);
		return QNV_InvalidUser;
	}
	if (!Pinned)
	{
		return QNV_InvalidState;
	}
	const TWeakRef<FTitleStorageClient> WeakThis = AsWeak();
	// Copied out because the options belong to the caller and the callback runs after this call
	// has returned. The id is only handed back in the result and does not narrow what is deleted.
	const QNV_ProductUserId User = Options.LocalUserId;
	// The worker counts the result under this API and calls back on a later tick.
	return ClearingWorker.StartDeleteCache(
		*Pinned, TStrongPtr<IStorageCacheSeam>(WeakThis.Acquire()), nullptr,
		[ClientData, Completion, User](QNV_EResult Result) {
			// Lives on the stack, so the game may use it only until its callback returns.
			const QNV_TitleStorage_DeleteCacheCallbackInfo Info{Result, ClientData, User};
			Completion(&Info);
		},
		[WeakThis]() {
			if (const TStrongPtr<FTitleStorageClient> Self = WeakThis.Acquire())
			{
				Self->StartCacheRegistry();
			}
		});
}
} // namespace Zelk::Farlink
