// The names the SDK configuration client records its usage and reads its own settings under.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink::SDKConfigNames
{
inline constexpr const TCHAR* ComponentName = u"SDKConfigClient";
inline constexpr const TCHAR* UpdatePlatformApi = u"SDKConfig_UpdatePlatform";
inline constexpr const TCHAR* UpdateProductApi = u"SDKConfig_UpdateProduct";
} // namespace Zelk::Farlink::SDKConfigNames
