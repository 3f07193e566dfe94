// FUserResultTask<TValue>: the base of the user-authorised backend tasks whose request yields one value.
// It keeps the outcome as a TOneOf of the value or a QNV_EResult (QNV_UnexpectedError until the
// derived task has read its response) and delivers it once to its completion through the
// completion queue. The derived task builds its request (CreateRequest, binding its own response
// handling, which sets Result and ends the task) and names itself.
//
// Created with MakeBackendTask; owned by the task manager or a task group. Ticking thread only.
#pragma once

#include "Backend/DefaultBackendHeaders.h"
#include "Backend/TaskOutcome.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "qnv_result.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename TValue>
class FUserResultTask : public FUserBackendTask
{
public:
	using FResult = TOneOf<TValue, QNV_EResult>;
	using FCompletion = TCallable<void(const FResult&)>;

	// A cancelled task delivers QNV_Canceled; any other delivers a copy of Result.
	void TriggerCompletion() override { PostTaskOutcome(Platform, Completion, Result, GetState() == EBackendTaskState::Cancelled); }

	// The failure's code while Result holds one, else 0.
	QNV_EResult GetResultCode() const { return GetOutcomeCode(Result); }

	// Once, while queued and only when the request exists.
	void ProcessWithAuthorization(const FString& Authorization) override
	{
		if (GetState() != EBackendTaskState::Queued || !Request)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		Request->SetHeader(u"Authorization", FString(Authorization));
		SendWithDefaultHeaders(Platform, Request);
	}

	// Result becomes the failure (QNV_Canceled once a cancel was asked for), then the task ends.
	void FinishWithResult(QNV_EResult Code) override
	{
		FUserBackendTask::FinishWithResult(Code);
		Result = FResult(TOneOfIndex<1>{}, GetFailureResult().Get());
	}

	bool CompleteCancelled() override { return false; }

	const FResult& GetResult() const { return Result; }

protected:
	FUserResultTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, FCompletion&& InCompletion)
		: FUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), InLocalUserId)
		, Platform(InPlatform)
		, Completion(std::move(InCompletion))
	{
	}

	// What every answer is first checked for: a failure is reported to the platform's
	// account-result listeners, then a will-retry notice goes to a copy of the completion (the final
	// outcome follows) and any other failure ends the task with its code; a success that answers a
	// request asked to cancel ends the task with QNV_Canceled. True when the answer was one of these.
	bool EndsOrRetries(QNV_EResult Code)
	{
		if (Code != QNV_Success)
		{
			if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
			{
				Pinned->BroadcastAccountResult(GetLocalUserId(), Code);
			}
			if (Code == QNV_OperationWillRetry)
			{
				PostWillRetryNotice();
				return true;
			}
			FinishWithResult(Code);
			return true;
		}
		if (WasCancelRequested())
		{
			FinishWithResult(QNV_Canceled);
			return true;
		}
		return false;
	}

	// Posts a will-retry notice to a copy of the completion; the final outcome follows later.
	void PostWillRetryNotice() { PostWillRetryOutcome(Platform, Completion, WasCancelRequested()); }

	TWeakRef<IPlatformInterface> Platform;
	FResult Result = FResult(TOneOfIndex<1>{}, QNV_UnexpectedError);
	FCompletion Completion;
};
} // namespace Zelk::Farlink
