// Per-player achievements: records read from the service's answer by its own reader, the texts a
// copy shows for hidden and visible definitions, the unlock patch, and the reader of pushed unlock
// messages over good and broken payloads. Copies are freed through their release functions.
#include "Achievements/PlayerAchievements.h"
#include "Json/JsonVariant.h"
#include "Misc/CalendarTime.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::StatsAchievements::Schema;

namespace
{
// 2021-03-04T05:06:07Z.
constexpr int64 UnlockSeconds = 1614834367;

// Wraps Info as the "info" member of an answer, so callers pass only the object whose keys are
// achievement ids. The checks are EXPECT because a gtest ASSERT cannot return from a function with
// a result. After a failed parse the test therefore still gets a record, and callers check the
// count or the pointer before using an entry.
FPlayerAchievementsRecord RecordOf(const std::string& Info)
{
	FJsonVariant Root;
	FPlayerAchievementsResponse Answer;
	EXPECT_TRUE(ParseJsonText(FStringOf(R"({"info":)" + Info + "}"), Root));
	EXPECT_TRUE(FromJson(Root, Answer)) << Info;
	return FPlayerAchievementsRecord::FromAnswer(Answer);
}

// The .890 fraction tells dropping from rounding: 05:06:07.890 must read as UnlockSeconds, while
// rounding would give one second more.
const std::string Unlocked = R"({"achievement":{"name":"x","progress":1,"unlockDate":"2021-03-04T05:06:07.890Z"},"stats":{}})";
// Has no unlockDate, which the record reports as an UnlockTime of -1.
const std::string Locked = R"({"achievement":{"name":"x","progress":0.5},"stats":{"kills":{"curValue":3,"thresholdValue":10},"":{"curValue":1,"thresholdValue":2}}})";

// The open and shut texts differ in every field, so a check on a copy shows which set was chosen.
// The flavor text has only one form.
FAchievementDefinitionEntry DefinitionOf(bool bHidden)
{
	FAchievementDefinitionEntry Definition;
	Definition.AchievementId = FString(u"secret");
	Definition.UnlockedDisplayName = FString(u"open name");
	Definition.UnlockedDescription = FString(u"open text");
	Definition.UnlockedIconURL = FString(u"http://127.0.0.1/on");
	Definition.LockedDisplayName = FString(u"shut name");
	Definition.LockedDescription = FString(u"shut text");
	Definition.LockedIconURL = FString(u"http://127.0.0.1/off");
	Definition.FlavorText = FString(u"flavor");
	Definition.bIsHidden = bHidden ? 1 : 0;
	return Definition;
}

TEST(PlayerAchievementRecord, ReadsTimesStatsAndOrderFromTheAnswer)
{
	// "secret" is put before "plain" on purpose: finding it at index 0 shows that the answer's
	// order is kept, since sorting by id would swap the two.
	const FPlayerAchievementsRecord Record = RecordOf(R"({"secret":)" + Unlocked + R"(,"plain":)" + Locked + "}");
	ASSERT_EQ(Record.Num(), 2);
	const FPlayerAchievementEntry* First = Record.GetByIndex(0);
	ASSERT_NE(First, nullptr);
	EXPECT_EQ(Utf8Of(First->AchievementId), "secret") << "the key names the achievement, not its \"name\"";
	EXPECT_EQ(First->UnlockTime, UnlockSeconds) << "milliseconds dropped";
	// The key was sent as "plain", so this lookup also shows that ids are matched without regard
	// to case.
	const FPlayerAchievementEntry* Second = Record.Find(FString(u"PLAIN"));
	ASSERT_NE(Second, nullptr);
	EXPECT_EQ(Second->UnlockTime, -1);
	EXPECT_EQ(Second->Progress, 0.5);
	// Two entries make 2 the first index past the end; it and a negative index both yield null.
	EXPECT_EQ(Record.GetByIndex(2), nullptr);
	EXPECT_EQ(Record.GetByIndex(-1), nullptr);
}

TEST(PlayerAchievementRecord, CopiesShowTheTextsTheLocalUserMaySee)
{
	const FPlayerAchievementsRecord Target = RecordOf(R"({"secret":)" + Unlocked + "}");
	const FPlayerAchievementsRecord LocalLocked = RecordOf(R"({"secret":)" + Locked + "}");
	const FPlayerAchievementsRecord LockedTarget = RecordOf(R"({"secret":)" + Locked + "}");
	// LocalRecord is null when the local user has no record at all. DisplayName also decides which
	// description and icon the loop expects, so the three texts must switch together.
	struct FCase
	{
		const char* Name;
		bool bHidden;
		const FPlayerAchievementsRecord* TargetRecord;
		const FPlayerAchievementsRecord* LocalRecord;
		const char* DisplayName;
	};
	// The open texts need the target's entry unlocked and, for a hidden definition, the local
	// user's entry unlocked too. The last row shows that the local user's own unlock does not open
	// the texts of a target that is still locked.
	const FCase Cases[] = {
		{"visible, unlocked", false, &Target, nullptr, "open name"},
		{"hidden, the local user has no entry", true, &Target, nullptr, "shut name"},
		{"hidden, the local user has it locked", true, &Target, &LocalLocked, "shut name"},
		{"hidden, copied with the target as local user", true, &Target, &Target, "open name"},
		{"visible, locked", false, &LockedTarget, &Target, "shut name"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FAchievementDefinitionEntry Definition = DefinitionOf(Case.bHidden);
		const FPlayerAchievementEntry* Local = Case.LocalRecord ? Case.LocalRecord->Find(FString(u"secret")) : nullptr;
		// Each target record holds just "secret", so index 0 is the entry that the definition
		// describes.
		QNV_Achievements_PlayerAchievement* Copy = CopyPlayerAchievement(*Case.TargetRecord->GetByIndex(0), Local, &Definition);
		ASSERT_NE(Copy, nullptr);
		EXPECT_EQ(Copy->ApiVersion, 2);
		EXPECT_STREQ(Copy->DisplayName, Case.DisplayName);
		// Compared as std::string, because == on two char pointers would compare addresses.
		const bool bOpen = std::string(Case.DisplayName) == "open name";
		EXPECT_STREQ(Copy->Description, bOpen ? "open text" : "shut text");
		EXPECT_STREQ(Copy->IconURL, bOpen ? "http://127.0.0.1/on" : "http://127.0.0.1/off");
		// Expected in each row, whether the other texts are open or shut.
		EXPECT_STREQ(Copy->FlavorText, "flavor");
		// Released only after the last check, as the strings read above belong to the copy.
		QNV_Achievements_PlayerAchievement_Release(Copy);
	}

	// Without a cached definition the texts stay null; a stat without a name is left out.
	QNV_Achievements_PlayerAchievement* Bare = CopyPlayerAchievement(*LockedTarget.GetByIndex(0), nullptr, nullptr);
	EXPECT_EQ(Bare->DisplayName, nullptr);
	EXPECT_EQ(Bare->Description, nullptr);
	EXPECT_EQ(Bare->IconURL, nullptr);
	EXPECT_EQ(Bare->FlavorText, nullptr);
	// ASSERT, because the next lines index StatInfo. Locked lists two stats and one reaches the
	// copy.
	ASSERT_EQ(Bare->StatInfoCount, 1);
	EXPECT_STREQ(Bare->StatInfo[0].Name, "kills");
	EXPECT_EQ(Bare->StatInfo[0].CurrentValue, 3);
	EXPECT_EQ(Bare->UnlockTime, -1);
	QNV_Achievements_PlayerAchievement_Release(Bare);
	// Releasing null must be harmless.
	QNV_Achievements_PlayerAchievement_Release(nullptr);
}

TEST(PlayerAchievementRecord, AnUnlockCompletesProgressAndEveryStat)
{
	// Not const, since MarkUnlocked changes the entry inside the record. It starts at progress 0.5
	// with kills at 3 of 10.
	FPlayerAchievementsRecord Record = RecordOf(R"({"plain":)" + Locked + "}");
	FPlayerAchievementEntry* Entry = Record.Find(FString(u"plain"));
	ASSERT_NE(Entry, nullptr);
	Entry->MarkUnlocked(UnlockSeconds);
	EXPECT_EQ(Entry->Progress, 1.0);
	EXPECT_EQ(Entry->UnlockTime, UnlockSeconds);
	// The current value rises from 3 to the threshold of 10, and the threshold itself stays as it
	// was.
	EXPECT_EQ(Entry->Stats.Find(FString(u"kills"))->CurrentValue, 10);
	EXPECT_EQ(Entry->Stats.Find(FString(u"kills"))->ThresholdValue, 10);
}

TEST(AchievementsUnlockedPayload, ReadsWholeMessagesOnly)
{
	const std::string First = R"({"name":"a","deploymentId":"d","playerId":"p","progress":1,"unlockDate":"2021-03-04T05:06:07Z"})";
	const std::string Offset = R"({"name":"b","deploymentId":"d","playerId":"p","progress":1,"unlockDate":"2021-03-04T05:06:07+02:00"})";
	// Count is the array's size after the call, also when the read fails.
	struct FCase
	{
		const char* Name;
		std::string Payload;
		bool bReads;
		int32 Count;
	};
	// One bad entry rejects the whole message: in the third row the valid first achievement is not
	// kept either. An empty list is still a good message, so only the return value tells it from a
	// failure.
	const FCase Cases[] = {
		{"two achievements", R"({"achievements":[)" + First + "," + Offset + "]}", true, 2},
		{"no achievements", R"({"achievements":[]})", true, 0},
		{"second lacks playerId", R"({"achievements":[)" + First + R"(,{"name":"b","deploymentId":"d","progress":1,"unlockDate":"2021-03-04T05:06:07Z"}]})", false, 0},
		{"progress as text", R"({"achievements":[{"name":"a","deploymentId":"d","playerId":"p","progress":"1","unlockDate":"2021-03-04T05:06:07Z"}]})", false, 0},
		{"date that does not parse", R"({"achievements":[{"name":"a","deploymentId":"d","playerId":"p","progress":1,"unlockDate":"yesterday"}]})", false, 0},
		{"achievements an object", R"({"achievements":{}})", false, 0},
		{"root an array", "[]", false, 0},
		{"not JSON", "{", false, 0},
		{"empty", "", false, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TArray<FAchievementsUnlockedEntry> Entries;
		// A leftover entry shows that the reader clears the array whether it succeeds or fails.
		// With two achievements the count must be 2, not 3; without this entry, the rows expecting
		// 0 would pass even if the array were never touched.
		Entries.Add(FAchievementsUnlockedEntry{});
		EXPECT_EQ(ReadAchievementsUnlockedPayload(BytesOf(Case.Payload), Entries), Case.bReads);
		EXPECT_EQ(Entries.Num(), Case.Count);
	}

	TArray<FAchievementsUnlockedEntry> Entries;
	// ASSERT, because the checks below index both entries, which must keep the payload's order.
	ASSERT_TRUE(ReadAchievementsUnlockedPayload(BytesOf(R"({"achievements":[)" + First + "," + Offset + "]}"), Entries));
	EXPECT_EQ(Utf8Of(Entries[0].Name), "a");
	EXPECT_EQ(Utf8Of(Entries[1].Name), "b");
	// The same clock time two hours east of UTC is two hours earlier.
	EXPECT_EQ(DateTimeToUnixSeconds(FCalendarTime(Entries[0].UnlockDate)) - DateTimeToUnixSeconds(FCalendarTime(Entries[1].UnlockDate)), 7200);
}
} // namespace
