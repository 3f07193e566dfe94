#include "AudioDevice/AudioFarEnd.h"

#include "DSP/CircularAudioBuffer.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

struct FAudioFarEndListener::FRing
{
	TCircularAudioBuffer<float> Samples;
};

namespace
{
// Outputs publish side by side under the shared lock (each to the listeners of its own device);
// adding and removing a listener takes it exclusively.
struct FFarEndHub
{
	std::shared_mutex Mutex;
	std::vector<FAudioFarEndListener*> Listeners;
};

// Never destroyed: device threads may publish while the process exits.
FFarEndHub& Hub()
{
	static FFarEndHub* Instance = new FFarEndHub();
	return *Instance;
}
} // namespace

FAudioFarEndListener::FAudioFarEndListener(int32 Seconds, FString InOutputId)
	: Ring(std::make_unique<FRing>())
	, OutputId(std::move(InOutputId))
{
	Ring->Samples.SetCapacity(static_cast<uint32>(48000 * std::max(Seconds, 1)));
}

FAudioFarEndListener::~FAudioFarEndListener() = default;

uint32 FAudioFarEndListener::GetNumAvailable() const
{
	return Ring->Samples.GetNumAvailable();
}

uint32 FAudioFarEndListener::Pop(float* Out, uint32 Count)
{
	return Ring->Samples.Pop(Out, Count);
}

bool FAudioFarEndListener::Follows(const FString& DeviceId, bool bDefault) const
{
	// Device ids are the system's names: compared exactly.
	return OutputId.IsEmpty() ? bDefault : FStringView(OutputId).Equals(DeviceId, ESearchCase::CaseSensitive);
}

void FAudioFarEndListener::Publish(const float* Mono, uint32 Count, int32 InRate)
{
	// The ring has one producer at a time: two streams on one device publishing at once drop the
	// period of the one that comes second for this listener.
	if (bPublishing.test_and_set(std::memory_order_acquire))
	{
		return;
	}
	Rate.store(InRate);
	// Whole periods or nothing, so the consumer never sees a torn one.
	if (Ring->Samples.GetRemainder() >= Count)
	{
		Ring->Samples.Push(Mono, Count);
	}
	bPublishing.clear(std::memory_order_release);
}

void AddAudioFarEndListener(FAudioFarEndListener* Listener)
{
	std::unique_lock<std::shared_mutex> Lock(Hub().Mutex);
	Hub().Listeners.push_back(Listener);
}

void RemoveAudioFarEndListener(FAudioFarEndListener* Listener)
{
	std::unique_lock<std::shared_mutex> Lock(Hub().Mutex);
	std::vector<FAudioFarEndListener*>& Listeners = Hub().Listeners;
	Listeners.erase(std::remove(Listeners.begin(), Listeners.end(), Listener), Listeners.end());
}

void PublishAudioFarEnd(const FString& DeviceId, bool bDefault, const float* Samples, int32 Frames, int32 Channels, int32 Rate)
{
	std::shared_lock<std::shared_mutex> Lock(Hub().Mutex, std::try_to_lock);
	if (!Lock.owns_lock() || Channels < 1
		|| std::none_of(Hub().Listeners.begin(), Hub().Listeners.end(),
			[&](const FAudioFarEndListener* Listener) { return Listener->Follows(DeviceId, bDefault); }))
	{
		return;
	}
	// Mixed down in slices on the stack: the device thread allocates nothing.
	constexpr int32 Slice = 256;
	float Mono[Slice];
	for (int32 First = 0; First < Frames; First += Slice)
	{
		const int32 Count = std::min(Slice, Frames - First);
		for (int32 Frame = 0; Frame < Count; ++Frame)
		{
			float Sum = 0.f;
			for (int32 Channel = 0; Channel < Channels; ++Channel)
			{
				Sum += Samples[static_cast<size_t>(First + Frame) * Channels + Channel];
			}
			Mono[Frame] = Sum / static_cast<float>(Channels);
		}
		for (FAudioFarEndListener* Listener : Hub().Listeners)
		{
			if (Listener->Follows(DeviceId, bDefault))
			{
				Listener->Publish(Mono, static_cast<uint32>(Count), Rate);
			}
		}
	}
}
