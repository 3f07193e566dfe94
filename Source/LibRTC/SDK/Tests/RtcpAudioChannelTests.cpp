// The RTCP audio channels over a recording transport: the format and buffer checks as tables with
// their exact lines, what a push and a pop hand the engine's transport, when they drop, and how an
// incoming channel's sink reaches it and leaves its track.
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "RtcpAudioFakes.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "ScopedAllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// Expected lines are compared whole, with category and level, so a changed log level fails these
// tests as well as changed wording.
const std::string FormatPrefix = "LogQNVRTC: Warning: LibRTCAudio: CheckStreamFormat. ";
const std::string BufferPrefix = "LogQNVRTC: Warning: LibRTCAudio: CheckAudioBuffer. ";

// The checks do not stop at the first failure: 7950 Hz is both fractional and too low, and must
// log both warnings.
TEST(RtcpAudioChecks, AStreamFormatFailsEachTestItBreaksWithItsOwnWarning)
{
	struct FCase
	{
		uint32 Rate;
		uint32 Channels;
		int32 Expected;
		// In the order they are logged; empty means the check must stay silent.
		std::vector<std::string> Lines;
	};
	// A rate passes the whole-number test when it divides by 100. 44050 / 100 = 440.5 fails it,
	// while 7900 / 100 = 79 passes and breaks only the minimum.
	const FCase Cases[] = {
		{48000, 2, 0, {}},
		{8000, 1, 0, {}},
		// 10 ms of 44.1 kHz is 441 samples: a whole number.
		{44100, 1, 0, {}},
		{44050, 1, 4, {FormatPrefix + "The amount of samples is not an integer. Sample rate: 44050"}},
		{7900, 1, 4, {FormatPrefix + "The sample rate 7900 is below the minimum of 8000"}},
		{7950, 2, 4,
			{FormatPrefix + "The amount of samples is not an integer. Sample rate: 7950",
				FormatPrefix + "The sample rate 7950 is below the minimum of 8000"}},
		{48000, 3, 4, {FormatPrefix + "The number of channels is 3, while the supported amount is either 1 or 2"}},
		{48000, 0, 4, {FormatPrefix + "The number of channels is 0, while the supported amount is either 1 or 2"}},
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.Rate) + " Hz, " + std::to_string(Case.Channels) + " channels");
		// A new capture for each row keeps the lines of earlier rows out of the comparison.
		FCapturedLogLines Log;
		EXPECT_EQ(CheckStreamFormat({Case.Rate, Case.Channels}), Case.Expected);
		// Read before the client's check runs below, because this capture is still in scope then.
		EXPECT_EQ(LinesWith(Log, "CheckStreamFormat"), Case.Lines);
		// The RTCP client's check, which the platform calls, is the same check with the same lines.
		FCapturedLogLines ClientLog;
		EXPECT_EQ(FRtcpClient::Get()->CheckStreamFormat({Case.Rate, Case.Channels}), Case.Expected);
		EXPECT_EQ(LinesWith(ClientLog, "CheckStreamFormat"), Case.Lines);
	}
}

// Unlike the format check, this one reports a single failure. The bound comes first: 3841 x 2 =
// 7682 is over 7680, so only that line appears although the length is wrong too.
TEST(RtcpAudioChecks, ABufferPassesOnlyWithExactlyTenMillisecondsWithinTheBound)
{
	struct FCase
	{
		int32 SampleCount;
		uint32 Rate;
		uint32 Channels;
		int32 Expected;
		std::string Line;
	};
	// 3840 x 2 = 7680 just meets the bound, but 3840 / 2 x 100 = 192000 is not 48000. 881 / 2
	// drops to 440, and 440 x 100 = 44000, so that row passes. The negative count is refused by
	// the bound, not by the 10 ms test.
	const FCase Cases[] = {
		// 960 x 2 = 1920 is within 7680; 960 / 2 x 100 = 48000.
		{960, 48000, 2, 0, ""},
		{80, 8000, 1, 0, ""},
		{881, 44000, 2, 0, ""},
		{3840, 48000, 2, 4, BufferPrefix + "The count of samples 3840 is not equal to samples for 10 ms 48000"},
		{3841, 48000, 2, 4, BufferPrefix + "The count of samples 3841 multiplied by all channels 2 is under the maximum of 7680"},
		{7680, 768000, 1, 0, ""},
		{-2, 48000, 1, 4, BufferPrefix + "The count of samples -2 multiplied by all channels 1 is under the maximum of 7680"},
		{479, 48000, 1, 4, BufferPrefix + "The count of samples 479 is not equal to samples for 10 ms 48000"},
	};
	FRtcpLogLevels Levels;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.SampleCount) + " samples at " + std::to_string(Case.Rate));
		FCapturedLogLines Log;
		// The data pointer is null even in rows that pass, so this check judges only the numbers.
		// A null pointer is refused by PushFrame and PopFrame, as their own tests show.
		EXPECT_EQ(CheckAudioBuffer({nullptr, Case.SampleCount, Case.Rate, Case.Channels}, {Case.Rate, Case.Channels}), Case.Expected);
		// A row without a line must become an empty list, not a list holding one empty string.
		EXPECT_EQ(LinesWith(Log, "CheckAudioBuffer"), Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
	}
}

// GoogleTest builds a new fixture for each test, so registration, started directions and recorded
// calls do not carry over.
class RtcpAudioChannels : public ::testing::Test
{
protected:
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	TStrongPtr<FFakeAudioTrack> Track = MakeStrong<FFakeAudioTrack>();
	FRecordingAudioTransport Transport;
	FRtcpLogLevels Levels;

	// Each direction is initialised before it is started. Tests of dropped audio leave this out or
	// call it late, because a stopped module is what they examine.
	void StartBoth()
	{
		Module->RegisterAudioCallback(&Transport);
		Module->InitRecording();
		Module->StartRecording();
		Module->InitPlayout();
		Module->StartPlayout();
	}
};

TEST_F(RtcpAudioChannels, AValidPushReachesTheTransportInPlaceAsSamplesPerChannel)
{
	StartBoth();
	FRtcpOutgoingAudioChannel Channel(Module, Track);
	// 10 ms of 48 kHz stereo: 480 samples for each of 2 channels, interleaved.
	std::vector<int16> Samples(960, 7);
	EXPECT_TRUE(Channel.PushFrame({Samples.data(), 960, 48000, 2}));
	const std::vector<FRecordedCall> Calls = Transport.RecordedCalls();
	ASSERT_EQ(Calls.size(), 1u);
	// The same address shows that the samples were passed on without a copy.
	EXPECT_EQ(Calls[0].Samples, Samples.data());
	EXPECT_EQ(Calls[0].SamplesPerChannel, 480u);
	// One 16-bit sample for each of the two channels: 2 x 2 = 4 bytes.
	EXPECT_EQ(Calls[0].BytesPerSample, 4u);
	EXPECT_EQ(Calls[0].Channels, 2u);
	EXPECT_EQ(Calls[0].SampleRate, 48000u);
	EXPECT_EQ(Calls[0].TotalDelayMs, 0u);
	EXPECT_EQ(Calls[0].ClockDrift, 0);
	EXPECT_EQ(Calls[0].MicLevel, 0u);
	EXPECT_FALSE(Calls[0].bKeyPressed);
}

TEST_F(RtcpAudioChannels, APushIsRefusedWithOneLineOrDroppedAsAccepted)
{
	struct FCase
	{
		const char* Name;
		bool bNullData;
		int32 SampleCount;
		uint32 Rate;
		uint32 Channels;
		bool bExpected;
		const char* Line;
		// Text that must not be logged, or null when there is nothing to rule out.
		const char* Absent;
	};
	// The format is judged before the count, so an empty frame at 44050 Hz is reported for its
	// format alone. 1440 is a proper 10 ms for three channels, leaving the channel count as the
	// only fault. 1920 / 2 x 100 = 96000 does not match 48000.
	const FCase Cases[] = {
		{"empty frame", false, 0, 48000, 2, false, "LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': empty capture frame", nullptr},
		{"empty frame of a bad format", false, 0, 44050, 2, false, "LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': Invalid outgoing audio format",
			"empty capture frame"},
		{"three channels", false, 1440, 48000, 3, false, "LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': Invalid outgoing audio format",
			nullptr},
		{"20 ms", false, 1920, 48000, 2, false, "LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': Invalid buffer size", nullptr},
		{"no data behind a count", true, 960, 48000, 2, false, "LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': Invalid buffer size", nullptr},
	};
	StartBoth();
	FRtcpOutgoingAudioChannel Channel(Module, Track);
	std::vector<int16> Samples(1920, 1);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(Channel.PushFrame({Case.bNullData ? nullptr : Samples.data(), Case.SampleCount, Case.Rate, Case.Channels}), Case.bExpected);
		EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		if (Case.Absent)
		{
			EXPECT_FALSE(Log.HasLineContaining(Case.Absent)) << Log.Text();
		}
	}
	// Recording is running here, so an empty list means the frames were refused and not merely
	// dropped.
	EXPECT_TRUE(Transport.RecordedCalls().empty());
}

TEST_F(RtcpAudioChannels, AValidPushAndPopAllocateNothing)
{
	StartBoth();
	FRtcpOutgoingAudioChannel Outgoing(Module, Track);
	TStrongPtr<FRtcpIncomingAudioChannel> Incoming = FRtcpIncomingAudioChannel::Create(Module, Track, [](const FAudioFrame&) {});
	std::vector<int16> Samples(960, 5);
	std::vector<int16> Buffer(960);
	// Declared after the channels and vectors, whose own allocations would otherwise be counted.
	FScopedAllocationCounter Counter;
	for (int Frame = 0; Frame < 10; ++Frame)
	{
		EXPECT_TRUE(Outgoing.PushFrame({Samples.data(), 960, 48000, 2}));
		EXPECT_TRUE(Incoming->PopFrame(Buffer.data(), 960, {48000, 2}).Ok);
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
}

// Of the five pushes only the fourth, made between StartRecording and StopRecording, arrives. A
// registered transport and InitRecording are not enough, yet the caller gets true each time.
TEST_F(RtcpAudioChannels, WithoutTransportOrRecordingAPushIsAcceptedAndDropped)
{
	FRtcpOutgoingAudioChannel Channel(Module, Track);
	std::vector<int16> Samples(480, 1);
	const FAudioFrame Frame{Samples.data(), 480, 48000, 1};
	EXPECT_TRUE(Channel.PushFrame(Frame));
	Module->RegisterAudioCallback(&Transport);
	EXPECT_TRUE(Channel.PushFrame(Frame));
	Module->InitRecording();
	EXPECT_TRUE(Channel.PushFrame(Frame));
	EXPECT_TRUE(Transport.RecordedCalls().empty());
	Module->StartRecording();
	EXPECT_TRUE(Channel.PushFrame(Frame));
	Module->StopRecording();
	EXPECT_TRUE(Channel.PushFrame(Frame));
	EXPECT_EQ(Transport.RecordedCalls().size(), 1u);
}

// Muting works through the track's enabled flag, so it needs neither a transport nor a started
// module.
TEST_F(RtcpAudioChannels, MutingDisablesTheLocalTrackAndUnmutingEnablesIt)
{
	FRtcpOutgoingAudioChannel Channel(Module, Track);
	Channel.SetMuted(true);
	EXPECT_FALSE(Track->enabled());
	Channel.SetMuted(false);
	EXPECT_TRUE(Track->enabled());
}

TEST_F(RtcpAudioChannels, APopFillsTheCallersBufferWithWhatTheTransportWrote)
{
	TStrongPtr<FRtcpIncomingAudioChannel> Channel = FRtcpIncomingAudioChannel::Create(Module, Track, [](const FAudioFrame&) {});
	// The fill of -1 shows whether a pop wrote to the buffer.
	std::vector<int16> Buffer(960, -1);
	// Nothing asked for before playout: no samples, the buffer as it was.
	FRtcpPopResult Result = Channel->PopFrame(Buffer.data(), 960, {48000, 2});
	// Ok with zero samples means nothing was played; a refused pop returns Ok as false.
	EXPECT_TRUE(Result.Ok);
	EXPECT_EQ(Result.Samples, 0);
	EXPECT_EQ(Buffer[0], -1);
	StartBoth();
	Result = Channel->PopFrame(Buffer.data(), 960, {48000, 2});
	EXPECT_TRUE(Result.Ok);
	EXPECT_EQ(Result.Samples, 960);
	// Checking the last sample shows that the whole buffer was filled.
	EXPECT_EQ(Buffer[959], Transport.Fill);
	const std::vector<FRecordedCall> Calls = Transport.PlayedCalls();
	// The pop before playout never reached the transport, so only one call is recorded.
	ASSERT_EQ(Calls.size(), 1u);
	EXPECT_EQ(Calls[0].SamplesPerChannel, 480u);
	EXPECT_EQ(Calls[0].BytesPerSample, 4u);
	EXPECT_EQ(Calls[0].Channels, 2u);
	EXPECT_EQ(Calls[0].SampleRate, 48000u);
	Module->StopPlayout();
	// Restores the marker that the successful pop overwrote.
	Buffer.assign(960, -1);
	Result = Channel->PopFrame(Buffer.data(), 960, {48000, 2});
	EXPECT_TRUE(Result.Ok && Result.Samples == 0 && Buffer[0] == -1);
}

TEST_F(RtcpAudioChannels, APopIsRefusedWithOneLine)
{
	struct FCase
	{
		const char* Name;
		bool bNullBuffer;
		uint32 Capacity;
		FRtcpStreamFormat Format;
		const char* Line;
	};
	// 441 samples at 44050 Hz fail on the format before the size matters. For 16 kHz stereo, 960 /
	// 2 x 100 = 48000 does not match 16000; 320 samples would.
	const FCase Cases[] = {
		{"bad format", false, 441, {44050, 1}, "LogQNVRTC: Verbose: LibRTCCore: 'PopFrame': Invalid incoming audio format"},
		{"10 ms of another rate", false, 960, {16000, 2}, "LogQNVRTC: Verbose: LibRTCCore: 'PopFrame': Invalid buffer size"},
		{"no buffer", true, 960, {48000, 2}, "LogQNVRTC: Verbose: LibRTCCore: 'PopFrame': Invalid buffer size"},
	};
	StartBoth();
	TStrongPtr<FRtcpIncomingAudioChannel> Channel = FRtcpIncomingAudioChannel::Create(Module, Track, [](const FAudioFrame&) {});
	std::vector<int16> Buffer(960, -1);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_FALSE(Channel->PopFrame(Case.bNullBuffer ? nullptr : Buffer.data(), Case.Capacity, Case.Format).Ok);
		EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
	}
	EXPECT_TRUE(Transport.PlayedCalls().empty());
}

TEST_F(RtcpAudioChannels, TheSinkHandsEachDecodedBlockToItsChannelFromItsAttachUntilTheChannelGoes)
{
	// Declared before the channel because the callback holds a reference to it and must not
	// outlive it.
	std::vector<FAudioFrame> Frames;
	TStrongPtr<FRtcpIncomingAudioChannel> Channel =
		FRtcpIncomingAudioChannel::Create(Module, Track, [&](const FAudioFrame& Frame) { Frames.push_back(Frame); });
	// Create alone attaches nothing; AttachSink is a separate step, and blocks delivered before it
	// would not reach the callback.
	EXPECT_EQ(Track->SinkCount(), 0u);
	FCapturedLogLines Log;
	Channel->AttachSink();
	ASSERT_EQ(Track->SinkCount(), 1u);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCAudio: AsyncAddSink")) << Log.Text();
	std::vector<int16> Block(960, 3);
	// The track counts samples per channel and the frame counts them all: 480 x 2 = 960.
	Track->Deliver(Block.data(), 48000, 2, 480);
	ASSERT_EQ(Frames.size(), 1u);
	// The frame points into the delivered block, so a kept frame is readable only while that block
	// lives.
	EXPECT_EQ(Frames[0].Data, Block.data());
	EXPECT_EQ(Frames[0].SampleCount, 960);
	EXPECT_EQ(Frames[0].SampleRate, 48000u);
	EXPECT_EQ(Frames[0].Channels, 2u);
	// Drops the test's reference. The sink must leave the track with the channel, or the next
	// delivery would reach a channel that is gone.
	Channel = nullptr;
	EXPECT_EQ(Track->SinkCount(), 0u);
	Track->Deliver(Block.data(), 48000, 2, 480);
	EXPECT_EQ(Frames.size(), 1u);
}
} // namespace
