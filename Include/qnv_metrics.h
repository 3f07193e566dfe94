/* Metrics: the game tells the backend which players are playing. A player's session begins when
 * the game announces the player and ends when the game says so; while sessions run the library
 * reports them to the backend on its own, every two minutes.
 *
 * Both functions take the interface handle of QNV_Platform_GetMetricsInterface, run on the thread
 * that ticks the platform and return their result at once: they never wait for the backend, and
 * the backend's answer is never reported. Texts are zero-terminated and taken byte by byte: a
 * byte of 0x80 or above is sent as "?". */
#ifndef QNV_METRICS_H
#define QNV_METRICS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What QNV_Metrics_AccountId holds. */
#define QNV_METRICS_ACCOUNTIDTYPE_ZELK 0
#define QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL 1

/* A player's account: a logged-in account's id, or an id of the game's own (compared without
   regard to the case of ASCII letters). */
typedef union QNV_Metrics_AccountId
{
	QNV_ZelkAccountId ZelkAccountId;
	const char* ExternalAccountId;
} QNV_Metrics_AccountId;

#define QNV_METRICS_BEGINPLAYERSESSION_API_LATEST 1
typedef struct QNV_Metrics_BeginPlayerSessionOptions
{
	/* 1. */
	int32_t ApiVersion;
	/* QNV_METRICS_ACCOUNTIDTYPE_ZELK or QNV_METRICS_ACCOUNTIDTYPE_EXTERNAL. */
	int32_t AccountIdType;
	/* An id the account-id registry holds, or a non-empty external id. */
	QNV_Metrics_AccountId AccountId;
	/* May be null (sent empty). */
	const char* DisplayName;
	/* Any value; sent unchanged. */
	int32_t ControllerType;
	/* May be null (sent empty). */
	const char* ServerIp;
	/* May be null (sent empty). */
	const char* GameSessionId;
} QNV_Metrics_BeginPlayerSessionOptions;

#define QNV_METRICS_ENDPLAYERSESSION_API_LATEST 1
typedef struct QNV_Metrics_EndPlayerSessionOptions
{
	/* 1. */
	int32_t ApiVersion;
	/* As in QNV_Metrics_BeginPlayerSessionOptions. */
	int32_t AccountIdType;
	QNV_Metrics_AccountId AccountId;
} QNV_Metrics_EndPlayerSessionOptions;

/* Announces a player. Results: QNV_InvalidParameters (null handle or options, a bad account id),
   QNV_IncompatibleVersion, QNV_TooManyRequests (the rate limiter refused), QNV_DuplicateNotAllowed
   (the account's session runs already), or QNV_Success. */
QNV_API QNV_EResult QNV_CALL QNV_Metrics_BeginPlayerSession(QNV_HMetrics Handle, const QNV_Metrics_BeginPlayerSessionOptions* Options);

/* Ends a player's session, reporting it one last time when the backend knew it. Results:
   QNV_InvalidParameters (null handle or options, a bad account id), QNV_IncompatibleVersion,
   QNV_NotFound (no session of that account), or QNV_Success. */
QNV_API QNV_EResult QNV_CALL QNV_Metrics_EndPlayerSession(QNV_HMetrics Handle, const QNV_Metrics_EndPlayerSessionOptions* Options);

#ifdef __cplusplus
}
#endif

#endif /* QNV_METRICS_H */
