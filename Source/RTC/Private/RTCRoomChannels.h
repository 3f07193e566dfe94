// A voice room's channel parts beside its audio: its data channels (FRTCData), its speech-to-text
// subscriptions (FRTCStt) and its video (FRTCVideo), with the participant channel subscriptions
// that the data and transcription parts share.
#pragma once

#include "RTCRoomContext.h"

#include <atomic>

namespace Zelk::Farlink
{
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
} // namespace Zelk::Farlink
