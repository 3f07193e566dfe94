// The Linux side of the platform layer: the pieces of the platform functions that depend on the
// machine, split out so they can be exercised with the machine's answers given as arguments.
#pragma once

#include "CoreTypes.h"

struct FLinuxPlatform
{
	// The default affinity for a machine with NumCores cores.
	static uint64 AffinityMaskForCoreCount(int32 NumCores);

	// The whole microseconds that FPlatformProcess::Sleep sleeps for; 0 means "only yield".
	static int32 SleepMicroseconds(float Seconds);

	// SetCurrentThreadAffinityTag with a given core count; true when the affinity was set.
	static bool ApplyThreadAffinity(uint64 Mask, int32 NumCores);

	// The kernel's id of the calling thread.
	static uint32 GetCurrentThreadId();

	// The longest system thread name Linux keeps, in bytes, without the terminator.
	static constexpr SIZE_T MaxThreadNameBytes = 15;

	// Gives the calling thread Name as its system name, cut to MaxThreadNameBytes.
	static void SetCurrentThreadName(const ANSICHAR* Name);

	// Reads "Key:   <number> kB" from the text of a /proc status file, in bytes. False when the
	// key is missing or its number is malformed.
	static bool FindProcFigure(const ANSICHAR* Text, const ANSICHAR* Key, uint64& OutBytes);

	// The user plus system CPU time the process has used so far, in seconds. False when the
	// system does not say.
	static bool ReadProcessCpuSeconds(double& OutSeconds);

	// Hands a web address (UTF-8) to the system to open; true when the system took it.
	using FUrlOpener = bool (*)(const UTF8CHAR* Url);

	// Replaces the way FPlatformProcess::LaunchURL opens addresses (tests give a fake); null puts
	// back OpenUrlWithXdgOpen. Returns the one it replaces. Call it on the launching thread.
	static FUrlOpener SetUrlOpener(FUrlOpener Opener);

	// Starts "xdg-open" (found on PATH) with the address as its only argument, directly, never
	// through a shell, so no character of the address is interpreted. The child gets only the
	// standard streams of the process and no blocked signals. The call does not wait for it;
	// finished children are collected on later calls. True when the program was started.
	static bool OpenUrlWithXdgOpen(const UTF8CHAR* Url);

	// 16 bytes of a random (version 4, RFC 4122 variant) UUID from the kernel's generator. False
	// only when the system offers no random source.
	static bool MakeRandomUuid(uint8 (&OutBytes)[16]);
};
