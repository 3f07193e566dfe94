/* Stats: a player's statistics read from the backend into a per-player cache, and increments of a
 * player's stats sent to it.
 *
 * Every function takes the interface handle of QNV_Platform_GetStatsInterface and runs on the
 * thread that ticks the platform. Queries and ingestion complete inside the call when they are
 * refused at once (null handle or options, bad version, user, target or names, throttling), else
 * during a later QNV_Platform_Tick on that thread; a request that will be retried completes first
 * with QNV_OperationWillRetry and later again with its final result. A callback-info record lives
 * only while the callback runs. Texts are zero-terminated UTF-8; times are Unix seconds, -1 meaning
 * none. Copies belong to the caller until passed to QNV_Stats_Stat_Release. */
#ifndef QNV_STATS_H
#define QNV_STATS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A time the options leave open. */
#define QNV_STATS_TIME_UNDEFINED -1
/* The most names one query and the most entries one ingestion takes. */
#define QNV_STATS_MAX_QUERY_STATS 1000
#define QNV_STATS_MAX_INGEST_STATS 3000

/* ---- Ingestion ---- */

#define QNV_STATS_INGESTDATA_API_LATEST 1
typedef struct QNV_Stats_IngestData
{
	/* Not examined. */
	int32_t ApiVersion;
	/* An entry with a null or empty name is skipped. */
	const char* StatName;
	int32_t IngestAmount;
} QNV_Stats_IngestData;

#define QNV_STATS_INGESTSTAT_API_LATEST 3
typedef struct QNV_Stats_IngestStatOptions
{
	/* 1 to 3. */
	int32_t ApiVersion;
	/* The user on whose behalf the stats are sent (may be null on a server); with version 1 also
	   the player whose stats change. */
	QNV_ProductUserId LocalUserId;
	const QNV_Stats_IngestData* Stats;
	/* 1 to QNV_STATS_MAX_INGEST_STATS. */
	uint32_t StatsCount;
	/* Versions 2 and 3: the player whose stats change; LocalUserId itself unless on a server. */
	QNV_ProductUserId TargetUserId;
} QNV_Stats_IngestStatOptions;

typedef struct QNV_Stats_IngestStatCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Stats_IngestStatCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Stats_OnIngestStatCompleteCallback)(const QNV_Stats_IngestStatCompleteCallbackInfo* Data);

/* Adds each amount to the player's stat in one request; the stats cache is not touched (query
   again to read the new values). Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_Stats_IngestStat(QNV_HStats Handle, const QNV_Stats_IngestStatOptions* Options, void* ClientData,
	const QNV_Stats_OnIngestStatCompleteCallback CompletionDelegate);

/* ---- Queries ---- */

#define QNV_STATS_QUERYSTATS_API_LATEST 3
typedef struct QNV_Stats_QueryStatsOptions
{
	/* 1 to 3. */
	int32_t ApiVersion;
	/* The asking user; with version 1 also the player whose stats are read. */
	QNV_ProductUserId LocalUserId;
	/* The window, Unix seconds; QNV_STATS_TIME_UNDEFINED leaves a bound open. A start equal to the
	   end is refused. */
	int64_t StartTime;
	int64_t EndTime;
	/* The stats to read, or null with a count of 0 for every stat of the player. */
	const char** StatNames;
	/* At most QNV_STATS_MAX_QUERY_STATS. */
	uint32_t StatNamesCount;
	/* Versions 2 and 3: the player whose stats are read. */
	QNV_ProductUserId TargetUserId;
} QNV_Stats_QueryStatsOptions;

typedef struct QNV_Stats_OnQueryStatsCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	QNV_ProductUserId TargetUserId;
} QNV_Stats_OnQueryStatsCompleteCallbackInfo;

typedef void(QNV_CALL* QNV_Stats_OnQueryStatsCompleteCallback)(const QNV_Stats_OnQueryStatsCompleteCallbackInfo* Data);

/* Reads the player's stats into the cache: each stat the answer carries replaces its cached record,
   the others stay. Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_Stats_QueryStats(QNV_HStats Handle, const QNV_Stats_QueryStatsOptions* Options, void* ClientData,
	const QNV_Stats_OnQueryStatsCompleteCallback CompletionDelegate);

#define QNV_STATS_STAT_API_LATEST 1
typedef struct QNV_Stats_Stat
{
	int32_t ApiVersion;
	const char* Name;
	/* The value's window, Unix seconds. */
	int64_t StartTime;
	int64_t EndTime;
	int32_t Value;
} QNV_Stats_Stat;

#define QNV_STATS_GETSTATCOUNT_API_LATEST 1
typedef struct QNV_Stats_GetStatCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
} QNV_Stats_GetStatCountOptions;

/* The number of cached stats of the player; 0 for a player never read, null arguments or another
   ApiVersion. */
QNV_API uint32_t QNV_CALL QNV_Stats_GetStatsCount(QNV_HStats Handle, const QNV_Stats_GetStatCountOptions* Options);

#define QNV_STATS_COPYSTATBYINDEX_API_LATEST 1
typedef struct QNV_Stats_CopyStatByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	/* In the order each stat first arrived for the player. */
	uint32_t StatIndex;
} QNV_Stats_CopyStatByIndexOptions;

/* QNV_Success and a copy in *OutStat; QNV_NotFound for a player or index not cached,
   QNV_InvalidParameters for null arguments, QNV_IncompatibleVersion. *OutStat is null on failure. */
QNV_API QNV_EResult QNV_CALL QNV_Stats_CopyStatByIndex(QNV_HStats Handle, const QNV_Stats_CopyStatByIndexOptions* Options,
	QNV_Stats_Stat** OutStat);

#define QNV_STATS_COPYSTATBYNAME_API_LATEST 1
typedef struct QNV_Stats_CopyStatByNameOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	/* Matched ignoring ASCII case; the copy carries the cached spelling. */
	const char* Name;
} QNV_Stats_CopyStatByNameOptions;

/* As QNV_Stats_CopyStatByIndex; a null or empty Name gives QNV_InvalidParameters. */
QNV_API QNV_EResult QNV_CALL QNV_Stats_CopyStatByName(QNV_HStats Handle, const QNV_Stats_CopyStatByNameOptions* Options,
	QNV_Stats_Stat** OutStat);

/* Frees a copy (null allowed). */
QNV_API void QNV_CALL QNV_Stats_Stat_Release(QNV_Stats_Stat* Stat);

#ifdef __cplusplus
}
#endif

#endif /* QNV_STATS_H */
