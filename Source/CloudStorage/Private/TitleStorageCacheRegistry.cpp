/*
 * Keeps the last-used times of cached files and the last clear time in memory, and saves them from
 * a thread of its own. Callers change the records under Mutex, mark them dirty and wake the
 * thread, which writes a snapshot through Save. Only the holder of the lock file loads or saves;
 * without it, Run keeps trying to take the lock. The constructor takes the lock and loads before
 * the thread starts, and the destructor stops the thread before it releases the lock.
 */
#include "CloudStorage/TitleStorageCacheRegistry.h"

#include "CloudStorage/CacheDirectories.h"
#include "CloudStorage/PlayerDataCacheFile.h"
#include "HAL/RunnableThread.h"
#include "Linux/RegistryFiles.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/Paths.h"
#include "Platform/PlatformInterface.h"
#include "Serialization/MemoryWriter.h"

#include <chrono>

namespace Zelk::Farlink
{
FTitleStorageCacheRegistry::FTitleStorageCacheRegistry(IFilesystem& InFiles, FString InDirectory)
	: Files(InFiles)
	, Directory(std::move(InDirectory))
	, Lock(std::make_unique<FRegistryLockFile>())
{
	TakeLock();
	Load();
	Thread.reset(FRunnableThread::Create(this, u"FTitleStorageCacheRegistry", EThreadPriority::BelowNormal, GetStorageThreadMask()));
}

FTitleStorageCacheRegistry::~FTitleStorageCacheRegistry()
{
	Stop();
	Thread.reset();
	Lock->Release();
}

std::unique_ptr<FTitleStorageCacheRegistry> FTitleStorageCacheRegistry::Create(IPlatformInterface& Platform)
{
	FString CacheDirectory = GetTitleStorageCacheDirectory(Platform);
	if (CacheDirectory.IsEmpty())
	{
		return nullptr;
	}
	return std::make_unique<FTitleStorageCacheRegistry>(Platform.GetFilesystem(), std::move(CacheDirectory));
}

FString FTitleStorageCacheRegistry::PathOf(const FString& Name) const
{
	return FPaths::CombineParts({*Directory, *Name});
}

bool FTitleStorageCacheRegistry::HoldsLock() const
{
	// Reads an atomic copy of the state, so that other threads need not touch Lock, which serves
	// one thread at a time.
	return bLockHeld.load();
}

void FTitleStorageCacheRegistry::SetLastUsed(const FString& Filename, int64 Ticks)
{
	std::lock_guard<std::mutex> Guard(Mutex);
	Entries.Put(Filename, Ticks);
	// Set under Mutex, which Run holds while it tests for work, so a change cannot slip in between
	// that test and the sleep.
	bDirty = true;
	++Changes;
	Wake.notify_one();
}

void FTitleStorageCacheRegistry::Remove(const FString& Filename)
{
	std::lock_guard<std::mutex> Guard(Mutex);
	Entries.Remove(Filename);
	bDirty = true;
	++Changes;
	Wake.notify_one();
}

void FTitleStorageCacheRegistry::SetLastClear(int64 Ticks)
{
	std::lock_guard<std::mutex> Guard(Mutex);
	LastClearTicks = Ticks;
	bDirty = true;
	++Changes;
	Wake.notify_one();
}

int64 FTitleStorageCacheRegistry::GetLastClearTicks() const
{
	std::lock_guard<std::mutex> Guard(Mutex);
	return LastClearTicks;
}

TMaybe<int64> FTitleStorageCacheRegistry::GetLastUsedTicks(const FString& Filename) const
{
	std::lock_guard<std::mutex> Guard(Mutex);
	const int64* Ticks = Entries.Find(Filename);
	// The value is copied out under Mutex, as a pointer into Entries may not outlast the next
	// change.
	return Ticks ? TMaybe<int64>(*Ticks) : TMaybe<int64>();
}

void FTitleStorageCacheRegistry::TakeLock()
{
	// A lock another platform or process holds is refused, not shared: only one of them may save.
	bLockHeld = Lock->TryTake(PathOf(LockFileName()));
}

void FTitleStorageCacheRegistry::Load()
{
	if (!bLockHeld.load())
	{
		return;
	}
	std::unique_ptr<FArchive> Reader = Files.OpenReader(PathOf(RegistryFileName()));
	if (!Reader)
	{
		bReady = true;
		QNV_LOG(LogQNVTitleStorage, Warning, u"CacheRegistry: could not open registry file for reading.");
		return;
	}
	// Starts from the current value, which ReadRegistryFile leaves alone when it fails before the
	// clear time. Once that time has been read it is kept, even if the records after it turn out
	// unreadable.
	int64 LoadedClear = GetLastClearTicks();
	FTitleCacheEntries Loaded;
	const ERegistryFileRead Outcome = ReadRegistryFile(*Reader, LoadedClear, Loaded);
	// A file too short to hold its version ends up here as well.
	if (Outcome == ERegistryFileRead::OtherVersion)
	{
		bReady = true;
		QNV_LOG(LogQNVTitleStorage, Warning, u"CacheRegistry: registry file has newer version. Ignoring it. It will be overwritten.");
		return;
	}
	{
		std::lock_guard<std::mutex> Guard(Mutex);
		LastClearTicks = LoadedClear;
	}
	if (Outcome == ERegistryFileRead::Unreadable)
	{
		bReady = true;
		QNV_LOG(LogQNVTitleStorage, Warning, u"CacheRegistry: Error while reading registry file. Ignoring it. It will be overwritten.");
		return;
	}
	std::lock_guard<std::mutex> Guard(Mutex);
	Entries = std::move(Loaded);
	bReady = true;
	bDirty = false;
}

void FTitleStorageCacheRegistry::Save()
{
	TArray<uint8> Bytes;
	{
		// Serialised to memory under Mutex and written to the disk after its release, so that
		// callers do not wait for the disk.
		FMemoryWriter Writer(Bytes);
		std::lock_guard<std::mutex> Guard(Mutex);
		WriteRegistryFile(Writer, LastClearTicks, Entries);
	}
	const ERegistryReplace Outcome = ReplaceFileDurably(PathOf(TempFileName()), PathOf(RegistryFileName()), Bytes);
	// Once per run of the same failure: the retries below would otherwise fill the log.
	if (Outcome != LastSave)
	{
		switch (Outcome)
		{
		case ERegistryReplace::NotOpened:
			QNV_LOG(LogQNVTitleStorage, Error, u"CacheRegistry: could not open registry file for writing. Cache registry will not be saved.");
			break;
		case ERegistryReplace::NotWritten:
			QNV_LOG(LogQNVTitleStorage, Error, u"CacheRegistry: error while saving cache registry into a file.");
			break;
		case ERegistryReplace::NotSwapped:
			QNV_LOG(LogQNVTitleStorage, Error, u"CacheRegistry: error while swapping temp registry file with actual one.");
			break;
		case ERegistryReplace::Replaced:
			break;
		}
	}
	LastSave = Outcome;
	if (Outcome != ERegistryReplace::Replaced)
	{
		// Kept for the next pass: dropping it would let the next clearing pass delete the files whose
		// records never reached the disk.
		bDirty = true;
		return;
	}
	++SaveCount;
}

uint32 FTitleStorageCacheRegistry::Run()
{
	while (!bStopRequested.load())
	{
		if (!bLockHeld.load())
		{
			TakeLock();
			if (bLockHeld.load())
			{
				bNeedsLoad = true;
				continue;
			}
			std::unique_lock<std::mutex> Guard(Mutex);
			// Tries again after 5 seconds; changes signal Wake too, but only a stop ends this wait
			// early.
			Wake.wait_for(Guard, std::chrono::seconds(5), [this] { return bStopRequested.load(); });
			continue;
		}
		if (bNeedsLoad.exchange(false))
		{
			Load();
		}
		// Cleared before Save takes its snapshot, so that a change made during the write sets it
		// again and is saved on a later pass.
		if (bDirty.exchange(false))
		{
			Save();
		}
		// Asleep until there is something to save: an idle registry never wakes. A save that failed is
		// tried again on the next change or after a second, not in a loop against the failing disk.
		std::unique_lock<std::mutex> Guard(Mutex);
		if (LastSave != ERegistryReplace::Replaced)
		{
			// bDirty is still true after a failed save and cannot show a new change, but the
			// counter can: with Seen at 7, the next SetLastUsed makes it 8 and ends the wait.
			const uint64 Seen = Changes;
			Wake.wait_for(Guard, std::chrono::seconds(1), [this, Seen] { return bStopRequested.load() || Changes != Seen; });
		}
		else
		{
			Wake.wait(Guard, [this] { return bStopRequested.load() || bDirty.load(); });
		}
	}
	return 0;
}

void FTitleStorageCacheRegistry::Stop()
{
	{
		// Without Mutex the thread could test the flag, miss the signal and then go to sleep.
		std::lock_guard<std::mutex> Guard(Mutex);
		bStopRequested = true;
	}
	Wake.notify_all();
}
} // namespace Zelk::Farlink
