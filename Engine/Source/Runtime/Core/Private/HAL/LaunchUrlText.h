// How the URL launcher reads an address: which addresses it hands to the system. The form in which
// it writes one to the log is RedactUrlForLog (Logging/LogRedaction.h).
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// True for an http or https address (scheme without regard to ASCII case) with a host after
// "://" and no space, control character or DEL anywhere. A null address is not one.
bool IsLaunchableWebUrl(const TCHAR* Url);
