// The account lookup of the backend service "OAuth" ("FetchAccounts") and the token form that its
// token-info and token-revoke operations send. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace OAuth::Schema
{
// External account types of the service: 0 "psn", 1 "xbl", 2 "nintendo", 3 "steam".
enum class EExternalAccountType : uint8
{
	Psn,
	Xbl,
	Nintendo,
	Steam,
};

struct FLinkedAccount
{
	EExternalAccountType IdentityProviderId = EExternalAccountType::Psn;
	TMaybe<FString> AccountId;
	TMaybe<FString> DisplayName;
};

struct FAccount
{
	FString AccountId;
	TMaybe<FString> DisplayName;
	TMaybe<FString> PreferredLanguage;
	TMaybe<FString> Country;
	TMaybe<TArray<FLinkedAccount>> LinkedAccounts;
};

// The answer's root is an array of accounts.
struct FAccountsResponse
{
	TArray<FAccount> Accounts;
};

bool FromJson(const FJsonVariant& Root, FAccountsResponse& Out);

// The type's text; empty outside the table.
const TCHAR* ExternalAccountTypeText(uint8 Value);
// The type of a text compared ignoring ASCII case; false for any other text.
bool ParseExternalAccountType(const FString& Text, EExternalAccountType& Out);
} // namespace OAuth::Schema

struct FOAuthFetchAccountsRequest
{
	using FHolder = THttpResult<OAuth::Schema::FAccountsResponse>;
	TMaybe<TArray<QNV_ZelkAccountId>> AccountIds;
	TMaybe<TArray<FString>> ExternalAccountIds;
	TMaybe<TArray<FString>> DisplayNames;
	TMaybe<uint8> IdentityProviderId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FOAuthFetchAccountsRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// "token=...", then "token_type_hint=..." when a hint is set.
FString BuildOAuthTokenForm(const FString& Token, const TMaybe<FString>& TokenTypeHint);
} // namespace Zelk::Farlink
