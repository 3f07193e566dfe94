/*
 * Turns the parameters of each session operation into an HTTP request, returned in OutRequest. A
 * Build method describes the request as a shape, made of a route with placeholders, headers, query
 * and body, and BuildSessions creates the request from it and binds the operation's handlers.
 * Heartbeat, delete, start and stop differ only in name, verb and route, so they share
 * BuildLocked. Create, upsert and the two lookups of a single session wrap their completion in
 * CheckingDeployment, which refuses a session of another deployment before the caller sees it.
 * Placeholders, headers and body must all be in the shape before BuildSessions is called.
 */
#include "Backend/SessionsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Common start of the shapes here: every route has a {deployment} part, which this fills. With
// Deployment "d1", the route "/v1/{deployment}/filter" stands for "/v1/d1/filter". Other
// placeholders in the route are left for the caller to add.
FBackendRequestShape SessionsShape(const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route, const FString& Deployment)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(SessionsOperations::ServiceName, OperationName, Verb, Route);
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Deployment});
	return Shape;
}

// Needed just for routes that contain {sessionId}; creating, filtering and the invite lookups have
// none.
void AddSessionId(FBackendRequestShape& Shape, const FString& SessionId)
{
	Shape.Placeholders.Add(FRoutePlaceholder{u"sessionId", SessionId});
}

// Fills {puid}, whose meaning depends on the route: the joining player, the invited one or the one
// whose invites or sessions are asked for.
void AddUser(FBackendRequestShape& Shape, QNV_ProductUserId UserId)
{
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", ProductUserIdToString(UserId)});
}

// Sent even when empty: the service then refuses the request, not this client.
void AddLock(FBackendRequestShape& Shape, const FString& Lock)
{
	Shape.Headers.Add(FBackendHeader{FString(SessionLockHeader), Lock});
}

// Also asks for a JSON answer, so operations with a body need not set bAcceptJson; the GET
// operations, which have none, set it themselves.
void SetJsonBody(FBackendRequestShape& Shape, FString Body)
{
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = std::move(Body);
	Shape.bAcceptJson = true;
}

// Takes the session by value because it changes it: the deployment is overwritten, so the body
// cannot disagree with the route. A Session with deployment "a" sent with Deployment "b" is
// written as "b". The id is replaced only when SessionId is set.
FString SessionBody(FSessionModel Session, const FString& Deployment, const TMaybe<FString>& SessionId)
{
	Session.deployment = Deployment;
	if (SessionId.HasValue())
	{
		Session.id = SessionId.Get();
	}
	FString Body;
	FSessionModel::ToJsonString(Body, Session);
	return Body;
}

// The request of Shape with Operation's handlers bound. A route value that cannot be one segment
// answers QNV_InvalidParameters inside the call, as the frame's builder does.
template <typename THolder>
bool BuildSessions(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FBackendRequestShape& Shape,
	const TBackendOperation<THolder>& Operation, TCallable<void(THolder&)>&& Completion, FBackendProgress&& Progress)
{
	QNV_EResult Result = QNV_Success;
	OutRequest = CreateBackendRequest(Platform, Shape, Result);
	if (Result == QNV_InvalidParameters)
	{
		// Alternative 1 of the result holds an error code. The response pointer is empty because
		// nothing was sent.
		THolder Holder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_InvalidParameters)), TStrongPtr<IHttpResponse>());
		// Runs before Build returns, so a caller must be ready for its completion inside the call
		// itself.
		Completion.Invoke(Holder);
	}
	// False has two meanings for the caller: after QNV_InvalidParameters the completion has
	// already run, while for any other Result it has not been called.
	if (!OutRequest)
	{
		return false;
	}
	// Both callbacks are moved away here, so nothing after this line may use them.
	Operation.Bind(*OutRequest, Platform, std::move(Completion), std::move(Progress));
	return true;
}

// These overloads let CheckingDeployment find the deployment in a full document as well as in a
// bare session. A further model type needs its own overload before its completion can be wrapped.
const FString& DeploymentOf(const FSessionDocument& Document)
{
	return Document.publicData.deployment;
}
const FString& DeploymentOf(const FSessionModel& Model)
{
	return Model.deployment;
}

// A session of another deployment (ASCII case aside) becomes QNV_Invalid_Deployment, its document
// dropped; retry notices and failures pass unchanged.
template <typename THolder>
TCallable<void(THolder&)> CheckingDeployment(FString Deployment, TCallable<void(THolder&)>&& Completion)
{
	// The lambda owns its copy of the deployment and the completion, since the answer can arrive
	// after Build and its parameters are gone.
	return TCallable<void(THolder&)>([Deployment = std::move(Deployment), Completion = std::move(Completion)](THolder& Holder) {
		// A holder without a model, such as a failure or a retry notice, skips the check. For a
		// request to "Abc", an answer from "abc" passes and one from "abd" is refused.
		if (const typename THolder::FModel* Model = Holder.GetModel(); Model && !(DeploymentOf(*Model) == Deployment))
		{
			// The original response goes along, so the caller can still look at the HTTP answer
			// behind the refusal.
			THolder Refused(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_Invalid_Deployment)), Holder.Response);
			Completion.Invoke(Refused);
			// Without this return the completion would run a second time, with the very session
			// just refused.
			return;
		}
		Completion.Invoke(Holder);
	});
}
} // namespace

// The route names no session, so a chosen id can travel only in the body, where SessionBody puts
// it if Params.SessionId is set.
bool FSessionsCreateSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsCreateSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"CreateSession", u"POST", u"/v1/{deployment}/sessions", Params.Deployment);
	SetJsonBody(Shape, SessionBody(Params.Session, Params.Deployment, Params.SessionId));
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::CreateSession,
		CheckingDeployment<FHolder>(Params.Deployment, std::move(Completion)), std::move(Progress));
}

// Replaces a session by PUT under the id in the route, with the lock in a header.
bool FSessionsUpsertSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsUpsertSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"UpsertSession", u"PUT", u"/v1/{deployment}/sessions/{sessionId}", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddLock(Shape, Params.Lock);
	// The empty id leaves Session.id as the caller filled it; the route already says which session
	// is meant.
	SetJsonBody(Shape, SessionBody(Params.Session, Params.Deployment, TMaybe<FString>()));
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::UpsertSession,
		CheckingDeployment<FHolder>(Params.Deployment, std::move(Completion)), std::move(Progress));
}

namespace
{
// TRequest has to offer Deployment, SessionId and Lock, and its completion must take a plain
// FBackendResultHolder, as these operations bring back no model to check.
template <typename TRequest>
bool BuildLocked(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const TRequest& Params,
	const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route, bool bFormContentType,
	const TBackendOperation<FBackendResultHolder>& Operation, TCallable<void(FBackendResultHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(OperationName, Verb, Route, Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddLock(Shape, Params.Lock);
	// The callers pass true for their POST requests and false for their DELETE requests; neither
	// kind has a body.
	Shape.bFormContentTypeWithoutBody = bFormContentType;
	return BuildSessions(OutRequest, Platform, Shape, Operation, std::move(Completion), std::move(Progress));
}
} // namespace

// Touches the session's "lastupdated" resource; there are no values to send beyond the route and
// the lock.
bool FSessionsHeartbeatSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsHeartbeatSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildLocked(OutRequest, Platform, Params, u"HeartbeatSession", u"POST", u"/v1/{deployment}/sessions/{sessionId}/lastupdated", true,
		SessionsOperations::HeartbeatSession, std::move(Completion), std::move(Progress));
}

// Uses the same route as GetSession and UpsertSession, so the verb alone makes it a deletion.
bool FSessionsDeleteSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsDeleteSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildLocked(OutRequest, Platform, Params, u"DeleteSession", u"DELETE", u"/v1/{deployment}/sessions/{sessionId}", false,
		SessionsOperations::DeleteSession, std::move(Completion), std::move(Progress));
}

// Start and stop share the "started" route: POST sets the state and DELETE takes it away.
bool FSessionsStartSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsStartSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildLocked(OutRequest, Platform, Params, u"StartSession", u"POST", u"/v1/{deployment}/sessions/{sessionId}/started", true,
		SessionsOperations::StartSession, std::move(Completion), std::move(Progress));
}

// Counterpart of StartSession; the verb must stay DELETE, as the route is the same.
bool FSessionsStopSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsStopSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	return BuildLocked(OutRequest, Platform, Params, u"StopSession", u"DELETE", u"/v1/{deployment}/sessions/{sessionId}/started", false,
		SessionsOperations::StopSession, std::move(Completion), std::move(Progress));
}

// One operation both adds and removes players, depending on bAddPlayers, and its route is under
// "/v2" where the others here are under "/v1". Adding two players sends
// {"addPlayers":true,"players":["p1","p2"]}.
bool FSessionsModifyPlayersRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsModifyPlayersRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"ModifyPlayers", u"POST", u"/v2/{deployment}/sessions/{sessionId}/publicplayers", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddLock(Shape, Params.Lock);
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteBoolField(TMaybe<FString>(FString(u"addPlayers")), Params.bAddPlayers);
	WriteJsonStringArray(Writer, TMaybe<FString>(FString(u"players")), Params.Players);
	Writer.EndObject();
	FString Body;
	// The text is taken only after EndObject, when the object is complete.
	Writer.TakeOutput(Body);
	SetJsonBody(Shape, std::move(Body));
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::ModifyPlayers, std::move(Completion), std::move(Progress));
}

// Adds a single player, named in the route, so there is no body; unlike ModifyPlayers it sends no
// lock.
bool FSessionsJoinSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsJoinSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		SessionsShape(u"JoinSession", u"POST", u"/v1/{deployment}/sessions/{sessionId}/publicplayers/{puid}", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddUser(Shape, Params.UserId);
	Shape.bFormContentTypeWithoutBody = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::JoinSession, std::move(Completion), std::move(Progress));
}

// Reads one session by id without a lock. The deployment check matters here because the answer,
// not the request, says where the session belongs.
bool FSessionsGetSessionRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsGetSessionRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"GetSession", u"GET", u"/v1/{deployment}/sessions/{sessionId}", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	Shape.bAcceptJson = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::GetSession,
		CheckingDeployment<FHolder>(Params.Deployment, std::move(Completion)), std::move(Progress));
}

// The invited player goes into the route and the inviting one into the query. With To "p2" and
// From "p1" the request ends in "/invites/p2?from=p1"; swapping the two would invite the sender.
bool FSessionsInvitePlayerRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsInvitePlayerRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		SessionsShape(u"InvitePlayer", u"POST", u"/v1/{deployment}/sessions/{sessionId}/invites/{puid}", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddUser(Shape, Params.To);
	AppendQueryParam(Shape.Query, u"from", ProductUserIdToString(Params.From));
	// The lock is optional for an invite, so unlike AddLock this leaves the header out when there
	// is none.
	SetHeaderIfSet(Shape.Headers, FString(SessionLockHeader), Params.Lock);
	Shape.bFormContentTypeWithoutBody = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::InvitePlayer, std::move(Completion), std::move(Progress));
}

// Finds the session through the player and the invite id, for a caller that does not know the
// session's id.
bool FSessionsGetSessionViaInviteRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsGetSessionViaInviteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"GetSessionViaInvite", u"GET", u"/v1/{deployment}/invites/{puid}/{inviteId}", Params.Deployment);
	AddUser(Shape, Params.UserId);
	Shape.Placeholders.Add(FRoutePlaceholder{u"inviteId", Params.InviteId});
	Shape.bAcceptJson = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::GetSessionViaInvite,
		CheckingDeployment<FHolder>(Params.Deployment, std::move(Completion)), std::move(Progress));
}

// Same route as GetSessionViaInvite without the invite id, so it lists the player's invites
// instead of fetching one session.
bool FSessionsGetAllInvitesRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsGetAllInvitesRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"GetAllInvites", u"GET", u"/v1/{deployment}/invites/{puid}", Params.Deployment);
	AddUser(Shape, Params.UserId);
	Shape.bAcceptJson = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::GetAllInvites, std::move(Completion), std::move(Progress));
}

// Names the session and the invited player, not an invite id. The route is that of InvitePlayer,
// with DELETE in place of POST.
bool FSessionsDeclineInviteRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsDeclineInviteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		SessionsShape(u"DeclineInvite", u"DELETE", u"/v1/{deployment}/sessions/{sessionId}/invites/{puid}", Params.Deployment);
	AddSessionId(Shape, Params.SessionId);
	AddUser(Shape, Params.UserId);
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::DeclineInvite, std::move(Completion), std::move(Progress));
}

// Params.Body is sent exactly as given, so the caller must supply finished JSON text.
bool FSessionsFilterSessionsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsFilterSessionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"FilterSessions", u"POST", u"/v1/{deployment}/filter", Params.Deployment);
	SetJsonBody(Shape, Params.Body);
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::FilterSessions, std::move(Completion), std::move(Progress));
}

// The player in the route is the whole filter, so this is a GET with no body and has to ask for
// JSON itself.
bool FSessionsFilterByPlayerRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSessionsFilterByPlayerRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = SessionsShape(u"FilterByPlayer", u"GET", u"/v1/{deployment}/filter/players/{puid}", Params.Deployment);
	AddUser(Shape, Params.UserId);
	Shape.bAcceptJson = true;
	return BuildSessions(OutRequest, Platform, Shape, SessionsOperations::FilterByPlayer, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
