// The log lines of the platform layer (time, process and memory services), with their category
// and level. Every text is kept once, here, and every line goes out through WritePlatformLogLine,
// the one place to change when the lines are routed to the engine log.
#pragma once

#include "CoreTypes.h"

namespace PlatformLogText
{
// Categories.
inline constexpr ANSICHAR LogLinux[] = "LogLinux";
inline constexpr ANSICHAR LogMemory[] = "LogMemory";
inline constexpr ANSICHAR LogGenericPlatformTime[] = "LogGenericPlatformTime";

// Levels.
inline constexpr ANSICHAR Fatal[] = "Fatal";
inline constexpr ANSICHAR Warning[] = "Warning";
inline constexpr ANSICHAR Log[] = "Log";

// LogLinux, Log: a URL handed to the system to open (the URL with its query and fragment
// redacted, the parameter text).
inline constexpr ANSICHAR LaunchUrl[] = "LaunchURL %s %s";

// LogLinux, Fatal (the caller goes on): dynamic libraries are not supported.
inline constexpr ANSICHAR GetDllHandleNotImplemented[] = "FPlatformProcess::GetDllHandle not implemented on this platform";
inline constexpr ANSICHAR GetDllHandleReferenceNotImplemented[] =
	"FPlatformProcess::GetDllHandleReference not implemented on this platform";
inline constexpr ANSICHAR FreeDllHandleNotImplemented[] = "FPlatformProcess::FreeDllHandle not implemented on this platform";
inline constexpr ANSICHAR GetDllExportNotImplemented[] = "FPlatformProcess::GetDllExport not implemented on this platform";

// LogMemory, Warning: the out-of-memory report (the six figures, then size and alignment).
inline constexpr ANSICHAR MemoryStats[] =
	"MemoryStats:\n\tAvailablePhysical %llu\n\t AvailableVirtual %llu\n\t     UsedPhysical %llu\n"
	"\t PeakUsedPhysical %llu\n\t      UsedVirtual %llu\n\t  PeakUsedVirtual %llu";
inline constexpr ANSICHAR RanOutOfMemory[] = "Ran out of memory allocating %llu bytes with alignment %u";

// LogGenericPlatformTime, Log: the CPU-time report (frames, per-core and total percentage).
inline constexpr ANSICHAR CpuTimeReport[] = "CPU Time for last %3i frames: %5.1f%% (%5.1f%%)";
} // namespace PlatformLogText

// The error texts that FPlatformProcess::LaunchURL hands back.
namespace PlatformErrorText
{
inline constexpr TCHAR LaunchUrlCancelled[] = u"LaunchURL cancelled by delegate";
inline constexpr TCHAR UnableToOpenUrl[] = u"unable to open url";
} // namespace PlatformErrorText

// Formats one line and writes "<Category>: <Level>: <line>" and a line end to stderr in one
// write, so lines from different threads never interleave. Uses no heap (the out-of-memory report
// goes through here); a line longer than 4095 bytes is cut.
void WritePlatformLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Format, ...)
	__attribute__((format(printf, 3, 4)));
