/* PVQ: parental consent and age gating. A product user's PVQ user (its id, date of birth, minor flag
 * and named permissions, each granted, rejected or pending) is created, read and changed through the
 * backend; the last record received for each local user is cached, and the permission reads answer
 * from that cache. A parent's answer reaches the cache and the subscribers as a pushed update.
 *
 * Every function takes the interface handle of QNV_Platform_GetPVQInterface and runs on the thread
 * that ticks the platform. An asynchronous call completes inside the call only for a null handle,
 * options or callback; every other outcome, refusals included, arrives during a later
 * QNV_Platform_Tick on that thread. A request that will be retried completes first with
 * QNV_OperationWillRetry and later again with its final result. A callback-info record and its texts
 * live only while the callback runs. Texts are zero-terminated UTF-8. Copies belong to the caller
 * until passed to QNV_PVQ_PermissionStatus_Release. A user's cached record goes at its Connect
 * logout. */
#ifndef QNV_PVQ_H
#define QNV_PVQ_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The states of a permission. */
#define QNV_PVQ_PERMISSION_GRANTED 0
#define QNV_PVQ_PERMISSION_REJECTED 1
#define QNV_PVQ_PERMISSION_PENDING 2
/* The most keys one request takes, and the longest key in UTF-16 code units. */
#define QNV_PVQ_MAX_PERMISSION_KEYS 16
#define QNV_PVQ_MAX_PERMISSION_KEY_LENGTH 32

/* Every options record below takes ApiVersion 1 only. */

/* ---- Age gate ---- */

#define QNV_PVQ_QUERYAGEGATE_API_LATEST 1
typedef struct QNV_PVQ_QueryAgeGateOptions
{
	int32_t ApiVersion;
} QNV_PVQ_QueryAgeGateOptions;

typedef struct QNV_PVQ_QueryAgeGateCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	/* The caller's country; null on failure. */
	const char* CountryCode;
	/* The age of consent there; 0 on failure. */
	uint32_t AgeOfConsent;
} QNV_PVQ_QueryAgeGateCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnQueryAgeGateCallback)(const QNV_PVQ_QueryAgeGateCallbackInfo* Data);

/* The age of consent of the caller's country, asked with the client's own token. Results:
   QNV_IncompatibleVersion, QNV_TooManyRequests, or the backend's outcome. */
QNV_API void QNV_CALL QNV_PVQ_QueryAgeGate(QNV_HPVQ Handle, const QNV_PVQ_QueryAgeGateOptions* Options, void* ClientData,
	const QNV_PVQ_OnQueryAgeGateCallback CompletionDelegate);

/* ---- The user's PVQ record ---- */

#define QNV_PVQ_CREATEUSER_API_LATEST 1
typedef struct QNV_PVQ_CreateUserOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* ISO 8601: a date ("2012-05-17"), optionally with a time and a zone. */
	const char* DateOfBirth;
	const char* ParentEmail;
} QNV_PVQ_CreateUserOptions;

typedef struct QNV_PVQ_CreateUserCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Null on failure. */
	const char* PVQUserId;
	QNV_Bool bIsMinor;
} QNV_PVQ_CreateUserCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnCreateUserCallback)(const QNV_PVQ_CreateUserCallbackInfo* Data);

/* Creates the user's PVQ user; the answer replaces its cached record. Results:
   QNV_IncompatibleVersion, QNV_InvalidParameters (a null or empty date of birth or parent e-mail, a
   date of birth not in ISO 8601), QNV_InvalidUser or QNV_InvalidAuth (a user not logged in),
   QNV_TooManyRequests, or the backend's outcome (QNV_PVQ_ParentEmailMissing among them). */
QNV_API void QNV_CALL QNV_PVQ_CreateUser(QNV_HPVQ Handle, const QNV_PVQ_CreateUserOptions* Options, void* ClientData,
	const QNV_PVQ_OnCreateUserCallback CompletionDelegate);

#define QNV_PVQ_QUERYPERMISSIONS_API_LATEST 1
typedef struct QNV_PVQ_QueryPermissionsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_PVQ_QueryPermissionsOptions;

typedef struct QNV_PVQ_QueryPermissionsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* Null on failure. */
	const char* PVQUserId;
	/* "YYYY-MM-DD"; null on failure. */
	const char* DateOfBirth;
	QNV_Bool bIsMinor;
} QNV_PVQ_QueryPermissionsCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnQueryPermissionsCallback)(const QNV_PVQ_QueryPermissionsCallbackInfo* Data);

/* Reads the user's PVQ user; the answer replaces its cached record. Results as QNV_PVQ_CreateUser's
   without the parameter checks. */
QNV_API void QNV_CALL QNV_PVQ_QueryPermissions(QNV_HPVQ Handle, const QNV_PVQ_QueryPermissionsOptions* Options, void* ClientData,
	const QNV_PVQ_OnQueryPermissionsCallback CompletionDelegate);

#define QNV_PVQ_UPDATEPARENTEMAIL_API_LATEST 1
typedef struct QNV_PVQ_UpdateParentEmailOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* ParentEmail;
} QNV_PVQ_UpdateParentEmailOptions;

typedef struct QNV_PVQ_UpdateParentEmailCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PVQ_UpdateParentEmailCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnUpdateParentEmailCallback)(const QNV_PVQ_UpdateParentEmailCallbackInfo* Data);

/* Changes the parent's e-mail of the user's PVQ user; the answer replaces its cached record.
   Results: as QNV_PVQ_CreateUser's (QNV_PVQ_UserGraduated for a user no longer a minor). */
QNV_API void QNV_CALL QNV_PVQ_UpdateParentEmail(QNV_HPVQ Handle, const QNV_PVQ_UpdateParentEmailOptions* Options, void* ClientData,
	const QNV_PVQ_OnUpdateParentEmailCallback CompletionDelegate);

#define QNV_PVQ_REQUESTPERMISSIONS_API_LATEST 1
typedef struct QNV_PVQ_RequestPermissionsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* 1 to QNV_PVQ_MAX_PERMISSION_KEYS. */
	uint32_t PermissionKeyCount;
	/* Each key not null, not empty, at most QNV_PVQ_MAX_PERMISSION_KEY_LENGTH UTF-16 code units. */
	const char* const* PermissionKeys;
} QNV_PVQ_RequestPermissionsOptions;

typedef struct QNV_PVQ_RequestPermissionsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
} QNV_PVQ_RequestPermissionsCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnRequestPermissionsCallback)(const QNV_PVQ_RequestPermissionsCallbackInfo* Data);

/* Asks the user's parent for the permissions, in the order given; the cache is not changed (the
   parent's answers arrive as updates). Results: QNV_IncompatibleVersion, QNV_InvalidParameters (no
   keys, a null or empty key), QNV_LimitExceeded (too many keys, a key too long), QNV_InvalidUser or
   QNV_InvalidAuth, QNV_TooManyRequests, or the backend's outcome. */
QNV_API void QNV_CALL QNV_PVQ_RequestPermissions(QNV_HPVQ Handle, const QNV_PVQ_RequestPermissionsOptions* Options, void* ClientData,
	const QNV_PVQ_OnRequestPermissionsCallback CompletionDelegate);

/* ---- The cached permissions ---- */

#define QNV_PVQ_GETPERMISSIONSCOUNT_API_LATEST 1
typedef struct QNV_PVQ_GetPermissionsCountOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
} QNV_PVQ_GetPermissionsCountOptions;

/* How many permissions the user's cached record holds; 0 without one, for a bad version or a user
   not logged in. */
QNV_API uint32_t QNV_CALL QNV_PVQ_GetPermissionsCount(QNV_HPVQ Handle, const QNV_PVQ_GetPermissionsCountOptions* Options);

#define QNV_PVQ_PERMISSIONSTATUS_API_LATEST 1
typedef struct QNV_PVQ_PermissionStatus
{
	/* QNV_PVQ_PERMISSIONSTATUS_API_LATEST. */
	int32_t ApiVersion;
	/* The permission's key as the backend wrote it. */
	const char* Name;
	/* QNV_PVQ_PERMISSION_GRANTED, _REJECTED or _PENDING. */
	int32_t Status;
} QNV_PVQ_PermissionStatus;

#define QNV_PVQ_COPYPERMISSIONBYINDEX_API_LATEST 1
typedef struct QNV_PVQ_CopyPermissionByIndexOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* In the order the backend or the update listed the permissions. */
	int32_t Index;
} QNV_PVQ_CopyPermissionByIndexOptions;

/* A copy of the cached permission at Index into *OutPermission. Results: QNV_InvalidParameters (a
   null out pointer, checked first, or null options), QNV_IncompatibleVersion, QNV_InvalidUser or
   QNV_InvalidAuth, QNV_NotFound (no record, an index outside it). */
QNV_API QNV_EResult QNV_CALL QNV_PVQ_CopyPermissionByIndex(QNV_HPVQ Handle, const QNV_PVQ_CopyPermissionByIndexOptions* Options,
	QNV_PVQ_PermissionStatus** OutPermission);

#define QNV_PVQ_GETPERMISSIONBYKEY_API_LATEST 1
typedef struct QNV_PVQ_GetPermissionByKeyOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Compared ignoring ASCII case. */
	const char* Key;
} QNV_PVQ_GetPermissionByKeyOptions;

/* The cached state of the permission Key into *OutStatus, which is set to QNV_PVQ_PERMISSION_PENDING
   first and keeps it on every failure after the out pointer's check. Results: QNV_InvalidParameters
   (a null out pointer, null options, a null or empty key), QNV_IncompatibleVersion, QNV_InvalidUser
   or QNV_InvalidAuth, QNV_NotFound. */
QNV_API QNV_EResult QNV_CALL QNV_PVQ_GetPermissionByKey(QNV_HPVQ Handle, const QNV_PVQ_GetPermissionByKeyOptions* Options, int32_t* OutStatus);

/* Frees a copy and its name; null does nothing. */
QNV_API void QNV_CALL QNV_PVQ_PermissionStatus_Release(QNV_PVQ_PermissionStatus* PermissionStatus);

/* ---- Pushed updates ---- */

#define QNV_PVQ_ADDNOTIFYPERMISSIONSUPDATERECEIVED_API_LATEST 1
typedef struct QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions
{
	int32_t ApiVersion;
} QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions;

typedef struct QNV_PVQ_PermissionsUpdateReceivedCallbackInfo
{
	void* ClientData;
	/* The user whose cached record the update replaced. */
	QNV_ProductUserId LocalUserId;
} QNV_PVQ_PermissionsUpdateReceivedCallbackInfo;

typedef void (QNV_CALL *QNV_PVQ_OnPermissionsUpdateReceivedCallback)(const QNV_PVQ_PermissionsUpdateReceivedCallbackInfo* Data);

/* Subscribes Notification to the updates; its id, or 0 (which names no subscription) for a bad
   version or null arguments. Subscribers are called in the order of their ids. */
QNV_API uint64_t QNV_CALL QNV_PVQ_AddNotifyPermissionsUpdateReceived(QNV_HPVQ Handle,
	const QNV_PVQ_AddNotifyPermissionsUpdateReceivedOptions* Options, void* ClientData,
	const QNV_PVQ_OnPermissionsUpdateReceivedCallback Notification);

/* Ends the subscription; an unknown id does nothing. */
QNV_API void QNV_CALL QNV_PVQ_RemoveNotifyPermissionsUpdateReceived(QNV_HPVQ Handle, uint64_t NotificationId);

#ifdef __cplusplus
}
#endif

#endif /* QNV_PVQ_H */
