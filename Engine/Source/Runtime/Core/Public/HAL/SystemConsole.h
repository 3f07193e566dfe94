// The system log of the process: on Linux, standard error. Each call writes one line as
// "[QD4] <text>" in UTF-8 with a single write, so lines of different threads never interleave; a
// line break is added when the text does not end in one. Any thread.
#pragma once

#include "CoreTypes.h"

void LogToSystemConsole(const TCHAR* Text);
// Formats a UTF-16 printf pattern as log lines are formatted, then writes it as above.
void LogToSystemConsoleFormatted(const TCHAR* Pattern, ...);
