// Achievement definitions and player stats answers read straight from the parser's events, with
// no tree in between: the answers' model readers that keep most of what they read. Each follows
// the rules its tree reader in StatsAchievementsOperations.cpp applies, event by event.
#include "Backend/StatsAchievementsOperations.h"

#include "Json/JsonDateTime.h"
#include "Json/JsonEvents.h"
#include "Misc/CalendarTime.h"
#include "SchemaJsonAccess.h"

#include <cstring>
#include <iterator>

namespace Zelk::Farlink::StatsAchievements::Schema
{
namespace
{
// Where an event reader of the answer stands.
enum class EDefinitionsLevel : uint8
{
	Root,
	// In the root array, in a definition, in its "achievement", in one of its localized texts,
	// in its thresholds, in the definition's icon links, in one of them.
	Elements,
	Element,
	Achievement,
	Localized,
	Thresholds,
	IconLinks,
	IconLink,
	// The root array has ended with every definition read.
	Done,
	Failed,
};

// Reads a definitions answer from the parser's events by the rules ReadDefinition applies to a
// tree: the last member of a name is the one read (in the tree it replaces the earlier ones), names
// compare ignoring ASCII case, members of other names are passed over, and a member of the wrong
// kind fails its definition only when it is the one read. The maps of thresholds and icon links are
// filled member by member in the order the tree keeps (a member's first place, its last name and
// value); the translations ("data"), which the model keeps as the answer's own object, are asked for
// whole and read by the tree's reader. After a failure the events only go by.
class FDefinitionsEventReader final : public TJsonListEventReader<FDefinitionsEventReader, EDefinitionsLevel>
{
	using ELevel = EDefinitionsLevel;

public:
	explicit FDefinitionsEventReader(TArray<FAchievementDefinitionV2Model>& InDefinitions)
		: Definitions(InDefinitions)
	{
	}

	void Restart()
	{
		Definitions.Reset();
		RestartList();
	}

	void ReadKey(FStringView Name)
	{
		if (Skipper.IsSkipping())
		{
			return;
		}
		switch (Level)
		{
		case ELevel::Element:
			Member = MemberIndexOf(Name, ElementNames);
			break;
		case ELevel::Achievement:
			Member = MemberIndexOf(Name, AchievementNames);
			break;
		case ELevel::Localized:
			Member = MemberIndexOf(Name, LocalizedNames);
			break;
		case ELevel::Thresholds:
		case ELevel::IconLinks:
			MapKey = FString(Name.GetData(), Name.Len());
			break;
		case ELevel::IconLink:
			Member = MemberIndexOf(Name, IconLinkNames);
			break;
		default:
			break;
		}
	}

	void ReadValue(FJsonVariant& Item)
	{
		if (Skipper.IsSkipping())
		{
			return;
		}
		switch (Level)
		{
		case ELevel::Root:
		case ELevel::Elements:
			// A root that is no array, or a definition that is no object.
			Level = ELevel::Failed;
			break;
		case ELevel::Element:
			if (Member >= 0)
			{
				// An achievement or icon links that are no object.
				bElementBad[Member] = true;
			}
			break;
		case ELevel::Achievement:
			ReadAchievementMember(Item);
			break;
		case ELevel::Localized:
			if (Member == 0)
			{
				bLocalizedBad[0] = !TakeText(Item, Localized->Default);
			}
			else if (Member == 1)
			{
				bLocalizedBad[1] = !FLocalizedTexts::Read(Item, Localized->Data);
			}
			break;
		case ELevel::Thresholds:
		{
			int32 Threshold = 0;
			PutMember(Definition->StatThresholds, JsonReadInt32(Item, Threshold), std::move(Threshold));
			break;
		}
		case ELevel::IconLinks:
			// A link that is no object.
			PutMember(Definition->IconLinks, false, FIconLinkModel());
			break;
		case ELevel::IconLink:
			ReadIconLinkMember(Item);
			break;
		case ELevel::Done:
		case ELevel::Failed:
			break;
		}
	}

	bool ReadStart(bool bArray) { return StartContainer(bArray); }

	void ReadEndObject()
	{
		if (Skipper.Skip(false))
		{
			return;
		}
		switch (Level)
		{
		case ELevel::Element:
			Level = AnyFailed(bElementBad) ? ELevel::Failed : ELevel::Elements;
			break;
		case ELevel::Achievement:
			bElementBad[AchievementMember] = AnyFailed(bAchievementBad);
			Level = ELevel::Element;
			break;
		case ELevel::Localized:
			bAchievementBad[LocalizedMember] = AnyFailed(bLocalizedBad);
			Level = ELevel::Achievement;
			break;
		case ELevel::Thresholds:
			bAchievementBad[ThresholdsMember] = !BadKeys.IsEmpty();
			Level = ELevel::Achievement;
			break;
		case ELevel::IconLinks:
			bElementBad[IconLinksMember] = !BadKeys.IsEmpty();
			Level = ELevel::Element;
			break;
		case ELevel::IconLink:
			PutMember(Definition->IconLinks, !AnyFailed(bIconLinkBad), std::move(IconLink));
			Level = ELevel::IconLinks;
			break;
		default:
			break;
		}
	}

	void ReadEndArray()
	{
		if (!Skipper.Skip(false) && Level == ELevel::Elements)
		{
			Level = ELevel::Done;
		}
	}

private:

	static constexpr FJsonMemberKey ElementNames[] = {u"achievement", u"iconLinks"};
	static constexpr int32 AchievementMember = 0;
	static constexpr int32 IconLinksMember = 1;
	static constexpr FJsonMemberKey AchievementNames[] = {u"name", u"unlockedDisplayName", u"unlockedDescription", u"lockedDisplayName",
		u"lockedDescription", u"hidden", u"unlockedIconId", u"lockedIconId", u"statThresholds", u"flavorText"};
	static constexpr int32 NameMember = 0;
	static constexpr int32 HiddenMember = 5;
	static constexpr int32 ThresholdsMember = 8;
	static constexpr FJsonMemberKey LocalizedNames[] = {u"default", u"data"};
	static constexpr FJsonMemberKey IconLinkNames[] = {u"readLink", u"writeLink", u"hash", u"lastModified", u"size", u"fileLocked"};

	// The localized text of the achievement's member Index; null for the other members.
	FLocalizedTextModel* LocalizedOf(int32 Index)
	{
		switch (Index)
		{
		case 1:
			return &Definition->UnlockedDisplayName;
		case 2:
			return &Definition->UnlockedDescription;
		case 3:
			return &Definition->LockedDisplayName;
		case 4:
			return &Definition->LockedDescription;
		case 6:
			return &Definition->UnlockedIconId;
		case 7:
			return &Definition->LockedIconId;
		case 9:
			return &Definition->FlavorText;
		default:
			return nullptr;
		}
	}

	// A map's member MapKey read as Value, or failed (bRead false): put in its place either way,
	// which a later member of the name takes over, and noted among the keys whose value fails
	// until such a member reads.
	template <typename TValue>
	void PutMember(THashMap<FString, TValue>& Map, bool bRead, TValue&& Value)
	{
		const int32 Noted = BadKeys.Find(MapKey);
		if (!bRead && Noted == -1)
		{
			BadKeys.Add(MapKey);
		}
		else if (bRead && Noted != -1)
		{
			BadKeys.RemoveAt(Noted);
		}
		Map.Put(std::move(MapKey), std::move(Value));
	}

	// A map starts empty: a later member of its name replaces an earlier one whole.
	template <typename TValue>
	void StartMap(THashMap<FString, TValue>& Map, ELevel MapLevel)
	{
		Map = THashMap<FString, TValue>();
		BadKeys.Reset();
		Level = MapLevel;
	}

	// True asks for the container whole: a text's translations, read by the tree's reader.
	bool StartContainer(bool bArray)
	{
		if (Skipper.Skip(true))
		{
			return false;
		}
		switch (Level)
		{
		case ELevel::Root:
			StartRoot(bArray, ELevel::Elements);
			return false;
		case ELevel::Elements:
			if (bArray)
			{
				Level = ELevel::Failed;
				return false;
			}
			Definition = &Definitions[Definitions.Emplace()];
			// Both members must be read.
			bElementBad[0] = bElementBad[1] = true;
			Member = -1;
			Level = ELevel::Element;
			return false;
		case ELevel::Element:
			if (Member == IconLinksMember && !bArray)
			{
				StartMap(Definition->IconLinks, ELevel::IconLinks);
				return false;
			}
			if (Member == AchievementMember && !bArray)
			{
				// Every member of an achievement must be read.
				for (bool& bMemberBad : bAchievementBad)
				{
					bMemberBad = true;
				}
				Member = -1;
				Level = ELevel::Achievement;
				return false;
			}
			if (Member >= 0)
			{
				// An achievement or icon links that are an array.
				bElementBad[Member] = true;
			}
			break;
		case ELevel::Achievement:
			if (Member == ThresholdsMember && !bArray)
			{
				StartMap(Definition->StatThresholds, ELevel::Thresholds);
				return false;
			}
			Localized = LocalizedOf(Member);
			if (Localized && !bArray)
			{
				// This object replaces whatever an earlier member of the name gave.
				Localized->Default = FString();
				Localized->Data.Unset();
				LocalizedMember = Member;
				bLocalizedBad[0] = true;
				bLocalizedBad[1] = false;
				Member = -1;
				Level = ELevel::Localized;
				return false;
			}
			if (Member >= 0)
			{
				bAchievementBad[Member] = true;
			}
			break;
		case ELevel::Localized:
			if (Member == 1)
			{
				return true;
			}
			if (Member == 0)
			{
				bLocalizedBad[0] = true;
			}
			break;
		case ELevel::Thresholds:
			// A threshold that is a container.
			PutMember(Definition->StatThresholds, false, 0);
			break;
		case ELevel::IconLinks:
			if (!bArray)
			{
				IconLink = FIconLinkModel();
				// The size and the lock must be read; the other members may be absent.
				for (bool& bMemberBad : bIconLinkBad)
				{
					bMemberBad = false;
				}
				bIconLinkBad[4] = bIconLinkBad[5] = true;
				Member = -1;
				Level = ELevel::IconLink;
				return false;
			}
			PutMember(Definition->IconLinks, false, FIconLinkModel());
			break;
		case ELevel::IconLink:
			if (Member >= 0)
			{
				bIconLinkBad[Member] = true;
			}
			break;
		case ELevel::Done:
		case ELevel::Failed:
			// Nothing more is read: the events only go by.
			return false;
		}
		Skipper.SkipValue();
		return false;
	}

	void ReadAchievementMember(FJsonVariant& Item)
	{
		if (Member == NameMember)
		{
			bAchievementBad[NameMember] = !TakeText(Item, Definition->Name);
		}
		else if (Member == HiddenMember)
		{
			bAchievementBad[HiddenMember] = !JsonReadBool(Item, Definition->bHidden);
		}
		else if (Member >= 0)
		{
			// Thresholds or a localized text that are no object.
			bAchievementBad[Member] = true;
		}
	}

	void ReadIconLinkMember(FJsonVariant& Item)
	{
		switch (Member)
		{
		case 0:
			bIconLinkBad[0] = !TakeMaybeText(Item, IconLink.ReadLink);
			break;
		case 1:
			bIconLinkBad[1] = !TakeMaybeText(Item, IconLink.WriteLink);
			break;
		case 2:
			bIconLinkBad[2] = !TakeMaybeText(Item, IconLink.Hash);
			break;
		case 3:
			bIconLinkBad[3] = !JsonReadOptionalDateTime(Item, IconLink.LastModified);
			break;
		case 4:
			bIconLinkBad[4] = !JsonReadInt64(Item, IconLink.Size);
			break;
		case 5:
			bIconLinkBad[5] = !JsonReadBool(Item, IconLink.bFileLocked);
			break;
		default:
			break;
		}
	}

	TArray<FAchievementDefinitionV2Model>& Definitions;
	FAchievementDefinitionV2Model* Definition = nullptr;
	FLocalizedTextModel* Localized = nullptr;
	// The achievement's member whose localized text is being read.
	int32 LocalizedMember = -1;
	// Per member of the definition, its achievement and the localized text being read: its value
	// (the last one so far) fails the read.
	bool bElementBad[2] = {};
	bool bAchievementBad[10] = {};
	bool bLocalizedBad[2] = {};
	bool bIconLinkBad[6] = {};
	// In a map: the name of the member being read, and the keys whose last value so far fails.
	FString MapKey;
	TArray<FString> BadKeys;
	FIconLinkModel IconLink;
};
} // namespace

bool FromJsonUtf8(const char* Bytes, int32 Length, FAchievementDefinitionsV2Response& Out)
{
	// Five hundred definitions of a dozen texts each: read as the parser meets them, each text moved
	// into its place, with no tree built and released in between.
	TArray<FAchievementDefinitionV2Model> Definitions;
	FDefinitionsEventReader Reader(Definitions);
	if (!ReadListFromEvents(Bytes, Length, Reader, [&Out] { Out.Definitions.Clear(); }))
	{
		return false;
	}
	Out.Definitions = std::move(Definitions);
	return true;
}

namespace
{
// A stats answer read from the parser's events (see FromJsonUtf8): the tree reader's rules
// kept event by event. The root must be an object; its last member named "stats" (names ignore
// ASCII case) decides, and must be an array of objects, each with a text "statName", date texts
// "startDate" and "endDate" and an int32 "value", the last member of each name counting. Any other
// member, at any depth, is only checked by the parser.
class FPlayerStatsEvents final : public IJsonEvents
{
public:
	explicit FPlayerStatsEvents(TArray<FPlayerStatModel>& InStats)
		: Stats(InStats)
	{
	}

	// Whether the text held such an answer (Stats then holds its stats).
	bool Read() const { return StatsState == EState::Good; }

	void Begin() override
	{
		Depth = 0;
		StatsState = EState::Absent;
		bInStatsMember = false;
		bInStatsArray = false;
		bInRecord = false;
		Stats.Reset();
	}
	bool StartObject() override
	{
		if (Depth != 0)
		{
			Value(EValue::Object);
			if (Depth == 2 && bInStatsArray)
			{
				// An element of the stats: a fresh record, none of its members read yet.
				Record = FPlayerStatModel();
				FieldStates[0] = FieldStates[1] = FieldStates[2] = FieldStates[3] = false;
				Field = -1;
				bInRecord = true;
			}
		}
		++Depth;
		return true;
	}
	bool EndObject() override
	{
		--Depth;
		if (Depth == 2 && bInRecord)
		{
			bInRecord = false;
			if (FieldStates[0] && FieldStates[1] && FieldStates[2] && FieldStates[3])
			{
				Stats.Add(std::move(Record));
			}
			else
			{
				bArrayGood = false;
			}
		}
		return true;
	}
	bool StartArray() override
	{
		// An array as the root is no answer.
		if (Depth == 0)
		{
			return false;
		}
		if (Depth == 1 && bInStatsMember)
		{
			// A later "stats" member replaces what an earlier one held.
			Stats.Reset();
			StatsState = EState::Bad;
			bArrayGood = true;
			bInStatsArray = true;
		}
		else
		{
			Value(EValue::Array);
		}
		++Depth;
		return true;
	}
	bool EndArray() override
	{
		--Depth;
		if (Depth == 1 && bInStatsArray)
		{
			bInStatsArray = false;
			StatsState = bArrayGood ? EState::Good : EState::Bad;
		}
		return true;
	}
	bool Key(FStringView Name) override
	{
		if (Depth == 1)
		{
			bInStatsMember = MemberIndexOf(Name, RootNames) == 0;
		}
		else if (Depth == 3 && bInRecord)
		{
			Field = MemberIndexOf(Name, FieldNames);
		}
		return true;
	}
	bool String(FStringView Text) override
	{
		if (Depth == 0)
		{
			return false;
		}
		if (!IsRecordMember())
		{
			Value(EValue::Scalar);
		}
		else if (Field == 0)
		{
			Record.StatName = FString(Text.GetData(), Text.Len());
			FieldStates[0] = true;
		}
		else
		{
			FieldStates[Field] = Field != 3 && ReadDate(Text, Field == 1 ? Record.StartDate : Record.EndDate);
		}
		return true;
	}
	bool Scalar(const FJsonVariant& Scalar) override
	{
		if (Depth == 0)
		{
			return false;
		}
		if (!IsRecordMember())
		{
			Value(EValue::Scalar);
		}
		else
		{
			FieldStates[Field] = Field == 3 && JsonReadInt32(Scalar, Record.Value);
		}
		return true;
	}

private:
	enum class EState
	{
		Absent,
		Good,
		Bad,
	};
	enum class EValue
	{
		Scalar,
		Object,
		Array,
	};
	static constexpr FJsonMemberKey RootNames[] = {u"stats"};
	static constexpr FJsonMemberKey FieldNames[] = {u"statName", u"startDate", u"endDate", u"value"};

	// Whether the value at hand is that of a record's member the record reads.
	bool IsRecordMember() const { return Depth == 3 && bInRecord && Field >= 0; }

	// A value of Kind other than the stats array at its own level (the current depth): a root
	// member named "stats" that holds no array leaves no stats, an element that is no object
	// spoils the array, and a member of a record holding a container fails that member.
	void Value(EValue Kind)
	{
		if (Depth == 1 && bInStatsMember)
		{
			Stats.Reset();
			StatsState = EState::Bad;
		}
		else if (Depth == 2 && bInStatsArray)
		{
			bArrayGood = bArrayGood && Kind == EValue::Object;
		}
		else if (IsRecordMember())
		{
			FieldStates[Field] = false;
		}
	}

	// A date text as JsonValueToDateTime reads a String, which ends at its first zero unit.
	static bool ReadDate(FStringView Text, int64& OutTicks)
	{
		TCHAR Units[64];
		if (Text.Len() < static_cast<int32>(std::size(Units)))
		{
			std::memcpy(Units, Text.GetData(), sizeof(TCHAR) * static_cast<size_t>(Text.Len()));
			Units[Text.Len()] = 0;
			return FCalendarTime::ParseIso8601(Units, OutTicks);
		}
		return FCalendarTime::ParseIso8601(*FString(Text.GetData(), Text.Len()), OutTicks);
	}

	TArray<FPlayerStatModel>& Stats;
	// Open containers around the next event.
	int32 Depth = 0;
	// What the last root member named "stats" held so far.
	EState StatsState = EState::Absent;
	// The root member being read is named "stats".
	bool bInStatsMember = false;
	// Inside that member's array, and whether every element so far was a good record.
	bool bInStatsArray = false;
	bool bArrayGood = true;
	// Inside an element of that array that is an object: the record, which of its members
	// (FieldNames) read well, and the member being read (-1 for any other).
	bool bInRecord = false;
	FPlayerStatModel Record;
	bool FieldStates[4] = {};
	int32 Field = -1;
};
} // namespace

bool FromJsonUtf8(const char* Bytes, int32 Length, FPlayerStatsResponse& Out)
{
	FPlayerStatsEvents Events(Out.Stats);
	if (!ParseJsonUtf8Events(Bytes, Length, Events) || !Events.Read())
	{
		Out.Stats.Clear();
		return false;
	}
	return true;
}
} // namespace Zelk::Farlink::StatsAchievements::Schema
