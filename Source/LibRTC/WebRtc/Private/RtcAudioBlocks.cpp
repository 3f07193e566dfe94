#include "RtcAudioBlocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace LibRtc
{
size_t ToEngineRate(const int16* In, size_t Frames, size_t Channels, int Rate, int16* Out, size_t Room)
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
	for (size_t Index = 0; Index < Count; ++Index)
	{
		const double Position = double(Index) * double(Rate) / double(kVoiceSampleRate);
		const size_t Left = std::min(static_cast<size_t>(Position), Frames - 1);
		const size_t Right = std::min(Left + 1, Frames - 1);
		const double Fraction = Position - double(Left);
		double Value = 0;
		for (size_t Channel = 0; Channel < Channels; ++Channel)
		{
			Value += In[Left * Channels + Channel] * (1 - Fraction) + In[Right * Channels + Channel] * Fraction;
		}
		Out[Index] = static_cast<int16>(Value / double(Channels));
	}
	return Count;
}

void FromEngineRate(const int16* In, size_t Channels, int Rate, int16* Out)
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
	for (size_t Index = 0; Index < Frames; ++Index)
	{
		const double Position = double(Index) * double(kVoiceBlockFrames) / double(Frames);
		const size_t Left = std::min(static_cast<size_t>(Position), kVoiceBlockFrames - 1);
		const size_t Right = std::min(Left + 1, kVoiceBlockFrames - 1);
		const double Fraction = Position - double(Left);
		const int16 Value = static_cast<int16>(In[Left] * (1 - Fraction) + In[Right] * Fraction);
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

bool FAudioBlockQueue::Push(const int16* Samples, size_t Count)
{
	const uint64 Write = Tail.load(std::memory_order_relaxed);
	if (Count > MaxSamples || Write - Head.load(std::memory_order_acquire) >= Slots)
	{
		Dropped.fetch_add(1, std::memory_order_relaxed);
		return false;
	}
	const size_t Slot = static_cast<size_t>(Write % Slots);
	std::memcpy(Storage.data() + Slot * MaxSamples, Samples, Count * sizeof(int16));
	Counts[Slot] = Count;
	Tail.store(Write + 1, std::memory_order_release);
	return true;
}

size_t FAudioBlockQueue::Pop(int16* Out, size_t Room)
{
	const uint64 Read = Head.load(std::memory_order_relaxed);
	if (Read == Tail.load(std::memory_order_acquire))
	{
		return 0;
	}
	const size_t Slot = static_cast<size_t>(Read % Slots);
	const size_t Count = std::min(Counts[Slot], Room);
	std::memcpy(Out, Storage.data() + Slot * MaxSamples, Count * sizeof(int16));
	Head.store(Read + 1, std::memory_order_release);
	return Count;
}
} // namespace LibRtc
