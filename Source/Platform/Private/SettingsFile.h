// The settings file a deployment gives the library: the ini text of the file named by the
// environment variable QNV_CONFIG_FILE, combined into the library's configuration right after the
// embedded defaults, before any module reads its section. Base URLs of the services and the
// certificate authorities to trust are set this way. QNV_Initialize's thread only.
#pragma once

#include "String/FString.h"

namespace Zelk::Farlink
{
struct FSettingsFileOutcome
{
	// Whether the variable named a file at all.
	bool bNamed = false;
	bool bCombined = false;
	FString Path;
};

// Reads the named file and combines it into the SDK ini of GConfig. A file that cannot be read (or
// is larger than any settings file should be) changes nothing.
FSettingsFileOutcome CombineSettingsFile();

// The outcome's line, once lines reach the application: the path (never the values) at Log, or one
// warning when the file could not be read.
void LogSettingsFileOutcome(const FSettingsFileOutcome& Outcome);
} // namespace Zelk::Farlink
