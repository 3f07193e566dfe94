// The "LobbyClient" section of the configuration, which the lobby client and each of its
// connections read. A time is taken only above 0, a count only when not negative: a zero interval
// or a negative count in a document would otherwise stop or flood the transport. A missing or
// refused value leaves Value as it was. Callers check GConfig first; ticking thread.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink::LobbyConfig
{
inline constexpr const TCHAR* Section = u"LobbyClient";

void ReadTime(const TCHAR* Key, double& Value);
void ReadTime(const TCHAR* Key, int32& Value);
void ReadCount(const TCHAR* Key, int32& Value);
} // namespace Zelk::Farlink::LobbyConfig
