#include "RTCAudioFrames.h"

#include "ChannelManagers/AudioChannelManager.h"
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
	if (IFrameChannel* Channel = Installed().Channel.load())
	{
		return Channel->PushFrame(SessionId, ConferenceId, Frame);
	}
	const TStrongPtr<LibRtc::FAudioChannelManager> Manager = LibRtc::GetService<LibRtc::FAudioChannelManager>();
	return Manager ? static_cast<int32>(Manager->PushFrame(SessionId, ConferenceId, Frame)) : UnknownConference;
}

int32 PopFrame(uint64 SessionId, uint64 ConferenceId, int16* Samples, int32 SampleCount, uint32 Rate, uint32 Channels, uint32& OutWritten)
{
	OutWritten = 0;
	if (const int32 Result = Readiness())
	{
		return Result;
	}
	if (IFrameChannel* Channel = Installed().Channel.load())
	{
		return Channel->PopFrame(SessionId, ConferenceId, Samples, SampleCount, Rate, Channels, OutWritten);
	}
	const TStrongPtr<LibRtc::FAudioChannelManager> Manager = LibRtc::GetService<LibRtc::FAudioChannelManager>();
	if (!Manager)
	{
		return UnknownConference;
	}
	LibRtc::FAudioFrame Frame;
	Frame.Data = Samples;
	Frame.SampleCount = SampleCount;
	Frame.SampleRate = Rate;
	Frame.Channels = Channels;
	int32 Written = 0;
	const int32 Result = static_cast<int32>(Manager->PopFrame(SessionId, ConferenceId, Frame, Written));
	OutWritten = Written > 0 ? static_cast<uint32>(Written) : 0;
	return Result;
}
} // namespace Zelk::Farlink::RTCAudioFrames
