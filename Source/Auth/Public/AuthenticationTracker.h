// FAuthenticationTracker: the tokens of the accounts an Auth component logged in. It holds one
// FTrackedUserAuth record per account, counts the records' lifetimes down on every tick, refreshes
// an access token before it runs out and verifies each token on a timer, follows the platform's
// application and network status, starts the token-grant requests of every login flow, keeps the
// cache of ID tokens and makes the client's "Basic" authorization value.
//
// The Auth component owns exactly one tracker (through TStrongPtr) and drives it. Records are
// shared through TStrongPtr: the tracker's map, the outcomes handed to callers and the callables of
// requests in flight hold the same object, and a renewed token is written into that object. Every
// completion of the request operations is posted to the platform's completion-callback queue and
// runs on a later tick, never inside the call; a callable that outlives a call holds the tracker
// weakly and does nothing once it is gone.
//
// Ticking thread only; no lock.
#pragma once

#include "Backend/OAuthOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_auth.h"
#include "qnv_common.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class FWebAuthSession;
class FPolledTokenGrantRequestTask;

// The state of one account's authorisation. The task manager starts the account's tasks while
// Valid or Verify_InProgress, holds them while NotStarted, InProgress or Refresh_InProgress, and
// ends them when Failed. Valid, Verify_InProgress and Refresh_InProgress count as logged in.
enum class EUserAuthState : uint8
{
	NotStarted = 0,
	Valid = 1,
	InProgress = 2,
	Verify_InProgress = 3,
	Refresh_InProgress = 4,
	Failed = 5,
};

// "NotStarted" .. "Failed"; "Unknown" for any other value.
const TCHAR* LexToString(EUserAuthState State);

// The record of one account's authorisation. Countdowns are seconds; dates are 100-nanosecond
// ticks of the engine's UTC calendar.
struct FTrackedUserAuth
{
	double AccessSecondsLeft = 0.0;
	// 0 when the grant gave no refresh lifetime.
	double RefreshSecondsLeft = 0.0;
	double VerifySecondsLeft = 0.0;
	// The last token-grant answer.
	OAuth::Schema::FOAuthTokenFields Token;
	EUserAuthState State = EUserAuthState::NotStarted;
	// From "account_id"; the key of the tracker's map; the empty id when absent.
	QNV_ZelkAccountId AccountId = nullptr;
	// From "selected_account_id"; the key of the ID-token cache; the empty id when absent.
	QNV_ZelkAccountId SelectedAccountId = nullptr;
	FString IdToken;
	// "scope" split at single blanks.
	TArray<FString> Scopes;
	// QNV_EAuthScopeFlags bits of the granted scopes.
	int32 ScopeFlags = 0;
	TArray<QNV_ZelkAccountId> MergedAccountIds;

	// A request may go out with the access token as it is, without a refresh first.
	bool HasUsableAccessToken() const { return !Token.AccessToken.IsEmpty() && AccessSecondsLeft > 0.0; }
};

// One entry of the ID-token cache.
struct FCachedIdToken
{
	FString IdToken;
	// The access token's "expires_at".
	int64 ExpiresAt = 0;
	double SecondsLeft = 0.0;
};

// The outcome of a login request, alternative by alternative.
struct FUserAuthToken
{
	// The record stored in the tracker.
	TStrongPtr<FTrackedUserAuth> Auth;
};

struct FCorrectiveActionRequired
{
	FString ContinuationUrl;
	TMaybe<FString> ContinuationToken;
};

struct FExternalAuthNotLinked
{
	FString ContinuationToken;
};

struct FUserAuthError
{
	QNV_EResult Result = QNV_UnexpectedError;
};

using FUserAuthOutcome =
	TOneOf<FUserAuthToken, OAuth::Schema::FOAuthDeviceAuthorization, FCorrectiveActionRequired, FExternalAuthNotLinked, FUserAuthError>;
using FUserAuthOutcomeCompletion = TCallable<void(const FUserAuthOutcome&)>;

// What verification and refresh complete with: the record, or a result code.
using FUserAuthResult = TOneOf<TStrongPtr<FTrackedUserAuth>, QNV_EResult>;
using FUserAuthResultCompletion = TCallable<void(const FUserAuthResult&)>;

// What revocation, linking and the ID-token query complete with: true, or a result code.
using FAuthFlagResult = TOneOf<bool, QNV_EResult>;
using FAuthFlagResultCompletion = TCallable<void(const FAuthFlagResult&)>;

// The listeners of refreshed and failed accounts.
using FUserAuthListener = TCallable<void(QNV_ZelkAccountId)>;

class FAuthenticationTracker
{
public:
	// The bit of Init's flags that makes Shutdown revoke every tracked account.
	static constexpr int32 RevokeAllOnShutdownFlag = 2;

	FAuthenticationTracker() = default;
	virtual ~FAuthenticationTracker();
	FAuthenticationTracker(const FAuthenticationTracker&) = delete;
	FAuthenticationTracker& operator=(const FAuthenticationTracker&) = delete;

	// The owner sets it right after making the tracker.
	void SetSelf(const TStrongPtr<FAuthenticationTracker>& InSelf) { Self = InSelf; }

	// Keeps the platform weakly with the flags, copies its application and network status, makes
	// the web session; true.
	virtual bool Init(const TStrongPtr<IPlatformInterface>& InPlatform, int32 InFlags);
	// Releases the web session (its attempt ends unheard); with RevokeAllOnShutdownFlag revokes every tracked account; then
	// forgets the accounts.
	virtual void Shutdown();
	// Nothing while the application is suspended; otherwise one user-token pass and one ID-token
	// pass over DeltaSeconds.
	virtual void Tick(float DeltaSeconds);

	// The account's record, or null with the Verbose line "No valid auth for userid = %s".
	virtual TStrongPtr<FTrackedUserAuth> GetUserAuth(QNV_ZelkAccountId AccountId) const;
	// On a server platform the record of an account it verified for someone else, or null with the
	// same line; null without a line on a client.
	virtual TStrongPtr<FTrackedUserAuth> GetServerUserAuth(QNV_ZelkAccountId AccountId) const;
	// The cached ID token while it is non-empty and has time left; a stale entry is dropped and null
	// given; no entry: null with the Verbose line "No valid Id Token for accountid = %s".
	virtual TStrongPtr<FCachedIdToken> GetIdToken(QNV_ZelkAccountId AccountId);

	// The request operations. Each completes through its completion, posted to the completion-
	// callback queue.
	//
	// Fetches the ID token of TargetAccountId for the logged-in LocalAccountId and caches it.
	virtual void QueryIdToken(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId, FAuthFlagResultCompletion&& Completion);
	// The key of the first cached ID token equal to the text (ASCII case ignored); the empty id.
	virtual QNV_ZelkAccountId FindAccountIdByIdToken(const FString& IdTokenText) const;
	// The login dispatch: checks the credentials, then the account-portal flow (type 6) or a token
	// grant chosen by credential type, with the platform's deployment id and the scope text of
	// *ScopeFlags.
	virtual void GenerateUserAuth(const QNV_Auth_Credentials& Credentials, const int32* ScopeFlags, FUserAuthOutcomeCompletion&& Completion);
	// Starts a device authorisation (sent as a basic-authorised task), carrying ContinuationToken
	// as "continuation_token" when set.
	virtual void GenerateUserAuthByDeviceCode(int32 ScopeFlags, const TMaybe<FString>& ContinuationToken, FUserAuthOutcomeCompletion&& Completion);
	// Asks the backend whether the record's access token is still good; the record is
	// Verify_InProgress once the request exists.
	virtual void VerifyAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion);
	// The verification of a token a user handed to this server: the answer never touches the
	// tracked accounts. The record's "account_id", when set, must be the answer's
	// (QNV_Auth_WrongAccount otherwise); a verified record goes to the server's records under the
	// answer's account.
	virtual void VerifyServerUserAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion);
	// A "refresh_token" grant for the record: QNV_AlreadyPending while it is being verified or
	// refreshed, QNV_NotConfigured for a record of another client; otherwise Refresh_InProgress.
	// QNV_Canceled when the record stopped waiting for the answer (OnRefreshResult).
	virtual void RefreshAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion);
	// Revokes the record's tokens at the backend.
	virtual void KillAuth(const TStrongPtr<FTrackedUserAuth>& Record, FAuthFlagResultCompletion&& Completion);
	// Revokes the account's tokens; its cached ID tokens are forgotten and its record is Failed at
	// once, and the record leaves the tracker when the revocation succeeds.
	virtual void KillAuthByAccountId(QNV_ZelkAccountId AccountId, FAuthFlagResultCompletion&& Completion);
	// A token grant sent as a basic-authorised task with GetClientBasicAuthorization.
	virtual void RequestTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters, FUserAuthOutcomeCompletion&& Completion);
	// The grant of a device-code flow, repeated until the user approved the device; kept in
	// PendingPolledGrants while it runs.
	virtual void RequestPolledTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters,
		const OAuth::Schema::FOAuthDeviceAuthorization& DeviceAuthorization, FUserAuthOutcomeCompletion&& Completion);
	// The "verification_uri_complete" of every running polled grant, in order.
	virtual TArray<FString> GetPendingDeviceAuthUris() const;

	virtual FNotificationId AddUserAuthRefreshedListener(FUserAuthListener&& Listener);
	// Sets *Id to 0.
	virtual void RemoveUserAuthRefreshedListener(FNotificationId* Id);
	virtual FNotificationId AddUserAuthFailedListener(FUserAuthListener&& Listener);
	virtual void RemoveUserAuthFailedListener(FNotificationId* Id);

	// Reads "AuthorizeCodeEndpoint" and "AccountPortalScheme" of the section (a missing key keeps
	// the old value) and derives AccountPortalSchemePrefix.
	virtual void LoadConfig(const FString& SectionName);
	// Links the external account behind ContinuationToken to the logged-in LocalAccountId.
	virtual void LinkExternalAccount(QNV_ZelkAccountId LocalAccountId, const FString& ContinuationToken, FAuthFlagResultCompletion&& Completion);
	// "Basic " and the Base64 of "<client id>:<client secret>" of the platform's options, each
	// character made one byte ("?" past 8 bits); made anew on every call.
	virtual FString GetClientBasicAuthorization() const;
	// "Basic " and the Base64 of "<ClientId>:<ClientSecret>", each character made one byte.
	static FString MakeBasicAuthorization(const FString& ClientId, const FString& ClientSecret);
	// Whether the account is tracked and its ScopeFlags hold every bit of *Flags.
	virtual bool HasScopes(QNV_ZelkAccountId AccountId, const int32* Flags) const;
	// Keeps the new status; on a return to the foreground runs both passes over SecondsAway.
	virtual void OnApplicationStatusChanged(int32 PreviousStatus, int32 NewStatus, double SecondsAway);
	// Keeps the new status. Up: both passes with delta 0. Down (0): a later tick fails the records
	// then still being verified or refreshed.
	virtual void OnNetworkStatusChanged(int32 PreviousStatus, int32 NewStatus);

	// Stores a new or renewed token: the account's record in the map (made blank when absent) takes
	// every field of NewRecord, so holders of that record see the new token; the ID token is cached
	// under the selected account. Returns the stored record.
	TStrongPtr<FTrackedUserAuth> UpdateUserToken(const FTrackedUserAuth& NewRecord);
	// Calls the failed listeners with the record's account.
	void FailUserAuth(const TStrongPtr<FTrackedUserAuth>& Record);
	// Calls the refreshed listeners with the record's account.
	void NotifyUserAuthRefreshed(const TStrongPtr<FTrackedUserAuth>& Record);
	// State Failed, the access token emptied.
	static void MarkUserAuthFailed(FTrackedUserAuth& Record);

	// The two process-wide settings of every tracker ("RefreshTokenThreshold",
	// "VerifyTokenInterval" of the Auth component's section). Atomics, unlike the rest of the
	// tracker: every platform's Auth component sets them from its LoadConfig, on whatever thread
	// ticks that platform, and the value set last wins for every tracker of the process.
	static float GetRefreshTokenThreshold();
	static void SetRefreshTokenThreshold(float Seconds);
	static float GetVerifyTokenInterval();
	static void SetVerifyTokenInterval(float Seconds);

	// What Init, LoadConfig and the status changes left (for the Auth component and tests).
	int32 GetApplicationStatus() const { return ApplicationStatus; }
	int32 GetNetworkStatus() const { return NetworkStatus; }
	const FString& GetAuthorizeCodeEndpoint() const { return AuthorizeCodeEndpoint; }
	const FString& GetAccountPortalScheme() const { return AccountPortalScheme; }
	const FString& GetAccountPortalSchemePrefix() const { return AccountPortalSchemePrefix; }
	const TStrongPtr<FWebAuthSession>& GetWebAuthSession() const { return WebAuthSession; }
	int32 NumTrackedAccounts() const { return UserAuths.Num(); }

protected:
	// The user-token pass and the ID-token pass (the tick, and the status changes).
	void TickUserTokens(float DeltaSeconds);
	void TickIdTokens(double DeltaSeconds);
	// The completions of the refresh and verification a user-token pass starts.
	FUserAuthResultCompletion MakeTickRefreshCompletion(const TStrongPtr<FTrackedUserAuth>& Record);
	FUserAuthResultCompletion MakeTickVerifyCompletion(const TStrongPtr<FTrackedUserAuth>& Record);
	// Removes the cached ID tokens of the record's account, selected account and merged accounts.
	void ForgetIdTokens(const FTrackedUserAuth& Record);
	// Posts Callable to the platform's completion-callback queue; dropped when the platform is gone.
	void Post(TCallable<void()>&& Callable) const;
	void PostOutcome(FUserAuthOutcomeCompletion&& Completion, const FUserAuthOutcome& Outcome) const;
	void PostFlagResult(FAuthFlagResultCompletion&& Completion, const FAuthFlagResult& Result) const;
	// FUserAuthError of Code: to a copy of Completion when Code is not final, else to Completion.
	void PostError(FUserAuthOutcomeCompletion& Completion, QNV_EResult Code) const;
	// QNV_OperationWillRetry, QNV_Auth_PinGrantCode and QNV_Auth_MFARequired: a final outcome
	// follows them, so they go to a copy of the caller's completion.
	static bool IsIntermediateResult(QNV_EResult Code);
	void PostUserAuthResult(FUserAuthResultCompletion&& Completion, const FUserAuthResult& Result) const;
	// The verification request of VerifyAuth (bForServer false) and VerifyServerUserAuth, and its
	// answer, handled against a copy of the record as it was sent.
	void SendVerification(const TStrongPtr<FTrackedUserAuth>& Record, bool bForServer, FUserAuthResultCompletion&& Completion);
	void OnVerificationResponse(FOAuthTokenInfov2Request::FHolder& Holder, const FTrackedUserAuth& Bound, bool bForServer,
		FUserAuthResultCompletion& Completion);
	// The refresh grant's outcome for Waiting, the record that asked: a record renews the account;
	// anything final fails it (1003). When Waiting is no longer the account's record or no longer
	// Refresh_InProgress (a logout, a network loss or a new login came first), the answer is
	// dropped: nothing is stored, fresh tokens are revoked, and the completion hears QNV_Canceled.
	void OnRefreshResult(const TOneOf<TOneOf<FTrackedUserAuth, FCorrectiveActionRequired, FExternalAuthNotLinked>, QNV_EResult>& Result,
		const FTrackedUserAuth& Bound, const TStrongPtr<FTrackedUserAuth>& Waiting, FUserAuthResultCompletion& Completion);
	// Revokes the access and refresh token of a grant answer that no record took, unheard.
	void RevokeUnheldTokens(const OAuth::Schema::FOAuthTokenFields& Token);
	// The tracker's side of a grant's outcome: a record is stored (UpdateUserToken) and handed on
	// as the login's token; anything else is handed on as it came.
	void OnTokenGrantResult(const TOneOf<TOneOf<FTrackedUserAuth, FCorrectiveActionRequired, FExternalAuthNotLinked>, QNV_EResult>& Result,
		FUserAuthOutcomeCompletion& Completion);
	// The account-portal login (credential type 6): the web session takes the credentials'
	// SystemAuthOptions (QNV_NotConfigured without a session), then an InitiateMobileFlowTask is
	// queued under the client's "Basic" value.
	void StartAccountPortalLogin(const QNV_Auth_Credentials& Credentials, int32 ScopeFlags, FUserAuthOutcomeCompletion&& Completion);
	// The task's delivery: the redirect (AccountPortalScheme) and the page's address
	// (AuthorizeCodeEndpoint) are made from the templates, and the web session starts.
	void OnMobileFlowReady(const TOneOf<bool, QNV_EResult>& Result, int32 ScopeFlags, FUserAuthOutcomeCompletion& Completion);
	// The web session's result: a code goes to an "authorization_code" grant with Redirect; a code
	// of failure ends the login.
	void OnAuthorizationCode(const TOneOf<FString, QNV_EResult>& Result, const FString& Redirect, FUserAuthOutcomeCompletion& Completion);
	// The same for a polled grant, which also leaves PendingPolledGrants (the grants of the same
	// device flow) once it is final.
	void OnPolledTokenGrantResult(const TOneOf<FTrackedUserAuth, QNV_EResult>& Result, const FString& VerificationUri,
		FUserAuthOutcomeCompletion& Completion);

	TWeakRef<IPlatformInterface> Platform;
	TWeakRef<FAuthenticationTracker> Self;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FCachedIdToken>> IdTokens;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FTrackedUserAuth>> UserAuths;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FTrackedUserAuth>> ServerUserAuths;
	FNotifyRegistry<QNV_ZelkAccountId> RefreshedListeners;
	FNotifyRegistry<QNV_ZelkAccountId> FailedListeners;
	// The running polled grants of the device-code flow.
	TArray<TStrongPtr<FPolledTokenGrantRequestTask>> PendingPolledGrants;
	FString AuthorizeCodeEndpoint;
	FString AccountPortalScheme;
	FString AccountPortalSchemePrefix;
	// The account-portal login's web session, from Init to Shutdown.
	TStrongPtr<FWebAuthSession> WebAuthSession;
	int32 Flags = 0;
	int32 ApplicationStatus = 3;
	int32 NetworkStatus = 0;
	bool bVerifyDelayed = false;
};
} // namespace Zelk::Farlink
