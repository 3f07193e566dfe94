// The voice engine's hand-over of 10 ms audio blocks between an application's audio thread and a
// GStreamer thread, and the mix of remote streams. The audio thread never waits and never
// allocates: FAudioBlockQueue is a fixed ring of preallocated blocks for one producer and one
// consumer that keeps the newest audio and no standing delay.
#pragma once

#include "CoreTypes.h"
#include "RtcPolyphaseResampler.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace LibRtc
{
// 10 ms at the rate the engine carries audio internally.
constexpr size_t kVoiceBlockFrames = 480;
constexpr int kVoiceSampleRate = 48000;

// One stream's rate change between a rate of its own and the engine's (48 kHz mono), through a
// band-limited converter (FPolyphaseResampler): a tone above the lower rate's Nyquist frequency is
// removed, not folded back into the band as plain interpolation would fold it. The filter's state
// carries from block to block, so the stream is converted as one signal. The converter and its
// buffers are made when a rate is first seen or a block is larger than any before, so a steady
// stream converts without allocating. One thread at a time (the stream's).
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

	FPolyphaseResampler Converter;
	int From = 0;
	int To = 0;
	bool bConverting = false;
	std::vector<float> Input;
	std::vector<float> Output;
	// Converted frames not handed out yet: a block whose length is not a whole number of the
	// ratio's cycles gives a fraction of a frame more than its rounded-down share.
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

	// Producer thread: copies Count samples (at most MaxSamples) in. A full queue makes room by
	// dropping its oldest block (counted): what is played is the newest audio. False, and the
	// drop counted, only for a block too large.
	bool Push(const int16* Samples, size_t Count);
	// Consumer thread: copies the oldest block out (at most Room samples) and gives its sample
	// count; 0 when the queue is empty. A queue that held more than kKeptBlocks at every pop of a
	// window (kTrimWindow pops), or that is full, holds a standing delay: its oldest blocks are
	// dropped (counted) until kKeptBlocks remain, the one popped and one of margin for jitter, so
	// the queue adds no delay in steady state.
	size_t Pop(int16* Out, size_t Room);

	uint64 DroppedBlocks() const { return Dropped.load(std::memory_order_relaxed); }

	static constexpr uint32 kTrimWindow = 50;
	static constexpr size_t kKeptBlocks = 2;

private:
	// The producer may overwrite a block the consumer is copying (the consumer then finds the head
	// moved and takes the next); the samples are copied as relaxed atomics so that such a copy is
	// only discarded, never undefined.
	void CopyIn(size_t Slot, const int16* Samples, size_t Count);
	void CopyOut(size_t Slot, int16* Out, size_t Count);

	const size_t Slots;
	const size_t MaxSamples;
	std::vector<int16> Storage;
	std::vector<std::atomic<size_t>> Counts;
	// Monotonic positions; the slot is the position modulo Slots. Tail moves only by the producer;
	// Head by the consumer, and by the producer when it drops from a full queue (compare-exchange).
	std::atomic<uint64> Head{0};
	std::atomic<uint64> Tail{0};
	std::atomic<uint64> Dropped{0};
	// Consumer only: the least fill seen at a pop in this window, and the pops in it.
	size_t LeastFill = SIZE_MAX;
	uint32 WindowPops = 0;
};
} // namespace LibRtc
