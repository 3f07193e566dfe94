// The video entry point of the library's API layer: the rooms push each captured frame into a
// conference, mute and unmute the own video, and ask the media server for the resolution and frame
// rate in which one participant's video should arrive.
//
// Threads: PushVideo from any thread. It reaches the channels only through the video link registry
// (its read lock held for a copy), weak references and the records' atomic mute flags, never the
// conference storage, and queues nothing: a frame is sent at once or dropped. The control
// operations run on the game thread: they queue a named task on the conference, whose effect and
// completion come on a later tick.
#pragma once

#include "Channels/ChannelMedia.h"
#include "CoreTypes.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;
class FConferenceStorage;
class FRtcpClient;

class FVideoChannelManager
{
public:
	FVideoChannelManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
		TStrongPtr<FVideoChannelLinks> InVideoLinks, TStrongPtr<FRtcpClient> InRtcpClient);
	virtual ~FVideoChannelManager();

	// OnCompleted runs exactly once: with 6001 before this returns for an unknown conference,
	// otherwise when the queued task has run.
	virtual void ChangeVideoMuteState(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId, bool bMute);
	// Asks for ParticipantId's incoming video in that size and frame rate; the participant is found
	// ignoring ASCII case. OnCompleted as for ChangeVideoMuteState.
	virtual void UpdatePreferredQuality(FOnCompleted OnCompleted, uint64 SessionId, uint64 ConferenceId, const FString& ParticipantId,
		int32 Width, int32 Height, int32 FrameRate);
	// Buffer.FrameType 1 is sent as I420, 3 as I010, 2 as a native frame; any other answers 4 before
	// anything else. The frame takes over the record's release callable once the type is known.
	// 0 sent, 8003 muted, 6001 no own video link, 7001 the channel is gone, 7004 no RTCP channel or
	// the frame was refused. While a migration keeps the previous own channel alive, both channels
	// get the same frame and the answer is 0.
	virtual EResultCode PushVideo(uint64 SessionId, uint64 ConferenceId, const FVideoBuffer& Buffer);

private:
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FChannelService> ChannelService;
	TStrongPtr<FVideoChannelLinks> VideoLinks;
	TStrongPtr<FRtcpClient> RtcpClient;
};

template <>
void BuildService<FVideoChannelManager>(TStrongPtr<FVideoChannelManager>& Slot);
} // namespace LibRtc
