#include "Misc/CoreLogLines.h"

#include <cstdio>

void WriteCoreLogLine(const ANSICHAR* Category, const ANSICHAR* Level, const ANSICHAR* Text)
{
	std::fprintf(stderr, "%s: %s: %s\n", Category, Level, Text);
}
