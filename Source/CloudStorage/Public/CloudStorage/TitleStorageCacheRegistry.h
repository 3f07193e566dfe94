// The title-storage cache registry: for the cache of one sandbox, when each cached file was last
// used and when the cache was last cleared, kept in "__cache_registry" beside the cached files.
//
// File format (little-endian): int16 Version (1), int64 LastClearTicks, int32 Count, then Count
// records of the file name as an archive string (SerializeString: 8-bit form unless a character is
// 128 or above) and int64 LastUsedTicks. Names compare exactly, as the files on disk do: "Map.bin"
// and "map.bin" are two files with a record each.
//
// Threads: the registry's own thread ("FTitleStorageCacheRegistry") alone does the file work after
// Create; any thread changes or reads the entries through the methods below, under the mutex. A
// registry works only while it holds "__cache_registry_lock" (an exclusive flock, so two platforms
// or processes on one cache never both save); without it, it retries every 5 seconds. Saves replace
// the file atomically and durably; a save that fails is tried again on the next change or a second
// later, with an error line naming the failure when it differs from the last one. The thread sleeps while there is nothing to save.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "Serialization/Archive.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class FRunnableThread;

namespace Zelk::Farlink
{
class FRegistryLockFile;
class IFilesystem;
class IPlatformInterface;

// A registry's records: each cached file's name and the ticks of its last use.
using FTitleCacheEntries = THashMap<FString, int64, FExactStringKeyTraits>;

// How replacing the registry file on disk went.
enum class ERegistryReplace : uint8
{
	Replaced,
	// The temporary file could not be opened for writing.
	NotOpened,
	// The records could not all be written to the temporary file and forced to the disk.
	NotWritten,
	// The temporary file could not be renamed over the registry file, or the rename not forced to
	// the disk.
	NotSwapped,
};

// How reading a registry file went.
enum class ERegistryFileRead : uint8
{
	Loaded,
	OtherVersion,
	Unreadable,
};

// Reads a registry file from Reader. OutLastClearTicks is set as soon as it was read (it stays even
// when a later record fails); OutEntries is filled only when the whole file was read.
ERegistryFileRead ReadRegistryFile(FArchive& Reader, int64& OutLastClearTicks, FTitleCacheEntries& OutEntries);
// Writes a registry file of these records to Writer.
void WriteRegistryFile(FArchive& Writer, int64 LastClearTicks, const FTitleCacheEntries& Entries);

class FTitleStorageCacheRegistry final : public FRunnable
{
public:
	static constexpr int16 FileVersion = 1;

	// Takes the lock and loads on the calling thread, then starts the registry's thread with the
	// storage mask. Directory is the sandbox's cache directory; Files must outlive the registry.
	FTitleStorageCacheRegistry(IFilesystem& InFiles, FString InDirectory);
	// Stops the thread, waits for it and lets the lock go.
	~FTitleStorageCacheRegistry() override;

	// For a title-storage client: the registry of its sandbox, or null when the sandbox id cannot
	// name a directory.
	static std::unique_ptr<FTitleStorageCacheRegistry> Create(IPlatformInterface& Platform);

	void SetLastUsed(const FString& Filename, int64 Ticks);
	// Marks the registry dirty even when there was no record.
	void Remove(const FString& Filename);
	void SetLastClear(int64 Ticks);
	int64 GetLastClearTicks() const;
	TMaybe<int64> GetLastUsedTicks(const FString& Filename) const;
	bool IsReady() const { return bReady.load(); }
	bool HoldsLock() const;
	// Completed saves, for the owner's tests.
	int32 GetSaveCount() const { return SaveCount.load(); }

	// FRunnable
	uint32 Run() override;
	void Stop() override;

	static FString RegistryFileName() { return FString(u"__cache_registry"); }
	static FString TempFileName() { return FString(u"__cache_registry_temp"); }
	static FString LockFileName() { return FString(u"__cache_registry_lock"); }

private:
	void TakeLock();
	void Load();
	void Save();
	FString PathOf(const FString& Name) const;

	IFilesystem& Files;
	FString Directory;
	std::atomic<bool> bStopRequested{false};
	std::atomic<bool> bReady{false};
	std::atomic<bool> bNeedsLoad{false};
	std::atomic<bool> bDirty{false};
	std::atomic<bool> bLockHeld{false};
	std::atomic<int32> SaveCount{0};
	// The registry thread's own: how the last save went.
	ERegistryReplace LastSave = ERegistryReplace::Replaced;
	std::unique_ptr<FRegistryLockFile> Lock;
	mutable std::mutex Mutex;
	std::condition_variable Wake;
	int64 LastClearTicks = 0;
	// Changes made since the start, under the mutex: a failed save is retried on the next one.
	uint64 Changes = 0;
	FTitleCacheEntries Entries;
	std::unique_ptr<FRunnableThread> Thread;
};
} // namespace Zelk::Farlink
