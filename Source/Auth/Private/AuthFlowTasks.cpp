/*
 * Runs two backend calls as tasks: starting a device authorization and linking an external account
 * by continuation token. CreateRequest builds the request and ties its answer to OnResponse, which
 * stores a Result and moves the task to its final state, unless the call will be retried. The
 * answer handler holds the task weakly, so an answer that arrives after the task is gone is
 * dropped.
 */
#include "AuthFlowTasks.h"

#include "AuthScopes.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/TaskOutcome.h"
#include "TokenGrantRequestTasks.h"

#include <utility>

namespace Zelk::Farlink
{
InitiateDeviceFlowTask::InitiateDeviceFlowTask(const TStrongPtr<IPlatformInterface>& InPlatform, int32 InScopeFlags,
	const TMaybe<FString>& InContinuationToken, FDeviceAuthorizationCompletion&& InCompletion)
	: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())))
	, ScopeFlags(InScopeFlags)
	, ContinuationToken(InContinuationToken)
	, Platform(InPlatform)
	, Completion(std::move(InCompletion))
{
}

bool InitiateDeviceFlowTask::RequiresSdkConfig() const
{
	return AuthTaskWaitsForSdkConfig(Platform);
}

QNV_EResult InitiateDeviceFlowTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthInitiateDeviceFlowv2Request Params;
	if (Pinned)
	{
		Params.ClientId = Pinned->GetClientId();
	}
	Params.Scope = BuildScopeText(ScopeFlags, bRequestOfflineAccess, bRequestOpenId);
	Params.ContinuationToken = ContinuationToken;
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthInitiateDeviceFlowv2Request::FHolder&)> OnDone([WeakThis](FOAuthInitiateDeviceFlowv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<InitiateDeviceFlowTask&>(*Task).OnResponse(Holder);
		}
	});
	// Pinned is tested first, so Build is not called with a platform that is gone, and Request is
	// tested only after Build has had the chance to fill it.
	if (!Pinned || !FOAuthInitiateDeviceFlowv2Request::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()) || !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void InitiateDeviceFlowTask::ProcessWithAuthorization(const FString& Authorization)
{
	(void)Authorization;
	if (GetState() != EBackendTaskState::Queued || !Request)
	{
		return;
	}
	// Set before sending: were the answer to come during the send, setting Running afterwards
	// would overwrite the final state.
	SetState(EBackendTaskState::Running);
	SendWithDefaultHeaders(Platform, Request);
}

void InitiateDeviceFlowTask::OnResponse(FOAuthInitiateDeviceFlowv2Request::FHolder& Holder)
{
	const QNV_EResult Code = Holder.GetResultCode();
	// A retry is no end: the caller gets an interim notice while Result and the state stay as they
	// are. This comes before the cancel test, which would finish a task whose call is still going
	// on.
	if (Code == QNV_OperationWillRetry)
	{
		PostWillRetryOutcome(Platform, Completion, WasCancelRequested());
		return;
	}
	// A requested cancel wins even over a successful answer.
	if (WasCancelRequested())
	{
		FinishWithResult(QNV_Canceled);
		return;
	}
	if (Code != QNV_Success)
	{
		FinishWithResult(Code);
		return;
	}
	Result = FDeviceAuthorizationResult(TOneOfIndex<0>{}, *Holder.GetModel());
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

void InitiateDeviceFlowTask::TriggerCompletion()
{
	PostTaskOutcome(Platform, Completion, Result, GetState() == EBackendTaskState::Cancelled);
}

void InitiateDeviceFlowTask::FinishWithResult(QNV_EResult Code)
{
	// The base call comes first, because it settles the failure that GetFailureResult then returns
	// for Result.
	FBackendTask::FinishWithResult(Code);
	Result = FDeviceAuthorizationResult(TOneOfIndex<1>{}, GetFailureResult().Get());
}

QNV_EResult InitiateDeviceFlowTask::GetResultCode() const
{
	return GetOutcomeCode(Result);
}

// Sends only the continuation token, without the client id and scopes that the device flow adds.
QNV_EResult ExternalAuthLinkingTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FOAuthExternalAuthLinkingv2Request Params;
	Params.Continuation = ContinuationToken;
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FOAuthExternalAuthLinkingv2Request::FHolder&)> OnDone([WeakThis](FOAuthExternalAuthLinkingv2Request::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<ExternalAuthLinkingTask&>(*Task).OnResponse(Holder);
		}
	});
	if (!Pinned || !FOAuthExternalAuthLinkingv2Request::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()) || !Request)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void ExternalAuthLinkingTask::OnResponse(FOAuthExternalAuthLinkingv2Request::FHolder& Holder)
{
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// The answer's optional "continuation" is not needed: the link is made.
	Result = FResult(TOneOfIndex<0>{}, true);
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}
} // namespace Zelk::Farlink
