// FHeldListingPlatformFile: a platform file that passes every operation to an inner one (the
// physical file, usually) but holds the listing of one directory: the thread that lists a directory
// whose path ends with the held name waits until the test lets it go, so a worker that walks a tree
// (a cache clearing pass) stays running, at a known point, for as long as the test needs. A hold
// ends by itself after MaxHoldSeconds, a bound against a test that would otherwise hang when the
// code under test waits for the held thread. Any thread; bind it (FScopedFileManagerBinding) before
// the threads that list directories start.
#pragma once

#include "CoreTypes.h"
#include "PassThroughPlatformFile.h"
#include "String/FString.h"

#include <condition_variable>
#include <mutex>

class FHeldListingPlatformFile final : public FPassThroughPlatformFile
{
public:
	// Listings of a directory whose path ends with HeldName wait until Release.
	FHeldListingPlatformFile(FPlatformFile& InInner, const FString& InHeldName, double InMaxHoldSeconds = 30.0)
		: FPassThroughPlatformFile(InInner)
		, HeldName(InHeldName)
		, MaxHoldSeconds(InMaxHoldSeconds)
	{
	}
	// Lets a waiting listing go, so no thread is left waiting on a destroyed gate.
	~FHeldListingPlatformFile() override { Release(); }

	using FPlatformFile::IterateDirectory;
	using FPlatformFile::IterateDirectoryStat;
	bool IterateDirectory(const TCHAR* Directory, FDirectoryVisitor& Visitor) override;
	bool IterateDirectoryStat(const TCHAR* Directory, FDirectoryStatVisitor& Visitor) override;

	// Waits until a listing of the held directory waits (true), or MaxSeconds passed (false).
	bool WaitUntilHeld(double MaxSeconds);
	// Lets every held listing, and every later one, go on.
	void Release();
	// How many listings of the held directory came, released or not.
	int32 HeldCount() const;

private:
	void HoldIfNamed(const TCHAR* Directory);

	const FString HeldName;
	const double MaxHoldSeconds;
	mutable std::mutex Mutex;
	std::condition_variable Changed;
	int32 Held = 0;
	bool bReleased = false;
};
