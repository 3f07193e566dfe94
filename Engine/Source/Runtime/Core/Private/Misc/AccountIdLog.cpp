#include "Misc/AccountIdLog.h"

#include <cstdarg>
#include <cstdio>

void LogAccountIdWarning(const ANSICHAR* Format, ...)
{
	ANSICHAR Line[512];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);

	// One write per line, so that lines of different threads never interleave.
	std::fprintf(stderr, "%s: Warning: %s\n", AccountIdLogText::CategoryName, Line);
}
