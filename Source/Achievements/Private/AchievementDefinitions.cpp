#include "Achievements/AchievementDefinitions.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"

#include <atomic>
#include <cstring>
#include <new>

namespace Zelk::Farlink
{
using namespace StatsAchievements::Schema;

namespace
{
// ResolveLocalizedText on a text the caller gives up: the default text is moved out, not copied,
// and so is the translation unless the answer's table of translations is shared with another copy
// of the model.
FString TakeLocalizedText(FLocalizedTextModel& Text, const FString& Locale)
{
	if (!Locale.IsEmpty() && Text.Data.HasValue())
	{
		FLocalizedTexts& Data = Text.Data.Get();
		if (FString* Owned = Data.FindOwned(Locale); Owned && !Owned->IsEmpty())
		{
			return std::move(*Owned);
		}
		if (const FString* Localized = Data.Find(Locale); Localized && !Localized->IsEmpty())
		{
			return *Localized;
		}
	}
	return std::move(Text.Default);
}

// The read links of the icons named UnlockedId and LockedId among the definition's links, moved
// out of them (the links are the model's own); empty for an icon without one. Both ids may name
// the same link: its text is then copied for the unlocked icon before it is moved out.
void TakeIconUrls(FAchievementDefinitionV2Model& Model, const FString& UnlockedId, const FString& LockedId, FString& OutUnlocked,
	FString& OutLocked)
{
	FIconLinkModel* const Unlocked = Model.IconLinks.Find(UnlockedId);
	FIconLinkModel* const Locked = Model.IconLinks.Find(LockedId);
	if (Unlocked && Unlocked->ReadLink.HasValue())
	{
		OutUnlocked = Unlocked == Locked ? Unlocked->ReadLink.Get() : std::move(Unlocked->ReadLink.Get());
	}
	if (Locked && Locked->ReadLink.HasValue())
	{
		OutLocked = std::move(Locked->ReadLink.Get());
	}
}

const char* CopyText(const FString& Text)
{
	return reinterpret_cast<const char*>(ToUtf8CString(Text));
}

void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}

template <typename TRecord>
TRecord* NewZeroed()
{
	void* Block = FHeap::Malloc(sizeof(TRecord));
	std::memset(Block, 0, sizeof(TRecord));
	return static_cast<TRecord*>(Block);
}

// The thresholds of named stats, in the map's slot order; null (and a count of 0) when none has a name.
const QNV_Achievements_StatThresholds* CopyThresholds(const THashMap<FString, int32>& Thresholds, int32& OutCount)
{
	OutCount = 0;
	if (Thresholds.IsEmpty())
	{
		return nullptr;
	}
	auto* Array = static_cast<QNV_Achievements_StatThresholds*>(FHeap::Malloc(sizeof(QNV_Achievements_StatThresholds) * Thresholds.Num()));
	for (const auto& Pair : Thresholds)
	{
		if (Pair.Key.IsEmpty())
		{
			continue;
		}
		QNV_Achievements_StatThresholds& Out = Array[OutCount++];
		Out.ApiVersion = QNV_ACHIEVEMENTS_STATTHRESHOLDS_API_LATEST;
		Out.Name = CopyText(Pair.Key);
		Out.Threshold = Pair.Value;
	}
	if (OutCount == 0)
	{
		FHeap::Free(Array);
		return nullptr;
	}
	return Array;
}

void FreeThresholds(const QNV_Achievements_StatThresholds* Thresholds, int64 Count)
{
	if (!Thresholds)
	{
		return;
	}
	for (int64 Index = 0; Index < Count; ++Index)
	{
		FreeText(Thresholds[Index].Name);
	}
	FHeap::Free(const_cast<QNV_Achievements_StatThresholds*>(Thresholds));
}
} // namespace

FString ResolveLocalizedText(const FLocalizedTextModel& Text, const FString& Locale)
{
	if (!Locale.IsEmpty() && Text.Data.HasValue())
	{
		if (const FString* Localized = Text.Data.Get().Find(Locale); Localized && !Localized->IsEmpty())
		{
			return *Localized;
		}
	}
	return Text.Default;
}

void FAchievementDefinitionCache::Replace(FAchievementDefinitionsV2Response Answer, const FString& Locale)
{
	Clear();
	Definitions.Reserve(Answer.Definitions.Num());
	for (FAchievementDefinitionV2Model& Model : Answer.Definitions)
	{
		FAchievementDefinitionEntry Entry;
		Entry.AchievementId = Model.Name;
		Entry.LockedDisplayName = TakeLocalizedText(Model.LockedDisplayName, Locale);
		Entry.LockedDescription = TakeLocalizedText(Model.LockedDescription, Locale);
		Entry.UnlockedDisplayName = TakeLocalizedText(Model.UnlockedDisplayName, Locale);
		Entry.UnlockedDescription = TakeLocalizedText(Model.UnlockedDescription, Locale);
		Entry.FlavorText = TakeLocalizedText(Model.FlavorText, Locale);
		Entry.UnlockedIconId = TakeLocalizedText(Model.UnlockedIconId, Locale);
		Entry.LockedIconId = TakeLocalizedText(Model.LockedIconId, Locale);
		TakeIconUrls(Model, Entry.UnlockedIconId, Entry.LockedIconId, Entry.UnlockedIconURL, Entry.LockedIconURL);
		Entry.StatThresholds = std::move(Model.StatThresholds);
		Entry.bIsHidden = Model.bHidden ? 1 : 0;
		// The id is hashed once for the lookup and the insertion.
		const uint32 Hash = TKeyTraits<FString>::Hash(Model.Name);
		const int32 Slot = Definitions.FindSlotByHash(Hash, Model.Name);
		if (Slot != -1)
		{
			// A repeated id keeps its first place and the later values.
			Definitions[Slot].Value = std::move(Entry);
			continue;
		}
		Ids.Add(Model.Name);
		Definitions.InsertWithHash(Hash, nullptr, std::move(Model.Name), std::move(Entry));
	}
}

void FAchievementDefinitionCache::Clear()
{
	Definitions.Clear();
	Ids.Clear();
}

const FAchievementDefinitionEntry* FAchievementDefinitionCache::GetByIndex(int32 Index) const
{
	return Index >= 0 && Index < Ids.Num() ? Definitions.Find(Ids[Index]) : nullptr;
}

namespace
{
// What both copies hold alike: the version, the id, the locked texts, the hidden flag and the
// thresholds; the caller adds its own texts.
template <typename TCopy>
TCopy* NewDefinitionCopy(const FAchievementDefinitionEntry& Entry, int32 ApiVersion)
{
	auto* Copy = NewZeroed<TCopy>();
	Copy->ApiVersion = ApiVersion;
	Copy->AchievementId = CopyText(Entry.AchievementId);
	Copy->LockedDisplayName = CopyText(Entry.LockedDisplayName);
	Copy->LockedDescription = CopyText(Entry.LockedDescription);
	Copy->bIsHidden = Entry.bIsHidden;
	int32 Count = 0;
	Copy->StatThresholds = CopyThresholds(Entry.StatThresholds, Count);
	Copy->StatThresholdsCount = static_cast<decltype(Copy->StatThresholdsCount)>(Count);
	return Copy;
}
} // namespace

QNV_Achievements_DefinitionV2* CopyAchievementDefinitionV2(const FAchievementDefinitionEntry& Entry)
{
	auto* Copy = NewDefinitionCopy<QNV_Achievements_DefinitionV2>(Entry, QNV_ACHIEVEMENTS_DEFINITIONV2_API_LATEST);
	Copy->UnlockedDisplayName = CopyText(Entry.UnlockedDisplayName);
	Copy->UnlockedDescription = CopyText(Entry.UnlockedDescription);
	Copy->FlavorText = CopyText(Entry.FlavorText);
	Copy->UnlockedIconURL = CopyText(Entry.UnlockedIconURL);
	Copy->LockedIconURL = CopyText(Entry.LockedIconURL);
	return Copy;
}

QNV_Achievements_Definition* CopyAchievementDefinition(const FAchievementDefinitionEntry& Entry)
{
	auto* Copy = NewDefinitionCopy<QNV_Achievements_Definition>(Entry, QNV_ACHIEVEMENTS_DEFINITION_API_LATEST);
	Copy->DisplayName = CopyText(Entry.UnlockedDisplayName);
	Copy->Description = CopyText(Entry.UnlockedDescription);
	Copy->PreUnlockDescription = CopyText(Entry.LockedDescription);
	Copy->CompletionDescription = CopyText(Entry.UnlockedDescription);
	Copy->UnlockedIconId = CopyText(Entry.UnlockedIconId);
	Copy->LockedIconId = CopyText(Entry.LockedIconId);
	return Copy;
}
} // namespace Zelk::Farlink

using namespace Zelk::Farlink;

void QNV_Achievements_DefinitionV2_Release(QNV_Achievements_DefinitionV2* AchievementDefinition)
{
	if (!AchievementDefinition)
	{
		return;
	}
	for (const char* Text : {AchievementDefinition->AchievementId, AchievementDefinition->UnlockedDisplayName,
			 AchievementDefinition->UnlockedDescription, AchievementDefinition->LockedDisplayName, AchievementDefinition->LockedDescription,
			 AchievementDefinition->FlavorText, AchievementDefinition->UnlockedIconURL, AchievementDefinition->LockedIconURL})
	{
		FreeText(Text);
	}
	FreeThresholds(AchievementDefinition->StatThresholds, AchievementDefinition->StatThresholdsCount);
	FHeap::Free(AchievementDefinition);
}

void QNV_Achievements_Definition_Release(QNV_Achievements_Definition* AchievementDefinition)
{
	static std::atomic<bool> bWarned{false};
	if (!bWarned.exchange(true))
	{
		QNV_LOG(LogQNVAchievements, Warning,
			u"QNV_Achievements_Definition_Release is deprecated. Use QNV_Achievements_DefinitionV2 instead, and release its memory with "
			u"QNV_Achievements_DefinitionV2_Release");
	}
	if (!AchievementDefinition)
	{
		return;
	}
	// Only the layout this library hands out owns its texts.
	if (AchievementDefinition->ApiVersion == QNV_ACHIEVEMENTS_DEFINITION_API_LATEST)
	{
		for (const char* Text : {AchievementDefinition->AchievementId, AchievementDefinition->DisplayName, AchievementDefinition->Description,
				 AchievementDefinition->LockedDisplayName, AchievementDefinition->LockedDescription,
				 AchievementDefinition->PreUnlockDescription, AchievementDefinition->CompletionDescription,
				 AchievementDefinition->UnlockedIconId, AchievementDefinition->LockedIconId})
		{
			FreeText(Text);
		}
		FreeThresholds(AchievementDefinition->StatThresholds, AchievementDefinition->StatThresholdsCount);
	}
	FHeap::Free(AchievementDefinition);
}
