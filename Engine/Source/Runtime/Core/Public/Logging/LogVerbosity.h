// The log level of a line and of a category: one byte whose low four bits are the level. A line of
// level L is written under a category when L is not 0 and at most the category's level; the caller
// tests that before it formats anything. Pure values; any thread.
#pragma once

#include "CoreTypes.h"

enum class EVerbosity : uint8
{
	NoLogging = 0,
	Fatal = 1,
	Error = 2,
	Warning = 3,
	Display = 4,
	Log = 5,
	Verbose = 6,
	VeryVerbose = 7,
	// Output-colour control lines; devices that print text ignore them.
	SetColor = 64,
};

// The level bits of a verbosity byte, and the break flag that stored settings keep in bit 7.
inline constexpr uint8 VerbosityLevelMask = 0x0F;
inline constexpr uint8 VerbosityBreakFlag = 0x80;

// "NoLogging", "Fatal", ... "VeryVerbose" by the low four bits; "UnknownVerbosity" for 8 to 15.
const TCHAR* GetVerbosityName(EVerbosity Verbosity);
