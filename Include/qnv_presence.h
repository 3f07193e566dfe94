/* Presence: the application's own presence (status, rich text, data records and join information)
 * published for its friends, and the presence of other users as the backend pushes it.
 *
 * Every function takes the interface handle of QNV_Platform_GetPresenceInterface and runs on the
 * thread that ticks the platform. Completions and notifications run during QNV_Platform_Tick on that
 * thread; a check that fails in the call (null arguments, options version, login, scope, handle)
 * completes inside the call. A callback-info record and everything it points to live only while the
 * callback runs. Texts are zero-terminated UTF-8; lengths are counted in UTF-16 code units unless a
 * comment says bytes. */
#ifndef QNV_PRESENCE_H
#define QNV_PRESENCE_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A change to the application's own presence, made by QNV_Presence_CreatePresenceModification and
   freed by QNV_PresenceModification_Release. */
typedef struct QNV_PresenceModificationHandle* QNV_HPresenceModification;

typedef enum QNV_Presence_EStatus QNV_INT32_ENUM
{
	QNV_PS_Offline = 0,
	QNV_PS_Online = 1,
	QNV_PS_Away = 2,
	QNV_PS_ExtendedAway = 3,
	QNV_PS_DoNotDisturb = 4
} QNV_Presence_EStatus;

/* The longest key and value of a data record, the longest rich text, the most data records. */
#define QNV_PRESENCE_DATA_MAX_KEY_LENGTH 64
#define QNV_PRESENCE_DATA_MAX_VALUE_LENGTH 255
#define QNV_PRESENCE_RICH_TEXT_MAX_VALUE_LENGTH 255
#define QNV_PRESENCE_DATA_MAX_KEYS 32
/* The data record that holds the join information. */
#define QNV_PRESENCEMODIFICATION_JOININFO_MAX_LENGTH 255

#define QNV_PRESENCE_DATARECORD_API_LATEST 1
typedef struct QNV_Presence_DataRecord
{
	int32_t ApiVersion;
	const char* Key;
	const char* Value;
} QNV_Presence_DataRecord;

/* Version 1 has neither ProductName nor IntegratedPlatform (both null); version 2 adds
   ProductName; version 3 adds IntegratedPlatform. */
#define QNV_PRESENCE_INFO_API_LATEST 3
typedef struct QNV_Presence_Info
{
	int32_t ApiVersion;
	QNV_Presence_EStatus Status;
	QNV_ZelkAccountId UserId;
	const char* ProductId;
	const char* ProductVersion;
	const char* Platform;
	const char* RichText;
	int32_t RecordsCount;
	/* RecordsCount records; null when there are none. */
	const QNV_Presence_DataRecord* Records;
	const char* ProductName;
	const char* IntegratedPlatform;
} QNV_Presence_Info;

#define QNV_PRESENCE_QUERYPRESENCE_API_LATEST 1
typedef struct QNV_Presence_QueryPresenceOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Presence_QueryPresenceOptions;

typedef struct QNV_Presence_QueryPresenceCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Presence_QueryPresenceCallbackInfo;
typedef void(QNV_CALL* QNV_Presence_OnQueryPresenceCompleteCallback)(const QNV_Presence_QueryPresenceCallbackInfo* Data);

#define QNV_PRESENCE_HASPRESENCE_API_LATEST 1
typedef struct QNV_Presence_HasPresenceOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Presence_HasPresenceOptions;

#define QNV_PRESENCE_COPYPRESENCE_API_LATEST 3
typedef struct QNV_Presence_CopyPresenceOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Presence_CopyPresenceOptions;

#define QNV_PRESENCE_CREATEPRESENCEMODIFICATION_API_LATEST 1
typedef struct QNV_Presence_CreatePresenceModificationOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Presence_CreatePresenceModificationOptions;

#define QNV_PRESENCE_SETPRESENCE_API_LATEST 1
typedef struct QNV_Presence_SetPresenceOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_HPresenceModification PresenceModificationHandle;
} QNV_Presence_SetPresenceOptions;

typedef struct QNV_Presence_SetPresenceCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_Presence_SetPresenceCallbackInfo;
typedef void(QNV_CALL* QNV_Presence_SetPresenceCompleteCallback)(const QNV_Presence_SetPresenceCallbackInfo* Data);

#define QNV_PRESENCE_ADDNOTIFYONPRESENCECHANGED_API_LATEST 1
typedef struct QNV_Presence_AddNotifyOnPresenceChangedOptions
{
	int32_t ApiVersion;
} QNV_Presence_AddNotifyOnPresenceChangedOptions;

typedef struct QNV_Presence_PresenceChangedCallbackInfo
{
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId PresenceUserId;
} QNV_Presence_PresenceChangedCallbackInfo;
typedef void(QNV_CALL* QNV_Presence_OnPresenceChangedCallback)(const QNV_Presence_PresenceChangedCallbackInfo* Data);

#define QNV_PRESENCE_ADDNOTIFYJOINGAMEACCEPTED_API_LATEST 2
typedef struct QNV_Presence_AddNotifyJoinGameAcceptedOptions
{
	int32_t ApiVersion;
} QNV_Presence_AddNotifyJoinGameAcceptedOptions;

typedef struct QNV_Presence_JoinGameAcceptedCallbackInfo
{
	void* ClientData;
	const char* JoinInfo;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
	/* Set only for subscriptions made with ApiVersion 2; 0 otherwise. */
	uint64_t UiEventId;
} QNV_Presence_JoinGameAcceptedCallbackInfo;
typedef void(QNV_CALL* QNV_Presence_OnJoinGameAcceptedCallback)(const QNV_Presence_JoinGameAcceptedCallbackInfo* Data);

#define QNV_PRESENCE_GETJOININFO_API_LATEST 1
typedef struct QNV_Presence_GetJoinInfoOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	QNV_ZelkAccountId TargetUserId;
} QNV_Presence_GetJoinInfoOptions;

#define QNV_PRESENCEMODIFICATION_SETSTATUS_API_LATEST 1
typedef struct QNV_PresenceModification_SetStatusOptions
{
	int32_t ApiVersion;
	QNV_Presence_EStatus Status;
} QNV_PresenceModification_SetStatusOptions;

#define QNV_PRESENCEMODIFICATION_SETRAWRICHTEXT_API_LATEST 1
typedef struct QNV_PresenceModification_SetRawRichTextOptions
{
	int32_t ApiVersion;
	const char* RichText;
} QNV_PresenceModification_SetRawRichTextOptions;

#define QNV_PRESENCEMODIFICATION_SETDATA_API_LATEST 1
typedef struct QNV_PresenceModification_SetDataOptions
{
	int32_t ApiVersion;
	int32_t RecordsCount;
	const QNV_Presence_DataRecord* Records;
} QNV_PresenceModification_SetDataOptions;

#define QNV_PRESENCEMODIFICATION_DATARECORDID_API_LATEST 1
typedef struct QNV_PresenceModification_DataRecordId
{
	int32_t ApiVersion;
	const char* Key;
} QNV_PresenceModification_DataRecordId;

#define QNV_PRESENCEMODIFICATION_DELETEDATA_API_LATEST 1
typedef struct QNV_PresenceModification_DeleteDataOptions
{
	int32_t ApiVersion;
	int32_t RecordsCount;
	const QNV_PresenceModification_DataRecordId* Records;
} QNV_PresenceModification_DeleteDataOptions;

#define QNV_PRESENCEMODIFICATION_SETJOININFO_API_LATEST 1
typedef struct QNV_PresenceModification_SetJoinInfoOptions
{
	int32_t ApiVersion;
	/* Null removes the join information; at most 255 bytes. */
	const char* JoinInfo;
} QNV_PresenceModification_SetJoinInfoOptions;

/* Waits until the presence of TargetUserId can be answered from what the backend pushed: success
   once it arrived, or once the account's push connection has been up for the wait time (an Offline
   presence for a friend, QNV_NotFound for anyone else); QNV_TimedOut when neither happens in time.
   No request is sent. */
QNV_API void QNV_CALL QNV_Presence_QueryPresence(QNV_HPresence Handle, const QNV_Presence_QueryPresenceOptions* Options, void* ClientData,
	QNV_Presence_OnQueryPresenceCompleteCallback CompletionDelegate);
/* Whether the presence of TargetUserId is known; false for null arguments. */
QNV_API QNV_Bool QNV_CALL QNV_Presence_HasPresence(QNV_HPresence Handle, const QNV_Presence_HasPresenceOptions* Options);
/* A copy of the known presence of TargetUserId, freed with QNV_Presence_Info_Release. */
QNV_API QNV_EResult QNV_CALL QNV_Presence_CopyPresence(QNV_HPresence Handle, const QNV_Presence_CopyPresenceOptions* Options,
	QNV_Presence_Info** OutPresence);
QNV_API QNV_EResult QNV_CALL QNV_Presence_CreatePresenceModification(QNV_HPresence Handle,
	const QNV_Presence_CreatePresenceModificationOptions* Options, QNV_HPresenceModification* OutPresenceModificationHandle);
/* Applies the modification to the presence to publish; the next tick publishes it. Calls made in
   one tick are published together and complete together. */
QNV_API void QNV_CALL QNV_Presence_SetPresence(QNV_HPresence Handle, const QNV_Presence_SetPresenceOptions* Options, void* ClientData,
	QNV_Presence_SetPresenceCompleteCallback CompletionDelegate);
QNV_API uint64_t QNV_CALL QNV_Presence_AddNotifyOnPresenceChanged(QNV_HPresence Handle,
	const QNV_Presence_AddNotifyOnPresenceChangedOptions* Options, void* ClientData, QNV_Presence_OnPresenceChangedCallback NotificationHandler);
QNV_API void QNV_CALL QNV_Presence_RemoveNotifyOnPresenceChanged(QNV_HPresence Handle, uint64_t NotificationId);
QNV_API uint64_t QNV_CALL QNV_Presence_AddNotifyJoinGameAccepted(QNV_HPresence Handle,
	const QNV_Presence_AddNotifyJoinGameAcceptedOptions* Options, void* ClientData, QNV_Presence_OnJoinGameAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_Presence_RemoveNotifyJoinGameAccepted(QNV_HPresence Handle, uint64_t InId);
/* The join information of TargetUserId with its terminator; QNV_LimitExceeded with the length
   needed when the buffer is too short. */
QNV_API QNV_EResult QNV_CALL QNV_Presence_GetJoinInfo(QNV_HPresence Handle, const QNV_Presence_GetJoinInfoOptions* Options, char* OutBuffer,
	int32_t* InOutBufferLength);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_Presence_Info_Release(QNV_Presence_Info* PresenceInfo);

QNV_API QNV_EResult QNV_CALL QNV_PresenceModification_SetStatus(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_SetStatusOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_PresenceModification_SetRawRichText(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_SetRawRichTextOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_PresenceModification_SetData(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_SetDataOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_PresenceModification_DeleteData(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_DeleteDataOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_PresenceModification_SetJoinInfo(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_SetJoinInfoOptions* Options);
/* Null does nothing. */
QNV_API void QNV_CALL QNV_PresenceModification_Release(QNV_HPresenceModification PresenceModificationHandle);

#ifdef __cplusplus
}
#endif

#endif /* QNV_PRESENCE_H */
