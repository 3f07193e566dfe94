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
#include "Misc/ExponentialBackoff.h"
#include "Platform/ComponentFactory.h"
#include "Platform/ContinuanceTokenOwners.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_connect.h"

namespace Zelk::Farlink
{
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
	// The mapping queries of the backend come later: until then a lookup is answered from the cache
	// (QNV_Success) or with QNV_NotFound, at once.
	void ResolveProductUserIdMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, QNV_ProductUserId TargetUserId,
		FProductUserIdMappingHandler&& Handler) override;
	void ResolveExternalAccountMappingPrivate(QNV_ProductUserId LocalUserId, int32 ExternalAccountType, const FString& ExternalAccountId,
		FExternalAccountMappingHandler&& Handler) override;

	// Client authentication. A listener hears the result of every attempt from the completion
	// queue; one added while the token is usable also hears 0 on the next pass of the queue.
	FNotificationId AddClientAuthListener(TCallable<void(QNV_EResult)>&& Listener);
	// False (and Id untouched) for an id that is not registered; else clears Id.
	bool RemoveClientAuthListener(FNotificationId* Id);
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
};

// The gate of every product-user operation: QNV_InvalidUser for an unregistered handle or a user
// without a Connect record, QNV_InvalidAuth when the record's token is empty or ran out, else 0.
QNV_EResult ValidateLoggedInProductUser(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId UserId);
} // namespace Zelk::Farlink
