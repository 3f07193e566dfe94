#include "RtcAudioBlocks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace LibRtc
{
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
