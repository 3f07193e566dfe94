// The RTC client's three sub-components, created, initialised and ticked in this order: audio,
// video, data. Each is bound to its client (which outlives it) and reaches the platform through the
// client's FRTCPlatform. Here they hold their place in the client's life (Init, Shutdown, Tick);
// the audio one also answers the lobby's status changes of a room and the application's audio
// interface: its notifications, the device lists, the local users' device settings and the platform
// audio users, holding the shared voice layer while it needs it. Ticking thread only.
#pragma once

#include "Platform/RTCClientInterface.h"
#include "RTCAudioDevices.h"
#include "RTCTolvaneModule.h"
#include "RTCRoom.h"
#include "Templates/StrongPtr.h"
#include "qnv_rtc_audio.h"

namespace Zelk::Farlink
{
class FRTCClient;
class FRTCRoomGuardian;
class IRTCPlatform;

// A volume the audio settings and updates accept: 0 to 100. Not a number is refused too: it would
// become a gain of NaN, then NaN samples and an undefined conversion to 16 bits.
bool IsVolumeInRange(float Volume);

class FRTCAudioClient final : public IRTCAudioClient
{
public:
	explicit FRTCAudioClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);
	// The room half of UpdateSending, also the lobby's: QNV_NotFound at once for an unknown user or
	// room, else the room's answer once the library gave it (Completion may be null).
	void UpdateSendingInRoom(QNV_ProductUserId LocalUserId, const FString& RoomName, QNV_ERTCAudioStatus Status, void* ClientData,
		QNV_RTCAudio_OnUpdateSendingCallback Completion) override;

	// The sending, receiving and volume updates of the C interface. Each checks its options
	// (refusals complete inside the call and count as invalid usage under "RTCClient") and hands
	// the rest to the rooms; the volume updates always complete inside the call.
	void UpdateSending(const QNV_RTCAudio_UpdateSendingOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateSendingCallback Completion);
	void UpdateReceiving(const QNV_RTCAudio_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateReceivingCallback Completion);
	void UpdateSendingVolume(
		const QNV_RTCAudio_UpdateSendingVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateSendingVolumeCallback Completion);
	void UpdateReceivingVolume(
		const QNV_RTCAudio_UpdateReceivingVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateReceivingVolumeCallback Completion);
	void UpdateParticipantVolume(
		const QNV_RTCAudio_UpdateParticipantVolumeOptions& Options, void* ClientData, QNV_RTCAudio_OnUpdateParticipantVolumeCallback Completion);

	// The audio notifications of the C interface. A room's add checks the version (Error line),
	// the user and the room name, and answers 0 for a refusal; a remove looks for the id only among
	// notifications of its kind.
	uint64 AddNotifyParticipantUpdated(
		const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions& Options, void* ClientData, QNV_RTCAudio_OnParticipantUpdatedCallback Function);
	void RemoveNotifyParticipantUpdated(uint64 Id);
	uint64 AddNotifyAudioInputState(
		const QNV_RTCAudio_AddNotifyAudioInputStateOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioInputStateCallback Function);
	void RemoveNotifyAudioInputState(uint64 Id);
	uint64 AddNotifyAudioOutputState(
		const QNV_RTCAudio_AddNotifyAudioOutputStateOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioOutputStateCallback Function);
	void RemoveNotifyAudioOutputState(uint64 Id);
	uint64 AddNotifyAudioBeforeSend(
		const QNV_RTCAudio_AddNotifyAudioBeforeSendOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioBeforeSendCallback Function);
	void RemoveNotifyAudioBeforeSend(uint64 Id);
	uint64 AddNotifyAudioBeforeRender(
		const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioBeforeRenderCallback Function);
	void RemoveNotifyAudioBeforeRender(uint64 Id);
	uint64 AddNotifyAudioDevicesChanged(
		const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioDevicesChangedCallback Function);
	void RemoveNotifyAudioDevicesChanged(uint64 Id);
	// Calls every devices-changed registration (on a copy of the list).
	void NotifyAudioDevicesChanged();

	// The audio devices, the local users' device settings, the platform audio users, the
	// application's own voice and the voice-audio layer's bring-up and tear-down. Each checks its
	// options as the header says (a refused version logged at Error naming the export); invalid
	// usage is counted under "RTCClient" for the device lookups by index and the platform audio
	// users only. A device record lives until the next tick or count.
	QNV_EResult RegisterPlatformAudioUser(const QNV_RTCAudio_RegisterPlatformAudioUserOptions& Options);
	QNV_EResult UnregisterPlatformAudioUser(const QNV_RTCAudio_UnregisterPlatformAudioUserOptions& Options);
	uint32 GetAudioInputDevicesCount(const QNV_RTCAudio_GetAudioInputDevicesCountOptions& Options);
	const QNV_RTCAudio_AudioInputDeviceInfo* GetAudioInputDeviceByIndex(const QNV_RTCAudio_GetAudioInputDeviceByIndexOptions& Options);
	uint32 GetAudioOutputDevicesCount(const QNV_RTCAudio_GetAudioOutputDevicesCountOptions& Options);
	const QNV_RTCAudio_AudioOutputDeviceInfo* GetAudioOutputDeviceByIndex(const QNV_RTCAudio_GetAudioOutputDeviceByIndexOptions& Options);
	QNV_EResult SetAudioInputSettings(const QNV_RTCAudio_SetAudioInputSettingsOptions& Options);
	QNV_EResult SetAudioOutputSettings(const QNV_RTCAudio_SetAudioOutputSettingsOptions& Options);
	QNV_EResult SendAudio(const QNV_RTCAudio_SendAudioOptions& Options);
	// Brings the voice-audio layer up for this component, and lets it go: each launches its task
	// unless one is pending or nothing is to be done (up already, or nothing to let go).
	void InitializeAudioResources();
	void ClearAudioResources();
	const TStrongPtr<RTCAudioClientPrivate::FAudioDeviceChangedObserver>& GetDeviceChangedObserver() const { return DeviceChangedObserver; }

	TWeakRef<FRTCAudioClient> Self;

	// One invalid-usage outcome of ApiName in the platform's usage metrics; nothing once it is gone.
	void RecordInvalidUsage(const TCHAR* ApiName) const;

private:
	// Step 3 onwards of a device count: the layer up, the cache listed.
	void RefreshDevices();
	// The shared steps of the two platform-audio-user operations.
	QNV_EResult UpdatePlatformAudioUser(bool bRegister, int32 ApiVersion, const char* UserId);

	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
	TRoomSubscriberList<QNV_RTCAudio_AudioDevicesChangedCallbackInfo> DevicesChangedSubscribers;
	TStrongPtr<RTCAudioClientPrivate::FAudioDeviceChangedObserver> DeviceChangedObserver =
		MakeStrong<RTCAudioClientPrivate::FAudioDeviceChangedObserver>();
	FAudioDeviceCache DeviceCache{TCallable<void()>([this] { InitializeAudioResources(); })};
	TStrongPtr<RTCAudioClientPrivate::FTolvaneModule> TolvaneModule;
};

// The video interface: holds the application's release callback, checks each operation's options
// and hands it to the room's FRTCVideo. No C function reaches it; the RTC component's interface
// getter (GetVideoInterface) does. Ticking thread.
class FRTCVideoClient final
{
public:
	explicit FRTCVideoClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	// Drops the release callback: frames let go afterwards are freed without a call.
	void Shutdown();
	void Tick(float DeltaSeconds);

	// 0 for a refusal (version, user, room name); the subscriber is called on a library thread.
	uint64 AddNotifyVideoReceived(const QNV_RTCVideo_AddNotifyVideoReceivedOptions& Options, void* ClientData, QNV_RTCVideo_OnVideoReceivedCallback Function);
	void RemoveNotifyVideoReceived(uint64 Id);
	// The same for the participants' video status; the subscriber is called on the ticking thread.
	uint64 AddNotifyParticipantUpdated(
		const QNV_RTCVideo_AddNotifyParticipantUpdatedOptions& Options, void* ClientData, QNV_RTCVideo_OnParticipantUpdatedCallback Function);
	void RemoveNotifyParticipantUpdated(uint64 Id);
	// The library has no frame formats of its own here: 13 for another version than 1, else 10.
	QNV_EResult CreateOutgoingVideoFrameFormat(const QNV_RTCVideo_FrameFormatOptions& Options) const;
	QNV_EResult SetAdaptVideoFrameCallback(const QNV_RTCVideo_FrameFormatOptions& Options) const;
	QNV_EResult SetVideoAllocationCallback(const QNV_RTCVideo_FrameFormatOptions& Options, void* ClientData) const;
	// 13 for another version than 1; else the callback (null: none) and its client data replace the
	// stored ones.
	QNV_EResult SetVideoReleaseCallback(const QNV_RTCVideo_SetVideoReleaseCallbackOptions& Options, void* ClientData);
	// At once: 13 version (of the options, or of the frame outside 1 to 2), 10 options, 18 no such
	// user or room, else the library's result mapped (18 while the room has no own video channel,
	// 10 for a frame type it does not know). The release callback sees every frame passed, once.
	QNV_EResult SendVideo(const QNV_RTCVideo_SendVideoOptions& Options);
	// Completion runs once: at once for a refusal (13 version, 10 user or room name or participant,
	// these two counted as invalid usage under "RTCClient"; 18 no such user or room), else when the
	// room's steps answered.
	void UpdateSending(const QNV_RTCVideo_UpdateSendingOptions& Options, void* ClientData, QNV_RTCVideo_OnUpdateSendingCallback Completion);
	void UpdateReceiving(
		const QNV_RTCVideo_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCVideo_OnUpdateReceivingCallback Completion);

private:
	QNV_EResult FrameFormatResult(const TCHAR* ApiName, int32 Version) const;
	// An update call's checks in order: its version, the user and room name (and the participant
	// when given), then the room (QNV_NotFound); QNV_Success with OutVideo set when all pass.
	QNV_EResult FindVideoToUpdate(const TCHAR* Api, int32 ApiVersion, QNV_ProductUserId LocalUserId, const char* RoomNameUtf8,
		QNV_ProductUserId ParticipantId, TStrongPtr<FRTCRoomGuardian>& OutHeld, FRTCVideo*& OutVideo) const;
	void RecordInvalidUsage(const TCHAR* ApiName) const;

	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
	FRTCVideoRelease Release;
};

// The data interface: checks each operation's options and hands it to the room's FRTCData. No C
// function reaches it; the RTC component's interface getter (GetDataInterface) does.
class FRTCDataClient final
{
public:
	explicit FRTCDataClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);

	// 0 for a refusal (version, user, room name); the subscriber is called on the library's
	// signalling thread.
	uint64 AddNotifyDataReceived(const QNV_RTCData_AddNotifyDataReceivedOptions& Options, void* ClientData, QNV_RTCData_OnDataReceivedCallback Function);
	void RemoveNotifyDataReceived(uint64 Id);
	// At once: 13 version, 10 options (a packet above 1020 bytes among them), 18 no such user or
	// room, else the library's result mapped (18 while the room has no own data channel).
	QNV_EResult SendData(const QNV_RTCData_SendDataOptions& Options);
	// Completion runs once: at once for a refusal, else when the room's steps answered.
	void UpdateSending(const QNV_RTCData_UpdateSendingOptions& Options, void* ClientData, QNV_RTCData_OnUpdateSendingCallback Completion);
	void UpdateReceiving(const QNV_RTCData_UpdateReceivingOptions& Options, void* ClientData, QNV_RTCData_OnUpdateReceivingCallback Completion);

private:
	// The room's data part; null (after logging nothing) when the user or room is unknown.
	FRTCData* FindData(QNV_ProductUserId LocalUserId, const FString& RoomName, TStrongPtr<FRTCRoomGuardian>& OutHeld) const;
	// An update call's checks in order: its version (QNV_IncompatibleVersion), the user and room
	// (QNV_InvalidParameters; these two recorded as Api's invalid usage), then the room's data part
	// (QNV_NotFound); QNV_Success with OutData set when all pass.
	QNV_EResult FindDataToUpdate(const TCHAR* Api, int32 ApiVersion, QNV_ProductUserId LocalUserId, const char* RoomNameUtf8, const FString& RoomName,
		TStrongPtr<FRTCRoomGuardian>& OutHeld, FRTCData*& OutData) const;
	void RecordInvalidUsage(const TCHAR* ApiName) const;

	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};
} // namespace Zelk::Farlink
