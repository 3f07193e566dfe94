// The log lines of the platform layer (time, process and memory services), with their category
// and level. Every text is kept once, here; the lines go to their categories with QNV_LOG, except
// the out-of-memory report (see LinuxPlatformMemory.cpp).
#pragma once

#include "CoreTypes.h"

namespace PlatformLogText
{
// LogLinux, Log: a URL handed to the system to open (the URL with its query and fragment
// redacted, the parameter text).
inline constexpr TCHAR LaunchUrl[] = u"LaunchURL %s %s";

// LogLinux, Fatal (the caller goes on): dynamic libraries are not supported.
inline constexpr TCHAR GetDllHandleNotImplemented[] = u"FPlatformProcess::GetDllHandle not implemented on this platform";
inline constexpr TCHAR GetDllHandleReferenceNotImplemented[] =
	u"FPlatformProcess::GetDllHandleReference not implemented on this platform";
inline constexpr TCHAR FreeDllHandleNotImplemented[] = u"FPlatformProcess::FreeDllHandle not implemented on this platform";
inline constexpr TCHAR GetDllExportNotImplemented[] = u"FPlatformProcess::GetDllExport not implemented on this platform";

// LogMemory, Warning: the out-of-memory report (the six figures, then size and alignment). Written
// straight to stderr without the heap, so these stay narrow printf patterns.
inline constexpr ANSICHAR MemoryStats[] =
	"MemoryStats:\n\tAvailablePhysical %llu\n\t AvailableVirtual %llu\n\t     UsedPhysical %llu\n"
	"\t PeakUsedPhysical %llu\n\t      UsedVirtual %llu\n\t  PeakUsedVirtual %llu";
inline constexpr ANSICHAR RanOutOfMemory[] = "Ran out of memory allocating %llu bytes with alignment %u";

// LogGenericPlatformTime, Log: the CPU-time report (frames, per-core and total percentage).
inline constexpr TCHAR CpuTimeReport[] = u"CPU Time for last %3i frames: %5.1f%% (%5.1f%%)";
} // namespace PlatformLogText

// The error texts that FPlatformProcess::LaunchURL hands back.
namespace PlatformErrorText
{
inline constexpr TCHAR LaunchUrlCancelled[] = u"LaunchURL cancelled by delegate";
inline constexpr TCHAR UnableToOpenUrl[] = u"unable to open url";
} // namespace PlatformErrorText

