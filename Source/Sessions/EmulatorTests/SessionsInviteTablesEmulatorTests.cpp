// Invites against the emulator's session service, as tables: queries answered by scripted invite
// lists and invite reads (what the store keeps, what each query completes with), a reject's route,
// and pushed "matchmakinginvite" payloads of every shape sent raw through the messaging service.
// One scenario per process.
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "Sessions/SessionsClient.h"
#include "qnv_sessions.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Completions of the invite queries. The list is emptied before each query or overlapping pair, so
// a wait on it cannot be satisfied by an earlier one.
std::vector<QNV_EResult> GQueried;
std::vector<QNV_EResult> GRejected;
// Invite ids in the order they were announced, emptied before each pushed payload.
std::vector<std::string> GHeardInvites;

void QNV_CALL OnInvitesQueried(const QNV_Sessions_QueryInvitesCallbackInfo* Info)
{
	GQueried.push_back(Info->ResultCode);
}

void QNV_CALL OnInviteRejected(const QNV_Sessions_RejectInviteCallbackInfo* Info)
{
	GRejected.push_back(Info->ResultCode);
}

void QNV_CALL OnInviteHeard(const QNV_Sessions_SessionInviteReceivedCallbackInfo* Info)
{
	GHeardInvites.push_back(Info->InviteId ? Info->InviteId : "");
}

// Reaches the concrete client behind the platform's sessions interface, for the store and
// pending-query calls the C interface is not used for here. The cast is unchecked, so it relies on
// the platform really holding an FSessionsClient. The reference owns nothing and must not outlive
// the platform.
FSessionsClient& InviteClientOf(const FEmulatorPlatform& Running)
{
	return *static_cast<FSessionsClient*>(Running.Platform->GetSessions().Get());
}

// A sender's id: a product user the registry knows by its text.
std::string SenderText(int Index)
{
	// The index is appended in decimal, so it has to stay a single digit for the id to keep its
	// length: 5 gives an id ending in "c05".
	return "00000000000000000000000000000c0" + std::to_string(Index);
}

// The user's stored invite ids, sorted.
std::vector<std::string> StoredInviteIds(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	std::vector<std::string> Ids;
	const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
	const QNV_Sessions_GetInviteCountOptions Count{1, User};
	for (uint32_t Index = 0; Index < QNV_Sessions_GetInviteCount(Sessions, &Count); ++Index)
	{
		const QNV_Sessions_GetInviteIdByIndexOptions Options{1, User, Index};
		// One character more than the longest id, for the terminator. Length is passed by pointer,
		// so it is set afresh for each id to the full buffer size.
		char Buffer[QNV_SESSIONS_INVITEID_MAX_LENGTH + 1] = {};
		int32_t Length = sizeof(Buffer);
		EXPECT_EQ(QNV_Sessions_GetInviteIdByIndex(Sessions, &Options, Buffer, &Length), QNV_Success);
		Ids.push_back(Buffer);
	}
	// Sorting makes the comparisons independent of the order in which the client keeps its
	// invites; expected lists must therefore be written in sorted order.
	std::sort(Ids.begin(), Ids.end());
	return Ids;
}

// Leaves exactly these invites (each from a sender of its own) stored for the user.
void StoreOnly(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::vector<std::string>& Ids)
{
	FSessionsClient& Client = InviteClientOf(Running);
	// The ids come as a separate list, so removing invites does not shift the indexes being
	// walked.
	for (const std::string& Id : StoredInviteIds(Running, User))
	{
		Client.RemoveInvite(User, Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Id.c_str())));
	}
	// Stored senders count up from 5 while the listed invites in the table use 1 to 3. As the
	// store keeps one invite per sender, a shared sender would let a listed invite push out a
	// stored one and hide what the query itself does.
	int Sender = 5;
	for (const std::string& Id : Ids)
	{
		FSessionInvite Invite;
		Invite.InviteId = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Id.c_str()));
		Invite.Recipient = User;
		Invite.Sender = ProductUserIdFromString(FStringOf(SenderText(Sender++)));
		// The reject case depends on this id: its request names only the user and the invite, and
		// the route must end up with "party-1".
		Invite.Session.SessionId = FString(u"party-1");
		Client.StoreInvite(Invite);
	}
}

// One entry of the scripted invite list. An empty InviteId is allowed and gives an entry with an
// empty id, which the table uses as an invalid one.
std::string ListedInvite(const std::string& InviteId, QNV_ProductUserId To, int Sender)
{
	return R"({"sessionId":"party-1","fromAccountId":")" + SenderText(Sender) + R"(","toAccountId":")" + UserText(To) + R"(","inviteId":")"
		+ InviteId + R"(","partition":"p"})";
}

// A single scripted answer without the surrounding array. Callers join such answers with commas
// inside "[...]" to script several reads in a row.
const std::string InviteSessionAnswer = R"({"status":200,"json":{"deployment":"deployment-1","id":"party-1","bucket":"b",)"
	R"("settings":{"maxPublicPlayers":4,"allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,)"
	R"("allowJoinInProgress":false,"allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},)"
	R"("totalPlayers":1,"openPublicPlayers":3,"publicPlayers":["x"],"started":false,"attributes":{}}})";
const std::string InviteMissingAnswer =
	R"({"status":404,"json":{"errorCode":"errors.com.zelkgames.sessiontracker.invite_not_found","errorMessage":"gone","numericErrorCode":0}})";
} // namespace

TEST(SessionsInviteTablesAgainstEmulator, QueriesFollowTheListedInvitesAndRejectNamesTheSession)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId User = LogInProductUser(Running, "sessions-query-" + RunId()).User;
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const std::string ListRoute = "/sessions/v1/deployment-1/invites/{puid}";
		const std::string ReadRoute = "/sessions/v1/deployment-1/invites/{puid}/{inviteId}";
		// One row: the invites stored beforehand, the scripted answers, and the result and store
		// expected afterwards.
		struct FQueryCase
		{
			const char* Label;
			std::vector<std::string> Stored;
			// The invite list's answer; the reads' answers in order ("" for none).
			std::string ListAnswer;
			std::string ReadAnswers;
			QNV_EResult Expected;
			// Compared with the sorted ids, so it has to be written in sorted order.
			std::vector<std::string> StoredAfter;
		};
		// Wraps the entries into a complete answer, with a comma before each one but the first. No
		// entries give an empty "invites" array, which is still a successful answer.
		const auto List = [&](const std::vector<std::string>& Entries) {
			std::string Joined;
			for (const std::string& Entry : Entries)
			{
				Joined += (Joined.empty() ? "" : ",") + Entry;
			}
			return R"({"status":200,"json":{"invites":[)" + Joined + "]}}";
		};
		// In the third row one entry lacks its sender and the other has an empty id, so nothing
		// usable is left, yet "old-1" still goes. In the fourth the 404 is the second answer and
		// "b-1" the second entry, so the row relies on reads going out in list order. The last
		// stores "a-1", lists "A-1" and expects one invite, spelled as listed.
		const std::vector<FQueryCase> Cases = {
			{"an empty list leaves the store", {"kept-1"}, List({}), "", QNV_Success, {"kept-1"}},
			{"only other invites replace the stored ones", {"old-1"},
				List({ListedInvite("new-1", User, 1), ListedInvite("new-2", User, 2)}), "[" + InviteSessionAnswer + "," + InviteSessionAnswer + "]",
				QNV_Success, {"new-1", "new-2"}},
			{"only invalid entries remove the stored ones and are not recognised", {"old-1"},
				List({R"({"sessionId":"party-1","toAccountId":")" + UserText(User) + R"(","inviteId":"no-sender","partition":"p"})",
					ListedInvite("", User, 1)}),
				"", QNV_UnrecognizedResponse, {}},
			{"one failed read of three still succeeds", {},
				List({ListedInvite("a-1", User, 1), ListedInvite("b-1", User, 2), ListedInvite("c-1", User, 3)}),
				"[" + InviteSessionAnswer + "," + InviteMissingAnswer + "," + InviteSessionAnswer + "]", QNV_Success, {"a-1", "c-1"}},
			{"a listed invite already stored stays", {"a-1"}, List({ListedInvite("A-1", User, 1)}), "[" + InviteSessionAnswer + "]", QNV_Success,
				{"A-1"}},
		};
		for (const FQueryCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Label);
			// Sets the store anew for each row, so no row depends on what the one before it left
			// behind.
			StoreOnly(Running, User, Case.Stored);
			Script(Running, "GET", ListRoute, "[" + Case.ListAnswer + "]");
			// Rows whose list leaves nothing to read give no answers, and the read route is not
			// scripted for them.
			if (!Case.ReadAnswers.empty())
			{
				Script(Running, "GET", ReadRoute, Case.ReadAnswers);
			}
			GQueried.clear();
			const QNV_Sessions_QueryInvitesOptions Query{1, User};
			QNV_Sessions_QueryInvites(Sessions, &Query, nullptr, &OnInvitesQueried);
			ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GQueried.empty(); }));
			EXPECT_EQ(GQueried, std::vector<QNV_EResult>{Case.Expected});
			// The finished query must have given up its pending slot. A query started while
			// another runs is refused, as the overlap case below shows, and the next row starts
			// one straight away.
			EXPECT_FALSE(InviteClientOf(Running).GetPendingInviteQuery().HasValue());
			EXPECT_EQ(StoredInviteIds(Running, User), Case.StoredAfter);
		}

		// A failed list: its line, and the store left alone.
		StoreOnly(Running, User, {"kept-2"});
		Script(Running, "GET", ListRoute, R"([{"status":500,"body":"down"}])");
		GQueried.clear();
		FCapturedLogLines Log;
		const QNV_Sessions_QueryInvitesOptions Query{1, User};
		QNV_Sessions_QueryInvites(Sessions, &Query, nullptr, &OnInvitesQueried);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GQueried.empty(); }));
		ASSERT_EQ(GQueried.size(), 1u);
		// Only failure is required here; the exact code a 500 turns into is left open.
		EXPECT_NE(GQueried[0], QNV_Success);
		EXPECT_TRUE(Log.HasLineContaining("LogQNVSessions: Log: Failed to retrieve invite details for user "
										   + Utf8Of(AbbreviateProductUserId(User)) + ". Error="))
			<< Log.Text();
		EXPECT_EQ(StoredInviteIds(Running, User), std::vector<std::string>{"kept-2"});

		// A query while one runs is refused and the running one completes.
		Script(Running, "GET", ListRoute, "[" + List({}) + "]");
		GQueried.clear();
		QNV_Sessions_QueryInvites(Sessions, &Query, nullptr, &OnInvitesQueried);
		QNV_Sessions_QueryInvites(Sessions, &Query, nullptr, &OnInvitesQueried);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return GQueried.size() == 2; }));
		// The refusal is the second call's result yet comes first in the list, because the running
		// query still has to wait for its answer.
		EXPECT_EQ(GQueried, (std::vector<QNV_EResult>{QNV_AlreadyPending, QNV_Success}));

		// Reject: the route names the invite's session, and the invite goes.
		const std::vector<FLoggedRequest> Before = LoggedRequests(Running, "/sessions/v1/deployment-1/sessions/");
		Script(Running, "DELETE", "/sessions/v1/deployment-1/sessions/{id}/invites/{puid}", R"([{"status":204}])");
		// The invite is stored as "kept-2" and survived the empty list above. Giving the id in
		// capitals checks that the lookup ignores case.
		const QNV_Sessions_RejectInviteOptions Reject{1, User, "KEPT-2"};
		QNV_Sessions_RejectInvite(Sessions, &Reject, nullptr, &OnInviteRejected);
		ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GRejected.empty(); }));
		EXPECT_EQ(GRejected, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> After = LoggedRequests(Running, "/sessions/v1/deployment-1/sessions/");
		// The log is not emptied in this scenario, so the reject is found as the one entry added
		// since Before.
		ASSERT_EQ(After.size(), Before.size() + 1);
		EXPECT_EQ(After.back().Method, "DELETE");
		// The session id in the route was not part of the call; it comes from the stored invite.
		EXPECT_EQ(After.back().Path, "/sessions/v1/deployment-1/sessions/party-1/invites/" + UserText(User));
		EXPECT_EQ(StoredInviteIds(Running, User), std::vector<std::string>{});
		StopPlatform(Running);
	});
}

TEST(SessionsInviteTablesAgainstEmulator, PushedPayloadsOfEveryShape)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		const QNV_ProductUserId Sender = LogInProductUser(Running, "sessions-push-from-" + RunId()).User;
		const QNV_ProductUserId User = LogInProductUser(Running, "sessions-push-to-" + RunId()).User;
		// Both messaging connections have to be subscribed first, since the payloads are pushed to
		// the user's connection.
		ASSERT_EQ(WaitForUpgrades(Running, "user", 2).size(), 2u);
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		const QNV_Sessions_AddNotifySessionInviteReceivedOptions Notify{1};
		ASSERT_NE(QNV_Sessions_AddNotifySessionInviteReceived(Sessions, &Notify, nullptr, &OnInviteHeard), 0u);
		const std::string ReadRoute = "/sessions/v1/deployment-1/invites/{puid}/{inviteId}";
		// One pushed payload and whether it is expected to be announced.
		struct FPayloadCase
		{
			const char* Label;
			// The "payload" member's JSON text.
			std::string Payload;
			// The invite id heard; "" when the payload is dropped.
			std::string Heard;
		};
		// The order of the rows matters at the end: "p-1", "p-2" and "p-5" come from the same
		// sender, and only the last may remain stored. A wrong kind of display name drops the
		// payload even though its invite id is good, while null names are accepted.
		const std::vector<FPayloadCase> Cases = {
			{"names", R"({"inviteId":"p-1","fromDisplayName":"Ann","toDisplayName":"Bo"})", "p-1"},
			{"null names", R"({"inviteId":"p-2","fromDisplayName":null,"toDisplayName":null})", "p-2"},
			{"a name of another kind", R"({"inviteId":"p-3","fromDisplayName":7})", ""},
			{"no invite id", R"({"fromDisplayName":"Ann"})", ""},
			{"an invite id of another kind", R"({"inviteId":12})", ""},
			{"not an object", R"(["p-4"])", ""},
			{"an empty text", R"("")", ""},
			{"the newest from the same sender", R"({"inviteId":"p-5"})", "p-5"},
		};
		// Running totals, because the usage metric counts over the whole scenario. After the last
		// row they stand at 3 parsed and 5 refused.
		uint32 Parsed = 0;
		uint32 Refused = 0;
		for (const FPayloadCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Label);
			GHeardInvites.clear();
			// Only an accepted payload leads to a read of the invite, so only then is an answer
			// scripted.
			if (!Case.Heard.empty())
			{
				Script(Running, "GET", ReadRoute, "[" + InviteSessionAnswer + "]");
			}
			const size_t ReadsBefore = LoggedRequests(Running, "/sessions/v1/deployment-1/invites/").size();
			// The payload is spliced in as raw JSON, which lets a row use an object, an array or a
			// string.
			const std::string Body = R"({"payload":)" + Case.Payload + R"(,"from":")" + UserText(Sender) + R"(","to":")" + UserText(User)
				+ R"(","type":"matchmakinginvite"})";
			// The message body travels as a JSON string inside the push request, so it is quoted
			// as a whole.
			Messaging(Running, "push", R"({"kind":"user","user":")" + UserText(User) + R"(","body":)" + JsonQuoted(Body)
				+ R"(,"headers":{"x-zelk-source":"trusted"}})");
			(Case.Heard.empty() ? Refused : Parsed) += 1;
			// A dropped payload makes no notification, so the failure count is the sign that it
			// was handled. Without that wait the checks for "nothing happened" could pass before
			// the push had even arrived.
			ASSERT_TRUE(TickUntil(Running.Handle, [&] {
				const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
				// The metric may not be there yet; the condition then stays false and ticking goes
				// on.
				const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::SessionInviteMessages) : nullptr;
				return Metric && Metric->Count(FString(u"SessionsClient"), FString(u"SessionInviteParsing"), EApiUsageKind::Success) == Parsed
					&& Metric->Count(FString(u"SessionsClient"), FString(u"SessionInviteParsing"), EApiUsageKind::Failure) == Refused
					&& (Case.Heard.empty() || !GHeardInvites.empty());
			}));
			if (Case.Heard.empty())
			{
				// Compared by count since the log keeps the reads of earlier rows; a dropped
				// payload must not cause a read.
				EXPECT_EQ(LoggedRequests(Running, "/sessions/v1/deployment-1/invites/").size(), ReadsBefore);
				EXPECT_TRUE(GHeardInvites.empty());
			}
			else
			{
				EXPECT_EQ(GHeardInvites, std::vector<std::string>{Case.Heard});
			}
		}
		// One invite per sender: the newest.
		EXPECT_EQ(StoredInviteIds(Running, User), std::vector<std::string>{"p-5"});
		StopPlatform(Running);
	});
}
