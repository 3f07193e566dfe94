// The conference audio frame calls of the voice streams: push one 10 ms frame of the local user's
// voice, pop the next 10 ms of the room's mixed voice. The library's audio channel manager answers
// them; a test installs the fake library's frames in its place.
//
// Threads: push from the capture thread and the application's thread, pop from the render
// threads; installing from the test's thread while no stream runs.
#pragma once

#include "Audio/AudioFrame.h"
#include "CoreTypes.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink::RTCAudioFrames
{
class IFrameChannel
{
public:
	virtual ~IFrameChannel() = default;
	// 0 accepted; 8003 muted (dropped); 4 a frame that is not exactly 10 ms of a valid format; 6001
	// no outgoing audio channel.
	virtual int32 PushFrame(uint64 SessionId, uint64 ConferenceId, const LibRtc::FAudioFrame& Frame) = 0;
	// Fills SampleCount samples at Samples (Rate, Channels) and sets OutWritten; 6001 without an
	// incoming audio channel (nothing written).
	virtual int32 PopFrame(uint64 SessionId, uint64 ConferenceId, int16* Samples, int32 SampleCount, uint32 Rate, uint32 Channels,
		uint32& OutWritten) = 0;
};

void InstallFrameChannel(TStrongPtr<IFrameChannel> Channel);

// The library's readiness first (9 shutting down, 2 not initialised), then the channel's answer.
int32 PushFrame(uint64 SessionId, uint64 ConferenceId, const LibRtc::FAudioFrame& Frame);
int32 PopFrame(uint64 SessionId, uint64 ConferenceId, int16* Samples, int32 SampleCount, uint32 Rate, uint32 Channels, uint32& OutWritten);
} // namespace Zelk::Farlink::RTCAudioFrames
