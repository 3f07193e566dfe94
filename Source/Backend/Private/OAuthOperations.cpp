#include "Backend/OAuthOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ExternalAccountTypeTexts[] = {u"psn", u"xbl", u"nintendo", u"steam"};
constexpr uint8 ExternalAccountTypeCount = sizeof(ExternalAccountTypeTexts) / sizeof(ExternalAccountTypeTexts[0]);

bool ReadLinkedAccounts(const FJsonVariant& Value, TMaybe<TArray<OAuth::Schema::FLinkedAccount>>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	const FJsonArray* Array = AsArray(Value);
	if (!Array)
	{
		return false;
	}
	TArray<OAuth::Schema::FLinkedAccount> Linked;
	Linked.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* Object = AsObject(Element);
		OAuth::Schema::FLinkedAccount Account;
		FString Provider;
		if (!Object || !JsonReadString(Field(*Object, u"identityProviderId"), Provider)
			|| !OAuth::Schema::ParseExternalAccountType(Provider, Account.IdentityProviderId)
			|| !JsonValueToMaybeString(Field(*Object, u"accountId"), Account.AccountId)
			|| !JsonValueToMaybeString(Field(*Object, u"displayName"), Account.DisplayName))
		{
			return false;
		}
		Linked.Add(std::move(Account));
	}
	Out = std::move(Linked);
	return true;
}
} // namespace

namespace OAuth::Schema
{
const TCHAR* ExternalAccountTypeText(uint8 Value)
{
	return Value < ExternalAccountTypeCount ? ExternalAccountTypeTexts[Value] : u"";
}

bool ParseExternalAccountType(const FString& Text, EExternalAccountType& Out)
{
	for (uint8 Index = 0; Index < ExternalAccountTypeCount; ++Index)
	{
		// FString comparison folds ASCII letters.
		if (Text == ExternalAccountTypeTexts[Index])
		{
			Out = static_cast<EExternalAccountType>(Index);
			return true;
		}
	}
	return false;
}

bool FromJson(const FJsonVariant& Root, FAccountsResponse& Out)
{
	const FJsonArray* Array = AsArray(Root);
	if (!Array)
	{
		return false;
	}
	Out.Accounts.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* Object = AsObject(Element);
		FAccount Account;
		if (!Object || !JsonReadString(Field(*Object, u"accountId"), Account.AccountId)
			|| !JsonValueToMaybeString(Field(*Object, u"displayName"), Account.DisplayName)
			|| !JsonValueToMaybeString(Field(*Object, u"preferredLanguage"), Account.PreferredLanguage)
			|| !JsonValueToMaybeString(Field(*Object, u"country"), Account.Country)
			|| !ReadLinkedAccounts(Field(*Object, u"linkedAccounts"), Account.LinkedAccounts))
		{
			Out.Accounts = TArray<FAccount>();
			return false;
		}
		Out.Accounts.Add(std::move(Account));
	}
	return true;
}
} // namespace OAuth::Schema

bool FOAuthFetchAccountsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthFetchAccountsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = u"OAuth";
	Shape.OperationName = u"FetchAccounts";
	Shape.Route = u"/zelk/id/v2/sdk/accounts";
	Shape.Verb = u"GET";
	Shape.bAcceptJson = true;
	if (Params.AccountIds.HasValue())
	{
		for (QNV_ZelkAccountId Id : Params.AccountIds.Get())
		{
			AppendQueryParam(Shape.Query, FString(u"accountId"), ZelkAccountIdToString(Id));
		}
	}
	AppendOptionalRepeatedQueryParam(Shape.Query, FString(u"externalAccountId"), Params.ExternalAccountIds);
	AppendOptionalRepeatedQueryParam(Shape.Query, FString(u"displayName"), Params.DisplayNames);
	if (Params.IdentityProviderId.HasValue())
	{
		AppendQueryParam(Shape.Query, FString(u"identityProviderId"), FString(OAuth::Schema::ExternalAccountTypeText(Params.IdentityProviderId.Get())));
	}
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

FString BuildOAuthTokenForm(const FString& Token, const TMaybe<FString>& TokenTypeHint)
{
	TArray<FString> Form;
	AppendQueryParam(Form, FString(u"token"), Token);
	AppendOptionalQueryParam(Form, FString(u"token_type_hint"), TokenTypeHint);
	return JoinStrings(Form, u"&");
}
} // namespace Zelk::Farlink
