// The library's version, in the one place every user reads it from: the C interface's
// QNV_GetVersion, the platform's boot line and the version headers of backend requests.
// "major.minor.patch-build", the build number in eight digits. A constant; any thread.
#pragma once

#include "CoreTypes.h"

inline constexpr ANSICHAR GSdkVersionText[] = "1.15.3-21924193";
