/*
 * Decides when a clearing pass may run for one storage client and starts it. There are three ways
 * in: the application's DeleteCache, a finished player-data listing, and the periodic
 * title-storage tick. Each makes sure the directories exist and are usable before handing over to
 * the common Start, which fills the options and replaces Pass. Only DeleteCache deletes without
 * checking each file's use and reports a result, which travels from the pass to the callback queue
 * and then to the application. The other two run in checking mode and report nothing.
 */
#include "CloudStorage/CacheClearingWorker.h"

#include "Async/PostedCompletions.h"
#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "HAL/PlatformProcess.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
namespace
{
FLogChannel& ChannelOf(EStorageClientKind Kind)
{
	return Kind == EStorageClientKind::TitleStorage ? LogQNVTitleStorage : LogQNVPlayerDataStorage;
}

// Title storage has no per-user directories, so LocalUserId matters only for player data. The
// result is empty when the sandbox or user text cannot serve as a directory name.
FString DirectoryOf(IPlatformInterface& Platform, EStorageClientKind Kind, QNV_ProductUserId LocalUserId, bool bScratch)
{
	if (Kind == EStorageClientKind::TitleStorage)
	{
		return bScratch ? GetTitleStorageScratchDirectory(Platform) : GetTitleStorageCacheDirectory(Platform);
	}
	return bScratch ? GetPlayerDataStorageScratchDirectory(Platform, LocalUserId) : GetPlayerDataStorageCacheDirectory(Platform, LocalUserId);
}

// The end of a DeleteCache pass, on the pass's thread: hands the result to the ticking thread, which
// counts it, logs it (player data) and calls the application, all only while the client lives.
TCallable<void(QNV_EResult)> MakeDeleteCacheCompletion(EStorageClientKind Kind, TWeakRef<IPlatformInterface> WeakPlatform,
	TWeakRef<IStorageCacheSeam> WeakClient, TCallable<void(QNV_EResult)> Deliver)
{
	// Deliver is kept behind a shared pointer because both this callable and the one it posts need
	// it; copying either closure then shares the one callable.
	return [Kind, WeakPlatform, WeakClient, Shared = std::make_shared<TCallable<void(QNV_EResult)>>(std::move(Deliver))](
			   QNV_EResult Result) {
		const TStrongPtr<IPlatformInterface> Platform = WeakPlatform.Acquire();
		if (!Platform || !WeakClient.Acquire())
		{
			return;
		}
		PostToCallbackQueue(*Platform, [Kind, WeakPlatform, WeakClient, Shared, Result]() {
			// Acquired again because the client may go away between the post and this call. The
			// strong reference then keeps it alive until the application's callback returns.
			const TStrongPtr<IStorageCacheSeam> Client = WeakClient.Acquire();
			if (!Client)
			{
				return;
			}
			const bool bTitle = Kind == EStorageClientKind::TitleStorage;
			RecordApiUsageForResult(WeakPlatform.Acquire(), bTitle ? EApiUsageOwner::TitleStorage : EApiUsageOwner::PlayerDataStorage, bTitle ? FString(u"TitleStorageClient") : FString(u"PlayerDataStorageClient"),
				bTitle ? FString(u"QNV_TitleStorage_DeleteCache") : FString(u"QNV_PlayerDataStorage_DeleteCache"), Result);
			// A result that announces a retry is not final, so neither success nor failure is
			// logged for it.
			if (!bTitle && Result != QNV_OperationWillRetry)
			{
				if (Result == QNV_Success)
				{
					QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Deleting cache succeeded.");
				}
				else
				{
					QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Deleting cache failed.");
				}
			}
			if (Shared->IsSet())
			{
				Shared->Invoke(Result);
			}
		});
	};
}
} // namespace

// Both directories must be non-empty and no pass may be running, which the callers check
// beforehand.
void FStorageCacheClearingWorker::Start(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client,
	QNV_ProductUserId LocalUserId, bool bCheck, TCallable<void(QNV_EResult)> OnPassFinished)
{
	FCacheClearingOptions Options;
	Options.Kind = Kind;
	// A raw pointer, so the platform's filesystem has to outlive the pass.
	Options.Files = &Platform.GetFilesystem();
	Options.Client = Client;
	Options.LocalUserId = LocalUserId;
	Options.CacheDir = DirectoryOf(Platform, Kind, LocalUserId, false);
	Options.ScratchDir = DirectoryOf(Platform, Kind, LocalUserId, true);
	Options.bCheck = bCheck;
	Options.OnPassFinished = std::move(OnPassFinished);
	// The previous pass has finished (callers refuse a running one); its thread ends with it.
	Pass = std::make_unique<FStorageCacheClearing>(std::move(Options));
	if (!FPlatformProcess::SupportsMultithreading())
	{
		// Without threads the player-data pass runs whole on the calling thread; title storage has
		// no such mode, so its pass does not run.
		if (Kind == EStorageClientKind::PlayerDataStorage)
		{
			Pass->RunPass();
		}
		return;
	}
	Pass->Start();
}

// A return of QNV_Success means only that the pass was handed to Start; the outcome arrives
// through Deliver. On any other return Deliver is never called. Directories are checked before the
// running pass, so a directory error is reported in preference to QNV_AlreadyPending.
QNV_EResult FStorageCacheClearingWorker::StartDeleteCache(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client,
	QNV_ProductUserId LocalUserId, TCallable<void(QNV_EResult)> Deliver, const TCallable<void()>& StartCacheRegistry)
{
	const QNV_EResult Ensured = EnsureCacheDirectories(Platform, Kind, StartCacheRegistry);
	if (Ensured != QNV_Success)
	{
		return Ensured;
	}
	if (IsRunning())
	{
		return QNV_AlreadyPending;
	}
	const FString CacheDir = DirectoryOf(Platform, Kind, LocalUserId, false);
	const FString ScratchDir = DirectoryOf(Platform, Kind, LocalUserId, true);
	// An empty base would leave Walk with a bare "/" as its prefix, so the pass must not start
	// without both directories.
	if (CacheDir.IsEmpty() || ScratchDir.IsEmpty())
	{
		return QNV_CacheDirectoryInvalid;
	}
	QNV_LOG(ChannelOf(Kind), Verbose, u"Clearing all caches. CacheDir=[%s], ScratchDir=[%s]", *CacheDir, *ScratchDir);
	// Passing false for bCheck skips the metadata and age tests. The completion gets weak
	// references, so a pass in flight keeps neither platform nor client alive.
	Start(Platform, Client, LocalUserId, false, MakeDeleteCacheCompletion(Kind, Platform.AsShared(), Client, std::move(Deliver)));
	return QNV_Success;
}

// Nobody waits for a result here, so each obstacle simply skips the pass. In checking mode the
// pass removes the user's cached files that the metadata does not list.
void FStorageCacheClearingWorker::StartAfterListing(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client,
	QNV_ProductUserId LocalUserId)
{
	if (EnsureCacheDirectories(Platform, Kind) != QNV_Success || IsRunning())
	{
		return;
	}
	if (!IsValidProductUserId(LocalUserId))
	{
		QNV_LOG(LogQNVPlayerDataStorage, Warning, u"Tried to clear invalid cache for an invalid user. UserId=[%s]",
			*ProductUserIdToString(LocalUserId));
		return;
	}
	const FString CacheDir = DirectoryOf(Platform, Kind, LocalUserId, false);
	const FString ScratchDir = DirectoryOf(Platform, Kind, LocalUserId, true);
	if (CacheDir.IsEmpty() || ScratchDir.IsEmpty())
	{
		return;
	}
	QNV_LOG(LogQNVPlayerDataStorage, Verbose, u"Clearing invalid cache. CacheDir=[%s], ScratchDir=[%s]", *CacheDir, *ScratchDir);
	Start(Platform, Client, LocalUserId, true, TCallable<void(QNV_EResult)>());
}

void FStorageCacheClearingWorker::TickAutomatic(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client,
	FTitleStorageCacheRegistry* Registry, int32 FrequencyDays, const TCallable<void()>& StartCacheRegistry)
{
	if (HasStarted() || !Registry || !Registry->IsReady() || !Registry->HoldsLock())
	{
		return;
	}
	// Whole days are compared: with FrequencyDays at 3, a gap of 3 days 23 hours gives 3 and
	// waits, while 4 full days starts a pass. If the clock was set back, Since is negative and the
	// pass starts. RunPass stores the new time at its end.
	const int64 Since = CachedUtcNowTicks() - Registry->GetLastClearTicks();
	if (Since >= 0 && Since / FCalendarTime::TicksPerDay <= FrequencyDays)
	{
		return;
	}
	if (EnsureCacheDirectories(Platform, Kind, StartCacheRegistry) != QNV_Success)
	{
		return;
	}
	const FString CacheDir = GetTitleStorageCacheDirectory(Platform);
	const FString ScratchDir = GetTitleStorageScratchDirectory(Platform);
	if (CacheDir.IsEmpty() || ScratchDir.IsEmpty())
	{
		return;
	}
	QNV_LOG(LogQNVTitleStorage, Verbose, u"Clearing invalid cache. CacheDir=[%s], ScratchDir=[%s]", *CacheDir, *ScratchDir);
	// The user is null because title-storage paths and the age test do not use one.
	Start(Platform, Client, nullptr, true, TCallable<void(QNV_EResult)>());
}

// Lets the pass run to its end, unlike StopAndWait, which leaves the files not yet visited in
// place.
void FStorageCacheClearingWorker::WaitForPass()
{
	if (Pass)
	{
		Pass->Wait();
	}
}

void FStorageCacheClearingWorker::StopAndWait()
{
	if (Pass)
	{
		Pass->StopAndWait();
	}
}
} // namespace Zelk::Farlink
