// Date-times in JSON: ISO 8601 texts such as "2020-01-02T03:04:05.678Z", read into UTC ticks of
// FCalendarTime. Pure functions; any thread, one value per thread.
#pragma once

#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "Templates/Maybe.h"

// A String holding a valid ISO 8601 date-time sets OutTicks and answers true; anything else fails and
// leaves OutTicks untouched.
bool JsonValueToDateTime(const FJsonVariant& Value, int64& OutTicks);

// Resets Out; Null succeeds with Out unset; otherwise JsonValueToDateTime decides, and success sets
// Out.
bool JsonReadOptionalDateTime(const FJsonVariant& Value, TMaybe<int64>& Out);
