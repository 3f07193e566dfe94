#include "Backend/StatsAchievementsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "SchemaJsonAccess.h"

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

// TObject as for ReadObjectOf: from an owned tree the stat's name is moved out.
template <typename TObject>
bool ReadPlayerStat(const FJsonVariant& Value, FPlayerStatModel& Out)
{
	return ReadObjectOf<TObject>(Value, [&Out](const auto& Object) {
		return ReadText(Object, u"statName", Out.StatName) && JsonValueToDateTime(Field(Object, u"startDate"), Out.StartDate)
			&& JsonValueToDateTime(Field(Object, u"endDate"), Out.EndDate) && JsonReadInt32(Field(Object, u"value"), Out.Value);
	});
}

bool ReadPlayerStats(const FJsonVariant& Value, TArray<FPlayerStatModel>& Out)
{
	return ReadJsonArrayOf(Value, Out, &ReadPlayerStat<FJsonObject>);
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

bool FromJson(FJsonVariant&& Root, FPlayerStatsResponse& Out)
{
	// Every answer of a player's stats query carries its stats' names: from an answer only the
	// reader holds they are moved, not copied.
	FJsonObject* const Object = OwnedRootObject(Root);
	if (!Object)
	{
		return FromJson(static_cast<const FJsonVariant&>(Root), Out);
	}
	const FJsonVariant& Stats = Field(FOwnedJsonObject{*Object}, u"stats");
	return ReadJsonArrayOf(Stats, Out.Stats, OwnedArray(Stats) ? &ReadPlayerStat<FOwnedJsonObject> : &ReadPlayerStat<FJsonObject>);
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
