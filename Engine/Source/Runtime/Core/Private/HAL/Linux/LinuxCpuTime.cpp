/*
 * Measures the processor time this process has used and builds the one sampler that is handed this
 * reading.
 */
#include "HAL/CpuTimeSampler.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformMisc.h"
#include "HAL/PlatformTime.h"

#include <new>
#include <sys/resource.h>

bool FLinuxPlatform::ReadProcessCpuSeconds(double& OutSeconds)
{
	rusage Usage;
	if (getrusage(RUSAGE_SELF, &Usage) != 0)
	{
		return false;
	}
	// User plus system time over all the process's threads, so it can outrun the wall clock: 1.5 s
	// user and 0.25 s system give 1.75.
	OutSeconds = static_cast<double>(Usage.ru_utime.tv_sec) + static_cast<double>(Usage.ru_utime.tv_usec) / 1e6
		+ static_cast<double>(Usage.ru_stime.tv_sec) + static_cast<double>(Usage.ru_stime.tv_usec) / 1e6;
	return true;
}

FCpuTimeSampler& FCpuTimeSampler::Get()
{
	// Never destroyed, so a ticker that still holds its delegates at exit never calls a dead one.
	alignas(FCpuTimeSampler) static unsigned char Storage[sizeof(FCpuTimeSampler)];
	// A function-local static is initialised once even when threads race here.
	static FCpuTimeSampler* const Sampler = ::new (Storage) FCpuTimeSampler(FCpuTimeSampler::FSources{
		&FPlatformClock::Seconds,
		&FLinuxPlatform::ReadProcessCpuSeconds,
		&GetNumberOfCores,
		FPlatformClock::StartSeconds,
	});
	return *Sampler;
}
