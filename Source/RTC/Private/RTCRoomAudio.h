// A voice room's audio part (FRTCAudio): the room's recorder and renderer seen through
// ICoreAudioRecorder and ICoreAudioRenderer, the device and echo-cancellation choices, the frames
// to and from the library and the audio subscribers. Ticking thread, but for what the audio
// threads read under the context's locks.
#pragma once

#include "RTCRoomContext.h"

namespace Zelk::Farlink
{
// A device choice handed to a recorder or renderer (empty: the default device).
struct FAudioDeviceUpdates
{
	FString DeviceId;
};

// What the streams report to the recorder or renderer that owns them, on the ticking thread: a new
// input or output status, and the request to drop a stream that gave up (true when it was the
// current one).
// The room audio asks it to start, stop and search its device; the futures complete when the
// newest request of each kind has been carried out. The room audio also hands it the local user's
// device and volume wishes and the system's device changes; an owner without a device ignores them.
class ICoreAudioRecorder
{
public:
	virtual ~ICoreAudioRecorder() = default;
	virtual bool ClearStream() = 0;
	virtual void UpdateState(QNV_ERTCAudioInputStatus Status) = 0;
	virtual FRTCAsyncFuture StartTransferring() = 0;
	virtual FRTCAsyncFuture StopTransferring() = 0;
	virtual FRTCAsyncFuture PopulateDeviceInfo() = 0;
	// Whether audio is being captured now: the room's own channel stays muted while it is not.
	virtual bool IsInputAvailable() const { return false; }
	virtual void UpdateOptions(const FAudioDeviceUpdates&, bool /*bPlatformAEC*/) {}
	virtual void SetVolume(float) {}
	virtual void OnDevicesChanged() {}
};
class ICoreAudioRenderer
{
public:
	virtual ~ICoreAudioRenderer() = default;
	virtual bool ClearStream() = 0;
	virtual void UpdateState(QNV_ERTCAudioOutputStatus Status) = 0;
	virtual FRTCAsyncFuture StartTransferring() = 0;
	virtual FRTCAsyncFuture StopTransferring() = 0;
	virtual FRTCAsyncFuture PopulateDeviceInfo() = 0;
	virtual void UpdateOptions(const FAudioDeviceUpdates&) {}
	virtual void SetVolume(float) {}
	virtual void OnDevicesChanged() {}
};

namespace RTCAudioHelper
{
	// The room audio's hold on its device recorder and renderer: forwards each operation to the
	// object it owns, and does nothing while it owns none.
	class FAudioRecorderProxy
	{
	public:
		explicit FAudioRecorderProxy(FRTCAudio& InAudio)
			: Audio(&InAudio)
		{
		}
		bool ClearStream() { return Recorder && Recorder->ClearStream(); }
		FRTCAsyncFuture StartTransferring() { return Recorder ? Recorder->StartTransferring() : FRTCAsyncFuture(); }
		FRTCAsyncFuture StopTransferring() { return Recorder ? Recorder->StopTransferring() : FRTCAsyncFuture(); }
		FRTCAsyncFuture PopulateDeviceInfo() { return Recorder ? Recorder->PopulateDeviceInfo() : FRTCAsyncFuture(); }
		void UpdateState(QNV_ERTCAudioInputStatus Status)
		{
			if (Recorder)
			{
				Recorder->UpdateState(Status);
			}
		}
		bool IsInputAvailable() const { return Recorder && Recorder->IsInputAvailable(); }
		void UpdateOptions(const FAudioDeviceUpdates& Updates, bool bPlatformAEC)
		{
			if (Recorder)
			{
				Recorder->UpdateOptions(Updates, bPlatformAEC);
			}
		}
		void SetVolume(float Volume)
		{
			if (Recorder)
			{
				Recorder->SetVolume(Volume);
			}
		}
		void OnDevicesChanged()
		{
			if (Recorder)
			{
				Recorder->OnDevicesChanged();
			}
		}
		FRTCAudio* Audio;
		TStrongPtr<ICoreAudioRecorder> Recorder;
	};
	class FAudioRendererProxy
	{
	public:
		explicit FAudioRendererProxy(FRTCAudio& InAudio)
			: Audio(&InAudio)
		{
		}
		bool ClearStream() { return Renderer && Renderer->ClearStream(); }
		FRTCAsyncFuture StartTransferring() { return Renderer ? Renderer->StartTransferring() : FRTCAsyncFuture(); }
		FRTCAsyncFuture StopTransferring() { return Renderer ? Renderer->StopTransferring() : FRTCAsyncFuture(); }
		FRTCAsyncFuture PopulateDeviceInfo() { return Renderer ? Renderer->PopulateDeviceInfo() : FRTCAsyncFuture(); }
		void UpdateState(QNV_ERTCAudioOutputStatus Status)
		{
			if (Renderer)
			{
				Renderer->UpdateState(Status);
			}
		}
		void UpdateOptions(const FAudioDeviceUpdates& Updates)
		{
			if (Renderer)
			{
				Renderer->UpdateOptions(Updates);
			}
		}
		void SetVolume(float Volume)
		{
			if (Renderer)
			{
				Renderer->SetVolume(Volume);
			}
		}
		void OnDevicesChanged()
		{
			if (Renderer)
			{
				Renderer->OnDevicesChanged();
			}
		}
		FRTCAudio* Audio;
		TStrongPtr<ICoreAudioRenderer> Renderer;
	};
} // namespace RTCAudioHelper

// Echo cancellation of a room's input: who applies it (1 the library, 2 the device) and which of
// the two may be switched (bit 1 the library's, bit 2 the device's).
struct FRTCEchoCancellation
{
	bool bSwitchingEnabled = true;
	int32 AppliedKind = 2;
	int32 KindsMask = 3;
};

// The device chosen for one direction of a room: 1 or 2 channels once a device search ran (0
// before), the device's rate, its index in the voice layer's list (-1 the default) and its id.
struct FActualAudioInfo
{
	int32 Channels = 0;
	int32 SampleRate = 0;
	int32 DeviceIndex = -1;
	FString DeviceId;
};

class FRTCAudio
{
public:
	explicit FRTCAudio(bool bDisableEchoCancelation);

	// One direction's chosen device: the device search writes it, the streams and the device-change
	// handling read copies (any thread).
	class FProtectedActualAudioInfo
	{
	public:
		FActualAudioInfo Get() const
		{
			Lock.ReadLock();
			FActualAudioInfo Copy = Info;
			Lock.Unlock();
			return Copy;
		}
		void Set(const FActualAudioInfo& InInfo)
		{
			Lock.WriteLock();
			Info = InInfo;
			Lock.Unlock();
		}

	private:
		mutable FReadWriteLock Lock;
		FActualAudioInfo Info;
	};
	FProtectedActualAudioInfo InputSpec;
	FProtectedActualAudioInfo OutputSpec;

	FRTCRoomContext* Context = nullptr;
	TWeakRef<FRTCAudio> Self;
	TStrongPtr<RTCAudioHelper::FAudioRecorderProxy> Recorder;
	TStrongPtr<RTCAudioHelper::FAudioRendererProxy> Renderer;
	FString InputDeviceId;
	bool bPlatformAEC = true;
	std::atomic<float> InputVolume{50.0f};
	// The gain the last block ended on, per direction: touched only by the stream's audio thread.
	float InputGainRamp = 1.0f;
	FString OutputDeviceId;
	std::atomic<float> OutputVolume{50.0f};
	float OutputGainRamp = 1.0f;
	FRTCEchoCancellation EchoCancellation;
	QNV_ERTCAudioStatus SendingStatus = QNV_RTCAS_Enabled;
	// The room input's last status (the recorder's).
	QNV_ERTCAudioInputStatus InputStatus = QNV_RTCAIS_Idle;
	// The room output's last status (the renderer's).
	QNV_ERTCAudioOutputStatus OutputStatus = QNV_RTCAOS_Idle;
	std::atomic<int32> bAutomaticGainControl{0};

	// Pushes or pops refused by the library, counted on the audio thread that made them: an audio
	// thread formats no line. The ticking thread reports them (ReportStreamFailures).
	struct FStreamFailures
	{
		std::atomic<uint32> Count{0};
		std::atomic<int32> LastResult{0};
		// Ticking thread: the current run of failures has been reported.
		bool bReported = false;
	};
	FStreamFailures PushFailures;
	FStreamFailures PopFailures;
	// Ticking thread: one Warning when a run of failed pushes or of failed pops begins, none while
	// it lasts.
	void ReportStreamFailures();

	// The room's log context, the end of every room audio line.
	const FString& LogContext() const;

	// Whether participants are heard: the room-wide switch a participant who joins later starts with.
	bool bReceivingEnabled = true;
	// The mute last asked of the library for the own channel: unset when it was unmuted, else the
	// reason (0 no input, 1 sending disabled, 2 not listening). A room starts muted until its own
	// channel is published.
	TMaybe<int32> AppliedMute = TMaybe<int32>(1);

	// Brings the own channel's mute in line with the sending status and the input; asks the
	// library only when the decision differs from the applied one. Also the recorder's answer to an
	// input that comes or goes.
	void ApplyMuteState();
	// The room's part of a sending change: Completion gets the result once the library answered, or
	// at once (QNV_Success) when the status only waits for the own channel or the input.
	void UpdateSending(QNV_ERTCAudioStatus Status, TCallable<void(QNV_EResult)> Completion);
	// Records the wish to hear Participant and subscribes or unsubscribes when its channel is open;
	// Completion gets the library's mapped answer, or QNV_Success at once when nothing was asked.
	void UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, TCallable<void(QNV_EResult)> Completion);
	// One participant (QNV_NotFound when unknown), or every one and the room-wide switch when
	// ParticipantId is null; Completion once the last answer came, with the last failure.
	void UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, TCallable<void(QNV_EResult)> Completion);
	// The local user's device and volume wishes: handed to the recorder or renderer (kept for the
	// next device search and applied to the running streams), or kept here while there is none.
	void UpdateInput(const FString& DeviceId, bool bInPlatformAEC);
	void UpdateOutput(const FString& DeviceId);
	void UpdateInputVolume(float Volume);
	void UpdateOutputVolume(float Volume);
	// The system's device list changed: the renderer, then the recorder, look for their devices.
	void AudioDevicesChanged();
	// Tells the participant-updated subscribers about Participant (or the own record).
	void NotifyParticipantUpdated(const FRTCParticipant& Participant);

	// The answer to the own channel's publish, which the room asks for once connected.
	void OwnAudioPublished(int32 LibRtcResult);
	// The conference's audio events.
	void OwnAudioFailed(int32 LibRtcResult);
	void OwnAudioMuteStateRemotelyChanged(bool bMuted);
	void UserSpeaking(bool bSpeaking);
	void ParticipantAudioOpened(const FString& ParticipantId);
	void ParticipantAudioClosed(const FString& ParticipantId);
	void ParticipantAudioFailed(const FString& ParticipantId, int32 LibRtcResult);
	void ParticipantAudioMuteStateChanged(const FString& ParticipantId, bool bMuted, int32 Status);
	void ParticipantSpeaking(const FString& ParticipantId, bool bSpeaking);
	// One participant's received block, on a library audio thread: the participant's volume applied
	// (in a block of the thread's own, the library's stays as it is), then the unmixed subscribers.
	void AudioUnmixedOutput(const FString& ParticipantId, const LibRtc::FAudioFrame& Frame) const;

	// The conference's push and pop events: the recorder or renderer starts or stops (the tasks'
	// futures dropped). Close stops the renderer, then the recorder, and lets both go.
	void PushAudioStarted();
	void PushAudioStopped();
	void PopAudioStarted();
	void PopAudioStopped();
	void Close();
	// The device searches a connected conference asks of both (futures dropped).
	void PopulateDeviceInfo();
	// A join's recorder and renderer: the application-fed kinds when asked, else the device kinds,
	// in place of the pair the room had (stopped first).
	void UseTransferKinds(bool bManualInput, bool bManualOutput, const TWeakRef<IRTCPlatform>& Platform);

	// The application's own voice for an application-fed recorder: the recorder's answer;
	// QNV_InvalidState while the room has no recorder that takes audio.
	QNV_EResult SendAudio(const QNV_RTCAudio_SendAudioOptions& Options);
};
} // namespace Zelk::Farlink
