// The voice engine's hand-over of 10 ms audio blocks between an application's audio thread and a
// GStreamer thread, and the mix of remote streams. The audio thread never waits and never
// allocates: FAudioBlockQueue is a fixed ring of preallocated blocks for one producer and one
// consumer; a push into a full ring is dropped and counted.
#pragma once

#include "CoreTypes.h"
#include "SampleRateConverter.h"

#include <atomic>
#include <cstddef>
#include <vector>

namespace LibRtc
{
// 10 ms at the rate the engine carries audio internally.
constexpr size_t kVoiceBlockFrames = 480;
constexpr int kVoiceSampleRate = 48000;

// One stream's rate change between a rate of its own and the engine's (48 kHz mono), through a
// band-limited converter: a tone above the lower rate's Nyquist frequency is removed, not folded
// back into the band as plain interpolation would fold it. The filter's state carries from block
// to block, so the stream is converted as one signal. The converter and its buffers are made when
// a rate is first seen or a block is larger than any before, so a steady stream converts without
// allocating. One thread at a time (the stream's).
class FVoiceResampler
{
public:
	// Frames of Channels at Rate (interleaved) as 48 kHz mono, the channels averaged. Writes
	// Frames x 48000 / Rate samples (rounded down, at most Room) and returns how many.
	size_t ToEngineRate(const int16* In, size_t Frames, size_t Channels, int Rate, int16* Out, size_t Room);
	// One 10 ms block of 48 kHz mono (480 samples) as Rate / 100 frames of Channels.
	void FromEngineRate(const int16* In, size_t Channels, int Rate, int16* Out);

private:
	// Input's first InFrames (mono at From) converted; the first OutFrames of Output are set.
	void Convert(size_t InFrames, int From, int To, size_t OutFrames);

	FSampleRateConverter Converter{ESampleRateConversion::BandLimited};
	int From = 0;
	int To = 0;
	bool bConverting = false;
	bool bPrimed = false;
	std::vector<float> Input;
	std::vector<float> Output;
	// Converted frames not handed out yet: the converter's output per block varies by a frame
	// around the exact ratio.
	std::vector<float> Pending;
	size_t PendingCount = 0;
};

// Adds Count samples of In to Out, each sum held within the int16 range.
void MixSaturating(int16* Out, const int16* In, size_t Count);

class FAudioBlockQueue
{
public:
	// Room for Capacity blocks of at most MaxSamples samples each, allocated here once.
	FAudioBlockQueue(size_t Capacity, size_t MaxSamples);

	// Producer thread: copies Count samples (at most MaxSamples) in; false, and the drop counted,
	// when the ring is full or the block too large.
	bool Push(const int16* Samples, size_t Count);
	// Consumer thread: copies the oldest block out (at most Room samples) and gives its sample
	// count; 0 when the ring is empty.
	size_t Pop(int16* Out, size_t Room);

	uint64 DroppedBlocks() const { return Dropped.load(std::memory_order_relaxed); }

private:
	const size_t Slots;
	const size_t MaxSamples;
	std::vector<int16> Storage;
	std::vector<size_t> Counts;
	// Monotonic positions; the slot is the position modulo Slots.
	std::atomic<uint64> Head{0};
	std::atomic<uint64> Tail{0};
	std::atomic<uint64> Dropped{0};
};
} // namespace LibRtc
