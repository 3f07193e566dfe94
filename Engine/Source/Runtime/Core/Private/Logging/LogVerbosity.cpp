/*
 * Turns a verbosity's level bits into a name; levels from 8 up give "UnknownVerbosity".
 */
#include "Logging/LogVerbosity.h"

const TCHAR* GetVerbosityName(EVerbosity Verbosity)
{
	static constexpr const TCHAR* Names[] = {u"NoLogging", u"Fatal", u"Error", u"Warning", u"Display", u"Log",
		u"Verbose", u"VeryVerbose"};
	const uint8 Level = static_cast<uint8>(Verbosity) & VerbosityLevelMask;
	return Level < 8 ? Names[Level] : u"UnknownVerbosity";
}
