// The achievement definition cache: the definitions of the deployment with their texts resolved
// for one locale, keyed by achievement id (ignoring ASCII case) and kept in the order each id was
// first seen; index i of the by-index copies is the i-th id of that order. A successful answer
// replaces the cache whole. Also the public copies made from one cached definition and their
// release. Ticking thread only.
#pragma once

#include "Backend/StatsAchievementsOperations.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_achievements.h"

namespace Zelk::Farlink
{
struct FAchievementDefinitionEntry
{
	FString AchievementId;
	FString LockedDisplayName;
	FString LockedDescription;
	FString UnlockedDisplayName;
	FString UnlockedDescription;
	FString FlavorText;
	// The "readLink" of the icon's link; empty when there is none.
	FString UnlockedIconURL;
	FString LockedIconURL;
	FString UnlockedIconId;
	FString LockedIconId;
	THashMap<FString, int32> StatThresholds;
	int32 bIsHidden = 0;
};

// The text for Locale: the locale's entry of "data" (locale compared ignoring ASCII case) when the
// locale is not empty and the entry is not empty, else the default text.
FString ResolveLocalizedText(const StatsAchievements::Schema::FLocalizedTextModel& Text, const FString& Locale);

class FAchievementDefinitionCache
{
public:
	// Empties the cache, then adds the answer's definitions in order, texts resolved for Locale. A
	// repeated id overwrites the earlier entry and keeps its first place. The answer is the cache's
	// to take apart: its texts move into the entries (pass a copy to keep one).
	void Replace(StatsAchievements::Schema::FAchievementDefinitionsV2Response Answer, const FString& Locale);
	void Clear();

	int32 Num() const { return Ids.Num(); }
	// Null for an index below 0 or not below Num.
	const FAchievementDefinitionEntry* GetByIndex(int32 Index) const;
	// Null when no cached id equals AchievementId ignoring ASCII case.
	const FAchievementDefinitionEntry* Find(const FString& AchievementId) const { return Definitions.Find(AchievementId); }

private:
	THashMap<FString, FAchievementDefinitionEntry> Definitions;
	TArray<FString> Ids;
};

// New copies through FHeap: every text a new UTF-8 string (empty, never null); the threshold array
// holds only stats with a name, and is null when none is left.
QNV_Achievements_DefinitionV2* CopyAchievementDefinitionV2(const FAchievementDefinitionEntry& Entry);
QNV_Achievements_Definition* CopyAchievementDefinition(const FAchievementDefinitionEntry& Entry);
} // namespace Zelk::Farlink
