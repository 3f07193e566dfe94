// The response side of the backend service "StatsAchievements": the models of its five operations
// and the operations themselves, each one instance of the frame (BackendOperation.h) whose request
// the calling Achievements, Stats or Leaderboards task builds; an operation's Bind attaches the
// frame's handlers to it. Ticking thread only.
//
// Bodies of a successful answer (member names match ignoring ASCII case; null equals absent):
//   GetPlayerAchievements       {"info": {<name>: {"achievement": {...}, "stats": {<stat>: {...}}}}}
//   UnlockPlayerAchievements    [{"name", "progress", "unlockDate"?}, ...]
//   GetAchievementDefinitionsV2 [{"achievement": {...}, "iconLinks": {<name>: {...}}}, ...]
//   GetPlayerStats              {"stats": [{"statName", "startDate", "endDate", "value"}, ...]}
//   QueryBulkPlayerStats        {"stats": {<user>: [stat, ...]}}
// A body reads whole or not at all: one bad record of any array or map fails it.
//
// The stats requests are built here too (FStatsGetPlayerStatsRequest, FStatsQueryBulkPlayerStatsRequest):
// each Build fills OutRequest with a request of the platform carrying the frame's handlers and does
// not send it. Date-times are UTC ticks of 100 ns and travel as "%Y-%m-%dT%H:%M:%S.%sZ".
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace StatsAchievements::Schema
{
struct FPlayerAchievementModel
{
	FString Name;
	double Progress = 0.0;
	// UTC ticks; unset while locked.
	TMaybe<int64> UnlockDate;
};

struct FAchievementStatProgressModel
{
	int32 CurValue = 0;
	int32 ThresholdValue = 0;
};

struct FPlayerAchievementInfoModel
{
	FPlayerAchievementModel Achievement;
	// Stat name to its progress.
	THashMap<FString, FAchievementStatProgressModel> Stats;
};

// A text's translations keyed by locale (matched ignoring ASCII case). They are the answer's own
// object of texts, shared with the parsed answer instead of copied into a map: a definitions
// answer holds several such objects per definition and a reader wants one locale of each. Read-only.
class FLocalizedTexts
{
public:
	// The text of Locale, or null when the answer has none for it.
	const FString* Find(const FString& Locale) const;
	// The same text, to be moved out, when nothing else holds the answer's object (its tree is
	// dropped once the model is read, so only a copy of the table shares it); else null.
	FString* FindOwned(const FString& Locale);
	bool IsEmpty() const { return Texts->IsEmpty(); }
	int32 Num() const { return Texts->Num(); }

	// Resets Out; Null succeeds with Out unset. Otherwise Value must be an Object whose every member
	// holds a String, else the read fails with Out unset. An Object without members gives a set,
	// empty table.
	static bool Read(const FJsonVariant& Value, TMaybe<FLocalizedTexts>& Out);

private:
	explicit FLocalizedTexts(TStrongPtr<FJsonObject> InTexts)
		: Texts(std::move(InTexts))
	{
	}

	// Never null.
	TStrongPtr<FJsonObject> Texts;
};

// A text in its default language and, when sent, by locale.
struct FLocalizedTextModel
{
	FString Default;
	TMaybe<FLocalizedTexts> Data;
};

struct FIconLinkModel
{
	TMaybe<FString> ReadLink;
	TMaybe<FString> WriteLink;
	TMaybe<FString> Hash;
	TMaybe<int64> LastModified;
	int64 Size = 0;
	bool bFileLocked = false;
};

// One definition: the members of its "achievement" and its own "iconLinks".
struct FAchievementDefinitionV2Model
{
	FString Name;
	FLocalizedTextModel UnlockedDisplayName;
	FLocalizedTextModel UnlockedDescription;
	FLocalizedTextModel LockedDisplayName;
	FLocalizedTextModel LockedDescription;
	bool bHidden = false;
	FLocalizedTextModel UnlockedIconId;
	FLocalizedTextModel LockedIconId;
	THashMap<FString, int32> StatThresholds;
	FLocalizedTextModel FlavorText;
	THashMap<FString, FIconLinkModel> IconLinks;
};

struct FPlayerStatModel
{
	FString StatName;
	int64 StartDate = 0;
	int64 EndDate = 0;
	int32 Value = 0;
};

// The models of the operations, each the one container the body carries.
struct FPlayerAchievementsResponse
{
	// The member names of "info" to their records.
	THashMap<FString, FPlayerAchievementInfoModel> Info;
};

struct FUnlockPlayerAchievementsResponse
{
	TArray<FPlayerAchievementModel> Achievements;
};

struct FAchievementDefinitionsV2Response
{
	TArray<FAchievementDefinitionV2Model> Definitions;
};

struct FPlayerStatsResponse
{
	TArray<FPlayerStatModel> Stats;
};

struct FBulkPlayerStatsResponse
{
	// The member names of "stats" to their stats.
	THashMap<FString, TArray<FPlayerStatModel>> Stats;
};

// The readers: false, with Out left empty, when the value does not fit the model.
bool FromJson(const FJsonVariant& Root, FPlayerAchievementsResponse& Out);
bool FromJson(const FJsonVariant& Root, FUnlockPlayerAchievementsResponse& Out);
bool FromJson(const FJsonVariant& Root, FAchievementDefinitionsV2Response& Out);
// The definitions of an answer's UTF-8 bytes (ReadBackendModel's), read as the parser meets them:
// what FromJson reads from the same text's tree, with the same answer.
bool FromJsonUtf8(const char* Bytes, int32 Length, FAchievementDefinitionsV2Response& Out);
bool FromJson(const FJsonVariant& Root, FPlayerStatsResponse& Out);
// The same read from a body's UTF-8 as the parser goes, building no tree: true exactly when
// ParseJsonUtf8 and FromJson would read it, with the same stats (ReadBackendModel's).
bool FromJsonUtf8(const char* Bytes, int32 Length, FPlayerStatsResponse& Out);
bool FromJson(const FJsonVariant& Root, FBulkPlayerStatsResponse& Out);
} // namespace StatsAchievements::Schema

namespace StatsAchievementsOperations
{
inline constexpr const TCHAR* ServiceName = u"StatsAchievements";

template <typename TModel>
using TStatsAchievementsOperation = TBackendOperation<THttpResult<TModel>>;

inline constexpr TStatsAchievementsOperation<StatsAchievements::Schema::FPlayerAchievementsResponse> GetPlayerAchievements{
	ServiceName, u"GetPlayerAchievements", &ReadBackendModel<StatsAchievements::Schema::FPlayerAchievementsResponse>};
inline constexpr TStatsAchievementsOperation<StatsAchievements::Schema::FUnlockPlayerAchievementsResponse> UnlockPlayerAchievements{
	ServiceName, u"UnlockPlayerAchievements", &ReadBackendModel<StatsAchievements::Schema::FUnlockPlayerAchievementsResponse>};
inline constexpr TStatsAchievementsOperation<StatsAchievements::Schema::FAchievementDefinitionsV2Response> GetAchievementDefinitionsV2{
	ServiceName, u"GetAchievementDefinitionsV2", &ReadBackendModel<StatsAchievements::Schema::FAchievementDefinitionsV2Response>};
inline constexpr TStatsAchievementsOperation<StatsAchievements::Schema::FPlayerStatsResponse> GetPlayerStats{
	ServiceName, u"GetPlayerStats", &ReadBackendModel<StatsAchievements::Schema::FPlayerStatsResponse>};
inline constexpr TStatsAchievementsOperation<StatsAchievements::Schema::FBulkPlayerStatsResponse> QueryBulkPlayerStats{
	ServiceName, u"QueryBulkPlayerStats", &ReadBackendModel<StatsAchievements::Schema::FBulkPlayerStatsResponse>};
} // namespace StatsAchievementsOperations

// GET "/v1/{deployment}/stats/{puid}" with "startTime", "endTime" and "stats" (the names joined with
// ","), each only when set, in that order; "Accept: application/json".
struct FStatsGetPlayerStatsRequest
{
	using FHolder = THttpResult<StatsAchievements::Schema::FPlayerStatsResponse>;
	FString Deployment;
	FString PlayerId;
	TMaybe<int64> StartTime;
	TMaybe<int64> EndTime;
	TMaybe<FString> StatNames;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FStatsGetPlayerStatsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/v1/{deployment}/stats" with BuildQueryBulkPlayerStatsBody; JSON both ways.
struct FStatsQueryBulkPlayerStatsRequest
{
	using FHolder = THttpResult<StatsAchievements::Schema::FBulkPlayerStatsResponse>;
	FString Deployment;
	// The players' id texts, in order (an empty text stands for an invalid handle).
	TArray<FString> PlayerIds;
	TArray<FString> StatNames;
	TMaybe<int64> StartTime;
	TMaybe<int64> EndTime;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FStatsQueryBulkPlayerStatsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The bulk body, members in this order: {"puids": [...], "stats": [...], "startTime"?, "endTime"?};
// both arrays always written, the times only when set.
FString BuildQueryBulkPlayerStatsBody(const FStatsQueryBulkPlayerStatsRequest& Params);
} // namespace Zelk::Farlink
