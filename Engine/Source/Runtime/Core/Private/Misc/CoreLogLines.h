// The exact texts of the core's log lines that are written before the engine log exists, with
// their category and level. Every such line goes out through WriteCoreLogLine, the one place to
// change when the lines are routed to their categories.
#pragma once

#include "CoreTypes.h"

namespace CoreLogText
{
inline constexpr ANSICHAR LogInit[] = "LogInit";
inline constexpr ANSICHAR LogPaths[] = "LogPaths";
inline constexpr ANSICHAR LogLinux[] = "LogLinux";
inline constexpr ANSICHAR LogHAL[] = "LogHAL";

inline constexpr ANSICHAR Fatal[] = "Fatal";
inline constexpr ANSICHAR Warning[] = "Warning";

// Not a category: the prefix of a low-level fatal report.
inline constexpr ANSICHAR LowLevelFatalError[] = "LowLevelFatalError";

// LogInit, Fatal: a reader of the process command line ran before the line was set.
inline constexpr ANSICHAR CommandLineNotInitialized[] = "Attempting to get the command line but it hasn't been initialized yet.";

// LowLevelFatalError, Fatal: the base FExecRegistrant::Exec was called. The report names this
// source file and line.
inline constexpr ANSICHAR ExecNotImplemented[] = "Pure virtual not implemented (FExec::Exec)";
inline constexpr ANSICHAR ExecSourceFile[] = "Engine/Source/Runtime/Core/Public/Misc/Exec";
inline constexpr int32 ExecSourceLine = 23;

// LogInit, Warning: the engine configuration names no engine localisation directories.
inline constexpr ANSICHAR NoEngineLocalizationPaths[] = "No paths for engine localization data were specifed in the engine configuration.";
// LogInit, Warning: the editor configuration names no editor localisation directories.
inline constexpr ANSICHAR NoEditorLocalizationPaths[] = "No paths for editor localization data were specifed in the editor configuration.";
// LogPaths, Warning: the game configuration names no game localisation directories.
inline constexpr ANSICHAR NoGameLocalizationPaths[] = "No paths for game localization data were specifed in the game configuration.";
// LogInit, Warning: for the property-name and tooltip localisation loaders.
inline constexpr ANSICHAR NoPropertyNameLocalizationPaths[] = "No paths for property name localization data were specifed in the editor configuration.";
inline constexpr ANSICHAR NoToolTipLocalizationPaths[] = "No paths for tooltips localization data were specifed in the editor configuration.";

// LogLinux, Warning: a mapped region would reach past the end of its file (aligned offset,
// mapped length, file size).
inline constexpr ANSICHAR MappingFellOffTheEnd[] = "Mapping fell off the end, did we need to actually abort? [%lld + %lld > %lld]";
// LogLinux, Warning: the system refused a mapping (file name, errno).
inline constexpr ANSICHAR FailedToMapMemory[] = "Failed to map memory %s, error is %d";

// LogHAL, Fatal: an asynchronous read request was deleted before it completed.
inline constexpr ANSICHAR AsyncRequestDeletedEarly[] = "IAsyncReadRequests must not be deleted until they are completed.";
} // namespace CoreLogText

// Writes "<Category>: <Level>: <Text>" and a line end to stderr in one write, so lines from
// different threads never interleave.
void WriteCoreLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Text);
// The same with Pattern formatted as the C library's printf does; the text is cut at 1023 bytes.
void WriteCoreLogLineF(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Pattern, ...)
	__attribute__((format(printf, 3, 4)));
