// The backend tasks of the sessions component: one TBackendOperationTask per operation of the
// "Sessions" service, named as the task manager and the logs know them, and the body of the
// create and update requests filled from a local session record. Each task delivers
// QNV_OperationWillRetry once per retried attempt, then its final holder once (QNV_Canceled when
// cancelled). Ticking thread only.
#pragma once

#include "Backend/BackendOperationTask.h"
#include "Backend/SessionsOperations.h"
#include "Platform/PlatformInterface.h"
#include "Sessions/SessionModel.h"

#include <utility>

namespace Zelk::Farlink
{
using FCreateSessionTask = TBackendOperationTask<FSessionsCreateSessionRequest>;
using FUpdateSessionTask = TBackendOperationTask<FSessionsUpsertSessionRequest>;
using FSessionHeartbeatTask = TBackendOperationTask<FSessionsHeartbeatSessionRequest>;
using FDestroySessionTask = TBackendOperationTask<FSessionsDeleteSessionRequest>;
using FStartSessionTask = TBackendOperationTask<FSessionsStartSessionRequest>;
using FEndSessionTask = TBackendOperationTask<FSessionsStopSessionRequest>;
// Registers or unregisters, by the request's add flag.
using FRegisterPlayersTask = TBackendOperationTask<FSessionsModifyPlayersRequest>;
using FJoinSessionTask = TBackendOperationTask<FSessionsJoinSessionRequest>;
using FFindSessionByIdTask = TBackendOperationTask<FSessionsGetSessionRequest>;
using FSessionSendInviteTask = TBackendOperationTask<FSessionsInvitePlayerRequest>;
using FSessionRetrieveInviteTask = TBackendOperationTask<FSessionsGetSessionViaInviteRequest>;
using FSessionRetrieveAllInvitesTask = TBackendOperationTask<FSessionsGetAllInvitesRequest>;
using FSessionRejectInviteTask = TBackendOperationTask<FSessionsDeclineInviteRequest>;
using FFindSessionsTask = TBackendOperationTask<FSessionsFilterSessionsRequest>;
using FFindSessionByUserIdTask = TBackendOperationTask<FSessionsFilterByPlayerRequest>;

// The name each task runs under.
inline const TCHAR* SessionsTaskName(const FSessionsCreateSessionRequest&) { return u"CreateSessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsUpsertSessionRequest&) { return u"UpdateSessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsHeartbeatSessionRequest&) { return u"SessionHeartbeatTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsDeleteSessionRequest&) { return u"DestroySessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsStartSessionRequest&) { return u"StartSessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsStopSessionRequest&) { return u"EndSessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsModifyPlayersRequest& Request)
{
	return Request.bAddPlayers ? u"RegisterPlayersTask" : u"UnregisterPlayersTask";
}
inline const TCHAR* SessionsTaskName(const FSessionsJoinSessionRequest&) { return u"JoinSessionTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsGetSessionRequest&) { return u"FindSessionByIdTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsInvitePlayerRequest&) { return u"SessionSendInviteTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsGetSessionViaInviteRequest&) { return u"SessionRetrieveInviteTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsGetAllInvitesRequest&) { return u"SessionRetrieveAllInvitesTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsDeclineInviteRequest&) { return u"SessionRejectInviteTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsFilterSessionsRequest&) { return u"FindSessionsTask"; }
inline const TCHAR* SessionsTaskName(const FSessionsFilterByPlayerRequest&) { return u"FindSessionByUserIdTask"; }

// A task of the request, named for it; the request's deployment is the platform's.
template <typename TRequest>
TStrongPtr<TBackendOperationTask<TRequest>> MakeSessionsTask(const TStrongPtr<IPlatformInterface>& Platform, TRequest Request,
	typename TBackendOperationTask<TRequest>::FCompletion&& Completion)
{
	Request.Deployment = Platform ? Platform->GetDeploymentId() : FString();
	const TCHAR* Name = SessionsTaskName(Request);
	return MakeBackendTask<TBackendOperationTask<TRequest>>(Platform, std::move(Request), std::move(Completion), Name);
}

// The queue a sessions task runs on: the local user's, or on a server or without a user the
// client-authorised queue under the key "Sessions". False without a task manager.
bool QueueSessionsTask(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId, TStrongPtr<FBackendTask> Task);

// The body of the create and update requests from a record: its state, registered players,
// details and settings, and its advertised attributes (with "address" holding the host address
// when there is one). "deployment" is left to the request.
FSessionModel FillSessionModelFromSession(const FActiveSessionDetails& Record);
} // namespace Zelk::Farlink
