// LogMessage: the single log call of the library. The caller has already tested the category's
// level (a line of level L is written when L is not 0 and at most the category's level), so
// nothing is formatted for a suppressed line. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogVerbosity.h"
#include "Misc/InternedName.h"

// Formats the UTF-16 printf pattern and hands the line to the log hub. A Fatal line instead goes to
// the system log and the error history (FormatFatalErrorMessage with the prefix "Fatal error:") and
// reaches no device; the process goes on. File may be null (it is then printed empty).
void LogMessage(const ANSICHAR* File, int32 Line, FInternedName Category, EVerbosity Verbosity, const TCHAR* Pattern, ...);
