// What the UserInfo component keeps of an account and the account query Auth makes after a login.
// QueryLocalUserInfoTask fetches the logged-in account's own record with the OAuth operation
// "FetchAccounts" (?accountId=<id>), authorised with the account's token, and delivers a TOneOf of
// the record or a result code. Queued by its owner (Auth's post-login group) under the account;
// ticking thread only.
#pragma once

#include "Backend/UserResultTask.h"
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

// Delivers the local account's record, QNV_NotFound when the answer holds no record of that
// account, or the request's failure code. Every failure is first reported to the platform's
// account-result listeners; a will-retry notice (QNV_OperationWillRetry) reaches a copy of the
// completion before the final outcome.
class QueryLocalUserInfoTask final : public FUserResultTask<FUserAccountInfo>
{
public:
	QueryLocalUserInfoTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, FCompletion&& InCompletion)
		: FUserResultTask<FUserAccountInfo>(InPlatform, InLocalUserId, std::move(InCompletion))
	{
	}

	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryLocalUserInfoTask"; }

private:
	template <typename THolder>
	void OnResult(THolder& Holder);
};
} // namespace Zelk::Farlink
