// The lobby operations against the emulator's lobby service: each operation run by a backend task
// on a platform ticked through QNV_Platform_Tick, the wire checked in the emulator's request log,
// the completions' models and codes, and the frame's failure paths for each operation.
#include "Backend/LobbyOperations.h"
#include "BackendEmulatorSupport.h"
#include "Misc/AccountIdRegistry.h"

#include <gtest/gtest.h>

using namespace BackendEmulatorSupport;
using namespace Zelk::Farlink::Lobby::Schema;

namespace
{
// Owner: the "owner" member ("" leaves it out): the service hands the lock to the owner alone.
std::string PublicJson(const std::string& Deployment, const std::string& Id, const std::string& Attributes, const std::string& Players,
	const std::string& Owner = std::string())
{
	// Attributes and Players are pasted in as raw JSON, so callers pass a whole object and a whole
	// array, such as {} and ["p2"], while Deployment, Id and Owner are put between quotes without
	// escaping. The counts are constants that do not follow Players: totalPlayers stays 1 and
	// openPublicPlayers stays 3 with two players listed.
	return R"({"deployment":")" + Deployment + R"(","id":")" + Id + R"(","bucket":"mode:eu","settings":{"maxPublicPlayers":4,)"
		R"("allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":false,"allowJoinInProgress":true,)"
		R"("allowConferenceRoom":false,"allowMigration":true,"rejoinAfterKick":"OPEN"},"totalPlayers":1,"openPublicPlayers":3,)"
		R"("publicPlayers":)" + Players + R"(,"started":false,"lastUpdated":"2026-12-01T10:00:00.000Z","attributes":)" + Attributes
		+ (Owner.empty() ? std::string() : R"(,"owner":")" + Owner + "\"") + "}";
}

// Puts state into the emulator's lobby service through its control call, not through the
// operations under test. A reply that mentions "error" fails the test but does not stop it, so a
// later expectation may fail as a consequence.
void Seed(const FEmulatorPlatform& Running, const std::string& Name, const std::string& Body)
{
	const std::string Reply = ServiceCall(Running, "lobby/" + Name, Body);
	EXPECT_EQ(Reply.find("\"error\""), std::string::npos) << Reply;
}

// Keeps the order of the results, so comparing with an expected vector checks the order and the
// absence of extra sessions as well as the ids.
std::vector<std::string> SessionIds(const FFilterResultDTO& Result)
{
	std::vector<std::string> Ids;
	for (const FSessionPublicData& Session : Result.Results)
	{
		Ids.push_back(Utf8Of(Session.Id));
	}
	return Ids;
}

// What a scenario of scripted answers works with: a deployment of its own, a user token, one public
// part and the routes' common start.
struct FScriptedLobby
{
	// Members are initialised in the order of their declaration, and Bearer, Public and Base are
	// all built from Deployment, so Deployment has to stay the first field. The prefix keeps the
	// deployments of two scenarios apart even when RunId() gives both the same text.
	FScriptedLobby(const FEmulatorPlatform& Running, const std::string& Prefix)
		: Deployment(Prefix + RunId())
		, Bearer(MintBearer(Running, "user", R"("user":"p1","deployment":")" + Deployment + "\""))
		, Public(PublicJson(Deployment, "l1", "{}", "[]"))
		, Base("/v1/" + Deployment + "/lobbies/")
		, P1(ProductUserIdFromString(FString(u"p1")))
	{
	}

	// The scenarios unpack these fields by position with a structured binding. Swapping two of the
	// strings would still compile there and silently exchange their meaning, so a change of order
	// here needs the same change in each binding.
	const std::string Deployment;
	const std::string Bearer;
	const std::string Public;
	const std::string Base;
	const QNV_ProductUserId P1;
};

} // namespace

// Seeds two lobbies and an invite, runs each operation for real, and reads the request log once at
// the end. The checks on the log depend on the order of the calls above them, so an operation
// added in between can shift the entries they index.
TEST(LobbyAgainstEmulator, OperationsOnTheWireAndTheirModels)
{
	// The scenario is a lambda returning nothing, which the ASSERT macros need: a failed one
	// returns from the lambda and skips the rest of the scenario, StopPlatform included.
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Lobby"});
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		FCapturedLogLines Log;
		const std::string Run = RunId();
		const std::string Deployment = "dep-" + Run;
		const std::string Bearer = MintBearer(Running, "user", R"("user":"p1","deployment":")" + Deployment + "\"");
		// The bare token without its scheme, so that the search of the log at the end also finds a
		// line that prints the token without "Bearer " in front.
		const std::string Token = Bearer.substr(std::string("Bearer ").size());
		// An id holding another placeholder's name and a "/": it must reach the service as one segment of its own.
		const std::string OddId = "a/{inviteId}";
		// This lobby carries each optional part the GetLobby checks look for: private data, member
		// data, room and request id. Its owner is p1, the user of the bearer, which is why the
		// lock "L1" can be expected back.
		Seed(Running, "put",
			R"({"document":{"publicData":)" + PublicJson(Deployment, OddId, R"({"LEVEL_s":"forest","RANK_i":5})", R"(["p1","p2"])", "p1")
				+ R"(,"privateData":{"index":1,"lock":"L1","invites":[{"toAccountId":"p3"}],"historicalPlayers":["p0"]},)"
				  R"("memberData":{"memberData":{"SKIN_s":"red"}},"room":{"participants":[{"puid":"p1","hardMuted":false}],)"
				  R"("clientBaseUrl":"wss://rtc"},"requestId":"req-1","name":"info"}})");
		// The second lobby has p2 as its one player and no private part. That makes the searches
		// tell the two apart: a find for p1 must give the first lobby alone, a filter on the level
		// "desert" this one alone.
		Seed(Running, "put", R"({"document":{"publicData":)" + PublicJson(Deployment, "desert", R"({"LEVEL_s":"desert","RANK_i":9})", R"(["p2"])")
				+ R"(,"name":"info"}})");
		// No sender is given, which is what lets the test see FromAccountId come back unset rather
		// than as an empty text.
		Seed(Running, "invite", R"({"deployment":")" + Deployment + R"(","sessionId":"desert","toAccountId":"p1","inviteId":"inv-1","partition":"part"})");

		// GetLobby: no lock header unless set; set to an empty text, sent empty.
		FLobbyGetLobbyRequest Get;
		Get.Deployment = FStringOf(Deployment);
		Get.LobbyId = FStringOf(OddId);
		const auto Got = RunOperation(Running, Get, Bearer);
		// Fatal on failure because the model is dereferenced on the next line; the same guard
		// stands before the other model reads.
		ASSERT_TRUE(Got.IsSuccess()) << Got.GetResultCode();
		const FLobbyInfoFrame& Frame = *Got.GetModel();
		EXPECT_EQ(Utf8Of(Frame.PublicData.Id), OddId);
		EXPECT_EQ(Frame.PublicData.Settings.RejoinAfterKick, ELobbyRejoinAfterKick::Open);
		EXPECT_TRUE(Frame.PublicData.LastUpdated.HasValue());
		ASSERT_TRUE(Frame.PrivateData.HasValue());
		EXPECT_EQ(Utf8Of(Frame.PrivateData.Get().Lock.Get()), "L1");
		ASSERT_TRUE(Frame.MemberData.HasValue());
		ASSERT_TRUE(Frame.Room.HasValue());
		EXPECT_EQ(Utf8Of(Frame.RequestId.Get()), "req-1");
		Get.Locks = FString();
		EXPECT_TRUE(RunOperation(Running, Get, Bearer).IsSuccess());
		Get.Locks = FString(u"L1,L2");
		EXPECT_TRUE(RunOperation(Running, Get, Bearer).IsSuccess());

		// FilterLobbies: the bare body, then op 6 as the service's "ONE_OF".
		FLobbyFilterLobbiesRequest Bare;
		Bare.Deployment = FStringOf(Deployment);
		Bare.MaxResults = 10;
		const auto All = RunOperation(Running, Bare, Bearer);
		ASSERT_TRUE(All.IsSuccess()) << All.GetResultCode();
		EXPECT_EQ(All.GetModel()->Count, 2);
		// Both lobbies come back in the order they were seeded.
		EXPECT_EQ(SessionIds(*All.GetModel()), (std::vector<std::string>{OddId, "desert"}));
		FLobbyFilterLobbiesRequest OneOf = Bare;
		OneOf.Criteria.Add(FLobbyFilterCriterion{FString(u"attributes.LEVEL_s"), static_cast<ELobbyFilterOp>(6), FJsonVariant()});
		// The value is parsed straight into the criterion already in the list, so it is sent as a
		// JSON array and not as a text that contains one.
		ASSERT_TRUE(ParseJsonText(FString(u"[\"desert\",\"swamp\"]"), OneOf.Criteria[0].Value));
		OneOf.SeeAllSessions = true;
		const auto Desert = RunOperation(Running, OneOf, Bearer);
		ASSERT_TRUE(Desert.IsSuccess()) << Desert.GetResultCode();
		EXPECT_EQ(SessionIds(*Desert.GetModel()), std::vector<std::string>{"desert"});

		// FindPlayerLobbies and the invites, by the product user's id text.
		const QNV_ProductUserId P1 = ProductUserIdFromString(FString(u"p1"));
		const auto Found = RunOperation(Running, FLobbyFindPlayerLobbiesRequest{FStringOf(Deployment), P1}, Bearer);
		ASSERT_TRUE(Found.IsSuccess()) << Found.GetResultCode();
		// p1 is listed as a player of the first lobby alone; the invite to "desert" does not make
		// p1 one of its players.
		EXPECT_EQ(SessionIds(*Found.GetModel()), std::vector<std::string>{OddId});
		const auto Invites = RunOperation(Running, FLobbyGetAllLobbyInvitesRequest{FStringOf(Deployment), P1}, Bearer);
		ASSERT_TRUE(Invites.IsSuccess()) << Invites.GetResultCode();
		ASSERT_EQ(Invites.GetModel()->Invites.Num(), 1);
		const FLobbyInvite& Invite = Invites.GetModel()->Invites[0];
		EXPECT_EQ(Utf8Of(Invite.SessionId), "desert");
		EXPECT_FALSE(Invite.FromAccountId.HasValue());
		EXPECT_EQ(Utf8Of(Invite.Partition), "part");
		// This route answers with the public data itself, so the id is read from the model
		// directly and not from a PublicData member as with GetLobby.
		const auto Via = RunOperation(Running, FLobbyGetLobbyViaInviteRequest{FStringOf(Deployment), P1, FString(u"inv-1")}, Bearer);
		ASSERT_TRUE(Via.IsSuccess()) << Via.GetResultCode();
		EXPECT_EQ(Utf8Of(Via.GetModel()->Id), "desert");

		// The service's own errors through the frame's table; an id ".." is refused before a request,
		// since wherever "%2E%2E" is decoded first it names the parent of the route's segment.
		Get.LobbyId = FString(u"gone");
		// Get still carries the locks "L1,L2" from above. These further requests do not disturb
		// the count of three below, since that count matches the path of the first lobby exactly.
		EXPECT_EQ(RunOperation(Running, Get, Bearer).GetResultCode(), QNV_NotFound);
		Get.LobbyId = FString(u"..");
		EXPECT_EQ(RunOperation(Running, Get, Bearer).GetResultCode(), QNV_InvalidParameters);
		// An unknown invite has a code of its own, apart from the QNV_NotFound of an unknown
		// lobby.
		EXPECT_EQ(RunOperation(Running, FLobbyGetLobbyViaInviteRequest{FStringOf(Deployment), P1, FString(u"inv-9")}, Bearer).GetResultCode(),
			QNV_Lobby_InviteNotFound);
		EXPECT_EQ(RunOperation(Running, Bare, "Bearer forged").GetResultCode(), QNV_InvalidCredentials);

		// The log is read after the last operation, and the deployment in the prefix, unique to
		// this run, keeps out requests made for other deployments.
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/v1/" + Deployment + "/");
		const std::string Base = "/v1/" + Deployment + "/lobbies/";
		// The pointers refer to elements of Sent, which therefore must not be changed while they
		// are in use.
		std::vector<const FLoggedRequest*> Gets;
		for (const FLoggedRequest& Request : Sent)
		{
			// The expected segment is the odd id percent-encoded: "/" becomes %2F, "{" becomes %7B
			// and "}" becomes %7D, so "a/{inviteId}" is sent as a%2F%7BinviteId%7D. A raw slash
			// would split it in two, and a second round of placeholder replacement would change
			// the braces.
			if (Request.Method == "GET" && Request.Path == Base + "a%2F%7BinviteId%7D")
			{
				Gets.push_back(&Request);
			}
		}
		// One request for each state of Locks, in the order they were run: unset, empty, then
		// "L1,L2".
		ASSERT_EQ(Gets.size(), 3u);
		EXPECT_FALSE(Gets[0]->HasHeader("x-zelk-locks"));
		EXPECT_TRUE(Gets[1]->HasHeader("x-zelk-locks"));
		EXPECT_EQ(Gets[1]->Header("x-zelk-locks"), "");
		EXPECT_EQ(Gets[2]->Header("x-zelk-locks"), "L1,L2");
		for (const FLoggedRequest* Request : Gets)
		{
			EXPECT_EQ(Request->Header("Accept"), "application/json");
			EXPECT_EQ(Request->Body, "");
			EXPECT_EQ(Request->Query, "");
		}
		std::vector<const FLoggedRequest*> Filters;
		for (const FLoggedRequest& Request : Sent)
		{
			if (Request.Method == "POST" && Request.Path == Base + "filter")
			{
				Filters.push_back(&Request);
			}
		}
		// A lower bound, because the call with the forged bearer posts to the same path after the
		// two that are compared here.
		ASSERT_GE(Filters.size(), 2u);
		// An empty criteria list is still written, as [], while the unset seeAllSessions is left
		// out altogether.
		EXPECT_EQ(Filters[0]->Body, R"({"criteria":[],"maxResults":10})");
		EXPECT_EQ(Filters[1]->Body, R"({"criteria":[{"key":"attributes.LEVEL_s","op":"ONE_OF","value":["desert","swamp"]}],"seeAllSessions":true,"maxResults":10})");
		EXPECT_EQ(Filters[0]->Header("Content-Type"), "application/json");
		EXPECT_EQ(Filters[0]->Header("Accept"), "application/json");
		EXPECT_EQ(Filters[0]->Header("Authorization"), Bearer);
		// The refusal of ".." must come before anything is sent, so no request with the encoded
		// dots may be in the log.
		EXPECT_EQ(LastRequest(Sent, "GET", Base + "%2E%2E"), nullptr);
		EXPECT_NE(LastRequest(Sent, "GET", Base + "find/p1"), nullptr);
		EXPECT_NE(LastRequest(Sent, "GET", Base + "invites/p1"), nullptr);
		EXPECT_NE(LastRequest(Sent, "GET", Base + "invites/p1/inv-1"), nullptr);

		EXPECT_EQ(Log.Text().find(Token), std::string::npos) << Log.Text();
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}

// Each answer here has status 200, so a refusal can come only from reading the body into the
// model. Complete answers with empty lists are mixed in to show that an empty result is a success
// and a missing member is not.
TEST(LobbyAgainstEmulator, AnswersThatDoNotFitTheModels)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Lobby"});
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		FCapturedLogLines Log;
		const FScriptedLobby Lobby(Running, "fit-");
		const auto& [Deployment, Bearer, Public, Base, P1] = Lobby;
		// Wraps one body as a script with a single answer: Answer("{}") gives
		// [{"status":200,"json":{}}]. Each operation below gets its own script just before it
		// runs.
		const auto Answer = [](const std::string& Json) { return R"([{"status":200,"json":)" + Json + "}]"; };

		// The route should answer with bare public data. Wrapped in "publicData", as GetLobby has
		// it, the required members are missing at the top level.
		Script(Running, "GET", Base + "invites/p1/i1", Answer(R"({"publicData":)" + Public + "}"));
		EXPECT_EQ(RunOperation(Running, FLobbyGetLobbyViaInviteRequest{FStringOf(Deployment), P1, FString(u"i1")}, Bearer).GetResultCode(),
			QNV_UnrecognizedResponse);
		EXPECT_TRUE(Log.HasLineContaining("failed to deserialize payload. ServiceName=[Lobby], OperationName=[GetLobbyViaInvite], Url=[<Redacted>], "
										  "HttpStatus=[200]"))
			<< Log.Text();

		FLobbyFilterLobbiesRequest Filter;
		Filter.Deployment = FStringOf(Deployment);
		// The session itself is well formed; what is missing is "count", which the next script
		// supplies along with an empty list and which then succeeds.
		Script(Running, "POST", Base + "filter", Answer(R"({"sessions":[)" + Public + "]}"));
		EXPECT_EQ(RunOperation(Running, Filter, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		Script(Running, "POST", Base + "filter", Answer(R"({"sessions":[],"count":0})"));
		const auto Empty = RunOperation(Running, Filter, Bearer);
		ASSERT_TRUE(Empty.IsSuccess()) << Empty.GetResultCode();
		EXPECT_EQ(Empty.GetModel()->Results.Num(), 0);
		Script(Running, "GET", Base + "find/p1", Answer(R"({"sessions":[)" + Public + "]}"));
		EXPECT_EQ(RunOperation(Running, FLobbyFindPlayerLobbiesRequest{FStringOf(Deployment), P1}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);

		Script(Running, "GET", Base + "invites/p1", Answer("{}"));
		EXPECT_EQ(RunOperation(Running, FLobbyGetAllLobbyInvitesRequest{FStringOf(Deployment), P1}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		// The invite has no "partition", unlike the one seeded in the wire scenario, so one
		// incomplete element is enough to refuse the whole list.
		Script(Running, "GET", Base + "invites/p1", Answer(R"({"invites":[{"sessionId":"s","toAccountId":"p1","inviteId":"i"}]})"));
		EXPECT_EQ(RunOperation(Running, FLobbyGetAllLobbyInvitesRequest{FStringOf(Deployment), P1}, Bearer).GetResultCode(), QNV_UnrecognizedResponse);
		Script(Running, "GET", Base + "invites/p1", Answer(R"({"invites":[]})"));
		const auto NoInvites = RunOperation(Running, FLobbyGetAllLobbyInvitesRequest{FStringOf(Deployment), P1}, Bearer);
		ASSERT_TRUE(NoInvites.IsSuccess()) << NoInvites.GetResultCode();
		EXPECT_EQ(NoInvites.GetModel()->Invites.Num(), 0);

		// The room lacks "clientBaseUrl". The failure path scenario accepts the same answer
		// without a room, so the room may be absent, but once present it has to be complete.
		Script(Running, "GET", Base + "l1", Answer(R"({"publicData":)" + Public + R"(,"room":{"participants":[]},"name":"n"})"));
		EXPECT_EQ(RunOperation(Running, FLobbyGetLobbyRequest{FStringOf(Deployment), FString(u"l1"), TMaybe<FString>()}, Bearer).GetResultCode(),
			QNV_UnrecognizedResponse);
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}

// Each operation's failures come from the frame: a retryable 503 is announced as 19 before the
// model, and a 500 whose body is not JSON gives 12. The retry keys go in the section of the
// service's configuration and in that of the component hosting it ("LobbyClient"), which the
// platform reads once the SDK configuration is applied.
TEST(LobbyAgainstEmulator, FailurePathsOfEveryOperation)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartPlatform({"Lobby"}, RetryOn503("Lobby") + RetryOn503("LobbyClient"));
		ASSERT_TRUE(Running.Platform);
		FLoopbackRequests Loopback;
		const FScriptedLobby Lobby(Running, "retry-");
		const auto& [Deployment, Bearer, Public, Base, P1] = Lobby;
		// A single answer without the list brackets, unlike Answer in the scenario above:
		// ExpectFrameFailurePaths is handed one entry, not a whole script.
		const auto Good = [](const std::string& Json) { return R"({"status":200,"json":)" + Json + "}"; };
		ExpectFrameFailurePaths(Running, "GET", Base + "l1", FLobbyGetLobbyRequest{FStringOf(Deployment), FString(u"l1"), TMaybe<FString>()},
			Bearer, Good(R"({"publicData":)" + Public + R"(,"name":"n"})"));
		FLobbyFilterLobbiesRequest Filter;
		Filter.Deployment = FStringOf(Deployment);
		// The final answer has to fit the operation's model, so "count" is given along with the
		// session.
		ExpectFrameFailurePaths(Running, "POST", Base + "filter", Filter, Bearer, Good(R"({"sessions":[)" + Public + R"(],"count":1})"));
		ExpectFrameFailurePaths(Running, "GET", Base + "find/p1", FLobbyFindPlayerLobbiesRequest{FStringOf(Deployment), P1}, Bearer,
			Good(R"({"sessions":[)" + Public + R"(],"count":1})"));
		ExpectFrameFailurePaths(Running, "GET", Base + "invites/p1", FLobbyGetAllLobbyInvitesRequest{FStringOf(Deployment), P1}, Bearer,
			Good(R"({"invites":[]})"));
		// The public data stands bare here, without a wrapper, as this route's model expects.
		ExpectFrameFailurePaths(Running, "GET", Base + "invites/p1/i1", FLobbyGetLobbyViaInviteRequest{FStringOf(Deployment), P1, FString(u"i1")},
			Bearer, Good(Public));
		Loopback.ExpectOnlyLoopback();
		StopPlatform(Running);
	});
}
