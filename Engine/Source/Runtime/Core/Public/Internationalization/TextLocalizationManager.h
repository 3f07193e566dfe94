// FTextLocalizationManager: the process-wide owner of the current localisation revision and of the
// revision recorded for each shared display string. Until the localisation code arrives it loads no
// culture, so its revision stays 0 (its value at creation) and it records no display string; text
// records already ask it, so that rebuilding works unchanged when it starts to. Any thread: the
// table is read under the manager's lock.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/RecursiveMutex.h"

#include <atomic>

class FString;

class FTextLocalizationManager
{
public:
	// The instance, created on first use and never destroyed (texts may be released at exit).
	static FTextLocalizationManager& Get();

	uint16 GetCurrentRevision() const { return CurrentRevision.load(std::memory_order_acquire); }

	// The revision recorded for this display string object; 0 when it holds no entry for it.
	uint16 FindDisplayStringRevision(const FString* DisplayString) const;

private:
	FTextLocalizationManager() = default;

	std::atomic<uint16> CurrentRevision{0};
	mutable FRecursiveMutex Mutex;
	THashMap<const FString*, uint16> DisplayStringRevisions;
};
