/*
 * Builds the requests for accounts, tokens, public keys, device login and external account
 * linking, and reads their answers. The Build methods start from OAuthShape; those with a body
 * gather form fields in a text that SetForm moves into the shape last. Answers are read from a
 * parsed tree, but an accounts answer can also be read straight from UTF-8 bytes by
 * FAccountsEventReader. That reader and ReadAccounts must accept the same input and give the same
 * result, so a rule changed in one has to be changed in the other.
 */
#include "Backend/OAuthOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace OAuth::Schema;

constexpr const TCHAR* OAuthServiceName = u"OAuth";

// Used in both directions. A provider missing here would fail the whole accounts answer in which
// it appears, not just the one linked account.
constexpr const TCHAR* IdentityProviderTexts[] = {u"psn", u"xbl", u"nintendo", u"steam"};
constexpr const TCHAR* GrantTypeTexts[] = {u"client_credentials", u"authorization_code", u"refresh_token", u"device_code", u"exchange_code",
	u"password", u"external_auth", u"continuation_token", u"jwt-bearer"};
constexpr const TCHAR* ExternalAuthTypeTexts[] = {
	u"steam_encrypted_appticket", u"steam_session_ticket", u"xbl_xtoken", u"psnToken", u"nsa_id_token", u"nintendo_id_token"};

// The provider's text is only compared, never kept.
bool ReadLinkedAccount(const FJsonObject& Object, FLinkedAccount& Out)
{
	const FString* const Provider = Field(Object, u"identityProviderId").GetIf<3>();
	return Provider && ParseIdentityProvider(*Provider, Out.IdentityProviderId) && ReadMaybeText(Object, u"accountId", Out.AccountId)
		&& ReadMaybeText(Object, u"displayName", Out.DisplayName);
}

bool ReadLinkedAccounts(const FJsonVariant& Value, TMaybe<TArray<FLinkedAccount>>& Out)
{
	// Clearing first means that null and a failure both leave Out unset, told apart by the return
	// value. An empty array is different: it gives a set, empty list.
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
	// Filled on the side and moved into Out after the last element, so a bad entry leaves no
	// partial list.
	TArray<FLinkedAccount> Linked;
	Linked.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* const Object = AsObject(Element);
		if (!Object || !ReadLinkedAccount(*Object, Linked[Linked.Emplace()]))
		{
			return false;
		}
	}
	Out = std::move(Linked);
	return true;
}

bool ReadAccount(const FJsonObject& Object, FAccount& Out)
{
	// accountId is the one required member; linkedAccounts may be absent, but a list that is
	// present must read in full.
	return ReadText(Object, u"accountId", Out.AccountId) && ReadMaybeText(Object, u"displayName", Out.DisplayName)
		&& ReadMaybeText(Object, u"preferredLanguage", Out.PreferredLanguage) && ReadMaybeText(Object, u"country", Out.Country)
		&& ReadLinkedAccounts(Field(Object, u"linkedAccounts"), Out.LinkedAccounts);
}

// The accounts of Root, an array. A failure leaves no account behind.
bool ReadAccounts(const FJsonVariant& Root, FAccountsResponse& Out)
{
	const FJsonArray* Array = AsArray(Root);
	if (!Array)
	{
		return false;
	}
	Out.Accounts.Reserve(Array->Num());
	for (const FJsonVariant& Element : *Array)
	{
		const FJsonObject* const Object = AsObject(Element);
		// New accounts are added behind those Out already holds; on failure the whole list goes,
		// earlier entries included.
		if (!Object || !ReadAccount(*Object, Out.Accounts[Out.Accounts.Emplace()]))
		{
			Out.Accounts = TArray<FAccount>();
			return false;
		}
	}
	return true;
}

FBackendRequestShape OAuthShape(const TCHAR* OperationName, const TCHAR* Route, const TCHAR* Verb)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = OAuthServiceName;
	Shape.OperationName = OperationName;
	Shape.Route = Route;
	Shape.Verb = Verb;
	// The revoke request turns this off again after taking the shape.
	Shape.bAcceptJson = true;
	return Shape;
}

void SetForm(FBackendRequestShape& Shape, FString&& Body)
{
	// Kind and body are set together, and Body is moved, so all fields must be appended before the
	// call.
	Shape.BodyKind = EBackendBody::Form;
	Shape.Body = std::move(Body);
}

// Room for a form's usual fields, so that writing it seldom grows the text.
constexpr int32 FormRoom = 256;
} // namespace

namespace OAuth::Schema
{
const TCHAR* IdentityProviderText(EOAuthIdentityProvider Value)
{
	return WireTextOf(IdentityProviderTexts, static_cast<uint8>(Value));
}

const TCHAR* GrantTypeText(EOAuthGrantType Value)
{
	return WireTextOf(GrantTypeTexts, static_cast<uint8>(Value));
}

const TCHAR* ExternalAuthTypeText(EOAuthExternalAuthType Value)
{
	return WireTextOf(ExternalAuthTypeTexts, static_cast<uint8>(Value));
}

bool ParseIdentityProvider(const FString& Text, EOAuthIdentityProvider& Out)
{
	return ParseWireText(Text, IdentityProviderTexts, Out);
}

bool FromJson(const FJsonVariant& Root, FAccountsResponse& Out)
{
	return ReadAccounts(Root, Out);
}

namespace
{
// Where an event reader of the answer stands.
enum class EAccountsLevel : uint8
{
	Root,
	// In the root array, in an account, in its linked accounts, in one of them.
	Accounts,
	Account,
	LinkedList,
	Linked,
	// The root array has ended with every account read.
	Done,
	Failed,
};

// Reads an accounts answer from the parser's events by the rules ReadAccounts applies to a tree:
// the last member of a name is the one read (in the tree it replaces the earlier ones), names
// compare ignoring ASCII case, members of other names are passed over, and a member of the wrong
// kind fails its account only when it is the one read. After a failure the events only go by.
class FAccountsEventReader final : public TJsonListEventReader<FAccountsEventReader, EAccountsLevel>
{
	using ELevel = EAccountsLevel;

public:
	explicit FAccountsEventReader(FAccountsResponse& InModel)
		: Model(InModel)
	{
	}

	void Restart()
	{
		// Accounts from an earlier pass are dropped, so a new pass cannot add to half-read ones.
		Model.Accounts.Reset();
		RestartList();
	}

	void ReadKey(FStringView Name)
	{
		// A key inside a skipped value must not change Member. In {"extra":{"accountId":5}} the
		// inner accountId belongs to extra, not to the account.
		if (Skipper.IsSkipping())
		{
			return;
		}
		if (Level == ELevel::Account)
		{
			// The same name has a different index at each level: accountId is 0 here and 1 in a
			// linked account.
			Member = MemberIndexOf(Name, AccountNames);
		}
		else if (Level == ELevel::Linked)
		{
			Member = MemberIndexOf(Name, LinkedNames);
		}
	}

	void ReadValue(FJsonVariant& Item)
	{
		if (Skipper.IsSkipping())
		{
			return;
		}
		switch (Level)
		{
		case ELevel::Account:
			ReadAccountMember(Item);
			break;
		case ELevel::Linked:
			ReadLinkedMember(Item);
			break;
		case ELevel::LinkedList:
			// A linked account that is no object.
			bAccountBad[LinkedAccountsMember] = true;
			break;
		case ELevel::Root:
		case ELevel::Accounts:
			// A root that is no array, or an account that is no object.
			Level = ELevel::Failed;
			break;
		case ELevel::Done:
		case ELevel::Failed:
			break;
		}
	}

	// No container is asked for whole.
	bool ReadStart(bool bArray)
	{
		StartContainer(bArray);
		return false;
	}

	void ReadEndObject()
	{
		// An end that belongs to a value being skipped is consumed here and must not change Level.
		// It pairs with Skip(true) in StartContainer.
		if (Skipper.Skip(false))
		{
			return;
		}
		if (Level == ELevel::Account)
		{
			// The verdict falls here, not at the member that went wrong, because a later member of
			// the same name can still replace a bad value. With "displayName":5 followed by
			// "displayName":"x", flag 1 is set, then cleared, and the account can still pass.
			Level = AnyFailed(bAccountBad) ? ELevel::Failed : ELevel::Accounts;
		}
		else if (Level == ELevel::Linked)
		{
			// Combined with the earlier flag, so a good linked account cannot hide a bad one
			// before it in the same list.
			bAccountBad[LinkedAccountsMember] = bAccountBad[LinkedAccountsMember] || AnyFailed(bLinkedBad);
			Level = ELevel::LinkedList;
		}
	}

	void ReadEndArray()
	{
		if (Skipper.Skip(false))
		{
			return;
		}
		if (Level == ELevel::LinkedList)
		{
			Level = ELevel::Account;
		}
		else if (Level == ELevel::Accounts)
		{
			Level = ELevel::Done;
		}
	}

private:

	// The order here fixes the indexes in bAccountBad and the cases in ReadAccountMember; change
	// all three together.
	static constexpr FJsonMemberKey AccountNames[] = {u"accountId", u"displayName", u"preferredLanguage", u"country", u"linkedAccounts"};
	// Has to equal the position of linkedAccounts in AccountNames, counted from 0.
	static constexpr int32 LinkedAccountsMember = 4;
	static constexpr FJsonMemberKey LinkedNames[] = {u"identityProviderId", u"accountId", u"displayName"};

	void StartContainer(bool bArray)
	{
		if (Skipper.Skip(true))
		{
			return;
		}
		switch (Level)
		{
		case ELevel::Root:
			StartRoot(bArray, ELevel::Accounts);
			return;
		case ELevel::Accounts:
			if (bArray)
			{
				Level = ELevel::Failed;
				return;
			}
			// The pointer holds until the next Emplace into this list. That happens when the next
			// account starts, where the pointer is set afresh.
			Account = &Model.Accounts[Model.Accounts.Emplace()];
			// The account's id must be read; the other members may be absent.
			bAccountBad[0] = true;
			bAccountBad[1] = bAccountBad[2] = bAccountBad[3] = bAccountBad[4] = false;
			// No key has been read yet, and an index left over from a previous account or linked
			// account must not be used.
			Member = -1;
			Level = ELevel::Account;
			return;
		case ELevel::Account:
			if (bArray && Member == LinkedAccountsMember)
			{
				// A fresh list on each start makes a repeated linkedAccounts replace the earlier
				// one, and clearing the flag below also forgets the earlier list's failure.
				Account->LinkedAccounts = TArray<FLinkedAccount>();
				bAccountBad[LinkedAccountsMember] = false;
				Level = ELevel::LinkedList;
				return;
			}
			// A container where text was expected, or an object in place of the linked list, marks
			// a known member bad. An unknown name has a negative index and is just passed over.
			if (Member >= 0)
			{
				bAccountBad[Member] = true;
			}
			break;
		case ELevel::LinkedList:
			if (!bArray)
			{
				// Get relies on the list being set, which holds because the level becomes
				// LinkedList after the branch above has assigned one.
				TArray<FLinkedAccount>& List = Account->LinkedAccounts.Get();
				Linked = &List[List.Emplace()];
				// The provider must be read; the other members may be absent.
				bLinkedBad[0] = true;
				bLinkedBad[1] = bLinkedBad[2] = false;
				Member = -1;
				Level = ELevel::Linked;
				return;
			}
			// An array inside the list is no linked account. The list fails, but reading goes on,
			// since a later linkedAccounts may still replace it.
			bAccountBad[LinkedAccountsMember] = true;
			break;
		case ELevel::Linked:
			if (Member >= 0)
			{
				bLinkedBad[Member] = true;
			}
			break;
		case ELevel::Done:
		case ELevel::Failed:
			// Nothing more is read: the events only go by.
			return;
		}
		// The cases that break out reach this point with a container whose content is not wanted;
		// skipping it keeps its keys, values and ends from being taken for the account's own.
		Skipper.SkipValue();
	}

	void ReadAccountMember(FJsonVariant& Value)
	{
		// Assigning the flag, instead of only setting it, lets the last value of a name decide.
		switch (Member)
		{
		case 0:
			bAccountBad[0] = !TakeText(Value, Account->AccountId);
			break;
		case 1:
			bAccountBad[1] = !TakeMaybeText(Value, Account->DisplayName);
			break;
		case 2:
			bAccountBad[2] = !TakeMaybeText(Value, Account->PreferredLanguage);
			break;
		case 3:
			bAccountBad[3] = !TakeMaybeText(Value, Account->Country);
			break;
		case LinkedAccountsMember:
			// Only null stands for no list.
			Account->LinkedAccounts.Unset();
			// A text or number here fails, and a list read earlier under the same name is gone
			// either way.
			bAccountBad[LinkedAccountsMember] = Value.GetKind() != EJsonVariantKind::Null;
			break;
		default:
			break;
		}
	}

	void ReadLinkedMember(FJsonVariant& Value)
	{
		switch (Member)
		{
		case 0:
		{
			// The provider's text is only compared, never kept.
			const FString* Provider = Value.GetIf<3>();
			// A missing text is tested first, as the parse dereferences Provider. An unknown
			// provider text fails in the same way as a value of another kind.
			bLinkedBad[0] = !Provider || !ParseIdentityProvider(*Provider, Linked->IdentityProviderId);
			break;
		}
		case 1:
			bLinkedBad[1] = !TakeMaybeText(Value, Linked->AccountId);
			break;
		case 2:
			bLinkedBad[2] = !TakeMaybeText(Value, Linked->DisplayName);
			break;
		default:
			break;
		}
	}

	// Held by reference: the model must outlive the reader, and accounts land in it before the
	// outcome is known.
	FAccountsResponse& Model;
	FAccount* Account = nullptr;
	FLinkedAccount* Linked = nullptr;
	// Per member of the account and of the linked account being read: its value (the last one
	// so far) fails the read.
	bool bAccountBad[5] = {};
	bool bLinkedBad[3] = {};
};
} // namespace

bool FromJsonUtf8(const char* Bytes, int32 Length, FAccountsResponse& Out)
{
	// A lookup's answer carries up to a hundred accounts: they are read as the parser meets them,
	// each text moved into its place, with no tree built and released in between.
	FAccountsResponse Model;
	FAccountsEventReader Reader(Model);
	// Accounts gather in Model, so Out gains none until the read has succeeded. The callback
	// empties Out's list, in line with ReadAccounts on failure.
	if (!ReadListFromEvents(Bytes, Length, Reader, [&Out] { Out.Accounts = TArray<FAccount>(); }))
	{
		return false;
	}
	// Added after any accounts Out holds, as the tree's reader adds them.
	if (Out.Accounts.Num() == 0)
	{
		Out.Accounts = std::move(Model.Accounts);
		return true;
	}
	for (FAccount& Account : Model.Accounts)
	{
		Out.Accounts.Add(std::move(Account));
	}
	return true;
}

namespace
{
// Object is a const FJsonObject, or an FOwnedJsonObject whose texts are moved out: each member is
// read once.
template <typename TObject>
bool ReadTokenFields(TObject Object, FOAuthTokenFields& Out)
{
	// Members are written into Out as they are read, so after false some may be set. account_id is
	// optional here, unlike in the token info answer.
	return ReadText(Object, u"access_token", Out.AccessToken) && ReadMaybeText(Object, u"refresh_token", Out.RefreshToken)
		&& ReadMaybeText(Object, u"id_token", Out.IdToken) && ReadText(Object, u"token_type", Out.TokenType)
		&& JsonReadInt32(Field(Object, u"expires_in"), Out.ExpiresIn) && JsonValueToDateTime(Field(Object, u"expires_at"), Out.ExpiresAt)
		&& JsonReadOptionalInt32(Field(Object, u"refresh_expires_in"), Out.RefreshExpiresIn)
		&& JsonReadOptionalDateTime(Field(Object, u"refresh_expires_at"), Out.RefreshExpiresAt) && ReadMaybeText(Object, u"scope", Out.Scope)
		&& ReadMaybeText(Object, u"account_id", Out.AccountId) && ReadMaybeText(Object, u"selected_account_id", Out.SelectedAccountId)
		&& ReadOptionalJsonStringArray(Field(Object, u"merged_accounts"), Out.MergedAccounts) && ReadText(Object, u"client_id", Out.ClientId)
		&& ReadText(Object, u"application_id", Out.ApplicationId);
}
} // namespace

bool FromJson(const FJsonVariant& Root, FOAuthTokenFields& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// The type is spelled out because deduction would drop the reference and copy the object.
	return Object && ReadTokenFields<const FJsonObject&>(*Object, Out);
}

bool FromJson(FJsonVariant&& Root, FOAuthTokenFields& Out)
{
	// Without an object whose texts may be moved out, the const overload takes over; it also
	// rejects a root that is no object.
	FJsonObject* const Object = OwnedRootObject(Root);
	return Object ? ReadTokenFields(FOwnedJsonObject{*Object}, Out) : FromJson(static_cast<const FJsonVariant&>(Root), Out);
}

bool FromJson(const FJsonVariant& Root, FOAuthTokenInfo& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && JsonReadBool(Field(*Object, u"active"), Out.bActive) && ReadText(*Object, u"token_type", Out.TokenType)
		&& JsonReadInt32(Field(*Object, u"expires_in"), Out.ExpiresIn) && JsonValueToDateTime(Field(*Object, u"expires_at"), Out.ExpiresAt)
		&& ReadMaybeText(*Object, u"scope", Out.Scope) && ReadText(*Object, u"account_id", Out.AccountId)
		&& ReadMaybeText(*Object, u"selected_account_id", Out.SelectedAccountId) && ReadText(*Object, u"client_id", Out.ClientId)
		&& ReadText(*Object, u"application_id", Out.ApplicationId);
}

bool FromJson(const FJsonVariant& Root, FOAuthDeviceAuthorization& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// Each of these members is required; a missing interval or lifetime fails the whole answer.
	return Object && ReadText(*Object, u"device_code", Out.DeviceCode) && ReadText(*Object, u"user_code", Out.UserCode)
		&& ReadText(*Object, u"verification_uri", Out.VerificationUri)
		&& ReadText(*Object, u"verification_uri_complete", Out.VerificationUriComplete)
		&& JsonReadInt32(Field(*Object, u"expires_in"), Out.ExpiresIn) && JsonReadInt32(Field(*Object, u"interval"), Out.Interval)
		&& ReadText(*Object, u"client_id", Out.ClientId);
}

bool FromJson(const FJsonVariant& Root, FOAuthExternalAuthLinking& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadMaybeText(*Object, u"continuation", Out.Continuation);
}

namespace
{
// A key member that is absent or null reads as an empty text.
bool ReadKeyText(const FJsonObject& Object, FJsonMemberKey Name, FString& Out)
{
	const FJsonVariant& Value = Field(Object, Name);
	// Emptied first, so a reused Out does not keep an old text when the member is absent. A
	// present value of another kind, such as a number, still fails.
	Out = FString();
	return Value.GetKind() == EJsonVariantKind::Null || JsonReadString(Value, Out);
}
} // namespace

bool FromJson(const FJsonVariant& Root, FOAuthPublicKeys& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return false;
	}
	return ReadJsonArrayOf(Field(*Object, u"keys"), Out.Keys, [](const FJsonVariant& Element, QNVAuth::Schema::FJsonWebKey& Key) {
		const FJsonObject* KeyObject = AsObject(Element);
		// use keeps absent apart from empty through its optional type; the other texts fold both
		// into an empty one.
		return KeyObject && ReadKeyText(*KeyObject, u"kty", Key.Kty) && ReadKeyText(*KeyObject, u"e", Key.E)
			&& ReadMaybeText(*KeyObject, u"use", Key.Use) && ReadKeyText(*KeyObject, u"kid", Key.Kid) && ReadKeyText(*KeyObject, u"n", Key.N);
	});
}
} // namespace OAuth::Schema

bool FOAuthFetchAccountsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthFetchAccountsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"FetchAccounts", u"/zelk/id/v2/sdk/accounts", u"GET");
	if (Params.AccountIds.HasValue())
	{
		// Two ids give two accountId parameters. An unset list and an empty one both add none.
		for (QNV_ZelkAccountId Id : Params.AccountIds.Get())
		{
			AppendQueryParam(Shape.Query, u"accountId", ZelkAccountIdToString(Id));
		}
	}
	AppendOptionalRepeatedQueryParam(Shape.Query, u"externalAccountId", Params.ExternalAccountIds);
	AppendOptionalRepeatedQueryParam(Shape.Query, u"displayName", Params.DisplayNames);
	if (Params.IdentityProviderId.HasValue())
	{
		AppendQueryParam(Shape.Query, u"identityProviderId", FString(IdentityProviderText(Params.IdentityProviderId.Get())));
	}
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthTokenGrantv2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthTokenGrantv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"TokenGrantv2", u"/zelk/oauth/v2/token", u"POST");
	FString Form(FString(), FormRoom);
	// grant_type is sent in each case; the rest follow the values the caller set, whatever the
	// grant. A refresh_token grant with Scope and RefreshToken gives grant_type, scope and
	// refresh_token, in that order.
	AppendFormField(Form, u"grant_type", GrantTypeText(Params.GrantType));
	AppendOptionalFormField(Form, u"scope", Params.Scope);
	AppendOptionalFormField(Form, u"code", Params.Code);
	AppendOptionalFormField(Form, u"redirect_uri", Params.RedirectUri);
	AppendOptionalFormField(Form, u"refresh_token", Params.RefreshToken);
	AppendOptionalFormField(Form, u"device_code", Params.DeviceCode);
	AppendOptionalFormField(Form, u"exchange_code", Params.ExchangeCode);
	AppendOptionalFormField(Form, u"deployment_id", Params.DeploymentId);
	AppendOptionalFormField(Form, u"username", Params.Username);
	AppendOptionalFormField(Form, u"password", Params.Password);
	if (Params.ExternalAuthType.HasValue())
	{
		AppendFormField(Form, u"external_auth_type", ExternalAuthTypeText(Params.ExternalAuthType.Get()));
	}
	AppendOptionalFormField(Form, u"external_auth_token", Params.ExternalAuthToken);
	AppendOptionalFormField(Form, u"continuation_token", Params.ContinuationToken);
	if (Params.AccountId.HasValue())
	{
		AppendFormField(Form, u"account_id", ZelkAccountIdToString(Params.AccountId.Get()));
	}
	AppendOptionalFormField(Form, u"code_verifier", Params.CodeVerifier);
	SetForm(Shape, std::move(Form));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthTokenRevokev2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthTokenRevokev2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"TokenRevokev2", u"/zelk/oauth/v2/revoke", u"POST");
	Shape.bAcceptJson = false;
	SetForm(Shape, BuildOAuthTokenForm(Params.Token, Params.TokenTypeHint));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthFetchPublicKeysv2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthFetchPublicKeysv2Request&, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	const FBackendRequestShape Shape = OAuthShape(u"FetchPublicKeysv2", u"/zelk/oauth/v2/.well-known/jwks.json", u"GET");
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthTokenInfov2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthTokenInfov2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"TokenInfov2", u"/zelk/oauth/v2/tokenInfo", u"POST");
	SetForm(Shape, BuildOAuthTokenForm(Params.Token, Params.TokenTypeHint));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthInitiateDeviceFlowv2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthInitiateDeviceFlowv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"InitiateDeviceFlowv2", u"/zelk/oauth/v2/deviceAuthorization", u"POST");
	FString Form(FString(), FormRoom);
	AppendOptionalFormField(Form, u"client_id", Params.ClientId);
	// Taken from Params; the Platform argument is the interface that BuildBackendOperation
	// receives, not a name.
	AppendOptionalFormField(Form, u"platform", Params.PlatformName);
	AppendOptionalFormField(Form, u"prompt", Params.Prompt);
	AppendOptionalFormField(Form, u"scope", Params.Scope);
	AppendOptionalFormField(Form, u"continuation_token", Params.ContinuationToken);
	SetForm(Shape, std::move(Form));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FOAuthExternalAuthLinkingv2Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FOAuthExternalAuthLinkingv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = OAuthShape(u"ExternalAuthLinkingv2", u"/zelk/id/v2/externalAuths", u"POST");
	FString Form;
	AppendFormField(Form, u"continuation", Params.Continuation);
	SetForm(Shape, std::move(Form));
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

FString BuildOAuthTokenForm(const FString& Token, const TMaybe<FString>& TokenTypeHint)
{
	// Shared by the revoke and token info requests, so a field added here goes out with both.
	FString Form(FString(), FormRoom);
	AppendFormField(Form, u"token", Token);
	AppendOptionalFormField(Form, u"token_type_hint", TokenTypeHint);
	return Form;
}
} // namespace Zelk::Farlink
