#include "RtcAudioBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace LibRtc
{
namespace
{
float ToFloat(int16 Sample)
{
	return static_cast<float>(Sample) / 32768.f;
}

int16 ToSample(float Value)
{
	return static_cast<int16>(std::clamp<long>(std::lrint(Value * 32768.f), std::numeric_limits<int16>::min(), std::numeric_limits<int16>::max()));
}

// Moves Count frames of Samples Shift places on, the places left at the front silent.
void LeadWithSilence(std::vector<float>& Samples, size_t Count, size_t Shift)
{
	std::memmove(Samples.data() + Shift, Samples.data(), Count * sizeof(float));
	std::fill_n(Samples.data(), Shift, 0.f);
}
} // namespace

void FVoiceResampler::Convert(size_t InFrames, int InFrom, int InTo, size_t OutFrames)
{
	if (Output.size() < OutFrames)
	{
		Output.resize(OutFrames);
	}
	if (InFrom != From || InTo != To)
	{
		From = InFrom;
		To = InTo;
		bConverting = Converter.Prepare(From, To);
		PendingCount = 0;
	}
	if (!bConverting)
	{
		std::fill_n(Output.data(), OutFrames, 0.f);
		return;
	}
	const size_t Needed = PendingCount + Converter.MaxOutput(InFrames);
	if (Pending.size() < Needed)
	{
		Pending.resize(2 * Needed);
	}
	PendingCount += Converter.Process(Input.data(), InFrames, Pending.data() + PendingCount, Pending.size() - PendingCount);
	// The converter's count over a stream is its length x To / From rounded up, so it is never
	// behind the rounded-down share asked for; were it ever, the gap is silence, not stale samples.
	if (PendingCount < OutFrames)
	{
		LeadWithSilence(Pending, PendingCount, OutFrames - PendingCount);
		PendingCount = OutFrames;
	}
	std::copy_n(Pending.data(), OutFrames, Output.data());
	PendingCount -= OutFrames;
	// More than a block waiting (the caller took less than the ratio gives) would only grow the
	// delay: what waited goes.
	const size_t Drop = PendingCount > OutFrames ? PendingCount : 0;
	std::memmove(Pending.data(), Pending.data() + OutFrames + Drop, (PendingCount - Drop) * sizeof(float));
	PendingCount -= Drop;
}

size_t FVoiceResampler::ToEngineRate(const int16* In, size_t Frames, size_t Channels, int Rate, int16* Out, size_t Room)
{
	if (Frames == 0 || Channels == 0 || Rate <= 0)
	{
		return 0;
	}
	const size_t Count = std::min(Room, static_cast<size_t>(uint64(Frames) * kVoiceSampleRate / uint64(Rate)));
	if (Rate == kVoiceSampleRate)
	{
		// The engine's rate already (the capture's usual case): only the channels are averaged.
		for (size_t Index = 0; Index < Count; ++Index)
		{
			int32 Sum = 0;
			for (size_t Channel = 0; Channel < Channels; ++Channel)
			{
				Sum += In[Index * Channels + Channel];
			}
			Out[Index] = static_cast<int16>(Sum / static_cast<int32>(Channels));
		}
		return Count;
	}
	if (Input.size() < Frames)
	{
		Input.resize(Frames);
	}
	for (size_t Frame = 0; Frame < Frames; ++Frame)
	{
		float Sum = 0.f;
		for (size_t Channel = 0; Channel < Channels; ++Channel)
		{
			Sum += ToFloat(In[Frame * Channels + Channel]);
		}
		Input[Frame] = Sum / static_cast<float>(Channels);
	}
	Convert(Frames, Rate, kVoiceSampleRate, Count);
	for (size_t Index = 0; Index < Count; ++Index)
	{
		Out[Index] = ToSample(Output[Index]);
	}
	return Count;
}

void FVoiceResampler::FromEngineRate(const int16* In, size_t Channels, int Rate, int16* Out)
{
	const size_t Frames = static_cast<size_t>(Rate / 100);
	if (Frames == kVoiceBlockFrames)
	{
		for (size_t Index = 0; Index < kVoiceBlockFrames; ++Index)
		{
			for (size_t Channel = 0; Channel < Channels; ++Channel)
			{
				Out[Index * Channels + Channel] = In[Index];
			}
		}
		return;
	}
	if (Input.size() < kVoiceBlockFrames)
	{
		Input.resize(kVoiceBlockFrames);
	}
	std::transform(In, In + kVoiceBlockFrames, Input.begin(), &ToFloat);
	Convert(kVoiceBlockFrames, kVoiceSampleRate, Rate, Frames);
	for (size_t Index = 0; Index < Frames; ++Index)
	{
		const int16 Value = ToSample(Output[Index]);
		for (size_t Channel = 0; Channel < Channels; ++Channel)
		{
			Out[Index * Channels + Channel] = Value;
		}
	}
}

void MixSaturating(int16* Out, const int16* In, size_t Count)
{
	for (size_t Index = 0; Index < Count; ++Index)
	{
		const int32 Sum = int32(Out[Index]) + int32(In[Index]);
		Out[Index] = static_cast<int16>(std::clamp<int32>(Sum, std::numeric_limits<int16>::min(), std::numeric_limits<int16>::max()));
	}
}

FAudioBlockQueue::FAudioBlockQueue(size_t Capacity, size_t InMaxSamples)
	: Slots(std::max<size_t>(Capacity, 1))
	, MaxSamples(InMaxSamples)
	, Storage(Slots * InMaxSamples)
	, Counts(Slots)
{
}

void FAudioBlockQueue::CopyIn(size_t Slot, const int16* Samples, size_t Count)
{
	int16* Block = Storage.data() + Slot * MaxSamples;
	for (size_t Index = 0; Index < Count; ++Index)
	{
		std::atomic_ref<int16>(Block[Index]).store(Samples[Index], std::memory_order_relaxed);
	}
	Counts[Slot].store(Count, std::memory_order_relaxed);
}

void FAudioBlockQueue::CopyOut(size_t Slot, int16* Out, size_t Count)
{
	int16* Block = Storage.data() + Slot * MaxSamples;
	for (size_t Index = 0; Index < Count; ++Index)
	{
		Out[Index] = std::atomic_ref<int16>(Block[Index]).load(std::memory_order_relaxed);
	}
}

bool FAudioBlockQueue::Push(const int16* Samples, size_t Count)
{
	if (Count > MaxSamples)
	{
		Dropped.fetch_add(1, std::memory_order_relaxed);
		return false;
	}
	const uint64 Write = Tail.load(std::memory_order_relaxed);
	uint64 Read = Head.load(std::memory_order_acquire);
	while (Write - Read >= Slots)
	{
		// Full: the oldest block goes, unless the consumer takes it first (Read is then reloaded).
		if (Head.compare_exchange_weak(Read, Read + 1, std::memory_order_acq_rel, std::memory_order_acquire))
		{
			Dropped.fetch_add(1, std::memory_order_relaxed);
			break;
		}
	}
	CopyIn(static_cast<size_t>(Write % Slots), Samples, Count);
	Tail.store(Write + 1, std::memory_order_release);
	return true;
}

size_t FAudioBlockQueue::Pop(int16* Out, size_t Room)
{
	uint64 Read = Head.load(std::memory_order_acquire);
	uint64 Write = Tail.load(std::memory_order_acquire);
	const size_t Fill = static_cast<size_t>(Write - Read);
	LeastFill = std::min(LeastFill, Fill);
	// A full queue was not read for a while (playout starting or stalled): what it holds beyond
	// the margin is delay at once.
	const bool bFull = Fill >= Slots;
	if (++WindowPops == kTrimWindow || bFull)
	{
		// Two blocks stay: the one this pop takes and one of margin for the jitter of pops and
		// deliveries; the rest is delay.
		const size_t Excess = (bFull ? Fill : LeastFill) > kKeptBlocks ? (bFull ? Fill : LeastFill) - kKeptBlocks : 0;
		if (Excess > 0 && Head.compare_exchange_strong(Read, Read + Excess, std::memory_order_acq_rel, std::memory_order_acquire))
		{
			Dropped.fetch_add(Excess, std::memory_order_relaxed);
			Read += Excess;
		}
		LeastFill = SIZE_MAX;
		WindowPops = 0;
	}
	while (Read != Write)
	{
		const size_t Slot = static_cast<size_t>(Read % Slots);
		const size_t Count = std::min(Counts[Slot].load(std::memory_order_relaxed), Room);
		CopyOut(Slot, Out, Count);
		if (Head.compare_exchange_strong(Read, Read + 1, std::memory_order_acq_rel, std::memory_order_acquire))
		{
			return Count;
		}
		// The producer dropped this block while it was copied; Read holds the new head.
		Write = Tail.load(std::memory_order_acquire);
	}
	return 0;
}
} // namespace LibRtc
