// FConnectClient: the Connect component of a platform, the object behind the QNV_Connect_ interface
// handle. It owns what the library knows of product users: the records of those logged in on this
// device (their Connect tokens, counted down by its ticks), the order of their first logins, the
// continuance tokens handed out for unlinked external accounts, the client's own token (a
// client-credentials grant, renewed before it runs out and retried with a back-off), the cached
// links of product users to external accounts, and the two notification lists of the application
// (login status, imminent expiry). Other components reach it through the platform for a user's
// record, the client token or the login-status changes.
//
// The factory makes one per platform through the module's registration; the platform initialises,
// ticks and shuts it down. Every callable that can outlive a call holds the component weakly and
// does nothing once it is gone. Ticking thread only; no lock. Lines go to LogQNVConnect; tokens,
// credentials and the client's Basic value are never written.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "JsonKeychainTokenStore.h"
#include "JsonWebKeyCache.h"
#include "Misc/ExponentialBackoff.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "Platform/ContinuanceTokenOwners.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_connect.h"

namespace Zelk::Farlink
{
class FJsonWebToken;

// Section "ConnectClient"; each key's floor applies to a configured value.
struct FConnectSettings
{
	// At least 1.
	int32 MaxProductUserIdMappingsQueryUserIds = 128;
	// At least 1.0.
	float MinProductUserIdMappingsUpdateTimeInSeconds = 300.0f;
	// The client token is renewed once fewer seconds than this remain; at least 1.0.
	double RefreshTokenThreshold = 90.0;
};

// A continuance token handed to the application: its address is the QNV_ContinuanceToken handle.
// Token stays the first member, as the other continuance tokens of the library keep it. Once a
// creation or a link used it, it stays with the component, emptied and consumed, so that the handle
// the application still holds never names freed memory nor a later token at the same address.
struct FConnectContinuanceToken
{
	FString Token;
	// The logged-in account whose credential found no product user, when there was one.
	TMaybe<QNV_ZelkAccountId> ZelkAccountId;
	bool bConsumed = false;
};

// One cached external account of a product user.
struct FExternalAccountInfo
{
	FString AccountId;
	QNV_ProductUserId ProductUserId = nullptr;
	FString DisplayName;
	// Whole Unix seconds; -1 when unknown.
	int64 LastLoginTime = -1;
	// External account type 0 to 13; 0 is the Zelk account.
	int32 AccountIdType = 0;
};

// A product user's external accounts: at most one per type, the types in the order first stored.
struct FExternalAccountInfoMapping
{
	THashMap<int32, FExternalAccountInfo> ByType;
	TArray<int32> Order;
};

// A token-grant answer as a record: the time left is "expires_in"; valid (1) only with a non-empty
// access token and "expires_in" above 0, else expired (3); the features named in "features"
// (ASCII case ignored) in answer order.
void FillConnectAuthToken(FConnectAuthToken& Out, const QNVAuth::Schema::FQnvTokenResponse& Answer);

// What a login's token grant ended in: a user's record, a continuance token for an unlinked
// external account, or a failure.
using FConnectLoginResult = TOneOf<TStrongPtr<FConnectUserAuthToken>, TStrongPtr<FConnectContinuanceToken>, QNV_EResult>;
// What the client's grant ended in.
using FClientAuthResult = TOneOf<TStrongPtr<FConnectAuthToken>, QNV_EResult>;

class FConnectClient : public THttpComponentCommon<IConnectComponent>, public IContinuanceTokenOwner
{
public:
	static constexpr const TCHAR* ComponentName = u"ConnectClient";
	// A user hears of the expiry once fewer seconds than this remain.
	static constexpr double AuthExpirationNoticeSeconds = 60.0;
	// The external account type of Zelk accounts.
	static constexpr int32 ZelkAccountType = 0;

	// Registers the service "QNVAuth" on the configuration "QNVAuth".
	FConnectClient();
	~FConnectClient() override;

	// The frame.
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override {}
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void LoadConfig() override;
	FString GetName() const override { return FString(ComponentName); }

	// The API methods behind the QNV_Connect_ functions, which checked the handle and pointers.
	virtual void Login(const QNV_Connect_LoginOptions& Options, void* ClientData, QNV_Connect_OnLoginCallback Completion);
	int32 GetLoggedInUsersCount() const { return LoggedInUsers.Num(); }
	QNV_ProductUserId GetLoggedInUserByIndex(int32 Index) const;
	uint64 AddNotifyAuthExpiration(void* ClientData, QNV_Connect_OnAuthExpirationCallback Notification);
	void RemoveNotifyAuthExpiration(uint64 Id) { AuthExpirationNotifications.Remove(Id); }
	uint64 AddNotifyLoginStatusChanged(const QNV_Connect_AddNotifyLoginStatusChangedOptions& Options, void* ClientData,
		QNV_Connect_OnLoginStatusChangedCallback Notification);
	void RemoveNotifyLoginStatusChanged(uint64 Id) { LoginStatusNotifications.Remove(Id); }

	// IConnectComponent: what the platform, the task manager and other components use.
	QNV_ELoginStatusValue GetLoginStatus(QNV_ProductUserId UserId) const override;
	TStrongPtr<FConnectAuthToken> GetClientAuthToken() const override { return ClientAuthToken; }
	TStrongPtr<FConnectUserAuthToken> FindLoggedInUser(QNV_ProductUserId UserId) const override;
	TArray<QNV_ProductUserId> GetProductUsers() const override { return LoginOrder; }
	// No version check: the platform's listener and those of other components.
	FNotificationId AddLoginStatusListener(FConnectLoginStatusChanged&& Handler) override;
	void RemoveLoginStatusListener(FNotificationId Id) override { LoginStatusNotifications.Remove(Id); }
	QNV_ProductUserId GetFirstLoggedInUser() const override { return GetLoggedInUserByIndex(0); }
	// The cached external account id of that type of the product user; empty when none is cached.
	void GetProductUserExternalAccountIdPrivate(FString& OutAccountId, int32 ExternalAccountType, QNV_ProductUserId UserId) const override;
	// From the caches inside the call, else through the backend's searches (batched per account type
	// and local user for external ids, paged for product users) on later ticks.
	void ResolveProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, QNV_ProductUserId TargetUserId,
		FProductUserIdMappingHandler&& Handler) override;
	void ResolveExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, const FString& ExternalAccountId,
		FExternalAccountMappingHandler&& Handler) override;

	// Client authentication. A listener hears the result of every attempt from the completion
	// queue; one added while the token is usable also hears 0 on the next pass of the queue.
	FNotificationId AddClientAuthListener(TCallable<void(QNV_EResult)>&& Listener) override;
	// False (and Id untouched) for an id that is not registered; else clears Id.
	bool RemoveClientAuthListener(FNotificationId* Id) override;
	// Starts a grant unless one is pending.
	void StartClientAuth();
	bool IsClientFeatureEnabled(EConnectClientFeature Feature) const;
	// 0 without a record or "nso", 1 when "nso" is true, 2 when false.
	int32 GetNsoStatus(QNV_ProductUserId UserId) const;

	// Continuance tokens: the live record behind a handle, or null.
	TStrongPtr<FConnectContinuanceToken> FindContinuanceToken(QNV_ContinuanceToken Handle) const;
	bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const override;

	// The external-account caches.
	const FConnectSettings& GetSettings() const { return Settings; }
	// Maps the Zelk account's text to the product user (type 0) and stores its record (now as the
	// last login); nothing unless both ids are registered.
	void CacheZelkAccountMapping(QNV_ZelkAccountId AccountId, QNV_ProductUserId UserId);
	// The one way records are stored: a record of a type already held replaces it in place.
	static void CacheExternalAccountInfo(FExternalAccountInfoMapping& Mapping, int32 AccountType, const FExternalAccountInfo& Record);
	// The product user mapped to the external account id of that type; null when none is cached.
	QNV_ProductUserId GetExternalAccountMappingPrivate(int32 AccountType, const FString& ExternalAccountId) const;

	// The device credentials: the stored device-ID access token, each failure with its Error line.
	QNV_EResult LoadDeviceIdCredentials(FString& OutToken) const;
	FJsonKeychainTokenStore& GetDeviceCredentialStore() { return DeviceCredentialStore; }

	// Product-user creation, account links and device-ID accounts. Every result reaches the
	// application through the completion queue, on a later tick, the refusals found in the call
	// included; QNV_OperationWillRetry completions may come before the final one.
	void CreateUser(const QNV_Connect_CreateUserOptions& Options, void* ClientData, QNV_Connect_OnCreateUserCallback Completion);
	void LinkAccount(const QNV_Connect_LinkAccountOptions& Options, void* ClientData, QNV_Connect_OnLinkAccountCallback Completion);
	void UnlinkAccount(const QNV_Connect_UnlinkAccountOptions& Options, void* ClientData, QNV_Connect_OnUnlinkAccountCallback Completion);
	void CreateDeviceId(const QNV_Connect_CreateDeviceIdOptions& Options, void* ClientData, QNV_Connect_OnCreateDeviceIdCallback Completion);
	void DeleteDeviceId(const QNV_Connect_DeleteDeviceIdOptions& Options, void* ClientData, QNV_Connect_OnDeleteDeviceIdCallback Completion);
	void TransferDeviceIdAccount(const QNV_Connect_TransferDeviceIdAccountOptions& Options, void* ClientData,
		QNV_Connect_OnTransferDeviceIdAccountCallback Completion);
	// A new record for its user, as a login installs it: the status before, the record in place of
	// any held one (a user new to the records joins the login order), PostCompletion posted, then the
	// listeners told when the status changed.
	void InstallUserRecord(const TStrongPtr<FConnectUserAuthToken>& Record, TCallable<void()>&& PostCompletion);
	// The record in place of its user's held one, in silence: no status is read, nobody is told.
	void ReplaceUserRecord(const TStrongPtr<FConnectUserAuthToken>& Record);
	// Keeps a device-ID account's token in the device's store, each failure with its Error line.
	QNV_EResult KeepDeviceIdCredentials(const FString& AccessToken);
	// The token leaves the outstanding ones: emptied and marked consumed, it stays held.
	void ConsumeContinuanceToken(FConnectContinuanceToken& Token);
	// Whether a token answer names a user the client can act for: an access token, time left and a
	// product user.
	static bool IsUsableUserGrant(const QNVAuth::Schema::FQnvTokenResponse& Answer);
	// A logged-in user's record from a token answer.
	static TStrongPtr<FConnectUserAuthToken> MakeUserAuthRecord(const QNVAuth::Schema::FQnvTokenResponse& Answer);
	// The device model as it is sent: one enclosing double quote removed at each end, then the
	// blanks around it, then cut to its first 64 characters.
	static FString CleanDeviceModel(const FString& Model);
	static constexpr int32 MaxDeviceModelLength = 64;

	// Test access to the client-token timing.
	FExponentialBackoff& GetClientAuthBackoff() { return ClientAuthBackoff; }
	int32 GetApplicationStatus() const { return ApplicationStatus; }
	int32 GetNetworkStatus() const { return NetworkStatus; }
	const FString& GetBasicAuthorization() const { return BasicAuthorization; }

	// The ends of the client grant (from the completion queue).
	void OnClientAuthComplete(const FClientAuthResult& Result);
	void FailClientAuth(QNV_EResult Result);
	void FinishClientAuth(QNV_EResult Result);

protected:
	// The context a login carries to its completion.
	struct FLoginContext
	{
		TMaybe<QNV_ZelkAccountId> ZelkAccountId;
		void* ClientData = nullptr;
		QNV_Connect_OnLoginCallback Completion = nullptr;
	};

	// Whether the platform's configuration document (or the product's) is applied: the client grant
	// is queued only then.
	virtual bool HasPlatformConfig() const;
	// Queue the grants with the task manager; a test's subclass keeps them for the test to answer.
	virtual void SubmitClientAuthGrant();
	virtual void SubmitLoginGrant(uint8 ExternalAuthType, const FString& Token, const TMaybe<FString>& DisplayName, FLoginContext&& Context);
	// A login's end (from the completion queue; a retry notice included).
	void OnLoginComplete(const FLoginContext& Context, const FConnectLoginResult& Result);
	// A new record for its user: replaces one held (no notice unless the status changes), posts the
	// application's callback, then tells the listeners of a change.
	void InstallLoggedInUser(const TStrongPtr<FConnectUserAuthToken>& Record, const FLoginContext& Context);

	TWeakRef<FConnectClient> Self;

private:
	void ReadSettings();
	void SubmitClientAuthGrantOnceConfigured();
	// The client-token timer and the user-token timers, by that many seconds.
	void RunTimers(double DeltaSeconds);
	void RunClientTokenTimer(double DeltaSeconds);
	void RunUserTokenTimers(double DeltaSeconds);
	void OnApplicationStatusChanged(int32 Previous, int32 Current, double Seconds);
	void OnNetworkStatusChanged(int32 Previous, int32 Current);
	void OnRequestFailure(QNV_ProductUserId UserId, QNV_EResult Result);
	void LogOutAfterInvalidToken(QNV_ProductUserId UserId);
	void BroadcastLoginStatusChanged(QNV_ProductUserId UserId, int32 Previous, int32 Current);
	void CompleteLoginAtOnce(void* ClientData, QNV_Connect_OnLoginCallback Completion, QNV_EResult Result);

	TStrongPtr<FConnectAuthToken> ClientAuthToken;
	THashMap<QNV_ProductUserId, TStrongPtr<FConnectUserAuthToken>> LoggedInUsers;
	TArray<QNV_ProductUserId> LoginOrder;
	TArray<TStrongPtr<FConnectContinuanceToken>> ContinuanceTokens;
	// Per external account type, external account id (ASCII case ignored) to product user.
	THashMap<int32, THashMap<FString, QNV_ProductUserId>> ExternalAccountMappingCache;
	FNotifyRegistry<QNV_ProductUserId> AuthExpirationNotifications;
	FString BasicAuthorization;
	FNotificationId RequestFailureListenerId = 0;
	FNotifyRegistry<QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> LoginStatusNotifications;
	THashMap<QNV_ProductUserId, FExternalAccountInfoMapping> ExternalAccountInfoCache;
	FNotifyRegistry<QNV_EResult> ClientAuthListeners;
	FConnectSettings Settings;
	FExponentialBackoff ClientAuthBackoff;
	int32 ApplicationStatus = 3;
	int32 NetworkStatus = 0;
	FNotificationId ApplicationStatusListenerId = 0;
	FNotificationId NetworkStatusListenerId = 0;
	FJsonKeychainTokenStore DeviceCredentialStore;
	// Set while the grant is queued but the platform's configuration document has not come yet.
	bool bClientGrantAwaitsConfig = false;

	// External-account mappings, the external accounts of product users, and ID tokens.
public:
	// A product-user query waiting in the queue or having its pages started, one per tick.
	struct FProductUserIdMappingRequest
	{
		QNV_ProductUserId LocalUserId = nullptr;
		TArray<QNV_ProductUserId> ProductUserIds;
		TCallable<void(QNV_EResult)> Completion;
		bool bLastPageStarted = false;
		// Pages started and pages with their final result; the query ends when both agree after the
		// last page started, with the first failure in page order.
		int32 PagesStarted = 0;
		int32 PagesFinished = 0;
		TArray<QNV_EResult> PageResults;
	};
	// One external id waiting for a batch of its account type (a resolve that missed the cache).
	struct FPendingExternalAccountMapping
	{
		QNV_ProductUserId LocalUserId = nullptr;
		FString ExternalAccountId;
		TCallable<void(QNV_EResult)> Completion;
	};
	// The misses of one account type and whether its batch is in flight.
	struct FPendingExternalAccountMappings
	{
		TArray<FPendingExternalAccountMapping> Pending;
		bool bInFlight = false;
	};
	using FMappingQueryCompletion = TCallable<void(QNV_EResult, EApiUsageKind)>;

	// The API methods behind the exports of this block (the export checked handle and pointers).
	void QueryExternalAccountMappings(const QNV_Connect_QueryExternalAccountMappingsOptions& Options, void* ClientData,
		QNV_Connect_OnQueryExternalAccountMappingsCallback Completion);
	void QueryProductUserIdMappings(const QNV_Connect_QueryProductUserIdMappingsOptions& Options, void* ClientData,
		QNV_Connect_OnQueryProductUserIdMappingsCallback Completion);
	QNV_ProductUserId GetExternalAccountMapping(const QNV_Connect_GetExternalAccountMappingOptions& Options);
	QNV_EResult GetProductUserIdMapping(const QNV_Connect_GetProductUserIdMappingOptions& Options, char* OutBuffer, int32_t* InOutBufferLength);
	uint32 GetProductUserExternalAccountCount(const QNV_Connect_GetProductUserExternalAccountCountOptions& Options) const;
	QNV_EResult CopyProductUserExternalAccountByIndex(const QNV_Connect_CopyProductUserExternalAccountByIndexOptions& Options,
		QNV_Connect_ExternalAccountInfo** OutInfo);
	QNV_EResult CopyProductUserExternalAccountByAccountType(const QNV_Connect_CopyProductUserExternalAccountByAccountTypeOptions& Options,
		QNV_Connect_ExternalAccountInfo** OutInfo);
	QNV_EResult CopyProductUserExternalAccountByAccountId(const QNV_Connect_CopyProductUserExternalAccountByAccountIdOptions& Options,
		QNV_Connect_ExternalAccountInfo** OutInfo);
	QNV_EResult CopyProductUserInfo(const QNV_Connect_CopyProductUserInfoOptions& Options, QNV_Connect_ExternalAccountInfo** OutInfo);
	QNV_EResult CopyIdToken(const QNV_Connect_CopyIdTokenOptions& Options, QNV_Connect_IdToken** OutIdToken);
	void VerifyIdToken(const QNV_Connect_VerifyIdTokenOptions& Options, void* ClientData, QNV_Connect_OnVerifyIdTokenCallback Completion);

	// Throttle check ("QueryExternalAccountMappings"), then one search of the ids; the results merge
	// into the cache. Completion runs inside the call when throttled, else from the completion queue
	// (a retry notice first, possibly).
	void QueryExternalAccountMappingsPrivate(QNV_ProductUserId LocalUserId, int32 AccountType, TArray<FString>&& Ids,
		FMappingQueryCompletion&& Completion);
	// Queues a product-user query of the ids that are not fresh; nothing is sent inside the call.
	void QueryProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, const TArray<QNV_ProductUserId>& Ids,
		TCallable<void(QNV_EResult)>&& Completion);
	// Other services' display-name lookups: brings the records of the ids that are missing or stale
	// up to date and completes once, on a later tick. A null local user searches with the client's
	// token.
	void QueryExternalAccountInfos(QNV_ProductUserId LocalUserId, const TArray<QNV_ProductUserId>& Ids,
		TCallable<void(QNV_EResult)>&& Completion);
	// The user's most recently used external account: the latest login; a user whose records carry
	// no login time gives the first stored. False when the user has no record.
	bool FindExternalAccountInfo(QNV_ProductUserId UserId, FExternalAccountInfo& OutRecord) const;
	// Queues one external id for the next batch of its type; nothing is sent inside the call.
	void QueryExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 AccountType, const FString& ExternalAccountId,
		TCallable<void(QNV_EResult)>&& Completion);
	// The user's record of the latest known login (LastLoginTime above -1; the earlier stored wins a
	// tie); false when there is none.
	bool FindLatestExternalAccountInfo(QNV_ProductUserId UserId, FExternalAccountInfo& OutRecord) const;
	// The ID-token checks that need the key: the key of KeyId, the signature, "iat" and "exp", the
	// expiry against the key set's clock. QNV_Success or QNV_Connect_InvalidToken with its Warning.
	QNV_EResult VerifyIdTokenWithCachedKey(const FJsonWebToken& Token, const FString& KeyId) const;

	const FJsonWebKeyCache& GetPublicKeys() const { return PublicKeys; }
	// What a successful key fetch does: the key set is replaced whole.
	void SetPublicKeys(const FJsonWebKeyCache& Keys) { PublicKeys = Keys; }
	int32 GetQueuedProductUserIdMappingRequests() const { return ProductUserIdMappingRequests.Num(); }

protected:
	using FSearchAccountsCompletion = TCallable<void(const FQNVAuthSearchAccountsRequest::FHolder&)>;
	using FSearchProductUsersCompletion = TCallable<void(const FQNVAuthSearchProductUsersV8Request::FHolder&)>;
	using FFetchPublicKeysCompletion = TCallable<void(const FQNVAuthFetchPublicKeysRequest::FHolder&)>;
	// The three requests of this block, queued with the task manager: the account search as a task of
	// the local user, the product-user search as the local user's or (bClientAuthorised) under the
	// client's token, the key set under the client id. A test's subclass answers them itself.
	virtual void SubmitSearchAccounts(QNV_ProductUserId LocalUserId, FQNVAuthSearchAccountsRequest&& Operation,
		FSearchAccountsCompletion&& Completion);
	virtual void SubmitSearchProductUsers(QNV_ProductUserId LocalUserId, bool bClientAuthorised, FQNVAuthSearchProductUsersV8Request&& Operation,
		FSearchProductUsersCompletion&& Completion);
	virtual void SubmitFetchPublicKeys(FFetchPublicKeysCompletion&& Completion);

private:
	struct FPendingVerification;
	// The tick's two steps: the external-id batches, then one product-user page.
	void ServeExternalAccountMappingRequests();
	void ServeProductUserIdMappingRequests();
	void QueryProductUserIdMappingsPage(const TStrongPtr<FProductUserIdMappingRequest>& Request, TArray<QNV_ProductUserId>&& PageIds,
		int32 PageIndex, bool bIsLastPage);
	void OnProductUserIdMappingsPage(const TStrongPtr<FProductUserIdMappingRequest>& Request, int32 PageIndex, bool bIsLastPage,
		const FQNVAuthSearchProductUsersV8Request::FHolder& Holder);
	void OnFetchPublicKeysComplete(const TStrongPtr<FPendingVerification>& Verification, const FQNVAuthFetchPublicKeysRequest::FHolder& Holder);
	void PostVerifyResult(const FPendingVerification& Verification, QNV_EResult Result) const;

	THashMap<int32, FPendingExternalAccountMappings> ExternalAccountMappingRequests;
	TArray<TStrongPtr<FProductUserIdMappingRequest>> ProductUserIdMappingRequests;
	// The paging cursor over the head of ProductUserIdMappingRequests.
	int32 PageStart = 0;
	int32 PageEnd = -1;
	bool bPageInProgress = false;
	FJsonWebKeyCache PublicKeys;
};

// How many external account types there are: QNV_EExternalAccountType runs from 0 to one less.
constexpr int32 NumAccountTypes = QNV_EAT_Amazon + 1;

// Whether AccountType is a QNV_EExternalAccountType value.
inline bool IsAccountType(int32 AccountType)
{
	return static_cast<uint32>(AccountType) < static_cast<uint32>(NumAccountTypes);
}

// The identity provider of an external account type 0 to 13; false for any other value.
bool AccountTypeToIdentityProvider(int32 AccountType, QNVAuth::Schema::EIdentityProvider& OutProvider);
// The external account type of a provider; false for "deviceid", which has none.
bool IdentityProviderToAccountType(QNVAuth::Schema::EIdentityProvider Provider, int32& OutAccountType);
// The records of a product-user search answer: per product user in answer order, per account in
// array order, "deviceid" accounts dropped, product users interned (a text that is no product user
// id is skipped).
TArray<FExternalAccountInfo> ReadExternalAccountInfos(const QNVAuth::Schema::FSearchProductUsersResponseV8& Answer);
// The usable keys of a key-set answer with the backend's date as the clock: a key with an empty
// "kid" is skipped (Warning "FConnectFetchJwkTask received a jwk with an empty kid"), and so is one
// whose "kty", "e" or "n" is empty (Warning "FConnectFetchJwkTask received a jwk with invalid data
// for kid: %s").
FJsonWebKeyCache ReadConnectJsonWebKeySet(const QNVAuth::Schema::FJwksResponse& Answer, const TMaybe<FString>& DateHeader);

// The gate of every product-user operation: QNV_InvalidUser for an unregistered handle or a user
// without a Connect record, QNV_InvalidAuth when the record's token is empty or ran out, else 0.
QNV_EResult ValidateLoggedInProductUser(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId UserId);

// The same gate for a path that runs it on every call (a packet's): the platform's Connect
// interface is resolved once per component rather than cast each time. The platform is taken as
// the caller sees it (null for none), without a reference. Ticking thread only.
class FLoggedInUserCheck
{
public:
	QNV_EResult Validate(const IPlatformInterface* Platform, QNV_ProductUserId UserId);

private:
	// Held weakly: the block stays, so no later component can be taken for the one seen.
	TWeakRef<IComponent> ConnectRef;
	const IComponent* Seen = nullptr;
	const IConnectComponent* Connect = nullptr;
};

// The Connect component behind a handle of the C face; null for a null or foreign handle.
inline FConnectClient* ConnectOf(QNV_HConnect Handle)
{
	return ComponentBehindHandle<FConnectClient>(Handle);
}
} // namespace Zelk::Farlink
