/* Reports: a player's report of another player's behaviour, sent once to the backend.
 *
 * QNV_Reports_SendPlayerBehaviorReport takes the interface handle of
 * QNV_Platform_GetReportsInterface and runs on the thread that ticks the platform. It completes
 * inside the call only for a null handle, options or callback; every other outcome, refusals
 * included, arrives during a later QNV_Platform_Tick on that thread. A request that will be retried
 * completes first with QNV_OperationWillRetry and later again with its final result. The
 * callback-info record lives only while the callback runs. Texts are zero-terminated UTF-8. */
#ifndef QNV_REPORTS_H
#define QNV_REPORTS_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reasons a report may give: the backend's reason ids, 1 to 7. */
#define QNV_REPORTS_CATEGORY_MIN 1
#define QNV_REPORTS_CATEGORY_MAX 7
/* The longest message sent, in UTF-16 code units: a longer one is cut (never inside a surrogate
   pair). */
#define QNV_REPORTS_REPORTMESSAGE_MAX_LENGTH 512
/* The longest context taken, in UTF-16 code units after trimming. */
#define QNV_REPORTS_REPORTCONTEXT_MAX_LENGTH 4096

#define QNV_REPORTS_SENDPLAYERBEHAVIORREPORT_API_LATEST 2
typedef struct QNV_Reports_SendPlayerBehaviorReportOptions
{
	/* 1 or 2; both read every field below. */
	int32_t ApiVersion;
	/* The logged-in user reporting; not examined on a dedicated server, where it may be null. */
	QNV_ProductUserId ReporterUserId;
	/* The player reported; must be a valid id. */
	QNV_ProductUserId ReportedUserId;
	/* QNV_REPORTS_CATEGORY_MIN to QNV_REPORTS_CATEGORY_MAX. */
	int32_t Category;
	/* Optional free text, may be null. One double quote at each end is dropped, whitespace trimmed,
	   and the rest cut to QNV_REPORTS_REPORTMESSAGE_MAX_LENGTH; nothing left sends no message. */
	const char* Message;
	/* Optional JSON text (any JSON value), may be null; sent trimmed, as a string. */
	const char* Context;
} QNV_Reports_SendPlayerBehaviorReportOptions;

typedef struct QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
} QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo;

typedef void (QNV_CALL *QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback)(const QNV_Reports_SendPlayerBehaviorReportCompleteCallbackInfo* Data);

/* Sends one report. Results: QNV_IncompatibleVersion, QNV_InvalidParameters (a category out of
   range, a context too long or not JSON), QNV_InvalidUser (a reported player that is not a valid id,
   or off a dedicated server a reporter unknown to Connect), QNV_InvalidAuth (a reporter not logged
   in), QNV_TooManyRequests, or the backend's outcome. */
QNV_API void QNV_CALL QNV_Reports_SendPlayerBehaviorReport(QNV_HReports Handle, const QNV_Reports_SendPlayerBehaviorReportOptions* Options,
	void* ClientData, const QNV_Reports_OnSendPlayerBehaviorReportCompleteCallback CompletionDelegate);

#ifdef __cplusplus
}
#endif

#endif /* QNV_REPORTS_H */
