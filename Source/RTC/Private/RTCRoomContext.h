// The state that one voice room of one local user shares between its parts (FRTCRoomContext: ids,
// participants, subscriber lists, the connected flag, the log context) with the participant
// record, the subscriber lists (the locked ones that the audio threads read) and the infos the room
// fills for its subscribers. The room and its parts are in RTCRoom.h, RTCRoomAudio.h and
// RTCRoomChannels.h.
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
} // namespace Zelk::Farlink
