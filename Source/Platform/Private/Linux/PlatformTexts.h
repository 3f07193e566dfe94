// How the platform names the system it runs on, in its boot line, its user agent and its platform
// name: "Linux" and the kernel release. Any thread.
#pragma once

#include "HAL/PlatformMisc.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
inline const TCHAR* GetOperatingSystemName()
{
	return u"Linux";
}

inline FString GetOperatingSystemVersion()
{
	return GetIOSVersionString();
}
} // namespace Zelk::Farlink
