// TCircularAudioBuffer: the sample ring between exactly one producer thread and one consumer
// thread (the mixer's render thread and its device callback, a capture callback and its reader).
// The producer writes only WriteCounter, the consumer only ReadCounter; each reads the other's
// counter before it copies and publishes its own after, so neither takes a lock or allocates.
// One element always stays free to tell a full ring from an empty one: capacity C holds C - 1.
// SetCapacity discards the contents and is not safe against a concurrent Push or Pop: call it
// while the other side is idle, or from the thread that does both.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>

template <typename SampleType>
class TCircularAudioBuffer
{
	static_assert(std::is_trivially_copyable_v<SampleType>, "the ring copies its samples as bytes");

public:
	TCircularAudioBuffer() { SetCapacity(0); }
	explicit TCircularAudioBuffer(uint32 InCapacity) { SetCapacity(InCapacity); }
	TCircularAudioBuffer(const TCircularAudioBuffer&) = delete;
	TCircularAudioBuffer& operator=(const TCircularAudioBuffer&) = delete;

	// Room for NumElements; the ring is then empty and zeroed.
	void SetCapacity(uint32 NumElements)
	{
		Capacity = NumElements + 1;
		ReadCounter.store(0);
		WriteCounter.store(0);
		Storage.Reset();
		Storage.SetNumZeroed(static_cast<int32>(Capacity));
	}

	// Storage length: one more than the elements the ring can hold.
	uint32 GetCapacity() const { return Capacity; }

	// Producer side: copies as much of Src as fits and returns that count; the rest is dropped.
	uint32 Push(const SampleType* Src, uint32 Count)
	{
		const uint32 Read = ReadCounter.load();
		const uint32 Write = WriteCounter.load();
		const uint32 Free = (Read + Capacity - Write - 1) % Capacity;
		const uint32 N = std::min(Free, Count);
		const uint32 First = std::min(N, Capacity - Write);
		SampleType* Data = Storage.GetData();
		if (First > 0)
		{
			std::memcpy(Data + Write, Src, First * sizeof(SampleType));
		}
		if (N > First)
		{
			std::memcpy(Data, Src + First, (N - First) * sizeof(SampleType));
		}
		WriteCounter.store((Write + N) % Capacity);
		return N;
	}

	// Consumer side: copies up to Count of the oldest elements without removing them.
	uint32 Peek(SampleType* Dst, uint32 Count) const
	{
		const uint32 Read = ReadCounter.load();
		const uint32 N = std::min(GetNumAvailable(), Count);
		const uint32 First = std::min(N, Capacity - Read);
		const SampleType* Data = Storage.GetData();
		if (First > 0)
		{
			std::memcpy(Dst, Data + Read, First * sizeof(SampleType));
		}
		if (N > First)
		{
			std::memcpy(Dst + First, Data, (N - First) * sizeof(SampleType));
		}
		return N;
	}

	// Consumer side: Peek, then the elements copied leave the ring.
	uint32 Pop(SampleType* Dst, uint32 Count)
	{
		const uint32 N = Peek(Dst, Count);
		ReadCounter.store((ReadCounter.load() + N) % Capacity);
		return N;
	}

	// Elements the consumer may take now (either side may ask; the answer is a snapshot).
	uint32 GetNumAvailable() const
	{
		const uint32 Read = ReadCounter.load();
		const uint32 Write = WriteCounter.load();
		return Write >= Read ? Write - Read : Write + Capacity - Read;
	}

	// Elements the producer may push now.
	uint32 GetRemainder() const
	{
		const uint32 Read = ReadCounter.load();
		const uint32 Write = WriteCounter.load();
		return (Read + Capacity - Write - 1) % Capacity;
	}

private:
	TArray<SampleType> Storage;
	uint32 Capacity = 1;
	std::atomic<uint32> ReadCounter{0};
	std::atomic<uint32> WriteCounter{0};
};
