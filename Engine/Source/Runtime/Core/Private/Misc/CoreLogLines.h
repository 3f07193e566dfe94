// The exact texts of the core's log lines that are written before the engine log exists, with
// their category and level. Every such line goes out through WriteCoreLogLine, the one place to
// change when the lines are routed to their categories.
#pragma once

#include "CoreTypes.h"

namespace CoreLogText
{
inline constexpr ANSICHAR LogInit[] = "LogInit";

inline constexpr ANSICHAR Fatal[] = "Fatal";

// LogInit, Fatal: a reader of the process command line ran before the line was set.
inline constexpr ANSICHAR CommandLineNotInitialized[] = "Attempting to get the command line but it hasn't been initialized yet.";
} // namespace CoreLogText

// Writes "<Category>: <Level>: <Text>" and a line end to stderr in one write, so lines from
// different threads never interleave.
void WriteCoreLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Text);
