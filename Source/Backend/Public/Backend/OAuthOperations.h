// The operations of the backend service "OAuth": account lookup ("FetchAccounts"), token grants,
// token information and revocation, the ID-token signing keys, device-code authorisation and the
// linking of external accounts. Each Build fills OutRequest with a request of the platform carrying
// the frame's handlers (BackendOperation.h) and does not send it: the sending task sets
// "Authorization" (Basic client credentials for a grant, "bearer <token>" for token information,
// "Bearer <token>" for the account lookup and linking, none for revocation and device
// authorisation) and the default headers. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Backend/QNVAuthOperations.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace OAuth::Schema
{
// Identity providers of linked accounts: 0 "psn", 1 "xbl", 2 "nintendo", 3 "steam".
enum class EOAuthIdentityProvider : uint8
{
	Psn,
	Xbl,
	Nintendo,
	Steam,
};

// Grant types: 0 "client_credentials" .. 8 "jwt-bearer".
enum class EOAuthGrantType : uint8
{
	ClientCredentials,
	AuthorizationCode,
	RefreshToken,
	DeviceCode,
	ExchangeCode,
	Password,
	ExternalAuth,
	ContinuationToken,
	JwtBearer,
};

// External credential types of the external-auth grant: 0 "steam_encrypted_appticket" ..
// 5 "nintendo_id_token".
enum class EOAuthExternalAuthType : uint8
{
	SteamEncryptedAppticket,
	SteamSessionTicket,
	XblXtoken,
	PsnToken,
	NsaIdToken,
	NintendoIdToken,
};

struct FLinkedAccount
{
	EOAuthIdentityProvider IdentityProviderId = EOAuthIdentityProvider::Psn;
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

// A token grant's answer. Date-times are 100-nanosecond ticks.
struct FOAuthTokenFields
{
	FString AccessToken;
	TMaybe<FString> RefreshToken;
	TMaybe<FString> IdToken;
	FString TokenType;
	int32 ExpiresIn = 0;
	int64 ExpiresAt = 0;
	TMaybe<int32> RefreshExpiresIn;
	TMaybe<int64> RefreshExpiresAt;
	TMaybe<FString> Scope;
	// The account id's text.
	TMaybe<FString> AccountId;
	TMaybe<FString> SelectedAccountId;
	TMaybe<TArray<FString>> MergedAccounts;
	FString ClientId;
	FString ApplicationId;
};

struct FOAuthTokenInfo
{
	bool bActive = false;
	FString TokenType;
	int32 ExpiresIn = 0;
	int64 ExpiresAt = 0;
	TMaybe<FString> Scope;
	FString AccountId;
	TMaybe<FString> SelectedAccountId;
	FString ClientId;
	FString ApplicationId;
};

struct FOAuthDeviceAuthorization
{
	FString DeviceCode;
	FString UserCode;
	FString VerificationUri;
	FString VerificationUriComplete;
	int32 ExpiresIn = 0;
	int32 Interval = 0;
	FString ClientId;
};

struct FOAuthExternalAuthLinking
{
	TMaybe<FString> Continuation;
};

// The OAuth service's ID-token signing keys. A key's "kty", "e", "kid" and "n" that are absent or
// null read as empty texts: the key fetch skips such a key by itself (with a line naming what is
// missing) and keeps the others, so one malformed key does not lose the whole set.
struct FOAuthPublicKeys
{
	TArray<QNVAuth::Schema::FJsonWebKey> Keys;
};

// The readers: false when the value does not fit the model (an account list is then left empty).
bool FromJson(const FJsonVariant& Root, FAccountsResponse& Out);
bool FromJson(const FJsonVariant& Root, FOAuthTokenFields& Out);
// The same from a tree that only the caller holds (ReadBackendModel's): its texts are moved into Out.
bool FromJson(FJsonVariant&& Root, FOAuthTokenFields& Out);
// The accounts of an answer's UTF-8 bytes (ReadBackendModel's), read as the parser meets them:
// what FromJson reads from the same text's tree, with the same answer.
bool FromJsonUtf8(const char* Bytes, int32 Length, FAccountsResponse& Out);
bool FromJson(const FJsonVariant& Root, FOAuthTokenInfo& Out);
bool FromJson(const FJsonVariant& Root, FOAuthDeviceAuthorization& Out);
bool FromJson(const FJsonVariant& Root, FOAuthExternalAuthLinking& Out);
// "keys" must be an array of objects whose members, when present and not null, are strings; any
// other answer fails and leaves Keys empty.
bool FromJson(const FJsonVariant& Root, FOAuthPublicKeys& Out);

// The texts sent; empty for a value outside the table.
const TCHAR* IdentityProviderText(EOAuthIdentityProvider Value);
const TCHAR* GrantTypeText(EOAuthGrantType Value);
const TCHAR* ExternalAuthTypeText(EOAuthExternalAuthType Value);
// The provider of a text compared ignoring ASCII case; false for any other text.
bool ParseIdentityProvider(const FString& Text, EOAuthIdentityProvider& Out);
} // namespace OAuth::Schema

// GET "/zelk/id/v2/sdk/accounts"; query "accountId" per id, then "externalAccountId",
// "displayName" and "identityProviderId", each group only when set; no "?" when none is.
struct FOAuthFetchAccountsRequest
{
	using FHolder = THttpResult<OAuth::Schema::FAccountsResponse>;
	TMaybe<TArray<QNV_ZelkAccountId>> AccountIds;
	TMaybe<TArray<FString>> ExternalAccountIds;
	TMaybe<TArray<FString>> DisplayNames;
	TMaybe<OAuth::Schema::EOAuthIdentityProvider> IdentityProviderId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FOAuthFetchAccountsRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/zelk/oauth/v2/token"; a form of "grant_type" and then every set field in this order.
struct FOAuthTokenGrantv2Request
{
	using FHolder = THttpResult<OAuth::Schema::FOAuthTokenFields>;
	OAuth::Schema::EOAuthGrantType GrantType = OAuth::Schema::EOAuthGrantType::ClientCredentials;
	TMaybe<FString> Scope;
	TMaybe<FString> Code;
	TMaybe<FString> RedirectUri;
	TMaybe<FString> RefreshToken;
	TMaybe<FString> DeviceCode;
	TMaybe<FString> ExchangeCode;
	TMaybe<FString> DeploymentId;
	TMaybe<FString> Username;
	TMaybe<FString> Password;
	TMaybe<OAuth::Schema::EOAuthExternalAuthType> ExternalAuthType;
	TMaybe<FString> ExternalAuthToken;
	TMaybe<FString> ContinuationToken;
	TMaybe<QNV_ZelkAccountId> AccountId;
	TMaybe<FString> CodeVerifier;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FOAuthTokenGrantv2Request& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/zelk/oauth/v2/revoke" with the token form and no "Accept"; a success carries no payload
// (the body is never read).
struct FOAuthTokenRevokev2Request
{
	using FHolder = FBackendResultHolder;
	FString Token;
	TMaybe<FString> TokenTypeHint;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FOAuthTokenRevokev2Request& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/zelk/oauth/v2/.well-known/jwks.json": the key set the ID tokens are signed with, in the
// QNVAuth service's key records.
struct FOAuthFetchPublicKeysv2Request
{
	using FHolder = THttpResult<OAuth::Schema::FOAuthPublicKeys>;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FOAuthFetchPublicKeysv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/zelk/oauth/v2/tokenInfo" with the token form of the access token to inspect; the sender
// authorises with "bearer <that token>".
struct FOAuthTokenInfov2Request
{
	using FHolder = THttpResult<OAuth::Schema::FOAuthTokenInfo>;
	FString Token;
	TMaybe<FString> TokenTypeHint;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FOAuthTokenInfov2Request& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/zelk/oauth/v2/deviceAuthorization"; a form of the set fields in this order.
struct FOAuthInitiateDeviceFlowv2Request
{
	using FHolder = THttpResult<OAuth::Schema::FOAuthDeviceAuthorization>;
	TMaybe<FString> ClientId;
	TMaybe<FString> PlatformName;
	TMaybe<FString> Prompt;
	TMaybe<FString> Scope;
	TMaybe<FString> ContinuationToken;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FOAuthInitiateDeviceFlowv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/zelk/id/v2/externalAuths" with the form field "continuation".
struct FOAuthExternalAuthLinkingv2Request
{
	using FHolder = THttpResult<OAuth::Schema::FOAuthExternalAuthLinking>;
	FString Continuation;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FOAuthExternalAuthLinkingv2Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// "token=...", then "token_type_hint=..." when a hint is set.
FString BuildOAuthTokenForm(const FString& Token, const TMaybe<FString>& TokenTypeHint);
} // namespace Zelk::Farlink
