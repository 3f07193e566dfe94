#include "HAL/PlatformProcess.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformLog.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CommandLine.h"

#include <climits>
#include <sched.h>
#include <unistd.h>

int32 FLinuxPlatform::SleepMicroseconds(float Seconds)
{
	const float Microseconds = Seconds * 1000000.0f;
	// Negative, NaN and too large values would make the conversion to int32 undefined.
	if (!(Microseconds >= 1.0f))
	{
		return 0;
	}
	if (Microseconds >= 2147483648.0f)
	{
		return INT32_MAX;
	}
	return static_cast<int32>(Microseconds);
}

void FPlatformProcess::Sleep(float Seconds)
{
	const int32 Microseconds = FLinuxPlatform::SleepMicroseconds(Seconds);
	if (Microseconds < 1)
	{
		sched_yield();
	}
	else
	{
		usleep(static_cast<useconds_t>(Microseconds));
	}
}

bool FPlatformProcess::SupportsMultithreading()
{
	// Code that runs before the command line exists (static initialisation, early allocation) may
	// ask too: it gets threads, and the switch is read once there is a line to read it from.
	if (!FProcessCommandLine::IsInitialized())
	{
		return true;
	}
	static const bool bSupportsMultithreading = !FProcessCommandLineArgs::HasSwitch(u"nothreading");
	return bSupportsMultithreading;
}

bool IsUnattendedMode()
{
	static const bool bUnattended = FProcessCommandLineArgs::HasSwitch(u"UNATTENDED");
	return bUnattended;
}

uint32 FPlatformProcess::GetCurrentThreadId()
{
	// Cached per thread: the id never changes for the life of a thread.
	thread_local const uint32 ThreadId = static_cast<uint32>(gettid());
	return ThreadId;
}

void* FPlatformProcess::GetDllHandle(const TCHAR* /*Filename*/)
{
	QNV_LOG(LogLinux, Fatal, u"%s", PlatformLogText::GetDllHandleNotImplemented);
	return nullptr;
}

void* FPlatformProcess::GetDllHandleReference(const TCHAR* /*Filename*/)
{
	QNV_LOG(LogLinux, Fatal, u"%s", PlatformLogText::GetDllHandleReferenceNotImplemented);
	return nullptr;
}

void FPlatformProcess::FreeDllHandle(void* /*DllHandle*/)
{
	QNV_LOG(LogLinux, Fatal, u"%s", PlatformLogText::FreeDllHandleNotImplemented);
}

void* FPlatformProcess::GetDllExport(void* /*DllHandle*/, const TCHAR* /*ProcName*/)
{
	QNV_LOG(LogLinux, Fatal, u"%s", PlatformLogText::GetDllExportNotImplemented);
	return nullptr;
}
