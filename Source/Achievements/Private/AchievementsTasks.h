// The three requests of the achievements component to the "StatsAchievements" service, each one
// backend task over the service's operation (its model read by the backend's reader):
//
//   GET  /v2/{deployment}/definitions/achievements?locale=<locale>&iconLinks=true
//        Accept-Language: <locale, or * without one>
//   GET  /v1/{deployment}/achievements/{puid}
//   POST /v1/{deployment}/achievements/{puid}/unlock      ["id", ...] (condensed)
//
// The task's answer reaches its handler through the completion-callback queue: first
// QNV_OperationWillRetry for each attempt that will be retried, then once the final result with the
// model on success. Ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperation.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace Zelk::Farlink
{
// The request body of an unlock: the ids as a condensed JSON array of strings, in order.
FString BuildUnlockAchievementsBody(const TArray<FString>& AchievementIds);

template <typename TModel>
class TAchievementsTask final : public FProductUserBackendTask
{
public:
	// (result, the model on success else null).
	using FHandler = TCallable<void(QNV_EResult, TModel*)>;
	using FOperation = StatsAchievementsOperations::TStatsAchievementsOperation<TModel>;

	// UserId is the product user whose token the task runs with, null for a client-auth task.
	TAchievementsTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId, const FOperation& InOperation,
		FBackendRequestShape&& InShape, FHandler&& InHandler, const TCHAR* InTaskName)
		: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), UserId)
		, Platform(InPlatform)
		, Operation(InOperation)
		, Shape(std::move(InShape))
		, Handler(std::move(InHandler))
		, TaskName(InTaskName)
	{
	}

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		QNV_EResult Created = QNV_Success;
		Request = Pinned ? CreateBackendRequest(Pinned, Shape, Created) : TStrongPtr<IHttpRequest>();
		if (!Request)
		{
			const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
			FinishWithResult(Code);
			return Code;
		}
		const TWeakRef<FBackendTask> WeakThis = AsWeak();
		Operation.Bind(*Request, Pinned, [WeakThis](THttpResult<TModel>& Holder) {
			if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
			{
				static_cast<TAchievementsTask&>(*Task).OnAnswer(Holder);
			}
		});
		return QNV_Success;
	}

	void ProcessWithAuthorization(const FString& Authorization) override
	{
		if (bSent || !Request || GetState() != EBackendTaskState::Queued)
		{
			return;
		}
		bSent = true;
		SetState(EBackendTaskState::Running);
		Request->SetHeader(u"Authorization", FString(Authorization));
		ApplyDefaultBackendHeaders(Platform.Acquire(), Request);
		// Held: a refused start completes the request inside the call, which releases it.
		const TStrongPtr<IHttpRequest> Sending = Request;
		Sending->ProcessRequest();
	}

	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned || !Handler.IsSet())
		{
			return;
		}
		const QNV_EResult Delivered = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled : Result;
		PostToCallbackQueue(*Pinned, [Once = std::move(Handler), Delivered, Answer = std::move(Model)]() mutable {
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

private:
	void OnAnswer(THttpResult<TModel>& Holder)
	{
		const QNV_EResult Code = Holder.GetResultCode();
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Code == QNV_OperationWillRetry)
		{
			if (Pinned && Handler.IsSet() && !WasCancelRequested())
			{
				PostToCallbackQueue(*Pinned, [Notice = FHandler(Handler)]() { Notice.Invoke(QNV_OperationWillRetry, nullptr); });
			}
			return;
		}
		if (Code == QNV_Success && !WasCancelRequested() && Holder.GetModel())
		{
			Model = std::move(*Holder.GetModel());
			Result = QNV_Success;
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
	}

	TWeakRef<IPlatformInterface> Platform;
	FOperation Operation;
	FBackendRequestShape Shape;
	FHandler Handler;
	const TCHAR* TaskName;
	QNV_EResult Result = QNV_UnexpectedError;
	TMaybe<TModel> Model;
	bool bSent = false;
};
} // namespace Zelk::Farlink
