// Achievements through the C interface against the emulator, a product user logged in through
// Connect on one platform: definitions in the user's and the override locale, the player's
// progress and an unlock end to end (retried too), refusals inside the call, unlocks the service
// pushes reaching the V2 and V1 subscribers in order and pushes that must change nothing, a user
// logged out by a short-lived token, a server and a platform without messaging, the release, and
// what the log may hold. One scenario per process.
#include "Achievements/AchievementsClient.h"
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "Platform/StubComponents.h"
#include "qnv_achievements.h"
#include "qnv_logging.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// The handle is fetched anew on each use, so the other helpers and the tests need only the running
// platform and keep no interface handle of their own.
QNV_HAchievements AchievementsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetAchievementsInterface(Running.Handle);
}

// Puts the emulator's service name before the operation, so "reset" is sent as
// "statsachievements/reset". The answer's text is returned; the set-up calls ignore it and the
// server test searches it.
std::string Service(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "statsachievements/" + Operation, Body);
}

// Builds the JSON of one localized text: Localized("a", "b") gives
// {"default":"a","data":{"fr":"b"}}, and Localized("a") gives {"default":"a"}. Nothing is escaped,
// so the texts must not hold quotes or backslashes.
std::string Localized(const std::string& Default, const std::string& French = std::string())
{
	return R"({"default":")" + Default + "\"" + (French.empty() ? "" : R"(,"data":{"fr":")" + French + "\"}") + "}";
}

// Thresholds is pasted in as raw JSON, while the texts derive from Name: "first" gives "first
// won", "first gagné", "first-on" and "first-off". Only the unlocked display name has a French
// form, so that is the field that shows which locale was used. The flavor text must keep its exact
// wording, because the locale test cuts that very substring out to make a broken definition.
std::string Definition(const std::string& Name, const std::string& Thresholds, bool bHidden = false)
{
	return R"({"name":")" + Name + R"(","unlockedDisplayName":)" + Localized(Name + " won", Name + " gagné")
		+ R"(,"unlockedDescription":)" + Localized("won") + R"(,"lockedDisplayName":)" + Localized("locked")
		+ R"(,"lockedDescription":)" + Localized("locked") + R"(,"hidden":)" + (bHidden ? "true" : "false")
		+ R"(,"unlockedIconId":)" + Localized(Name + "-on") + R"(,"lockedIconId":)" + Localized(Name + "-off")
		+ R"(,"statThresholds":)" + Thresholds + R"(,"flavorText":)" + Localized("flavor") + "}";
}

// Three definitions: "first" (kills 2), "second" (kills 3, wins 1) and the hidden "secret" (wins 5).
void SeedDefinitions(const FEmulatorPlatform& Running)
{
	// The reset has to come before the upload: the tests count exactly the three definitions
	// posted next.
	Service(Running, "reset");
	Service(Running, "definitions",
		R"({"deployment":"deployment-1","definitions":[)" + Definition("first", R"({"kills":2})") + ","
			+ Definition("second", R"({"kills":3,"wins":1})") + "," + Definition("secret", R"({"wins":5})", true) + "]}");
}

// Settings is ini text handed on to the platform. The definitions are in place before any user
// logs in. The retry test needs the first argument of StartMessagingPlatform, which is left empty
// here, so it starts its platform and seeds it by itself.
FEmulatorPlatform StartAchievementsPlatform(const std::string& Settings = std::string())
{
	FEmulatorPlatform Running = StartMessagingPlatform(std::string(), Settings);
	SeedDefinitions(Running);
	return Running;
}

// Reaches the C++ component behind the C interface, for state the tests check directly, such as
// the id of a user's message handler. The reference must not be used once the platform is stopped.
FAchievementsClient& Client(const FEmulatorPlatform& Running)
{
	return *ComponentAs<FAchievementsClient>(Running.Platform->GetAchievements());
}

// The run id is added to the name so that separate runs use separate users. A failed login is
// reported with EXPECT, because ASSERT cannot be used in a function that returns a value; the
// scenario then goes on with whatever user the login gave.
QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

// Collects what the completion callbacks report. Its address travels as ClientData, so it has to
// outlive the last callback of the call it was given to. Calls and Results grow with each
// callback, while UserId and Count hold what the latest one said.
struct FCompleted
{
	int Calls = 0;
	// Kept in order of arrival, so a retry notice stands before the final result.
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId UserId = nullptr;
	// Filled by the unlock completion only; the two query completions leave it at 0.
	uint32_t Count = 0;
};

// Records just the result, so UserId stays null after a definitions query. As in the other
// callbacks, values are copied out and the Info pointer is not kept.
void QNV_CALL OnDefinitions(const QNV_Achievements_OnQueryDefinitionsCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
}

void QNV_CALL OnPlayer(const QNV_Achievements_OnQueryPlayerAchievementsCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
	Into.UserId = Info->UserId;
}

// The count is the number of achievements the completion reports, which the tests compare with the
// number of ids they passed in.
void QNV_CALL OnUnlocked(const QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
	Into.UserId = Info->UserId;
	Into.Count = Info->AchievementsCount;
}

// Turns the asynchronous query into a blocking one by ticking until the latest result is something
// other than the retry notice. The Calls test has to stand first in the condition, since back() on
// an empty vector is undefined. Done lives on this stack frame, which is why the wait runs to the
// final answer.
FCompleted QueryDefinitions(const FEmulatorPlatform& Running, QNV_ProductUserId User, int32_t Version = 3)
{
	const QNV_Achievements_QueryDefinitionsOptions Options = {Version, User};
	FCompleted Done;
	QNV_Achievements_QueryDefinitions(AchievementsOf(Running), &Options, &Done, &OnDefinitions);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.Calls > 0 && Done.Results.back() != QNV_OperationWillRetry; }, 20.0));
	return Done;
}

// The parameters are local user first, target second, but the options structure holds the target
// before the local user; swapping them compiles without complaint because both have one type. The
// wait ends at the first callback whatever its result, where QueryDefinitions ticks on past a
// retry notice.
FCompleted QueryPlayer(const FEmulatorPlatform& Running, QNV_ProductUserId Local, QNV_ProductUserId Target)
{
	const QNV_Achievements_QueryPlayerAchievementsOptions Options = {QNV_ACHIEVEMENTS_QUERYPLAYERACHIEVEMENTS_API_LATEST, Target, Local};
	FCompleted Done;
	QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &Options, &Done, &OnPlayer);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.Calls > 0; }, 20.0));
	return Done;
}

// Reads the cache only and sends no request, so it shows what the last successful definitions
// query left there. A failed lookup gives "(none)", which makes a failing comparison readable.
std::string DisplayNameOf(const FEmulatorPlatform& Running, const char* Id)
{
	const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions Options = {2, Id};
	QNV_Achievements_DefinitionV2* Copy = nullptr;
	if (QNV_Achievements_CopyAchievementDefinitionV2ByAchievementId(AchievementsOf(Running), &Options, &Copy) != QNV_Success)
	{
		return "(none)";
	}
	// The text is copied before the release, because the record's strings are freed with it.
	const std::string Name = Copy->UnlockedDisplayName;
	QNV_Achievements_DefinitionV2_Release(Copy);
	return Name;
}

TEST(AchievementsAgainstEmulator, DefinitionsComeInTheUsersLocaleOrTheOverride)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "definitions");

		// Version 4 is refused inside the call.
		FCompleted Refused;
		const QNV_Achievements_QueryDefinitionsOptions Four = {4, User};
		{
			// The capture is confined to this block, so it holds only the lines of the refused
			// call.
			FCapturedLogLines Log;
			QNV_Achievements_QueryDefinitions(AchievementsOf(Running), &Four, &Refused, &OnDefinitions);
			// No tick lies between the call and this check, so the callback can only have run
			// inside the call.
			EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>({QNV_IncompatibleVersion}));
			EXPECT_TRUE(Log.Contains(
				"LogQNVAchievements: Error: Incompatible QNV_Achievements_QueryDefinitions version specified (4), expected range (1 to 3)"))
				<< Log.Text();
		}

		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/");
		// One request in all proves that the refused version 4 call sent nothing. ASSERT leaves
		// the scenario on a mismatch, which keeps Logged[0] from being read out of an empty
		// vector.
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Method, "GET");
		EXPECT_EQ(Logged[0].Path, "/statsachievements/v2/deployment-1/definitions/achievements");
		// With no override set, the locale parameter goes out empty and the language header as
		// "*"; the override "fr" further down fills both.
		EXPECT_EQ(Logged[0].Query, "locale=&iconLinks=true");
		EXPECT_EQ(Logged[0].Header("Accept-Language"), "*");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));
		const QNV_Achievements_GetAchievementDefinitionCountOptions Count = {1};
		EXPECT_EQ(QNV_Achievements_GetAchievementDefinitionCount(AchievementsOf(Running), &Count), 3u);
		// The definition was seeded as "first" and is asked for as "FIRST": the lookup by id
		// ignores case.
		EXPECT_EQ(DisplayNameOf(Running, "FIRST"), "first won");

		ASSERT_EQ(QNV_Platform_SetOverrideLocaleCode(Running.Handle, "fr"), QNV_Success);
		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		Logged = LoggedRequests(Running, "/statsachievements/");
		ASSERT_EQ(Logged.size(), 2u);
		EXPECT_EQ(Logged[1].Query, "locale=fr&iconLinks=true");
		EXPECT_EQ(Logged[1].Header("Accept-Language"), "fr");
		// The same cached definition read "first won" a moment ago, so the second answer has
		// replaced the first instead of being added beside it or ignored.
		EXPECT_EQ(DisplayNameOf(Running, "first"), "first gagné");

		// A definition without "flavorText" fails the whole answer, and the cache stays.
		std::string Broken = Definition("broken", "{}");
		// Cuts out exactly the flavor text member and leaves the closing brace, so the JSON stays
		// well formed and the answer fails for the absent field, not for its syntax. If Definition
		// no longer held that member, find would give npos and replace would throw.
		Broken.replace(Broken.find(R"(,"flavorText")"), std::string(R"(,"flavorText":{"default":"flavor"})").size(), "");
		Service(Running, "definitions", R"({"definitions":[)" + Broken + "]}");
		FCapturedLogLines Log;
		// The service answers with status 200, so the result comes from reading the payload and
		// not from a failed request.
		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_UnrecognizedResponse);
		EXPECT_EQ(QNV_Achievements_GetAchievementDefinitionCount(AchievementsOf(Running), &Count), 3u);
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVAchievements: Warning: Failed to get achievements definitions. Error=")) << Log.Text();
		// The comparison stops at the opening bracket of CorrId, leaving the value after it open.
		// It also fixes that the log withholds the URL while the service, operation and status
		// stay readable.
		EXPECT_TRUE(Log.HasLineStartingWith("LogHttpSerialization: Error: Received successful response code from backend, but failed to "
											"deserialize payload. ServiceName=[StatsAchievements], OperationName=[GetAchievementDefinitionsV2], "
											"Url=[<Redacted>], HttpStatus=[200], CorrId=["))
			<< Log.Text();
		StopPlatform(Running);
	});
}

TEST(AchievementsAgainstEmulator, PlayerProgressAndAnUnlockEndToEnd)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "unlocker");
		ASSERT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		// "first" needs two kills, so one leaves it halfway and locked. Whatever is complete at
		// the end of the scenario was therefore completed by the unlock call.
		Service(Running, "increment", R"({"player":")" + UserText(User) + R"(","stat":"kills","amount":1})");

		const FCompleted Queried = QueryPlayer(Running, User, User);
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Queried.UserId, User);
		// The filter on v1 leaves out the definitions query made above, which goes to a v2 path,
		// so exactly the player query remains.
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/v1/");
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Path, "/statsachievements/v1/deployment-1/achievements/" + UserText(User));
		EXPECT_EQ(Logged[0].Query, "");
		const QNV_Achievements_GetPlayerAchievementCountOptions Count = {1, User};
		EXPECT_EQ(QNV_Achievements_GetPlayerAchievementCount(AchievementsOf(Running), &Count), 3u);

		// Count 0 is refused inside the call.
		const char* Ids[] = {"first", "secret"};
		// The id array is filled and the user is logged in, so the count of 0 is the one thing to
		// refuse. The same options are sent again below with only the count changed.
		QNV_Achievements_UnlockAchievementsOptions Options = {1, User, Ids, 0};
		FCompleted Refused;
		{
			FCapturedLogLines Log;
			QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Refused, &OnUnlocked);
			EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));
			EXPECT_TRUE(Log.Contains("LogQNVAchievements: Warning: QNV_Achievements_UnlockAchievements called with invalid achievements count."))
				<< Log.Text();
			EXPECT_TRUE(Log.Contains(
				"LogQNVAchievements: Error: Invalid parameter QNV_Achievements_UnlockAchievementsOptions.AchievementsCount reason: can't be zero"))
				<< Log.Text();
		}

		Options.AchievementsCount = 2;
		FCompleted Unlocked;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Unlocked, &OnUnlocked);
		EXPECT_EQ(Unlocked.Calls, 0) << "completed inside the call";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unlocked.Calls > 0; }, 20.0));
		EXPECT_EQ(Unlocked.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Unlocked.Count, 2u);
		EXPECT_EQ(Unlocked.UserId, User);
		// A single request here also shows that the call refused for its count never reached the
		// service.
		const std::vector<FLoggedRequest> Posted = LoggedRequests(Running, "/statsachievements/v1/deployment-1/achievements/" + UserText(User) + "/unlock");
		ASSERT_EQ(Posted.size(), 1u);
		// The body is a bare JSON array of the ids in the caller's order, not an object with a
		// named member.
		EXPECT_EQ(Posted[0].Body, R"(["first","secret"])");
		EXPECT_EQ(Posted[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Posted[0].Header("Accept"), "application/json");

		// The cached entry is patched: progress 1, the answer's time, the stat at its threshold.
		const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions CopyOptions = {2, User, "first", User};
		QNV_Achievements_PlayerAchievement* Copy = nullptr;
		ASSERT_EQ(QNV_Achievements_CopyPlayerAchievementByAchievementId(AchievementsOf(Running), &CopyOptions, &Copy), QNV_Success);
		EXPECT_EQ(Copy->Progress, 1.0);
		EXPECT_GT(Copy->UnlockTime, 0);
		ASSERT_EQ(Copy->StatInfoCount, 1);
		// Only one kill was ever reported and no second player query was made, so this 2 was
		// written into the cache by the unlock itself: it is the kills threshold of "first".
		EXPECT_EQ(Copy->StatInfo[0].CurrentValue, 2);
		EXPECT_STREQ(Copy->DisplayName, "first won");
		QNV_Achievements_PlayerAchievement_Release(Copy);
		StopPlatform(Running);
	});
}

TEST(AchievementsAgainstEmulator, PlayerQueriesRefusedInsideTheCall)
{
	EXPECT_SCENARIO([] {
		// The limiter admits one message per 600 seconds. The interval is far longer than the
		// scenario takes, so the allowance cannot be renewed midway and the second accepted query
		// is sure to be throttled.
		FEmulatorPlatform Running = StartAchievementsPlatform("[RateLimiter.AchievementsClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId User = LogIn(Running, "refused");
		// A well-formed id that never logs in, so the refusal concerns the login state and not the
		// form of the id.
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString("0002ffffffffffffffffffffffff9999");
		FCapturedLogLines Log;
		// One refused set of options with what its callback must report. UserId is null in all
		// three cases, unlike the throttled query further down, which reports its target.
		struct FCase
		{
			const char* Name;
			QNV_Achievements_QueryPlayerAchievementsOptions Options;
			QNV_EResult Expected;
			QNV_ProductUserId UserId;
		};
		// Each case has a single thing wrong. "bad target" keeps a logged-in local user beside a
		// null target, and "version 3" names a valid user twice, so that nothing but the version
		// can be refused.
		const FCase Cases[] = {
			// Version 1 takes the target as the local user, who is not logged in here.
			{"version 1, target not logged in", {1, Stranger, nullptr}, QNV_InvalidUser, nullptr},
			{"bad target", {2, nullptr, User}, QNV_Invalid_ProductUserID, nullptr},
			{"version 3", {3, User, User}, QNV_IncompatibleVersion, nullptr},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			// A fresh recorder for each case, read without a tick, so each result must come from
			// inside its own call.
			FCompleted Done;
			QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &Case.Options, &Done, &OnPlayer);
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Done.UserId, Case.UserId);
		}
		EXPECT_TRUE(Log.HasLineStartingWith(
			"LogQNVAchievements: Error: Invalid parameter QNV_Achievements_QueryPlayerAchievementsOptions.TargetUserId reason: is not a valid account id"))
			<< Log.Text();

		// The refusals took no token; the query takes the last, and the next is throttled with its target.
		EXPECT_EQ(QueryPlayer(Running, User, User).Results, std::vector<QNV_EResult>({QNV_Success}));
		FCompleted Throttled;
		const QNV_Achievements_QueryPlayerAchievementsOptions Again = {2, User, User};
		// Called directly and not through QueryPlayer, because that helper ticks, and the refusal
		// has to be seen before any tick.
		QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &Again, &Throttled, &OnPlayer);
		EXPECT_EQ(Throttled.Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Throttled.UserId, User);
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVAchievements: Warning: QNV_Achievements_QueryPlayerAchievements called too many times."))
			<< Log.Text();
		// Of the five calls, three refused, one sent and one throttled, the service saw only the
		// one that was sent.
		EXPECT_EQ(LoggedRequests(Running, "/statsachievements/").size(), 1u);
		StopPlatform(Running);
	});
}

// Both subscribers write into one record, so Lines shows the order across them as well as within
// each. V2 adds a line for each achievement and V1 one for each message: a message with "first"
// and "second" gives "v2 first", "v2 second", "v1 2 null".
struct FHeard
{
	std::vector<std::string> Lines;
	// Written by the V2 subscriber only, so an index here counts the "v2" lines and is not an
	// index into Lines.
	std::vector<int64_t> UnlockTimes;
};

void QNV_CALL OnUnlockV2(const QNV_Achievements_OnAchievementsUnlockedCallbackV2Info* Info)
{
	FHeard& Into = *static_cast<FHeard*>(Info->ClientData);
	Into.Lines.push_back(std::string("v2 ") + Info->AchievementId);
	Into.UnlockTimes.push_back(Info->UnlockTime);
}

// Notes the count and whether an id array came with it. The tests expect "null": the V1
// notification tells how many achievements were unlocked but not which.
void QNV_CALL OnUnlockV1(const QNV_Achievements_OnAchievementsUnlockedCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Lines.push_back("v1 " + std::to_string(Info->AchievementsCount)
		+ (Info->AchievementIds ? " ids" : " null"));
}

// Ticks until the user's messaging subscription is confirmed, so that pushes reach the handler.
bool WaitForSubscription(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	FStompMessaging& Messaging = UserMessaging(Running);
	return TickUntil(Running.Handle, [&] {
		// The subscription may not exist yet during the first ticks, so a null pointer counts as
		// not ready and the waiting goes on.
		const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
		return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
	}, 20.0);
}

// Builds one element of a pushed message. Without the player id the element is still valid JSON
// but lacks a field the handler requires, which is how the tests make a bad element. The date is
// inserted as given, so the caller chooses its offset.
std::string Pushed(const std::string& Name, const std::string& Date, bool bWithPlayer = true)
{
	return R"({"name":")" + Name + R"(","deploymentId":"deployment-1",)" + (bWithPlayer ? R"("playerId":"p",)" : "")
		+ R"("progress":1,"unlockDate":")" + Date + "\"}";
}

// Elements are joined by commas in the caller, and an empty string gives an empty achievements
// list. The call only hands the message to the emulator; the scenario has to tick before the
// client can handle it.
void PushUnlocked(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Elements)
{
	ServiceCall(Running, "messaging/push",
		R"({"user":")" + UserText(User) + R"(","type":"achievementsunlocked","payload":{"achievements":[)" + Elements + "]}}");
}

// Adds one V2 and one V1 subscriber and returns the id of the V2 one; an id of 0 would mean the
// registration failed. Neither is ever removed, so Heard must stay alive until the platform is
// stopped.
uint64_t Subscribe(const FEmulatorPlatform& Running, FHeard& Heard)
{
	const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options V2 = {2};
	const QNV_Achievements_AddNotifyAchievementsUnlockedOptions V1 = {1};
	const uint64_t Id = QNV_Achievements_AddNotifyAchievementsUnlockedV2(AchievementsOf(Running), &V2, &Heard, &OnUnlockV2);
	EXPECT_NE(QNV_Achievements_AddNotifyAchievementsUnlocked(AchievementsOf(Running), &V1, &Heard, &OnUnlockV1), 0u);
	return Id;
}

TEST(AchievementsAgainstEmulator, AnIncrementCrossingTwoDefinitionsReachesEverySubscriberInOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "pushed");
		// Comes before anything is pushed, since a message sent earlier could miss the
		// subscription and the wait for it would run out.
		ASSERT_TRUE(WaitForSubscription(Running, User));
		ASSERT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		// Loads the entries while they are still locked. The checks at the end make no further
		// query, so an unlock time found there must have been patched in by the push.
		ASSERT_EQ(QueryPlayer(Running, User, User).Results.back(), QNV_Success);

		FHeard Heard;
		EXPECT_NE(Subscribe(Running, Heard), 0u);

		// An untrusted message changes nothing; the trusted one after it is the first heard.
		ServiceCall(Running, "messaging/push",
			R"({"user":")" + UserText(User) + R"(","type":"achievementsunlocked","trusted":false,"payload":{"achievements":[{"name":"secret","deploymentId":"d","playerId":"p","progress":1,"unlockDate":"2021-03-04T05:06:07Z"}]}})");
		// One win unlocks nothing: "second" also needs three kills, and "secret" needs five wins.
		// The three kills that follow then meet "first" (2) and "second" (3) in one step, so both
		// arrive in one message.
		Service(Running, "increment", R"({"player":")" + UserText(User) + R"(","stat":"wins","amount":1})");
		Service(Running, "increment", R"({"player":")" + UserText(User) + R"(","stat":"kills","amount":3})");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Heard.Lines.size() >= 3; }, 20.0));
		EXPECT_EQ(Heard.Lines, std::vector<std::string>({"v2 first", "v2 second", "v1 2 null"}));

		const QNV_Achievements_GetUnlockedAchievementCountOptions Count = {1, User};
		EXPECT_EQ(QNV_Achievements_GetUnlockedAchievementCount(AchievementsOf(Running), &Count), 2u);
		for (const char* Id : {"first", "second"})
		{
			const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions Options = {2, User, Id, User};
			QNV_Achievements_PlayerAchievement* Copy = nullptr;
			ASSERT_EQ(QNV_Achievements_CopyPlayerAchievementByAchievementId(AchievementsOf(Running), &Options, &Copy), QNV_Success);
			// An unlock time of -1 marks an achievement that is still locked.
			EXPECT_NE(Copy->UnlockTime, -1) << Id;
			QNV_Achievements_PlayerAchievement_Release(Copy);
		}
		const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions Secret = {1, User, "secret"};
		QNV_Achievements_UnlockedAchievement* Unlocked = nullptr;
		EXPECT_EQ(QNV_Achievements_CopyUnlockedAchievementByAchievementId(AchievementsOf(Running), &Secret, &Unlocked), QNV_NotFound)
			<< "the untrusted message was dropped";
		StopPlatform(Running);
	});
}

// The service's configuration document makes a 503 of a POST retryable: the unlock's failure
// reaches the application first as the retry notice, then the final answer comes, and the service
// saw the request twice.
TEST(AchievementsAgainstEmulator, ARetriedUnlockAnnouncesTheRetryThenCompletes)
{
	EXPECT_SCENARIO([] {
		// At most two retries, and only for a POST answered with 503. The backoff limit of 0.05
		// seconds keeps the repeated attempt well within the wait below.
		FEmulatorPlatform Running = StartMessagingPlatform(R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [503],
			"HttpRetryVerbs": ["POST"], "HttpRetryBackoffMaxSeconds": 0.05}})");
		SeedDefinitions(Running);
		const QNV_ProductUserId User = LogIn(Running, "retried");
		// Just one failure is queued, so the first attempt gets the 503 and the second succeeds;
		// that is where the two results and the two logged requests come from.
		Service(Running, "fail", R"({"status":503,"count":1})");
		FCapturedLogLines Log;
		const char* Ids[] = {"first"};
		const QNV_Achievements_UnlockAchievementsOptions Options = {1, User, Ids, 1};
		FCompleted Unlocked;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Unlocked, &OnUnlocked);
		// Waits for two callbacks, because the first is only the retry notice. The same recorder
		// serves both, so it has to stay alive past the first.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unlocked.Calls >= 2; }, 20.0)) << ::testing::PrintToString(Unlocked.Results) << Log.Text();
		EXPECT_EQ(Unlocked.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(Unlocked.Count, 1u);
		EXPECT_EQ(LoggedRequests(Running, "/statsachievements/v1/deployment-1/achievements/" + UserText(User) + "/unlock").size(), 2u);
		StopPlatform(Running);
	});
}

// A server has no logged-in user: a version-2 definitions query without one runs with the
// client's own token.
TEST(AchievementsAgainstEmulator, AServerQueriesDefinitionsWithTheClientToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform(std::string(), /*bIsServer=*/true);
		SeedDefinitions(Running);
		// Asks for version 2 explicitly in place of the helper's default 3, and passes a null
		// user.
		EXPECT_EQ(QueryDefinitions(Running, nullptr, 2).Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::string Requests = Service(Running, "requests");
		// Finding the client entry proves that the emulator's list still has the spacing searched
		// for. That gives the next check its meaning, since a text can also be absent merely
		// because the format has changed.
		EXPECT_NE(Requests.find(R"("authorization": "client:)"), std::string::npos) << Requests;
		EXPECT_EQ(Requests.find(R"("authorization": "user:)"), std::string::npos) << Requests;
		const QNV_Achievements_GetAchievementDefinitionCountOptions Count = {1};
		EXPECT_EQ(QNV_Achievements_GetAchievementDefinitionCount(AchievementsOf(Running), &Count), 3u);
		StopPlatform(Running);
	});
}

// A user whose short-lived token runs out drops to status 0: the user's caches empty and the
// message handler is removed from the messaging component.
TEST(AchievementsAgainstEmulator, AUserWhoseTokenRunsOutLeavesNothingBehind)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		HoldPlatformClock(Running);
		// Set before the login, because the short lifetime of 61 has to be in the answer that
		// issues the user's token.
		QnvAuth(Running, "answer", R"({"user_expires_in":61})");
		const QNV_ProductUserId User = LogIn(Running, "expiring");
		ASSERT_TRUE(WaitForSubscription(Running, User));
		ASSERT_EQ(QueryPlayer(Running, User, User).Results.back(), QNV_Success);
		FHeard Heard;
		Subscribe(Running, Heard);
		PushUnlocked(Running, User, Pushed("first", "2021-03-04T05:06:07Z"));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Heard.Lines.size() >= 2; }, 20.0));
		// Remembered while the user is still logged in. Afterwards the client gives 0 for this
		// user, and the messaging component could no longer be asked about the old record.
		const uint64 HandlerId = Client(Running).GetMessageHandlerId(User);
		ASSERT_NE(HandlerId, 0u);
		EXPECT_TRUE(UserMessaging(Running).HasHandlerRecord(HandlerId));
		// Three entries because a player query gives one for each seeded definition, locked ones
		// included; the unlocked list below holds just the one that was pushed.
		EXPECT_EQ(Client(Running).GetPlayerAchievementCount(User), 3);
		EXPECT_EQ(Client(Running).GetUnlockedAchievementCount(User), 1);

		FConnectClient& Connect = Component(Running);
		// The Connect component is ticked directly, with time passed in instead of waited for. The
		// two steps add up to 61.5, just past the token's 61.
		Connect.Tick(2.5f);
		Connect.Tick(59.0f);
		ASSERT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), User), QNV_LS_NotLoggedIn);
		EXPECT_EQ(Client(Running).GetPlayerAchievementCount(User), 0);
		EXPECT_EQ(Client(Running).GetUnlockedAchievementCount(User), 0);
		EXPECT_EQ(Client(Running).GetMessageHandlerId(User), 0u);
		// Asks the messaging side as well, so a client that merely forgot its id while the handler
		// stayed registered would fail here.
		EXPECT_FALSE(UserMessaging(Running).HasHandlerRecord(HandlerId));
		StopPlatform(Running);
	});
}

// The library's own components without the product-user messaging component.
class FNoMessagingFactory final : public IComponentFactory
{
public:
	// Succeeds, so the platform starts as usual, but puts a stub in the messaging component's
	// place under the same name. The achievements client then finds nothing it can use for
	// messaging, which is the state the test needs.
	bool CreateConnectMessaging(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		Out = MakeStrong<FNamedStubComponent>(u"StompMessaging");
		Out->SetSelf(Out);
		return true;
	}
};

std::unique_ptr<IComponentFactory> MakeNoMessagingFactory()
{
	return std::make_unique<FNoMessagingFactory>();
}

// Without a messaging component the login only warns, and queries and unlocks still work.
TEST(AchievementsAgainstEmulator, APlatformWithoutMessagingWarnsAtLoginAndStillQueries)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		EmulatorControl("service/qnvauth/reset");
		// StartPlatform is called directly because it takes the function that makes the factory,
		// so the private data home and the reset of the login service are done by hand before it.
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, std::string(), true, &MakeNoMessagingFactory);
		ClearRequestLog(Running);
		SeedDefinitions(Running);
		// Opened before the login, since the warning is written while the user logs in.
		FCapturedLogLines Log;
		const QNV_ProductUserId User = LogIn(Running, "unmessaged");
		EXPECT_TRUE(Log.Contains("LogQNVAchievements: Warning: Achievements client has no messaging component to use.")) << Log.Text();
		EXPECT_EQ(Client(Running).GetMessageHandlerId(User), 0u);
		EXPECT_EQ(QueryDefinitions(Running, User).Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(QueryPlayer(Running, User, User).Results, std::vector<QNV_EResult>({QNV_Success}));
		const char* Ids[] = {"first"};
		const QNV_Achievements_UnlockAchievementsOptions Options = {1, User, Ids, 1};
		FCompleted Unlocked;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Unlocked, &OnUnlocked);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unlocked.Calls > 0; }, 20.0));
		EXPECT_EQ(Unlocked.Results, std::vector<QNV_EResult>({QNV_Success}));
		StopPlatform(Running);
	});
}

// Pushed messages that must change nothing (a bad second element, an empty list), then a date
// two hours ahead of UTC. Messages are handled in order, so the last one heard shows that every
// earlier one was handled.
TEST(AchievementsAgainstEmulator, PushedMessagesThatChangeNothingAndAnOffsetDate)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "pushes");
		ASSERT_TRUE(WaitForSubscription(Running, User));
		ASSERT_EQ(QueryPlayer(Running, User, User).Results.back(), QNV_Success);
		FHeard Heard;
		Subscribe(Running, Heard);
		FCapturedLogLines Log;

		PushUnlocked(Running, User, Pushed("first", "2021-03-04T05:06:07Z"));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Heard.Lines.size() >= 2; }, 20.0));
		EXPECT_EQ(Heard.Lines, (std::vector<std::string>{"v2 first", "v1 1 null"}));
		// The first push fixes what this time of day is in UTC; the offset date is later measured
		// against it instead of against a hard-coded number.
		const int64_t Utc = Heard.UnlockTimes[0];

		// The first element is complete and the second lacks its player id. The handler must
		// reject the message as a whole, so "secret" stays locked too.
		PushUnlocked(Running, User, Pushed("secret", "2021-03-04T05:06:07Z") + "," + Pushed("second", "2021-03-04T05:06:07Z", false));
		PushUnlocked(Running, User, std::string());
		PushUnlocked(Running, User, Pushed("second", "2021-03-04T05:06:07+02:00"));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Heard.Lines.size() >= 4; }, 20.0));
		// One push gives two lines, so these four belong to the first and the last message, and
		// the two between them left no trace.
		EXPECT_EQ(Heard.Lines, (std::vector<std::string>{"v2 first", "v1 1 null", "v2 second", "v1 1 null"}));
		// 05:06:07 at +02:00 is 03:06:07 UTC, which is 7200 seconds before the same clock time in
		// UTC.
		EXPECT_EQ(Heard.UnlockTimes, (std::vector<int64_t>{Utc, Utc - 7200}));
		EXPECT_TRUE(Log.Contains("LogQNVAchievements: Warning: QNV_Achievements_AddNotifyAchievementsUnlocked - No Achievements Unlocked."))
			<< Log.Text();

		// Only the last message with achievements is listed; the bad one patched nothing, not even
		// its good first element.
		ASSERT_EQ(Client(Running).GetUnlockedAchievementCount(User), 1);
		EXPECT_EQ(Utf8Of(Client(Running).GetUnlockedAchievementByIndex(User, 0)->AchievementId), "second");
		const QNV_Achievements_CopyPlayerAchievementByAchievementIdOptions Secret = {2, User, "secret", User};
		QNV_Achievements_PlayerAchievement* Copy = nullptr;
		ASSERT_EQ(QNV_Achievements_CopyPlayerAchievementByAchievementId(AchievementsOf(Running), &Secret, &Copy), QNV_Success);
		EXPECT_EQ(Copy->UnlockTime, -1);
		QNV_Achievements_PlayerAchievement_Release(Copy);
		StopPlatform(Running);
	});
}

// Each deprecated export warns once in a process however often it is called; a null id in the
// unlocked copy by id is refused.
TEST(AchievementsAgainstEmulator, DeprecatedExportsWarnOnceAndANullIdIsRefused)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "deprecated");
		FCapturedLogLines Log;
		FHeard Heard;
		// Two rounds are enough to tell a warning given once from one given on every call. Nothing
		// has been queried, so the caches are empty and the copies answer QNV_NotFound; the
		// warning does not depend on finding anything.
		for (int Round = 0; Round < 2; ++Round)
		{
			const QNV_Achievements_CopyAchievementDefinitionByIndexOptions ByIndex = {1, 0};
			const QNV_Achievements_CopyAchievementDefinitionByAchievementIdOptions ById = {1, "first"};
			QNV_Achievements_Definition* Definition = nullptr;
			EXPECT_EQ(QNV_Achievements_CopyAchievementDefinitionByIndex(AchievementsOf(Running), &ByIndex, &Definition), QNV_NotFound);
			EXPECT_EQ(QNV_Achievements_CopyAchievementDefinitionByAchievementId(AchievementsOf(Running), &ById, &Definition), QNV_NotFound);
			const QNV_Achievements_GetUnlockedAchievementCountOptions Count = {1, User};
			EXPECT_EQ(QNV_Achievements_GetUnlockedAchievementCount(AchievementsOf(Running), &Count), 0u);
			const QNV_Achievements_CopyUnlockedAchievementByIndexOptions UnlockedByIndex = {1, User, 0};
			const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions UnlockedById = {1, User, "first"};
			QNV_Achievements_UnlockedAchievement* Unlocked = nullptr;
			EXPECT_EQ(QNV_Achievements_CopyUnlockedAchievementByIndex(AchievementsOf(Running), &UnlockedByIndex, &Unlocked), QNV_NotFound);
			EXPECT_EQ(QNV_Achievements_CopyUnlockedAchievementByAchievementId(AchievementsOf(Running), &UnlockedById, &Unlocked), QNV_NotFound);
			const QNV_Achievements_AddNotifyAchievementsUnlockedOptions V1 = {1};
			EXPECT_NE(QNV_Achievements_AddNotifyAchievementsUnlocked(AchievementsOf(Running), &V1, &Heard, &OnUnlockV1), 0u);
		}
		// These must match the logged wording, not the export's name: the last text says
		// AddNotifyAchievementUnlocked, while the function called above is
		// AddNotifyAchievementsUnlocked.
		const char* Deprecated[] = {"QNV_Achievements_CopyAchievementDefinitionByIndex is deprecated.",
			"QNV_Achievements_CopyAchievementDefinitionByAchievementId is deprecated.",
			"QNV_Achievements_GetUnlockedAchievementCount is deprecated.", "QNV_Achievements_CopyUnlockedAchievementByIndex is deprecated.",
			"QNV_Achievements_CopyUnlockedAchievementByAchievementId is deprecated.",
			"QNV_Achievements_AddNotifyAchievementUnlocked is deprecated."};
		const std::vector<std::string> Lines = Log.Lines();
		for (const char* Warning : Deprecated)
		{
			const std::string Prefix = std::string("LogQNVAchievements: Warning: ") + Warning;
			// rfind with position 0 can match only at the start of the line, so it serves as a
			// prefix test. A count of exactly 1 fails for a warning that never came as well as for
			// one that was repeated.
			EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [&](const std::string& Line) { return Line.rfind(Prefix, 0) == 0; }), 1)
				<< Warning;
		}

		const QNV_Achievements_CopyUnlockedAchievementByAchievementIdOptions NullId = {1, User, nullptr};
		QNV_Achievements_UnlockedAchievement* Unlocked = nullptr;
		// The unlocked list is empty here, so a lookup would have answered QNV_NotFound; this
		// result shows that the id is checked first.
		EXPECT_EQ(QNV_Achievements_CopyUnlockedAchievementByAchievementId(AchievementsOf(Running), &NullId, &Unlocked), QNV_InvalidParameters);
		EXPECT_EQ(Unlocked, nullptr);
		StopPlatform(Running);
	});
}

// Answers that arrive after the release has destroyed the component (held by the emulator past
// the release's short wait for pending work) never reach the application.
TEST(AchievementsAgainstEmulator, NoCallbackAfterThePlatformIsReleased)
{
	EXPECT_SCENARIO([] {
		// The release waits only 0.1 seconds for pending work, far less than the delay of 10
		// scripted for the answers below.
		FEmulatorPlatform Running = StartAchievementsPlatform("[DEVERE]\nShutdownTimeoutSec=0.1\n");
		const QNV_ProductUserId User = LogIn(Running, "released");
		// Held far longer than a loaded machine takes to send all three, so that none is answered
		// before the release; the release does not wait for them.
		const std::string Late = R"([{"status":200,"json":[],"delay":10}])";
		Script(Running, "GET", "/statsachievements/v2/{deployment}/definitions/achievements", Late);
		Script(Running, "GET", "/statsachievements/v1/{deployment}/achievements/{puid}", Late);
		Script(Running, "POST", "/statsachievements/v1/{deployment}/achievements/{puid}/unlock", Late);
		// Each call gets its own recorder, declared in the scenario so that it outlives the
		// platform. A callback that came too late would then be counted instead of writing to dead
		// memory.
		FCompleted Definitions;
		FCompleted Player;
		FCompleted Unlocked;
		const QNV_Achievements_QueryDefinitionsOptions DefinitionOptions = {3, User};
		QNV_Achievements_QueryDefinitions(AchievementsOf(Running), &DefinitionOptions, &Definitions, &OnDefinitions);
		const QNV_Achievements_QueryPlayerAchievementsOptions PlayerOptions = {2, User, User};
		QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &PlayerOptions, &Player, &OnPlayer);
		const char* Ids[] = {"first"};
		const QNV_Achievements_UnlockAchievementsOptions UnlockOptions = {1, User, Ids, 1};
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &UnlockOptions, &Unlocked, &OnUnlocked);
		// The release must find all three requests under way. Without this wait the platform could
		// stop before they were sent, and the absence of callbacks would prove nothing.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return LoggedRequests(Running, "/statsachievements/").size() == 3; }, 20.0));
		StopPlatform(Running);
		// Counts are never negative, so a sum of 0 means that none of the three was called, not
		// even with a failure result.
		EXPECT_EQ(Definitions.Calls + Player.Calls + Unlocked.Calls, 0);
	});
}

// At the most detailed level a pushed unlock shows its abbreviated recipient, and no line holds the
// user's token, a request body or an answer's or message's payload.
TEST(AchievementsAgainstEmulator, NoLineHoldsATokenOrABody)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		// Opened before the level is raised and before the login, so the lines about obtaining the
		// token are examined too.
		FCapturedLogLines Log;
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		const QNV_ProductUserId User = LogIn(Running, "quiet");
		ASSERT_TRUE(WaitForSubscription(Running, User));
		FHeard Heard;
		Subscribe(Running, Heard);
		ASSERT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		ASSERT_EQ(QueryPlayer(Running, User, User).Results.back(), QNV_Success);
		const char* Ids[] = {"first", "secret"};
		const QNV_Achievements_UnlockAchievementsOptions Options = {1, User, Ids, 2};
		FCompleted Unlocked;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Unlocked, &OnUnlocked);
		// The unlock's answer and the pushed message are separate, so both are awaited. Two ids
		// give two V2 lines and one V1 line, hence three.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unlocked.Calls > 0 && Heard.Lines.size() >= 3; }, 20.0));
		ASSERT_EQ(Unlocked.Results, std::vector<QNV_EResult>({QNV_Success}));

		const std::string Id = UserText(User);
		// The recipient is shown as the first three and last three characters of the id:
		// 0002ffffffffffffffffffffffff9999 would appear as 000...999.
		EXPECT_TRUE(Log.Contains("LogQNVAchievements: Verbose: Achievement Unlocked - To: " + Id.substr(0, 3) + "..." + Id.substr(Id.size() - 3)))
			<< Log.Text();
		const std::string Token = AccessTokenOf(Running, User);
		// An empty text is contained in every line, so with an empty token the search below would
		// say nothing about the real one.
		ASSERT_FALSE(Token.empty());
		// Each text stands for one thing to be kept out of the log: the token, the unlock's
		// request body, the definitions answer ("statThresholds" and "flavor") and the pushed
		// message ("unlockDate").
		for (const std::string& Secret : {Token, std::string(R"(["first","secret"])"), std::string("statThresholds"),
				 std::string("unlockDate"), std::string("flavor")})
		{
			EXPECT_FALSE(Log.HasLineContaining(Secret)) << Secret;
		}
		StopPlatform(Running);
	});
}
} // namespace
