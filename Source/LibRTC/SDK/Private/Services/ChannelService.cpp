/*
 * Builds the channel service from the five services it works with, and writes local audio mutes
 * and audio-processing modes into the records its callers pass in. A mute or unmute changes the
 * outgoing audio record first and invokes the completion last, so a callback that reads the record
 * finds the new state. The three mode methods store a number in the conference record.
 */
#include "Services/ChannelService.h"

#include "Protocols/Rtcp/RtcpClient.h"

namespace LibRtc
{
template <>
void BuildService<FChannelService>(TStrongPtr<FChannelService>& Slot)
{
	// The five references are gathered in locals and then moved into the constructor, so the
	// locals hold nothing usable after the MakeStrong call.
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FMediaServiceClient> MediaServiceClient = GetService<FMediaServiceClient>();
	TStrongPtr<FAudioChannelLinks> AudioLinks = GetService<FAudioChannelLinks>();
	TStrongPtr<FRtcpClient> RtcpClient = GetService<FRtcpClient>();
	TStrongPtr<FSessionRegistry> Sessions = GetService<FSessionRegistry>();
	Slot = MakeStrong<FChannelService>(std::move(EventNotifier), std::move(MediaServiceClient), std::move(AudioLinks),
		std::move(RtcpClient), std::move(Sessions));
}

FChannelService::FChannelService(TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FAudioChannelLinks> InAudioLinks, TStrongPtr<FRtcpClient> InRtcpClient,
	TStrongPtr<FSessionRegistry> InSessions)
	: EventNotifier(std::move(InEventNotifier))
	, MediaServiceClient(std::move(InMediaServiceClient))
	, AudioLinks(std::move(InAudioLinks))
	, RtcpClient(std::move(InRtcpClient))
	, Sessions(std::move(InSessions))
{
}

FChannelService::~FChannelService() = default;

void FChannelService::MuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, TMaybe<int32> Reason,
	FOnCompleted OnCompleted)
{
	// The flag goes through store, while the reason next to it is a plain assignment, so only the
	// flag is fit to be read from another thread.
	Record->bLocalMuted.store(1);
	Record->MuteReason = std::move(Reason);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UnmuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, FOnCompleted OnCompleted)
{
	// MuteReason is not touched: after a mute with reason 3 and an unmute, the record holds flag 0
	// and still reason 3. The reason therefore says something only while the flag is 1.
	Record->bLocalMuted.store(0);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UpdateAEC(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	Conference->AecMode = Mode;
}

void FChannelService::UpdateNS(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	Conference->NsMode = Mode;
}

void FChannelService::UpdateAGC(const TStrongPtr<FConference>& Conference, int32 Mode)
{
	Conference->AgcMode = Mode;
}

void FChannelService::CheckPushAudioStarted(const TStrongPtr<FConference>&)
{
}

void FChannelService::CheckPushAudioStopped(const TStrongPtr<FConference>&)
{
}

void FChannelService::CheckPopAudioStarted(const TStrongPtr<FConference>&)
{
}

void FChannelService::CheckPopAudioStopped(const TStrongPtr<FConference>&)
{
}

void FChannelService::RemoteMuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>&)
{
}

void FChannelService::RemoteUnmuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>&)
{
}

void FChannelService::RemoteMuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>&)
{
}

void FChannelService::RemoteUnmuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>&)
{
}
} // namespace LibRtc
