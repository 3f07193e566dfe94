#include "DSP/CircularAudioBuffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
// A producer and a consumer thread move ten million floats through a small ring in uneven
// blocks, so the positions wrap many times at every offset; the consumer must see them all, in
// order. Each value is its index, exact in a float up to 2^24.
TEST(CircularAudioBufferConcurrency, TenMillionFloatsKeepTheirOrderBetweenTwoThreads)
{
	constexpr uint32 Total = 10'000'000;
	TCircularAudioBuffer<float> Ring(4093);

	std::thread Producer([&Ring] {
		std::vector<float> Block(997);
		uint32 Next = 0;
		uint32 BlockSize = 1;
		while (Next < Total)
		{
			const uint32 Wanted = std::min<uint32>(BlockSize, Total - Next);
			for (uint32 Index = 0; Index < Wanted; ++Index)
			{
				Block[Index] = static_cast<float>((Next + Index) % (1u << 24));
			}
			const uint32 Pushed = Ring.Push(Block.data(), Wanted);
			Next += Pushed;
			if (Pushed == 0)
			{
				std::this_thread::yield();
			}
			BlockSize = BlockSize % 997 + 1;
		}
	});

	std::vector<float> Block(1013);
	uint32 Received = 0;
	uint32 FirstMismatch = Total;
	uint32 BlockSize = 1013;
	while (Received < Total)
	{
		const uint32 Popped = Ring.Pop(Block.data(), BlockSize);
		for (uint32 Index = 0; Index < Popped && FirstMismatch == Total; ++Index)
		{
			if (Block[Index] != static_cast<float>((Received + Index) % (1u << 24)))
			{
				FirstMismatch = Received + Index;
			}
		}
		Received += Popped;
		if (Popped == 0)
		{
			std::this_thread::yield();
		}
		BlockSize = BlockSize == 1 ? 1013 : BlockSize - 1;
	}
	Producer.join();

	EXPECT_EQ(FirstMismatch, Total);
	EXPECT_EQ(Received, Total);
	EXPECT_EQ(Ring.GetNumAvailable(), 0u);
}
} // namespace
