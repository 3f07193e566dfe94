// The conference layer's service of open channels: mutes, audio processing, quality, and the
// push/pop audio checks that tell the client when its audio starts and stops flowing. Until the
// conference channels come, the four checks and the four server-imposed mutes do nothing, a mute
// only sets the record's local flag and reason and completes at once, and an audio-processing switch
// only stores its mode.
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

using FOnCompleted = TCallable<void(EResultCode)>;

class FChannelService
{
public:
	FChannelService(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FMediaServiceClient> InMediaServiceClient,
		TStrongPtr<FAudioChannelLinks> InAudioLinks, TStrongPtr<FRtcpClient> InRtcpClient, TStrongPtr<FSessionRegistry> InSessions);
	virtual ~FChannelService();

	// Local mute: the flag and the reason (an absent one clears the stored one).
	virtual void MuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		TMaybe<int32> Reason, FOnCompleted OnCompleted);
	// The reason stays.
	virtual void UnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Record,
		FOnCompleted OnCompleted);
	virtual void UpdateAEC(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateNS(const TStrongPtr<FConference>& Conference, int32 Mode);
	virtual void UpdateAGC(const TStrongPtr<FConference>& Conference, int32 Mode);

	virtual void CheckPushAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPushAudioStopped(const TStrongPtr<FConference>& Conference);
	virtual void CheckPopAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void CheckPopAudioStopped(const TStrongPtr<FConference>& Conference);
	// The media server muted or unmuted the own channel: nothing is sent back.
	virtual void RemoteMuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel);
	virtual void RemoteUnmuteAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel);
	virtual void RemoteMuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel);
	virtual void RemoteUnmuteVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel);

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
