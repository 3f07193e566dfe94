// The fifteen operations of the backend service "Sessions". Response side: the operation's Bind
// attaches the frame's handlers (BackendOperation.h), which classify the response, read the body
// into the operation's record (SessionsModels.h) and deliver the holder; operations without a
// record never read the body. Request side: one record per operation whose Build makes the
// request (verb, route, headers, body) with those handlers bound, for TBackendOperationTask.
// Route values go in as one path segment each (FillRoutePlaceholders). The operations that answer
// a whole session deliver QNV_Invalid_Deployment in place of a session of another deployment.
// Results reach the completion on the thread that ticks the platform.
#pragma once

#include "Backend/BackendOperation.h"
#include "Backend/SessionsModels.h"
#include "Containers/Array.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink::SessionsOperations
{
inline constexpr const TCHAR* ServiceName = u"Sessions";

inline constexpr TBackendOperation<FBackendResultHolder> InvitePlayer{ServiceName, u"InvitePlayer", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> DeclineInvite{ServiceName, u"DeclineInvite", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> JoinSession{ServiceName, u"JoinSession", nullptr};
inline constexpr TBackendOperation<THttpResult<FModifyPlayersResponse>> ModifyPlayers{
	ServiceName, u"ModifyPlayers", &ReadBodyUtf8<FModifyPlayersResponse, &FModifyPlayersResponse::FromJsonUtf8>};
inline constexpr TBackendOperation<FBackendResultHolder> StartSession{ServiceName, u"StartSession", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> StopSession{ServiceName, u"StopSession", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> HeartbeatSession{ServiceName, u"HeartbeatSession", nullptr};
// The three document operations share one holder type.
inline constexpr TBackendOperation<THttpResult<FSessionDocument>> UpsertSession{
	ServiceName, u"UpsertSession", &ReadBodyUtf8<FSessionDocument, &FSessionDocument::FromJsonUtf8>};
inline constexpr TBackendOperation<THttpResult<FSessionDocument>> GetSession{
	ServiceName, u"GetSession", &ReadBodyUtf8<FSessionDocument, &FSessionDocument::FromJsonUtf8>};
inline constexpr TBackendOperation<FBackendResultHolder> DeleteSession{ServiceName, u"DeleteSession", nullptr};
inline constexpr TBackendOperation<THttpResult<FSessionDocument>> CreateSession{
	ServiceName, u"CreateSession", &ReadBodyUtf8<FSessionDocument, &FSessionDocument::FromJsonUtf8>};
inline constexpr TBackendOperation<THttpResult<FSessionInviteList>> GetAllInvites{
	ServiceName, u"GetAllInvites", &ReadBodyUtf8<FSessionInviteList, &FSessionInviteList::FromJsonUtf8>};
// The public data at the root of the body, not under "publicData".
inline constexpr TBackendOperation<THttpResult<FSessionModel>> GetSessionViaInvite{
	ServiceName, u"GetSessionViaInvite", &ReadBodyUtf8<FSessionModel, &ReadSessionModelUtf8>};
// The two filter operations share one holder type.
inline constexpr TBackendOperation<THttpResult<FSessionFilterResponse>> FilterSessions{
	ServiceName, u"FilterSessions", &ReadBodyUtf8<FSessionFilterResponse, &FSessionFilterResponse::FromJsonUtf8>};
inline constexpr TBackendOperation<THttpResult<FSessionFilterResponse>> FilterByPlayer{
	ServiceName, u"FilterByPlayer", &ReadBodyUtf8<FSessionFilterResponse, &FSessionFilterResponse::FromJsonUtf8>};
} // namespace Zelk::Farlink::SessionsOperations

namespace Zelk::Farlink
{
// The header that carries a session's lock on the owner's requests.
inline constexpr const TCHAR* SessionLockHeader = u"x-zelk-locks";

#define QNV_SESSIONS_REQUEST_BUILD(Record)                                                                            \
	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const Record& Params, \
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);

// POST /v1/{deployment}/sessions with the session as its body; "deployment" is written as
// Deployment, and "id" as SessionId when that is set.
struct FSessionsCreateSessionRequest
{
	using FHolder = THttpResult<FSessionDocument>;
	FString Deployment;
	FSessionModel Session;
	TMaybe<FString> SessionId;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsCreateSessionRequest)
};

// PUT /v1/{deployment}/sessions/{sessionId} with the session as its body and the lock.
struct FSessionsUpsertSessionRequest
{
	using FHolder = THttpResult<FSessionDocument>;
	FString Deployment;
	FString SessionId;
	FString Lock;
	FSessionModel Session;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsUpsertSessionRequest)
};

// The four owner requests without a body, each with the lock: POST .../lastupdated (heartbeat),
// DELETE the session, POST .../started (start), DELETE .../started (stop).
struct FSessionsLockedRequest
{
	FString Deployment;
	FString SessionId;
	FString Lock;
};
struct FSessionsHeartbeatSessionRequest : FSessionsLockedRequest
{
	using FHolder = FBackendResultHolder;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsHeartbeatSessionRequest)
};
struct FSessionsDeleteSessionRequest : FSessionsLockedRequest
{
	using FHolder = FBackendResultHolder;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsDeleteSessionRequest)
};
struct FSessionsStartSessionRequest : FSessionsLockedRequest
{
	using FHolder = FBackendResultHolder;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsStartSessionRequest)
};
struct FSessionsStopSessionRequest : FSessionsLockedRequest
{
	using FHolder = FBackendResultHolder;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsStopSessionRequest)
};

// POST /v2/{deployment}/sessions/{sessionId}/publicplayers {"addPlayers", "players"} with the lock.
struct FSessionsModifyPlayersRequest : FSessionsLockedRequest
{
	using FHolder = THttpResult<FModifyPlayersResponse>;
	bool bAddPlayers = true;
	TArray<FString> Players;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsModifyPlayersRequest)
};

// POST /v1/{deployment}/sessions/{sessionId}/publicplayers/{puid}: UserId joins.
struct FSessionsJoinSessionRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	FString SessionId;
	QNV_ProductUserId UserId = nullptr;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsJoinSessionRequest)
};

// GET /v1/{deployment}/sessions/{sessionId}: the document.
struct FSessionsGetSessionRequest
{
	using FHolder = THttpResult<FSessionDocument>;
	FString Deployment;
	FString SessionId;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsGetSessionRequest)
};

// POST /v1/{deployment}/sessions/{sessionId}/invites/{puid}?from=<sender>; the lock only when set.
struct FSessionsInvitePlayerRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	FString SessionId;
	TMaybe<FString> Lock;
	QNV_ProductUserId From = nullptr;
	QNV_ProductUserId To = nullptr;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsInvitePlayerRequest)
};

// GET /v1/{deployment}/invites/{puid}/{inviteId}: the invite's session, public part at the root.
struct FSessionsGetSessionViaInviteRequest
{
	using FHolder = THttpResult<FSessionModel>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;
	FString InviteId;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsGetSessionViaInviteRequest)
};

// GET /v1/{deployment}/invites/{puid}: the user's invites.
struct FSessionsGetAllInvitesRequest
{
	using FHolder = THttpResult<FSessionInviteList>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsGetAllInvitesRequest)
};

// DELETE /v1/{deployment}/sessions/{sessionId}/invites/{puid}: UserId declines.
struct FSessionsDeclineInviteRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	FString SessionId;
	QNV_ProductUserId UserId = nullptr;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsDeclineInviteRequest)
};

// POST /v1/{deployment}/filter with the caller's filter object as its body.
struct FSessionsFilterSessionsRequest
{
	using FHolder = THttpResult<FSessionFilterResponse>;
	FString Deployment;
	FString Body;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsFilterSessionsRequest)
};

// GET /v1/{deployment}/filter/players/{puid}: the sessions holding the player.
struct FSessionsFilterByPlayerRequest
{
	using FHolder = THttpResult<FSessionFilterResponse>;
	FString Deployment;
	QNV_ProductUserId UserId = nullptr;
	QNV_SESSIONS_REQUEST_BUILD(FSessionsFilterByPlayerRequest)
};

#undef QNV_SESSIONS_REQUEST_BUILD
} // namespace Zelk::Farlink
