// The one-time set-up that fuzz targets share. Each call does its work once per process, however
// often a target calls it; nothing is torn down (the fuzzer exits without unwinding its statics).
#pragma once

#include "HAL/QNVAllocator.h"
#include "Logging/OutputDevice.h"
#include "Logging/OutputDeviceHub.h"

// The library's own allocator, as the library runs with it.
inline void InstallFuzzAllocator()
{
	static const bool bInstalled = [] {
		FQNVAllocator::Install(nullptr, nullptr, nullptr);
		return true;
	}();
	(void)bInstalled;
}

// For code that logs: every line goes to a master-thread device that drops it, so the hub
// neither keeps lines waiting for a device nor prints them.
inline void DiscardFuzzLogLines()
{
	class FDiscardingDevice final : public FOutputDevice
	{
	public:
		void Serialize(const TCHAR*, EVerbosity, FInternedName) override {}
	};
	static const bool bAdded = [] {
		static FDiscardingDevice Discarding;
		FOutputDeviceHub::Get().MakeCallingThreadMaster();
		FOutputDeviceHub::Get().AddOutputDevice(&Discarding);
		return true;
	}();
	(void)bAdded;
}
