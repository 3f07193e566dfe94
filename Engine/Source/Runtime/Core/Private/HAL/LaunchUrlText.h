// How the URL launcher reads an address: which addresses it hands to the system, and the form in
// which it writes one to the log. Addresses opened for sign-in carry codes and tokens in their
// query and fragment, and may carry a user name and password before the host, so none of those
// reach the log.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// True for an http or https address (scheme without regard to ASCII case) with a host after
// "://" and no space, control character or DEL anywhere. A null address is not one.
bool IsLaunchableWebUrl(const TCHAR* Url);

// The address as the log shows it: "scheme://host/path", the user information before the host
// dropped, a query written "?<Redacted>" and a fragment "#<Redacted>". A text without a scheme is
// written "<Redacted>" whole, and so is everything after "scheme:" when no "//" follows. Control
// characters and DEL in what remains become "?", so an address cannot start a log line of its own.
FString RedactUrlForLog(const TCHAR* Url);
