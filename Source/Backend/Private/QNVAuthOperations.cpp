/*
 * Builds the HTTP requests of one backend service and reads its JSON replies into response models.
 * Each Build fills an FBackendRequestShape with an operation name, route, verb and, where needed,
 * a query or body, then passes it through BuildQnvAuth, which adds the service name and hands it
 * to BuildBackendOperation. On the way back, a FromJson overload walks the parsed tree and answers
 * false as soon as a member it needs does not read. Enumerations travel as texts from constant
 * tables indexed by value, the only data the builders and readers share.
 */
#include "Backend/QNVAuthOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
// Set on the shape by BuildQnvAuth, which is why the Build methods below leave ServiceName alone.
constexpr const TCHAR* QNVAuthServiceName = u"QNVAuth";

// Fails for a value that is not a string and for a provider name the table lacks; either one makes
// the search reply containing it fail as a whole.
bool ReadProvider(const FJsonVariant& Value, QNVAuth::Schema::EIdentityProvider& Out)
{
	FString Text;
	return JsonReadString(Value, Text) && QNVAuth::Schema::ParseIdentityProvider(Text, Out);
}

// A text's position is its enumeration value in both directions: steam stands at 12, so 12 is
// written as steam and steam is read back as 12. Inserting or reordering entries changes what is
// sent and what is understood, so the order has to follow EIdentityProvider.
constexpr const TCHAR* IdentityProviderTexts[] = {u"amazon", u"apple", u"deviceid", u"discord", u"zelkgames", u"gog", u"google",
	u"itchio", u"nintendo", u"oculus", u"openid", u"psn", u"steam", u"uplay", u"xbl"};

// Indexed by value like the table above, but only for writing. The order is not alphabetical:
// psn_id_token stands last, at 20, and sorting it in among the others would shift the values of
// the entries after it.
constexpr const TCHAR* ExternalCredentialTexts[] = {u"amazon_access_token", u"apple_id_token", u"deviceid_access_token",
	u"discord_access_token", u"zelkgames_access_token", u"zelkgames_exchange_code", u"zelkgames_id_token", u"gog_encrypted_sessionticket",
	u"google_id_token", u"itchio_jwt", u"itchio_key", u"nintendo_nsa_id_token", u"nintendo_id_token", u"oculus_userid_nonce",
	u"openid_access_token", u"steam_access_token", u"steam_encrypted_appticket", u"steam_session_ticket", u"uplay_access_token",
	u"xbl_xsts_token", u"psn_id_token"};

// TRequest appears only inside TRequest::FHolder, from which the compiler cannot deduce it, so
// each caller names its request type explicitly. The answer is that of BuildBackendOperation,
// passed on unchanged.
template <typename TRequest>
bool BuildQnvAuth(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, FBackendRequestShape& Shape,
	TCallable<void(typename TRequest::FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	Shape.ServiceName = QNVAuthServiceName;
	return BuildBackendOperation<typename TRequest::FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// Sets the body and its kind together, so that a form text is not left marked as another kind. The
// text is moved into the shape, so the caller's form is spent afterwards.
void SetForm(FBackendRequestShape& Shape, FString&& Body)
{
	Shape.BodyKind = EBackendBody::Form;
	Shape.Body = std::move(Body);
}

// Room for a form's usual fields, so that writing it seldom grows the text.
constexpr int32 FormRoom = 256;
} // namespace

namespace QNVAuth::Schema
{
// WireTextOf checks the range: 14 gives xbl, while 15 and above give an empty text rather than
// null, so the result can be made into an FString without a test.
const TCHAR* IdentityProviderText(uint8 Value)
{
	return WireTextOf(IdentityProviderTexts, Value);
}

// Compares ignoring ASCII case, so Steam and steam both give 12; Out keeps its former value when
// no entry matches.
bool ParseIdentityProvider(const FString& Text, EIdentityProvider& Out)
{
	return ParseWireText(Text, IdentityProviderTexts, Out);
}

// The reads run in order and stop at the first failure, with Out keeping whatever was read before
// it, so the model is meaningful only after a true answer. Members read with ReadText must be
// present as strings; those read with ReadMaybeText may be absent or null, but still fail for
// another kind, such as a number.
bool FromJson(const FJsonVariant& Root, FQnvTokenResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadText(*Object, u"access_token", Out.AccessToken) && ReadText(*Object, u"token_type", Out.TokenType)
		&& JsonValueToDateTime(Field(*Object, u"expires_at"), Out.ExpiresAt) && JsonReadInt32(Field(*Object, u"expires_in"), Out.ExpiresIn)
		&& ReadMaybeText(*Object, u"nonce", Out.Nonce) && ReadOptionalJsonStringArray(Field(*Object, u"features"), Out.Features)
		&& ReadText(*Object, u"organization_id", Out.OrganizationId) && ReadText(*Object, u"product_id", Out.ProductId)
		&& ReadMaybeText(*Object, u"sandbox_id", Out.SandboxId) && ReadMaybeText(*Object, u"deployment_id", Out.DeploymentId)
		&& ReadMaybeText(*Object, u"organization_user_id", Out.OrganizationUserId)
		&& ReadMaybeText(*Object, u"product_user_id", Out.ProductUserId)
		&& JsonReadOptionalBool(Field(*Object, u"product_user_id_created"), Out.ProductUserIdCreated)
		&& ReadMaybeText(*Object, u"id_token", Out.IdToken) && JsonReadOptionalBool(Field(*Object, u"nso"), Out.Nso);
}

// Only access_token is looked at; other members of the reply neither matter nor cause a failure.
bool FromJson(const FJsonVariant& Root, FDeviceIdResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadText(*Object, u"access_token", Out.AccessToken);
}

// Reads the key list all or nothing: one malformed key rejects the set, while an empty array
// succeeds with no keys. Elements are added behind what Out.Keys already holds, so the result
// equals the reply only when the list starts empty.
bool FromJson(const FJsonVariant& Root, FJwksResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// A root that is no object, an absent member and a member of another kind all end as a null
	// Keys, so the single test below covers the three cases.
	const FJsonArray* Keys = Object ? AsArray(Field(*Object, u"keys")) : nullptr;
	if (!Keys)
	{
		return false;
	}
	Out.Keys.Reserve(Keys->Num());
	for (const FJsonVariant& Element : *Keys)
	{
		const FJsonObject* KeyObject = AsObject(Element);
		FJsonWebKey Key;
		// The null test on KeyObject has to come first, since the reads after it dereference the
		// pointer. Only use may be missing; the other four members are required strings.
		if (!KeyObject || !ReadText(*KeyObject, u"kty", Key.Kty) || !ReadText(*KeyObject, u"e", Key.E)
			|| !ReadMaybeText(*KeyObject, u"use", Key.Use) || !ReadText(*KeyObject, u"kid", Key.Kid) || !ReadText(*KeyObject, u"n", Key.N))
		{
			// Drops the keys accepted before the bad one, so a failed read leaves no shortened
			// list that could pass for the full set.
			Out.Keys = TArray<FJsonWebKey>();
			return false;
		}
		Out.Keys.Add(std::move(Key));
	}
	return true;
}

// As with the token reply, a failure part way leaves the earlier members filled in. The uris list
// is optional, while username, password and ttl are read as required members.
bool FromJson(const FJsonVariant& Root, FTurnCredentialsResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadText(*Object, u"username", Out.Username) && ReadText(*Object, u"password", Out.Password)
		&& JsonReadInt64(Field(*Object, u"ttl"), Out.Ttl) && ReadOptionalJsonStringArray(Field(*Object, u"uris"), Out.Uris);
}

// Reads one provider and a map from member name to text. The provider is stored before ids is
// examined, so it can stay set in Out even when the answer is false.
bool FromJson(const FJsonVariant& Root, FSearchResults& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (!Object || !ReadProvider(Field(*Object, u"identityProviderId"), Out.IdentityProviderId))
	{
		return false;
	}
	const FJsonObject* Ids = AsObject(Field(*Object, u"ids"));
	if (!Ids)
	{
		return false;
	}
	// The lambda's false ends up in bRead, so one value that is not a string fails the whole map.
	// Name is a view, hence the key is built from its pointer and length.
	const bool bRead = FJsonVariant::VisitFields(*Ids, [&Out](FStringView Name, const FJsonVariant& Value) {
		FString Text;
		if (!JsonReadString(Value, Text))
		{
			return false;
		}
		Out.Ids.Put(FString(Name.GetData(), Name.Len()), std::move(Text));
		return true;
	});
	if (!bRead)
	{
		// Only the map is emptied here; IdentityProviderId keeps the value read above.
		Out.Ids = THashMap<FString, FString>();
	}
	return bRead;
}

// Reads two levels: productUsers maps each member name to an object, whose accounts array becomes
// the list stored under that name. A single account that does not read fails the whole reply.
bool FromJson(const FJsonVariant& Root, FSearchProductUsersResponseV8& Out)
{
	const FJsonObject* Object = AsObject(Root);
	const FJsonObject* Users = Object ? AsObject(Field(*Object, u"productUsers")) : nullptr;
	if (!Users)
	{
		return false;
	}
	const bool bRead = FJsonVariant::VisitFields(*Users, [&Out](FStringView Name, const FJsonVariant& Value) {
		const FJsonObject* Entry = AsObject(Value);
		const FJsonArray* Accounts = Entry ? AsArray(Field(*Entry, u"accounts")) : nullptr;
		if (!Accounts)
		{
			return false;
		}
		// The record is filled locally and put into the map only after its last account has been
		// read, so a user with half a list is never stored.
		FProductUserAccounts Record;
		Record.Accounts.Reserve(Accounts->Num());
		for (const FJsonVariant& Element : *Accounts)
		{
			const FJsonObject* AccountObject = AsObject(Element);
			FProductUserAccount Account;
			// accountId and a known provider are required, while displayName and lastLogin go
			// through the optional reads. AccountObject is tested first because the later reads
			// dereference it.
			if (!AccountObject || !ReadText(*AccountObject, u"accountId", Account.AccountId)
				|| !ReadProvider(Field(*AccountObject, u"identityProviderId"), Account.IdentityProviderId)
				|| !ReadMaybeText(*AccountObject, u"displayName", Account.DisplayName)
				|| !JsonReadOptionalDateTime(Field(*AccountObject, u"lastLogin"), Account.LastLogin))
			{
				// Leaves the lambda, not FromJson: the failure travels through bRead to the
				// cleanup below.
				return false;
			}
			Record.Accounts.Add(std::move(Account));
		}
		Out.ProductUsers.Put(FString(Name.GetData(), Name.Len()), std::move(Record));
		return true;
	});
	if (!bRead)
	{
		// Users stored before the failing one are dropped too, so false comes with an empty map.
		Out.ProductUsers = THashMap<FString, FProductUserAccounts>();
	}
	return bRead;
}
} // namespace QNVAuth::Schema

// Gives code outside this namespace block access to the credential table: 17 gives
// steam_session_ticket, and 21 or more gives an empty text.
const TCHAR* QnvExternalCredentialText(uint8 Value)
{
	return WireTextOf(ExternalCredentialTexts, Value);
}

// The external_auth fields depend on their own optionals and not on GrantType, so the caller has
// to set those that suit the chosen grant. Unlike them, deployment_id is written on every call.
bool FQNVAuthTokenGrantRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthTokenGrantRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// Indexed by Params.GrantType: 0 sends external_auth, 1 sends client_credentials, and a larger
	// value sends an empty grant_type.
	static constexpr const TCHAR* GrantTypes[] = {u"external_auth", u"client_credentials"};
	FBackendRequestShape Shape;
	Shape.OperationName = u"TokenGrant";
	Shape.Route = u"/auth/v1/oauth/token";
	Shape.Verb = u"POST";
	Shape.bAcceptJson = true;
	FString Form(FString(), FormRoom);
	AppendFormField(Form, u"grant_type", WireTextOf(GrantTypes, Params.GrantType));
	// The test guards Get, and an unset type leaves the field out of the form instead of sending
	// it empty.
	if (Params.ExternalAuthType.HasValue())
	{
		AppendFormField(Form, u"external_auth_type", QnvExternalCredentialText(Params.ExternalAuthType.Get()));
	}
	AppendOptionalFormField(Form, u"external_auth_token", Params.ExternalAuthToken);
	AppendFormField(Form, u"deployment_id", Params.DeploymentId);
	AppendOptionalFormField(Form, u"nonce", Params.Nonce);
	AppendOptionalFormField(Form, u"display_name", Params.DisplayName);
	SetForm(Shape, std::move(Form));
	return BuildQnvAuth<FQNVAuthTokenGrantRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// The parameters are unnamed because nothing in them reaches the request: route and verb say it
// all.
bool FQNVAuthCreateRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthCreateRequest&, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"Create";
	Shape.Route = u"/auth/v1/users";
	Shape.Verb = u"POST";
	// This POST has no body, so SetForm is not called; the flag asks for the form content type
	// that a body would otherwise bring.
	Shape.bFormContentTypeWithoutBody = true;
	Shape.bAcceptJson = true;
	return BuildQnvAuth<FQNVAuthCreateRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FQNVAuthLinkRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthLinkRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"Link";
	Shape.Route = u"/auth/v1/accounts";
	Shape.Verb = u"POST";
	FString Form(FString(), FormRoom);
	AppendFormField(Form, u"continuation_token", Params.ContinuationToken);
	SetForm(Shape, std::move(Form));
	return BuildQnvAuth<FQNVAuthLinkRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// The route ends in self and no parameter is read, so the shape carries no account id.
bool FQNVAuthUnlinkRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthUnlinkRequest&, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"Unlink";
	Shape.Route = u"/auth/v1/accounts/self";
	Shape.Verb = u"DELETE";
	return BuildQnvAuth<FQNVAuthUnlinkRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// Shares its route with FQNVAuthDeleteDeviceIdRequest; the verb alone tells creating from
// deleting, so a route change has to be made in both.
bool FQNVAuthCreateDeviceIdRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthCreateDeviceIdRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"CreateDeviceId";
	Shape.Route = u"/auth/v1/accounts/deviceid";
	Shape.Verb = u"POST";
	Shape.bAcceptJson = true;
	FString Form(FString(), FormRoom);
	AppendFormField(Form, u"deviceModel", Params.DeviceModel);
	SetForm(Shape, std::move(Form));
	return BuildQnvAuth<FQNVAuthCreateDeviceIdRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FQNVAuthDeleteDeviceIdRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthDeleteDeviceIdRequest&, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"DeleteDeviceId";
	Shape.Route = u"/auth/v1/accounts/deviceid";
	Shape.Verb = u"DELETE";
	return BuildQnvAuth<FQNVAuthDeleteDeviceIdRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FQNVAuthAccountTransferRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthAccountTransferRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	// Only value 0 has a text; any other TransferType would send an empty transfer_type.
	static constexpr const TCHAR* TransferTypes[] = {u"deviceid"};
	FBackendRequestShape Shape;
	Shape.OperationName = u"AccountTransfer";
	Shape.Route = u"/auth/v1/account-transfers";
	Shape.Verb = u"POST";
	Shape.bAcceptJson = true;
	FString Form(FString(), FormRoom);
	AppendFormField(Form, u"transfer_type", WireTextOf(TransferTypes, Params.TransferType));
	if (Params.ProductUserId.HasValue())
	{
		// The form carries text, so the id is converted through ProductUserIdToString first.
		AppendFormField(Form, u"product_user_id", ProductUserIdToString(Params.ProductUserId.Get()));
	}
	AppendOptionalFormField(Form, u"deviceid_user_token", Params.DeviceIdUserToken);
	SetForm(Shape, std::move(Form));
	return BuildQnvAuth<FQNVAuthAccountTransferRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FQNVAuthFetchPublicKeysRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthFetchPublicKeysRequest&, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"FetchPublicKeys";
	Shape.Route = u"/auth/v1/oauth/jwks";
	Shape.Verb = u"GET";
	Shape.bAcceptJson = true;
	return BuildQnvAuth<FQNVAuthFetchPublicKeysRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// Both parameters travel in the query, not in a form, which leaves the POST without a body and
// explains the content-type flag below.
bool FQNVAuthGetTurnCredentialsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthGetTurnCredentialsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	static constexpr const TCHAR* Services[] = {u"turn"};
	FBackendRequestShape Shape;
	Shape.OperationName = u"GetTurnCredentials";
	Shape.Route = u"/auth/v1/turn/credentials";
	Shape.Verb = u"POST";
	AppendQueryParam(Shape.Query, u"service", FString(WireTextOf(Services, Params.Service)));
	AppendQueryParam(Shape.Query, u"username", Params.Username);
	Shape.bFormContentTypeWithoutBody = true;
	Shape.bAcceptJson = true;
	return BuildQnvAuth<FQNVAuthGetTurnCredentialsRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

// Sends JSON where the other account operations send forms, because accountIds is a list.
bool FQNVAuthSearchAccountsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthSearchAccountsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"SearchAccounts";
	Shape.Route = u"/user/v1/accounts/search";
	Shape.Verb = u"POST";
	Shape.bAcceptJson = true;
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"identityProviderId")), FString(QNVAuth::Schema::IdentityProviderText(Params.IdentityProviderId)));
	WriteJsonStringArray(Writer, TMaybe<FString>(FString(u"accountIds")), Params.AccountIds);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	// Has to follow EndObject, so that the text placed in the shape is a complete object.
	Writer.GetOutput(Shape.Body);
	return BuildQnvAuth<FQNVAuthSearchAccountsRequest>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FQNVAuthSearchProductUsersV8Request::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FQNVAuthSearchProductUsersV8Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.OperationName = u"SearchProductUsersV8";
	Shape.Route = u"/user/v8/product-users/search";
	Shape.Verb = u"POST";
	Shape.bAcceptJson = true;
	TArray<FString> Ids;
	Ids.Reserve(Params.ProductUserIds.Num());
	// Converts the ids one by one in the given order, duplicates included, since the array writer
	// takes texts.
	for (QNV_ProductUserId Id : Params.ProductUserIds)
	{
		Ids.Add(ProductUserIdToString(Id));
	}
	FJsonWriter Writer;
	Writer.BeginObject();
	WriteJsonStringArray(Writer, TMaybe<FString>(FString(u"productUserIds")), Ids);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	Writer.GetOutput(Shape.Body);
	return BuildQnvAuth<FQNVAuthSearchProductUsersV8Request>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
