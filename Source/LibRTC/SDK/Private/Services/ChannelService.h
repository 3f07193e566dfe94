// The conference layer's service of open channels: local and remote mutes of the own audio and
// video, the audio-processing switches (each change reloads the media connection), the preferred
// quality of a participant's video, the frame pushes into the own data and video channels, and the
// push/pop audio checks that tell the client when its audio is wanted and when received audio is
// there. It also holds the gate through which conference work reaches the media connection: run now
// when the connection exists, otherwise deferred until the media-service client has made it.
//
// Game thread, inside the LibRtc tick; only the mute step's body runs on the RTCP signalling thread,
// touching nothing but the RTCP channel it holds. Completions come on a later tick, never inside
// the call, and are released uncalled when their conference or record is gone by then.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/Conference.h"
#include "Events/ConferenceEventNotifier.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Sessions/SessionRegistry.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpClient;
class FRtcpVideoFrame;
struct FRtcpDataSendOptions;
struct FDataChunkOptions;

using FRtcpEvent = TCallable<void(const TStrongPtr<IRtcpMediaConnection>&)>;

class FChannelService
{
public:
	FChannelService(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FMediaServiceClient> InMediaServiceClient,
		TStrongPtr<FAudioChannelLinks> InAudioLinks, TStrongPtr<FRtcpClient> InRtcpClient, TStrongPtr<FSessionRegistry> InSessions);
	virtual ~FChannelService();

	// Callers pass records whose RTCP channel exists. Any thread.
	// The transport's answer: 0 with BytesSent what it took, 7004 not open, 9001 refused, 9002 too big.
	virtual EResultCode PushData(const TStrongPtr<FOutgoingDataChannel>& Record, const uint8* Data, uint32 Size,
		const FRtcpDataSendOptions& Options, uint64& BytesSent);
	virtual bool PushVideo(const TStrongPtr<FOutgoingVideoChannel>& Record, TStrongPtr<FRtcpVideoFrame> Frame);

	// Local mute: the flag, the reason (an absent one clears the stored one), the media server told,
	// the push-stop check, then the track muted on the RTCP thread; completes with 0 on a later tick.
	virtual void MuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		TMaybe<int32> Reason, FOnCompleted OnCompleted);
	// The reason stays; a remote mute still in force keeps the track muted.
	virtual void UnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		FOnCompleted OnCompleted);
	// Imposed by the media server: nothing is sent back to it.
	virtual void RemoteMuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record);
	virtual void RemoteUnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record);
	// A new mode reloads the media connection once; modes changed while a reload is in flight reach
	// the media path with the next connection, which is built from the modes stored then.
	virtual void UpdateAEC(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateNS(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateAGC(const TStrongPtr<FConference>& Conference, int32 Mode);
	// The RTCP video channel is not touched: the renegotiation carries the change.
	virtual void MuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void UnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void RemoteMuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record);
	virtual void RemoteUnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record);
	// Completes with 0 at once.
	virtual void UpdatePreferredQuality(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingVideoChannel>& Record, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted);

	// Push audio starts when the own audio is open (state 0 or 1) and some participant is not
	// blocked; it stops when nobody unblocked is left or the own audio record is gone.
	virtual void CheckPushAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPushAudioStopped(const TStrongPtr<FConference>& Conference);
	// Pop audio starts when the conference has an incoming audio link and some participant is
	// subscribed, open and not blocked; it stops when none is.
	virtual void CheckPopAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPopAudioStopped(const TStrongPtr<FConference>& Conference);

	// Runs Event now with the conference's media connection, or appends it to the conference's
	// deferred events, which the media-service client runs in order once it has made a connection
	// (dropped instead while that run is under way). Name is a static text for the log.
	virtual void ExecuteOrDeferRtcpEvent(const TStrongPtr<FConference>& Conference, const TCHAR* Name, FRtcpEvent Event);

	// Test seam: where the RTCP-thread step runs (the RTCP client's signalling thread otherwise).
	void SetSignalingRunnerForTesting(TCallable<void(TCallable<void()>)> Runner) { SignalingRunner = std::move(Runner); }

	TWeakRef<FChannelService> WeakSelf;

private:
	// Applies the record's mute state (local or remote) to its RTCP channel on the signalling thread;
	// with OnCompleted, completes with 0 on a later tick while the conference and record live.
	template <typename TRecord>
	void ApplyMute(const TStrongPtr<FConference>& Conference, const TStrongPtr<TRecord>& Record, FOnCompleted OnCompleted);
	void RunOnSignaling(TCallable<void()> Task);
	void UpdateAudioProcessing(const TStrongPtr<FConference>& Conference, int32 FConference::*ModeField, int32 Mode,
		const TCHAR* EventName, void (FMediaServiceClient::*Send)(const FConferencePtr&));
	bool HasPoppingParticipant(const FConference& Conference) const;

	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FMediaServiceClient> MediaServiceClient;
	TStrongPtr<FAudioChannelLinks> AudioLinks;
	TStrongPtr<FRtcpClient> RtcpClient;
	TStrongPtr<FSessionRegistry> Sessions;
	TCallable<void(TCallable<void()>)> SignalingRunner;
};

template <>
void BuildService<FChannelService>(TStrongPtr<FChannelService>& Slot);
} // namespace LibRtc
