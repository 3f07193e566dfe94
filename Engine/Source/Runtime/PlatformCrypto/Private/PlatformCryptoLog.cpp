#include "PlatformCryptoLog.h"

#include <cstdarg>
#include <cstdio>

const ANSICHAR* CryptoStateName(ECryptoState State)
{
	switch (State)
	{
	case ECryptoState::Uninitialized:
		return "Uninitialized";
	case ECryptoState::Initialized:
		return "Initialized";
	case ECryptoState::Finalized:
		return "Finalized";
	}
	return "Unknown";
}

void LogPlatformCryptoWarning(const ANSICHAR* Format, ...)
{
	ANSICHAR Line[512];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);

	// One write per line so that lines of objects on different threads never interleave.
	std::fprintf(stderr, "%s: Warning: %s\n", PlatformCryptoLogText::CategoryName, Line);
}
