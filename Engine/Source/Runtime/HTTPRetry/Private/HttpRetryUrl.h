// The URL edit of the retry system. Pure functions; any thread may call them.
#pragma once

#include "String/FString.h"

// Url with its host (as GetUrlDomain finds it) replaced by NewHost. Only that one span changes:
// the scheme, user information, port, path, query and fragment stay as they were, even where
// they repeat the host's text. A URL without a host (GetUrlDomain gives the empty text), or an
// empty NewHost, gives Url unchanged.
FString ReplaceUrlHost(const FString& Url, const FString& NewHost);

