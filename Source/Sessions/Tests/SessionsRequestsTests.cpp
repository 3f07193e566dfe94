// The requests of the sessions tasks as the platform would send them (verb, path, headers, body),
// route values kept to one path segment, the deployment check of the answers that carry a whole
// session, and the body filled from a local record.
#include "SessionsTestSupport.h"
#include "FakeHttpResponse.h"
#include "Sessions/SessionsTasks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// A plain-text copy of what Build produced, so the checks need no HTTP types. If Build makes no
// request, the texts stay empty and only bBuilt, TaskName and Results tell what happened.
struct FBuiltRequest
{
	// What Build returned; false means the operation was refused before any request existed.
	bool bBuilt = false;
	std::string Verb;
	// The URL after the platform's base URL of the service.
	std::string Path;
	std::string Lock;
	// Needed next to Lock because an absent header and one with an empty value both read as an
	// empty text.
	bool bHasLock = false;
	std::string ContentType;
	std::string Accept;
	std::string Body;
	std::string TaskName;
	// Codes reported through the completion handler during Build: none for a built request, one
	// for a refused one.
	std::vector<QNV_EResult> Results;
};

// Passes the request through MakeSessionsTask and builds from the task's own operation. The cases
// leave Deployment empty and still expect the id in the path, so handing the raw request to Build
// would test something else. Answer below skips the task and therefore sets the deployment itself.
template <typename TRequest>
FBuiltRequest BuildSessionsRequest(FSessionsPlatform& Fixture, TRequest Request)
{
	FBuiltRequest Out;
	const TStrongPtr<IPlatformInterface> Platform = Fixture.Platform->AsShared();
	// The completion is left empty because the task is used here only for its name and its
	// operation.
	const auto Task = MakeSessionsTask(Platform, std::move(Request), typename TBackendOperationTask<TRequest>::FCompletion());
	Out.TaskName = Utf8Of(FString(Task->GetTaskName()));
	TStrongPtr<IHttpRequest> Http;
	// The handler writes into Out through this pointer, so it may run only while Out is alive.
	// This helper never sends the request, so a code can come only from Build itself.
	std::vector<QNV_EResult>* Results = &Out.Results;
	Out.bBuilt = TRequest::Build(Http, Platform, Task->GetOperation(),
		TCallable<void(typename TRequest::FHolder&)>([Results](typename TRequest::FHolder& Holder) { Results->push_back(Holder.GetResultCode()); }),
		FBackendProgress());
	// A refused operation leaves no request to read, but its result code is already in Out.
	if (!Http)
	{
		return Out;
	}
	const std::string Base = Utf8Of(Platform->GetBaseURL(FString(u"Sessions"), FString(u"")));
	const std::string Url = Utf8Of(Http->GetURL());
	// Strips the base URL only when the URL starts with it. Otherwise the full URL is kept, so a
	// wrong host or service shows up in the failed path comparison.
	Out.Path = Url.rfind(Base, 0) == 0 ? Url.substr(Base.size()) : Url;
	Out.Verb = Utf8Of(Http->GetVerb());
	for (const FString& Header : Http->GetAllHeaders())
	{
		const std::string Line = Utf8Of(Header);
		// Tests for a prefix: the name must stand at the start of the line, in this letter case.
		// The value plays no part, so an empty lock counts as present.
		if (Line.rfind("x-zelk-locks:", 0) == 0)
		{
			Out.bHasLock = true;
		}
	}
	Out.Lock = Utf8Of(Http->GetHeader(FString(SessionLockHeader)));
	Out.ContentType = Utf8Of(Http->GetHeader(FString(u"Content-Type")));
	Out.Accept = Utf8Of(Http->GetHeader(FString(u"Accept")));
	const TArray<uint8>& Content = Http->GetContent();
	// The length is given explicitly because the content is raw bytes with no terminator; a
	// request without a body yields an empty text.
	Out.Body.assign(reinterpret_cast<const char*>(Content.GetData()), Content.Num());
	return Out;
}

// For request types that have both a session id and a plain text lock. The other fields keep their
// defaults, and callers such as ModifyPlayers fill in what they need afterwards.
template <typename TRequest>
TRequest Locked(const char16_t* SessionId, const char16_t* Lock)
{
	TRequest Request;
	Request.SessionId = FString(SessionId);
	Request.Lock = FString(Lock);
	return Request;
}

struct FRequestCase
{
	const char* Label;
	// Deferred until the loop runs, so a failure inside it is reported under the label of its
	// case.
	std::function<FBuiltRequest(FSessionsPlatform&)> Build;
	const char* TaskName;
	const char* Verb;
	// With "DEP" for the deployment id.
	std::string Path;
	// Null: no "x-zelk-locks" header.
	const char* Lock;
	// An empty text here, or in Accept, expects the header to be missing or empty; the check does
	// not tell these two apart.
	const char* ContentType;
	const char* Accept;
	// "*" skips the comparison. In other bodies the first "DEP" is replaced by the deployment id.
	std::string Body;
};

// Expected on the POST requests that have no body, such as heartbeat and join; the GET and DELETE
// cases expect no content type. It has static storage because the cases keep its c_str() pointer.
const std::string FormType = "application/x-www-form-urlencoded";

// Each row is built against one shared fixture and compared field by field. Nothing is answered,
// so only the outgoing side is covered here.
TEST(SessionsRequests, EachOperationSendsItsVerbRouteHeadersAndBody)
{
	FSessionsPlatform Fixture;
	const QNV_ProductUserId Local = Fixture.Local;
	const QNV_ProductUserId Other = Fixture.Other;
	const std::string LocalText = "00000000000000000000000000000a01";
	const std::string OtherText = "00000000000000000000000000000b02";
	// Registering and unregistering share one request type and one route. The flag alone decides
	// the task name and the addPlayers value in the body.
	const auto ModifyPlayers = [](bool bAdd) {
		FSessionsModifyPlayersRequest Request = Locked<FSessionsModifyPlayersRequest>(u"s1", u"");
		Request.bAddPlayers = bAdd;
		Request.Players = {FString(u"p1"), FString(u"p2")};
		return Request;
	};
	const FRequestCase Cases[] = {
		{"create", [](FSessionsPlatform& F) {
			 FSessionsCreateSessionRequest Request;
			 // Set differently from SessionId on purpose: the expected body has "chosen", so the
			 // request's own id must win over the one in the session model.
			 Request.Session.id = FString(u"ignored");
			 Request.Session.bucket = FString(u"b");
			 Request.SessionId = FString(u"chosen");
			 return BuildSessionsRequest(F, Request);
		 },
			"CreateSessionTask", "POST", "/v1/DEP/sessions", nullptr, "application/json", "application/json",
			"{\"deployment\":\"DEP\",\"id\":\"chosen\",\"bucket\":\"b\",\"settings\":{\"maxPublicPlayers\":0,\"allowInvites\":false,"
			"\"shouldAdvertise\":false,\"allowReadById\":false,\"allowJoinViaPresence\":false,\"allowJoinInProgress\":false,"
			"\"allowConferenceRoom\":false,\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":0,"
			"\"openPublicPlayers\":0,\"publicPlayers\":[],\"started\":false,\"attributes\":{}}"},
		{"upsert with an empty lock", [](FSessionsPlatform& F) {
			 // An empty lock is still sent as a header with no value, which is why this row
			 // expects "" and not null.
			 FSessionsUpsertSessionRequest Request = Locked<FSessionsUpsertSessionRequest>(u"s1", u"");
			 Request.Session.id = FString(u"s1");
			 return BuildSessionsRequest(F, Request);
		 },
			"UpdateSessionTask", "PUT", "/v1/DEP/sessions/s1", "", "application/json", "application/json", "*"},
		{"heartbeat", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, Locked<FSessionsHeartbeatSessionRequest>(u"s1", u"L")); },
			"SessionHeartbeatTask", "POST", "/v1/DEP/sessions/s1/lastupdated", "L", FormType.c_str(), "", ""},
		{"delete", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, Locked<FSessionsDeleteSessionRequest>(u"s1", u"L")); },
			"DestroySessionTask", "DELETE", "/v1/DEP/sessions/s1", "L", "", "", ""},
		{"start", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, Locked<FSessionsStartSessionRequest>(u"s1", u"L")); },
			"StartSessionTask", "POST", "/v1/DEP/sessions/s1/started", "L", FormType.c_str(), "", ""},
		{"stop", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, Locked<FSessionsStopSessionRequest>(u"s1", u"L")); },
			"EndSessionTask", "DELETE", "/v1/DEP/sessions/s1/started", "L", "", "", ""},
		{"register", [ModifyPlayers](FSessionsPlatform& F) { return BuildSessionsRequest(F, ModifyPlayers(true)); }, "RegisterPlayersTask",
			"POST", "/v2/DEP/sessions/s1/publicplayers", "", "application/json", "application/json",
			"{\"addPlayers\":true,\"players\":[\"p1\",\"p2\"]}"},
		{"unregister", [ModifyPlayers](FSessionsPlatform& F) { return BuildSessionsRequest(F, ModifyPlayers(false)); },
			"UnregisterPlayersTask", "POST", "/v2/DEP/sessions/s1/publicplayers", "", "application/json", "application/json",
			"{\"addPlayers\":false,\"players\":[\"p1\",\"p2\"]}"},
		{"join", [Local](FSessionsPlatform& F) { return BuildSessionsRequest(F, FSessionsJoinSessionRequest{FString(), FString(u"s1"), Local}); },
			"JoinSessionTask", "POST", "/v1/DEP/sessions/s1/publicplayers/" + LocalText, nullptr, FormType.c_str(), "", ""},
		{"get", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, FSessionsGetSessionRequest{FString(), FString(u"s1")}); },
			"FindSessionByIdTask", "GET", "/v1/DEP/sessions/s1", nullptr, "", "application/json", ""},
		{"invite without lock", [Local, Other](FSessionsPlatform& F) {
			 // The lock of an invite is optional. Left unset, it must produce no header at all;
			 // the next row sets it to an empty text and expects the header. In both, the invited
			 // user is in the path and the sender in the query.
			 return BuildSessionsRequest(F, FSessionsInvitePlayerRequest{FString(), FString(u"s1"), TMaybe<FString>(), Local, Other});
		 },
			"SessionSendInviteTask", "POST", "/v1/DEP/sessions/s1/invites/" + OtherText + "?from=" + LocalText, nullptr, FormType.c_str(), "",
			""},
		{"invite with an empty lock", [Local, Other](FSessionsPlatform& F) {
			 return BuildSessionsRequest(F, FSessionsInvitePlayerRequest{FString(), FString(u"s1"), TMaybe<FString>(FString()), Local, Other});
		 },
			"SessionSendInviteTask", "POST", "/v1/DEP/sessions/s1/invites/" + OtherText + "?from=" + LocalText, "", FormType.c_str(), "", ""},
		{"invite read", [Local](FSessionsPlatform& F) {
			 // The route names the invited user first and the invite id after it; no session id is
			 // involved.
			 return BuildSessionsRequest(F, FSessionsGetSessionViaInviteRequest{FString(), Local, FString(u"inv-1")});
		 },
			"SessionRetrieveInviteTask", "GET", "/v1/DEP/invites/" + LocalText + "/inv-1", nullptr, "", "application/json", ""},
		{"all invites", [Local](FSessionsPlatform& F) { return BuildSessionsRequest(F, FSessionsGetAllInvitesRequest{FString(), Local}); },
			"SessionRetrieveAllInvitesTask", "GET", "/v1/DEP/invites/" + LocalText, nullptr, "", "application/json", ""},
		{"decline", [Local](FSessionsPlatform& F) {
			 return BuildSessionsRequest(F, FSessionsDeclineInviteRequest{FString(), FString(u"s1"), Local});
		 },
			"SessionRejectInviteTask", "DELETE", "/v1/DEP/sessions/s1/invites/" + LocalText, nullptr, "", "", ""},
		{"filter", [](FSessionsPlatform& F) { return BuildSessionsRequest(F, FSessionsFilterSessionsRequest{FString(), FString(u"{\"criteria\":[]}")}); },
			"FindSessionsTask", "POST", "/v1/DEP/filter", nullptr, "application/json", "application/json", "{\"criteria\":[]}"},
		{"filter by player", [Local](FSessionsPlatform& F) { return BuildSessionsRequest(F, FSessionsFilterByPlayerRequest{FString(), Local}); },
			"FindSessionByUserIdTask", "GET", "/v1/DEP/filter/players/" + LocalText, nullptr, "", "application/json", ""},
	};
	const std::string Deployment = Utf8Of(Fixture.Platform->GetDeploymentId());
	// With an empty id the replaced paths would still compare, but would no longer prove that the
	// deployment is in the route.
	ASSERT_FALSE(Deployment.empty());
	for (const FRequestCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		const FBuiltRequest Built = Case.Build(Fixture);
		ASSERT_TRUE(Built.bBuilt);
		EXPECT_EQ(Built.TaskName, Case.TaskName);
		EXPECT_EQ(Built.Verb, Case.Verb);
		std::string Path = Case.Path;
		// Every Path in the table must contain "DEP": if find fails, replace throws
		// std::out_of_range. Only the first occurrence is replaced.
		Path.replace(Path.find("DEP"), 3, Deployment);
		EXPECT_EQ(Built.Path, Path);
		// Both lock checks are needed: this one separates a missing header from an empty one, the
		// next compares the value.
		EXPECT_EQ(Built.bHasLock, Case.Lock != nullptr);
		EXPECT_EQ(Built.Lock, Case.Lock ? Case.Lock : "");
		EXPECT_EQ(Built.ContentType, Case.ContentType);
		EXPECT_EQ(Built.Accept, Case.Accept);
		if (Case.Body != "*")
		{
			std::string Body = Case.Body;
			// Guarded, unlike the path, because only the create body carries the deployment id.
			if (const size_t At = Body.find("DEP"); At != std::string::npos)
			{
				Body.replace(At, 3, Deployment);
			}
			EXPECT_EQ(Built.Body, Body);
		}
		// A request that was built but not answered must not have reported a result yet.
		EXPECT_TRUE(Built.Results.empty());
	}
}

// Values put into a route are percent-encoded, so a slash or question mark inside an id cannot
// start a new segment or a query. An empty value would drop a segment and is refused.
TEST(SessionsRequests, RouteValuesStayOneSegmentAndAnEmptyOneIsRefused)
{
	FSessionsPlatform Fixture;
	// An invite id from another user cannot reach another route.
	const FBuiltRequest Invite =
		BuildSessionsRequest(Fixture, FSessionsGetSessionViaInviteRequest{FString(), Fixture.Local, FString(u"../x/y?z=1")});
	ASSERT_TRUE(Invite.bBuilt);
	EXPECT_EQ(Invite.Path.find("/y?"), std::string::npos) << Invite.Path;
	// The dots stay as they are, while "/" becomes %2F, "?" becomes %3F and "=" becomes %3D, so
	// the whole id is one segment.
	EXPECT_NE(Invite.Path.find("..%2Fx%2Fy%3Fz%3D1"), std::string::npos) << Invite.Path;

	const FBuiltRequest Slash = BuildSessionsRequest(Fixture, Locked<FSessionsHeartbeatSessionRequest>(u"a/b?c", u"L"));
	ASSERT_TRUE(Slash.bBuilt);
	// The fixed tail of the route must still follow the encoded id.
	EXPECT_NE(Slash.Path.find("/sessions/a%2Fb%3Fc/lastupdated"), std::string::npos) << Slash.Path;

	const FBuiltRequest Empty = BuildSessionsRequest(Fixture, Locked<FSessionsDeleteSessionRequest>(u"", u"L"));
	EXPECT_FALSE(Empty.bBuilt);
	// The refusal is reported through the handler before Build returns, exactly once and with no
	// request made.
	EXPECT_EQ(Empty.Results, std::vector<QNV_EResult>{QNV_InvalidParameters});
}

// The public part of a session, valid except for whatever deployment is passed in. Callers wrap it
// in "publicData" or, for the invite read, send it bare. The id is inserted without JSON escaping,
// so it must contain no quotes or backslashes.
std::string SessionJson(const std::string& Deployment)
{
	return "{\"deployment\":\"" + Deployment
		+ "\",\"id\":\"s1\",\"bucket\":\"b\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":true,\"shouldAdvertise\":true,"
		  "\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,\"allowConferenceRoom\":false,"
		  "\"checkSanctions\":false,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":0,\"openPublicPlayers\":4,"
		  "\"publicPlayers\":[],\"started\":false,\"attributes\":{}}";
}

// Answers the built request with Status and Body through its bound handler.
template <typename TRequest>
std::vector<QNV_EResult> Answer(FSessionsPlatform& Fixture, TRequest Request, int32 Status, const std::string& Body)
{
	const TStrongPtr<IPlatformInterface> Platform = Fixture.Platform->AsShared();
	// No task fills in the deployment on this path, and the handler needs it to compare with the
	// one in the answer.
	Request.Deployment = Platform->GetDeploymentId();
	std::vector<QNV_EResult> Results;
	TStrongPtr<IHttpRequest> Http;
	// The handler captures Results by reference. That holds because it is executed below, before
	// this function returns.
	EXPECT_TRUE(TRequest::Build(Http, Platform, Request,
		TCallable<void(typename TRequest::FHolder&)>([&Results](typename TRequest::FHolder& Holder) { Results.push_back(Holder.GetResultCode()); }),
		FBackendProgress()));
	const TStrongPtr<FFakeHttpResponse> Response = FFakeHttpResponse::Make(Status);
	Response->SetHeader(FString(u"Content-Type"), FString(u"application/json"));
	Response->SetContentAsString(FStringOf(Body));
	const FHttpRequestCompleteDelegate Handler = Http->OnProcessRequestComplete();
	// Runs the handler that Build bound to the request, so parsing, the deployment check and the
	// result code are those of the real operation, with no network involved.
	Handler.Execute(Http, Response, true);
	return Results;
}

// Covers the reads, the creation and the update, all of which take a whole session from the
// answer. A session is accepted only if its deployment equals the request's apart from letter
// case.
TEST(SessionsRequests, AWholeSessionOfAnotherDeploymentIsRefused)
{
	FSessionsPlatform Fixture;
	std::string Deployment = Utf8Of(Fixture.Platform->GetDeploymentId());
	std::string OtherCase = Deployment;
	for (char& Letter : OtherCase)
	{
		// Swaps the case of every letter and leaves digits and hyphens alone: "aB-1" becomes
		// "Ab-1". The casts to unsigned char keep islower within its valid range.
		Letter = static_cast<char>(std::islower(static_cast<unsigned char>(Letter)) ? std::toupper(Letter) : std::tolower(Letter));
	}
	const std::string Document = "{\"publicData\":" + SessionJson(OtherCase) + "}";
	const std::string Foreign = "{\"publicData\":" + SessionJson("elsewhere") + "}";
	// A session that names no deployment counts as foreign, not as a match for any.
	const std::string Empty = "{\"publicData\":" + SessionJson("") + "}";
	using R = std::vector<QNV_EResult>;
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionRequest{FString(), FString(u"s1")}, 200, Document), R{QNV_Success});
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionRequest{FString(), FString(u"s1")}, 200, Foreign), R{QNV_Invalid_Deployment});
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionRequest{FString(), FString(u"s1")}, 200, Empty), R{QNV_Invalid_Deployment});
	EXPECT_EQ(Answer(Fixture, FSessionsCreateSessionRequest{}, 200, Foreign), R{QNV_Invalid_Deployment});
	EXPECT_EQ(Answer(Fixture, Locked<FSessionsUpsertSessionRequest>(u"s1", u"L"), 200, Foreign), R{QNV_Invalid_Deployment});
	// The invite read carries the public part at the root.
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionViaInviteRequest{FString(), Fixture.Local, FString(u"i")}, 200, SessionJson(OtherCase)),
		R{QNV_Success});
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionViaInviteRequest{FString(), Fixture.Local, FString(u"i")}, 200, SessionJson("elsewhere")),
		R{QNV_Invalid_Deployment});
	// Failures pass unchanged.
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionRequest{FString(), FString(u"s1")}, 404, "not json"), R{QNV_NotFound});
	// The deployment is right here, so that check passes; the answer fails because privateData is
	// a number where an object is expected.
	EXPECT_EQ(Answer(Fixture, FSessionsGetSessionRequest{FString(), FString(u"s1")}, 200, "{\"publicData\":" + SessionJson(Deployment) + ",\"privateData\":7}"),
		R{QNV_UnrecognizedResponse});
}

// Shows which parts of a local record reach the backend and in what form, first through the
// permission flags and then through the complete JSON.
TEST(SessionsRequests, TheBodyOfARecordFollowsItsStatePlayersPermissionAndAdvertisedAttributes)
{
	FSessionsPlatform Fixture;
	// Starting already counts as started in the body, so the JSON below expects true before the
	// session is in progress.
	const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game", QNV_OSS_Starting);
	Record->RegisteredPlayers.Add(FString(u"p1"));
	FSessionDetails& Details = Record->Details;
	Details.SessionId = FString(u"s1");
	// Taken over as it stands, not worked out from the players; totalPlayers, by contrast, is 1
	// because one player is registered.
	Details.NumOpenPublicConnections = 3;
	// Has no field of its own in the body; it is sent as the attribute ADDRESS_s.
	Details.HostAddr = FString(u"10.0.0.1:7777");
	Details.Settings.BucketId = FString(u"mode");
	Details.Settings.NumPublicConnections = 4;
	Details.Settings.bInvitesAllowed = false;
	Details.Settings.bSanctionsEnabled = true;
	// The sent key is the name in upper case plus a suffix for the value type, so "level" with an
	// int64 becomes LEVEL_l and "ratio" with a double becomes RATIO_d. The cast to int64 fixes the
	// type.
	Details.Settings.Attributes.Put(FString(u"level"), FAttributeEntry{FAttributeValue(int64(3)), QNV_SAAT_Advertise});
	// Not advertised, so it must be missing from the JSON.
	Details.Settings.Attributes.Put(FString(u"hidden"), FAttributeEntry{FAttributeValue(true), QNV_SAAT_DontAdvertise});
	Details.Settings.Attributes.Put(FString(u"ratio"), FAttributeEntry{FAttributeValue(0.5), QNV_SAAT_Advertise});

	struct FLevelCase
	{
		int32 Level;
		bool bAdvertise;
		bool bReadById;
	};
	// Presence sessions can be read by id but are not advertised, and invite-only ones are
	// neither. The value 9 expects the same closed result as invite-only, so such a level grants
	// nothing.
	for (const FLevelCase& Case : {FLevelCase{QNV_OSPF_PublicAdvertised, true, true}, FLevelCase{QNV_OSPF_JoinViaPresence, false, true},
			 FLevelCase{QNV_OSPF_InviteOnly, false, false}, FLevelCase{9, false, false}})
	{
		// Changes the shared record, so the last level, 9, is still set when the JSON is made
		// below. That is why all three flags are false there.
		Details.Settings.PermissionLevel = Case.Level;
		const FSessionModel Model = FillSessionModelFromSession(*Record);
		EXPECT_EQ(Model.settings.shouldAdvertise, Case.bAdvertise) << Case.Level;
		EXPECT_EQ(Model.settings.allowReadById, Case.bReadById) << Case.Level;
		// Joining via presence follows the same rule as reading by id, so one expected value
		// serves both.
		EXPECT_EQ(Model.settings.allowJoinViaPresence, Case.bReadById) << Case.Level;
	}
	FString Json;
	// The deployment stays empty in a model filled from a record; the create case above shows the
	// request putting it in.
	FSessionModel::ToJsonString(Json, FillSessionModelFromSession(*Record));
	EXPECT_EQ(Utf8Of(Json),
		"{\"deployment\":\"\",\"id\":\"s1\",\"bucket\":\"mode\",\"settings\":{\"maxPublicPlayers\":4,\"allowInvites\":false,"
		"\"shouldAdvertise\":false,\"allowReadById\":false,\"allowJoinViaPresence\":false,\"allowJoinInProgress\":false,"
		"\"allowConferenceRoom\":false,\"checkSanctions\":true,\"allowMigration\":false,\"rejoinAfterKick\":\"\"},\"totalPlayers\":1,"
		"\"openPublicPlayers\":3,\"publicPlayers\":[\"p1\"],\"started\":true,"
		"\"attributes\":{\"LEVEL_l\":3,\"RATIO_d\":0.5,\"ADDRESS_s\":\"10.0.0.1:7777\"}}");

	// Ending no longer counts as started, although the end has not been confirmed yet.
	Record->SessionState = QNV_OSS_Ending;
	EXPECT_FALSE(FillSessionModelFromSession(*Record).started);
}
} // namespace

namespace
{
// The model starts as an exact image of the record and is then changed one field at a time, so
// each expected warning has a single cause.
TEST(SessionsOutOfSync, EachDifferenceOfTheBackendsSessionWarnsOnce)
{
	FSessionsPlatform Fixture;
	const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game", QNV_OSS_InProgress);
	Record->RegisteredPlayers.Add(FString(u"p1"));
	Record->Details.Settings.BucketId = FString(u"Mode");
	Record->Details.Settings.NumPublicConnections = 4;
	Record->Details.Settings.PermissionLevel = QNV_OSPF_InviteOnly;
	Record->Details.Settings.Attributes.Put(FString(u"level"), FAttributeEntry{FAttributeValue(int64(1)), QNV_SAAT_Advertise});
	Record->Details.Settings.Attributes.Put(FString(u"map"), FAttributeEntry{FAttributeValue(FString(u"m")), QNV_SAAT_Advertise});
	// Never part of the model, because it is not advertised. It must not be reported as missing in
	// either comparison.
	Record->Details.Settings.Attributes.Put(FString(u"hidden"), FAttributeEntry{FAttributeValue(true), QNV_SAAT_DontAdvertise});

	// The same as the record: no line.
	FSessionModel Model = FillSessionModelFromSession(*Record);
	{
		// The inner scope ends this capture before the second one starts, so the two comparisons
		// do not share lines.
		FCapturedLogLines Log;
		WarnIfSessionOutOfSync(Model, *Record);
		EXPECT_FALSE(Log.HasLineStartingWith("LogQNVSessions: Warning:")) << Log.Text();
	}
	Model.started = false;
	// The record has only p1, so one additional player is enough to make the lists differ.
	Model.publicPlayers.Add(FString(u"stranger"));
	Model.bucket = FString(u"mode");
	Model.settings.maxPublicPlayers = 5;
	// The record is invite-only, which gives false here; the difference is reported as one of the
	// permission level.
	Model.settings.shouldAdvertise = true;
	// Removed under its backend key, while the warning names the attribute by its local key,
	// "map".
	Model.attributes->Remove(FString(u"MAP_s"));
	FCapturedLogLines Log;
	WarnIfSessionOutOfSync(Model, *Record);
	std::vector<std::string> Warnings;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.rfind("LogQNVSessions: Warning: ", 0) == 0)
		{
			// 25 is the length of the prefix tested above, including the space at its end. It has
			// to change together with that text.
			Warnings.push_back(Line.substr(25));
		}
	}
	// The bucket differs only in letter case: no line for it.
	EXPECT_EQ(Warnings, (std::vector<std::string>{"Backend in progress state out of sync with client",
							"Backend registered players out of sync with client", "Backend NumPublicConnections out of sync with client",
							"Backend PermissionLevel out of sync with client", "Backend missing attribute: map"}));
}
} // namespace
