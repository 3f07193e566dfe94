// The tracker's request operations: the login's grants (single and polled) and the revocation.
// The others (ID-token query, device flow, verification, refresh, linking) come with their flows:
// until then each completes, on a later tick like every completion of the tracker, with
// QNV_NotImplemented, so a caller sees a clear refusal instead of a silence.
#include "AuthenticationTracker.h"

#include "AuthClient.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/TaskManager.h"
#include "TokenGrantRequestTasks.h"

#include "Platform/PlatformInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
FUserAuthOutcome NotAvailableOutcome()
{
	return FUserAuthOutcome(FUserAuthError{QNV_NotImplemented});
}
} // namespace

void FAuthenticationTracker::QueryIdToken(QNV_ZelkAccountId LocalAccountId, QNV_ZelkAccountId TargetAccountId,
	FAuthFlagResultCompletion&& Completion)
{
	(void)LocalAccountId;
	(void)TargetAccountId;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}


void FAuthenticationTracker::GenerateUserAuthByDeviceCode(int32 ScopeFlags, const TMaybe<FString>& ContinuationToken,
	FUserAuthOutcomeCompletion&& Completion)
{
	(void)ScopeFlags;
	(void)ContinuationToken;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(NotAvailableOutcome()); });
}

void FAuthenticationTracker::VerifyAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	(void)Record;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FUserAuthResult(QNV_NotImplemented)); });
}

void FAuthenticationTracker::RefreshAuth(const TStrongPtr<FTrackedUserAuth>& Record, FUserAuthResultCompletion&& Completion)
{
	(void)Record;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FUserAuthResult(QNV_NotImplemented)); });
}






void FAuthenticationTracker::LinkExternalAccount(QNV_ZelkAccountId LocalAccountId, const FString& ContinuationToken,
	FAuthFlagResultCompletion&& Completion)
{
	(void)LocalAccountId;
	(void)ContinuationToken;
	Post([Completion = std::move(Completion)]() { Completion.Invoke(FAuthFlagResult(QNV_NotImplemented)); });
}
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

bool FAuthenticationTracker::IsIntermediateResult(QNV_EResult Code)
{
	return Code == QNV_OperationWillRetry || Code == QNV_Auth_PinGrantCode || Code == QNV_Auth_MFARequired;
}

void FAuthenticationTracker::PostOutcome(FUserAuthOutcomeCompletion&& Completion, const FUserAuthOutcome& Outcome) const
{
	Post([Completion = std::move(Completion), Outcome]() { Completion.Invoke(Outcome); });
}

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

void FAuthenticationTracker::PostFlagResult(FAuthFlagResultCompletion&& Completion, const FAuthFlagResult& Result) const
{
	Post([Completion = std::move(Completion), Result]() { Completion.Invoke(Result); });
}

void FAuthenticationTracker::GenerateUserAuth(const QNV_Auth_Credentials& Credentials, const int32* ScopeFlags,
	FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const QNV_EResult Valid = FAuthClient::ValidateCredentials(Credentials, true);
	if (Valid != QNV_Success)
	{
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{Valid}));
		return;
	}
	if (Credentials.Type == QNV_LCT_AccountPortal)
	{
		// The web session of the account-portal flow does not exist on this platform yet.
		PostOutcome(std::move(Completion), FUserAuthOutcome(FUserAuthError{QNV_NotConfigured}));
		return;
	}
	if (!Pinned)
	{
		return;
	}
	RequestTokenGrant(FAuthClient::BuildGrantParameters(Credentials, ScopeFlags ? *ScopeFlags : 0, Pinned->GetDeploymentId()),
		std::move(Completion));
}

void FAuthenticationTracker::RequestTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters, FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = Pinned ? dynamic_cast<FTaskManager*>(&Pinned->GetTaskManager()) : nullptr;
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

void FAuthenticationTracker::RequestPolledTokenGrant(const FOAuthTokenGrantv2Request& GrantParameters,
	const OAuth::Schema::FOAuthDeviceAuthorization& DeviceAuthorization, FUserAuthOutcomeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FTaskManager* Tasks = Pinned ? dynamic_cast<FTaskManager*>(&Pinned->GetTaskManager()) : nullptr;
	if (!Tasks)
	{
		return;
	}
	const FString VerificationUri = DeviceAuthorization.VerificationUriComplete;
	TStrongPtr<FPolledTokenGrantRequestTask> Task = MakeBackendTask<FPolledTokenGrantRequestTask>(Pinned, GetClientBasicAuthorization(),
		GrantParameters, DeviceAuthorization,
		FPolledTokenGrantCompletion([WeakSelf = Self, VerificationUri, Completion = std::move(Completion)](const FPolledTokenGrantResult& Result) mutable {
			if (const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire())
			{
				Tracker->OnPolledTokenGrantResult(Result, VerificationUri, Completion);
			}
		}));
	PendingPolledGrants.Add(Task);
	Tasks->AddBasicAuthTask(std::move(Task));
}

void FAuthenticationTracker::OnPolledTokenGrantResult(const FPolledTokenGrantResult& Result, const FString& VerificationUri,
	FUserAuthOutcomeCompletion& Completion)
{
	const QNV_EResult* Code = Result.GetIf<1>();
	if (!Code || !IsIntermediateResult(*Code))
	{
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

void FAuthenticationTracker::KillAuth(const TStrongPtr<FTrackedUserAuth>& Record, FAuthFlagResultCompletion&& Completion)
{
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
		[WeakSelf = Self, AccountId, Completion = std::move(Completion)](FOAuthTokenRevokev2Request::FHolder& Holder) mutable {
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
			if (!Tracker->UserAuths.Remove(AccountId))
			{
				QNV_LOG(LogQNVAuth, Warning, u"Failed to remove auth token");
			}
			Tracker->PostFlagResult(std::move(Completion), FAuthFlagResult(true));
		});
	if (!Pinned || !FOAuthTokenRevokev2Request::Build(Request, Pinned, Revoke, std::move(OnDone), FBackendProgress()) || !Request)
	{
		PostFlagResult(std::move(NotSent), FAuthFlagResult(QNV_UnexpectedError));
		return;
	}
	ApplyDefaultBackendHeaders(Pinned, Request);
	QNV_LOG(LogQNVAuth, Verbose, u"Sending Kill Auth request. url=%s", u"<Redacted>");
	Request->ProcessRequest();
}

void FAuthenticationTracker::KillAuthByAccountId(QNV_ZelkAccountId AccountId, FAuthFlagResultCompletion&& Completion)
{
	const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(AccountId);
	if (!Found)
	{
		PostFlagResult(std::move(Completion), FAuthFlagResult(QNV_InvalidUser));
		return;
	}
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
	MarkUserAuthFailed(*Record);
}
} // namespace Zelk::Farlink
