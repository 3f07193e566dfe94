/*
 * Runs two backend requests: one obtains an ID token for an account, the other fetches the public
 * keys that ID tokens are checked with. In both, CreateRequest builds the HTTP request with a
 * handler that reaches the task through a weak reference, and OnResponse turns the answer into the
 * task's Result. Result has to be stored before the state becomes Succeeded, because the
 * completion is given what Result holds.
 */
#include "IdTokenTasks.h"

#include "Backend/BackendResponse.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/TaskOutcome.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CalendarTime.h"
#include "Misc/ResultCodeText.h"
#include "Platform/PlatformInterface.h"
#include "TokenGrantRequestTasks.h"
#include "qnv_result.h"

#include <utility>

namespace Zelk::Farlink
{
QNV_EResult QueryIdTokenTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::JwtBearer;
	Grant.DeploymentId = DeploymentId;
	Grant.AccountId = TargetAccountId;
	// Weak because the task holds the request and the request holds this handler; a strong
	// reference would close a cycle.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthTokenGrantv2Request::FHolder&)> OnDone([WeakThis](FOAuthTokenGrantv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryIdTokenTask&>(*Task).OnResponse(Holder);
		}
	});
	if (!Pinned || !FOAuthTokenGrantv2Request::Build(Request, Pinned, Grant, std::move(OnDone), FBackendProgress()) || !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void QueryIdTokenTask::OnResponse(FOAuthTokenGrantv2Request::FHolder& Holder)
{
	// Past this check the answer is a success, so the model can be dereferenced below.
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// The holder ends with this call: its token is taken, not copied.
	OAuth::Schema::FOAuthTokenFields& Answer = *Holder.GetModel();
	FCachedIdToken Entry;
	if (Answer.IdToken.HasValue())
	{
		Entry.IdToken = std::move(Answer.IdToken.Get());
	}
	Entry.ExpiresAt = Answer.ExpiresAt;
	// The relative lifetime stands only if the answer has no Date header. With one, the time left
	// is recomputed from ExpiresAt: an expiry 3600 * TicksPerSecond after the server's time gives
	// 3600.0.
	Entry.SecondsLeft = static_cast<double>(Answer.ExpiresIn);
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), u"Date");
	if (Date.HasValue())
	{
		int64 ServerNow = 0;
		if (!FCalendarTime::ParseHttpDate(Date.Get(), ServerNow))
		{
			QNV_LOG(LogQNVAuth, Warning, u"Failed to parse response UTC time, using local calculation");
			ServerNow = FCalendarTime::UtcNow().GetTicks();
		}
		Entry.SecondsLeft = static_cast<double>(Entry.ExpiresAt - ServerNow) / static_cast<double>(FCalendarTime::TicksPerSecond);
	}
	Result = FResult(TOneOfIndex<0>{}, std::move(Entry));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

FAuthFetchPublicKeysTask::FAuthFetchPublicKeysTask(const TStrongPtr<IPlatformInterface>& InPlatform, const FString& ClientId,
	FCompletion&& InCompletion)
	: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), ClientId)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
{
}

QNV_EResult FAuthFetchPublicKeysTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthFetchPublicKeysv2Request::FHolder&)> OnDone([WeakThis](FOAuthFetchPublicKeysv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<FAuthFetchPublicKeysTask&>(*Task).OnResponse(Holder);
		}
	});
	if (!Pinned || !FOAuthFetchPublicKeysv2Request::Build(Request, Pinned, FOAuthFetchPublicKeysv2Request{}, std::move(OnDone), FBackendProgress())
		|| !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

// Sends only from Queued, so a second call does not send the request again.
void FAuthFetchPublicKeysTask::ProcessWithAuthorization(const FString& Authorization)
{
	if (GetState() != EBackendTaskState::Queued || !Request)
	{
		return;
	}
	SetState(EBackendTaskState::Running);
	Request->SetHeader(u"Authorization", FString(Authorization));
	SendWithDefaultHeaders(Platform, Request);
}

void FAuthFetchPublicKeysTask::TriggerCompletion()
{
	PostTaskOutcome(Platform, Completion, Result, GetState() == EBackendTaskState::Cancelled);
}

// The base call comes first because GetFailureResult is read after it to fill this task's own
// Result.
void FAuthFetchPublicKeysTask::FinishWithResult(QNV_EResult Code)
{
	FBackendTaskWithText::FinishWithResult(Code);
	Result = FResult(TOneOfIndex<1>{}, GetFailureResult().Get());
}

QNV_EResult FAuthFetchPublicKeysTask::GetResultCode() const
{
	return GetOutcomeCode(Result);
}

// The order of the checks decides what is reported: a failed answer keeps its own code even after
// a cancel request, while a good answer that arrives after one is dropped as QNV_Canceled.
void FAuthFetchPublicKeysTask::OnResponse(FOAuthFetchPublicKeysv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	// The task is not finished by a retry notice; its Result and state stay as they are until the
	// final answer.
	if (Code == QNV_OperationWillRetry)
	{
		PostWillRetryOutcome(Platform, Completion, WasCancelRequested());
		return;
	}
	if (Code != QNV_Success)
	{
		QNV_LOG(LogQNVAuth, Error, u"FAuthFetchPublicKeysTask failed with %s", *ResultCodeToString(Code));
		FinishWithResult(Code);
		return;
	}
	if (WasCancelRequested())
	{
		FinishWithResult(QNV_Canceled);
		return;
	}
	TMaybe<FString> Date;
	ReadOptionalResponseHeader(Date, Holder.Response.Get(), u"Date");
	// A set without usable keys still counts as success here.
	Result = FResult(TOneOfIndex<0>{}, ReadJsonWebKeySet(*Holder.GetModel(), Date));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}
} // namespace Zelk::Farlink
