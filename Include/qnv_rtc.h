/* RTC: voice rooms. A local product user joins named rooms (one media-service conference each),
 * leaves them, blocks participants, follows who arrives and leaves and learns when a room's
 * connection ends. The room's audio is reached through QNV_RTC_GetAudioInterface.
 *
 * Every function takes the interface handle of QNV_Platform_GetRTCInterface (null when the platform
 * was created without RTC options) and runs on the thread that ticks the platform. Completions and
 * notifications run during QNV_Platform_Tick on that thread, except a refusal a function finds at
 * once, which completes inside the call. A callback-info record and everything it points to live
 * only while the callback runs. Every options structure accepts ApiVersion 1 only; another version
 * is logged at Error naming the function and refused with QNV_IncompatibleVersion. */
#ifndef QNV_RTC_H
#define QNV_RTC_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The audio interface of a platform's RTC interface; lives as long as the platform. */
typedef struct QNV_RTCAudioHandle* QNV_HRTCAudio;

/* Whether a local user's audio is sent in a room. */
typedef enum QNV_ERTCAudioStatus QNV_INT32_ENUM
{
	QNV_RTCAS_Unsupported = 0,
	QNV_RTCAS_Enabled = 1,
	QNV_RTCAS_Disabled = 2,
	QNV_RTCAS_AdminDisabled = 3,
	QNV_RTCAS_NotListeningDisabled = 4
} QNV_ERTCAudioStatus;

/* Whether a participant has joined or left a room. */
typedef enum QNV_ERTCParticipantStatus QNV_INT32_ENUM
{
	QNV_RTCPS_Joined = 0,
	QNV_RTCPS_Left = 1
} QNV_ERTCParticipantStatus;

/* The completion of a change of the audio status in one room (the audio interface's). */
typedef struct QNV_RTCAudio_UpdateSendingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ERTCAudioStatus AudioStatus;
} QNV_RTCAudio_UpdateSendingCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnUpdateSendingCallback)(const QNV_RTCAudio_UpdateSendingCallbackInfo* Data);

/* Returns the audio interface; null for a null handle. */
QNV_API QNV_HRTCAudio QNV_CALL QNV_RTC_GetAudioInterface(QNV_HRTC Handle);

#define QNV_RTC_JOINROOM_API_LATEST 1
typedef struct QNV_RTC_JoinRoomOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required; compared without regard to ASCII case. */
	const char* RoomName;
	/* Required: the media service's address for the room. */
	const char* ClientBaseUrl;
	/* Required: the room token the backend issued; never logged. */
	const char* ParticipantToken;
	/* Optional. */
	QNV_ProductUserId ParticipantId;
	uint32_t Flags;
	/* The application feeds the input (QNV_RTCAudio_SendAudio) or takes the output itself. */
	QNV_Bool bManualAudioInput;
	QNV_Bool bManualAudioOutput;
} QNV_RTC_JoinRoomOptions;

typedef struct QNV_RTC_JoinRoomCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_JoinRoomCallbackInfo;
typedef void(QNV_CALL* QNV_RTC_OnJoinRoomCallback)(const QNV_RTC_JoinRoomCallbackInfo* Data);

/* Completion runs once (nothing happens for a null handle, options or completion): inside the call
   for refused options (QNV_IncompatibleVersion, QNV_InvalidParameters, QNV_AccessDenied for a room
   the library manages itself), else on a later tick. */
QNV_API void QNV_CALL QNV_RTC_JoinRoom(QNV_HRTC Handle, const QNV_RTC_JoinRoomOptions* Options, void* ClientData,
	QNV_RTC_OnJoinRoomCallback CompletionDelegate);

#define QNV_RTC_LEAVEROOM_API_LATEST 1
typedef struct QNV_RTC_LeaveRoomOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_LeaveRoomOptions;

typedef struct QNV_RTC_LeaveRoomCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_LeaveRoomCallbackInfo;
typedef void(QNV_CALL* QNV_RTC_OnLeaveRoomCallback)(const QNV_RTC_LeaveRoomCallbackInfo* Data);

/* Completion runs once, as for QNV_RTC_JoinRoom; QNV_NotFound for a room the user does not hold. */
QNV_API void QNV_CALL QNV_RTC_LeaveRoom(QNV_HRTC Handle, const QNV_RTC_LeaveRoomOptions* Options, void* ClientData,
	QNV_RTC_OnLeaveRoomCallback CompletionDelegate);

#define QNV_RTC_BLOCKPARTICIPANT_API_LATEST 1
typedef struct QNV_RTC_BlockParticipantOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	QNV_Bool bBlocked;
} QNV_RTC_BlockParticipantOptions;

typedef struct QNV_RTC_BlockParticipantCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	QNV_Bool bBlocked;
} QNV_RTC_BlockParticipantCallbackInfo;
typedef void(QNV_CALL* QNV_RTC_OnBlockParticipantCallback)(const QNV_RTC_BlockParticipantCallbackInfo* Data);

/* Completion runs once, as for QNV_RTC_JoinRoom. */
QNV_API void QNV_CALL QNV_RTC_BlockParticipant(QNV_HRTC Handle, const QNV_RTC_BlockParticipantOptions* Options, void* ClientData,
	QNV_RTC_OnBlockParticipantCallback CompletionDelegate);

#define QNV_RTC_ADDNOTIFYDISCONNECTED_API_LATEST 1
typedef struct QNV_RTC_AddNotifyDisconnectedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_AddNotifyDisconnectedOptions;

/* A room's connection ended without a leave; ResultCode says why. */
typedef struct QNV_RTC_DisconnectedCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_DisconnectedCallbackInfo;
typedef void(QNV_CALL* QNV_RTC_OnDisconnectedCallback)(const QNV_RTC_DisconnectedCallbackInfo* Data);

/* Returns the registration's id, never 0 for a registration; 0 when refused. Registering creates the
   user's room when it does not exist yet. */
QNV_API uint64_t QNV_CALL QNV_RTC_AddNotifyDisconnected(QNV_HRTC Handle, const QNV_RTC_AddNotifyDisconnectedOptions* Options,
	void* ClientData, QNV_RTC_OnDisconnectedCallback CompletionDelegate);
/* An unknown id or 0 changes nothing. */
QNV_API void QNV_CALL QNV_RTC_RemoveNotifyDisconnected(QNV_HRTC Handle, uint64_t NotificationId);

#define QNV_RTC_ADDNOTIFYPARTICIPANTSTATUSCHANGED_API_LATEST 1
typedef struct QNV_RTC_AddNotifyParticipantStatusChangedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTC_AddNotifyParticipantStatusChangedOptions;

#define QNV_RTC_PARTICIPANTMETADATA_API_LATEST 1
/* One entry of a participant's metadata; key and value at most 255 bytes each. */
typedef struct QNV_RTC_ParticipantMetadata
{
	int32_t ApiVersion;
	const char* Key;
	const char* Value;
} QNV_RTC_ParticipantMetadata;

typedef struct QNV_RTC_ParticipantStatusChangedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	QNV_ERTCParticipantStatus ParticipantStatus;
	uint32_t ParticipantMetadataCount;
	const QNV_RTC_ParticipantMetadata* ParticipantMetadata;
	QNV_Bool bParticipantInBlocklist;
} QNV_RTC_ParticipantStatusChangedCallbackInfo;
typedef void(QNV_CALL* QNV_RTC_OnParticipantStatusChangedCallback)(const QNV_RTC_ParticipantStatusChangedCallbackInfo* Data);

/* As QNV_RTC_AddNotifyDisconnected. */
QNV_API uint64_t QNV_CALL QNV_RTC_AddNotifyParticipantStatusChanged(QNV_HRTC Handle,
	const QNV_RTC_AddNotifyParticipantStatusChangedOptions* Options, void* ClientData,
	QNV_RTC_OnParticipantStatusChangedCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_RTC_RemoveNotifyParticipantStatusChanged(QNV_HRTC Handle, uint64_t NotificationId);

#define QNV_RTC_SETSETTING_API_LATEST 1
typedef struct QNV_RTC_SetSettingOptions
{
	int32_t ApiVersion;
	const char* SettingName;
	const char* SettingValue;
} QNV_RTC_SetSettingOptions;

/* Sets a setting of every room that has not set its own, or a log level of the real-time library:
   QNV_Success, QNV_NotFound for an unknown name, QNV_InvalidParameters for an unknown level or a
   null handle or options. */
QNV_API QNV_EResult QNV_CALL QNV_RTC_SetSetting(QNV_HRTC Handle, const QNV_RTC_SetSettingOptions* Options);

#define QNV_RTC_SETROOMSETTING_API_LATEST 1
typedef struct QNV_RTC_SetRoomSettingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	const char* SettingName;
	const char* SettingValue;
} QNV_RTC_SetRoomSettingOptions;

/* Sets a setting of one existing room: as QNV_RTC_SetSetting, QNV_NotFound also for a user or room
   that does not exist (nothing is created). */
QNV_API QNV_EResult QNV_CALL QNV_RTC_SetRoomSetting(QNV_HRTC Handle, const QNV_RTC_SetRoomSettingOptions* Options);

#ifdef __cplusplus
}
#endif

#endif /* QNV_RTC_H */
