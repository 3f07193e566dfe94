// The configuration the library starts from: the text of its ini file as built into the library,
// before anything the backend's SDK configuration adds. Plain ASCII; a constant, any thread.
#pragma once

#include "CoreTypes.h"

namespace Zelk::Farlink
{
extern const ANSICHAR GEmbeddedDefaultIni[];
} // namespace Zelk::Farlink
