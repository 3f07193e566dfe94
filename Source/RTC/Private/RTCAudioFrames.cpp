#include "RTCAudioFrames.h"

#include "Platform/Platform.h"

#include <atomic>

namespace Zelk::Farlink::RTCAudioFrames
{
namespace
{
	// Published as a raw pointer the audio threads load without a lock; the strong reference that
	// keeps it alive is replaced only while no stream runs. Never destroyed with the statics: an
	// audio thread may still load it while the process exits.
	struct FInstalled
	{
		TStrongPtr<IFrameChannel> Held;
		std::atomic<IFrameChannel*> Channel{nullptr};
	};

	FInstalled& Installed()
	{
		static FInstalled* Instance = new FInstalled();
		return *Instance;
	}

	int32 Readiness()
	{
		const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
		if (Library && Library->IsShutdownInProgress())
		{
			return 9;
		}
		if (!Library || !Library->IsInitialized())
		{
			return 2;
		}
		return 0;
	}

	constexpr int32 UnknownConference = 6001;
} // namespace

void InstallFrameChannel(TStrongPtr<IFrameChannel> Channel)
{
	FInstalled& Slot = Installed();
	Slot.Channel.store(Channel.Get());
	Slot.Held = std::move(Channel);
}

int32 PushFrame(uint64 SessionId, uint64 ConferenceId, const LibRtc::FAudioFrame& Frame)
{
	if (const int32 Result = Readiness())
	{
		return Result;
	}
	IFrameChannel* Channel = Installed().Channel.load();
	return Channel ? Channel->PushFrame(SessionId, ConferenceId, Frame) : UnknownConference;
}

int32 PopFrame(uint64 SessionId, uint64 ConferenceId, int16* Samples, int32 SampleCount, uint32 Rate, uint32 Channels, uint32& OutWritten)
{
	OutWritten = 0;
	if (const int32 Result = Readiness())
	{
		return Result;
	}
	IFrameChannel* Channel = Installed().Channel.load();
	return Channel ? Channel->PopFrame(SessionId, ConferenceId, Samples, SampleCount, Rate, Channels, OutWritten) : UnknownConference;
}
} // namespace Zelk::Farlink::RTCAudioFrames
