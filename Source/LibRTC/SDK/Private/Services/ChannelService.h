// The conference layer's service of open channels: mutes, audio processing, quality, and the
// push/pop audio checks that tell the client when its audio starts and stops flowing. Until the
// conference channels come, the four checks and the four server-imposed mutes do nothing.
//
// Game thread only.
#pragma once

#include "Channels/ChannelLinks.h"
#include "Conferences/Conference.h"
#include "Events/ConferenceEventNotifier.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Registry/ServiceRegistry.h"
#include "Sessions/SessionRegistry.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpClient;

class FChannelService
{
public:
	FChannelService(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FMediaServiceClient> InMediaServiceClient,
		TStrongPtr<FAudioChannelLinks> InAudioLinks, TStrongPtr<FRtcpClient> InRtcpClient, TStrongPtr<FSessionRegistry> InSessions);
	virtual ~FChannelService();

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
