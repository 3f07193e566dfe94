// The conference layer's service of open channels: mutes, audio processing, quality, and the
// push/pop audio checks that tell the client when its audio starts and stops flowing. Until the
// conference channels come, the four checks and the four server-imposed mutes do nothing, a mute
// only sets the record's local flag and reason and completes at once, and an audio-processing
// switch only stores its mode.
//
// Game thread only.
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

using FOnCompleted = TCallable<void(EResultCode)>;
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

	// Local mute: the flag and the reason (an absent one clears the stored one).
	virtual void MuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		TMaybe<int32> Reason, FOnCompleted OnCompleted);
	// The reason stays.
	virtual void UnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void UpdateAEC(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateNS(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateAGC(const TStrongPtr<FConference>& Conference, int32 Mode);
	// Until the channel service proper lands, the video mutes only set the local flag and the
	// preferred quality is only stored; each completes with 0 at once.
	virtual void MuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void UnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void UpdatePreferredQuality(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		const TStrongPtr<FIncomingVideoChannel>& Record, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted);

	virtual void CheckPushAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPushAudioStopped(const TStrongPtr<FConference>& Conference);
	virtual void CheckPopAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPopAudioStopped(const TStrongPtr<FConference>& Conference);
	// The media server muted or unmuted the own channel: nothing is sent back.
	virtual void RemoteMuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel);
	virtual void RemoteUnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel);
	virtual void RemoteMuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel);
	virtual void RemoteUnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel);

	// Runs Event now with the conference's media connection, or appends it to the conference's
	// deferred events, which the media-service client runs in order once it has made a connection
	// (dropped instead while that run is under way). Name is a static text for the log.
	virtual void ExecuteOrDeferRtcpEvent(const TStrongPtr<FConference>& Conference, const TCHAR* Name, FRtcpEvent Event);

private:
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FMediaServiceClient> MediaServiceClient;
	TStrongPtr<FAudioChannelLinks> AudioLinks;
	TStrongPtr<FRtcpClient> RtcpClient;
	TStrongPtr<FSessionRegistry> Sessions;
};

template <>
void BuildService<FChannelService>(TStrongPtr<FChannelService>& Slot);
} // namespace LibRtc
