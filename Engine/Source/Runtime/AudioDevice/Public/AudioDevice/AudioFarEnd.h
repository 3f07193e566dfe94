// What the layer renders, for echo cancellers: every output stream publishes each period it
// rendered (mixed down to mono) to the listeners added here that follow its device: a listener
// follows one output by id, or, without one, whichever output is the default. Two players on one
// machine with devices of their own thus never take each other's playback for their echo.
// Publishing runs on the device threads and never waits: when the listener list is busy
// being changed, another stream of the same device is publishing to it, or a listener's ring is
// full, that period is dropped for it. Listeners are added
// and removed on their owner's thread; once RemoveAudioFarEndListener has returned, nothing is
// pushed to that listener any more.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

#include <atomic>
#include <memory>

// One listener's hand-over: a single-producer, single-consumer ring of mono samples at Rate.
class FAudioFarEndListener
{
public:
	// Room for Seconds of far end at up to 48000 Hz, from the output OutputId (empty: the default).
	explicit FAudioFarEndListener(int32 Seconds = 1, FString InOutputId = FString());
	~FAudioFarEndListener();
	FAudioFarEndListener(const FAudioFarEndListener&) = delete;
	FAudioFarEndListener& operator=(const FAudioFarEndListener&) = delete;

	// Consumer side: the rate of the samples published last (0 before any), and up to Count of them.
	int32 GetRate() const { return Rate.load(); }
	uint32 GetNumAvailable() const;
	uint32 Pop(float* Out, uint32 Count);

	// Producer side (the hub): whether a period of that output is this listener's far end.
	bool Follows(const FString& DeviceId, bool bDefault) const;
	void Publish(const float* Mono, uint32 Count, int32 InRate);

private:
	struct FRing;
	std::unique_ptr<FRing> Ring;
	std::atomic<int32> Rate{0};
	std::atomic_flag bPublishing = ATOMIC_FLAG_INIT;
	const FString OutputId;
};

void AddAudioFarEndListener(FAudioFarEndListener* Listener);
void RemoveAudioFarEndListener(FAudioFarEndListener* Listener);
// Device threads: one rendered period, interleaved, of the output DeviceId (bDefault: now the default).
void PublishAudioFarEnd(const FString& DeviceId, bool bDefault, const float* Samples, int32 Frames, int32 Channels, int32 Rate);
