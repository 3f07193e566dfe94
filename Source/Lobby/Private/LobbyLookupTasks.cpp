// The lobby reads' acceptance of an answer (the deployment check) and their makers.
#include "LobbyLookupTasks.h"

#include "Services/BackendTask.h"

#include <utility>

namespace Zelk::Farlink
{
// Filters lobby answers by deployment and builds the tasks that fetch them. Each maker fills in
// the request's parameters and passes one of the two accept functions, which the task calls on a
// successful answer to produce the value for its completion. A single lobby is refused on a
// mismatch, while a list is only thinned out.
QNV_EResult AcceptLobbyOfDeployment(Lobby::Schema::FLobbyInfoFrame& Model, const FString& Deployment, Lobby::Schema::FLobbyInfoFrame& Out)
{
	// FString equality ignores ASCII case.
	if (!(Model.PublicData.Deployment == Deployment))
	{
		return QNV_Invalid_Deployment;
	}
	// Acceptance empties the model into Out; a refusal leaves both untouched.
	Out = std::move(Model);
	return QNV_Success;
}

QNV_EResult AcceptSessionsOfDeployment(Lobby::Schema::FFilterResultDTO& Model, const FString& Deployment, FLobbyDocumentList& Out)
{
	Out.Reserve(Model.Results.Num());
	for (Lobby::Schema::FSessionPublicData& Session : Model.Results)
	{
		if (Session.Deployment == Deployment)
		{
			// Only the public part is filled in; the rest of the document keeps its defaults.
			Lobby::Schema::FLobbyInfoFrame Document;
			Document.PublicData = std::move(Session);
			Out.Add(std::move(Document));
		}
	}
	// A list left empty by the filter is still a success.
	return QNV_Success;
}

TStrongPtr<FFindLobbyByIdTask> MakeFindLobbyByIdTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	const FString& LobbyId, FFindLobbyByIdTask::FCompletion&& Completion)
{
	// The deployment is not set here; the task fills it in from the platform when it builds the
	// request.
	FLobbyGetLobbyRequest Params;
	Params.LobbyId = LobbyId;
	return MakeBackendTask<FFindLobbyByIdTask>(
		Platform, LocalUserId, std::move(Params), &AcceptLobbyOfDeployment, u"FFindLobbyByIdTask", std::move(Completion));
}

TStrongPtr<FFindLobbyByUserIdTask> MakeFindLobbyByUserIdTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	QNV_ProductUserId TargetUserId, FFindLobbyByUserIdTask::FCompletion&& Completion)
{
	FLobbyFindPlayerLobbiesRequest Params;
	Params.UserId = TargetUserId;
	return MakeBackendTask<FFindLobbyByUserIdTask>(
		Platform, LocalUserId, std::move(Params), &AcceptSessionsOfDeployment, u"FindLobbyByUserIdTask", std::move(Completion));
}

TStrongPtr<FFindLobbiesTask> MakeFindLobbiesTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	FLobbyFilterLobbiesRequest&& Filter, FFindLobbiesTask::FCompletion&& Completion)
{
	return MakeBackendTask<FFindLobbiesTask>(
		Platform, LocalUserId, std::move(Filter), &AcceptSessionsOfDeployment, u"FindLobbiesTask", std::move(Completion));
}
} // namespace Zelk::Farlink
