// The fifteen operations of the backend service "Sessions", response side: the Sessions service
// builds each request (verb, route, body) and sends it; the operation's Bind attaches the frame's
// handlers (BackendOperation.h), which classify the response, read the body into the operation's
// record (SessionsModels.h) and deliver the holder. Operations without a record never read the
// body. Results reach the completion on the thread that ticks the platform.
#pragma once

#include "Backend/BackendOperation.h"
#include "Backend/SessionsModels.h"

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
