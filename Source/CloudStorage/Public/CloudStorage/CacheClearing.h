// The clearing passes over a storage client's cache and scratch directories: on a worker thread,
// every file below them is offered to a decision, and the files no longer wanted are deleted.
//
//   pass                          cached copy deleted when                   scratch copy deleted when
//   title storage, automatic      no registry record, one in the future, or  no transfer of that name runs
//                                 last use more than DaysToLive days ago
//   title storage, DeleteCache    always                                     no transfer of that name runs
//   player data, after a listing  the user's metadata lists no such file     no transfer of that name runs
//   player data, DeleteCache      always                                     always
//
// The passes reach the client only through IStorageCacheSeam, held weakly and pinned per file; a
// client gone mid-pass leaves every remaining file alone. Title passes never touch the registry's
// three files. Names that break the storage file-name rule (1 to 64 of A-Z a-z 0-9 ! ' ( ) - . / _)
// are left alone. The pass's thread runs Run; everything else belongs to the owner's thread.
#pragma once

#include "CloudStorage/CacheDirectories.h"
#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

#include <atomic>
#include <memory>

class FRunnableThread;

namespace Zelk::Farlink
{
class FTitleStorageCacheRegistry;
class IFilesystem;

// What a pass asks of its client (the clients implement it; the calls come from the pass's thread
// and take the client's own locks).
class IStorageCacheSeam
{
public:
	virtual ~IStorageCacheSeam() = default;
	// A transfer of that file (names compared without regard to ASCII case) is in progress.
	virtual bool IsTransferInProgress(const FString& Filename) const = 0;
	// Player data storage: the user's metadata lists that file.
	virtual bool IsListedInMetadata(QNV_ProductUserId LocalUserId, const FString& Filename) const = 0;
	// Title storage: "UnusedCachedFileDaysToLive".
	virtual int32 GetUnusedCachedFileDaysToLive() const = 0;
	// Title storage: the client's registry, or null.
	virtual FTitleStorageCacheRegistry* GetCacheRegistry() const = 0;
};

struct FCacheClearingOptions
{
	EStorageClientKind Kind = EStorageClientKind::TitleStorage;
	IFilesystem* Files = nullptr;
	TWeakRef<IStorageCacheSeam> Client;
	QNV_ProductUserId LocalUserId = nullptr;
	FString CacheDir;
	FString ScratchDir;
	// Title storage: judge cached copies by age; player data: by the metadata. Off for DeleteCache.
	bool bCheck = true;
	// Called with QNV_Success at the end of the pass, on the pass's thread; may be empty.
	TCallable<void(QNV_EResult)> OnPassFinished;
};

class FStorageCacheClearing final : public FRunnable
{
public:
	explicit FStorageCacheClearing(FCacheClearingOptions InOptions);
	// Stops a running pass and waits for its thread.
	~FStorageCacheClearing() override;

	// Starts the thread ("FTitleStorageClearInvalidCache" or "FPlayerDataStorageClearInvalidCache")
	// with the storage mask; false when none could be started. The pass counts as running from
	// here, so a second DeleteCache made before the thread begins is refused too.
	bool Start();
	bool IsRunning() const { return bRunning.load(); }
	// Stops a running pass and waits for its thread to end.
	void StopAndWait();
	// Waits for the pass's thread to end, letting the pass finish.
	void Wait();

	// The whole pass, on the calling thread.
	void RunPass();

	uint32 Run() override;
	void Stop() override { bStopRequested = true; }

private:
	bool ShouldDelete(const FString& Name, bool bScratch, const TStrongPtr<IStorageCacheSeam>& Client) const;
	void Walk(const FString& BaseDir, bool bScratch);

	FCacheClearingOptions Options;
	std::atomic<bool> bStopRequested{false};
	std::atomic<bool> bRunning{false};
	std::unique_ptr<FRunnableThread> Thread;
};

// Whether a file name keeps to the storage rule.
bool IsValidStorageFileName(const FString& Name);
} // namespace Zelk::Farlink
