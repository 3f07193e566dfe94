#include "HAL/PlatformMisc.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "String/CharConversion.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace
{
// The 8-bit conversions of the core: ASCII passes, everything else becomes "?".
TCHAR NarrowToWideUnit(ANSICHAR Char)
{
	const unsigned char Byte = static_cast<unsigned char>(Char);
	return Byte < 0x80 ? static_cast<TCHAR>(Byte) : TCHAR('?');
}

// Widens at most MaxUnits characters of Text into Out and terminates it. Out must hold at least
// one unit.
void WidenInto(const ANSICHAR* Text, TCHAR* Out, SIZE_T MaxUnits)
{
	SIZE_T Index = 0;
	for (; Index < MaxUnits && Text[Index] != '\0'; ++Index)
	{
		Out[Index] = NarrowToWideUnit(Text[Index]);
	}
	Out[Index] = 0;
}

std::atomic<int32> GNumberOfCores{-1};
std::atomic<int32> GDefaultAffinityMask{0};

// The cores the process was allowed when the library loaded: affinity masks choose among these,
// so a mask never widens a restriction that the process was started with.
cpu_set_t ReadProcessCores()
{
	cpu_set_t Cores;
	CPU_ZERO(&Cores);
	if (sched_getaffinity(0, sizeof(Cores), &Cores) != 0)
	{
		for (int Core = 0; Core < CPU_SETSIZE; ++Core)
		{
			CPU_SET(Core, &Cores);
		}
	}
	return Cores;
}

const cpu_set_t GProcessCores = ReadProcessCores();
} // namespace

int32 GetNumberOfCores()
{
	int32 NumCores = GNumberOfCores.load(std::memory_order_relaxed);
	if (NumCores < 0)
	{
		const long Online = sysconf(_SC_NPROCESSORS_ONLN);
		NumCores = Online > 0 && Online <= 0x7FFFFFFF ? static_cast<int32>(Online) : 1;
		GNumberOfCores.store(NumCores, std::memory_order_relaxed);
	}
	return NumCores;
}

uint64 FLinuxPlatform::AffinityMaskForCoreCount(int32 NumCores)
{
	if (NumCores == 2 || NumCores == 3)
	{
		return (uint64(1) << NumCores) - 1;
	}
	return ~uint64(0);
}

uint64 GetDefaultThreadAffinityMask()
{
	int32 Mask = GDefaultAffinityMask.load(std::memory_order_relaxed);
	if (Mask == 0)
	{
		// Kept as int32: the all-bits mask is stored as -1 and widened back with its sign.
		Mask = static_cast<int32>(FLinuxPlatform::AffinityMaskForCoreCount(GetNumberOfCores()));
		GDefaultAffinityMask.store(Mask, std::memory_order_relaxed);
	}
	return static_cast<uint64>(static_cast<int64>(Mask));
}

bool FLinuxPlatform::ApplyThreadAffinity(uint64 Mask, int32 NumCores)
{
	if (NumCores < 2)
	{
		return false;
	}
	cpu_set_t Cores;
	if (Mask == ~uint64(0))
	{
		// Every bit means "any core", also beyond the 64 that a mask can name.
		Cores = GProcessCores;
	}
	else
	{
		CPU_ZERO(&Cores);
		for (int Core = 0; Core < 64; ++Core)
		{
			if ((Mask & (uint64(1) << Core)) && CPU_ISSET(Core, &GProcessCores))
			{
				CPU_SET(Core, &Cores);
			}
		}
	}
	return CPU_COUNT(&Cores) > 0 && pthread_setaffinity_np(pthread_self(), sizeof(Cores), &Cores) == 0;
}

void SetCurrentThreadAffinityTag(uint64 Mask)
{
	FLinuxPlatform::ApplyThreadAffinity(Mask, GetNumberOfCores());
}

FString GetEnvironmentVariableValue(const TCHAR* Name)
{
	if (!Name)
	{
		return FString();
	}
	FString SystemName(Name);
	SystemName.ReplaceCharInPlace(u'-', u'_');
	const FWideToNarrow NarrowName(*SystemName);
	const ANSICHAR* Value = std::getenv(NarrowName.Get());
	if (!Value)
	{
		return FString();
	}
	FString Result;
	Result.AppendAnsiChars(Value, static_cast<int32>(std::strlen(Value)));
	return Result;
}

TCHAR* GetLastSystemErrorText(TCHAR* OutBuffer, int32 BufferCount)
{
	const int Error = errno;
	if (!OutBuffer || BufferCount <= 0)
	{
		return OutBuffer;
	}
	ANSICHAR Text[1024];
	Text[0] = '\0';
	// The GNU form may return a static text instead of filling the buffer.
	const ANSICHAR* Message = strerror_r(Error, Text, sizeof(Text));
	const SIZE_T MaxUnits = static_cast<SIZE_T>(BufferCount - 1) < sizeof(Text) - 1
		? static_cast<SIZE_T>(BufferCount - 1)
		: sizeof(Text) - 1;
	WidenInto(Message ? Message : "", OutBuffer, MaxUnits);
	return OutBuffer;
}

FString GetIOSVersionString()
{
	utsname System;
	if (uname(&System) != 0)
	{
		return FString();
	}
	FString Release;
	Release.AppendAnsiChars(System.release, static_cast<int32>(strnlen(System.release, sizeof(System.release))));
	return Release;
}
