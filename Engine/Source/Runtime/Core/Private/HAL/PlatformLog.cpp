/*
 * Formats one log line in a fixed stack buffer and writes it to stderr, cutting long text rather
 * than allocating.
 */
#include "HAL/PlatformLog.h"

#include <cstdarg>
#include <cstdio>

void WritePlatformLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Format, ...)
{
	ANSICHAR Line[4096];
	int Length = std::snprintf(Line, sizeof(Line), "%s: %s: ", Category, Level);
	if (Length < 0)
	{
		return;
	}
	if (static_cast<SIZE_T>(Length) < sizeof(Line) - 1)
	{
		va_list Arguments;
		va_start(Arguments, Format);
		const int TextLength = std::vsnprintf(Line + Length, sizeof(Line) - 1 - static_cast<SIZE_T>(Length), Format, Arguments);
		va_end(Arguments);
		if (TextLength > 0)
		{
			Length += TextLength;
		}
	}
	// The print functions return the untruncated length, which may exceed the buffer; 4094 leaves
	// room for the line break.
	if (static_cast<SIZE_T>(Length) > sizeof(Line) - 2)
	{
		Length = static_cast<int>(sizeof(Line) - 2);
	}
	Line[Length++] = '\n';

	std::fwrite(Line, 1, static_cast<SIZE_T>(Length), stderr);
}
