// The exact texts of the core's log lines that are written before the engine log exists, with
// their category and level. Every such line goes out through WriteCoreLogLine, the one place to
// change when the lines are routed to their categories.
#pragma once

#include "CoreTypes.h"

namespace CoreLogText
{
inline constexpr ANSICHAR LogInit[] = "LogInit";

inline constexpr ANSICHAR Fatal[] = "Fatal";

// Not a category: the prefix of a low-level fatal report.
inline constexpr ANSICHAR LowLevelFatalError[] = "LowLevelFatalError";

// LogInit, Fatal: a reader of the process command line ran before the line was set.
inline constexpr ANSICHAR CommandLineNotInitialized[] = "Attempting to get the command line but it hasn't been initialized yet.";

// LowLevelFatalError, Fatal: the base FExecRegistrant::Exec was called. The report names this
// source file and line.
inline constexpr ANSICHAR ExecNotImplemented[] = "Pure virtual not implemented (FExec::Exec)";
inline constexpr ANSICHAR ExecSourceFile[] = "Engine/Source/Runtime/Core/Public/Misc/Exec";
inline constexpr int32 ExecSourceLine = 23;
} // namespace CoreLogText

// Writes "<Category>: <Level>: <Text>" and a line end to stderr in one write, so lines from
// different threads never interleave.
void WriteCoreLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Text);
