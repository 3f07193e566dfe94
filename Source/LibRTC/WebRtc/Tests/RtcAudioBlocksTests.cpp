// The voice engine's audio blocks: a rate change keeps the voice band and removes what the lower
// rate cannot carry; the mix queue hands out the newest audio and holds none back for long.
#include "RtcAudioBlocks.h"
#include "ScopedAllocationCounter.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
// Half of full scale.
constexpr double Amplitude = 0.5;

int16 ToneSample(double Hz, int Rate, size_t Index)
{
	return static_cast<int16>(std::lrint(Amplitude * 32767.0 * std::sin(2.0 * M_PI * Hz * double(Index) / double(Rate))));
}

// One stream of Blocks 10 ms blocks of a tone through one resampler, one way or the other; the
// mono output after the first tenth of a second, as floats, at the output's rate.
std::vector<float> ThroughResampler(bool bToEngine, int Rate, size_t Channels, double Hz, size_t Blocks)
{
	FVoiceResampler Resampler;
	const size_t RateFrames = static_cast<size_t>(Rate / 100);
	std::vector<int16> In(std::max(RateFrames, kVoiceBlockFrames) * Channels);
	std::vector<int16> Out(std::max(RateFrames, kVoiceBlockFrames) * Channels);
	std::vector<float> Heard;
	size_t Position = 0;
	for (size_t Block = 0; Block < Blocks; ++Block)
	{
		size_t OutFrames = 0;
		size_t OutChannels = 1;
		if (bToEngine)
		{
			for (size_t Frame = 0; Frame < RateFrames; ++Frame, ++Position)
			{
				std::fill_n(In.begin() + long(Frame * Channels), Channels, ToneSample(Hz, Rate, Position));
			}
			OutFrames = Resampler.ToEngineRate(In.data(), RateFrames, Channels, Rate, Out.data(), Out.size());
			EXPECT_EQ(OutFrames, kVoiceBlockFrames);
		}
		else
		{
			for (size_t Frame = 0; Frame < kVoiceBlockFrames; ++Frame, ++Position)
			{
				In[Frame] = ToneSample(Hz, kVoiceSampleRate, Position);
			}
			Resampler.FromEngineRate(In.data(), Channels, Rate, Out.data());
			OutFrames = RateFrames;
			OutChannels = Channels;
		}
		if (Block < 10)
		{
			continue;
		}
		for (size_t Frame = 0; Frame < OutFrames; ++Frame)
		{
			// Every output channel carries the same mono signal.
			for (size_t Channel = 1; Channel < OutChannels; ++Channel)
			{
				EXPECT_EQ(Out[Frame * OutChannels + Channel], Out[Frame * OutChannels]);
			}
			Heard.push_back(static_cast<float>(Out[Frame * OutChannels]) / 32768.f);
		}
	}
	return Heard;
}

double Decibels(double Ratio)
{
	return 20.0 * std::log10(Ratio);
}
} // namespace

// A tone the output rate carries keeps its level within half a decibel; one above the output's
// Nyquist frequency comes out at least 60 dB down, not folded back into the band; converting up,
// the tone's image above the input's Nyquist frequency is as far down.
TEST(RtcVoiceResampler, TheBandIsKeptAndWhatTheLowerRateCannotCarryIsRemoved)
{
	struct FCase
	{
		const char* Name;
		bool bToEngine;
		int Rate;
		size_t Channels;
		double Hz;
		bool bCarried;
	};
	const FCase Cases[] = {
		{"1 kHz to 16 kHz stereo", false, 16000, 2, 1000.0, true},
		{"3 kHz to 16 kHz mono", false, 16000, 1, 3000.0, true},
		{"8.5 kHz to 16 kHz", false, 16000, 2, 8500.0, false},
		{"10 kHz to 16 kHz", false, 16000, 2, 10000.0, false},
		{"20 kHz to 16 kHz", false, 16000, 1, 20000.0, false},
		{"1 kHz to 8 kHz", false, 8000, 1, 1000.0, true},
		{"5 kHz to 8 kHz", false, 8000, 1, 5000.0, false},
		{"1 kHz to 32 kHz", false, 32000, 2, 1000.0, true},
		{"17 kHz to 32 kHz", false, 32000, 2, 17000.0, false},
		{"1 kHz to 44.1 kHz", false, 44100, 2, 1000.0, true},
		{"23 kHz to 44.1 kHz", false, 44100, 2, 23000.0, false},
		{"1 kHz at 48 kHz stereo", false, 48000, 2, 1000.0, true},
		{"1 kHz from 16 kHz stereo", true, 16000, 2, 1000.0, true},
		{"1 kHz from 8 kHz", true, 8000, 1, 1000.0, true},
		{"1 kHz from 44.1 kHz", true, 44100, 1, 1000.0, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::vector<float> Heard = ThroughResampler(Case.bToEngine, Case.Rate, Case.Channels, Case.Hz, 100);
		ASSERT_FALSE(Heard.empty());
		const double Level = ToneAnalysis::Rms(Heard) / (Amplitude / std::sqrt(2.0));
		if (!Case.bCarried)
		{
			EXPECT_LE(Decibels(Level), -60.0);
			continue;
		}
		EXPECT_NEAR(Decibels(Level), 0.0, 0.5);
		if (Case.bToEngine)
		{
			const double Image = ToneAnalysis::PowerAt(Heard, kVoiceSampleRate, Case.Rate - Case.Hz);
			EXPECT_LE(10.0 * std::log10(Image / ToneAnalysis::PowerAt(Heard, kVoiceSampleRate, Case.Hz)), -60.0);
		}
	}
}

// The converter and its buffers are made with the stream's first block; later blocks of the same
// stream take no heap block on the audio thread.
TEST(RtcVoiceResampler, ASteadyStreamConvertsWithoutAllocating)
{
	FVoiceResampler Down;
	FVoiceResampler Up;
	int16 Block[kVoiceBlockFrames] = {};
	int16 Narrow[320] = {};
	int16 Wide[kVoiceBlockFrames] = {};
	Down.FromEngineRate(Block, 2, 16000, Narrow);
	Up.ToEngineRate(Narrow, 160, 2, 16000, Wide, kVoiceBlockFrames);
	FScopedAllocationCounter Counter;
	for (int Round = 0; Round < 50; ++Round)
	{
		Down.FromEngineRate(Block, 2, 16000, Narrow);
		EXPECT_EQ(Up.ToEngineRate(Narrow, 160, 2, 16000, Wide, kVoiceBlockFrames), kVoiceBlockFrames);
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
}

TEST(RtcAudioBlocks, AFullQueueDropsItsOldestBlockAndKeepsTheOrder)
{
	FAudioBlockQueue Queue(2, 4);
	const int16 First[] = {1, 2, 3, 4};
	const int16 Second[] = {5, 6};
	const int16 Third[] = {7};
	const int16 TooLarge[5] = {};
	EXPECT_TRUE(Queue.Push(First, 4));
	EXPECT_TRUE(Queue.Push(Second, 2));
	EXPECT_TRUE(Queue.Push(Third, 1));
	EXPECT_FALSE(Queue.Push(TooLarge, 5));
	EXPECT_EQ(Queue.DroppedBlocks(), 2u);
	int16 Out[4] = {};
	EXPECT_EQ(Queue.Pop(Out, 4), 2u);
	EXPECT_EQ(Out[1], 6);
	EXPECT_EQ(Queue.Pop(Out, 4), 1u);
	EXPECT_EQ(Out[0], 7);
	EXPECT_EQ(Queue.Pop(Out, 4), 0u);
}

// One block is pushed and one popped per round, as a decoder and a render thread at the same
// pace do, after a start that left the queue holding blocks (or full). The audio popped is at
// most one block behind the newest once a window of pops has shown the fill standing; a queue
// kept near empty, bursts included, loses nothing and never comes up empty.
TEST(RtcAudioBlocks, AStandingFillIsDroppedOldestFirstAndTheNewestIsPlayed)
{
	struct FCase
	{
		const char* Name;
		size_t Prefill;
		std::vector<int> PushesPerRound;
		uint64 Dropped;
		// From this round on, every pop gives a block at most MaxLag blocks older than the newest
		// (a trimmed queue keeps one block of margin).
		int SettledFrom;
		int16 MaxLag;
	};
	constexpr int W = static_cast<int>(FAudioBlockQueue::kTrimWindow);
	const FCase Cases[] = {
		{"KeptNearEmpty", 0, {1}, 0, 0, 0},
		{"BurstsOfTwo", 0, {2, 0}, 0, 0, 1},
		{"AStandingFill", 10, {1}, 9, W, 1},
		{"FullWhenPlayoutStarts", 30, {1}, 29, 0, 1},
		{"BurstsAfterAStandingFill", 8, {2, 0}, 7, W, 2},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FAudioBlockQueue Queue(20, 1);
		int16 Newest = 0;
		for (size_t Index = 0; Index < Case.Prefill; ++Index)
		{
			++Newest;
			Queue.Push(&Newest, 1);
		}
		for (int Round = 0; Round < 4 * W; ++Round)
		{
			for (int Push = 0; Push < Case.PushesPerRound[static_cast<size_t>(Round) % Case.PushesPerRound.size()]; ++Push)
			{
				++Newest;
				Queue.Push(&Newest, 1);
			}
			int16 Popped = 0;
			ASSERT_EQ(Queue.Pop(&Popped, 1), 1u) << "round " << Round;
			if (Round >= Case.SettledFrom)
			{
				ASSERT_LE(Newest - Popped, Case.MaxLag) << "round " << Round;
			}
		}
		EXPECT_EQ(Queue.DroppedBlocks(), Case.Dropped);
	}
}

TEST(RtcAudioBlocksConcurrency, OneWriterAndOneReaderPassEveryBlockThatWasNotDroppedInOrder)
{
	FAudioBlockQueue Queue(8, 2);
	constexpr int16 Blocks = 20000;
	std::atomic<bool> bDone{false};
	std::thread Writer([&] {
		for (int16 Index = 1; Index <= Blocks && Index > 0; ++Index)
		{
			const int16 Block[2] = {Index, static_cast<int16>(-Index)};
			Queue.Push(Block, 2);
		}
		bDone = true;
	});
	int16 Last = 0;
	uint64 Received = 0;
	bool bOrdered = true;
	for (;;)
	{
		int16 Block[2] = {};
		const bool bWasDone = bDone.load();
		if (Queue.Pop(Block, 2) == 2)
		{
			bOrdered = bOrdered && Block[0] > Last && Block[1] == -Block[0];
			Last = Block[0];
			++Received;
		}
		else if (bWasDone)
		{
			break;
		}
	}
	Writer.join();
	EXPECT_TRUE(bOrdered);
	EXPECT_EQ(Received + Queue.DroppedBlocks(), static_cast<uint64>(Blocks));
	// The newest block is never the one dropped.
	EXPECT_EQ(Last, Blocks);
}
