/*
 * Sends token-grant requests and turns their answers into user-auth records, once for a plain
 * grant and repeatedly for a device login that waits for the user. Both tasks build the HTTP
 * request in CreateRequest, send it when ProcessWithAuthorization supplies the authorization, and
 * get the answer in OnResponse through a weak reference. The polled task also depends on Tick,
 * which enforces the login's deadline and sends the later polls; an empty Request is what tells it
 * that no poll is outstanding. Successful answers of both pass through the same record building
 * and the same check for a usable access token.
 */
#include "TokenGrantRequestTasks.h"

#include "Async/PostedCompletions.h"
#include "AuthScopes.h"
#include "Backend/BackendResponse.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ComponentFactory.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The pause between polls when the service gives none that can be kept: an interval of 0 or less
// would send the next poll the moment the last is answered, for as long as the code lives.
constexpr double DefaultPollIntervalSeconds = 5.0;

// An interval of 12 gives 12.0; 0 or -1 gives the default 5.0.
double PollIntervalSeconds(const OAuth::Schema::FOAuthDeviceAuthorization& Device)
{
	return Device.Interval > 0 ? static_cast<double>(Device.Interval) : DefaultPollIntervalSeconds;
}

QNV_ZelkAccountId InternOptionalAccountId(const TMaybe<FString>& Text)
{
	return Text.HasValue() ? ZelkAccountIdFromString(Text.Get()) : GetEmptyZelkAccountId();
}

// A record from a successful answer: state Valid, lifetimes against the backend's "Date" when it
// sent one.
FTrackedUserAuth RecordFromAnswer(const FOAuthTokenGrantv2Request::FHolder& Holder)
{
	// The record starts with the relative lifetimes of the answer; they stay in force when no
	// "Date" came. A "Date" that is there but cannot be parsed still replaces them, using the
	// local clock.
	FTrackedUserAuth Record = BuildUserAuthFromTokenResponse(*Holder.GetModel());
	Record.State = EUserAuthState::Valid;
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), FString(u"Date"));
	if (Date.HasValue())
	{
		RebaseExpiryOnServerDate(Record, Date.Get());
	}
	return Record;
}

// Whether a granted record can serve as a login: an access token, with time left by the
// service's own clock. A record without one would be refreshed at once by the tracker's tick, and
// a service that keeps answering so would be asked again on every answer.
bool IsUsableGrant(const FTrackedUserAuth& Record)
{
	if (!Record.Token.AccessToken.IsEmpty() && Record.AccessSecondsLeft > 0.0)
	{
		return true;
	}
	QNV_LOG(LogQNVAuth, Warning, u"Token grant answered without a usable access token (%s); reported as QNV_UnrecognizedResponse",
		Record.Token.AccessToken.IsEmpty() ? u"empty" : u"already expired");
	return false;
}

// Builds the request without sending it, and answers false when the platform is gone or the build
// fails. The callback holds the task weakly, so an answer that arrives after the task was
// destroyed is ignored. Dispatch casts the base task back to its concrete type, so it must match
// the type behind WeakTask.
bool BuildGrantRequest(const TWeakRef<IPlatformInterface>& Platform, const TWeakRef<FBackendTask>& WeakTask,
	const FOAuthTokenGrantv2Request& Parameters, TStrongPtr<IHttpRequest>& OutRequest,
	void (*Dispatch)(FBackendTask&, FOAuthTokenGrantv2Request::FHolder&))
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	TCallable<void(FOAuthTokenGrantv2Request::FHolder&)> OnDone([WeakTask, Dispatch](FOAuthTokenGrantv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakTask.Acquire())
		{
			Dispatch(*Task, Holder);
		}
	});
	return Pinned && FOAuthTokenGrantv2Request::Build(OutRequest, Pinned, Parameters, std::move(OnDone), FBackendProgress());
}

void SendWithAuthorization(const TWeakRef<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request, const FString& Authorization)
{
	// The header is set only now because the request was built before its authorization was known.
	Request->SetHeader(u"Authorization", FString(Authorization));
	SendWithDefaultHeaders(Platform, Request);
}
} // namespace

// Copies the answer into a record whose state is still NotStarted; RecordFromAnswer is what marks
// it Valid. Lifetimes are the relative seconds of the answer, and a missing refresh lifetime
// counts as 0. Absent account ids become the empty id.
FTrackedUserAuth BuildUserAuthFromTokenResponse(const OAuth::Schema::FOAuthTokenFields& Response)
{
	FTrackedUserAuth Record;
	Record.Token = Response;
	Record.State = EUserAuthState::NotStarted;
	Record.AccessSecondsLeft = static_cast<double>(Response.ExpiresIn);
	Record.RefreshSecondsLeft = Response.RefreshExpiresIn.HasValue() ? static_cast<double>(Response.RefreshExpiresIn.Get()) : 0.0;
	Record.VerifySecondsLeft = static_cast<double>(FAuthenticationTracker::GetVerifyTokenInterval());
	Record.AccountId = InternOptionalAccountId(Response.AccountId);
	Record.SelectedAccountId = InternOptionalAccountId(Response.SelectedAccountId);
	Record.IdToken = Response.IdToken.HasValue() ? Response.IdToken.Get() : FString();
	if (Response.Scope.HasValue())
	{
		// The scopes arrive as one text separated by spaces, and the flags are derived from the
		// split names, so the split has to come first.
		Response.Scope.Get().SplitToArray(Record.Scopes, u" ");
		Record.ScopeFlags = ScopeFlagsOfNames(Record.Scopes);
	}
	if (Response.MergedAccounts.HasValue())
	{
		Record.MergedAccountIds.Reserve(Response.MergedAccounts.Get().Num());
		for (const FString& Merged : Response.MergedAccounts.Get())
		{
			Record.MergedAccountIds.Add(ZelkAccountIdFromString(Merged));
		}
	}
	return Record;
}

// An empty or unparsable date does not fail the grant: the local UTC time takes its place, and the
// lifetimes are then only as good as the local clock.
void RebaseExpiryOnServerDate(FTrackedUserAuth& Record, const FString& DateText)
{
	int64 Now = 0;
	if (DateText.IsEmpty() || !FCalendarTime::ParseHttpDate(DateText, Now))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local calculation");
		Now = FCalendarTime::UtcNow().GetTicks();
	}
	RebaseExpiryOnServerTime(Record, Now);
}

// Replaces the relative lifetimes with the distance from Now to the absolute expiry times, all in
// calendar ticks. An expiry 3600 * TicksPerSecond ticks after Now gives 3600.0 seconds; one
// already past gives a negative number, which IsUsableGrant rejects for the access token. Without
// an absolute refresh expiry the earlier refresh lifetime stays.
void RebaseExpiryOnServerTime(FTrackedUserAuth& Record, int64 Now)
{
	const double TicksPerSecond = static_cast<double>(FCalendarTime::TicksPerSecond);
	Record.AccessSecondsLeft = static_cast<double>(Record.Token.ExpiresAt - Now) / TicksPerSecond;
	if (Record.Token.RefreshExpiresAt.HasValue())
	{
		Record.RefreshSecondsLeft = static_cast<double>(Record.Token.RefreshExpiresAt.Get() - Now) / TicksPerSecond;
	}
}

bool FTokenGrantRequestTask::RequiresSdkConfig() const
{
	return AuthTaskWaitsForSdkConfig(Platform);
}

// Answers true unless a config client is found that already has a config, so a platform that is
// gone, or a component of another type, also counts as waiting.
bool AuthTaskWaitsForSdkConfig(const TWeakRef<IPlatformInterface>& Platform)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IComponent> Component = Pinned ? Pinned->GetSDKConfig() : TStrongPtr<IComponent>();
	const ISDKConfigClient* Config = dynamic_cast<const ISDKConfigClient*>(Component.Get());
	return !Config || !Config->HasAnyConfig();
}

QNV_EResult FTokenGrantRequestTask::CreateRequest()
{
	// The downcast holds because AsWeak() below hands over this same task. The lambda captures
	// nothing, which lets it convert to the plain function pointer BuildGrantRequest takes.
	const auto Dispatch = [](FBackendTask& Task, FOAuthTokenGrantv2Request::FHolder& Holder) {
		static_cast<FTokenGrantRequestTask&>(Task).OnResponse(Holder);
	};
	if (!BuildGrantRequest(Platform, AsWeak(), GrantParameters, Request, Dispatch))
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void FTokenGrantRequestTask::ProcessWithAuthorization(const FString& Authorization)
{
	// Only a queued task with a built request is sent; the state changes before the send, so a
	// second call does nothing.
	if (GetState() != EBackendTaskState::Queued || !Request)
	{
		return;
	}
	SetState(EBackendTaskState::Running);
	SendWithAuthorization(Platform, Request, Authorization);
}

// Takes the answer to the single request. EndsOrRetries sees the code first, and when it answers
// true nothing more is done here. After that a success must hold a usable token, and the two codes
// that can carry a continuation have their body read; other codes end the task as they are.
void FTokenGrantRequestTask::OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	if (EndsOrRetries(Code))
	{
		return;
	}
	if (Code == QNV_Success)
	{
		FTrackedUserAuth Record = RecordFromAnswer(Holder);
		if (!IsUsableGrant(Record))
		{
			FinishWithResult(QNV_UnrecognizedResponse);
			return;
		}
		// The result is stored before the state becomes Succeeded, so whoever sees that state
		// finds the value in place.
		Result = FTokenGrantResult(TOneOfIndex<0>{}, FTokenGrantValue(TOneOfIndex<0>{}, std::move(Record)));
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
		return;
	}
	if (LogQNVAuth.Allows(EVerbosity::Log))
	{
		QNV_LOG(LogQNVAuth, Log, u"FTokenGrantRequestTask: Received ResultCode: %s", *ResultCodeToString(Code));
	}
	if (Code == QNV_Auth_ExternalAuthNotLinked || Code == QNV_Auth_CorrectiveActionRequired)
	{
		// With no response object an empty body is passed, which ends as QNV_UnrecognizedResponse
		// rather than as the original code.
		Result = Holder.Response ? ReadTokenGrantErrorAnswer(Code, Holder.Response->GetContent())
								 : ReadTokenGrantErrorAnswer(Code, TArray<uint8>());
		if (Result.ActiveIndex() == 0)
		{
			// A continuation is a value: the login goes on with it.
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		FinishWithResult(*Result.GetIf<1>());
		return;
	}
	FinishWithResult(Code);
}

// Makes a fresh request for each poll; CreateRequest uses it for the first and Tick for those that
// follow.
bool FPolledTokenGrantRequestTask::BuildPoll()
{
	const auto Dispatch = [](FBackendTask& Task, FOAuthTokenGrantv2Request::FHolder& Holder) {
		static_cast<FPolledTokenGrantRequestTask&>(Task).OnResponse(Holder);
	};
	return BuildGrantRequest(Platform, AsWeak(), GrantParameters, Request, Dispatch);
}

QNV_EResult FPolledTokenGrantRequestTask::CreateRequest()
{
	if (!BuildPoll())
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	// This countdown does not run while the first request is held: Tick touches it only when
	// Request is empty, and by then OnResponse has set it again.
	PollSecondsLeft = PollIntervalSeconds(DeviceAuthorization);
	return QNV_Success;
}

void FPolledTokenGrantRequestTask::Send(const FString& Authorization)
{
	SetState(EBackendTaskState::Running);
	SendWithAuthorization(Platform, Request, Authorization);
}

void FPolledTokenGrantRequestTask::ProcessWithAuthorization(const FString& Authorization)
{
	if (GetState() != EBackendTaskState::Queued || !Request)
	{
		return;
	}
	Send(Authorization);
}

// Runs the deadline and the pause between polls. The deadline is checked before the outstanding
// request, so a login that runs out ends even while a poll is unanswered. With ExpiresIn 600 the
// task still lives at exactly 600 seconds and ends with QNV_Auth_PinGrantExpired on the first tick
// beyond.
void FPolledTokenGrantRequestTask::Tick(float DeltaSeconds)
{
	if (IsDone())
	{
		return;
	}
	ElapsedSeconds += DeltaSeconds;
	if (ElapsedSeconds > static_cast<double>(DeviceAuthorization.ExpiresIn))
	{
		QNV_LOG(LogQNVAuth, Verbose, u"Token grant poll timeout");
		FinishWithResult(QNV_Auth_PinGrantExpired);
		return;
	}
	// A poll is still held, so the pause has not begun and no second one may start beside it.
	if (Request)
	{
		return;
	}
	// With 5 seconds left and ticks of 2 seconds the countdown goes 3, 1, -1, and the third tick
	// sends the poll.
	PollSecondsLeft -= DeltaSeconds;
	if (PollSecondsLeft > 0.0)
	{
		return;
	}
	QNV_LOG(LogQNVAuth, Verbose, u"Next token grant poll");
	if (!BuildPoll())
	{
		FinishWithResult(QNV_UnexpectedError);
		return;
	}
	Send(GetText());
}

// Takes the answer to one poll: a usable grant ends the task with a record, a code that means "not
// yet" drops the request and lets Tick try again, and other codes fail the login.
void FPolledTokenGrantRequestTask::OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	if (EndsOrRetries(Code))
	{
		return;
	}
	if (Code == QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Verbose, u"FPolledTokenGrantRequestTask Success");
		FTrackedUserAuth Record = RecordFromAnswer(Holder);
		if (!IsUsableGrant(Record))
		{
			FinishWithResult(QNV_UnrecognizedResponse);
			return;
		}
		Result = FPolledTokenGrantResult(TOneOfIndex<0>{}, std::move(Record));
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
		return;
	}
	// A lost connection is waited out like a pending grant, leaving the deadline in Tick to end
	// the login. A corrective action is waited out too, and its body is not read here, unlike in
	// FTokenGrantRequestTask.
	if (Code == QNV_NoConnection || Code == QNV_Auth_PinGrantPending || Code == QNV_Auth_CorrectiveActionRequired)
	{
		// The address carries the user code: it stays out of the log.
		QNV_LOG(LogQNVAuth, Verbose, u"Polling for token grant. Device auth flow to be continued at %s", u"<Redacted>");
		// The pause is counted from the answer, not from the sending, so a slow answer does not
		// shorten it.
		PollSecondsLeft = PollIntervalSeconds(DeviceAuthorization);
		// The poll is dropped (its handlers first, so nothing of it reaches this task again); the
		// task keeps running and the tick counts down to the next one.
		const TStrongPtr<IHttpRequest> Dropped = std::move(Request);
		// Dropped keeps the request alive to the end of this block, so its handlers can be unbound
		// after Request has given it up.
		Dropped->OnProcessRequestComplete().Unbind();
		Dropped->OnRequestProgress().Unbind();
		Dropped->OnRequestWillRetry().Unbind();
		Dropped->OnHeaderReceived().Unbind();
		return;
	}
	QNV_LOG(LogQNVAuth, Warning, u"Polling token grant failed");
	FinishWithResult(Code);
}

} // namespace Zelk::Farlink
