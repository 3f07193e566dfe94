/* Leaderboards: the deployment's leaderboard definitions, the ranked players of one leaderboard
 * with the display names of their most recently used external accounts, and chosen users' scores
 * of chosen stats.
 *
 * Every function takes the interface handle of QNV_Platform_GetLeaderboardsInterface and runs on
 * the thread that ticks the platform. Queries complete inside the call when they are refused at
 * once (null handle or options, bad version, user or parameter, throttling), else during a later
 * QNV_Platform_Tick on that thread; a query whose request will be retried completes first with
 * QNV_OperationWillRetry and later again with its final result. Every cache is shared by all local
 * users and holds the last successful query of its kind. A callback-info record lives only while
 * the callback runs. Texts are zero-terminated UTF-8; times are Unix seconds, -1 meaning none.
 * Copies belong to the caller until passed to their release function. */
#ifndef QNV_LEADERBOARDS_H
#define QNV_LEADERBOARDS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How a leaderboard aggregates its stat. */
typedef enum QNV_ELeaderboardAggregation
{
	QNV_LeaderboardAggregation_Min = 0,
	QNV_LeaderboardAggregation_Max = 1,
	QNV_LeaderboardAggregation_Sum = 2,
	QNV_LeaderboardAggregation_Latest = 3
} QNV_ELeaderboardAggregation;

/* ---- Definitions ---- */

#define QNV_LEADERBOARDS_QUERYLEADERBOARDDEFINITIONS_API_LATEST 2
typedef struct QNV_Leaderboards_QueryLeaderboardDefinitionsOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* Only leaderboards that start before this time; -1 for any. */
	int64_t StartTime;
	/* Only leaderboards that end after this time; -1 for any. */
	int64_t EndTime;
	/* Version 2: the local user on whose behalf the query runs (not checked on a server). */
	QNV_ProductUserId LocalUserId;
} QNV_Leaderboards_QueryLeaderboardDefinitionsOptions;

typedef struct QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallback)(
	const QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallbackInfo* Data);

/* Fetches the definitions and replaces the cached ones on success. Nothing happens for a null
   completion. */
QNV_API void QNV_CALL QNV_Leaderboards_QueryLeaderboardDefinitions(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_QueryLeaderboardDefinitionsOptions* Options, void* ClientData,
	const QNV_Leaderboards_OnQueryLeaderboardDefinitionsCompleteCallback CompletionDelegate);

#define QNV_LEADERBOARDS_GETLEADERBOARDDEFINITIONCOUNT_API_LATEST 1
typedef struct QNV_Leaderboards_GetLeaderboardDefinitionCountOptions
{
	int32_t ApiVersion;
} QNV_Leaderboards_GetLeaderboardDefinitionCountOptions;

/* The number of cached definitions; 0 for a null handle or options or another ApiVersion. */
QNV_API uint32_t QNV_CALL QNV_Leaderboards_GetLeaderboardDefinitionCount(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_GetLeaderboardDefinitionCountOptions* Options);

#define QNV_LEADERBOARDS_DEFINITION_API_LATEST 1
typedef struct QNV_Leaderboards_Definition
{
	int32_t ApiVersion;
	const char* LeaderboardId;
	const char* StatName;
	/* A QNV_ELeaderboardAggregation value. */
	int32_t Aggregation;
	int64_t StartTime;
	int64_t EndTime;
} QNV_Leaderboards_Definition;

#define QNV_LEADERBOARDS_COPYLEADERBOARDDEFINITIONBYINDEX_API_LATEST 1
typedef struct QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions
{
	int32_t ApiVersion;
	uint32_t LeaderboardIndex;
} QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions;

/* The definition at the index, in the order the ids were first received. */
QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardDefinitionByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardDefinitionByIndexOptions* Options, QNV_Leaderboards_Definition** OutLeaderboardDefinition);

#define QNV_LEADERBOARDS_COPYLEADERBOARDDEFINITIONBYLEADERBOARDID_API_LATEST 1
typedef struct QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions
{
	int32_t ApiVersion;
	/* Compared ignoring ASCII letter case. */
	const char* LeaderboardId;
} QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions;

QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardDefinitionByLeaderboardIdOptions* Options,
	QNV_Leaderboards_Definition** OutLeaderboardDefinition);

/* Frees a copied definition; null does nothing. */
QNV_API void QNV_CALL QNV_Leaderboards_Definition_Release(QNV_Leaderboards_Definition* LeaderboardDefinition);
/* The older name of QNV_Leaderboards_Definition_Release; logs a deprecation warning. */
QNV_API void QNV_CALL QNV_Leaderboards_LeaderboardDefinition_Release(QNV_Leaderboards_Definition* LeaderboardDefinition);

/* ---- Ranks ---- */

#define QNV_LEADERBOARDS_QUERYLEADERBOARDRANKS_API_LATEST 2
typedef struct QNV_Leaderboards_QueryLeaderboardRanksOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	/* Required; sent as one path segment. */
	const char* LeaderboardId;
	/* Version 2: the local user on whose behalf the query runs (not checked on a server). */
	QNV_ProductUserId LocalUserId;
} QNV_Leaderboards_QueryLeaderboardRanksOptions;

typedef struct QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallback)(
	const QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallbackInfo* Data);

/* Fetches the leaderboard's ranked players, replaces the cached records with them, then looks up
   their display names; completes after the names. */
QNV_API void QNV_CALL QNV_Leaderboards_QueryLeaderboardRanks(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_QueryLeaderboardRanksOptions* Options, void* ClientData,
	const QNV_Leaderboards_OnQueryLeaderboardRanksCompleteCallback CompletionDelegate);

#define QNV_LEADERBOARDS_GETLEADERBOARDRECORDCOUNT_API_LATEST 1
typedef struct QNV_Leaderboards_GetLeaderboardRecordCountOptions
{
	int32_t ApiVersion;
} QNV_Leaderboards_GetLeaderboardRecordCountOptions;

QNV_API uint32_t QNV_CALL QNV_Leaderboards_GetLeaderboardRecordCount(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_GetLeaderboardRecordCountOptions* Options);

#define QNV_LEADERBOARDS_LEADERBOARDRECORD_API_LATEST 2
typedef struct QNV_Leaderboards_LeaderboardRecord
{
	/* The ApiVersion of the copy call's options. */
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	/* 1-based position in the leaderboard. */
	uint32_t Rank;
	int32_t Score;
	/* Version 2: the display name, empty when none is known; null in a version-1 copy. */
	const char* UserDisplayName;
} QNV_Leaderboards_LeaderboardRecord;

#define QNV_LEADERBOARDS_COPYLEADERBOARDRECORDBYINDEX_API_LATEST 2
typedef struct QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions
{
	/* 1 or 2: the version of the copy. */
	int32_t ApiVersion;
	uint32_t LeaderboardRecordIndex;
} QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions;

QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardRecordByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardRecordByIndexOptions* Options, QNV_Leaderboards_LeaderboardRecord** OutLeaderboardRecord);

#define QNV_LEADERBOARDS_COPYLEADERBOARDRECORDBYUSERID_API_LATEST 2
typedef struct QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions
{
	/* 1 or 2: the version of the copy. */
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
} QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions;

/* The first cached record of the user. */
QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardRecordByUserId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardRecordByUserIdOptions* Options, QNV_Leaderboards_LeaderboardRecord** OutLeaderboardRecord);

/* Frees a copied record; null does nothing. */
QNV_API void QNV_CALL QNV_Leaderboards_LeaderboardRecord_Release(QNV_Leaderboards_LeaderboardRecord* LeaderboardRecord);

/* ---- User scores ---- */

#define QNV_LEADERBOARDS_USERSCORESQUERYSTATINFO_API_LATEST 1
typedef struct QNV_Leaderboards_UserScoresQueryStatInfo
{
	int32_t ApiVersion;
	const char* StatName;
	/* How the stat's scores are sorted: a QNV_ELeaderboardAggregation value; any other as Min. */
	int32_t Aggregation;
} QNV_Leaderboards_UserScoresQueryStatInfo;

#define QNV_LEADERBOARDS_QUERYLEADERBOARDUSERSCORES_API_LATEST 2
typedef struct QNV_Leaderboards_QueryLeaderboardUserScoresOptions
{
	/* 1 or 2. */
	int32_t ApiVersion;
	const QNV_ProductUserId* UserIds;
	uint32_t UserIdsCount;
	const QNV_Leaderboards_UserScoresQueryStatInfo* StatInfo;
	uint32_t StatInfoCount;
	/* The window of the values; -1 for none. */
	int64_t StartTime;
	int64_t EndTime;
	/* Version 2: the local user on whose behalf the query runs (not checked on a server). */
	QNV_ProductUserId LocalUserId;
} QNV_Leaderboards_QueryLeaderboardUserScoresOptions;

typedef struct QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallback)(
	const QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallbackInfo* Data);

/* Reads each user's value of each stat, in several bulk requests when the request is larger than
   the configured limits ("MaxUserScoresQueryUserIds", "MaxUserScoresQueryStats" of section
   "LeaderboardsClient"); the scores of every successful request are cached, sorted per stat by its
   aggregation. The result is the first failure, if any. */
QNV_API void QNV_CALL QNV_Leaderboards_QueryLeaderboardUserScores(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_QueryLeaderboardUserScoresOptions* Options, void* ClientData,
	const QNV_Leaderboards_OnQueryLeaderboardUserScoresCompleteCallback CompletionDelegate);

#define QNV_LEADERBOARDS_GETLEADERBOARDUSERSCORECOUNT_API_LATEST 1
typedef struct QNV_Leaderboards_GetLeaderboardUserScoreCountOptions
{
	int32_t ApiVersion;
	/* Compared ignoring ASCII letter case. */
	const char* StatName;
} QNV_Leaderboards_GetLeaderboardUserScoreCountOptions;

QNV_API uint32_t QNV_CALL QNV_Leaderboards_GetLeaderboardUserScoreCount(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_GetLeaderboardUserScoreCountOptions* Options);

#define QNV_LEADERBOARDS_LEADERBOARDUSERSCORE_API_LATEST 1
typedef struct QNV_Leaderboards_LeaderboardUserScore
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	int32_t Score;
} QNV_Leaderboards_LeaderboardUserScore;

#define QNV_LEADERBOARDS_COPYLEADERBOARDUSERSCOREBYINDEX_API_LATEST 1
typedef struct QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions
{
	int32_t ApiVersion;
	uint32_t LeaderboardUserScoreIndex;
	const char* StatName;
} QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions;

/* The score at the index of the stat's sorted scores. */
QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardUserScoreByIndex(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardUserScoreByIndexOptions* Options, QNV_Leaderboards_LeaderboardUserScore** OutLeaderboardUserScore);

#define QNV_LEADERBOARDS_COPYLEADERBOARDUSERSCOREBYUSERID_API_LATEST 1
typedef struct QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId UserId;
	const char* StatName;
} QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions;

/* The user's first score of the stat, in its sorted order. */
QNV_API QNV_EResult QNV_CALL QNV_Leaderboards_CopyLeaderboardUserScoreByUserId(QNV_HLeaderboards Handle,
	const QNV_Leaderboards_CopyLeaderboardUserScoreByUserIdOptions* Options, QNV_Leaderboards_LeaderboardUserScore** OutLeaderboardUserScore);

/* Frees a copied score; null does nothing. */
QNV_API void QNV_CALL QNV_Leaderboards_LeaderboardUserScore_Release(QNV_Leaderboards_LeaderboardUserScore* LeaderboardUserScore);

#ifdef __cplusplus
}
#endif

#endif /* QNV_LEADERBOARDS_H */
