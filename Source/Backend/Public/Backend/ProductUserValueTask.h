// TProductUserValueTask<TValue>: the base of the product-user tasks whose request yields one value
// and whose completion takes (result, the value on success else null). It sends the built request
// with the "Authorization" value of the user's queue and the default headers, and delivers the
// outcome through the completion queue: QNV_OperationWillRetry to a copy of the completion for each
// attempt that will be retried (PostWillRetryNotice), then once the final result (QNV_Canceled for a
// task cancelled before it ran). The derived task builds Request in CreateRequest and, on its
// answer, calls PostWillRetryNotice, Succeed or FinishWithResult.
//
// Created with MakeBackendTask; ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename TValue>
class TProductUserValueTask : public FProductUserBackendTask
{
public:
	// (result, the value on success else null).
	using FCompletion = TCallable<void(QNV_EResult, TValue*)>;

	// Once, while queued and only when the request exists.
	void ProcessWithAuthorization(const FString& Authorization) override
	{
		if (bSent || !Request || GetState() != EBackendTaskState::Queued)
		{
			return;
		}
		bSent = true;
		SetState(EBackendTaskState::Running);
		Request->SetHeader(u"Authorization", FString(Authorization));
		SendWithDefaultHeaders(Platform, Request);
	}

	// The completion moves into the posted call with the result and value: it runs once, and does
	// not need the task.
	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned || !Completion.IsSet())
		{
			return;
		}
		const QNV_EResult Delivered = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled : Result;
		PostToCallbackQueue(*Pinned, [Once = std::move(Completion), Delivered, Answer = std::move(Value)]() mutable {
			Once.Invoke(Delivered, Delivered == QNV_Success && Answer.HasValue() ? &Answer.Get() : nullptr);
		});
	}

	void FinishWithResult(QNV_EResult Code) override
	{
		FProductUserBackendTask::FinishWithResult(Code);
		Result = GetFailureResult().Get();
	}

	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return TaskName; }

protected:
	// UserId is the product user whose token the task runs with, null for a client-auth task.
	TProductUserValueTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId, const TCHAR* InTaskName,
		FCompletion&& InCompletion)
		: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), UserId)
		, Platform(InPlatform)
		, TaskName(InTaskName)
		, Completion(std::move(InCompletion))
	{
	}

	// A will-retry notice to a copy of the completion; the final result follows later.
	void PostWillRetryNotice()
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Pinned && Completion.IsSet() && !WasCancelRequested())
		{
			PostToCallbackQueue(*Pinned, [Notice = FCompletion(Completion)]() { Notice.Invoke(QNV_OperationWillRetry, nullptr); });
		}
	}

	// The task ends with success and InValue for the completion.
	void Succeed(TValue&& InValue)
	{
		Value = std::move(InValue);
		Result = QNV_Success;
		FinishRequest();
		SetState(EBackendTaskState::Succeeded);
	}

	TWeakRef<IPlatformInterface> Platform;

private:
	const TCHAR* TaskName;
	FCompletion Completion;
	QNV_EResult Result = QNV_UnexpectedError;
	TMaybe<TValue> Value;
	bool bSent = false;
};
} // namespace Zelk::Farlink
