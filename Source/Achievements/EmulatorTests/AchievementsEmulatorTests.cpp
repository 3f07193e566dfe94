// Achievements through the C interface against the emulator, a product user logged in through
// Connect on one platform: definitions in the user's and the override locale, the player's
// progress and an unlock end to end, refusals inside the call, and unlocks the service pushes
// reaching the V2 and V1 subscribers in order. One scenario per process.
#include "Achievements/AchievementsClient.h"
#include "CapturedLogLines.h"
#include "MessagingEmulatorSupport.h"
#include "qnv_achievements.h"

#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
QNV_HAchievements AchievementsOf(const FEmulatorPlatform& Running)
{
	return QNV_Platform_GetAchievementsInterface(Running.Handle);
}

std::string Service(const FEmulatorPlatform& Running, const std::string& Operation, const std::string& Body = "{}")
{
	return ServiceCall(Running, "statsachievements/" + Operation, Body);
}

std::string Localized(const std::string& Default, const std::string& French = std::string())
{
	return R"({"default":")" + Default + "\"" + (French.empty() ? "" : R"(,"data":{"fr":")" + French + "\"}") + "}";
}

std::string Definition(const std::string& Name, const std::string& Thresholds, bool bHidden = false)
{
	return R"({"name":")" + Name + R"(","unlockedDisplayName":)" + Localized(Name + " won", Name + " gagné")
		+ R"(,"unlockedDescription":)" + Localized("won") + R"(,"lockedDisplayName":)" + Localized("locked")
		+ R"(,"lockedDescription":)" + Localized("locked") + R"(,"hidden":)" + (bHidden ? "true" : "false")
		+ R"(,"unlockedIconId":)" + Localized(Name + "-on") + R"(,"lockedIconId":)" + Localized(Name + "-off")
		+ R"(,"statThresholds":)" + Thresholds + R"(,"flavorText":)" + Localized("flavor") + "}";
}

// Three definitions: "first" (kills 2), "second" (kills 3, wins 1) and the hidden "secret" (wins 5).
FEmulatorPlatform StartAchievementsPlatform(const std::string& Settings = std::string())
{
	FEmulatorPlatform Running = StartMessagingPlatform(std::string(), Settings);
	Service(Running, "reset");
	Service(Running, "definitions",
		R"({"deployment":"deployment-1","definitions":[)" + Definition("first", R"({"kills":2})") + ","
			+ Definition("second", R"({"kills":3,"wins":1})") + "," + Definition("secret", R"({"wins":5})", true) + "]}");
	return Running;
}

QNV_ProductUserId LogIn(const FEmulatorPlatform& Running, const std::string& Name)
{
	const FConnectRecorder Login = LogInProductUser(Running, Name + "-" + RunId());
	EXPECT_EQ(Login.Result, QNV_Success);
	return Login.User;
}

struct FCompleted
{
	int Calls = 0;
	std::vector<QNV_EResult> Results;
	QNV_ProductUserId UserId = nullptr;
	uint32_t Count = 0;
};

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

void QNV_CALL OnUnlocked(const QNV_Achievements_OnUnlockAchievementsCompleteCallbackInfo* Info)
{
	FCompleted& Into = *static_cast<FCompleted*>(Info->ClientData);
	++Into.Calls;
	Into.Results.push_back(Info->ResultCode);
	Into.UserId = Info->UserId;
	Into.Count = Info->AchievementsCount;
}

FCompleted QueryDefinitions(const FEmulatorPlatform& Running, QNV_ProductUserId User, int32_t Version = 3)
{
	const QNV_Achievements_QueryDefinitionsOptions Options = {Version, User};
	FCompleted Done;
	QNV_Achievements_QueryDefinitions(AchievementsOf(Running), &Options, &Done, &OnDefinitions);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.Calls > 0 && Done.Results.back() != QNV_OperationWillRetry; }, 20.0));
	return Done;
}

FCompleted QueryPlayer(const FEmulatorPlatform& Running, QNV_ProductUserId Local, QNV_ProductUserId Target)
{
	const QNV_Achievements_QueryPlayerAchievementsOptions Options = {QNV_ACHIEVEMENTS_QUERYPLAYERACHIEVEMENTS_API_LATEST, Target, Local};
	FCompleted Done;
	QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &Options, &Done, &OnPlayer);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Done.Calls > 0; }, 20.0));
	return Done;
}

std::string DisplayNameOf(const FEmulatorPlatform& Running, const char* Id)
{
	const QNV_Achievements_CopyAchievementDefinitionV2ByAchievementIdOptions Options = {2, Id};
	QNV_Achievements_DefinitionV2* Copy = nullptr;
	if (QNV_Achievements_CopyAchievementDefinitionV2ByAchievementId(AchievementsOf(Running), &Options, &Copy) != QNV_Success)
	{
		return "(none)";
	}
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
		QNV_Achievements_QueryDefinitions(AchievementsOf(Running), &Four, &Refused, &OnDefinitions);
		EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>({QNV_IncompatibleVersion}));

		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/");
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Method, "GET");
		EXPECT_EQ(Logged[0].Path, "/statsachievements/v2/deployment-1/definitions/achievements");
		EXPECT_EQ(Logged[0].Query, "locale=&iconLinks=true");
		EXPECT_EQ(Logged[0].Header("Accept-Language"), "*");
		EXPECT_EQ(Logged[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, User));
		const QNV_Achievements_GetAchievementDefinitionCountOptions Count = {1};
		EXPECT_EQ(QNV_Achievements_GetAchievementDefinitionCount(AchievementsOf(Running), &Count), 3u);
		EXPECT_EQ(DisplayNameOf(Running, "FIRST"), "first won");

		ASSERT_EQ(QNV_Platform_SetOverrideLocaleCode(Running.Handle, "fr"), QNV_Success);
		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		Logged = LoggedRequests(Running, "/statsachievements/");
		ASSERT_EQ(Logged.size(), 2u);
		EXPECT_EQ(Logged[1].Query, "locale=fr&iconLinks=true");
		EXPECT_EQ(Logged[1].Header("Accept-Language"), "fr");
		EXPECT_EQ(DisplayNameOf(Running, "first"), "first gagné");

		// A definition without "flavorText" fails the whole answer, and the cache stays.
		std::string Broken = Definition("broken", "{}");
		Broken.replace(Broken.find(R"(,"flavorText")"), std::string(R"(,"flavorText":{"default":"flavor"})").size(), "");
		Service(Running, "definitions", R"({"definitions":[)" + Broken + "]}");
		FCapturedLogLines Log;
		EXPECT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_UnrecognizedResponse);
		EXPECT_EQ(QNV_Achievements_GetAchievementDefinitionCount(AchievementsOf(Running), &Count), 3u);
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVAchievements: Warning: Failed to get achievements definitions. Error=")) << Log.Text();
		StopPlatform(Running);
	});
}

TEST(AchievementsAgainstEmulator, PlayerProgressAndAnUnlockEndToEnd)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "unlocker");
		ASSERT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		Service(Running, "increment", R"({"player":")" + UserText(User) + R"(","stat":"kills","amount":1})");

		const FCompleted Queried = QueryPlayer(Running, User, User);
		EXPECT_EQ(Queried.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Queried.UserId, User);
		const std::vector<FLoggedRequest> Logged = LoggedRequests(Running, "/statsachievements/v1/");
		ASSERT_EQ(Logged.size(), 1u);
		EXPECT_EQ(Logged[0].Path, "/statsachievements/v1/deployment-1/achievements/" + UserText(User));
		EXPECT_EQ(Logged[0].Query, "");
		const QNV_Achievements_GetPlayerAchievementCountOptions Count = {1, User};
		EXPECT_EQ(QNV_Achievements_GetPlayerAchievementCount(AchievementsOf(Running), &Count), 3u);

		// Count 0 is refused inside the call.
		const char* Ids[] = {"first", "secret"};
		QNV_Achievements_UnlockAchievementsOptions Options = {1, User, Ids, 0};
		FCompleted Refused;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Refused, &OnUnlocked);
		EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>({QNV_InvalidParameters}));

		Options.AchievementsCount = 2;
		FCompleted Unlocked;
		QNV_Achievements_UnlockAchievements(AchievementsOf(Running), &Options, &Unlocked, &OnUnlocked);
		EXPECT_EQ(Unlocked.Calls, 0) << "completed inside the call";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Unlocked.Calls > 0; }, 20.0));
		EXPECT_EQ(Unlocked.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Unlocked.Count, 2u);
		EXPECT_EQ(Unlocked.UserId, User);
		const std::vector<FLoggedRequest> Posted = LoggedRequests(Running, "/statsachievements/v1/deployment-1/achievements/" + UserText(User) + "/unlock");
		ASSERT_EQ(Posted.size(), 1u);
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
		EXPECT_EQ(Copy->StatInfo[0].CurrentValue, 2);
		EXPECT_STREQ(Copy->DisplayName, "first won");
		QNV_Achievements_PlayerAchievement_Release(Copy);
		StopPlatform(Running);
	});
}

TEST(AchievementsAgainstEmulator, PlayerQueriesRefusedInsideTheCall)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform("[RateLimiter.AchievementsClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		const QNV_ProductUserId User = LogIn(Running, "refused");
		const QNV_ProductUserId Stranger = QNV_ProductUserId_FromString("0002ffffffffffffffffffffffff9999");
		FCapturedLogLines Log;
		struct FCase
		{
			const char* Name;
			QNV_Achievements_QueryPlayerAchievementsOptions Options;
			QNV_EResult Expected;
			QNV_ProductUserId UserId;
		};
		const FCase Cases[] = {
			// Version 1 takes the target as the local user, who is not logged in here.
			{"version 1, target not logged in", {1, Stranger, nullptr}, QNV_InvalidUser, nullptr},
			{"bad target", {2, nullptr, User}, QNV_Invalid_ProductUserID, nullptr},
			{"version 3", {3, User, User}, QNV_IncompatibleVersion, nullptr},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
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
		QNV_Achievements_QueryPlayerAchievements(AchievementsOf(Running), &Again, &Throttled, &OnPlayer);
		EXPECT_EQ(Throttled.Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Throttled.UserId, User);
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVAchievements: Warning: QNV_Achievements_QueryPlayerAchievements called too many times."))
			<< Log.Text();
		EXPECT_EQ(LoggedRequests(Running, "/statsachievements/").size(), 1u);
		StopPlatform(Running);
	});
}

struct FHeard
{
	std::vector<std::string> Lines;
};

void QNV_CALL OnUnlockV2(const QNV_Achievements_OnAchievementsUnlockedCallbackV2Info* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Lines.push_back(std::string("v2 ") + Info->AchievementId);
}

void QNV_CALL OnUnlockV1(const QNV_Achievements_OnAchievementsUnlockedCallbackInfo* Info)
{
	static_cast<FHeard*>(Info->ClientData)->Lines.push_back("v1 " + std::to_string(Info->AchievementsCount)
		+ (Info->AchievementIds ? " ids" : " null"));
}

TEST(AchievementsAgainstEmulator, AnIncrementCrossingTwoDefinitionsReachesEverySubscriberInOrder)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartAchievementsPlatform();
		const QNV_ProductUserId User = LogIn(Running, "pushed");
		FStompMessaging& Messaging = UserMessaging(Running);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(User);
			return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
		}, 20.0));
		ASSERT_EQ(QueryDefinitions(Running, User).Results.back(), QNV_Success);
		ASSERT_EQ(QueryPlayer(Running, User, User).Results.back(), QNV_Success);

		FHeard Heard;
		const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options V2 = {2};
		const QNV_Achievements_AddNotifyAchievementsUnlockedOptions V1 = {1};
		EXPECT_NE(QNV_Achievements_AddNotifyAchievementsUnlockedV2(AchievementsOf(Running), &V2, &Heard, &OnUnlockV2), 0u);
		EXPECT_NE(QNV_Achievements_AddNotifyAchievementsUnlocked(AchievementsOf(Running), &V1, &Heard, &OnUnlockV1), 0u);

		// An untrusted message changes nothing; the trusted one after it is the first heard.
		ServiceCall(Running, "messaging/push",
			R"({"user":")" + UserText(User) + R"(","type":"achievementsunlocked","trusted":false,"payload":{"achievements":[{"name":"secret","deploymentId":"d","playerId":"p","progress":1,"unlockDate":"2021-03-04T05:06:07Z"}]}})");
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
} // namespace
