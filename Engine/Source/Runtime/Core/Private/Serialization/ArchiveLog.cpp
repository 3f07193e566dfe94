/*
 * Formats a printf-style message into a fixed buffer, cutting it after 1023 characters, and writes
 * it to stderr behind its category and level name.
 */
#include "Serialization/ArchiveLog.h"

#include <cstdarg>
#include <cstdio>

void LogArchiveLine(const ANSICHAR* Category, EArchiveLogLevel Level, const ANSICHAR* Format, ...)
{
	ANSICHAR Line[1024];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);

	const ANSICHAR* LevelName = Level == EArchiveLogLevel::Fatal ? "Fatal" : Level == EArchiveLogLevel::Error ? "Error" : "Warning";
	std::fprintf(stderr, "%s: %s: %s\n", Category, LevelName, Line);
}
