/* Sanctions: the active sanctions of one product user, read from the backend into a cache that
 * holds the most recently queried player only.
 *
 * Every function takes the interface handle of QNV_Platform_GetSanctionsInterface and runs on the
 * thread that ticks the platform. A query completes inside the call only for a null handle, options
 * or callback; every other outcome, refusals included, arrives during a later QNV_Platform_Tick on
 * that thread. A request that will be retried completes first with QNV_OperationWillRetry and later
 * again with its final result. A callback-info record lives only while the callback runs. Texts are
 * zero-terminated UTF-8. Copies belong to the caller until passed to
 * QNV_Sanctions_PlayerSanction_Release. */
#ifndef QNV_SANCTIONS_H
#define QNV_SANCTIONS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

#define QNV_SANCTIONS_PLAYERSANCTION_API_LATEST 2
/* One active sanction as the backend described it. */
typedef struct QNV_Sanctions_PlayerSanction
{
	/* Always QNV_SANCTIONS_PLAYERSANCTION_API_LATEST. */
	int32_t ApiVersion;
	/* When the sanction was placed, as the backend counts it; 0 when it sent none. */
	int64_t Timestamp;
	/* What the sanction restricts; empty when the backend sent none. */
	const char* Action;
	/* When it ends, as the backend counts it; 0 when it sent none. */
	int64_t ExpirationTimestamp;
	/* The backend's reference of the sanction; empty when it sent none. */
	const char* ReferenceId;
} QNV_Sanctions_PlayerSanction;

#define QNV_SANCTIONS_QUERYACTIVEPLAYERSANCTIONS_API_LATEST 2
typedef struct QNV_Sanctions_QueryActivePlayerSanctionsOptions
{
	/* Exactly 2. */
	int32_t ApiVersion;
	/* The player whose sanctions are read. */
	QNV_ProductUserId TargetUserId;
	/* The logged-in user asking; may be null on a dedicated server, where it is not examined. */
	QNV_ProductUserId LocalUserId;
} QNV_Sanctions_QueryActivePlayerSanctionsOptions;

typedef struct QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId TargetUserId;
	QNV_ProductUserId LocalUserId;
} QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo;

typedef void (QNV_CALL *QNV_Sanctions_OnQueryActivePlayerSanctionsCallback)(const QNV_Sanctions_QueryActivePlayerSanctionsCallbackInfo* Data);

/* Reads TargetUserId's active sanctions. On success they replace the cache, whatever player it held;
   a failure leaves the cache as it was. Results: QNV_IncompatibleVersion, QNV_InvalidUser (a target
   or, off a dedicated server, a local user that is not a valid id), QNV_InvalidAuth (a local user
   not logged in), QNV_TooManyRequests, or the backend's outcome. */
QNV_API void QNV_CALL QNV_Sanctions_QueryActivePlayerSanctions(QNV_HSanctions Handle, const QNV_Sanctions_QueryActivePlayerSanctionsOptions* Options,
	void* ClientData, const QNV_Sanctions_OnQueryActivePlayerSanctionsCallback CompletionDelegate);

#define QNV_SANCTIONS_GETPLAYERSANCTIONCOUNT_API_LATEST 1
typedef struct QNV_Sanctions_GetPlayerSanctionCountOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	/* The player of the last successful query. */
	QNV_ProductUserId TargetUserId;
} QNV_Sanctions_GetPlayerSanctionCountOptions;

/* How many sanctions the cache holds for TargetUserId; 0 for a bad version, null handle or options,
   or a player other than the one last queried successfully. */
QNV_API uint32_t QNV_CALL QNV_Sanctions_GetPlayerSanctionCount(QNV_HSanctions Handle, const QNV_Sanctions_GetPlayerSanctionCountOptions* Options);

#define QNV_SANCTIONS_COPYPLAYERSANCTIONBYINDEX_API_LATEST 1
typedef struct QNV_Sanctions_CopyPlayerSanctionByIndexOptions
{
	/* Exactly 1. */
	int32_t ApiVersion;
	QNV_ProductUserId TargetUserId;
	int32_t SanctionIndex;
} QNV_Sanctions_CopyPlayerSanctionByIndexOptions;

/* A copy of the cached sanction at SanctionIndex into *OutSanction (written only on QNV_Success).
   Results: QNV_IncompatibleVersion, QNV_InvalidParameters (null handle, options or out pointer, or
   an unregistered target), QNV_InvalidUser (a target other than the one last queried), QNV_NotFound
   (an index outside the cache). */
QNV_API QNV_EResult QNV_CALL QNV_Sanctions_CopyPlayerSanctionByIndex(QNV_HSanctions Handle,
	const QNV_Sanctions_CopyPlayerSanctionByIndexOptions* Options, QNV_Sanctions_PlayerSanction** OutSanction);

/* Frees a copy and its texts; null does nothing. */
QNV_API void QNV_CALL QNV_Sanctions_PlayerSanction_Release(QNV_Sanctions_PlayerSanction* Sanction);

#ifdef __cplusplus
}
#endif

#endif /* QNV_SANCTIONS_H */
