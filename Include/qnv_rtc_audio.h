/* RTC audio notifications: what happens to the voice of a room of a local user (who speaks, the
 * state of the room's input and output) and, process-wide, changes of the audio devices; and the
 * blocks of voice on their way to the room and to the speakers.
 *
 * Every function takes the audio interface of QNV_RTC_GetAudioInterface and runs on the thread that
 * ticks the platform. Participant updated, input state, output state and devices changed run during
 * QNV_Platform_Tick on that thread. Before send runs on the capture thread and before render on the
 * render thread (mixed) or a real-time library audio thread (unmixed), inside the audio path of each
 * block: return quickly, never block. Their Buffer is the library's working block: change its
 * samples in place and the library goes on with the changed samples. A callback-info record and
 * everything it points to live only while the callback runs. Every options structure accepts
 * ApiVersion 1 only; another version is logged at Error naming the function and the add returns 0.
 *
 * Then the audio devices: the platform audio users, the device lists, a local user's input and
 * output settings, and the application's own voice for a room with manual audio input. */
#ifndef QNV_RTC_AUDIO_H
#define QNV_RTC_AUDIO_H

#include "qnv_common.h"
#include "qnv_rtc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The state of a room's audio input. */
typedef enum QNV_ERTCAudioInputStatus QNV_INT32_ENUM
{
	/* Recording stopped. */
	QNV_RTCAIS_Idle = 0,
	QNV_RTCAIS_Recording = 1,
	/* Recording, but the input is silent. */
	QNV_RTCAIS_RecordingSilent = 2,
	/* The input device is disconnected. */
	QNV_RTCAIS_RecordingDisconnected = 3,
	QNV_RTCAIS_Failed = 4
} QNV_ERTCAudioInputStatus;

/* The state of a room's audio output. */
typedef enum QNV_ERTCAudioOutputStatus QNV_INT32_ENUM
{
	/* Rendering stopped. */
	QNV_RTCAOS_Idle = 0,
	QNV_RTCAOS_Playing = 1,
	QNV_RTCAOS_Failed = 2
} QNV_ERTCAudioOutputStatus;

/* A block of voice: interleaved signed 16-bit samples, FrameCount frames of Channels channels. */
#define QNV_RTCAUDIO_AUDIOBUFFER_API_LATEST 1
typedef struct QNV_RTCAudio_AudioBuffer
{
	int32_t ApiVersion;
	int16_t* Samples;
	uint32_t FrameCount;
	uint32_t SampleRate;
	uint32_t Channels;
} QNV_RTCAudio_AudioBuffer;

/* Participant updated: a participant's (or the local user's) speaking flag or audio status changed. */
#define QNV_RTCAUDIO_ADDNOTIFYPARTICIPANTUPDATED_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyParticipantUpdatedOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required, not empty. */
	const char* RoomName;
} QNV_RTCAudio_AddNotifyParticipantUpdatedOptions;

typedef struct QNV_RTCAudio_ParticipantUpdatedCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	int32_t bSpeaking;
	QNV_ERTCAudioStatus AudioStatus;
} QNV_RTCAudio_ParticipantUpdatedCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnParticipantUpdatedCallback)(const QNV_RTCAudio_ParticipantUpdatedCallbackInfo* Data);

/* Returns the registration's id, never 0 for a registration; 0 when refused (null handle, options or
   callback, an unknown local user, a null or empty room name). Registering creates the user's room
   when it does not exist yet. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyParticipantUpdated(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions* Options, void* ClientData,
	QNV_RTCAudio_OnParticipantUpdatedCallback CompletionDelegate);
/* Removes a registration of this kind; an id of another kind, or 0, is only logged. */
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyParticipantUpdated(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Audio input state: the room's input status changed. */
#define QNV_RTCAUDIO_ADDNOTIFYAUDIOINPUTSTATE_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyAudioInputStateOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTCAudio_AddNotifyAudioInputStateOptions;

typedef struct QNV_RTCAudio_AudioInputStateCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ERTCAudioInputStatus Status;
} QNV_RTCAudio_AudioInputStateCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnAudioInputStateCallback)(const QNV_RTCAudio_AudioInputStateCallbackInfo* Data);

/* As QNV_RTCAudio_AddNotifyParticipantUpdated. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyAudioInputState(QNV_HRTCAudio Handle, const QNV_RTCAudio_AddNotifyAudioInputStateOptions* Options,
	void* ClientData, QNV_RTCAudio_OnAudioInputStateCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyAudioInputState(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Audio output state: the room's output status changed. */
#define QNV_RTCAUDIO_ADDNOTIFYAUDIOOUTPUTSTATE_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyAudioOutputStateOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTCAudio_AddNotifyAudioOutputStateOptions;

typedef struct QNV_RTCAudio_AudioOutputStateCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ERTCAudioOutputStatus Status;
} QNV_RTCAudio_AudioOutputStateCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnAudioOutputStateCallback)(const QNV_RTCAudio_AudioOutputStateCallbackInfo* Data);

/* As QNV_RTCAudio_AddNotifyParticipantUpdated. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyAudioOutputState(QNV_HRTCAudio Handle, const QNV_RTCAudio_AddNotifyAudioOutputStateOptions* Options,
	void* ClientData, QNV_RTCAudio_OnAudioOutputStateCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyAudioOutputState(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Audio before send: each captured block after the input volume, before it goes to the room. Runs
   on the capture thread; Buffer may be changed in place. */
#define QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORESEND_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyAudioBeforeSendOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
} QNV_RTCAudio_AddNotifyAudioBeforeSendOptions;

typedef struct QNV_RTCAudio_AudioBeforeSendCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_RTCAudio_AudioBuffer* Buffer;
} QNV_RTCAudio_AudioBeforeSendCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnAudioBeforeSendCallback)(const QNV_RTCAudio_AudioBeforeSendCallbackInfo* Data);

/* As QNV_RTCAudio_AddNotifyParticipantUpdated. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyAudioBeforeSend(QNV_HRTCAudio Handle, const QNV_RTCAudio_AddNotifyAudioBeforeSendOptions* Options,
	void* ClientData, QNV_RTCAudio_OnAudioBeforeSendCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyAudioBeforeSend(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Audio before render: each block of the room's voice before it is played (mixed: the render
   thread, ParticipantId null), or each block of one participant after that participant's volume
   (bUnmixedAudio: a real-time library audio thread). Buffer may be changed in place. */
#define QNV_RTCAUDIO_ADDNOTIFYAUDIOBEFORERENDER_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	int32_t bUnmixedAudio;
} QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions;

typedef struct QNV_RTCAudio_AudioBeforeRenderCallbackInfo
{
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_RTCAudio_AudioBuffer* Buffer;
	QNV_ProductUserId ParticipantId;
} QNV_RTCAudio_AudioBeforeRenderCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnAudioBeforeRenderCallback)(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Data);

/* As QNV_RTCAudio_AddNotifyParticipantUpdated. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyAudioBeforeRender(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions* Options, void* ClientData,
	QNV_RTCAudio_OnAudioBeforeRenderCallback CompletionDelegate);
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyAudioBeforeRender(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Audio devices changed: once for each settled change of the system's audio devices. */
#define QNV_RTCAUDIO_ADDNOTIFYAUDIODEVICESCHANGED_API_LATEST 1
typedef struct QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions
{
	int32_t ApiVersion;
} QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions;

typedef struct QNV_RTCAudio_AudioDevicesChangedCallbackInfo
{
	void* ClientData;
} QNV_RTCAudio_AudioDevicesChangedCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnAudioDevicesChangedCallback)(const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Data);

/* Returns the registration's id, never 0 for a registration; 0 for a null handle, options or
   callback or a refused version. */
QNV_API uint64_t QNV_CALL QNV_RTCAudio_AddNotifyAudioDevicesChanged(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions* Options, void* ClientData,
	QNV_RTCAudio_OnAudioDevicesChangedCallback CompletionDelegate);
/* An unknown id does nothing; 0 is logged. */
QNV_API void QNV_CALL QNV_RTCAudio_RemoveNotifyAudioDevicesChanged(QNV_HRTCAudio Handle, uint64_t NotificationId);

/* Platform audio users: which platform user the audio devices serve. UserId is the application's
   own text, required (not null, not empty); the library keeps its own copy. */
#define QNV_RTCAUDIO_REGISTERPLATFORMAUDIOUSER_API_LATEST 1
typedef struct QNV_RTCAudio_RegisterPlatformAudioUserOptions
{
	int32_t ApiVersion;
	const char* UserId;
} QNV_RTCAudio_RegisterPlatformAudioUserOptions;

#define QNV_RTCAUDIO_UNREGISTERPLATFORMAUDIOUSER_API_LATEST 1
typedef struct QNV_RTCAudio_UnregisterPlatformAudioUserOptions
{
	int32_t ApiVersion;
	const char* UserId;
} QNV_RTCAudio_UnregisterPlatformAudioUserOptions;

/* QNV_Success once the audio devices accepted the user; QNV_InvalidParameters for a null handle,
   options or an empty UserId; QNV_IncompatibleVersion; QNV_UnexpectedError when a device refused.
   Called on the thread that ticks the platform it returns at once; another thread waits for that
   thread's next tick. */
QNV_API QNV_EResult QNV_CALL QNV_RTCAudio_RegisterPlatformAudioUser(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_RegisterPlatformAudioUserOptions* Options);
/* As QNV_RTCAudio_RegisterPlatformAudioUser. */
QNV_API QNV_EResult QNV_CALL QNV_RTCAudio_UnregisterPlatformAudioUser(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_UnregisterPlatformAudioUserOptions* Options);

/* The audio devices. A count lists the devices anew (at most once per platform tick, both
   directions); ByIndex reads the list the last count of the same tick made. */
#define QNV_RTCAUDIO_GETAUDIOINPUTDEVICESCOUNT_API_LATEST 1
typedef struct QNV_RTCAudio_GetAudioInputDevicesCountOptions
{
	int32_t ApiVersion;
} QNV_RTCAudio_GetAudioInputDevicesCountOptions;

#define QNV_RTCAUDIO_GETAUDIOOUTPUTDEVICESCOUNT_API_LATEST 1
typedef struct QNV_RTCAudio_GetAudioOutputDevicesCountOptions
{
	int32_t ApiVersion;
} QNV_RTCAudio_GetAudioOutputDevicesCountOptions;

#define QNV_RTCAUDIO_GETAUDIOINPUTDEVICEBYINDEX_API_LATEST 1
typedef struct QNV_RTCAudio_GetAudioInputDeviceByIndexOptions
{
	int32_t ApiVersion;
	uint32_t DeviceIndex;
} QNV_RTCAudio_GetAudioInputDeviceByIndexOptions;

#define QNV_RTCAUDIO_GETAUDIOOUTPUTDEVICEBYINDEX_API_LATEST 1
typedef struct QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions
{
	int32_t ApiVersion;
	uint32_t DeviceIndex;
} QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions;

/* One device. bDefaultDevice is set for the system's default and for the only device of its
   direction. DeviceId is what the settings functions take; texts are UTF-8, at most 255 bytes. */
#define QNV_RTCAUDIO_AUDIOINPUTDEVICEINFO_API_LATEST 1
typedef struct QNV_RTCAudio_AudioInputDeviceInfo
{
	int32_t ApiVersion;
	QNV_Bool bDefaultDevice;
	const char* DeviceId;
	const char* DeviceName;
} QNV_RTCAudio_AudioInputDeviceInfo;

#define QNV_RTCAUDIO_AUDIOOUTPUTDEVICEINFO_API_LATEST 1
typedef struct QNV_RTCAudio_AudioOutputDeviceInfo
{
	int32_t ApiVersion;
	QNV_Bool bDefaultDevice;
	const char* DeviceId;
	const char* DeviceName;
} QNV_RTCAudio_AudioOutputDeviceInfo;

/* The number of devices; 0 for a null handle or options or a refused version. */
QNV_API uint32_t QNV_CALL QNV_RTCAudio_GetAudioInputDevicesCount(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_GetAudioInputDevicesCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_RTCAudio_GetAudioOutputDevicesCount(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_GetAudioOutputDevicesCountOptions* Options);
/* The device at DeviceIndex of the list of this tick's count; null for an index outside it. The
   record is the library's: do not free it, and do not use it after the next platform tick or count. */
QNV_API const QNV_RTCAudio_AudioInputDeviceInfo* QNV_CALL QNV_RTCAudio_GetAudioInputDeviceByIndex(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions* Options);
QNV_API const QNV_RTCAudio_AudioOutputDeviceInfo* QNV_CALL QNV_RTCAudio_GetAudioOutputDeviceByIndex(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions* Options);

/* A local user's input: the device (DeviceId null or empty: the system default), the volume (0 to
   100, 50 leaves the level as captured; a value outside that range or not a number leaves the
   volume as it was) and whether the device's own echo cancellation is used. Applies at once to the
   user's rooms and to every room the user joins later. */
#define QNV_RTCAUDIO_SETAUDIOINPUTSETTINGS_API_LATEST 1
typedef struct QNV_RTCAudio_SetAudioInputSettingsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* DeviceId;
	float Volume;
	QNV_Bool bPlatformAEC;
} QNV_RTCAudio_SetAudioInputSettingsOptions;

/* A local user's output, as the input. */
#define QNV_RTCAUDIO_SETAUDIOOUTPUTSETTINGS_API_LATEST 1
typedef struct QNV_RTCAudio_SetAudioOutputSettingsOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	const char* DeviceId;
	float Volume;
} QNV_RTCAudio_SetAudioOutputSettingsOptions;

/* QNV_Success; QNV_InvalidParameters for a null handle or options or a LocalUserId that is not a
   product user id; QNV_IncompatibleVersion. */
QNV_API QNV_EResult QNV_CALL QNV_RTCAudio_SetAudioInputSettings(QNV_HRTCAudio Handle, const QNV_RTCAudio_SetAudioInputSettingsOptions* Options);
QNV_API QNV_EResult QNV_CALL QNV_RTCAudio_SetAudioOutputSettings(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_SetAudioOutputSettingsOptions* Options);

/* One block of the application's own voice for a room joined with manual audio input: 10 ms of
   interleaved 16-bit samples, one or two channels. Read before the call returns. */
#define QNV_RTCAUDIO_SENDAUDIO_API_LATEST 1
typedef struct QNV_RTCAudio_SendAudioOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required, not empty. */
	const char* RoomName;
	/* Required, with Samples set. */
	QNV_RTCAudio_AudioBuffer* Buffer;
} QNV_RTCAudio_SendAudioOptions;

/* QNV_Success, also while sending is disabled (the block is dropped); QNV_InvalidParameters for a
   null handle, options, buffer or samples, a LocalUserId that is not a product user id, an empty
   RoomName or a block the room cannot take (not 10 ms); QNV_IncompatibleVersion (options or
   buffer); QNV_NotFound when the user has no such room; QNV_InvalidState when the room records
   from a device. */
QNV_API QNV_EResult QNV_CALL QNV_RTCAudio_SendAudio(QNV_HRTCAudio Handle, const QNV_RTCAudio_SendAudioOptions* Options);

/* Sending, receiving and volumes of a room's voice. Each completion runs on the ticking thread:
   inside the call for a refusal (QNV_InvalidParameters for a null handle or options, a bad id, a
   null or empty required room name, a volume outside 0 to 100 or not a number;
   QNV_IncompatibleVersion; QNV_NotFound for an unknown local user or room), else when the library
   has answered what the call asked of it (UpdateSending, UpdateReceiving) or before the call
   returns (the volume updates). A null completion makes the call do nothing at all. Volumes run
   from 0 to 100; 50 leaves the level as it is, 100 doubles it. */
#define QNV_RTCAUDIO_UPDATESENDING_API_LATEST 1
typedef struct QNV_RTCAudio_UpdateSendingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required, not empty. */
	const char* RoomName;
	/* Any value: QNV_RTCAS_Enabled sends, QNV_RTCAS_NotListeningDisabled mutes as not listening,
	   every other value mutes. */
	QNV_ERTCAudioStatus AudioStatus;
} QNV_RTCAudio_UpdateSendingOptions;

/* QNV_Success when the room's voice follows the status, or once the room's own channel and input
   exist; QNV_UnexpectedError when the library refused the change. */
QNV_API void QNV_CALL QNV_RTCAudio_UpdateSending(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateSendingOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateSendingCallback CompletionDelegate);

#define QNV_RTCAUDIO_UPDATERECEIVING_API_LATEST 1
typedef struct QNV_RTCAudio_UpdateReceivingOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required, not empty. */
	const char* RoomName;
	/* Null: every participant, and those who join later. */
	QNV_ProductUserId ParticipantId;
	int32_t bAudioEnabled;
} QNV_RTCAudio_UpdateReceivingOptions;

typedef struct QNV_RTCAudio_UpdateReceivingCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	int32_t bAudioEnabled;
} QNV_RTCAudio_UpdateReceivingCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnUpdateReceivingCallback)(const QNV_RTCAudio_UpdateReceivingCallbackInfo* Data);

/* QNV_NotFound also for a participant the room does not know; otherwise the last failure of the
   subscriptions changed, or QNV_Success. */
QNV_API void QNV_CALL QNV_RTCAudio_UpdateReceiving(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateReceivingOptions* Options,
	void* ClientData, QNV_RTCAudio_OnUpdateReceivingCallback CompletionDelegate);

/* The sending volume is the input's, the receiving volume the output's. */
#define QNV_RTCAUDIO_UPDATESENDINGVOLUME_API_LATEST 1
typedef struct QNV_RTCAudio_UpdateSendingVolumeOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Null: every room of the local user, and the rooms it joins later; never empty. */
	const char* RoomName;
	float Volume;
} QNV_RTCAudio_UpdateSendingVolumeOptions;

typedef struct QNV_RTCAudio_UpdateSendingVolumeCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	float Volume;
} QNV_RTCAudio_UpdateSendingVolumeCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnUpdateSendingVolumeCallback)(const QNV_RTCAudio_UpdateSendingVolumeCallbackInfo* Data);

QNV_API void QNV_CALL QNV_RTCAudio_UpdateSendingVolume(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateSendingVolumeOptions* Options,
	void* ClientData, QNV_RTCAudio_OnUpdateSendingVolumeCallback CompletionDelegate);

#define QNV_RTCAUDIO_UPDATERECEIVINGVOLUME_API_LATEST 1
typedef struct QNV_RTCAudio_UpdateReceivingVolumeOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* As in QNV_RTCAudio_UpdateSendingVolumeOptions. */
	const char* RoomName;
	float Volume;
} QNV_RTCAudio_UpdateReceivingVolumeOptions;

typedef struct QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	float Volume;
} QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnUpdateReceivingVolumeCallback)(const QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo* Data);

QNV_API void QNV_CALL QNV_RTCAudio_UpdateReceivingVolume(QNV_HRTCAudio Handle, const QNV_RTCAudio_UpdateReceivingVolumeOptions* Options,
	void* ClientData, QNV_RTCAudio_OnUpdateReceivingVolumeCallback CompletionDelegate);

/* One participant's volume in the room's voice (and in its unmixed blocks). */
#define QNV_RTCAUDIO_UPDATEPARTICIPANTVOLUME_API_LATEST 1
typedef struct QNV_RTCAudio_UpdateParticipantVolumeOptions
{
	int32_t ApiVersion;
	QNV_ProductUserId LocalUserId;
	/* Required, not empty. */
	const char* RoomName;
	/* Null: every participant, and those who join later. */
	QNV_ProductUserId ParticipantId;
	float Volume;
} QNV_RTCAudio_UpdateParticipantVolumeOptions;

typedef struct QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ProductUserId LocalUserId;
	const char* RoomName;
	QNV_ProductUserId ParticipantId;
	float Volume;
} QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo;
typedef void(QNV_CALL* QNV_RTCAudio_OnUpdateParticipantVolumeCallback)(const QNV_RTCAudio_UpdateParticipantVolumeCallbackInfo* Data);

/* QNV_NotFound also for a participant the room does not know. */
QNV_API void QNV_CALL QNV_RTCAudio_UpdateParticipantVolume(QNV_HRTCAudio Handle,
	const QNV_RTCAudio_UpdateParticipantVolumeOptions* Options, void* ClientData,
	QNV_RTCAudio_OnUpdateParticipantVolumeCallback CompletionDelegate);

#ifdef __cplusplus
}
#endif

#endif
