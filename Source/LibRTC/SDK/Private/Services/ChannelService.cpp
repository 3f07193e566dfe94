#include "Services/ChannelService.h"

#include "Logging/LibRtcLog.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"

namespace LibRtc
{
template <>
void BuildService<FChannelService>(TStrongPtr<FChannelService>& Slot)
{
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

EResultCode FChannelService::PushData(const TStrongPtr<FOutgoingDataChannel>& Record, const uint8* Data, uint32 Size,
	const FRtcpDataSendOptions& Options, uint64& BytesSent)
{
	const TStrongPtr<FRtcpDataChannel> Channel = Record->RtcpChannel.Get();
	return Channel->PushDataImpl(Data, Size, Options, BytesSent);
}

bool FChannelService::PushVideo(const TStrongPtr<FOutgoingVideoChannel>& Record, TStrongPtr<FRtcpVideoFrame> Frame)
{
	const TStrongPtr<FRtcpOutgoingVideoChannel> Channel = Record->RtcpChannel.Get();
	return Channel->PushFrame(std::move(Frame));
}

void FChannelService::MuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>& Record, FOnCompleted OnCompleted)
{
	Record->bLocalMuted.store(1);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UnmuteVideo(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingVideoChannel>& Record, FOnCompleted OnCompleted)
{
	Record->bLocalMuted.store(0);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UpdatePreferredQuality(const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>&,
	const TStrongPtr<FIncomingVideoChannel>& Record, uint32 Width, uint32 Height, uint32 FrameRate, FOnCompleted OnCompleted)
{
	Record->PreferredQuality = FPreferredVideoQuality{Width, Height, FrameRate};
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::ExecuteOrDeferRtcpEvent(const TStrongPtr<FConference>& Conference, const TCHAR* Name, FRtcpEvent Event)
{
	const TStrongPtr<FRtcpConnectionWrapper>& Wrapper = Conference->RtcpConnectionWrapper;
	if (Wrapper && Wrapper->HasRtcpConnection())
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"RtcpConnection. Execute event: {0}", FString(Name));
		const TStrongPtr<IRtcpMediaConnection> Connection = Wrapper->GetRtcpConnection();
		Event.Invoke(Connection);
		return;
	}
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"RtcpConnection. Defer event: {0}", FString(Name));
	if (Conference->bDropDeferredRtcpEvents)
	{
		return;
	}
	Conference->DeferredRtcpEvents.Add(std::move(Event));
}

void FChannelService::MuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, TMaybe<int32> Reason,
	FOnCompleted OnCompleted)
{
	Record->bLocalMuted.store(1);
	Record->MuteReason = std::move(Reason);
	OnCompleted.Invoke(EResultCode::Success);
}

void FChannelService::UnmuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, FOnCompleted OnCompleted)
{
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
