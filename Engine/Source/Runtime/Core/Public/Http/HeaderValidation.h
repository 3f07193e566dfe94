// The check every HTTP header that leaves the library passes before it is written on the wire. A
// carriage return or line feed would end the header line early and let the rest of the text pose
// as a further header (or end the header block); a zero unit cuts the text short on the way to the
// transport. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "String/StringView.h"

// A header name is non-empty and holds no carriage return, line feed, zero unit, ":" (which would
// move the split between name and value), space or tab.
bool IsValidHttpHeaderName(FStringView Name);

// A header value holds no carriage return, line feed or zero unit. An empty value is valid.
bool IsValidHttpHeaderValue(FStringView Value);
