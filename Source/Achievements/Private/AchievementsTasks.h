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

#include "Backend/BackendOperation.h"
#include "Backend/ProductUserValueTask.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Platform/PlatformInterface.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace Zelk::Farlink
{
// The request body of an unlock: the ids as a condensed JSON array of strings, in order.
FString BuildUnlockAchievementsBody(const TArray<FString>& AchievementIds);

template <typename TModel>
class TAchievementsTask final : public TProductUserValueTask<TModel>
{
	using Super = TProductUserValueTask<TModel>;

public:
	// (result, the model on success else null).
	using FHandler = typename Super::FCompletion;
	using FOperation = StatsAchievementsOperations::TStatsAchievementsOperation<TModel>;

	// UserId is the product user whose token the task runs with, null for a client-auth task.
	TAchievementsTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId UserId, const FOperation& InOperation,
		FBackendRequestShape&& InShape, FHandler&& InHandler, const TCHAR* InTaskName)
		: Super(InPlatform, UserId, InTaskName, std::move(InHandler))
		, Operation(InOperation)
		, Shape(std::move(InShape))
	{
	}

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = this->Platform.Acquire();
		QNV_EResult Created = QNV_Success;
		this->Request = Pinned ? CreateBackendRequest(Pinned, Shape, Created) : TStrongPtr<IHttpRequest>();
		if (!this->Request)
		{
			const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
			this->FinishWithResult(Code);
			return Code;
		}
		const TWeakRef<FBackendTask> WeakThis = this->AsWeak();
		Operation.Bind(*this->Request, Pinned, [WeakThis](THttpResult<TModel>& Holder) {
			if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
			{
				static_cast<TAchievementsTask&>(*Task).OnAnswer(Holder);
			}
		});
		return QNV_Success;
	}

private:
	void OnAnswer(THttpResult<TModel>& Holder)
	{
		const QNV_EResult Code = Holder.GetResultCode();
		if (Code == QNV_OperationWillRetry)
		{
			this->PostWillRetryNotice();
			return;
		}
		if (Code == QNV_Success && !this->WasCancelRequested() && Holder.GetModel())
		{
			this->Succeed(std::move(*Holder.GetModel()));
			return;
		}
		this->FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
	}

	FOperation Operation;
	FBackendRequestShape Shape;
};
} // namespace Zelk::Farlink
