// The tracker's request operations: the login's grants (single and polled), the verification, the
// refresh, the revocation and the ID-token query (the device flow and the linking are in
// AuthenticationTrackerFlows.cpp).
#include "AuthenticationTracker.h"

#include "AuthClient.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/BackendResponse.h"
#include "IdTokenTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Platform/TaskManager.h"
#include "TokenGrantRequestTasks.h"

#include "Platform/PlatformInterface.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
// Queues an ID-token request for the target account under the local account's authorisation. A
// successful answer is cached under the target's id, so one logged-in account can hold ID tokens
// of several others. The handler keeps the tracker weakly: if the tracker is gone when the answer
// comes, nothing is cached and the completion stays silent.
void FAuthenticationTracker::QueryIdToken(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId,
	FAuthFlagResultCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Without a platform or its task manager the call ends here and the completion is not invoked;
	// the other task-queuing methods do the same.
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<QueryIdTokenTask> Task = MakeBackendTask<QueryIdTokenTask>(Pinned, LocalAccountId, TargetAccountId, Pinned->GetDeploymentId(),
		QueryIdTokenTask::FCompletion(
			[WeakSelf = Self, TargetAccountId, Completion = std::move(Completion)](const QueryIdTokenTask::FResult& Result) mutable {
				// The task posted this call: the caller hears on this later tick.
				const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
				if (!Tracker)
				{
					return;
				}
				// The completion is invoked in place, not moved out, so it is still there if the
				// task first reports a retry and later a final result.
				if (const QNV_EResult* Code = Result.GetIf<1>())
				{
					Completion.Invoke(FAuthFlagResult(*Code));
					return;
				}
				// Stored before the completion runs, so a caller that reads the cache from its
				// callback already finds the new entry.
				Tracker->IdTokens.Put(TargetAccountId, MakeStrong<FCachedIdToken>(*Result.GetIf<0>()));
				Completion.Invoke(FAuthFlagResult(true));
			}));
	Tasks->AddUserAuthTask(LocalAccountId, std::move(Task));
}


// The answer is applied to the account's record in UserAuths; the server variant below skips that
// map.
void FAuthenticationTracker::VerifyAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	SendVerification(Record, false, std::move(Completion));
}

// For a token handed in by a client: the answer never touches UserAuths, and a successful one is
// kept in ServerUserAuths, provided the platform is a server.
void FAuthenticationTracker::VerifyServerUserAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	SendVerification(Record, true, std::move(Completion));
}

// The result is copied into the posted call because the caller's reference may be gone by the time
// it runs.
void FAuthenticationTracker::PostUserAuthResult(FUserAuthResultCompletion&& Completion, const FUserAuthResult& Result) const
{
	Post([Completion = std::move(Completion), Result]() { Completion.Invoke(Result); });
}

// Asks the backend about the record's access token. The checks run first and leave the record
// untouched; its state changes only once a request exists. OnVerificationResponse then handles
// each answer, including retry notices.
void FAuthenticationTracker::SendVerification(const TStrongPtr<FTrackedUserAuth>& Record, bool bForServer, FUserAuthResultCompletion&& Completion)
{
	if (!Record || !Record->HasUsableAccessToken())
	{
		QNV_LOG(LogQNVAuth, Warning, u"Verify auth can't be called with invalid auth token");
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_InvalidAuth));
		return;
	}
	if (NetworkStatus == 0)
	{
		QNV_LOG(LogQNVAuth, Warning, u"Verify auth can't be called while the network is down.");
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_NetworkDisconnected));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthTokenInfov2Request Info;
	Info.Token = Record->Token.AccessToken;
	// The completion works on a copy: the record may be renewed or dropped while the request runs.
	FTrackedUserAuth Bound = BuildUserAuthFromTokenResponse(Record->Token);
	// BuildUserAuthFromTokenResponse is given only the token, so the record's own countdowns and
	// state are carried over by hand. The server path later reads two of them: AccessSecondsLeft
	// as an upper bound and VerifySecondsLeft as it stands.
	Bound.AccessSecondsLeft = Record->AccessSecondsLeft;
	Bound.RefreshSecondsLeft = Record->RefreshSecondsLeft;
	Bound.VerifySecondsLeft = Record->VerifySecondsLeft;
	Bound.State = Record->State;
	// The handler below takes the completion by move, so this copy is what reports a request that
	// could not be built.
	FUserAuthResultCompletion NotSent = Completion;
	TCallable<void(FOAuthTokenInfov2Request::FHolder&)> OnDone(
		[WeakSelf = Self, Bound = std::move(Bound), bForServer, Completion = std::move(Completion)](FOAuthTokenInfov2Request::FHolder& Holder) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnVerificationResponse(Holder, Bound, bForServer, Completion);
			}
		});
	TStrongPtr<IHttpRequest> Request;
	if (!Pinned || !FOAuthTokenInfov2Request::Build(Request, Pinned, Info, std::move(OnDone), FBackendProgress()) || !Request)
	{
		PostUserAuthResult(std::move(NotSent), FUserAuthResult(QNV_UnexpectedError));
		return;
	}
	// Set only after the request was built; earlier, a failed build would leave the record in
	// progress with no answer to end it. While it stands, RefreshAuth turns callers away with
	// QNV_AlreadyPending.
	Record->State = EUserAuthState::Verify_InProgress;
	// The request is authorised by the very token it asks about, not by the client's basic
	// authorisation that the grants use.
	Request->SetHeader(u"Authorization", FString::Printf(u"bearer %s", *Record->Token.AccessToken));
	QNV_LOG(LogQNVAuth, Verbose, u"Sending Verify Auth request. url=%s", u"<Redacted>");
	SendWithDefaultHeaders(Pinned, Request);
}

// Settles one verification answer. The completion comes by reference because a request may report
// several times: retry notices go to copies and the final result moves it out. A client answer
// updates the stored record; a server answer is checked against the account the token was handed
// in for and then stored as a new record.
void FAuthenticationTracker::OnVerificationResponse(FOAuthTokenInfov2Request::FHolder& Holder, const FTrackedUserAuth& Bound, bool bForServer,
	FUserAuthResultCompletion& Completion)
{
	QNV_EResult Code = Holder.GetResultCode();
	if (Code == QNV_OperationWillRetry)
	{
		// Not final: a copy hears it and the completion stays for the final outcome.
		FUserAuthResultCompletion Copy = Completion;
		PostUserAuthResult(std::move(Copy), FUserAuthResult(Code));
		return;
	}
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), u"Date");
	int64 ServerNow = 0;
	// Expiry is measured on the server's clock, so a wrong local clock does not shift it; local
	// time is used only when the Date header is absent or unreadable.
	if (!Date.HasValue() || !FCalendarTime::ParseHttpDate(Date.Get(), ServerNow))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local calculation");
		ServerNow = FCalendarTime::UtcNow().GetTicks();
	}
	// The model may be null. The check below turns a success without a model into
	// QNV_Auth_InvalidToken, so wherever Code is still QNV_Success, TokenInfo can be dereferenced.
	const OAuth::Schema::FOAuthTokenInfo* TokenInfo = Holder.GetModel();
	// A token the backend calls inactive is as good as an unknown one: it must not verify.
	if (Code == QNV_Success && (!TokenInfo || !TokenInfo->bActive))
	{
		Code = QNV_Auth_InvalidToken;
	}
	// Both times are in ticks: an ExpiresAt that lies 900 * TicksPerSecond after ServerNow gives
	// 900.0 seconds. A token already past its expiry gives a negative value, and a failed answer
	// gives 0.
	const double VerifiedSecondsLeft = TokenInfo && Code == QNV_Success
		? static_cast<double>(TokenInfo->ExpiresAt - ServerNow) / static_cast<double>(FCalendarTime::TicksPerSecond)
		: 0.0;

	// Looked up again by account id, since Bound is only a copy and the record may have left the
	// map meanwhile. A server verification skips the lookup even if the same account is logged in
	// here.
	const TStrongPtr<FTrackedUserAuth>* Found = bForServer ? nullptr : UserAuths.Find(Bound.AccountId);
	if (Found)
	{
		FTrackedUserAuth& Stored = **Found;
		// Restarted before the code is looked at, so a failed or unresolved check also waits a
		// full interval before the next one is due.
		Stored.VerifySecondsLeft = static_cast<double>(GetVerifyTokenInterval());
		// Only these two codes speak against the token itself and end the login; other failures
		// are treated as unresolved below.
		if (Code == QNV_Auth_ParentalControls || Code == QNV_Auth_InvalidToken)
		{
			MarkUserAuthFailed(Stored);
			if (Code == QNV_Auth_ParentalControls)
			{
				QNV_LOG(LogQNVAuth, Warning, u"Parental locks in place, skipping refresh");
			}
			PostUserAuthResult(std::move(Completion), FUserAuthResult(Code));
			return;
		}
		if (Code != QNV_Success)
		{
			// Kept valid on purpose: a backend that cannot answer now says nothing about the token.
			QNV_LOG(LogQNVAuth, Verbose, u"Verify auth response unresolved for user %s, setting to valid but not updating expires time",
				*AbbreviateZelkAccountId(Bound.AccountId));
			Stored.State = EUserAuthState::Valid;
			PostUserAuthResult(std::move(Completion), FUserAuthResult(*Found));
			return;
		}
		RebaseExpiryOnServerTime(Stored, ServerNow);
		// The backend's figure may shorten the remaining time but not lengthen it: with 600
		// seconds left after the rebase, a verified 540 gives 540, while a verified 900 leaves
		// 600.
		Stored.AccessSecondsLeft = std::min(Stored.AccessSecondsLeft, VerifiedSecondsLeft);
		Stored.State = EUserAuthState::Valid;
		PostUserAuthResult(std::move(Completion), FUserAuthResult(*Found));
		return;
	}
	// Reached by server verifications and by client ones whose account has no record any more.
	// Only a server may go on to build a record from the answer; a client gets
	// QNV_InvalidParameters.
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Pinned->IsServer())
	{
		QNV_LOG(LogQNVAuth, Warning, u"Verify auth response ignored, can't find UserAuth for %s", *AbbreviateZelkAccountId(Bound.AccountId));
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_InvalidParameters));
		return;
	}
	if (Code != QNV_Success)
	{
		PostUserAuthResult(std::move(Completion), FUserAuthResult(Code));
		return;
	}
	// A token handed in for one account must not verify for another.
	if (Bound.Token.AccountId.HasValue() && !Bound.Token.AccountId.Get().IsEmpty() && !(Bound.Token.AccountId.Get() == TokenInfo->AccountId))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Verify auth response is for another account than %s", *AbbreviateZelkAccountId(Bound.AccountId));
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_Auth_WrongAccount));
		return;
	}
	// The token texts come from what was handed in, while the descriptive fields are overwritten
	// with the backend's answer. A token that named no account passes the check above and takes
	// its account id from that answer.
	FTrackedUserAuth Verified = BuildUserAuthFromTokenResponse(Bound.Token);
	Verified.Token.TokenType = TokenInfo->TokenType;
	Verified.Token.ExpiresIn = TokenInfo->ExpiresIn;
	Verified.Token.ExpiresAt = TokenInfo->ExpiresAt;
	Verified.Token.Scope = TokenInfo->Scope;
	Verified.Token.AccountId = TokenInfo->AccountId;
	Verified.Token.ClientId = TokenInfo->ClientId;
	Verified.Token.ApplicationId = TokenInfo->ApplicationId;
	Verified.AccountId = ZelkAccountIdFromString(TokenInfo->AccountId);
	Verified.VerifySecondsLeft = Bound.VerifySecondsLeft;
	// As on the client path, the smaller value wins: 300 seconds left in the copy and 1200 by the
	// answer give 300.
	Verified.AccessSecondsLeft = std::min(Bound.AccessSecondsLeft, VerifiedSecondsLeft);
	Verified.State = EUserAuthState::Valid;
	// The map and the caller's result share this one record, so later changes to it are seen by
	// both.
	const TStrongPtr<FTrackedUserAuth> Stored = MakeStrong<FTrackedUserAuth>(std::move(Verified));
	ServerUserAuths.Put(Stored->AccountId, Stored);
	PostUserAuthResult(std::move(Completion), FUserAuthResult(Stored));
}

// Trades the record's refresh token for new tokens. The record is marked Refresh_InProgress while
// the grant runs, and OnRefreshResult accepts the answer only if that mark is still there.
void FAuthenticationTracker::RefreshAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	if (!Record)
	{
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_InvalidParameters));
		return;
	}
	// One request at a time per record: a second refresh, or one during a verification, is
	// answered at once and leaves the running one alone.
	if (Record->State == EUserAuthState::Verify_InProgress || Record->State == EUserAuthState::Refresh_InProgress)
	{
		QNV_LOG(LogQNVAuth, Verbose, u"RefreshAuth already in progress.");
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_AlreadyPending));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The grant is sent with this platform's client authorisation, so a record whose token names
	// another client is refused before its state changes.
	const FString PlatformClientId = Pinned->GetClientId();
	// FString equality ignores ASCII case; two empty texts are equal.
	if (!(Record->Token.ClientId == PlatformClientId))
	{
		QNV_LOG(LogQNVAuth, Warning, u"RefreshAuth ignored due to clientid mismatch. %s != %s", *AbbreviateId(Record->Token.ClientId),
			*PlatformClientId);
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_NotConfigured));
		return;
	}
	Record->State = EUserAuthState::Refresh_InProgress;
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::RefreshToken;
	Grant.RefreshToken = Record->Token.RefreshToken;
	FTrackedUserAuth Bound = BuildUserAuthFromTokenResponse(Record->Token);
	// Waiting is a strong reference on purpose: OnRefreshResult compares record addresses, and
	// keeping the old record alive means a new record cannot be given the same address and pass
	// for it.
	TStrongPtr<FTokenGrantRequestTask> Task = MakeBackendTask<FTokenGrantRequestTask>(Pinned, GetClientBasicAuthorization(), Grant,
		FTokenGrantCompletion([WeakSelf = Self, Waiting = Record, Bound = std::move(Bound), Completion = std::move(Completion)](
								  const FTokenGrantResult& Result) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnRefreshResult(Result, Bound, Waiting, Completion);
			}
		}));
	Tasks->AddBasicAuthTask(std::move(Task));
}

// Settles a refresh in this order: intermediate codes, then whether the record still waits, then
// failure, then success. The waiting check must precede the others, or a late failure would mark a
// newer login as failed.
void FAuthenticationTracker::OnRefreshResult(const FTokenGrantResult& Result, const FTrackedUserAuth& Bound,
	const TStrongPtr<FTrackedUserAuth>& Waiting, FUserAuthResultCompletion& Completion)
{
	const QNV_EResult* Code = Result.GetIf<1>();
	// Unlike a login, a refresh does not pass intermediate codes to the caller. The record stays
	// Refresh_InProgress and the completion is kept for the final answer.
	if (Code && IsIntermediateResult(*Code))
	{
		return;
	}
	// The answer belongs only to the record that asked for it, while that record still waits for it.
	// A logout, a network loss or a new login of the account while the grant ran has ended or
	// replaced it: the answer must neither bring the account back nor touch the record that
	// replaced it.
	const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(Bound.AccountId);
	const bool bStillWaiting = Found && Found->Get() == Waiting.Get() && Waiting->State == EUserAuthState::Refresh_InProgress;
	// Null in two cases: an error code, and an answer that holds a corrective action or an
	// unlinked external account instead of a record.
	const FTrackedUserAuth* Renewed = Code ? nullptr : Result.GetIf<0>()->GetIf<0>();
	if (!bStillWaiting)
	{
		QNV_LOG(LogQNVAuth, Log, u"Refresh answer dropped: the account %s no longer waits for it", *AbbreviateZelkAccountId(Bound.AccountId));
		if (Renewed)
		{
			// Nobody holds the fresh tokens: they are revoked rather than left valid at the backend.
			RevokeUnheldTokens(Renewed->Token);
		}
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_Canceled));
		return;
	}
	if (!Renewed)
	{
		// Every final failure, and an answer that would continue a login elsewhere (a corrective
		// action, an external account not linked): a refresh cannot follow either, and the record
		// must not stay Refresh_InProgress.
		MarkUserAuthFailed(**Found);
		ForgetIdTokens(Bound);
		PostUserAuthResult(std::move(Completion), FUserAuthResult(QNV_Auth_InvalidRefreshToken));
		return;
	}
	const FTrackedUserAuth Fresh = *Renewed;
	PostUserAuthResult(std::move(Completion), FUserAuthResult(UpdateUserToken(Fresh)));
}

// Sends a revocation for each token text present. Nobody waits for the outcome: a failure is
// logged, and a request that cannot be built is skipped.
void FAuthenticationTracker::RevokeUnheldTokens(const OAuth::Schema::FOAuthTokenFields& Token)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// Capturing Pinned by reference works because Send is used only within this call. The response
	// handler captures nothing, so it does not depend on the tracker when the answer arrives.
	const auto Send = [&Pinned](const FString& Text, const TCHAR* Hint) {
		if (Text.IsEmpty())
		{
			return;
		}
		FOAuthTokenRevokev2Request Revoke;
		Revoke.Token = Text;
		Revoke.TokenTypeHint = FString(Hint);
		TStrongPtr<IHttpRequest> Request;
		TCallable<void(FOAuthTokenRevokev2Request::FHolder&)> OnDone([](FOAuthTokenRevokev2Request::FHolder& Holder) {
			// A retry notice is not a failure yet, so it is not logged as one.
			if (Holder.GetResultCode() != QNV_Success && Holder.GetResultCode() != QNV_OperationWillRetry)
			{
				QNV_LOG(LogQNVAuth, Warning, u"Revoking a dropped refresh answer's token failed: %d", static_cast<int32>(Holder.GetResultCode()));
			}
		});
		if (!FOAuthTokenRevokev2Request::Build(Request, Pinned, Revoke, std::move(OnDone), FBackendProgress()) || !Request)
		{
			return;
		}
		QNV_LOG(LogQNVAuth, Verbose, u"Sending Kill Auth request. url=%s", u"<Redacted>");
		SendWithDefaultHeaders(Pinned, Request);
	};
	Send(Token.AccessToken, u"access_token");
	// An absent refresh token becomes an empty text, which Send skips; the access token is revoked
	// by its own request either way.
	Send(Token.RefreshToken.HasValue() ? Token.RefreshToken.Get() : FString(), u"refresh_token");
}

// Lists the addresses of device logins still being polled, in the order they were started.
// OnPolledTokenGrantResult removes an entry on its final result, so finished flows do not appear.
TArray<FString> FAuthenticationTracker::GetPendingDeviceAuthUris() const
{
	TArray<FString> Addresses;
	Addresses.Reserve(PendingPolledGrants.Num());
	for (const TStrongPtr<FPolledTokenGrantRequestTask>& Grant : PendingPolledGrants)
	{
		Addresses.Add(Grant->GetDeviceAuthorization().VerificationUriComplete);
	}
	return Addresses;
}

// Codes after which the same request can still report again. Adding one here has wide effect:
// PostError keeps the completion for it, a refresh ignores it, and a polled grant stays in the
// pending list.
bool FAuthenticationTracker::IsIntermediateResult(QNV_EResult Code)
{
	return Code == QNV_OperationWillRetry || Code == QNV_Auth_PinGrantCode || Code == QNV_Auth_MFARequired;
}

void FAuthenticationTracker::PostOutcome(FUserAuthOutcomeCompletion&& Completion, const FUserAuthOutcome& Outcome) const
{
	Post([Completion = std::move(Completion), Outcome]() { Completion.Invoke(Outcome); });
}

// Takes the completion by reference because it is moved out only for a final code; after an
// intermediate one the caller's handler still owns it.
void FAuthenticationTracker::PostError(FUserAuthOutcomeCompletion& Completion, QNV_EResult Code) const
{
	if (IsIntermediateResult(Code))
	{
		// Not final: a copy hears it and the completion stays for the final outcome.
		FUserAuthOutcomeCompletion Copy = Completion;
		PostOutcome(std::move(Copy), FUserAuthOutcome(FUserAuthError{Code}));
		return;
	}
	PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{Code}));
}

// Does not look for intermediate codes itself: a caller that expects more results must pass a
// copy, as the handlers in KillAuth do.
void FAuthenticationTracker::PostFlagResult(FAuthFlagResultCompletion&& Completion, const FAuthFlagResult& Result) const
{
	Post([Completion = std::move(Completion), Result]() { Completion.Invoke(Result); });
}

// Entry of a login: checks the credentials, then either starts the account portal flow or sends a
// single token grant. A null ScopeFlags counts as 0.
void FAuthenticationTracker::GenerateUserAuth(const QNV_Auth_Credentials& Credentials, const int32* ScopeFlags,
	FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	// Checked before the platform is, so bad credentials are reported to the caller even when the
	// platform is gone.
	const QNV_EResult Valid = FAuthClient::ValidateCredentials(Credentials, true);
	if (Valid != QNV_Success)
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{Valid}));
		return;
	}
	// The account portal branches off first because it has no grant to build from the credentials
	// yet.
	if (Credentials.Type == QNV_LCT_AccountPortal)
	{
		StartAccountPortalLogin(Credentials, ScopeFlags ? *ScopeFlags : 0, std::move(Completion));
		return;
	}
	if (!Pinned)
	{
		return;
	}
	RequestTokenGrant(FAuthClient::BuildGrantParameters(Credentials, ScopeFlags ? *ScopeFlags : 0, Pinned->GetDeploymentId()),
		std::move(Completion));
}

// Queues one grant among the client's basic-authorised tasks. The handler keeps its completion
// between calls, since retry notices may precede the final result.
void FAuthenticationTracker::RequestTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters, FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	TStrongPtr<FTokenGrantRequestTask> Task = MakeBackendTask<FTokenGrantRequestTask>(Pinned, GetClientBasicAuthorization(), GrantParameters,
		FTokenGrantCompletion([WeakSelf = Self, Completion = std::move(Completion)](const FTokenGrantResult& Result) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnTokenGrantResult(Result, Completion);
			}
		}));
	Tasks->AddBasicAuthTask(std::move(Task));
}

// Turns a grant's answer into the caller's outcome. Only a granted record goes through
// UpdateUserToken; a corrective action or an unlinked external account is passed on unchanged, as
// the login has to continue elsewhere.
void FAuthenticationTracker::OnTokenGrantResult(const FTokenGrantResult& Result, FUserAuthOutcomeCompletion& Completion)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		PostError(Completion, *Code);
		return;
	}
	const FTokenGrantValue& Value = *Result.GetIf<0>();
	if (const FTrackedUserAuth* Record = Value.GetIf<0>())
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthToken{UpdateUserToken(*Record)}));
	}
	else if (const FCorrectiveActionRequired* Corrective = Value.GetIf<1>())
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(*Corrective));
	}
	else if (const FExternalAuthNotLinked* NotLinked = Value.GetIf<2>())
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(*NotLinked));
	}
}

// Like RequestTokenGrant, but for a device login that is repeated until the user has acted. The
// task is also held in PendingPolledGrants so that its address can be listed meanwhile.
void FAuthenticationTracker::RequestPolledTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters,
	const OAuth::Schema::FOAuthDeviceAuthorization& DeviceAuthorization, FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The handler later finds its list entry by this address. Capturing the task itself would make
	// the task own a completion that owns the task, and neither would be freed.
	const FString VerificationUri = DeviceAuthorization.VerificationUriComplete;
	TStrongPtr<FPolledTokenGrantRequestTask> Task = MakeBackendTask<FPolledTokenGrantRequestTask>(Pinned, GetClientBasicAuthorization(),
		GrantParameters, DeviceAuthorization,
		FPolledTokenGrantCompletion([WeakSelf = Self, VerificationUri, Completion = std::move(Completion)](const FPolledTokenGrantResult& Result) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnPolledTokenGrantResult(Result, VerificationUri, Completion);
			}
		}));
	// Must precede the next line, which moves Task away; it also means the entry is in place
	// before the task can report.
	PendingPolledGrants.Add(Task);
	Tasks->AddBasicAuthTask(std::move(Task));
}

void FAuthenticationTracker::OnPolledTokenGrantResult(const FPolledTokenGrantResult& Result, const FString& VerificationUri,
	FUserAuthOutcomeCompletion& Completion)
{
	const QNV_EResult* Code = Result.GetIf<1>();
	// Only a final result ends the flow; on an intermediate one the user may still be at the
	// address, so it stays listed.
	if (!Code || !IsIntermediateResult(*Code))
	{
		// Runs backwards because a removal shifts later entries down: with three entries, removing
		// index 1 moves the old index 2 to 1, which has already been visited. Every entry with
		// this address goes, not just the first.
		for (int32 Index = PendingPolledGrants.Num() - 1; Index >= 0; --Index)
		{
			// The same device flow: its address is compared exactly.
			if (FExactTextKeyTraits::Equals(PendingPolledGrants[Index]->GetDeviceAuthorization().VerificationUriComplete, VerificationUri))
			{
				PendingPolledGrants.RemoveAt(Index);
			}
		}
	}
	if (Code)
	{
		PostError(Completion, *Code);
		return;
	}
	PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthToken{UpdateUserToken(*Result.GetIf<0>())}));
}

// Revokes the access token at the backend and removes the account's record once that succeeds. On
// a failure the record stays in the map and the caller gets the code.
void FAuthenticationTracker::KillAuth(const TStrongPtr<FTrackedUserAuth>& Record, FAuthFlagResultCompletion&& Completion)
{
	// A missing, empty or expired token is answered locally, and no request is sent.
	if (!Record || Record->Token.AccessToken.IsEmpty() || Record->AccessSecondsLeft <= 0.0)
	{
		PostFlagResult(std::move(Completion), FAuthFlagResult(QNV_Auth_InvalidToken));
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthTokenRevokev2Request Revoke;
	Revoke.Token = Record->Token.AccessToken;
	const QNV_ZelkAccountId AccountId = Record->AccountId;
	// The retry manager holds the request while it runs; the handler keeps the tracker weakly.
	TStrongPtr<IHttpRequest> Request;
	// For a request that cannot be made: the handler below takes the caller's completion.
	FAuthFlagResultCompletion NotSent = Completion;
	TCallable<void(FOAuthTokenRevokev2Request::FHolder&)> OnDone(
		[WeakSelf = Self, AccountId, RevokedToken = Revoke.Token, Completion = std::move(Completion)](FOAuthTokenRevokev2Request::FHolder& Holder) mutable {
			const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
			if (!Tracker)
			{
				return;
			}
			const QNV_EResult Code = Holder.GetResultCode();
			if (Code == QNV_OperationWillRetry)
			{
				FAuthFlagResultCompletion Copy = Completion;
				Tracker->PostFlagResult(std::move(Copy), FAuthFlagResult(QNV_OperationWillRetry));
				return;
			}
			if (Code != QNV_Success)
			{
				Tracker->PostFlagResult(std::move(Completion), FAuthFlagResult(Code));
				return;
			}
			// The record leaves only while it still holds the revoked token: the account may have
			// logged in anew while the revocation ran (a logout completes before its revocation
			// does), and the new login's token lives on in the same record.
			const TStrongPtr<FTrackedUserAuth>* Current = Tracker->UserAuths.Find(AccountId);
			// The revocation itself succeeded, so a record that has already left the map is only
			// logged and the caller still hears success.
			if (!Current)
			{
				QNV_LOG(LogQNVAuth, Warning, u"Failed to remove auth token");
			}
			else if ((*Current)->Token.AccessToken == RevokedToken)
			{
				Tracker->UserAuths.Remove(AccountId);
			}
			Tracker->PostFlagResult(std::move(Completion), FAuthFlagResult(true));
		});
	if (!Pinned || !FOAuthTokenRevokev2Request::Build(Request, Pinned, Revoke, std::move(OnDone), FBackendProgress()) || !Request)
	{
		PostFlagResult(std::move(NotSent), FAuthFlagResult(QNV_UnexpectedError));
		return;
	}
	QNV_LOG(LogQNVAuth, Verbose, u"Sending Kill Auth request. url=%s", u"<Redacted>");
	SendWithDefaultHeaders(Pinned, Request);
}

// Logs an account out. The local record is ended at once, while the completion waits for the
// backend's answer to the revocation.
void FAuthenticationTracker::KillAuthByAccountId(QNV_ZelkAccountId AccountId, FAuthFlagResultCompletion&& Completion)
{
	const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(AccountId);
	if (!Found)
	{
		PostFlagResult(std::move(Completion), FAuthFlagResult(QNV_InvalidUser));
		return;
	}
	// A strong copy rather than the map's pointer: the record must outlive its map entry for the
	// last two statements.
	const TStrongPtr<FTrackedUserAuth> Record = *Found;
	if (!Record->Token.AccessToken.IsEmpty() && Record->AccessSecondsLeft > 0.0)
	{
		KillAuth(Record, [WeakSelf = Self, Completion = std::move(Completion)](const FAuthFlagResult& Result) mutable {
			// Relayed unchanged, on a later tick again; a retry notice to a copy, as it came.
			const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
			if (!Tracker)
			{
				return;
			}
			const QNV_EResult* Code = Result.GetIf<1>();
			if (Code && *Code == QNV_OperationWillRetry)
			{
				FAuthFlagResultCompletion Copy = Completion;
				Tracker->PostFlagResult(std::move(Copy), Result);
				return;
			}
			Tracker->PostFlagResult(std::move(Completion), Result);
		});
	}
	else
	{
		PostFlagResult(std::move(Completion), FAuthFlagResult(QNV_Auth_InvalidToken));
	}
	// The account stops being usable at once, whatever the backend later says of its tokens.
	ForgetIdTokens(*Record);
	// KillAuth has already copied the token into its request, so ending the record here does not
	// disturb the revocation.
	MarkUserAuthFailed(*Record);
}
} // namespace Zelk::Farlink
