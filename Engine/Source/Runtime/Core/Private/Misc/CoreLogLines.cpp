/*
 * Writes "category: level: text" lines to standard error; the formatting variant expands its
 * pattern into a 1024-byte buffer first, so longer text is cut at 1023 characters.
 */
#include "Misc/CoreLogLines.h"

#include <cstdarg>
#include <cstdio>

void WriteCoreLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Text)
{
	std::fprintf(stderr, "%s: %s: %s\n", Category, Level, Text);
}

void WriteCoreLogLineF(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Pattern, ...)
{
	char Text[1024];
	va_list Args;
	va_start(Args, Pattern);
	std::vsnprintf(Text, sizeof(Text), Pattern, Args);
	va_end(Args);
	WriteCoreLogLine(Category, Level, Text);
}
