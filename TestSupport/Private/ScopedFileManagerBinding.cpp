/*
 * Points the file manager at a given platform file and at a sleep that only counts, so retry waits
 * take no time, and restores the previous binding on destruction.
 */
#include "ScopedFileManagerBinding.h"

#include <atomic>

namespace
{
std::atomic<int32> GSleeps{0};

void CountSleep(float /*Seconds*/)
{
	GSleeps.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

FScopedFileManagerBinding::FScopedFileManagerBinding(FPlatformFile& PlatformFile)
{
	// The counter is shared by the process, because the sleep callback carries no object; each new
	// binding starts it from 0.
	GSleeps.store(0, std::memory_order_relaxed);
	FFileManagerBinding Binding;
	Binding.PlatformFile = &PlatformFile;
	Binding.Sleep = &CountSleep;
	Previous = FFileManager::SetBindingForTests(Binding);
}

FScopedFileManagerBinding::~FScopedFileManagerBinding()
{
	FFileManager::SetBindingForTests(Previous);
}

int32 FScopedFileManagerBinding::SleepCount()
{
	return GSleeps.load(std::memory_order_relaxed);
}
