// The platform's name as requests carry it: ASCII upper-cased ("LINUX"; an override configured as
// "Arcade" goes out as "ARCADE"). The platform keeps the name as configured; the backend files
// configuration documents and shows presence under the upper-cased form, so every request that
// names the platform sends this one. Any thread that may read the platform's options may call it.
#pragma once

#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
inline FString UpperCasePlatformName(const IPlatformInterface& Platform)
{
	return Platform.GetPlatformName().ToUpper();
}
} // namespace Zelk::Farlink
