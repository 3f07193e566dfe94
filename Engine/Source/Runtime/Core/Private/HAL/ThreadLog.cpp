#include "HAL/ThreadLog.h"

#include <cstdarg>
#include <cstdio>

void LogThreadLine(EThreadLogVerbosity Verbosity, const ANSICHAR* Format, ...)
{
	ANSICHAR Line[512];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);

	// One write per line, so lines from threads starting at once never interleave.
	if (Verbosity == EThreadLogVerbosity::Fatal)
	{
		std::fprintf(stderr, "%s: Fatal: %s\n", ThreadLogText::CategoryName, Line);
	}
	else
	{
		std::fprintf(stderr, "%s: %s\n", ThreadLogText::CategoryName, Line);
	}
}
