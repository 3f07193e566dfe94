// A backend task that runs one backend operation: it builds the operation's request with the
// frame, sends it with the "Authorization" value the task manager holds for its queue and the
// default headers, and delivers the operation's holder to its completion through the completion
// queue: QNV_OperationWillRetry (19) once per retried attempt, then the final holder once.
//
// A task cancelled in flight delivers QNV_Canceled (17) once: its handlers are unbound before the
// request is told to stop, so no payload of the cancelled request is read and no retry notice
// follows. Ticking thread only.
//
// TOperation provides FHolder and
//   static bool Build(TStrongPtr<IHttpRequest>&, const TStrongPtr<IPlatformInterface>&, const TOperation&,
//                     TCallable<void(FHolder&)>&&, FBackendProgress&&);
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/BackendOperation.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Services/BackendTask.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename TOperation>
class TBackendOperationTask : public FBackendTask
{
public:
	using FHolder = typename TOperation::FHolder;
	using FCompletion = TCallable<void(const FHolder&)>;

	TBackendOperationTask(const TStrongPtr<IPlatformInterface>& InPlatform, TOperation InOperation, FCompletion&& InCompletion,
		const TCHAR* InTaskName = u"TBackendOperationTask")
		: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())))
		, Platform(InPlatform)
		, Operation(std::move(InOperation))
		, Completion(std::move(InCompletion))
		, TaskName(InTaskName)
	{
	}

	bool RequiresSdkConfig() const override { return bRequiresSdkConfig; }

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		const TWeakRef<FBackendTask> WeakThis = AsWeak();
		TCallable<void(FHolder&)> OnResult([WeakThis](FHolder& Holder) {
			if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
			{
				static_cast<TBackendOperationTask&>(*Task).OnResult(Holder);
			}
		});
		if (!Pinned || !TOperation::Build(Request, Pinned, Operation, std::move(OnResult), FBackendProgress()))
		{
			// A refused parameter finished the task with its code inside Build.
			if (GetState() != EBackendTaskState::Finished)
			{
				FinishWithResult(QNV_UnexpectedError);
			}
			return GetFailureResult().HasValue() ? GetFailureResult().Get() : QNV_UnexpectedError;
		}
		return QNV_Success;
	}

	void ProcessWithAuthorization(const FString& Authorization) override
	{
		if (GetState() != EBackendTaskState::Queued || !Request)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		const FString& Sent = Authorization.IsEmpty() ? OwnAuthorization : Authorization;
		if (!Sent.IsEmpty())
		{
			Request->SetHeader(u"Authorization", FString(Sent));
		}
		SendWithDefaultHeaders(Platform, Request);
	}

	// A task queued without authorisation is started but not sent by the task manager: it sends on
	// its first tick, without an "Authorization" header.
	void Tick(float DeltaSeconds) override
	{
		FBackendTask::Tick(DeltaSeconds);
		if (GetState() == EBackendTaskState::Queued && Request)
		{
			ProcessWithAuthorization(FString());
		}
	}

	void Cancel() override
	{
		if (GetState() == EBackendTaskState::Running && Request)
		{
			Request->OnProcessRequestComplete().Unbind();
			Request->OnRequestWillRetry().Unbind();
			Request->OnRequestProgress().Unbind();
			FBackendTask::Cancel();
			FinishWithResult(QNV_Canceled);
			return;
		}
		FBackendTask::Cancel();
	}

	void TriggerCompletion() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned || !Completion.IsSet())
		{
			return;
		}
		if (GetState() != EBackendTaskState::Succeeded)
		{
			// Cancelled before a request, or finished with a stored code (QNV_Canceled once a cancel
			// was asked for, whatever the request reported).
			const QNV_EResult Code = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled
				: GetFailureResult().HasValue()                                 ? GetFailureResult().Get()
																				: QNV_UnexpectedError;
			const TStrongPtr<IHttpResponse> Response = Code == QNV_Canceled ? TStrongPtr<IHttpResponse>() : Final.Response;
			Final = FHolder(typename FHolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Code)), Response);
		}
		PostCallbackWithOneOf(*Pinned, std::move(Completion), std::move(Final));
		Final = FHolder();
	}

	bool CompleteCancelled() override { return false; }
	const TCHAR* GetTaskName() const override { return TaskName; }

	const TOperation& GetOperation() const { return Operation; }

	// Whether the task waits for the SDK configuration (the token grants that fetch it do not).
	bool bRequiresSdkConfig = true;
	// The "Authorization" value sent when the task manager supplies none (a task queued without
	// authorisation that carries its own credentials, such as a token grant's Basic client
	// credentials or a continuation token).
	FString OwnAuthorization;

private:
	void OnResult(FHolder& Holder)
	{
		if (Holder.GetResultCode() == QNV_OperationWillRetry)
		{
			const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
			if (Pinned && !WasCancelRequested() && Completion.IsSet())
			{
				FCompletion Copy = Completion;
				PostCallbackWithOneOf(*Pinned, std::move(Copy), Holder);
			}
			return;
		}
		Final = std::move(Holder);
		if (Final.IsSuccess() && !WasCancelRequested())
		{
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		FinishWithResult(Final.GetResultCode());
	}

	TWeakRef<IPlatformInterface> Platform;
	TOperation Operation;
	FCompletion Completion;
	FHolder Final;
	const TCHAR* TaskName;
};
} // namespace Zelk::Farlink
