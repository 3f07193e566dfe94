// A product user whose token the session service issued for another deployment than the
// platform's: every search it makes is refused, as the game hears it through the C interface,
// while a user of the platform's deployment finds the same session. One scenario per process.
#include "MessagingEmulatorSupport.h"
#include "ScenarioProcess.h"
#include "qnv_sessions.h"

#include <functional>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// Stores one session in the emulator, then has two users search for it, one with a token of
// another deployment and one with a token of the platform's. The loop runs each way of searching
// once per user, on a fresh search handle. Find's callback appends its result code to
// GRefusedSearches, which is emptied before each search and polled by ticking the platform. The
// code and the result count are then checked against what that user should hear.
std::vector<QNV_EResult> GRefusedSearches;

void QNV_CALL OnRefusedSearch(const QNV_SessionSearch_FindCallbackInfo* Info)
{
	GRefusedSearches.push_back(Info->ResultCode);
}

constexpr const char* KnownSession = R"({"deployment":"deployment-1","id":"s-known","bucket":"mode:1","settings":)"
	R"({"maxPublicPlayers":4,"allowInvites":true,"shouldAdvertise":true,"allowReadById":true,"allowJoinViaPresence":true,)"
	R"("allowJoinInProgress":false,"allowConferenceRoom":false,"checkSanctions":false,"allowMigration":false,"rejoinAfterKick":""},)"
	R"("totalPlayers":0,"openPublicPlayers":4,"publicPlayers":[],"started":false,"attributes":{}})";
} // namespace

TEST(SessionsServiceRefusalsAgainstEmulator, SearchesWithATokenOfAnotherDeploymentAreRefused)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		ServiceCall(Running, "sessions/reset");
		ServiceCall(Running, "sessions/put", std::string(R"({"document":{"publicData":)") + KnownSession + "}}");
		// This answer has to be set before the login whose token it shapes. The null further down
		// must come before the second login, or Here would not stand for the platform's own
		// deployment.
		QnvAuth(Running, "answer", R"({"token_deployment": "deployment-elsewhere"})");
		const QNV_ProductUserId Elsewhere = LogInProductUser(Running, "sessions-elsewhere-" + RunId()).User;
		QnvAuth(Running, "answer", R"({"token_deployment": null})");
		const QNV_ProductUserId Here = LogInProductUser(Running, "sessions-here-" + RunId()).User;
		const QNV_HSessions Sessions = QNV_Platform_GetSessionsInterface(Running.Handle);
		struct FCase
		{
			const char* Label;
			// Sets a single criterion on a new search. The user is passed in because the last case
			// targets whoever is searching; the other two ignore it.
			std::function<void(QNV_HSessionSearch, QNV_ProductUserId)> Prepare;
			// What the platform's own user finds.
			uint32_t FoundHere;
		};
		const std::vector<FCase> Cases = {
			{"by filter",
				[](QNV_HSessionSearch Search, QNV_ProductUserId) {
					QNV_Sessions_AttributeData Slots{};
					Slots.ApiVersion = 1;
					Slots.Key = "minslotsavailable";
					Slots.ValueType = QNV_AttributeType_Int64;
					// The value works as a minimum although the comparison is Equal: 1 is asked
					// for, the stored session has 4 open places, and the platform's user is
					// expected to find it.
					Slots.Value.AsInt64 = 1;
					const QNV_SessionSearch_SetParameterOptions Parameter{1, &Slots, QNV_ComparisonOp_Equal};
					EXPECT_EQ(QNV_SessionSearch_SetParameter(Search, &Parameter), QNV_Success);
				},
				1u},
			{"by id",
				[](QNV_HSessionSearch Search, QNV_ProductUserId) {
					const QNV_SessionSearch_SetSessionIdOptions Id{1, "s-known"};
					QNV_SessionSearch_SetSessionId(Search, &Id);
				},
				1u},
			{"by the searching player",
				[](QNV_HSessionSearch Search, QNV_ProductUserId User) {
					// The stored session has no players, so even the permitted user finds 0 here.
					// In this case only the result code tells success from refusal.
					const QNV_SessionSearch_SetTargetUserIdOptions Target{1, User};
					QNV_SessionSearch_SetTargetUserId(Search, &Target);
				},
				0u},
		};
		for (const FCase& Case : Cases)
		{
			for (const QNV_ProductUserId User : {Elsewhere, Here})
			{
				SCOPED_TRACE(std::string(Case.Label) + (User == Here ? ", the platform's deployment" : ", another deployment"));
				QNV_HSessionSearch Search = nullptr;
				const QNV_Sessions_CreateSessionSearchOptions Create{1, 10};
				ASSERT_EQ(QNV_Sessions_CreateSessionSearch(Sessions, &Create, &Search), QNV_Success);
				Case.Prepare(Search, User);
				// A code left from the previous pass would end the wait below at once and be taken
				// for this search's answer.
				GRefusedSearches.clear();
				const QNV_SessionSearch_FindOptions Find{2, User};
				QNV_SessionSearch_Find(Search, &Find, nullptr, &OnRefusedSearch);
				EXPECT_TRUE(GRefusedSearches.empty()) << "never inside the call";
				ASSERT_TRUE(TickUntil(Running.Handle, [] { return !GRefusedSearches.empty(); }));
				// Comparing the whole vector also fails if the callback has run more than once by
				// now.
				EXPECT_EQ(GRefusedSearches, std::vector<QNV_EResult>{User == Here ? QNV_Success : QNV_AccessDenied});
				const QNV_SessionSearch_GetSearchResultCountOptions Count{1};
				EXPECT_EQ(QNV_SessionSearch_GetSearchResultCount(Search, &Count), User == Here ? Case.FoundHere : 0u);
				QNV_SessionSearch_Release(Search);
			}
		}
		StopPlatform(Running);
	});
}
