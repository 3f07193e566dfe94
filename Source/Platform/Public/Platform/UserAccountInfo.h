// What the user-info component keeps of an account, and what Auth keeps of its logged-in accounts'
// own: the record the accounts service answers, with the sanitizer's versions of its display names.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// An external account linked to an account: IdentityProvider 0 "psn", 1 "xbl", 2 "nintendo",
// 3 "steam".
struct FLinkedAccountInfo
{
	uint8 IdentityProvider = 0;
	TMaybe<FString> AccountId;
	TMaybe<FString> DisplayName;
	// Unset until the sanitizer has answered.
	TMaybe<FString> DisplayNameSanitized;
};

// One account's record as the accounts service answers it.
struct FUserAccountInfo
{
	// The account's id text; its handle is interned from it.
	FString AccountId;
	TMaybe<FString> DisplayName;
	// Unset until the sanitizer has answered.
	TMaybe<FString> DisplayNameSanitized;
	TMaybe<FString> PreferredLanguage;
	TMaybe<FString> Country;
	TArray<FLinkedAccountInfo> LinkedAccounts;
};
} // namespace Zelk::Farlink
