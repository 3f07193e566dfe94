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


#define QNV_RTC_SETSETTING_API_LATEST 1
typedef struct QNV_RTC_SetSettingOptions
{
	int32_t ApiVersion;
	const char* SettingName;
	const char* SettingValue;
} QNV_RTC_SetSettingOptions;


#define QNV_RTC_SETROOMSETTING_API_LATEST 1
typedef struct QNV_RTC_SetRoomSettingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	const char* SettingName;
	const char* SettingValue;
} QNV_RTC_SetRoomSettingOptions;


#ifdef __cplusplus
}
#endif

#endif /* QNV_RTC_H */
