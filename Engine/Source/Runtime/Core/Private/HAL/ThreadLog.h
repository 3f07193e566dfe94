// The texts of the log lines of thread creation and priorities, written to LogHAL with QNV_LOG.
// Every text is kept once, here.
#pragma once

#include "CoreTypes.h"

namespace ThreadLogText
{
// Verbosity Log.
inline constexpr TCHAR FailedToInitThreadAttr[] = u"Failed to init thread attr";
inline constexpr TCHAR FailedToChangeStackSize[] = u"Failed to change pthread stack size to %d bytes";
inline constexpr TCHAR FailedToCreateThread[] = u"Failed to create thread! (err=%d, %s)";

// Verbosity Fatal.
inline constexpr TCHAR UnknownPriorityPThread[] =
	u"Unknown Priority passed to FRunnableThreadPThread::TranslateThreadPriority()";
inline constexpr TCHAR UnknownPriorityLinux[] =
	u"Unknown Priority passed to FRunnableThreadLinux::TranslateThreadPriority()";
} // namespace ThreadLogText
