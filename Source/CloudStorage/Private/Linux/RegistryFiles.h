// The two things the title-storage cache registry needs of the file system that the platform's file
// access does not offer: an exclusive lock that another platform or process on the same cache
// cannot also take, and a replacement of the registry file that a crash cannot leave half done.
// Paths are the library's (they are placed in its sandbox here). One thread at a time per object.
#pragma once

#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// Holds "__cache_registry_lock" open with flock(LOCK_EX | LOCK_NB) while held; the file stays on
// disk when released.
class FRegistryLockFile
{
public:
	~FRegistryLockFile() { Release(); }
	// True when held afterwards; a lock that another holder has is refused at once.
	bool TryTake(const FString& Path);
	void Release();
	bool IsHeld() const { return Descriptor >= 0; }

private:
	int Descriptor = -1;
};

// Writes Bytes to TempPath, forces them to the disk, renames the file over FinalPath (with no delete
// before: the previous file stays whole until the rename replaces it) and forces the directory
// entry to the disk. On a failure before the rename the temporary file is removed.
ERegistryReplace ReplaceFileDurably(const FString& TempPath, const FString& FinalPath, const TArray<uint8>& Bytes);
} // namespace Zelk::Farlink
