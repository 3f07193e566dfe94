/*
 * Holds directory listings whose path ends in HeldName until the test releases them, so that it
 * can act while a listing is under way. The listing thread waits in HoldIfNamed and the test in
 * WaitUntilHeld, both on the same condition variable.
 */
#include "HeldListingPlatformFile.h"

#include <chrono>

void FHeldListingPlatformFile::HoldIfNamed(const TCHAR* Directory)
{
	if (Directory == nullptr || !FString(Directory).EndsWith(HeldName))
	{
		return;
	}
	std::unique_lock<std::mutex> Lock(Mutex);
	++Held;
	Changed.notify_all();
	// Waiting gives up the mutex, so Release can get in. After MaxHoldSeconds the listing goes on
	// even without a release.
	Changed.wait_for(Lock, std::chrono::duration<double>(MaxHoldSeconds), [this] { return bReleased; });
}

bool FHeldListingPlatformFile::IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor)
{
	HoldIfNamed(Directory);
	return Inner.IterateDirectory(Directory, Visitor);
}

bool FHeldListingPlatformFile::IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor)
{
	HoldIfNamed(Directory);
	return Inner.IterateDirectoryStat(Directory, Visitor);
}

bool FHeldListingPlatformFile::WaitUntilHeld(double MaxSeconds)
{
	std::unique_lock<std::mutex> Lock(Mutex);
	// Held never goes down, so this also succeeds for a listing that has already moved on.
	return Changed.wait_for(Lock, std::chrono::duration<double>(MaxSeconds), [this] { return Held > 0; });
}

void FHeldListingPlatformFile::Release()
{
	std::lock_guard<std::mutex> Lock(Mutex);
	// Stays set, so later matching listings are counted but pass without waiting.
	bReleased = true;
	Changed.notify_all();
}

int32 FHeldListingPlatformFile::HeldCount() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return Held;
}
