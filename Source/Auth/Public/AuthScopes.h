// The OAuth scopes of an account token: the bit set that logins ask with and tokens report
// ("basic_profile" 1, "friends_list" 2, "presence" 4, "friends_management" 8, "email" 16,
// "country" 32), its text form for the "scope" value of the OAuth requests, and the bits a
// granted scope text names. Pure functions; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// The six flag words in bit order, then "offline_access" and "openid" when asked for, separated by
// single blanks; unset when nothing applies. Bits above 32 are ignored.
TMaybe<FString> BuildScopeText(int32 ScopeFlags, bool bOfflineAccess, bool bOpenId);

// The bits of the recognised words among Scopes, compared ignoring ASCII case; other words
// ("offline_access", "openid", unknown ones) add nothing.
int32 ScopeFlagsOfNames(const TArray<FString>& Scopes);
} // namespace Zelk::Farlink
