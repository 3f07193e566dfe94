// The core's form of an address in a log line (user information dropped, query and fragment
// "<Redacted>"): every log line of this module that shows a URL goes through it.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

FString RedactUrlForLog(const TCHAR* Url);
