// What the achievements component keeps per product user: the record of the user's progress as
// last queried (ids in first-seen order, keyed ignoring ASCII case), patched by unlocks and pushed
// unlock messages; the list of the latest pushed unlock; the reader of a pushed unlock message; and
// the public copies made from them. Times here are Unix seconds, -1 meaning not unlocked. Ticking
// thread only.
#pragma once

#include "Achievements/AchievementDefinitions.h"
#include "Backend/StatsAchievementsOperations.h"
#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_achievements.h"

namespace Zelk::Farlink
{
struct FPlayerAchievementStat
{
	int32 CurrentValue = 0;
	int32 ThresholdValue = 0;
};

struct FPlayerAchievementEntry
{
	FString AchievementId;
	double Progress = 0.0;
	int64 UnlockTime = QNV_ACHIEVEMENTS_ACHIEVEMENT_UNLOCKTIME_UNDEFINED;
	THashMap<FString, FPlayerAchievementStat> Stats;

	bool IsUnlocked() const { return UnlockTime != QNV_ACHIEVEMENTS_ACHIEVEMENT_UNLOCKTIME_UNDEFINED; }
	// Progress 1, the unlock time, and every stat at its threshold.
	void MarkUnlocked(int64 UnixSeconds);
};

class FPlayerAchievementsRecord
{
public:
	// The record of one answer: each member of "info" in answer order under its key.
	static FPlayerAchievementsRecord FromAnswer(const StatsAchievements::Schema::FPlayerAchievementsResponse& Answer);

	int32 Num() const { return Ids.Num(); }
	// Null for an index below 0 or not below Num.
	const FPlayerAchievementEntry* GetByIndex(int32 Index) const;
	FPlayerAchievementEntry* Find(const FString& AchievementId) { return Entries.Find(AchievementId); }
	const FPlayerAchievementEntry* Find(const FString& AchievementId) const { return Entries.Find(AchievementId); }

private:
	THashMap<FString, FPlayerAchievementEntry> Entries;
	TArray<FString> Ids;
};

struct FUnlockedAchievementEntry
{
	FString AchievementId;
	int64 UnlockTime = 0;
};

// One achievement of a pushed unlock message.
struct FAchievementsUnlockedEntry
{
	FString Name;
	FString DeploymentId;
	FString PlayerId;
	double Progress = 0.0;
	// UTC ticks since 0001-01-01.
	int64 UnlockDate = 0;
};

// Reads the payload's UTF-8 bytes {"achievements": [{"name", "deploymentId", "playerId", "progress",
// "unlockDate"}, ...]}: false, with Out empty, for an empty or malformed payload or any element
// that lacks a member, has one of another type or a date that does not parse. An empty array reads.
bool ReadAchievementsUnlockedPayload(TArrayView<const uint8> Payload, TArray<FAchievementsUnlockedEntry>& Out);

// The copy of Target's entry: display texts from Definition (null without one), the unlocked texts
// when the entry is unlocked and the definition is not hidden or Local (the local user's own entry
// of the same id, when there is one) is unlocked too; only stats with a name.
QNV_Achievements_PlayerAchievement* CopyPlayerAchievement(
	const FPlayerAchievementEntry& Target, const FPlayerAchievementEntry* Local, const FAchievementDefinitionEntry* Definition);
QNV_Achievements_UnlockedAchievement* CopyUnlockedAchievement(const FUnlockedAchievementEntry& Entry);
} // namespace Zelk::Farlink
