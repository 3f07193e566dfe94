// A storage client's clearing worker: when the client starts a pass (DeleteCache, the player-data
// pass after a file listing, the title-storage automatic pass) and what reaches the application at
// its end. It holds at most one pass; a finished one stays until the next replaces it, so a title
// client's automatic pass runs at most once in its life and never after a DeleteCache.
//
// The client owns the worker and calls it on the ticking thread only. A DeleteCache completion is
// posted from the pass's thread and runs on a later tick; it is dropped when the client is gone.
#pragma once

#include "CloudStorage/CacheClearing.h"
#include "CoreTypes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <memory>

namespace Zelk::Farlink
{
class FTitleStorageCacheRegistry;
class IPlatformInterface;

class FStorageCacheClearingWorker
{
public:
	explicit FStorageCacheClearingWorker(EStorageClientKind InKind)
		: Kind(InKind)
	{
	}
	// Stops a running pass and waits for its thread.
	~FStorageCacheClearingWorker() = default;

	bool HasStarted() const { return Pass != nullptr; }
	bool IsRunning() const { return Pass && Pass->IsRunning(); }

	// The DeleteCache work after the client's own checks: the cache directories first (their
	// failure is the answer), QNV_AlreadyPending while a pass runs, else a pass with every check off
	// and QNV_Success. When the pass ends, Deliver runs on a later tick, after the result is counted
	// under the client's "QNV_..._DeleteCache", unless the client is gone by then.
	QNV_EResult StartDeleteCache(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client,
		QNV_ProductUserId LocalUserId, TCallable<void(QNV_EResult)> Deliver,
		const TCallable<void()>& StartCacheRegistry = TCallable<void()>());

	// Player data storage, after a file listing of LocalUserId succeeded: a pass judged by the
	// user's metadata, unless one runs or the cache directories are not usable.
	void StartAfterListing(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client, QNV_ProductUserId LocalUserId);

	// Title storage, on every tick of the client: the automatic pass when none ever started, the
	// registry is ready and holds its lock, and the last clearing is more than FrequencyDays whole
	// days ago (or in the future).
	void TickAutomatic(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client, FTitleStorageCacheRegistry* Registry,
		int32 FrequencyDays, const TCallable<void()>& StartCacheRegistry = TCallable<void()>());

	// Stops a running pass and waits for it (the client's Shutdown); the pass stays.
	void StopAndWait();
	// Waits for a running pass to finish.
	void WaitForPass();

private:
	void Start(IPlatformInterface& Platform, const TWeakRef<IStorageCacheSeam>& Client, QNV_ProductUserId LocalUserId, bool bCheck,
		TCallable<void(QNV_EResult)> OnPassFinished);

	EStorageClientKind Kind;
	std::unique_ptr<FStorageCacheClearing> Pass;
};
} // namespace Zelk::Farlink
