// The exact texts of the core's early log lines, with their category and level. Each is written
// through its category (Logging/CoreLogChannels.h) with QNV_LOG, or, for a fatal report, through
// the fatal-error path.
#pragma once

#include "CoreTypes.h"

namespace CoreLogText
{
// LogInit, Fatal: a reader of the process command line ran before the line was set.
inline constexpr TCHAR CommandLineNotInitialized[] = u"Attempting to get the command line but it hasn't been initialized yet.";

// The prefix of a low-level fatal report (FormatFatalErrorMessage, then ReportFatalLowLevel).
inline constexpr TCHAR LowLevelFatalError[] = u"LowLevelFatalError";
// LowLevelFatalError: the base FExecRegistrant::Exec was called. The report names this source file
// and line.
inline constexpr TCHAR ExecNotImplemented[] = u"Pure virtual not implemented (%s)";
inline constexpr TCHAR ExecFunctionName[] = u"FExec::Exec";
inline constexpr ANSICHAR ExecSourceFile[] = "Engine/Source/Runtime/Core/Public/Misc/Exec";
inline constexpr int32 ExecSourceLine = 23;

// LogInit, Warning: the engine configuration names no engine localisation directories.
inline constexpr TCHAR NoEngineLocalizationPaths[] = u"No paths for engine localization data were specifed in the engine configuration.";
// LogInit, Warning: the editor configuration names no editor localisation directories.
inline constexpr TCHAR NoEditorLocalizationPaths[] = u"No paths for editor localization data were specifed in the editor configuration.";
// LogPaths, Warning: the game configuration names no game localisation directories.
inline constexpr TCHAR NoGameLocalizationPaths[] = u"No paths for game localization data were specifed in the game configuration.";
// LogInit, Warning: for the property-name and tooltip localisation loaders.
inline constexpr TCHAR NoPropertyNameLocalizationPaths[] = u"No paths for property name localization data were specifed in the editor configuration.";
inline constexpr TCHAR NoToolTipLocalizationPaths[] = u"No paths for tooltips localization data were specifed in the editor configuration.";

// LogLinux, Warning: a mapped region would reach past the end of its file (aligned offset,
// mapped length, file size).
inline constexpr TCHAR MappingFellOffTheEnd[] = u"Mapping fell off the end, did we need to actually abort? [%lld + %lld > %lld]";
// LogLinux, Warning: the system refused a mapping (file name, errno).
inline constexpr TCHAR FailedToMapMemory[] = u"Failed to map memory %s, error is %d";

// LogHAL, Fatal: an asynchronous read request was deleted before it completed.
inline constexpr TCHAR AsyncRequestDeletedEarly[] = u"IAsyncReadRequests must not be deleted until they are completed.";
} // namespace CoreLogText
