// One voice room of one local user and its parts: FRTCRoom (join bookkeeping and settings),
// FRTCRoomContext (the state the parts share: ids, participants, subscriber lists, the connected
// flag, the log context), the metrics record FRTCAnalytics and the media parts FRTCAudio, FRTCData,
// FRTCStt and FRTCVideo. The local user's FRTCRoomGuardian keeps every part alive; the parts reach
// each other through the context's plain back references, valid while the guardian lives.
//
// Threads: the ticking thread, but for the locked tables the audio threads read.
#pragma once

#include "Containers/Array.h"
#include "Containers/ArrayView.h"
#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "AccountUtil.h"
#include "Platform/PlatformComponent.h"
#include "Platform/SubscriptionBroker.h"
#include "RTCAnalytics.h"
#include "RTCAsync.h"
#include "RTCDataTypes.h"
#include "RTCSettings.h"
#include "RTCVideoTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_rtc.h"
#include "qnv_rtc_audio.h"

#include <atomic>

namespace LibRtc
{
struct FAudioFrame;
class IStatisticsReport;
struct FConferenceEndInfo;
struct FControlSecondaryState;
struct FJoinedParticipant;
struct FJoinConferenceOptions;
struct FReceivedVideoFrame;
class IParticipantChannel;
} // namespace LibRtc

namespace Zelk::Farlink
{
// The word the room's log lines give a switch.
inline const TCHAR* EnabledWord(bool bEnabled)
{
	return bEnabled ? u"Enabled" : u"Disabled";
}

class IRTCPlatform;
class FRTCRoom;
class FRTCAnalytics;
class FRTCAudio;
class FRTCData;
class FRTCStt;
class FRTCVideo;
template <typename FCompletion>
class TAsyncCompletionGuard;

// The room's record of one participant, or (the own record) of the local user.
struct FRTCParticipant
{
	QNV_ProductUserId ParticipantId = nullptr;
	TMaybe<bool> BlockListState;
	bool bAudioAvailable = false;
	bool bAudioSubscribed = false;
	bool bAudioWanted = true;
	bool bVideoAvailable = false;
	bool bVideoSubscribed = false;
	bool bVideoWanted = true;
	bool bDataAvailable = false;
	bool bDataSubscribed = false;
	bool bDataWanted = true;
	bool bSttSubscribed = false;
	bool bSttWanted = false;
	bool bSpeaking = false;
	// "AudioDisabled".
	int32 AudioStatus = 2;
	bool bRemotelyMuted = false;
	int32 VideoStatus = 2;
	// 1 while the video source is a screen capture; the own record starts at 1.
	int32 ScreencastState = 0;
	THashMap<FString, FString> Metadata;
};

// One registration of a room notification: its id and the callable that fills the application's
// record and calls it.
template <typename FInfo>
struct TRoomSubscriber
{
	uint64 Id = 0;
	TCallable<void(FInfo&)> Notify;
};

// A list sorted by id (ids only grow, so an append keeps the order).
template <typename FInfo>
using TRoomSubscriberList = TArray<TRoomSubscriber<FInfo>>;

// Removes Id from a list sorted by id; false when it is not there.
template <typename TEntry>
bool RemoveSubscriber(TArray<TEntry>& List, uint64 Id)
{
	int32 Low = 0;
	int32 High = List.Num() - 1;
	while (Low <= High)
	{
		const int32 Middle = Low + (High - Low) / 2;
		const uint64 Found = List[Middle].Id;
		if (Found == Id)
		{
			List.RemoveAt(Middle);
			return true;
		}
		if (Found < Id)
		{
			Low = Middle + 1;
		}
		else
		{
			High = Middle - 1;
		}
	}
	return false;
}

// A registration read by an audio thread: copying it (under the list's read lock) only counts a
// reference, so the audio thread's copy into its reused block allocates nothing.
template <typename FInfo>
struct TAudioSubscriber
{
	uint64 Id = 0;
	TStrongPtr<TCallable<void(FInfo&)>> Notify;
};

// A subscriber list an audio thread reads: the ticking thread changes it under the write lock, the
// audio thread copies it under the read lock and calls the copies with no lock held.
template <typename FInfo>
class TLockedRoomSubscriberList
{
public:
	void Add(TAudioSubscriber<FInfo> Subscriber)
	{
		Lock.WriteLock();
		List.Add(std::move(Subscriber));
		Lock.Unlock();
	}
	bool Remove(uint64 Id)
	{
		Lock.WriteLock();
		const bool bRemoved = RemoveSubscriber(List, Id);
		Lock.Unlock();
		return bRemoved;
	}
	// Replaces Into's entries with the list's; Into keeps its storage between calls.
	void CopyInto(TArray<TAudioSubscriber<FInfo>>& Into) const
	{
		Into.Reset(0);
		Lock.ReadLock();
		for (const TAudioSubscriber<FInfo>& Entry : List)
		{
			Into.Add(Entry);
		}
		Lock.Unlock();
	}
	// Calls every registration with Info; Scratch is the caller's reused block.
	void Notify(FInfo& Info, TArray<TAudioSubscriber<FInfo>>& Scratch) const
	{
		CopyInto(Scratch);
		for (const TAudioSubscriber<FInfo>& Entry : Scratch)
		{
			Entry.Notify->Invoke(Info);
		}
	}
	// Notify on a block the calling thread keeps, so that a library thread allocates only while the
	// block grows; the copies are let go before this returns. A subscriber that makes the same
	// thread deliver again gets a block of its own for that call.
	void NotifyOnThisThread(FInfo& Info) const
	{
		thread_local TArray<TAudioSubscriber<FInfo>> Kept;
		thread_local bool bKeptInUse = false;
		if (bKeptInUse)
		{
			TArray<TAudioSubscriber<FInfo>> Own;
			Notify(Info, Own);
			return;
		}
		bKeptInUse = true;
		Notify(Info, Kept);
		Kept.Reset(0);
		bKeptInUse = false;
	}
	bool IsEmpty() const
	{
		Lock.ReadLock();
		const bool bEmpty = List.Num() == 0;
		Lock.Unlock();
		return bEmpty;
	}

private:
	mutable FReadWriteLock Lock;
	TArray<TAudioSubscriber<FInfo>> List;
};

// What the room fills in before each subscriber adds its own client data, user and room name.
struct FRTCConnectionStateInfo
{
	void* ClientData = nullptr;
	QNV_ProductUserId LocalUserId = nullptr;
	const char* RoomName = nullptr;
	uint8 bConnected = 0;
	uint8 bAudioSending = 0;
};
struct FRTCTranscriptionInfo
{
	void* ClientData = nullptr;
	QNV_ProductUserId LocalUserId = nullptr;
	const char* RoomName = nullptr;
	QNV_ProductUserId ParticipantId = nullptr;
	const char* Transcription = nullptr;
};

class FRTCRoomContext
{
public:
	TWeakRef<FRTCRoomContext> Self;
	FRTCRoom* Room = nullptr;
	FRTCAnalytics* Analytics = nullptr;
	FRTCAudio* Audio = nullptr;
	FRTCData* Data = nullptr;
	FRTCStt* Stt = nullptr;
	FRTCVideo* Video = nullptr;
	// The library's conference context: the client's session and this context's own address.
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	QNV_ProductUserId LocalUserId = nullptr;
	FString RoomName;
	TStrongPtr<FRTCParticipant> OwnParticipant;
	THashMap<QNV_ProductUserId, TStrongPtr<FRTCParticipant>> Participants;
	mutable FReadWriteLock ParticipantSetLock;
	THashSet<QNV_ProductUserId> ParticipantSet;
	mutable FReadWriteLock VolumeLock;
	float DefaultParticipantVolume = 50.0f;
	THashMap<QNV_ProductUserId, float> ParticipantVolumes;
	TRoomSubscriberList<QNV_RTC_DisconnectedCallbackInfo> DisconnectedSubscribers;
	TRoomSubscriberList<FRTCConnectionStateInfo> ConnectionStateSubscribers;
	TRoomSubscriberList<QNV_RTC_ParticipantStatusChangedCallbackInfo> ParticipantStatusSubscribers;
	TRoomSubscriberList<FRTCTranscriptionInfo> TranscriptionSubscribers;
	TRoomSubscriberList<QNV_RTCAudio_ParticipantUpdatedCallbackInfo> ParticipantUpdatedSubscribers;
	TRoomSubscriberList<QNV_RTCAudio_AudioInputStateCallbackInfo> AudioInputStateSubscribers;
	TRoomSubscriberList<QNV_RTCAudio_AudioOutputStateCallbackInfo> AudioOutputStateSubscribers;
	TRoomSubscriberList<QNV_RTCVideo_ParticipantUpdatedCallbackInfo> VideoParticipantUpdatedSubscribers;
	TLockedRoomSubscriberList<QNV_RTCAudio_AudioBeforeSendCallbackInfo> AudioBeforeSendSubscribers;
	TLockedRoomSubscriberList<QNV_RTCAudio_AudioBeforeRenderCallbackInfo> AudioBeforeRenderSubscribers;
	TLockedRoomSubscriberList<QNV_RTCAudio_AudioBeforeRenderCallbackInfo> AudioBeforeRenderUnmixedSubscribers;
	// Read by the library's signalling thread (FRTCData::DataOutput).
	TLockedRoomSubscriberList<QNV_RTCData_DataReceivedCallbackInfo> DataReceivedSubscribers;
	// Read by the library's decoding threads (FRTCVideo::OnVideoReceived).
	TLockedRoomSubscriberList<QNV_RTCVideo_VideoReceivedCallbackInfo> VideoReceivedSubscribers;
	bool bConferenceConnected = false;
	// "LocalProductUserId=[...] RoomName=[...]", the last part of every room log line.
	FString LogContext;
};

// The twin of the friends' block-list change whose target is an integrated platform's account.
// Nothing posts it; a room listens for it beside the friends' event.
struct FIntegratedBlockListChangedEvent
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	FIntegratedPlatformAccountId TargetUserId;
	uint8 Blocked = 0;
};

// A participant metadata key or value as the application receives it: UTF-8, zero-terminated, at
// most 255 bytes before the terminator, cut only between characters.
TArray<char> CutUtf8ForMetadata(const FString& Text);

// A join's or a leave's completion waiting for its answer.
struct FRTCPendingCompletion
{
	void* ClientData = nullptr;
	QNV_RTC_OnJoinRoomCallback Join = nullptr;
	QNV_RTC_OnLeaveRoomCallback Leave = nullptr;
};

// The answer of a block change: the application's result.
using FRTCBlockCompletion = TCallable<void(QNV_EResult)>;

// A room's join, its conference's events and its end, its participants' block states. Every
// callable handed out (to the library, the platform's broker, the core ticker) holds Self weakly
// and does nothing once the room is gone. Ticking thread only, which is the library's game thread.
class FRTCRoom
{
public:
	~FRTCRoom();

	// Hands the join to the library. Every outcome reaches Completion: at once when a join is
	// pending (9), the room is connected (11) or the library refuses (0x7FFFFFFF); else on a later
	// tick, with 0 when the conference connects or the mapped result of its end.
	void Join(const FString& ClientBaseUrl, const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags,
		bool bManualAudioInput, bool bManualAudioOutput, void* ClientData, QNV_RTC_OnJoinRoomCallback Completion);
	// The room's share of the client tick: the periodic statistics of a connected room.
	void Tick();
	bool IsJoinPending() const { return PendingJoin.Join != nullptr; }
	// Whether the next tick has anything to do for this room.
	bool HasDueWork() const;

	// Sets the metrics record's region from the library's connection facts.
	void RefreshConnectionInfo();
	// Asks the library for the conference's statistics; Answer is dropped when the library cannot
	// be asked.
	void RequestConferenceStatistics(TCallable<void(uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport>)> Answer);

	// The conference's events (the library passes its key first; the handlers ignore it).
	void ConferenceConnected();
	void ConferenceDisconnected();
	void ConferenceError(int32 LibRtcResult, const FString& ErrorDetails);
	void OnConferenceMigrationStarted(const FString& NewUrl);
	void OnConferenceMigrationFinished(int32 LibRtcResult);
	void OnConferenceForceReconnectRequested();
	void OnConnectionState(const LibRtc::FControlSecondaryState& State);
	void OnConferenceReconnectionStarted(int32 LibRtcResult);
	void OnConferenceReconnectionFinished(int32 LibRtcResult);
	void OnConferenceSignalingConnectionEstablished(const LibRtc::FConferenceEndInfo& Info);
	void ParticipantsConnected(const TArray<LibRtc::FJoinedParticipant>& Joined);
	void ParticipantsDisconnected(const TArray<FString>& Left);
	void OwnVideoFailed(int32 LibRtcResult);
	void OwnVideoMuteStateRemotelyChanged(bool bMuted);
	// The end of the conference, connected or not: completes what is pending and tells the
	// subscribers; the metrics record is ready for the next join afterwards.
	void ConferenceEnd(QNV_EResult Result, const FString& Details, int32 LibRtcResult, const FString& ErrorDetails);

	// Calls every subscriber of the kind with Info, over a copy of the list taken first (a
	// subscriber may add or remove subscriptions from inside).
	void NotifyParticipantStatus(QNV_RTC_ParticipantStatusChangedCallbackInfo& Info);
	void NotifyDisconnected(QNV_RTC_DisconnectedCallbackInfo& Info);
	void NotifyConnectionState(FRTCConnectionStateInfo& Info);

	// Forgets the participants and the own channels, and takes the block-list listeners off.
	void Close();

	// Asks the library to withhold or restore one participant's media; Completion gets the result
	// while the room lives (13007 at once for an unblock of a block-listed participant).
	void BlockParticipantPrivate(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked, FRTCBlockCompletion Completion);
	// Applies the participant's block-list state (unset counts as blocked).
	void ApplyBlockListStatus(const TStrongPtr<FRTCParticipant>& Participant);
	// Asks the platform whether the local account blocks the participant, then applies the answer.
	void QueryParticipantBlockStatusAndApply(const TStrongPtr<FRTCParticipant>& Participant);
	// A block-list change of some account: queries again for the target when it is a participant.
	void HandleBlockUpdate(QNV_ZelkAccountId LocalAccount, QNV_ZelkAccountId TargetAccount);
	// Registers the two block-list listeners (a local user with an account), and takes them off.
	void AddBlockListListeners();
	void RemoveBlockListListeners();

	TStrongPtr<FRTCRoomContext> Context;
	TWeakRef<FRTCRoom> Self;
	TWeakRef<IRTCPlatform> Platform;
	QNV_ZelkAccountId ZelkAccountId = nullptr;
	FSubscriptionId BlockListListenerId;
	FSubscriptionId IntegratedBlockListListenerId;
	FRTCPendingCompletion PendingJoin;
	FRTCPendingCompletion PendingLeave;
	// Run once by the conference end; set by each join.
	TCallable<void()> EndHook;
	bool bStatsPending = false;
	double LastStatsTime = 0.0;
	FRTCSettings Settings;
	// The platform's block query; tests put their own answer here.
	void (*BlockStatusQuery)(const TStrongPtr<IPlatformInterface>&, QNV_ZelkAccountId, QNV_ProductUserId, int32, TCallable<void(bool)>&&) =
		&QueryIntegratedPlatformBlockStatus;

private:
	void CompleteJoin(QNV_RTC_OnJoinRoomCallback Completion, void* ClientData, QNV_EResult Result) const;
	void OnBlockStatusQueried(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked);
	void OnBlockedAccountResolved(const FString& TargetText, QNV_ProductUserId Resolved, QNV_EResult Result);
	double Now() const;
	bool HasZelkAccount() const;
};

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

// Whether rooms join with data on: off for every room the application joins; a test turns it on
// to run data between users (nothing in the library sets it).
std::atomic<bool>& RoomDataAtJoinForTesting();

// Binds the data, transcription and video parts' conference events (29 to 35, 38 to 43) of a join;
// each holds its part weakly.
void BindChannelEvents(LibRtc::FJoinConferenceOptions& Description, const FRTCRoomContext& Room);

// One kind of participant channel a room part subscribes to: the part's log prefix (u"RTCData"),
// the medium its lines name (u"data"), where the library's service is found, and the participant's
// flag that records the subscription.
struct FParticipantChannelKind
{
	const TCHAR* Part;
	const TCHAR* Medium;
	TStrongPtr<LibRtc::IParticipantChannel> (*GetChannels)();
	bool FRTCParticipant::*Subscribed;
};

// Asks the library to subscribe to (or unsubscribe from) Id's channel of Kind. A success sets the
// participant's flag, a failure (the library's, or a participant gone by then) is written into
// Guard. AcquireRoom gives the room when the answer comes, null once the part is gone: the answer
// is then dropped.
void RequestParticipantChannel(const FParticipantChannelKind& Kind, const FRTCRoomContext& Room, QNV_ProductUserId Id, bool bSubscribe,
	TCallable<const FRTCRoomContext*()> AcquireRoom, TStrongPtr<TAsyncCompletionGuard<TCallable<void(QNV_EResult)>>> Guard);

// A part's receiving switch (Part names the part in its line, u"RTCData"): with ParticipantId, that
// participant's subscription (QNV_NotFound into Guard, with a Warning, when it is not in the room);
// without, the room-wide wish in bReceivingEnabled and every participant's subscription. Each
// subscription's result goes into Guard.
void UpdateReceivingOfParticipants(const TCHAR* Part, FRTCRoomContext& Room, QNV_ProductUserId ParticipantId, bool bEnabled,
	bool& bReceivingEnabled, const TStrongPtr<TAsyncCompletionGuard<TCallable<void(QNV_EResult)>>>& Guard,
	const TCallable<void(const TStrongPtr<FRTCParticipant>&, bool, TCallable<void(QNV_EResult)>)>& UpdateSubscription);

// The room's data channels: the own one it publishes and the participants' it subscribes to, both
// only while bDataEnabled (set by a join with data on), and the packets received. Ticking thread,
// but DataOutput, which the library's signalling thread calls. Completions run on the ticking
// thread, at once or when the library answered.
class FRTCData
{
public:
	using FCompletion = TCallable<void(QNV_EResult)>;

	FRTCRoomContext* Context = nullptr;
	TWeakRef<FRTCData> Self;
	bool bDataEnabled = false;
	bool bOwnDataRequested = false;
	bool bSendingEnabled = true;
	bool bReceivingEnabled = true;

	// Hands the packet to the library (its result mapped); the length is checked by the caller.
	QNV_EResult SendData(const uint8* Data, uint32 Length);
	void UpdateSending(bool bEnabled, FCompletion Completion);
	// Null ParticipantId: every participant, and the wish of those who join later.
	void UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, FCompletion Completion);
	void UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion);
	// Opens the own data channel (the connected room's and UpdateSending's step).
	void PublishOwnDataChannel(FCompletion Completion);
	// Whether the own channel is to be published now.
	bool ShouldPublish() const;

	// The conference's data events.
	void OwnDataFailed(int32 LibRtcResult);
	void ParticipantDataFailed(const FString& ParticipantId, int32 LibRtcResult);
	void ParticipantDataOpened(const FString& ParticipantId);
	void ParticipantDataClosed(const FString& ParticipantId);
	// A packet from a participant, on the library's signalling thread: the subscribers are called on
	// a copy of their list taken under its read lock; nothing once the room context is going.
	void DataOutput(const FString& ParticipantId, TArrayView<const uint8> Packet);
};

// The room's transcription switch and its participants' speech-to-text subscriptions; the
// transcriptions that arrive go to the room's transcription subscribers. Ticking thread only;
// completions run there, at once or when the library answered.
class FRTCStt
{
public:
	using FCompletion = TCallable<void(QNV_EResult)>;

	FRTCRoomContext* Context = nullptr;
	TWeakRef<FRTCStt> Self;
	bool bTranscriptionEnabled = false;

	// The switch: every participant present is subscribed or unsubscribed when the value changes;
	// Completion gets the last failure or QNV_Success once every step answered.
	void SetTranscriptionEnabled(bool bEnable, FCompletion Completion);
	void UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion);
	// A participant's audio has opened: it is subscribed (or not) as the switch stands, so that a
	// participant who joined while transcription is on is transcribed once its audio is there.
	void OnParticipantAudioOpened(const TStrongPtr<FRTCParticipant>& Participant);

	// The conference's transcription events.
	void ParticipantSttFailed(const FString& ParticipantId, int32 LibRtcResult);
	// Final text of a participant: to every transcription subscriber; a speaker the room does not
	// know is dropped.
	void TranscriptionOutput(const FString& ParticipantId, const FString& Text);
};

// The application's release of an outgoing frame: its callback and client data as they stood when
// the frame was sent (empty: the frame is let go without a call).
struct FRTCVideoRelease
{
	QNV_RTCVideo_OnVideoReleaseCallback Function = nullptr;
	void* ClientData = nullptr;
};

// The room's video: outgoing frames to the library, received frames to the subscribers. Ticking
// thread, but OnVideoReceived, which the library's decoding threads call.
class FRTCVideo
{
public:
	FRTCRoomContext* Context = nullptr;
	TWeakRef<FRTCVideo> Self;
	bool bVideoEnabled = false;
	bool bOwnVideoRequested = false;
	// "VideoEnabled".
	int32 SendingStatus = 1;
	bool bReceivingEnabled = true;

	using FCompletion = TCallable<void(QNV_EResult)>;

	// Hands the frame to the library (its result mapped). Release runs exactly once for the frame:
	// on the thread that lets it go, or before this returns when the library did not take it.
	QNV_EResult SendVideo(const QNV_RTCVideo_VideoBuffer& Buffer, const FRTCVideoRelease& Release);
	// A frame of a participant: to the subscribers when the participant is in the room (the set
	// read under its lock) and the context lives; the frame is released in every case.
	void OnVideoReceived(const FString& ParticipantId, LibRtc::FReceivedVideoFrame& Frame);

	// The application's wishes. They are kept for the joins to come and complete with QNV_Success
	// (QNV_NotFound for a participant the room does not know): with video off, which every join
	// leaves it, nothing is asked of the library.
	void UpdateSending(int32 Status, FCompletion Completion);
	// Null ParticipantId: every participant, and the wish of those who join later.
	void UpdateReceiving(QNV_ProductUserId ParticipantId, bool bEnabled, FCompletion Completion);
	void UpdateParticipantSubscription(const TStrongPtr<FRTCParticipant>& Participant, bool bSubscribe, FCompletion Completion);

	// The conference's participant video events.
	void ParticipantVideoFailed(const FString& ParticipantId, int32 LibRtcResult);
	void ParticipantVideoOpened(const FString& ParticipantId);
	void ParticipantVideoClosed(const FString& ParticipantId);
	void ParticipantVideoMuteStateChanged(const FString& ParticipantId, bool bMuted, int32 Status);
	void ParticipantVideoScreencastChanged(const FString& ParticipantId, bool bScreencast);

	// Tells the video participant-updated subscribers about Participant (or the own record).
	void NotifyParticipantUpdated(const FRTCParticipant& Participant);
};

// Lets an outgoing frame go: calls Release (when set) with the frame's client data, exactly once
// whichever way it is reached. Exposed for the frame holder's own tests.
void ReleaseOutgoingVideoFrame(void* Holder);
void* MakeOutgoingVideoFrameHolder(const FRTCVideoRelease& Release, void* ReleaseClientData);
} // namespace Zelk::Farlink
