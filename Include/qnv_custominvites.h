/* Custom invites: invitations whose content the game defines. A local product user sets one payload
 * text as its current invite, sends it to other product users, and receives the invites that others
 * send it; the game finalizes a received invite once it has acted on it.
 *
 * Every function takes the interface handle of QNV_Platform_GetCustomInvitesInterface and runs on
 * the thread that ticks the platform. Completions and notifications run during QNV_Platform_Tick on
 * that thread; only a null handle or options completes SendCustomInvite inside the call. A
 * callback-info record and everything it points to live only while the callback runs. Texts are
 * zero-terminated UTF-8. */
#ifndef QNV_CUSTOMINVITES_H
#define QNV_CUSTOMINVITES_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The longest payload, in bytes of UTF-8 without the terminator. */
#define QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH 500

#define QNV_CUSTOMINVITES_SETCUSTOMINVITE_API_LATEST 1
typedef struct QNV_CustomInvites_SetCustomInviteOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* At most QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH bytes; empty clears the user's invite. */
	const char* Payload;
} QNV_CustomInvites_SetCustomInviteOptions;

/* Makes Payload the local user's current invite; a payload other than the current one gives the
   invite a new id. QNV_InvalidParameters for a null or too long payload, QNV_InvalidUser or
   QNV_InvalidAuth for a user not logged in, QNV_IncompatibleVersion for another ApiVersion. */
QNV_API QNV_EResult QNV_CALL QNV_CustomInvites_SetCustomInvite(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_SetCustomInviteOptions* Options);

#define QNV_CUSTOMINVITES_SENDCUSTOMINVITE_API_LATEST 1
typedef struct QNV_CustomInvites_SendCustomInviteOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* TargetUserIdsCount product users; invalid handles and repeats are skipped. */
	const QNV_ProductUserId* TargetUserIds;
	uint32_t TargetUserIdsCount;
} QNV_CustomInvites_SendCustomInviteOptions;

typedef struct QNV_CustomInvites_SendCustomInviteCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	/* The targets whose request succeeded, in the order their answers came; null when none. */
	const QNV_ProductUserId* TargetUserIds;
	uint32_t TargetUserIdsCount;
} QNV_CustomInvites_SendCustomInviteCallbackInfo;

typedef void(QNV_CALL* QNV_CustomInvites_OnSendCustomInviteCallback)(const QNV_CustomInvites_SendCustomInviteCallbackInfo* Data);

/* Sends the local user's current invite to each target, one request each. The completion runs on a
   later tick (inside the call only for a null handle or options): QNV_Success when every request
   succeeded, else the first failing request's code with the targets that did succeed listed;
   QNV_NotFound without a current invite, QNV_TooManyRequests when throttled (each target costs
   one). Nothing happens for a null completion. */
QNV_API void QNV_CALL QNV_CustomInvites_SendCustomInvite(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_SendCustomInviteOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnSendCustomInviteCallback CompletionDelegate);

/* What the three notifications carry: the invite's sender, the local user it was sent to, the
   invite's id and its payload. */
typedef struct QNV_CustomInvites_OnCustomInviteReceivedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId TargetUserId;
	QNV_ProductUserId LocalUserId;
	const char* CustomInviteId;
	const char* Payload;
} QNV_CustomInvites_OnCustomInviteReceivedCallbackInfo;

typedef struct QNV_CustomInvites_OnCustomInviteAcceptedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId TargetUserId;
	QNV_ProductUserId LocalUserId;
	const char* CustomInviteId;
	const char* Payload;
} QNV_CustomInvites_OnCustomInviteAcceptedCallbackInfo;

typedef struct QNV_CustomInvites_OnCustomInviteRejectedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId TargetUserId;
	QNV_ProductUserId LocalUserId;
	const char* CustomInviteId;
	const char* Payload;
} QNV_CustomInvites_OnCustomInviteRejectedCallbackInfo;

typedef void(QNV_CALL* QNV_CustomInvites_OnCustomInviteReceivedCallback)(const QNV_CustomInvites_OnCustomInviteReceivedCallbackInfo* Data);
typedef void(QNV_CALL* QNV_CustomInvites_OnCustomInviteAcceptedCallback)(const QNV_CustomInvites_OnCustomInviteAcceptedCallbackInfo* Data);
typedef void(QNV_CALL* QNV_CustomInvites_OnCustomInviteRejectedCallback)(const QNV_CustomInvites_OnCustomInviteRejectedCallbackInfo* Data);

#define QNV_CUSTOMINVITES_ADDNOTIFYCUSTOMINVITERECEIVED_API_LATEST 1
typedef struct QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions
{
	int32_t ApiVersion;
} QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions;

#define QNV_CUSTOMINVITES_ADDNOTIFYCUSTOMINVITEACCEPTED_API_LATEST 1
typedef struct QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions
{
	int32_t ApiVersion;
} QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions;

#define QNV_CUSTOMINVITES_ADDNOTIFYCUSTOMINVITEREJECTED_API_LATEST 1
typedef struct QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions
{
	int32_t ApiVersion;
} QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions;

/* Each returns the notification's id, or 0 for a null argument or
   another ApiVersion. The received notification comes for every invite pushed to a local user;
   the accepted one for the invite the game was started with, once its user has logged in. */
QNV_API uint64_t QNV_CALL QNV_CustomInvites_AddNotifyCustomInviteReceived(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteReceivedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteReceivedCallback NotificationFn);
QNV_API void QNV_CALL QNV_CustomInvites_RemoveNotifyCustomInviteReceived(QNV_HCustomInvites Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_CustomInvites_AddNotifyCustomInviteAccepted(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteAcceptedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteAcceptedCallback NotificationFn);
QNV_API void QNV_CALL QNV_CustomInvites_RemoveNotifyCustomInviteAccepted(QNV_HCustomInvites Handle, uint64_t InId);
QNV_API uint64_t QNV_CALL QNV_CustomInvites_AddNotifyCustomInviteRejected(QNV_HCustomInvites Handle,
	const QNV_CustomInvites_AddNotifyCustomInviteRejectedOptions* Options, void* ClientData,
	const QNV_CustomInvites_OnCustomInviteRejectedCallback NotificationFn);
QNV_API void QNV_CALL QNV_CustomInvites_RemoveNotifyCustomInviteRejected(QNV_HCustomInvites Handle, uint64_t InId);

#define QNV_CUSTOMINVITES_FINALIZEINVITE_API_LATEST 1
typedef struct QNV_CustomInvites_FinalizeInviteOptions
{
	int32_t ApiVersion;
	/* The invite's sender. */
	QNV_ProductUserId TargetUserId;
	QNV_ProductUserId LocalUserId;
	const char* CustomInviteId;
	/* What the game made of the invite. */
	QNV_EResult ProcessingResult;
} QNV_CustomInvites_FinalizeInviteOptions;

/* Forgets the received invite of TargetUserId with that id (compared ignoring ASCII letter case):
   QNV_Success, or QNV_NotFound when the local user holds no such invite. */
QNV_API QNV_EResult QNV_CALL QNV_CustomInvites_FinalizeInvite(QNV_HCustomInvites Handle, const QNV_CustomInvites_FinalizeInviteOptions* Options);

#ifdef __cplusplus
}
#endif

#endif /* QNV_CUSTOMINVITES_H */
