/*
 * Checks how the capture adapter turns device blocks into the chunks a request asks for: remixed,
 * converted down in rate and cut to size. The block tests call OnCapture on their own thread and
 * then read an FChunkLog, while the last test lets a started virtual device deliver the blocks.
 * The log's address travels in the request as ClientData, so a log is declared before its adapter
 * and outlives it. The fixture resets the virtual devices first and rebuilds the process-wide
 * input list after, because the adapter checks a requested index against that list.
 */
#include "AudioCaptureAudioUnit.h"
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "ScopedAllocationCounter.h"
#include "Hash/Crc32.h"
#include "TolvaneAudioInputStream.h"
#include "TolvaneInputDevices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace
{
// What AudioCallback received, chunk by chunk (the device thread writes, the test reads after).
struct FChunkLog
{
	// Both callbacks take it. A test that feeds OnCapture itself reads the fields without it,
	// since nothing else is writing by then.
	std::mutex Mutex;
	std::vector<int32> Frames;
	std::vector<float> Samples;
	// Channels and Rate hold the shape of the latest chunk, not of all of them; each chunk
	// overwrites them.
	int32 Channels = 0;
	int32 Rate = 0;
	int32 States = 0;

	static void OnChunk(const FTolvaneCaptureChunk* Chunk)
	{
		FChunkLog& Log = *static_cast<FChunkLog*>(Chunk->ClientData);
		std::lock_guard<std::mutex> Lock(Log.Mutex);
		EXPECT_EQ(Chunk->ApiVersion, 1);
		Log.Frames.push_back(Chunk->Frames);
		// The samples are interleaved, so a chunk of 240 frames in 2 channels appends 480 floats.
		// They are copied because the test reads them after the callback has returned.
		Log.Samples.insert(Log.Samples.end(), Chunk->Samples, Chunk->Samples + Chunk->Frames * Chunk->Channels);
		Log.Channels = Chunk->Channels;
		Log.Rate = Chunk->SampleRate;
	}
	static void OnState(const FTolvaneDeviceState* State)
	{
		FChunkLog& Log = *static_cast<FChunkLog*>(State->ClientData);
		std::lock_guard<std::mutex> Lock(Log.Mutex);
		EXPECT_EQ(State->ApiVersion, 1);
		++Log.States;
	}
	// Takes no lock, so call it once no callback can run.
	int32 TotalFrames() const { return std::accumulate(Frames.begin(), Frames.end(), 0); }
};

// The request keeps Log's address, not a copy. Zero for Channels keeps the device's channel count,
// zero for FramesPerChunk gives one chunk per block, and the index -1 stands for the default
// input.
FTolvaneInputDeviceRequest MakeRequest(FChunkLog& Log, float Rate, int32 Channels, int32 FramesPerChunk, int32 DeviceIndex = -1)
{
	FTolvaneInputDeviceRequest Request;
	Request.ClientData = &Log;
	Request.AudioCallback = &FChunkLog::OnChunk;
	Request.StateCallback = &FChunkLog::OnState;
	Request.FramesPerChunk = FramesPerChunk;
	Request.TargetChannels = Channels;
	Request.DeviceIndex = DeviceIndex;
	Request.TargetSampleRate = Rate;
	return Request;
}

// The voice layer's list as it would build it from the capture stream's devices.
void ListInputDevices()
{
	FAudioCaptureAudioUnitStream Stream;
	TArray<FCaptureDeviceInfo> Devices;
	Stream.GetInputDevices(Devices);
	// Taken after the devices are gathered and held to the end of the function, so that a reader
	// under the same mutex never meets a half-filled list.
	FScopedMutexLock Lock(Tolvane::GetInputDeviceListMutex());
	TArray<Tolvane::FInputDeviceInfo>& List = Tolvane::GetInputDeviceList();
	List.Reset();
	for (const FCaptureDeviceInfo& Device : Devices)
	{
		Tolvane::FInputDeviceInfo Entry;
		// The hash is of the display name, not the device id, with the seed the list prescribes;
		// another text or seed would make a listed device look like a changed one.
		Entry.NameHash = HashWideStringCrc32(*Device.DeviceName, 0);
		Entry.NumChannels = Device.InputChannels;
		Entry.SampleRate = static_cast<float>(Device.PreferredSampleRate);
		Entry.bIsDefault = Device.bDeviceFlag ? 1 : 0;
		List.Add(Entry);
	}
}

// Count is in samples, so callers multiply frames by channels.
std::vector<float> Ramp(int32 Count, float Step)
{
	std::vector<float> Samples(static_cast<size_t>(Count));
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// The ramp starts again after 1000 samples, which keeps long blocks within range: a step
		// of 0.001 peaks at 0.999 and a step of 0.0005 at 0.4995.
		Samples[static_cast<size_t>(Index)] = Step * static_cast<float>(Index % 1000);
	}
	return Samples;
}

class TolvaneAudioInputStreamTest : public testing::Test
{
protected:
	TolvaneAudioInputStreamTest()
	{
		LoadAudioCaptureAudioUnitModule();
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::UseManualClock(true);
		// Comes last, as it records the devices that the reset has just put in place.
		ListInputDevices();
	}
	~TolvaneAudioInputStreamTest() override
	{
		FVirtualAudioDevices::Reset();
		FScopedMutexLock Lock(Tolvane::GetInputDeviceListMutex());
		// The list is process-wide and would otherwise carry this test's devices into the next
		// one.
		Tolvane::GetInputDeviceList().Reset();
	}
};

// One row: what the device delivers (block sizes, channels, rate) and what the voice layer asks
// for; the chunks that must come out.
struct FReshapeCase
{
	const char* Name;
	std::vector<int32> Blocks;
	int32 Channels;
	int32 Rate;
	float TargetRate;
	int32 TargetChannels;
	int32 FramesPerChunk;
	std::vector<int32> ExpectedChunks;
	int32 ExpectedChannels;
	int32 ExpectedRate;
	// Each output sample from the input samples, when the rate is unchanged; null otherwise.
	float (*Expected)(const std::vector<float>& In, size_t Frame, int32 Channel, int32 InChannels);
};

float SameSample(const std::vector<float>& In, size_t Frame, int32 Channel, int32 InChannels)
{
	// Interleaved position: frame 2, channel 1 of a stereo block is sample 2 * 2 + 1 = 5.
	return In[Frame * static_cast<size_t>(InChannels) + static_cast<size_t>(Channel)];
}
float MonoCopiedToBoth(const std::vector<float>& In, size_t Frame, int32, int32)
{
	return In[Frame];
}
float HalfTheStereoSum(const std::vector<float>& In, size_t Frame, int32, int32)
{
	return 0.5f * (In[2 * Frame] + In[2 * Frame + 1]);
}

TEST_F(TolvaneAudioInputStreamTest, BlocksAreReshapedAsTheRequestAsks)
{
	// In the first row 480 frames at 48000 Hz become 480 / 3 = 160 at 16000 Hz, one chunk per
	// block. A target above the device rate is not converted up: 96000 asked of a 48000 device
	// still reports 48000.
	const FReshapeCase Cases[] = {
		{"Mono48kTo16kIn160FrameChunks", {480, 480, 480}, 1, 48000, 16000.f, 1, 160, {160, 160, 160}, 1, 16000, nullptr},
		{"RequestAtTheDeviceRatePassesThrough", {480, 480}, 1, 48000, 48000.f, 1, 480, {480, 480}, 1, 48000, &SameSample},
		{"RequestAboveTheDeviceRatePassesThrough", {480}, 1, 48000, 96000.f, 0, 0, {480}, 1, 48000, &SameSample},
		{"TwoChannelsFromMonoAtFullLevel", {480}, 1, 48000, 48000.f, 2, 240, {240, 240}, 2, 48000, &MonoCopiedToBoth},
		{"OneChannelFromStereoIsTheMean", {480}, 2, 48000, 48000.f, 1, 0, {480}, 1, 48000, &HalfTheStereoSum},
		{"NoChunkSizeGivesOneChunkPerBlock", {480, 256, 1000}, 1, 48000, 48000.f, 0, 0, {480, 256, 1000}, 1, 48000, &SameSample},
	};
	for (const FReshapeCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		FChunkLog Chunks;
		Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, Case.TargetRate, Case.TargetChannels, Case.FramesPerChunk), 3);
		EXPECT_TRUE(Adapter.IsOpened());
		std::vector<float> All;
		for (int32 Frames : Case.Blocks)
		{
			const std::vector<float> Block = Ramp(Frames * Case.Channels, 0.001f);
			Adapter.OnCapture(Block.data(), Frames, Case.Channels, Case.Rate);
			All.insert(All.end(), Block.begin(), Block.end());
		}
		EXPECT_EQ(Chunks.Frames, Case.ExpectedChunks);
		EXPECT_EQ(Chunks.Channels, Case.ExpectedChannels);
		EXPECT_EQ(Chunks.Rate, Case.ExpectedRate);
		if (Case.Expected != nullptr)
		{
			// Must hold before the loop, which indexes Samples by the expected channel count.
			ASSERT_EQ(Chunks.Samples.size(), static_cast<size_t>(Chunks.TotalFrames() * Case.ExpectedChannels));
			for (size_t Frame = 0; Frame < static_cast<size_t>(Chunks.TotalFrames()); ++Frame)
			{
				for (int32 Channel = 0; Channel < Case.ExpectedChannels; ++Channel)
				{
					// Compared exactly: without a rate conversion the values must come through
					// unrounded.
					ASSERT_EQ(Chunks.Samples[Frame * static_cast<size_t>(Case.ExpectedChannels) + static_cast<size_t>(Channel)],
						Case.Expected(All, Frame, Channel, Case.Channels))
						<< Frame << "," << Channel;
				}
			}
		}
		// A valid ratio converts without a word.
		EXPECT_EQ(Log.Text(), "");
	}
}

// Blocks of every size, one of a whole second, lose nothing but the converter's few frames of
// latency: the converter's output is sized for each block and what it leaves is fed again.
TEST_F(TolvaneAudioInputStreamTest, MixedBlockSizesThroughAHalvingConversionLoseNoFrames)
{
	// The blocks are fed at 96000 Hz, so 96000 frames are one second. The odd sizes 17, 1, 96001
	// and 333 do not halve evenly and leave input over for the next block.
	const std::vector<int32> Sequences[] = {
		{480, 960, 96000, 17, 4800, 1, 96001, 333},
		// A first block longer than a second.
		{96001, 480, 96000},
	};
	for (const std::vector<int32>& Blocks : Sequences)
	{
		SCOPED_TRACE(Blocks.front());
		FChunkLog Chunks;
		Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, 48000.f, 1, 0), 3);
		int32 Total = 0;
		for (int32 Frames : Blocks)
		{
			const std::vector<float> Block = Ramp(Frames, 0.0005f);
			Adapter.OnCapture(Block.data(), Frames, 1, 96000);
			Total += Frames;
		}
		EXPECT_EQ(Chunks.Rate, 48000);
		// The first sequence sums to 198592 frames, half of which is 99296, so 99294 to 99297
		// frames pass. Frames dropped at each block boundary would soon add up to more than that.
		EXPECT_LE(Chunks.TotalFrames(), Total / 2 + 1);
		EXPECT_GE(Chunks.TotalFrames(), Total / 2 - 2);
	}
}

// Blocks of uneven sizes, each larger one growing the ring, come out as whole chunks of the
// numbered samples in order: what the ring held when it grew is kept, nothing is lost or repeated.
TEST_F(TolvaneAudioInputStreamTest, UnevenBlocksComeOutAsChunksOfEverySampleInOrder)
{
	struct FCase
	{
		const char* Name;
		std::vector<int32> Blocks;
		int32 Channels;
		int32 FramesPerChunk;
	};
	// In the first row 150 frames are too few for a chunk and wait in the ring; 170 more make 320,
	// exactly two chunks. The second row sums to 4661 frames: 29 chunks, with 21 frames left
	// waiting.
	const FCase Cases[] = {
		{"OneLargerBlock", {150, 170}, 1, 160},
		{"GrowingAndShrinking", {150, 170, 1, 480, 33, 1000, 7, 2500, 159, 161}, 1, 160},
		{"StereoGrowing", {100, 250, 90, 700, 3}, 2, 160},
		{"ChunksLargerThanBlocks", {10, 20, 30, 40, 500, 25}, 1, 480},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FChunkLog Chunks;
		Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, 48000.f, Case.Channels, Case.FramesPerChunk), 3);
		// Counts samples rather than frames, so in stereo the two channels carry different numbers
		// and a swap would show.
		int32 Next = 0;
		for (int32 Frames : Case.Blocks)
		{
			std::vector<float> Block(static_cast<size_t>(Frames * Case.Channels));
			// Whole numbers this small are exact in a float, which allows the exact comparison
			// below.
			std::iota(Block.begin(), Block.end(), static_cast<float>(Next));
			Next += Frames * Case.Channels;
			Adapter.OnCapture(Block.data(), Frames, Case.Channels, 48000);
		}
		const int32 TotalFrames = Next / Case.Channels;
		// The division drops the remainder: frames short of a whole chunk are not delivered.
		EXPECT_EQ(Chunks.Frames, std::vector<int32>(static_cast<size_t>(TotalFrames / Case.FramesPerChunk), Case.FramesPerChunk));
		for (size_t Index = 0; Index < Chunks.Samples.size(); ++Index)
		{
			ASSERT_EQ(Chunks.Samples[Index], static_cast<float>(Index)) << "sample " << Index;
		}
	}
}

// The capture thread allocates only while its buffers grow: a steady stream of equal blocks
// through remix, conversion and chunking takes no heap block.
TEST_F(TolvaneAudioInputStreamTest, SteadyBlocksAllocateNothing)
{
	FChunkLog Chunks;
	Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, 48000.f, 1, 480), 3);
	// 960 stereo frames at 96000 Hz become 480 mono frames at 48000 Hz, the size of one chunk, so
	// remix, conversion and chunking all run for each block.
	const std::vector<float> Block = Ramp(960 * 2, 0.0005f);
	for (int32 Warm = 0; Warm < 3; ++Warm)
	{
		Adapter.OnCapture(Block.data(), 960, 2, 96000);
	}
	// Starts after the warm-up blocks, so that the first growth of the buffers is not counted.
	FScopedAllocationCounter Counter;
	for (int32 Steady = 0; Steady < 20; ++Steady)
	{
		Adapter.OnCapture(Block.data(), 960, 2, 96000);
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
	// Shows that chunks really came out: 23 blocks give at most 23 chunks, and the bound leaves
	// room for the converter's latency.
	EXPECT_GE(Chunks.Frames.size(), 20u);
}

TEST_F(TolvaneAudioInputStreamTest, AnIndexThatNoLongerNamesTheListedDeviceOpensTheDefault)
{
	// Joins the list after the default input, at index 1.
	FVirtualAudioDevices::AddInputDevice({FString(u"Mic"), FString(u"USB Mic"), 1, 48000, false});
	ListInputDevices();
	struct FCase
	{
		const char* Name;
		int32 Requested;
		bool bRenameListed;
		int32 Expected;
	};
	const FCase Cases[] = {
		{"Negative", -5, false, -1},
		{"Listed", 1, false, 1},
		{"BeyondTheList", 2, false, -1},
		{"NameHashDiffers", 1, true, -1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Lists anew for each row, which also undoes a hash changed by an earlier one.
		ListInputDevices();
		if (Case.bRenameListed)
		{
			FScopedMutexLock Lock(Tolvane::GetInputDeviceListMutex());
			// The index stays within the list, but its hash no longer matches the device there, so
			// the adapter must fall back to -1.
			Tolvane::GetInputDeviceList()[1].NameHash = HashWideStringCrc32(u"Another Mic", 0);
		}
		FChunkLog Chunks;
		Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, 16000.f, 1, 160, Case.Requested), 3);
		EXPECT_TRUE(Adapter.IsOpened());
		EXPECT_EQ(Adapter.GetChosenDeviceIndex(), Case.Expected);
	}
}

TEST(TolvaneRemixChannels, GainIsTheChannelRatioCappedAtOne)
{
	struct FCase
	{
		const char* Name;
		std::vector<float> In;
		int32 InChannels;
		int32 OutChannels;
		std::vector<float> Expected;
	};
	// Each output is the sum of the frame's inputs times the gain. Two to one: 0.5 * (0.2 + 0.4) =
	// 0.3. One to two: the ratio 2 is capped at 1, so 0.5 stays 0.5. Four to two: 0.5 * 1.0 = 0.5
	// in both channels.
	const FCase Cases[] = {
		{"StereoToMono", {0.2f, 0.4f, -1.f, 1.f}, 2, 1, {0.3f, 0.f}},
		{"MonoToStereo", {0.5f, -0.25f}, 1, 2, {0.5f, 0.5f, -0.25f, -0.25f}},
		{"FourToTwo", {0.1f, 0.2f, 0.3f, 0.4f}, 4, 2, {0.5f, 0.5f}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const int32 Frames = static_cast<int32>(Case.In.size()) / Case.InChannels;
		// Filled with 9 so that an output left unwritten, or added to instead of set, fails the
		// comparison.
		std::vector<float> Out(static_cast<size_t>(Frames * Case.OutChannels), 9.f);
		Tolvane::RemixChannels(Case.In.data(), Out.data(), Frames, Case.InChannels, Case.OutChannels);
		ASSERT_EQ(Out.size(), Case.Expected.size());
		for (size_t Index = 0; Index < Out.size(); ++Index)
		{
			EXPECT_FLOAT_EQ(Out[Index], Case.Expected[Index]) << Index;
		}
	}
}

class TolvaneAudioInputStreamConcurrency : public TolvaneAudioInputStreamTest
{
};

TEST_F(TolvaneAudioInputStreamConcurrency, TheDevicesBlocksArriveAsChunksAndALostDeviceIsReported)
{
	// 1920 samples at 48000 Hz last 40 ms, as long as the first clock step below.
	std::vector<float> Sine(4 * 480);
	for (size_t Index = 0; Index < Sine.size(); ++Index)
	{
		Sine[Index] = 0.5f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 440.0 * static_cast<double>(Index) / 48000.0));
	}
	FVirtualAudioDevices::InjectSamples(u"Default", Sine.data(), static_cast<int32>(Sine.size()));
	// Declared outside the inner block: the adapter is destroyed at its end, and the log is read
	// after that.
	FChunkLog Chunks;
	{
		Tolvane::AudioInputStream Adapter(MakeRequest(Chunks, 16000.f, 1, 160), 3);
		ASSERT_TRUE(Adapter.IsOpened());
		ASSERT_TRUE(Adapter.GetStream()->StartCapture());
		FVirtualAudioDevices::AdvanceClock(40);
		FVirtualAudioDevices::RemoveInputDevice(u"Default");
		FVirtualAudioDevices::AdvanceClock(20);
		EXPECT_TRUE(Adapter.GetStream()->IsCaptureDeviceDisconnected());
	}
	std::lock_guard<std::mutex> Lock(Chunks.Mutex);
	EXPECT_EQ(Chunks.States, 1);
	EXPECT_EQ(Chunks.Rate, 16000);
	EXPECT_EQ(Chunks.Channels, 1);
	// 40 ms at 16000 Hz are 640 frames, four chunks at the most; asking for three allows for the
	// converter's latency.
	ASSERT_GE(Chunks.Frames.size(), 3u);
	for (int32 Frames : Chunks.Frames)
	{
		EXPECT_EQ(Frames, 160);
	}
	// The sine keeps its level through the conversion.
	float Peak = 0.f;
	for (float Sample : Chunks.Samples)
	{
		Peak = std::max(Peak, std::fabs(Sample));
	}
	// At 16000 Hz neighbouring samples of a 440 Hz sine lie 9.9 degrees apart, so sampling alone
	// lowers the peak by less than half a percent; the tolerance is wider than that.
	EXPECT_NEAR(Peak, 0.5f, 0.02f);
}
} // namespace
