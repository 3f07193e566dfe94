/* Progression snapshots: sets of key/value texts describing a player's progress, assembled locally
 * and sent to the service under the player's product-user id.
 *
 * Every function takes the interface handle of QNV_Platform_GetProgressionSnapshotInterface and
 * runs on the thread that ticks the platform. Begin, add and end answer inside the call. Submit and
 * delete complete during a later QNV_Platform_Tick on that thread, their refusals included (only a
 * null handle or options completes inside the call); a request that will be retried completes
 * first with QNV_OperationWillRetry and later again with its final result. Two requests of one
 * user reach the service one after the other. Texts are zero-terminated UTF-8. */
#ifndef QNV_PROGRESSIONSNAPSHOT_H
#define QNV_PROGRESSIONSNAPSHOT_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest key or value, in UTF-16 code units. */
#define QNV_PROGRESSIONSNAPSHOT_MAX_TEXT_LENGTH 128

#define QNV_PROGRESSIONSNAPSHOT_BEGINSNAPSHOT_API_LATEST 1
typedef struct QNV_ProgressionSnapshot_BeginSnapshotOptions
{
	int32_t ApiVersion;
	/* A logged-in product user. */
	QNV_ProductUserId LocalUserId;
} QNV_ProgressionSnapshot_BeginSnapshotOptions;

/* Opens a local snapshot for the user; its id (1, 2, ... never reused) in *OutSnapshotId. */
QNV_API QNV_EResult QNV_CALL QNV_ProgressionSnapshot_BeginSnapshot(QNV_HProgressionSnapshot Handle,
	const QNV_ProgressionSnapshot_BeginSnapshotOptions* Options, uint32_t* OutSnapshotId);

#define QNV_PROGRESSIONSNAPSHOT_ADDPROGRESSION_API_LATEST 1
typedef struct QNV_ProgressionSnapshot_AddProgressionOptions
{
	int32_t ApiVersion;
	uint32_t SnapshotId;
	/* Not empty; keys compare ignoring ASCII letter case, the first spelling is kept. */
	const char* Key;
	/* Not empty. */
	const char* Value;
} QNV_ProgressionSnapshot_AddProgressionOptions;

/* Sets the key's value in the snapshot. */
QNV_API QNV_EResult QNV_CALL QNV_ProgressionSnapshot_AddProgression(QNV_HProgressionSnapshot Handle,
	const QNV_ProgressionSnapshot_AddProgressionOptions* Options);

#define QNV_PROGRESSIONSNAPSHOT_SUBMITSNAPSHOT_API_LATEST 1
typedef struct QNV_ProgressionSnapshot_SubmitSnapshotOptions
{
	int32_t ApiVersion;
	uint32_t SnapshotId;
} QNV_ProgressionSnapshot_SubmitSnapshotOptions;

typedef struct QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo
{
	QNV_EResult ResultCode;
	uint32_t SnapshotId;
	void* ClientData;
} QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo;

typedef void(QNV_CALL* QNV_ProgressionSnapshot_OnSubmitSnapshotCallback)(const QNV_ProgressionSnapshot_SubmitSnapshotCallbackInfo* Data);

/* Sends the snapshot's pairs; QNV_NoChange when nothing was added since the last successful
   submit. A pair added while a submit is in flight goes out with the next one. */
QNV_API void QNV_CALL QNV_ProgressionSnapshot_SubmitSnapshot(QNV_HProgressionSnapshot Handle,
	const QNV_ProgressionSnapshot_SubmitSnapshotOptions* Options, void* ClientData,
	const QNV_ProgressionSnapshot_OnSubmitSnapshotCallback CompletionDelegate);

#define QNV_PROGRESSIONSNAPSHOT_ENDSNAPSHOT_API_LATEST 1
typedef struct QNV_ProgressionSnapshot_EndSnapshotOptions
{
	int32_t ApiVersion;
	uint32_t SnapshotId;
} QNV_ProgressionSnapshot_EndSnapshotOptions;

/* Discards the local snapshot; a submit in flight still completes. */
QNV_API QNV_EResult QNV_CALL QNV_ProgressionSnapshot_EndSnapshot(QNV_HProgressionSnapshot Handle,
	const QNV_ProgressionSnapshot_EndSnapshotOptions* Options);

#define QNV_PROGRESSIONSNAPSHOT_DELETESNAPSHOT_API_LATEST 1
typedef struct QNV_ProgressionSnapshot_DeleteSnapshotOptions
{
	int32_t ApiVersion;
	/* A logged-in product user. */
	QNV_ProductUserId LocalUserId;
} QNV_ProgressionSnapshot_DeleteSnapshotOptions;

typedef struct QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo
{
	QNV_EResult ResultCode;
	QNV_ProductUserId LocalUserId;
	void* ClientData;
} QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo;

typedef void(QNV_CALL* QNV_ProgressionSnapshot_OnDeleteSnapshotCallback)(const QNV_ProgressionSnapshot_DeleteSnapshotCallbackInfo* Data);

/* Asks the service to delete what it holds for the user; local snapshots are not touched. */
QNV_API void QNV_CALL QNV_ProgressionSnapshot_DeleteSnapshot(QNV_HProgressionSnapshot Handle,
	const QNV_ProgressionSnapshot_DeleteSnapshotOptions* Options, void* ClientData,
	const QNV_ProgressionSnapshot_OnDeleteSnapshotCallback CompletionDelegate);

#ifdef __cplusplus
}
#endif

#endif /* QNV_PROGRESSIONSNAPSHOT_H */
