// The client's own token: a client-credentials grant authorised with the client's Basic value,
// obtained at Init, renewed below "RefreshTokenThreshold", retried after a failure with an
// exponential back-off without limit, and its outcome told to the listeners and to the task
// manager's queue of client-authorised tasks.
#include "ConnectClient.h"

#include "ConnectGrantTasks.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ConnectClientFeatures.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ClientAuthApiName = u"QNV_Connect_ClientAuth";
} // namespace

// Called from Init and from the client token's timer. It ends in one of three ways: failed at
// once, waiting for the configuration, or submitted as a task.
void FConnectClient::StartClientAuth()
{
	// Lets only one grant run at a time; a second start is recorded as misuse and changes nothing.
	if (ClientAuthToken->State == EConnectTokenState::Pending)
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(ClientAuthApiName), EApiUsageKind::InvalidUsage);
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		QNV_LOG(LogQNVConnect, Warning, u"Auth Client %s already pending", *AbbreviateId(Pinned ? Pinned->GetClientId() : FString()));
		return;
	}
	// Set before the tests below, because the wait for the configuration and the reaction to a
	// lost network both recognise a running attempt by this state. During a renewal the old access
	// token remains in Fields.
	ClientAuthToken->State = EConnectTokenState::Pending;
	if (NetworkStatus == 0)
	{
		QNV_LOG(LogQNVConnect, Error, u"ConnectClientAuthTask Failed due to network disabled");
		// Moves the state on to Expired, so the back-off in RunClientTokenTimer brings the next
		// attempt.
		FailClientAuth(QNV_NetworkDisconnected);
		return;
	}
	if (!HasPlatformConfig())
	{
		// Tick queues it once the document is applied.
		bClientGrantAwaitsConfig = true;
		return;
	}
	SubmitClientAuthGrant();
}

// A missing platform or component, or one of another type, counts as no configuration, and the
// grant keeps waiting.
bool FConnectClient::HasPlatformConfig() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetSDKConfig() : TStrongPtr<IComponent>();
	const ISDKConfigClient* Config = dynamic_cast<const ISDKConfigClient*>(Component.Get());
	return Config && Config->HasAnyConfig();
}

// Polled by Tick. It returns at once unless StartClientAuth has left a grant waiting.
void FConnectClient::SubmitClientAuthGrantOnceConfigured()
{
	if (!bClientGrantAwaitsConfig)
	{
		return;
	}
	if (ClientAuthToken->State != EConnectTokenState::Pending)
	{
		// Failed meanwhile (the network went away): the back-off starts the next attempt.
		bClientGrantAwaitsConfig = false;
		return;
	}
	if (HasPlatformConfig())
	{
		// Cleared before the grant is submitted, so that later ticks do not submit it again.
		bClientGrantAwaitsConfig = false;
		SubmitClientAuthGrant();
	}
}

void FConnectClient::SubmitClientAuthGrant()
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Without a task manager the attempt must still end in a failure; left Pending, it would block
	// every later start.
	if (!Tasks)
	{
		FailClientAuth(QNV_UnexpectedError);
		return;
	}
	FQNVAuthTokenGrantRequest Grant;
	Grant.GrantType = 1;
	Grant.DeploymentId = Pinned->GetDeploymentId();
	// The completion captures Self and acquires it when it runs, so a task that outlives the
	// component ends without effect.
	TStrongPtr<FConnectTokenGrantTask> Task = MakeBackendTask<FConnectTokenGrantTask>(Pinned, std::move(Grant),
		FConnectTokenGrantTask::FCompletion([WeakSelf = Self](const FQNVAuthTokenGrantRequest::FHolder& Holder) {
			const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			const QNVAuth::Schema::FQnvTokenResponse* Answer = Holder.GetModel();
			// No model means the request failed, and its result code is passed on in place of a
			// token.
			if (!Answer)
			{
				Client->OnClientAuthComplete(FClientAuthResult(Holder.GetResultCode()));
				return;
			}
			// The answer goes into a record of its own. ClientAuthToken is not changed until
			// OnClientAuthComplete has found the new token usable.
			TStrongPtr<FConnectAuthToken> Record = MakeStrong<FConnectAuthToken>();
			FillConnectAuthToken(*Record, *Answer);
			Client->OnClientAuthComplete(FClientAuthResult(Record));
		}),
		u"FConnectGenerateClientAuthTask");
	// Both callers have already checked HasPlatformConfig before they come here.
	Task->bRequiresSdkConfig = false;
	Tasks->AddBasicAuthTask(BasicAuthorization, std::move(Task));
}

// Takes either a token record (alternative 0) or a result code (alternative 1), and sorts the
// outcome into success, failure or a mere notice of a retry.
void FConnectClient::OnClientAuthComplete(const FClientAuthResult& Result)
{
	const TStrongPtr<FConnectAuthToken>* Granted = Result.GetIf<0>();
	// A token the backend granted without an access token or without time left is no answer the
	// client can use: a failure, so that waiting tasks fail and the back-off asks again.
	const bool bUsable = Granted && (*Granted)->State == EConnectTokenState::Valid;
	QNV_LOG(LogQNVConnect, Verbose, u"ConnectClientAuthTask %s", bUsable ? u"Success" : u"Failure");
	if (!bUsable)
	{
		// A granted but unusable token carries no error code, so QNV_UnrecognizedResponse stands
		// in for it. The code is read from alternative 1 only when there is no token.
		const QNV_EResult Code = Granted ? QNV_UnrecognizedResponse : *Result.GetIf<1>();
		if (Code == QNV_OperationWillRetry)
		{
			// A notice: the grant goes on.
			return;
		}
		if (Granted)
		{
			QNV_LOG(LogQNVConnect, Warning, u"The client grant answered a token without an access token or time left");
		}
		FailClientAuth(Code);
		return;
	}
	const FConnectAuthToken& Record = **Granted;
	// Copied member by member into the existing object, so code that holds a pointer to
	// ClientAuthToken's record sees the renewed token.
	ClientAuthToken->SecondsRemaining = Record.SecondsRemaining;
	ClientAuthToken->Fields = Record.Fields;
	ClientAuthToken->bIsUserToken = Record.bIsUserToken;
	ClientAuthToken->State = Record.State;
	ClientAuthToken->ClientFeatures = Record.ClientFeatures;
	// Success ends the run of failures, so that the next failure does not inherit the long waits
	// of the earlier ones.
	ClientAuthBackoff.Restart();
	if (Record.Fields.Features.HasValue())
	{
		FString Joined;
		for (const FString& Feature : Record.Fields.Features.Get())
		{
			// The space goes in front of each name but the first: "Stats" and "Leaderboards"
			// become "Stats Leaderboards".
			Joined += Joined.IsEmpty() ? Feature : FString(u" ") + Feature;
		}
		QNV_LOG(LogQNVConnect, VeryVerbose, u"Client features enabled: '%s'", *Joined);
	}
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(ClientAuthApiName), QNV_Success);
	FinishClientAuth(QNV_Success);
}

// The common end of every failed attempt, whether it failed before a request was made or after.
// There is no limit on attempts, so a failure is never final.
void FConnectClient::FailClientAuth(QNV_EResult Result)
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(ClientAuthApiName), Result);
	// Expired is the state in which RunClientTokenTimer counts the back-off down. It is set before
	// the waiting tasks and the listeners hear of the failure.
	ClientAuthToken->State = EConnectTokenState::Expired;
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (FTaskManager* Tasks = TaskManagerOf(Pinned))
	{
		// Tasks that wait for the client's token fail now with the same result, instead of waiting
		// through the back-off.
		Tasks->FailClientAuthTasks(Result);
	}
	QNV_LOG(LogQNVConnect, Log, u"Client authentication failed, Result Code: %s", *ResultCodeToString(Result));
	FinishClientAuth(Result);
}

// Tells the listeners of success and failure alike, through the callback queue, so they never run
// inside the code that changes the token. Without a platform there is no queue and nobody is told.
void FConnectClient::FinishClientAuth(QNV_EResult Result)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [WeakSelf = Self, Result]() {
		if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
		{
			Client->ClientAuthListeners.Broadcast(Result);
		}
	});
}

// One step of the token's cycle: None starts a grant, Valid ages the token, Pending waits for the
// outcome, Expired waits out the back-off.
void FConnectClient::RunClientTokenTimer(double DeltaSeconds)
{
	FConnectAuthToken& Token = *ClientAuthToken;
	switch (Token.State)
	{
	case EConnectTokenState::None:
		StartClientAuth();
		break;
	case EConnectTokenState::Valid:
		Token.SecondsRemaining -= DeltaSeconds;
		if (Token.SecondsRemaining <= 0.0 || Token.Fields.AccessToken.IsEmpty())
		{
			// The token can no longer be used, so it leaves Valid before the new attempt starts.
			Token.State = EConnectTokenState::None;
			StartClientAuth();
		}
		else if (Token.SecondsRemaining < Settings.RefreshTokenThreshold)
		{
			StartClientAuth();
		}
		break;
	// Nothing to count here: the grant's completion or the loss of the network moves the state on.
	case EConnectTokenState::Pending:
		break;
	case EConnectTokenState::Expired:
		// The wait is shortened by the step first, then Advance is asked; an answer of 1 starts
		// the next attempt, and until then the state stays Expired.
		ClientAuthBackoff.Delay -= static_cast<float>(DeltaSeconds);
		if (ClientAuthBackoff.Advance() == 1)
		{
			StartClientAuth();
		}
		break;
	}
}

FNotificationId FConnectClient::AddClientAuthListener(TCallable<void(QNV_EResult)>&& Listener)
{
	// Copied before the original is moved into the list, because the call posted below needs a
	// listener of its own.
	TCallable<void(QNV_EResult)> Copy = Listener;
	const FNotificationId Id = ClientAuthListeners.Add(std::move(Listener));
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// A listener added after the grant succeeded would otherwise hear nothing until the next
	// renewal, so it is told of the success once. The call is posted and so does not run before
	// the caller has its id.
	if (Pinned && ClientAuthToken->State == EConnectTokenState::Valid && ClientAuthToken->HasTimeLeft())
	{
		PostToCallbackQueue(*Pinned, [Copy = std::move(Copy)]() mutable { Copy.Invoke(QNV_Success); });
	}
	return Id;
}

bool FConnectClient::RemoveClientAuthListener(FNotificationId* Id)
{
	// A null pointer or an id that is not in the list returns false and leaves the caller's id
	// unchanged; after a removal the id is set to 0.
	if (!Id || !ClientAuthListeners.Contains(*Id))
	{
		return false;
	}
	ClientAuthListeners.Remove(*Id);
	*Id = 0;
	return true;
}

bool FConnectClient::IsClientFeatureEnabled(EConnectClientFeature Feature) const
{
	// The qualified name is needed: inside this class the plain name would find this method and
	// not the free function that does the work.
	return Zelk::Farlink::IsClientFeatureEnabled(static_cast<const IConnectComponent&>(*this), Feature);
}
} // namespace Zelk::Farlink
