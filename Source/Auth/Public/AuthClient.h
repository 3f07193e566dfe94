// FAuthClient: the Auth component of a platform, the object behind the QNV_Auth_ interface handle.
// It owns the authentication tracker (the accounts' tokens), the accounts logged in through it,
// the login-status notifications (the application's and the platform's internal hook, in one
// list), the continuance tokens handed to the application, the keychain store of the persistent
// login and the key cache of ID-token verification. Other components reach it through the
// platform to find a logged-in account, read or refresh an account's token record, or hear of
// login-status changes.
//
// The factory makes one per platform; the platform initialises, ticks and shuts it down. The
// component holds its platform and itself weakly: every callable that can outlive a call holds
// Self and does nothing once the component is gone.
//
// Ticking thread only; no lock.
#pragma once

#include "AuthenticationTracker.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "JsonKeychainTokenStore.h"
#include "JsonWebKeyCache.h"
#include "Platform/ComponentFactory.h"
#include "Platform/ContinuanceTokenOwners.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/UserInfoTasks.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_auth.h"

namespace Zelk::Farlink
{
class FJsonWebToken;

// One account logged in through the Auth component. The component's map holds one reference;
// callables of requests in flight may hold others.
class FLoggedInAccount
{
public:
	virtual ~FLoggedInAccount() = default;
	virtual QNV_ZelkAccountId GetAccountId() const { return AccountId; }
	// A copy of the current access token; empty without a record.
	virtual FString GetAccessToken() const { return Auth ? Auth->Token.AccessToken : FString(); }

	QNV_ZelkAccountId AccountId = nullptr;
	// The account's token record; the tracker renews this same record in place.
	TStrongPtr<FTrackedUserAuth> Auth;
	// Empty until the account query after the login succeeded.
	FUserAccountInfo AccountInfo;
};

// A continuance token handed to the application. Its address is the QNV_ContinuanceToken handle,
// which the component alone turns back into the record (FindContinuanceToken). Once
// QNV_Auth_LinkAccount used it, it stays with the component, empty and consumed, so the handle
// never names another token while the component lives.
struct FContinuanceToken
{
	FString Token;
	bool bConsumed = false;
};

// What calls the application's login callback (or, for linking, the linking callback) with the
// callback-info record, which lives only during the call.
using FLoginCompletion = TCallable<void(const QNV_Auth_LoginCallbackInfo*)>;

// The context every login flow carries back to the outcome handlers, so that they know whom to
// answer; copied into every callable of the flow.
struct FLoginContext
{
	void* ClientData = nullptr;
	int32 CredentialType = 0;
	// The masked scope flags.
	int32 ScopeFlags = 0;
	FLoginCompletion Completion;
};

// Counts one finished Auth call in the usage metrics (when the analytics client wants them): 0 as
// success; 10, 13 and 34 as invalid usage; 8 as throttled; 19 as retry; 1020 and 1060 not at all
// (a login still running); every other code as failure.
void RecordAuthApiResult(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	QNV_EResult Result);

class FAuthClient : public THttpComponentCommon<IAuthComponent>, public IContinuanceTokenOwner
{
public:
	// The login statuses (QNV_ELoginStatus).
	static constexpr int32 NotLoggedIn = 0;
	static constexpr int32 LoggedIn = 2;

	// Registers the services "AccountsZelkId", "OAuth" and "Internal:AuthTracker", all on the
	// service configuration "AccountsZelkId".
	FAuthClient();
	~FAuthClient() override;

	// The frame. Init is false only when no tracker could be made.
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override {}
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	// Section "AuthClient": "RefreshTokenThreshold", "VerifyTokenInterval",
	// "IdTokenCacheMinExpirySeconds", "AccountPortalURLLocaleSuffix" (a missing key keeps the
	// value, and so, with a warning, does a threshold outside 0 to a day or an interval outside
	// (0, a day]), then the tracker's keys. Runs at the end of Init and whenever the SDK configuration
	// applies a document. The first three are process-wide (atomics: platforms of one process may
	// load their configuration on threads of their own at once): every platform's Auth component
	// writes them, and the value written last wins for every platform of the process.
	void LoadConfig() override;
	// The component's name in logs and usage metrics.
	static constexpr const TCHAR* ComponentName = u"AuthClient";
	FString GetName() const override { return FString(ComponentName); }
	using THttpComponentCommon<IAuthComponent>::GetHttpRetrySettings;
	// "Internal:GenerateUserAuthByDeveloperFlow" (ASCII case ignored) is never retried; every other
	// service has the component's settings.
	const FHttpRequestRetrySettings& GetHttpRetrySettings(const FString& ServiceName) const override;

	// The API methods behind the QNV_Auth_ functions, which checked the handle, the options and
	// the pointers for null. A LocalUserId is not checked to be a registered id.
	virtual void Login(const QNV_Auth_LoginOptions& Options, void* ClientData, QNV_Auth_OnLoginCallback Completion);
	virtual void Logout(const QNV_Auth_LogoutOptions& Options, void* ClientData, QNV_Auth_OnLogoutCallback Completion);
	virtual void LinkAccount(const QNV_Auth_LinkAccountOptions& Options, void* ClientData, QNV_Auth_OnLinkAccountCallback Completion);
	virtual void DeletePersistentAuth(const QNV_Auth_DeletePersistentAuthOptions& Options, void* ClientData,
		QNV_Auth_OnDeletePersistentAuthCallback Completion);
	virtual void VerifyUserAuth(const QNV_Auth_VerifyUserAuthOptions& Options, void* ClientData, QNV_Auth_OnVerifyUserAuthCallback Completion);
	virtual int32 GetLoggedInAccountsCount() const;
	virtual QNV_ZelkAccountId GetLoggedInAccountByIndex(int32 Index) const;
	virtual int32 GetLoginStatus(QNV_ZelkAccountId LocalUserId) const;
	virtual QNV_EResult CopyUserAuthToken(const QNV_Auth_CopyUserAuthTokenOptions& Options, QNV_ZelkAccountId LocalUserId,
		QNV_Auth_Token** OutUserAuthToken) const;
	virtual QNV_EResult CopyIdToken(const QNV_Auth_CopyIdTokenOptions& Options, QNV_Auth_IdToken** OutIdToken);
	virtual void QueryIdToken(const QNV_Auth_QueryIdTokenOptions& Options, void* ClientData, QNV_Auth_OnQueryIdTokenCallback Completion);
	virtual void VerifyIdToken(const QNV_Auth_VerifyIdTokenOptions& Options, void* ClientData, QNV_Auth_OnVerifyIdTokenCallback Completion);
	virtual QNV_EResult GetSelectedAccountId(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId* OutSelectedAccountId) const;
	virtual uint32 GetMergedAccountsCount(QNV_ZelkAccountId LocalUserId) const;
	virtual QNV_ZelkAccountId GetMergedAccountByIndex(QNV_ZelkAccountId LocalUserId, uint32 Index) const;
	virtual uint64 AddNotifyLoginStatusChanged(const QNV_Auth_AddNotifyLoginStatusChangedOptions& Options, void* ClientData,
		QNV_Auth_OnLoginStatusChangedCallback Notification);
	virtual void RemoveNotifyLoginStatusChanged(uint64 Id);

	// What other components and the platform use.
	virtual QNV_ZelkAccountId GetPrimaryLoggedInAccount() const { return GetLoggedInAccountByIndex(0); }
	// The same list as the application's notifications; the platform's internal hook comes first.
	FNotificationId AddLoginStatusChangedListener(FAuthLoginStatusChanged&& Listener) override;
	virtual FNotificationId AddUserAuthRefreshedListener(FUserAuthListener&& Listener);
	virtual void RemoveUserAuthRefreshedListener(FNotificationId* Id);
	virtual TStrongPtr<FTrackedUserAuth> GetUserAuth(QNV_ZelkAccountId AccountId) const;
	virtual TStrongPtr<FLoggedInAccount> FindLoggedInAccount(QNV_ZelkAccountId AccountId) const;
	// The first logged-in account (in map order) whose access token equals the text, ASCII case
	// ignored; the empty id when none does.
	virtual QNV_ZelkAccountId FindAccountIdByAccessToken(const FString& AccessToken) const;
	virtual QNV_ZelkAccountId FindAccountIdByIdToken(const FString& IdToken) const;
	// Starts a refresh of the record whose outcome nobody waits for (the task manager's, when a
	// queued task's token ran out).
	virtual void RefreshUserAuth(const TStrongPtr<FTrackedUserAuth>& Record);
	virtual FString GetClientBasicAuthorization() const;
	// False without a tracker.
	virtual bool HasScopes(QNV_ZelkAccountId AccountId, const int32* Flags) const;
	virtual FJsonKeychainTokenStore& GetPersistentAuthStore() { return PersistentAuthStore; }

	// Tells every login-status listener, in id order, of one change. The list is copied first: a
	// listener may add or remove listeners, or log accounts in or out, while it runs; listeners
	// added meanwhile hear the next change.
	void NotifyLoginStatusChanged(QNV_ZelkAccountId AccountId, int32 Previous, int32 Current);
	// Ends the account's presence, then runs Completion.
	void LogoutAccount(QNV_ZelkAccountId AccountId, TCallable<void()>&& Completion);
	// On a later tick: the account leaves the logged-in accounts, the listeners hear (Previous, 0)
	// unless Previous was 0 or the account had already left, then Completion runs. Nothing when
	// the component is gone by then.
	void FinishLogout(QNV_ZelkAccountId AccountId, int32 Previous, TCallable<void()>&& Completion);
	// The continuance token behind a handle this component gave out and that is not used up yet,
	// else null.
	TStrongPtr<FContinuanceToken> FindContinuanceToken(QNV_ContinuanceToken Handle) const;
	// A token not yet consumed.
	bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const override;

	// IAuthComponent: the platform's view of the records.
	TMaybe<FUserAuthRecord> FindUserAuthRecord(QNV_ZelkAccountId AccountId) const override;
	bool FindUserToken(QNV_ZelkAccountId AccountId, FUserTokenView& OutToken) const override;
	void RefreshUserToken(QNV_ZelkAccountId AccountId) override;
	TArray<QNV_ZelkAccountId> GetAccounts() const override;
	void RemoveLoginStatusChangedListener(FNotificationId Id) override { LoginStatusListeners.Remove(Id); }
	bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const override;

	// The credential check of the login: QNV_IncompatibleVersion (with its Error line) for a version
	// outside 1 to 3, QNV_InvalidParameters for an unknown type, a missing Id or Token the type
	// needs (with its Error line; a persistent login needs a Token only inside the tracker), a
	// refresh-token login with credentials of version 1 or an external type outside 2, 3, 6, 7, 18.
	static QNV_EResult ValidateCredentials(const QNV_Auth_Credentials& Credentials, bool bFromTracker);
	// The token grant of a credential type: its grant type and values, the scope text of ScopeFlags
	// (with "offline_access" for a persistent login, always with "openid") and the deployment.
	static FOAuthTokenGrantv2Request BuildGrantParameters(const QNV_Auth_Credentials& Credentials, int32 ScopeFlags,
		const FString& DeploymentId);

	// The process-wide setting of the ID-token query's cache (the value the last LoadConfig wrote, on
	// any thread).
	static double GetIdTokenCacheMinExpirySeconds();

	// The checks of an ID token after its claims were accepted: the key of KeyId in the cache, the
	// signature, "iat" and "exp", and the expiry against the cache's server time. QNV_Success, or
	// QNV_Auth_InvalidToken with the Warning of the failed check.
	QNV_EResult VerifyIdTokenWithCachedKeys(const FJsonWebToken& Token, const FString& KeyId) const;
	// What a successful key fetch does: the cache is replaced whole.
	void SetJsonWebKeys(const FJsonWebKeyCache& Keys) { JsonWebKeys = Keys; }

	const TStrongPtr<FAuthenticationTracker>& GetTracker() const { return Tracker; }
	const FJsonWebKeyCache& GetJsonWebKeys() const { return JsonWebKeys; }
	const FString& GetAccountPortalURLLocaleSuffix() const { return AccountPortalURLLocaleSuffix; }
	int32 NumLoginStatusListeners() const { return LoginStatusListeners.Num(); }

protected:
	// Makes Tracker, initialises it and registers this component's listeners on it and on the
	// platform's user-request failures; leaves Tracker null when its Init fails. Tests put a
	// tracker of their own in place here.
	virtual void CreateAuthenticationTracker();
	// The tracker this component makes; a test subclass makes a recording one.
	virtual TStrongPtr<FAuthenticationTracker> MakeTracker() const;
	// Logs the account out after its authorisation failed (the tracker's or a request's verdict).
	void LogoutAfterFailure(QNV_ZelkAccountId AccountId);

	// The login's machinery. Every outcome reaches OnUserAuthGenerated on a later tick and goes to
	// the handler of its kind; the application's callback is always posted.
	//
	// An early answer of QNV_Auth_Login: counted as invalid usage, then posted.
	void CompleteLoginAtOnce(void* ClientData, QNV_Auth_OnLoginCallback Completion, QNV_EResult Result,
		QNV_ZelkAccountId AccountId = nullptr, QNV_ZelkAccountId SelectedAccountId = nullptr);
	// A platform's own login; none on this operating system (false).
	virtual bool TryPlatformUserAuth(void* ClientData, const QNV_Auth_Credentials& Credentials, int32 ScopeFlags);
	virtual void BeginGenerateUserAuth(void* ClientData, const QNV_Auth_Credentials& Credentials, int32 ScopeFlags, FLoginCompletion&& Completion);
	virtual void OnUserAuthGenerated(const FLoginContext& Context, const FUserAuthOutcome& Outcome);
	// A token: the account enters LoggedInAccounts and its information is fetched in a task group
	// queued under the account; the group's end completes the login (CompletePostLogin).
	virtual void OnUserAuthToken(const FLoginContext& Context, const TStrongPtr<FTrackedUserAuth>& Record);
	virtual void OnDeviceAuthorization(const FLoginContext& Context, const OAuth::Schema::FOAuthDeviceAuthorization& Device);
	virtual void OnCorrectiveActionRequired(const FLoginContext& Context, const FCorrectiveActionRequired& Outcome);
	virtual void OnExternalAuthNotLinked(const FLoginContext& Context, const FExternalAuthNotLinked& Outcome);
	virtual void CompleteLoginWithError(const FLoginContext& Context, QNV_EResult Code);
	// Opens an address in the user's browser through the URL launcher, with
	// "AccountPortalURLLocaleSuffix" appended ("?" or "&", its "`code" replaced by the platform's
	// locale code) when both are set; false when the launcher cannot open it or the should-launch
	// filter refuses it.
	virtual bool LaunchAccountPortalWithPlatformBrowser(const FString& Address);
	// The hook for an account portal shown inside the application, which this platform does not
	// have: Completion hears QNV_Auth_AccountPortalLoadError at once. Nothing calls it here.
	virtual void ShowAccountPortal(const FString& Url, TCallable<void(const TOneOf<FString, QNV_EResult>&)>&& Completion);
	// The account query's answer: the account's information is kept with the account.
	void OnLocalUserInfo(QNV_ZelkAccountId AccountId, const TOneOf<FUserAccountInfo, QNV_EResult>& Result);
	// The group's result: the login succeeds (listeners hear the status change first) or the
	// account leaves again and its tokens are revoked; then the application's callback.
	void CompletePostLogin(const FLoginContext& Context, QNV_ZelkAccountId AccountId, int32 Previous,
		const TStrongPtr<FTrackedUserAuth>& Record, QNV_EResult GroupResult);
	// Keeps the refresh token for the next run when the grant allows offline access and the store
	// is usable; a failed save never changes the login's result. A kept token makes the record's
	// account KeptLoginAccount.
	void SavePersistentAuth(const FTrackedUserAuth& Record);
	// A refresh of KeptLoginAccount rotated its refresh token (the backend's spends the old one):
	// the new one replaces the kept one, or the next run's persistent login would send a spent token.
	void OnUserAuthRefreshed(QNV_ZelkAccountId AccountId);
	// Deletes the stored persistent login, writing the store's lines.
	QNV_EResult DeleteLocalPersistentAuth();

	TWeakRef<FAuthClient> Self;
	TStrongPtr<FAuthenticationTracker> Tracker;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FLoggedInAccount>> LoggedInAccounts;
	FNotifyRegistry<QNV_ZelkAccountId, int32, int32> LoginStatusListeners;
	// Set by Shutdown. A game may release the platform from a login-status notification; the login
	// or logout whose notification that was then ends without its callback.
	bool bShutDown = false;
	FJsonWebKeyCache JsonWebKeys;
	FNotificationId UserAuthFailedListenerId = 0;
	FNotificationId UserAuthRefreshedListenerId = 0;
	// The account whose refresh token the store keeps since this component saved it; the empty id
	// when this component kept none or the item was deleted since.
	QNV_ZelkAccountId KeptLoginAccount = nullptr;
	FNotificationId RequestFailedListenerId = 0;
	FJsonKeychainTokenStore PersistentAuthStore;
	FString AccountPortalURLLocaleSuffix;
	TArray<TStrongPtr<FContinuanceToken>> ContinuanceTokens;
	int32 ApplicationStatus = 3;
	FNotificationId ApplicationStatusListenerId = 0;
	FNotificationId NetworkStatusListenerId = 0;
};

// The check every service makes of an account it acts for: QNV_InvalidUser when the handle is not a
// registered account id or Auth has no logged-in record of it, QNV_InvalidAuth when its login
// status is not logged in, else QNV_Success. Reads only the platform's Auth component.
QNV_EResult ValidateLoggedInZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId);
} // namespace Zelk::Farlink
