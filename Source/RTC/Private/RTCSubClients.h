// The RTC client's three sub-components, created, initialised and ticked in this order: audio,
// video, data. Each is bound to its client (which outlives it) and reaches the platform through the
// client's FRTCPlatform. Here they hold their place in the client's life (Init, Shutdown, Tick);
// the audio one also answers the lobby's status changes of a room. Ticking thread only.
#pragma once

#include "Platform/RTCClient.h"
#include "RTCRoom.h"
#include "Templates/StrongPtr.h"
#include "qnv_rtc_audio.h"

namespace Zelk::Farlink
{
class FRTCClient;
class IRTCPlatform;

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

	// Brings the voice-audio resources up; nothing to do until the audio component's module holder
	// exists.
	void InitializeAudioResources() {}

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
	TRoomSubscriberList<QNV_RTCAudio_AudioDevicesChangedCallbackInfo> DevicesChangedSubscribers;
};

class FRTCVideoClient final
{
public:
	explicit FRTCVideoClient(FRTCClient& InOwner)
		: Owner(InOwner)
	{
	}
	bool Init(const TStrongPtr<IRTCPlatform>& InPlatform);
	void Shutdown();
	void Tick(float DeltaSeconds);

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};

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

private:
	FRTCClient& Owner;
	TWeakRef<IRTCPlatform> Platform;
};
} // namespace Zelk::Farlink
