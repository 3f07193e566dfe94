// The log lines of thread creation and priorities (category "LogHAL"). Every text is kept once,
// here, and every line goes out through LogThreadLine.
#pragma once

#include "CoreTypes.h"

namespace ThreadLogText
{
inline constexpr ANSICHAR CategoryName[] = "LogHAL";

// Verbosity Log.
inline constexpr ANSICHAR FailedToInitThreadAttr[] = "Failed to init thread attr";
inline constexpr ANSICHAR FailedToChangeStackSize[] = "Failed to change pthread stack size to %d bytes";
inline constexpr ANSICHAR FailedToCreateThread[] = "Failed to create thread! (err=%d, %s)";

// Verbosity Fatal.
inline constexpr ANSICHAR UnknownPriorityPThread[] =
	"Unknown Priority passed to FRunnableThreadPThread::TranslateThreadPriority()";
inline constexpr ANSICHAR UnknownPriorityLinux[] =
	"Unknown Priority passed to FRunnableThreadLinux::TranslateThreadPriority()";
} // namespace ThreadLogText

enum class EThreadLogVerbosity
{
	Fatal,
	Log,
};

// Formats one line of the texts above and writes it. Until the engine log lands this writes
// "LogHAL: <line>" (Log) or "LogHAL: Fatal: <line>" (Fatal) to stderr; a fatal line does not end
// the process.
void LogThreadLine(EThreadLogVerbosity Verbosity, const ANSICHAR* Format, ...) __attribute__((format(printf, 2, 3)));
