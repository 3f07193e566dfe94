/*
 * Reads stats and achievements answers from parsed JSON into models, and builds two requests that
 * ask for player stats. Each FromJson finds the container in the root and gives its elements to
 * the small readers, which chain their fields with && and so stop at the first one that does not
 * read. Translations are kept as a strong reference to the parsed object, and locales are looked
 * up there on demand. The Build methods only describe route, query and body in a shape;
 * BuildBackendOperation makes the request from it and binds the handlers.
 */
#include "Backend/StatsAchievementsOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "Misc/CalendarTime.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink::StatsAchievements::Schema
{
// Alternative 3 of a JSON value is its text, so anything else found under the key gives null. The
// pointer leads into the shared tree and must not outlive it. Texts is dereferenced unchecked;
// Read keeps that valid by refusing a null object before it constructs an FLocalizedTexts.
const FString* FLocalizedTexts::Find(const FString& Locale) const
{
	return JsonObjectGetField(*Texts, FJsonMemberKey(Locale)).GetIf<3>();
}

FString* FLocalizedTexts::FindOwned(const FString& Locale)
{
	// A count of 1 means that this object is the tree's only holder, so the caller may change the
	// text or move it out unseen by others. While the parsed root or a copy of this object still
	// shares the tree, the answer is null and the caller has to use Find and copy.
	return Texts.GetStrongRefCount() == 1 ? const_cast<FString*>(Find(Locale)) : nullptr;
}

bool FLocalizedTexts::Read(const FJsonVariant& Value, TMaybe<FLocalizedTexts>& Out)
{
	// Cleared before any check, so a null value or a failed read cannot leave the texts of an
	// earlier read in Out.
	Out.Unset();
	if (Value.GetKind() == EJsonVariantKind::Null)
	{
		return true;
	}
	TStrongPtr<FJsonObject> Texts;
	// Alternative 4 is the object, taken as a strong reference that keeps the translations alive
	// after the parsed root is gone.
	if (!FJsonVariant::TryGetAlternative4(Value, Texts) || !Texts)
	{
		return false;
	}
	for (const FJsonObject::FPair& Member : *Texts)
	{
		// One member that is not text refuses the whole set: {"en": "Win", "de": 5} returns false
		// with Out unset, rather than keeping "en" alone.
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
	// A value that is no object gives null here, and the && chain then fails before the pointer is
	// dereferenced. On false, Out may already hold the fields read before the failing one.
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
	// Two levels are read: the nested "achievement" object, then "stats", an object used as a map
	// whose values each go through ReadStatProgress.
	return Object && ReadPlayerAchievement(Field(*Object, u"achievement"), Out.Achievement)
		&& ReadJsonObjectMapOf(Field(*Object, u"stats"), Out.Stats, &ReadStatProgress);
}

// The translations stay in the tree, shared with it (FLocalizedTexts).
bool ReadLocalizedText(const FJsonObject& Object, FLocalizedTextModel& Out)
{
	return ReadText(Object, u"default", Out.Default) && FLocalizedTexts::Read(Field(Object, u"data"), Out.Data);
}

bool ReadIconLink(const FJsonObject& Object, FIconLinkModel& Out)
{
	return ReadMaybeText(Object, u"readLink", Out.ReadLink) && ReadMaybeText(Object, u"writeLink", Out.WriteLink)
		&& ReadMaybeText(Object, u"hash", Out.Hash) && JsonReadOptionalDateTime(Field(Object, u"lastModified"), Out.LastModified)
		&& JsonReadInt64(Field(Object, u"size"), Out.Size) && JsonReadBool(Field(Object, u"fileLocked"), Out.bFileLocked);
}

// Gives the plain integer read the (value, out) form that ReadJsonObjectMapOf takes for its map
// values.
bool ReadThreshold(const FJsonVariant& Value, int32& Out)
{
	return JsonReadInt32(Value, Out);
}

bool ReadAchievement(const FJsonObject& Achievement, FAchievementDefinitionV2Model& Out)
{
	// Wraps the object reader so that it accepts a JSON value; the names, descriptions, icon ids
	// and flavor text all go through this one wrapper.
	const auto Localized = ObjectReader(&ReadLocalizedText);
	return ReadText(Achievement, u"name", Out.Name) && Localized(Field(Achievement, u"unlockedDisplayName"), Out.UnlockedDisplayName)
		&& Localized(Field(Achievement, u"unlockedDescription"), Out.UnlockedDescription)
		&& Localized(Field(Achievement, u"lockedDisplayName"), Out.LockedDisplayName)
		&& Localized(Field(Achievement, u"lockedDescription"), Out.LockedDescription) && JsonReadBool(Field(Achievement, u"hidden"), Out.bHidden)
		&& Localized(Field(Achievement, u"unlockedIconId"), Out.UnlockedIconId) && Localized(Field(Achievement, u"lockedIconId"), Out.LockedIconId)
		&& ReadJsonObjectMapOf(Field(Achievement, u"statThresholds"), Out.StatThresholds, &ReadThreshold)
		&& Localized(Field(Achievement, u"flavorText"), Out.FlavorText);
}

// One element of a definitions answer: the members of its "achievement" and its own "iconLinks".
bool ReadDefinition(const FJsonObject& Element, FAchievementDefinitionV2Model& Out)
{
	// Both reads fill the same Out: ReadAchievement sets everything but IconLinks, which lies
	// beside "achievement" in the element and is added second.
	return ObjectReader(&ReadAchievement)(Field(Element, u"achievement"), Out)
		&& ReadJsonObjectMapOf(Field(Element, u"iconLinks"), Out.IconLinks, ObjectReader(&ReadIconLink));
}

bool ReadPlayerStat(const FJsonVariant& Value, FPlayerStatModel& Out)
{
	return ReadObjectOf<FJsonObject>(Value, [&Out](const auto& Object) {
		// Both dates go through the plain date read, not the optional one used for an
		// achievement's "unlockDate".
		return ReadText(Object, u"statName", Out.StatName) && JsonValueToDateTime(Field(Object, u"startDate"), Out.StartDate)
			&& JsonValueToDateTime(Field(Object, u"endDate"), Out.EndDate) && JsonReadInt32(Field(Object, u"value"), Out.Value);
	});
}

// Serves two answers: the whole "stats" array of a single player, and each map value of the bulk
// answer.
bool ReadPlayerStats(const FJsonVariant& Value, TArray<FPlayerStatModel>& Out)
{
	return ReadJsonArrayOf(Value, Out, &ReadPlayerStat);
}

// The member of the root object that holds a body's one container; null when the root is no object.
const FJsonVariant* RootMember(const FJsonVariant& Root, FJsonMemberKey Name)
{
	const FJsonObject* Object = AsObject(Root);
	// The pointer leads into Root's tree, so it is valid only while Root lives. Callers must test
	// it before dereferencing.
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
	// Here the root itself is the array, so no member is looked up first.
	return ReadJsonArrayOf(Root, Out.Achievements, &ReadPlayerAchievement);
}

bool FromJson(const FJsonVariant& Root, FAchievementDefinitionsV2Response& Out)
{
	return ReadJsonArrayOf(Root, Out.Definitions, ObjectReader(&ReadDefinition));
}

bool FromJson(const FJsonVariant& Root, FPlayerStatsResponse& Out)
{
	const FJsonVariant* Stats = RootMember(Root, u"stats");
	return Stats && ReadPlayerStats(*Stats, Out.Stats);
}

bool FromJson(const FJsonVariant& Root, FBulkPlayerStatsResponse& Out)
{
	const FJsonVariant* Stats = RootMember(Root, u"stats");
	// "stats" is an object here, not an array: each member's value is one array of stats, so
	// {"stats": {"p1": [], "p2": []}} has two entries for ReadPlayerStats.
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
	// The names must match those in the route's braces, because a placeholder without a value
	// stays in the path as written. An empty, "." or ".." value makes the build return false after
	// Completion has received QNV_InvalidParameters, still inside this call.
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
	// The fields must be written between BeginObject and EndObject, and the text is taken only
	// once the object is closed.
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
	// Only the deployment is part of this route. The player ids travel in the body, so their text
	// cannot make the route refuse the request.
	Shape.Placeholders.Add(FRoutePlaceholder{u"deployment", Params.Deployment});
	Shape.BodyKind = EBackendBody::Json;
	Shape.Body = BuildQueryBulkPlayerStatsBody(Params);
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
