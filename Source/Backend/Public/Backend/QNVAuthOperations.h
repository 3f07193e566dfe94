// The operations of the backend service "QNVAuth": product-user tokens and accounts, device ids,
// the ID-token signing keys, TURN credentials and the two account searches. Each Build fills
// OutRequest with a request of the platform carrying the frame's handlers (BackendOperation.h)
// and does not send it. Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace QNVAuth::Schema
{
// Three requests use this model as their answer: the token grant, the create and the account
// transfer. A change to a member here reaches the callers of all three.
struct FQnvTokenResponse
{
	FString AccessToken;
	FString TokenType;
	int64 ExpiresAt = 0;
	int32 ExpiresIn = 0;
	TMaybe<FString> Nonce;
	TMaybe<TArray<FString>> Features;
	FString OrganizationId;
	FString ProductId;
	TMaybe<FString> SandboxId;
	TMaybe<FString> DeploymentId;
	TMaybe<FString> OrganizationUserId;
	TMaybe<FString> ProductUserId;
	// Has three states: unset, false and true. Test for a value first, because unset does not mean
	// false.
	TMaybe<bool> ProductUserIdCreated;
	TMaybe<FString> IdToken;
	TMaybe<bool> Nso;
};

struct FDeviceIdResponse
{
	FString AccessToken;
};

struct FJsonWebKey
{
	FString Kty;
	FString E;
	TMaybe<FString> Use;
	FString Kid;
	FString N;
};

struct FJwksResponse
{
	// The set can hold several keys. By the JSON Web Key convention a token's header names its
	// signing key, so pick the entry whose Kid matches rather than relying on position.
	TArray<FJsonWebKey> Keys;
};

struct FTurnCredentialsResponse
{
	FString Username;
	FString Password;
	int64 Ttl = 0;
	// Unset and set to an empty array are separate states; rule out both before taking an element.
	TMaybe<TArray<FString>> Uris;
};

// Identity providers of the searches: 0 "amazon" .. 14 "xbl".
enum class EIdentityProvider : uint8
{
	// The numbers are implicit, so the order is the numbering: Amazon is 0, Steam 12, Xbl 14. An
	// entry inserted before Steam would make a raw 12, as the account search passes it, mean
	// another provider.
	Amazon,
	Apple,
	DeviceId,
	Discord,
	ZelkGames,
	Gog,
	Google,
	Itchio,
	Nintendo,
	Oculus,
	OpenId,
	Psn,
	Steam,
	Uplay,
	Xbl,
};

struct FSearchResults
{
	// The default is a real provider, so an unread record looks like an "amazon" answer; go by the
	// reader's return value.
	EIdentityProvider IdentityProviderId = EIdentityProvider::Amazon;
	// Keys compared ignoring ASCII case.
	THashMap<FString, FString> Ids;
};

struct FProductUserAccount
{
	FString AccountId;
	// Held per account, because one product user's list can mix providers, whereas FSearchResults
	// has one provider for its whole map.
	EIdentityProvider IdentityProviderId = EIdentityProvider::Amazon;
	TMaybe<FString> DisplayName;
	TMaybe<int64> LastLogin;
};

struct FProductUserAccounts
{
	TArray<FProductUserAccount> Accounts;
};

struct FSearchProductUsersResponseV8
{
	// The type does not tie the entries to the ids that were asked for, so a lookup has to handle
	// a missing user.
	THashMap<FString, FProductUserAccounts> ProductUsers;
};

// The readers: false (and no use of Out) when the value does not fit the model.
bool FromJson(const FJsonVariant& Root, FQnvTokenResponse& Out);
// The type of Out selects the overload. Readers are declared for the root models; the nested key
// and account records have none here.
bool FromJson(const FJsonVariant& Root, FDeviceIdResponse& Out);
bool FromJson(const FJsonVariant& Root, FJwksResponse& Out);
bool FromJson(const FJsonVariant& Root, FTurnCredentialsResponse& Out);
bool FromJson(const FJsonVariant& Root, FSearchResults& Out);
bool FromJson(const FJsonVariant& Root, FSearchProductUsersResponseV8& Out);

// The provider's text ("steam"); empty outside the table.
const TCHAR* IdentityProviderText(uint8 Value);
// The provider of a text compared ignoring ASCII case; false for any other text.
bool ParseIdentityProvider(const FString& Text, EIdentityProvider& Out);
} // namespace QNVAuth::Schema

// External credential types of the token grant: 0 "amazon_access_token" .. 20 "psn_id_token".
const TCHAR* QnvExternalCredentialText(uint8 Value);

struct FQNVAuthTokenGrantRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FQnvTokenResponse>;
	// 0 "external_auth", 1 "client_credentials".
	uint8 GrantType = 1;
	// An index into the QnvExternalCredentialText table (0 to 20), not an EIdentityProvider: 20 is
	// "psn_id_token" here, while the providers end at 14.
	TMaybe<uint8> ExternalAuthType;
	TMaybe<FString> ExternalAuthToken;
	FString DeploymentId;
	TMaybe<FString> Nonce;
	TMaybe<FString> DisplayName;

	// Completion takes this struct's own FHolder by non-const reference, so a handler can move the
	// value out. Completion and Progress are rvalue references: callers must not count on using
	// either again.
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FQNVAuthTokenGrantRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// Has no members, so a continuation token cannot be passed here as it is in the link request.
struct FQNVAuthCreateRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FQnvTokenResponse>;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FQNVAuthCreateRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The holder carries no model, so a successful link yields no token response, unlike a create.
struct FQNVAuthLinkRequest
{
	using FHolder = FBackendResultHolder;
	FString ContinuationToken;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FQNVAuthLinkRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// Params names neither a user nor an account, so it cannot select what is unlinked.
struct FQNVAuthUnlinkRequest
{
	using FHolder = FBackendResultHolder;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FQNVAuthUnlinkRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthCreateDeviceIdRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FDeviceIdResponse>;
	FString DeviceModel;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthCreateDeviceIdRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthDeleteDeviceIdRequest
{
	using FHolder = FBackendResultHolder;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthDeleteDeviceIdRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthAccountTransferRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FQnvTokenResponse>;
	// 0 "deviceid".
	uint8 TransferType = 0;
	// A set value can still be a null handle, so having a value does not prove there is a user.
	TMaybe<QNV_ProductUserId> ProductUserId;
	TMaybe<FString> DeviceIdUserToken;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthAccountTransferRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthFetchPublicKeysRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FJwksResponse>;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthFetchPublicKeysRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthGetTurnCredentialsRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FTurnCredentialsResponse>;
	// 0 "turn".
	uint8 Service = 0;
	FString Username;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthGetTurnCredentialsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthSearchAccountsRequest
{
	using FHolder = THttpResult<QNVAuth::Schema::FSearchResults>;
	// A raw byte, so the compiler accepts numbers past the enum; for 15 and above
	// IdentityProviderText gives an empty text.
	uint8 IdentityProviderId = 0;
	// All of these ids belong to the single provider above; accounts of two providers take two
	// requests.
	TArray<FString> AccountIds;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthSearchAccountsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FQNVAuthSearchProductUsersV8Request
{
	using FHolder = THttpResult<QNVAuth::Schema::FSearchProductUsersResponseV8>;
	// These are handles, but the answer's ProductUsers map is keyed by text, so finding a user's
	// entry needs the id in text form.
	TArray<QNV_ProductUserId> ProductUserIds;
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FQNVAuthSearchProductUsersV8Request& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
