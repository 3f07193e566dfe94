#include "Backend/StatsAchievementsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonEvents.h"
#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"
#include "SchemaJsonAccess.h"

#include <cstring>
#include <iterator>
#include <type_traits>

namespace Zelk::Farlink::StatsAchievements::Schema
{
const FString* FLocalizedTexts::Find(const FString& Locale) const
{
	return JsonObjectGetField(*Texts, FJsonMemberKey(Locale)).GetIf<3>();
}

FString* FLocalizedTexts::FindOwned(const FString& Locale)
{
	return Texts.GetStrongRefCount() == 1 ? const_cast<FString*>(Find(Locale)) : nullptr;
}

bool FLocalizedTexts::Read(const FJsonVariant& Value, TMaybe<FLocalizedTexts>& Out)
{
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TStrongPtr<FJsonObject> Texts;
	if (!FJsonVariant::TryGetAlternative4(Value, Texts) || !Texts)
	{
		return false;
	}
	for (const FJsonObject::FPair& Member : *Texts)
	{
		if (!Member.Value.GetIf<3>())
		{
			return false;
		}
	}
	Out = FLocalizedTexts(std::move(Texts));
	return true;
}

namespace
{
bool ReadPlayerAchievement(const FJsonVariant& Value, FPlayerAchievementModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadString(Field(*Object, u"name"), Out.Name) && JsonReadDouble(Field(*Object, u"progress"), Out.Progress)
		&& JsonReadOptionalDateTime(Field(*Object, u"unlockDate"), Out.UnlockDate);
}

bool ReadStatProgress(const FJsonVariant& Value, FAchievementStatProgressModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && JsonReadInt32(Field(*Object, u"curValue"), Out.CurValue)
		&& JsonReadInt32(Field(*Object, u"thresholdValue"), Out.ThresholdValue);
}

bool ReadPlayerAchievementInfo(const FJsonVariant& Value, FPlayerAchievementInfoModel& Out)
{
	const FJsonObject* Object = AsObject(Value);
	return Object && ReadPlayerAchievement(Field(*Object, u"achievement"), Out.Achievement)
		&& ReadJsonObjectMapOf(Field(*Object, u"stats"), Out.Stats, &ReadStatProgress);
}

// TObject as for ReadObjectOf: from an owned tree the texts are moved out, each member read once.
template <typename TObject>
bool ReadLocalizedText(const FJsonVariant& Value, FLocalizedTextModel& Out)
{
	// The translations stay in the tree, shared with it (FLocalizedTexts): nothing is moved out of them.
	return ReadObjectOf<TObject>(Value, [&Out](const auto& Object) {
		return ReadText(Object, u"default", Out.Default) && FLocalizedTexts::Read(Field(Object, u"data"), Out.Data);
	});
}

template <typename TObject>
bool ReadIconLink(const FJsonVariant& Value, FIconLinkModel& Out)
{
	return ReadObjectOf<TObject>(Value, [&Out](const auto& Object) {
		return ReadMaybeText(Object, u"readLink", Out.ReadLink) && ReadMaybeText(Object, u"writeLink", Out.WriteLink)
			&& ReadMaybeText(Object, u"hash", Out.Hash) && JsonReadOptionalDateTime(Field(Object, u"lastModified"), Out.LastModified)
			&& JsonReadInt64(Field(Object, u"size"), Out.Size) && JsonReadBool(Field(Object, u"fileLocked"), Out.bFileLocked);
	});
}

// The icon links of a definition; an object someone else holds as well keeps its texts.
template <typename TObject>
bool ReadIconLinks(const FJsonVariant& Value, THashMap<FString, FIconLinkModel>& Out)
{
	if constexpr (std::is_same_v<TObject, FOwnedJsonObject>)
	{
		if (OwnedObject(Value))
		{
			return ReadJsonObjectMapOf(Value, Out, &ReadIconLink<FOwnedJsonObject>);
		}
	}
	return ReadJsonObjectMapOf(Value, Out, &ReadIconLink<FJsonObject>);
}

bool ReadThreshold(const FJsonVariant& Value, int32& Out)
{
	return JsonReadInt32(Value, Out);
}

template <typename TObject>
bool ReadAchievement(const TObject& Achievement, FAchievementDefinitionV2Model& Out)
{
	return ReadText(Achievement, u"name", Out.Name) && ReadLocalizedText<TObject>(Field(Achievement, u"unlockedDisplayName"), Out.UnlockedDisplayName)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"unlockedDescription"), Out.UnlockedDescription)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"lockedDisplayName"), Out.LockedDisplayName)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"lockedDescription"), Out.LockedDescription)
		&& JsonReadBool(Field(Achievement, u"hidden"), Out.bHidden)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"unlockedIconId"), Out.UnlockedIconId)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"lockedIconId"), Out.LockedIconId)
		&& ReadJsonObjectMapOf(Field(Achievement, u"statThresholds"), Out.StatThresholds, &ReadThreshold)
		&& ReadLocalizedText<TObject>(Field(Achievement, u"flavorText"), Out.FlavorText);
}

// One element of a definitions answer: the members of its "achievement" and its own "iconLinks".
template <typename TObject>
bool ReadDefinition(const FJsonVariant& Value, FAchievementDefinitionV2Model& Out)
{
	return ReadObjectOf<TObject>(Value, [&Out](const auto& Element) {
		using FElement = std::decay_t<decltype(Element)>;
		return ReadObjectOf<FElement>(Field(Element, u"achievement"),
				   [&Out](const auto& Achievement) { return ReadAchievement(Achievement, Out); })
			&& ReadIconLinks<FElement>(Field(Element, u"iconLinks"), Out.IconLinks);
	});
}

bool ReadPlayerStat(const FJsonVariant& Value, FPlayerStatModel& Out)
{
	return ReadObjectOf<FJsonObject>(Value, [&Out](const auto& Object) {
		return ReadText(Object, u"statName", Out.StatName) && JsonValueToDateTime(Field(Object, u"startDate"), Out.StartDate)
			&& JsonValueToDateTime(Field(Object, u"endDate"), Out.EndDate) && JsonReadInt32(Field(Object, u"value"), Out.Value);
	});
}

bool ReadPlayerStats(const FJsonVariant& Value, TArray<FPlayerStatModel>& Out)
{
	return ReadJsonArrayOf(Value, Out, &ReadPlayerStat);
}

// The member of the root object that holds a body's one container; null when the root is no object.
const FJsonVariant* RootMember(const FJsonVariant& Root, FJsonMemberKey Name)
{
	const FJsonObject* Object = AsObject(Root);
	return Object ? &Field(*Object, Name) : nullptr;
}
} // namespace

bool FromJson(const FJsonVariant& Root, FPlayerAchievementsResponse& Out)
{
	const FJsonVariant* Info = RootMember(Root, u"info");
	return Info && ReadJsonObjectMapOf(*Info, Out.Info, &ReadPlayerAchievementInfo);
}

bool FromJson(const FJsonVariant& Root, FUnlockPlayerAchievementsResponse& Out)
{
	return ReadJsonArrayOf(Root, Out.Achievements, &ReadPlayerAchievement);
}

bool FromJson(const FJsonVariant& Root, FAchievementDefinitionsV2Response& Out)
{
	return ReadJsonArrayOf(Root, Out.Definitions, &ReadDefinition<FJsonObject>);
}

bool FromJson(FJsonVariant&& Root, FAchievementDefinitionsV2Response& Out)
{
	// Five hundred definitions of a dozen texts each: from an answer only the reader holds the texts
	// are moved, not copied.
	return ReadJsonArrayOf(Root, Out.Definitions, OwnedArray(Root) ? &ReadDefinition<FOwnedJsonObject> : &ReadDefinition<FJsonObject>);
}

bool FromJson(const FJsonVariant& Root, FPlayerStatsResponse& Out)
{
	const FJsonVariant* Stats = RootMember(Root, u"stats");
	return Stats && ReadPlayerStats(*Stats, Out.Stats);
}

namespace
{
// A stats answer read from the parser's events (see ReadPlayerStatsUtf8): the tree reader's rules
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
			bInStatsMember = Name.Equals(FStringView(u"stats"));
		}
		else if (Depth == 3 && bInRecord)
		{
			Field = -1;
			for (int32 Index = 0; Index < 4; ++Index)
			{
				if (Name.Equals(FStringView(FieldNames[Index])))
				{
					Field = Index;
				}
			}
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
	static constexpr const TCHAR* FieldNames[] = {u"statName", u"startDate", u"endDate", u"value"};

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

bool ReadPlayerStatsUtf8(const char* Bytes, int32 Length, FPlayerStatsResponse& Out)
{
	FPlayerStatsEvents Events(Out.Stats);
	if (!ParseJsonUtf8Events(Bytes, Length, Events) || !Events.Read())
	{
		Out.Stats.Clear();
		return false;
	}
	return true;
}

bool FromJson(const FJsonVariant& Root, FBulkPlayerStatsResponse& Out)
{
	const FJsonVariant* Stats = RootMember(Root, u"stats");
	return Stats && ReadJsonObjectMapOf(*Stats, Out.Stats, &ReadPlayerStats);
}
} // namespace Zelk::Farlink::StatsAchievements::Schema

namespace Zelk::Farlink
{
bool FStatsGetPlayerStatsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FStatsGetPlayerStatsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		MakeBackendRequestShape(StatsAchievementsOperations::ServiceName, u"GetPlayerStats", u"GET", u"/v1/{deployment}/stats/{puid}");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Params.Deployment});
	Shape.Placeholders.Add(FRoutePlaceholder{u"puid", Params.PlayerId});
	AppendOptionalDateTimeQueryParam(Shape.Query, u"startTime", Params.StartTime);
	AppendOptionalDateTimeQueryParam(Shape.Query, u"endTime", Params.EndTime);
	AppendOptionalQueryParam(Shape.Query, u"stats", Params.StatNames);
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

FString BuildQueryBulkPlayerStatsBody(const FStatsQueryBulkPlayerStatsRequest& Params)
{
	FJsonWriter Writer;
	Writer.BeginObject();
	WriteJsonStringArray(Writer, FString(u"puids"), Params.PlayerIds);
	WriteJsonStringArray(Writer, FString(u"stats"), Params.StatNames);
	WriteOptionalJsonField(Writer, FString(u"startTime"), Params.StartTime);
	WriteOptionalJsonField(Writer, FString(u"endTime"), Params.EndTime);
	Writer.EndObject();
	FString Body;
	Writer.TakeOutput(Body);
	return Body;
}

bool FStatsQueryBulkPlayerStatsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FStatsQueryBulkPlayerStatsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		MakeBackendRequestShape(StatsAchievementsOperations::ServiceName, u"QueryBulkPlayerStats", u"POST", u"/v1/{deployment}/stats");
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Params.Deployment});
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildQueryBulkPlayerStatsBody(Params);
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
