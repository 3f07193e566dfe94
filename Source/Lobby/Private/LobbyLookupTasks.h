// The lobby client's reads of the lobby service over HTTPS, each one backend task of a local
// product user over one of the service's operations (Backend/LobbyOperations.h):
//
//   GET  /v1/{deployment}/lobbies/{lobbyId}        "GetLobby": one lobby document
//   GET  /v1/{deployment}/lobbies/find/{puid}      "FindPlayerLobbies": {"sessions": [...], "count"}
//   POST /v1/{deployment}/lobbies/filter           "FilterLobbies": the same answer
//
// A lobby of another deployment (compared ignoring ASCII case) refuses a single-lobby read with
// QNV_Invalid_Deployment and is dropped from a list. The completion runs from the callback queue:
// QNV_OperationWillRetry for each attempt that will be retried, then once the final result with
// the value on success (QNV_Canceled for a task cancelled before it ran). Ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Backend/LobbyDocument.h"
#include "Backend/LobbyOperations.h"
#include "Platform/PlatformInterface.h"
#include "Services/BackendTask.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename TRequest, typename TValue>
class TLobbyLookupTask final : public FProductUserBackendTask
{
public:
	using FHolder = typename TRequest::FHolder;
	using FModel = typename FHolder::FModel;
	// (result, the value on success else null).
	using FCompletion = TCallable<void(QNV_EResult, TValue*)>;
	// The value of a successful answer, or the failure that refuses it.
	using FAccept = QNV_EResult (*)(FModel& Model, const FString& Deployment, TValue& Out);

	// The request's deployment is the platform's, filled when the request is built.
	TLobbyLookupTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId, TRequest InParams, FAccept InAccept,
		const TCHAR* InTaskName, FCompletion&& InCompletion)
		: FProductUserBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(InPlatform, InPlatform.Get())), InLocalUserId)
		, Platform(InPlatform)
		, Params(std::move(InParams))
		, Accept(InAccept)
		, TaskName(InTaskName)
		, Completion(std::move(InCompletion))
	{
	}

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (!Pinned)
		{
			FinishWithResult(QNV_UnexpectedError);
			return QNV_UnexpectedError;
		}
		Params.Deployment = Pinned->GetDeploymentId();
		const TWeakRef<FBackendTask> WeakThis = AsWeak();
		// A route that refuses an id ("", "." or "..") answers inside Build, before any request exists.
		if (!TRequest::Build(
				Request, Pinned, Params,
				[WeakThis](FHolder& Holder) {
					if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
					{
						static_cast<TLobbyLookupTask&>(*Task).OnAnswer(Holder);
					}
				},
				FBackendProgress()))
		{
			if (!GetFailureResult().HasValue())
			{
				FinishWithResult(QNV_UnexpectedError);
			}
			return GetFailureResult().Get();
		}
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
	const TRequest& GetParams() const { return Params; }

private:
	void OnAnswer(FHolder& Holder)
	{
		const QNV_EResult Code = Holder.GetResultCode();
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		if (Code != QNV_Success && Pinned)
		{
			Pinned->BroadcastProductUserResult(GetLocalUserId(), Code);
		}
		if (Code == QNV_OperationWillRetry)
		{
			if (Pinned && Completion.IsSet() && !WasCancelRequested())
			{
				PostToCallbackQueue(*Pinned, [Notice = FCompletion(Completion)]() { Notice.Invoke(QNV_OperationWillRetry, nullptr); });
			}
			return;
		}
		if (Code == QNV_Success && !WasCancelRequested() && Holder.GetModel())
		{
			TValue Accepted;
			const QNV_EResult Verdict = Accept(*Holder.GetModel(), Params.Deployment, Accepted);
			if (Verdict != QNV_Success)
			{
				FinishWithResult(Verdict);
				return;
			}
			Value = std::move(Accepted);
			Result = QNV_Success;
			FinishRequest();
			SetState(EBackendTaskState::Succeeded);
			return;
		}
		FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
	}

	TWeakRef<IPlatformInterface> Platform;
	TRequest Params;
	FAccept Accept;
	const TCHAR* TaskName;
	FCompletion Completion;
	QNV_EResult Result = QNV_UnexpectedError;
	TMaybe<TValue> Value;
	bool bSent = false;
};

using FLobbyDocumentList = TArray<Lobby::Schema::FLobbyInfoFrame>;
using FFindLobbyByIdTask = TLobbyLookupTask<FLobbyGetLobbyRequest, Lobby::Schema::FLobbyInfoFrame>;
using FFindLobbyByUserIdTask = TLobbyLookupTask<FLobbyFindPlayerLobbiesRequest, FLobbyDocumentList>;
using FFindLobbiesTask = TLobbyLookupTask<FLobbyFilterLobbiesRequest, FLobbyDocumentList>;

// The document when its public "deployment" is Deployment, else QNV_Invalid_Deployment.
QNV_EResult AcceptLobbyOfDeployment(Lobby::Schema::FLobbyInfoFrame& Model, const FString& Deployment, Lobby::Schema::FLobbyInfoFrame& Out);
// The sessions of Deployment, in answer order, each a document of its public part alone.
QNV_EResult AcceptSessionsOfDeployment(Lobby::Schema::FFilterResultDTO& Model, const FString& Deployment, FLobbyDocumentList& Out);

// The three reads, each made for LocalUserId and ready to queue behind that user's authorisation.
TStrongPtr<FFindLobbyByIdTask> MakeFindLobbyByIdTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	const FString& LobbyId, FFindLobbyByIdTask::FCompletion&& Completion);
TStrongPtr<FFindLobbyByUserIdTask> MakeFindLobbyByUserIdTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	QNV_ProductUserId TargetUserId, FFindLobbyByUserIdTask::FCompletion&& Completion);
TStrongPtr<FFindLobbiesTask> MakeFindLobbiesTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	FLobbyFilterLobbiesRequest&& Filter, FFindLobbiesTask::FCompletion&& Completion);
} // namespace Zelk::Farlink
