/*
 * Turns backend answers and pushed unlock messages into per-player records, then turns those
 * records into the C structs handed to callers. An answer becomes a record through FromAnswer, and
 * a pushed payload becomes a list of entries through ReadAchievementsUnlockedPayload. The copy
 * functions build each struct and its texts as separate heap blocks that share nothing with the
 * record. Each copy therefore has to go back through the release function of its own type, which
 * frees the inner blocks before the struct.
 */
#include "Achievements/PlayerAchievements.h"

#include "HAL/Heap.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CalendarTime.h"

#include <atomic>
#include <cstring>

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
// The returned block belongs to the caller and goes back through FreePlayerText.
const char* CopyPlayerText(const FString& Text)
{
	return reinterpret_cast<const char*>(ToUtf8CString(Text));
}

void FreePlayerText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}

// No constructor runs, so this suits only plain C structs. Zeroing makes each pointer or count
// that a copy function skips read as null or 0, such as StatInfo for an entry without stats.
template <typename TRecord>
TRecord* NewZeroedRecord()
{
	void* Block = FHeap::Malloc(sizeof(TRecord));
	std::memset(Block, 0, sizeof(TRecord));
	return static_cast<TRecord*>(Block);
}

const FJsonObject* ObjectOf(const FJsonVariant& Value)
{
	// The number is the position of the object alternative in FJsonVariant, so it must follow that
	// type's order. A value of another type and an empty pointer both come out as null.
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object ? Object->Get() : nullptr;
}

const FJsonArray* ArrayOf(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonArray>* Array = Value.GetIf<5>();
	return Array && *Array ? Array->Get() : nullptr;
}

// The chain stops at the first member that fails, so Out may be partly filled on false; without
// "progress", for example, the three texts are already set. The caller drops the entry then.
bool ReadUnlockedElement(const FJsonVariant& Value, FAchievementsUnlockedEntry& Out)
{
	const FJsonObject* Object = ObjectOf(Value);
	return Object && JsonReadString(JsonObjectGetField(*Object, u"name"), Out.Name)
		&& JsonReadString(JsonObjectGetField(*Object, u"deploymentId"), Out.DeploymentId)
		&& JsonReadString(JsonObjectGetField(*Object, u"playerId"), Out.PlayerId)
		&& JsonReadDouble(JsonObjectGetField(*Object, u"progress"), Out.Progress)
		&& JsonValueToDateTime(JsonObjectGetField(*Object, u"unlockDate"), Out.UnlockDate);
}
} // namespace

// IsUnlocked looks only at UnlockTime, so UnixSeconds must not be the undefined value, or the
// entry would still count as locked with progress 1. A stat at 3 of 10 becomes 10 of 10.
void FPlayerAchievementEntry::MarkUnlocked(int64 UnixSeconds)
{
	Progress = 1.0;
	UnlockTime = UnixSeconds;
	for (auto& Pair : Stats)
	{
		Pair.Value.CurrentValue = Pair.Value.ThresholdValue;
	}
}

FPlayerAchievementsRecord FPlayerAchievementsRecord::FromAnswer(const FPlayerAchievementsResponse& Answer)
{
	FPlayerAchievementsRecord Record;
	for (const auto& Member : Answer.Info)
	{
		FPlayerAchievementEntry Entry;
		// The member's key names the achievement; its "name" is not read.
		Entry.AchievementId = Member.Key;
		Entry.Progress = Member.Value.Achievement.Progress;
		// Without an unlock date the entry keeps its undefined default time and so counts as
		// locked, whatever its progress.
		if (Member.Value.Achievement.UnlockDate.HasValue())
		{
			Entry.UnlockTime = DateTimeToUnixSeconds(FCalendarTime(Member.Value.Achievement.UnlockDate.Get()));
		}
		for (const auto& Stat : Member.Value.Stats)
		{
			Entry.Stats.Put(Stat.Key, FPlayerAchievementStat{Stat.Value.CurValue, Stat.Value.ThresholdValue});
		}
		// Keys match ignoring ASCII case, so "a" after "A" overwrites the entry without adding a
		// second id. Ids and Entries stay the same size, and the older spelling in Ids still finds
		// the entry.
		if (FPlayerAchievementEntry* Existing = Record.Entries.Find(Member.Key))
		{
			*Existing = std::move(Entry);
			continue;
		}
		Record.Ids.Add(Member.Key);
		Record.Entries.Put(Member.Key, std::move(Entry));
	}
	return Record;
}

// The order comes from Ids, since the map promises none. The pointer leads into the record and
// must not outlive a change to it.
const FPlayerAchievementEntry* FPlayerAchievementsRecord::GetByIndex(int32 Index) const
{
	return Index >= 0 && Index < Ids.Num() ? Entries.Find(Ids[Index]) : nullptr;
}

bool ReadAchievementsUnlockedPayload(TArrayView<const uint8> Payload, TArray<FAchievementsUnlockedEntry>& Out)
{
	// Clearing first leaves a reused array empty on each failing return below.
	Out.Clear();
	FJsonVariant Root;
	if (Payload.IsEmpty() || !ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Root))
	{
		return false;
	}
	const FJsonObject* Object = ObjectOf(Root);
	const FJsonArray* Achievements = Object ? ArrayOf(JsonObjectGetField(*Object, u"achievements")) : nullptr;
	if (!Achievements)
	{
		return false;
	}
	// Elements gather in a local array, so if the third of three is bad, the two good ones never
	// reach Out.
	TArray<FAchievementsUnlockedEntry> Read;
	for (const FJsonVariant& Element : *Achievements)
	{
		FAchievementsUnlockedEntry Entry;
		if (!ReadUnlockedElement(Element, Entry))
		{
			return false;
		}
		Read.Add(std::move(Entry));
	}
	Out = std::move(Read);
	return true;
}

QNV_Achievements_PlayerAchievement* CopyPlayerAchievement(
	const FPlayerAchievementEntry& Target, const FPlayerAchievementEntry* Local, const FAchievementDefinitionEntry* Definition)
{
	auto* Copy = NewZeroedRecord<QNV_Achievements_PlayerAchievement>();
	Copy->ApiVersion = QNV_ACHIEVEMENTS_PLAYERACHIEVEMENT_API_LATEST;
	Copy->AchievementId = CopyPlayerText(Target.AchievementId);
	Copy->Progress = Target.Progress;
	Copy->UnlockTime = Target.UnlockTime;
	if (!Target.Stats.IsEmpty())
	{
		// Sized for all stats, named or not, so the loop cannot run past the end. This block is
		// not zeroed, so only the first Count elements may be read.
		auto* Stats = static_cast<QNV_Achievements_PlayerStatInfo*>(FHeap::Malloc(sizeof(QNV_Achievements_PlayerStatInfo) * Target.Stats.Num()));
		int32 Count = 0;
		for (const auto& Pair : Target.Stats)
		{
			if (Pair.Key.IsEmpty())
			{
				continue;
			}
			// Count moves only for named stats, which keeps the array packed: "kills" and an empty
			// name reserve two slots, fill one and report a count of 1.
			QNV_Achievements_PlayerStatInfo& Stat = Stats[Count++];
			Stat.ApiVersion = QNV_ACHIEVEMENTS_PLAYERSTATINFO_API_LATEST;
			Stat.Name = CopyPlayerText(Pair.Key);
			Stat.CurrentValue = Pair.Value.CurrentValue;
			Stat.ThresholdValue = Pair.Value.ThresholdValue;
		}
		// With no named stat left, the block is freed here, and callers see a null array with
		// count 0.
		if (Count == 0)
		{
			FHeap::Free(Stats);
			Stats = nullptr;
		}
		Copy->StatInfo = Stats;
		Copy->StatInfoCount = Count;
	}
	if (Definition)
	{
		// A hidden achievement shows its unlocked texts only to a local user who unlocked it too.
		const bool bShowUnlocked = Target.IsUnlocked() && (!Definition->bIsHidden || (Local && Local->IsUnlocked()));
		// A hidden achievement unlocked by the target shows locked texts when Local is null. The
		// flavor text is the same in either case.
		Copy->DisplayName = CopyPlayerText(bShowUnlocked ? Definition->UnlockedDisplayName : Definition->LockedDisplayName);
		Copy->Description = CopyPlayerText(bShowUnlocked ? Definition->UnlockedDescription : Definition->LockedDescription);
		Copy->IconURL = CopyPlayerText(bShowUnlocked ? Definition->UnlockedIconURL : Definition->LockedIconURL);
		Copy->FlavorText = CopyPlayerText(Definition->FlavorText);
	}
	return Copy;
}

QNV_Achievements_UnlockedAchievement* CopyUnlockedAchievement(const FUnlockedAchievementEntry& Entry)
{
	auto* Copy = NewZeroedRecord<QNV_Achievements_UnlockedAchievement>();
	Copy->ApiVersion = QNV_ACHIEVEMENTS_UNLOCKEDACHIEVEMENT_API_LATEST;
	Copy->AchievementId = CopyPlayerText(Entry.AchievementId);
	Copy->UnlockTime = Entry.UnlockTime;
	return Copy;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

void QNV_Achievements_PlayerAchievement_Release(QNV_Achievements_PlayerAchievement* Achievement)
{
	if (!Achievement)
	{
		return;
	}
	FreePlayerText(Achievement->AchievementId);
	if (Achievement->StatInfo)
	{
		// The names are reached through the array, so they are freed before it.
		for (int32 Index = 0; Index < Achievement->StatInfoCount; ++Index)
		{
			FreePlayerText(Achievement->StatInfo[Index].Name);
		}
		FHeap::Free(const_cast<QNV_Achievements_PlayerStatInfo*>(Achievement->StatInfo));
	}
	// The first layout had no display texts.
	if (Achievement->ApiVersion > 1)
	{
		FreePlayerText(Achievement->DisplayName);
		FreePlayerText(Achievement->Description);
		FreePlayerText(Achievement->IconURL);
		FreePlayerText(Achievement->FlavorText);
	}
	FHeap::Free(Achievement);
}

void QNV_Achievements_UnlockedAchievement_Release(QNV_Achievements_UnlockedAchievement* Achievement)
{
	// The exchange returns the old value, so only the first call in the process logs, even when
	// calls race. A call with null counts as that first call too.
	static std::atomic<bool> bWarned{false};
	if (!bWarned.exchange(true))
	{
		QNV_LOG(LogQNVAchievements, Warning,
			u"QNV_Achievements_UnlockedAchievement_Release is deprecated. Use QNV_Achievements_CopyAchievementsDefinitionV2ByAchievementId "
			u"instead, and release its memory with QNV_Achievements_DefinitionV2_Release");
	}
	if (!Achievement)
	{
		return;
	}
	if (Achievement->ApiVersion == QNV_ACHIEVEMENTS_UNLOCKEDACHIEVEMENT_API_LATEST)
	{
		FreePlayerText(Achievement->AchievementId);
	}
	FHeap::Free(Achievement);
}
