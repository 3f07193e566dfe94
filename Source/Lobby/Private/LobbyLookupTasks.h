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

#include "Backend/LobbyDocument.h"
#include "Backend/LobbyOperations.h"
#include "Backend/ProductUserValueTask.h"
#include "Platform/PlatformInterface.h"
#include "Templates/StrongPtr.h"

#include <utility>

namespace Zelk::Farlink
{
template <typename TRequest, typename TValue>
class TLobbyLookupTask final : public TProductUserValueTask<TValue>
{
	using Super = TProductUserValueTask<TValue>;

public:
	using FHolder = typename TRequest::FHolder;
	using FModel = typename FHolder::FModel;
	// (result, the value on success else null).
	using FCompletion = typename Super::FCompletion;
	// The value of a successful answer, or the failure that refuses it.
	using FAccept = QNV_EResult (*)(FModel& Model, const FString& Deployment, TValue& Out);

	// The request's deployment is the platform's, filled when the request is built.
	TLobbyLookupTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId, TRequest InParams, FAccept InAccept,
		const TCHAR* InTaskName, FCompletion&& InCompletion)
		: Super(InPlatform, InLocalUserId, InTaskName, std::move(InCompletion))
		, Params(std::move(InParams))
		, Accept(InAccept)
	{
	}

	QNV_EResult CreateRequest() override
	{
		const TStrongPtr<IPlatformInterface> Pinned = this->Platform.Acquire();
		if (!Pinned)
		{
			this->FinishWithResult(QNV_UnexpectedError);
			return QNV_UnexpectedError;
		}
		Params.Deployment = Pinned->GetDeploymentId();
		const TWeakRef<FBackendTask> WeakThis = this->AsWeak();
		// A route that refuses an id ("", "." or "..") answers inside Build, before any request exists.
		if (!TRequest::Build(
				this->Request, Pinned, Params,
				[WeakThis](FHolder& Holder) {
					if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
					{
						static_cast<TLobbyLookupTask&>(*Task).OnAnswer(Holder);
					}
				},
				FBackendProgress()))
		{
			if (!this->GetFailureResult().HasValue())
			{
				this->FinishWithResult(QNV_UnexpectedError);
			}
			return this->GetFailureResult().Get();
		}
		return QNV_Success;
	}

	const TRequest& GetParams() const { return Params; }

private:
	void OnAnswer(FHolder& Holder)
	{
		const QNV_EResult Code = Holder.GetResultCode();
		if (Code != QNV_Success)
		{
			if (const TStrongPtr<IPlatformInterface> Pinned = this->Platform.Acquire())
			{
				Pinned->BroadcastProductUserResult(this->GetLocalUserId(), Code);
			}
		}
		if (Code == QNV_OperationWillRetry)
		{
			this->PostWillRetryNotice();
			return;
		}
		if (Code == QNV_Success && !this->WasCancelRequested() && Holder.GetModel())
		{
			TValue Accepted;
			const QNV_EResult Verdict = Accept(*Holder.GetModel(), Params.Deployment, Accepted);
			if (Verdict != QNV_Success)
			{
				this->FinishWithResult(Verdict);
				return;
			}
			this->Succeed(std::move(Accepted));
			return;
		}
		this->FinishWithResult(Code == QNV_Success ? QNV_Canceled : Code);
	}

	TRequest Params;
	FAccept Accept;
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
