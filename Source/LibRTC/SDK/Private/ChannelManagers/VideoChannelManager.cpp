/*
 * Pushes the application's video frames into a conference's own video channel and queues mute and
 * preferred quality changes for the conference. A push checks the frame type, wraps the buffer in
 * one transport frame and finds the channel through the link registry, without going through the
 * conference record. While a migration runs, the former and the new own channel receive that same
 * frame. The queued changes start from the conference record instead: their tasks check status and
 * channels when they run and answer through the completion they were given.
 */
#include "ChannelManagers/VideoChannelManager.h"

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Services/ChannelService.h"

#include <array>
#include <utility>

namespace LibRtc
{
namespace
{
// The rooms' frame types and the transport's: 1 I420, 3 I010, 2 native. Any other has no entry.
constexpr std::array<std::pair<int32, ESupportedVideoFrameType>, 3> FrameTypeMap = {{
	{1, ESupportedVideoFrameType::I420},
	{3, ESupportedVideoFrameType::I010},
	{2, ESupportedVideoFrameType::Native},
}};

// Writes OutType only on a match, so the caller must look at the result before reading it. Type 3
// matches the second entry and gives I010; type 0 matches none and returns false.
bool MapFrameType(int32 FrameType, ESupportedVideoFrameType& OutType)
{
	for (const auto& [Caller, Transport] : FrameTypeMap)
	{
		if (Caller == FrameType)
		{
			OutType = Transport;
			return true;
		}
	}
	return false;
}

// The {0} of each pattern is filled with PushVideoFrame, so the helper suits only that function's
// messages.
void LogVideoError(bool bEnabled, const TCHAR* Pattern)
{
	if (bEnabled)
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Video, Pattern, u"PushVideoFrame");
	}
}

// One channel's push. Logging is off for the previous own channel during a migration: the new
// channel's result is the one that counts.
EResultCode PushVideoFrame(FChannelService& Service, const TStrongPtr<FOutgoingVideoChannel>& Channel, const TStrongPtr<FRtcpVideoFrame>& Frame,
	bool bLog)
{
	if (!Channel)
	{
		LogVideoError(bLog, u"{0}. No video channel on push callback. Frame ignored");
		return EResultCode::UnknownChannel;
	}
	if (!Channel->RtcpChannel)
	{
		LogVideoError(bLog, u"{0}. No RTCP video channel on push callback. Frame ignored");
		return EResultCode::BrokenStreaming;
	}
	// Either flag alone stops the frame. Being muted is a normal state, so it returns its own code
	// without a log line; a missing channel is still reported first, muted or not.
	if (Channel->bLocalMuted.load() != 0 || Channel->bRemoteMuted.load() != 0)
	{
		return EResultCode::Muted;
	}
	if (!Service.PushVideo(Channel, Frame))
	{
		LogVideoError(bLog, u"{0}. Pushing the video frame failed");
		return EResultCode::BrokenStreaming;
	}
	return EResultCode::Success;
}

// Logs the task's failure and completes with Result; the completion is consumed.
void FailTask(FOnCompleted& Done, const TCHAR* Pattern, EResultCode Result)
{
	LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, Pattern, u"operator()");
	FOnCompleted Once = std::move(Done);
	Once.Invoke(Result);
}
} // namespace

template <>
void BuildService<FVideoChannelManager>(TStrongPtr<FVideoChannelManager>& Slot)
{
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	TStrongPtr<FVideoChannelLinks> VideoLinks = GetService<FVideoChannelLinks>();
	// Needed beside the link registry because the manager itself creates the transport frame in
	// PushVideo.
	TStrongPtr<FRtcpClient> RtcpClient = GetService<FRtcpClient>();
	Slot = MakeStrong<FVideoChannelManager>(std::move(Storage), std::move(ChannelService), std::move(VideoLinks), std::move(RtcpClient));
}

FVideoChannelManager::FVideoChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
	TStrongPtr<FVideoChannelLinks> InVideoLinks, TStrongPtr<FRtcpClient> InRtcpClient)
	: Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
	, VideoLinks(std::move(InVideoLinks))
	, RtcpClient(std::move(InRtcpClient))
{
}

FVideoChannelManager::~FVideoChannelManager() = default;

// The completion is answered here only for an unknown conference. After that it belongs to the
// task, which passes it either to FailTask or to the channel service, never to both.
void FVideoChannelManager::ChangeVideoMuteState(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId, bool bMute)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		OnCompleted.Invoke(EResultCode::UnknownConference);
		return;
	}
	FNamedTaskArray::Add(Conference->Tasks, u"ChangeVideoMuteState",
		[Service = ChannelService, Done = std::move(OnCompleted), bMute](TStrongPtr<FConference>& Target) mutable {
			FTraceScope Scope("LibRtc::FVideoChannelManager::ChangeVideoMuteState");
			// The conference may have been left or lost while the task was waiting, so a check
			// before queuing would not be enough.
			if (Target->Status != EConferenceStatus::Involved)
			{
				FailTask(Done, u"{0}. Connection to the conference is broken.", EResultCode::NotConnected);
				return FinishedTaskResult;
			}
			// Folds a missing own participant and a missing connection into one null, so the next
			// check covers both.
			const TStrongPtr<FOutgoingConnection> Own = Target->OwnParticipant ? Target->OwnParticipant->Channels : nullptr;
			if (!Own)
			{
				FailTask(Done, u"{0}. The outgoing connection does not exist.", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			if (!Own->Video)
			{
				FailTask(Done, u"{0}. The outgoing video channel does not exist", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			if (bMute)
			{
				Service->MuteVideo(Target, Own->Video, std::move(Done));
			}
			else
			{
				Service->UnmuteVideo(Target, Own->Video, std::move(Done));
			}
			return FinishedTaskResult;
		});
}

// Asks for another quality of one participant's incoming video. The missing pieces answer
// differently: UnknownParticipant when the id is not in the conference, UnknownChannel when the
// participant has no connection or no video channel.
void FVideoChannelManager::UpdatePreferredQuality(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId,
	const FString& ParticipantId, int32 Width, int32 Height, int32 FrameRate)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		OnCompleted.Invoke(EResultCode::UnknownConference);
		return;
	}
	// ParticipantId is captured by value, since the caller's string may be gone by the time the
	// task runs.
	FNamedTaskArray::Add(Conference->Tasks, u"UpdatePreferredQuality",
		[Service = ChannelService, Done = std::move(OnCompleted), ParticipantId, Width, Height, FrameRate](
			TStrongPtr<FConference>& Target) mutable {
			FTraceScope Scope("LibRtc::FVideoChannelManager::UpdatePreferredResolution");
			if (Target->Status != EConferenceStatus::Involved)
			{
				FailTask(Done, u"{0}. Connection to the conference is broken.", EResultCode::NotConnected);
				return FinishedTaskResult;
			}
			const TStrongPtr<FParticipant> Participant = Target->GetParticipantById(u"GetParticipantById", ParticipantId);
			if (!Participant)
			{
				FailTask(Done, u"{0}. The incoming video channel does not exist", EResultCode::UnknownParticipant);
				return FinishedTaskResult;
			}
			// The checks follow the chain from participant to connection to video channel; each
			// one guards the dereference in the next, so their order matters.
			if (!Participant->Links)
			{
				FailTask(Done, u"{0}. The incoming connection does not exist.", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			if (!Participant->Links->Video)
			{
				FailTask(Done, u"{0}. The incoming video channel does not exist", EResultCode::UnknownChannel);
				return FinishedTaskResult;
			}
			Service->UpdatePreferredQuality(Target, Participant, Participant->Links->Video, static_cast<uint32>(Width),
				static_cast<uint32>(Height), static_cast<uint32>(FrameRate), std::move(Done));
			return FinishedTaskResult;
		});
}

// The result describes the new own channel's push, except during a migration, when it is Success
// once the link is found. A wrong frame type is refused before any transport frame is created.
EResultCode FVideoChannelManager::PushVideo(uint64 SessionId, uint64 ConferenceId, const FVideoBuffer& Buffer)
{
	ESupportedVideoFrameType Type;
	if (!MapFrameType(Buffer.FrameType, Type))
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Required parameter 'VideoBuffer.FrameType' is wrong", u"PushVideo");
		return EResultCode::InvalidParameters;
	}
	// The frame takes over the copy's release callable: the application hears once, when the last
	// channel lets the frame go, that its memory is free.
	FVideoBuffer Copy = Buffer;
	// Created before the link lookup, so for an unknown conference the frame is dropped on return
	// and the release callable it took over still tells the application that the memory is free.
	const TStrongPtr<FRtcpVideoFrame> Frame = RtcpClient->CreateVideoFrame(static_cast<int32>(Type), Copy);

	const TMaybe<FVideoChannelLink> Link = VideoLinks->FindLink(EChannelDirection::Outgoing, SessionId, ConferenceId, FString());
	if (!Link.HasValue())
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Unknown conference or no outgoing video channel", u"PushVideo");
		return EResultCode::UnknownConference;
	}
	// The strong reference keeps the former channel alive for the length of this push, even if the
	// migration releases it meanwhile.
	const TStrongPtr<FOutgoingVideoChannel> Previous = Link.Get().PreviousOwnChannel.Acquire();
	if (Previous && Previous->RtcpChannel)
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"[MIGRATION] Push video to both conferences");
		// Both channels share one frame rather than a copy each. The result is dropped because the
		// former channel's failure must not reach the caller.
		PushVideoFrame(*ChannelService, Previous, Frame, false);
	}
	const EResultCode Result = PushVideoFrame(*ChannelService, Link.Get().OwnChannel.Acquire(), Frame, !Previous);
	// If the new channel has no RTCP channel yet, its BrokenStreaming is hidden here and was not
	// logged above, so a migration in progress does not look like an error to the application.
	return Previous ? EResultCode::Success : Result;
}
} // namespace LibRtc
