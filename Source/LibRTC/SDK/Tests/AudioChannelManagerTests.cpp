// The audio channel manager over real RTCP audio channels on a recording transport and over links a
// test sets up: the frame examples for push and pop as tables, what each missing piece (link,
// record, RTCP channel) answers and logs, mutes, a migration's previous channel, a pop without a
// buffer; the control path's queued tasks over a recording channel service; the codec setting.
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Platform/LibrarySettings.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "RtcpAudioFakes.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"
#include "FreshProcess.h"
#include "Services/ChannelService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

namespace
{
// The session and conference that the links, pushes and pops of these tests share. Tests that need
// an unknown conference use 99, for which no link or conference is ever made.
constexpr uint64 FrameSession = 1;
constexpr uint64 FrameConference = 10;

// Records what the queued tasks ask of the channel service; mutes complete at once.
class FAudioTaskChannelService final : public FChannelService
{
public:
	// The base gets null for all five constructor arguments, so only the methods overridden below
	// are meant to be reached. A task that calls another method of the service would run the
	// base's code without what it depends on.
	FAudioTaskChannelService()
		: FChannelService(nullptr, nullptr, nullptr, nullptr, nullptr)
	{
	}

	// An absent reason is written as "none", so it cannot be confused with a reason of 0. The
	// completion is invoked before the method returns; a test can therefore check the result as
	// soon as it has run the queued task.
	void MuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, TMaybe<int32> Reason,
		FOnCompleted OnCompleted) override
	{
		Calls.push_back("MuteAudio reason " + (Reason.HasValue() ? std::to_string(Reason.Get()) : std::string("none")));
		EXPECT_TRUE(Record);
		OnCompleted.Invoke(EResultCode::Success);
	}
	void UnmuteAudio(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingAudioChannel>& Record, FOnCompleted OnCompleted) override
	{
		Calls.push_back("UnmuteAudio");
		EXPECT_TRUE(Record);
		OnCompleted.Invoke(EResultCode::Success);
	}
	// The three processing switches have no completion, so the recorded text is the only trace
	// they leave. The manager's bool arrives here as a number: enabled is "UpdateAEC 1", disabled
	// "UpdateAEC 0".
	void UpdateAEC(const TStrongPtr<FConference>&, int32 Mode) override { Calls.push_back("UpdateAEC " + std::to_string(Mode)); }
	void UpdateNS(const TStrongPtr<FConference>&, int32 Mode) override { Calls.push_back("UpdateNS " + std::to_string(Mode)); }
	void UpdateAGC(const TStrongPtr<FConference>&, int32 Mode) override { Calls.push_back("UpdateAGC " + std::to_string(Mode)); }

	// In call order. The service lives as long as the fixture, so a test that loops over cases
	// clears this at the start of each one.
	std::vector<std::string> Calls;
};

// The conference's links and records over one device module whose transport records every push and
// plays a known value.
class FAudioFrameFixture : public ::testing::Test
{
protected:
	// The transport is registered before recording and playout are started, and both directions
	// are running before the test body begins. Tests then vary only links, records and frames,
	// never the state of the device.
	void SetUp() override
	{
		Module->RegisterAudioCallback(&Transport);
		Module->InitRecording();
		Module->StartRecording();
		Module->InitPlayout();
		Module->StartPlayout();
	}

	// An own record with a working RTCP channel. Each such channel sits on the fixture's one
	// module, so a single count of the transport's calls covers all of them, which the migration
	// test relies on. A record made directly with MakeStrong has no RTCP channel.
	TStrongPtr<FOutgoingAudioChannel> MakeOwn()
	{
		TStrongPtr<FOutgoingAudioChannel> Record = MakeStrong<FOutgoingAudioChannel>();
		Record->RtcpChannel.Set(MakeStrong<FRtcpOutgoingAudioChannel>(Module, MakeStrong<FFakeAudioTrack>()));
		return Record;
	}
	// The own link of the test's conference, its handle kept by the record.
	void LinkOwn(const TStrongPtr<FOutgoingAudioChannel>& Record, const TStrongPtr<FOutgoingAudioChannel>& Previous = nullptr)
	{
		// The braces hold the current own channel, the previous own channel during a migration,
		// and the incoming channel, in that order. An own link has an empty participant name.
		// Because the record keeps the handle, the link goes when the record does; tests that need
		// a link without its record hold the handle themselves.
		Record->LinkHandle = Links->AddLink(EChannelDirection::Outgoing, FrameSession, FrameConference, FString(), {Record, Previous, nullptr});
		ASSERT_TRUE(Record->LinkHandle);
	}
	TStrongPtr<FIncomingAudioChannel> MakeRemote()
	{
		TStrongPtr<FIncomingAudioChannel> Record = MakeStrong<FIncomingAudioChannel>();
		Record->RtcpChannel.Set(FRtcpIncomingAudioChannel::Create(Module, MakeStrong<FFakeAudioTrack>(), {}));
		return Record;
	}
	void LinkRemote(const TStrongPtr<FIncomingAudioChannel>& Record)
	{
		// Only the third place is filled for an incoming link, and it carries the participant's
		// name.
		Record->LinkHandle =
			Links->AddLink(EChannelDirection::Incoming, FrameSession, FrameConference, FString(u"Bob"), {nullptr, nullptr, Record});
		ASSERT_TRUE(Record->LinkHandle);
	}

	EResultCode Push(const FAudioFrame& Frame) { return Manager->PushFrame(FrameSession, FrameConference, Frame); }
	EResultCode Pop(FAudioFrame& Frame, int32& OutCount) { return Manager->PopFrame(FrameSession, FrameConference, Frame, OutCount); }
	// A session's tick long after the previous one: what failed since then is a burst of its own.
	void TickLater()
	{
		// Time is a plain number given to the manager, so no test waits for a clock. Starting from
		// 0, the first call reports at 10 quiet times and the second at 20, far enough apart for a
		// repeated failure to be logged again in each case.
		Now += 10.0 * FAudioChannelManager::QuietSeconds;
		Manager->ReportFrameFailures(Now);
	}

	FRtcpLogLevels Levels;
	TStrongPtr<FAudioDeviceModule> Module = MakeStrong<FAudioDeviceModule>(false, false, false);
	FRecordingAudioTransport Transport;
	TStrongPtr<FAudioChannelLinks> Links = MakeStrong<FAudioChannelLinks>();
	TStrongPtr<FConferenceStorage> Storage = MakeStrong<FConferenceStorage>();
	TStrongPtr<FAudioTaskChannelService> Service = MakeStrong<FAudioTaskChannelService>();
	// Members are initialised in the order they are declared, so this must stay below Storage,
	// Service and Links; placed above them it would be built from references that are not made
	// yet.
	TStrongPtr<FAudioChannelManager> Manager = MakeStrong<FAudioChannelManager>(Storage, Service, Links);
	double Now = 0.0;
};

// Only the beginning of a line: the tests append the text of the format rule that failed, with the
// rate in it.
const std::string CheckFormatLine = "LogQNVRTC: Warning: LibRTCAudio: CheckStreamFormat. ";
const std::string PushFailedLine = "LogQNVRTC: Error: LibRTCAudio: PushAudioFrame. Pushing the audio frame failed";
const std::string SilenceLine = "LogQNVRTC: Warning: LibRTCCore: PopFrame. Return silent buffer due an error when get audio frame";

struct FFrameExample
{
	uint32 Rate;
	uint32 Channels;
	// Counts values over all channels, not sample frames: 960 in stereo are 480 per channel, and
	// 480 x 100 gives 48000, which is 10 ms of sound.
	int32 SampleCount;
	// Holds for both directions: the push test and the pop test walk the same table, so a changed
	// rule has to be reflected here once.
	bool bValid;
	const char* Why;
};

// Rule 4 bounds SampleCount x Channels by 7680; rule 5 wants SampleCount / Channels x 100 to be the
// rate, in integer division.
const FFrameExample FrameExamples[] = {
	{48000, 2, 960, true, "stereo 48 kHz"},
	{48000, 2, 962, false, "481 x 100 is not the rate"},
	{48000, 2, 961, true, "961 / 2 is 480 in integer division"},
	{48000, 1, 480, true, "mono 48 kHz"},
	{16000, 1, 160, true, "mono 16 kHz"},
	{8000, 1, 80, true, "the lowest rate"},
	{44100, 1, 441, true, "441 samples are a whole 10 ms"},
	{22050, 1, 220, false, "not a multiple of 100"},
	{7999, 1, 79, false, "below 8000 and not a multiple of 100"},
	{96000, 2, 1920, true, "96 kHz stereo"},
	{192000, 2, 3840, true, "3840 x 2 is exactly the bound"},
	{48000, 3, 1440, false, "three channels"},
};

TEST_F(FAudioFrameFixture, APushSendsExactlyTheFramesThatHoldTenMillisecondsOfAValidFormat)
{
	const TStrongPtr<FOutgoingAudioChannel> Own = MakeOwn();
	LinkOwn(Own);
	// As long as the largest SampleCount in the table, the 192 kHz row. A new row with a larger
	// count needs a longer buffer, or a push would read past its end.
	std::vector<int16> Samples(3840, 5);
	for (const FFrameExample& Example : FrameExamples)
	{
		SCOPED_TRACE(Example.Why);
		FCapturedLogLines Log;
		// The transport keeps its calls across rows, so each row compares with the count taken
		// just before: one more for an accepted frame, the same for a refused one.
		const size_t Before = Transport.RecordedCalls().size();
		EXPECT_EQ(Push({Samples.data(), Example.SampleCount, Example.Rate, Example.Channels}),
			Example.bValid ? EResultCode::Success : EResultCode::InvalidParameters);
		EXPECT_EQ(Transport.RecordedCalls().size(), Before + (Example.bValid ? 1 : 0));
		// No tick is run in this test: a format refusal on push is logged by the push itself,
		// unlike a missing link or channel, which is logged by the next tick.
		EXPECT_EQ(Log.Contains(PushFailedLine), !Example.bValid);
	}
	// Both failed format rules are logged before the refusal.
	FCapturedLogLines Log;
	EXPECT_EQ(Push({Samples.data(), 79, 7999, 1}), EResultCode::InvalidParameters);
	// 7999 breaks both rate rules, as it leaves 99 when divided by 100 and lies below 8000.
	// Comparing the whole list fixes the order too: the multiple-of-100 line comes first, so the
	// check does not stop at the first broken rule.
	EXPECT_EQ(LinesWith(Log, CheckFormatLine), (std::vector<std::string>{CheckFormatLine + "The amount of samples is not an integer. Sample rate: 7999",
												   CheckFormatLine + "The sample rate 7999 is below the minimum of 8000"}));
	// An empty frame of a valid format is refused on push.
	EXPECT_EQ(Push({Samples.data(), 0, 48000, 2}), EResultCode::InvalidParameters);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: LibRTCCore: 'PushFrame': empty capture frame"));
}

TEST_F(FAudioFrameFixture, APopFillsTheBufferFromTheTransportOrWithSilenceForAnInvalidFrame)
{
	const TStrongPtr<FIncomingAudioChannel> Remote = MakeRemote();
	LinkRemote(Remote);
	// Different from the -1 the buffer starts with and from the 0 of silence, so counting values
	// tells transport audio, silence and untouched memory apart.
	Transport.Fill = 1234;
	for (const FFrameExample& Example : FrameExamples)
	{
		SCOPED_TRACE(Example.Why);
		// One value longer than the frame claims. The extra last element must still be -1 at the
		// end of the row, which shows that neither the audio nor the silence ran over.
		std::vector<int16> Buffer(static_cast<size_t>(Example.SampleCount) + 1, -1);
		FAudioFrame Frame{Buffer.data(), Example.SampleCount, Example.Rate, Example.Channels};
		int32 OutCount = -1;
		FCapturedLogLines Log;
		const EResultCode Result = Pop(Frame, OutCount);
		EXPECT_FALSE(Log.Contains(SilenceLine)) << "the render thread formats no line";
		// The log stays open across the pop and the tick: it is checked for the silence line
		// before this call, where there must be none, and again after it, where a refused frame
		// must have one.
		TickLater();
		if (Example.bValid)
		{
			// The transport is asked for whole sample frames: 961 stereo values give 960.
			const int32 Written = Example.SampleCount / static_cast<int32>(Example.Channels) * static_cast<int32>(Example.Channels);
			EXPECT_EQ(Result, EResultCode::Success);
			EXPECT_EQ(OutCount, Written);
			EXPECT_EQ(std::count(Buffer.begin(), Buffer.begin() + Written, int16(1234)), Written);
			EXPECT_FALSE(Log.Contains(SilenceLine));
		}
		else
		{
			// A bad format answers BrokenStreaming here, while a push of the same frame answers
			// InvalidParameters. The caller still gets a full buffer it can play: the 962-value
			// row yields 962 zeros and a count of 962, with no rounding to whole sample frames.
			EXPECT_EQ(Result, EResultCode::BrokenStreaming);
			EXPECT_EQ(OutCount, Example.SampleCount);
			EXPECT_EQ(std::count(Buffer.begin(), Buffer.end() - 1, int16(0)), Example.SampleCount);
			EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCAudio: Channel is not enabled for popping audio."));
			EXPECT_TRUE(Log.Contains(SilenceLine));
		}
		// Nothing beyond the caller's SampleCount values is written.
		EXPECT_EQ(Buffer.back(), -1);
	}
}

TEST_F(FAudioFrameFixture, APushAnswersForWhatIsMissingOrMutedAndSendsNothing)
{
	struct FCase
	{
		const char* Name;
		bool bLink;
		bool bRecordAlive;
		bool bRtcp;
		int32 LocalMuted;
		int32 RemoteMuted;
		EResultCode Expected;
		// The error line expected after the tick; empty means that no error is logged. A mute is
		// an ordinary answer, so its rows have none.
		std::string Line;
	};
	const FCase Cases[] = {
		{"no own link", false, true, true, 0, 0, EResultCode::UnknownConference,
			"LogQNVRTC: Error: LibRTCCore: PushFrame. Unknown conference or no outgoing audio channel"},
		{"record gone", true, false, true, 0, 0, EResultCode::UnknownChannel,
			"LogQNVRTC: Error: LibRTCAudio: PushAudioFrame. No audio channel on push callback. Frame ignored"},
		{"no RTCP channel", true, true, false, 0, 0, EResultCode::BrokenStreaming,
			"LogQNVRTC: Error: LibRTCAudio: PushAudioFrame. No RTCP audio channel on push callback. Frame ignored"},
		{"muted locally", true, true, true, 1, 0, EResultCode::Muted, ""},
		{"muted remotely", true, true, true, 0, 1, EResultCode::Muted, ""},
		{"sent", true, true, true, 0, 0, EResultCode::Success, ""},
	};
	std::vector<int16> Samples(960, 3);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// The rows without an RTCP channel use a bare record: it can be found through the link,
		// but has nothing to send with.
		TStrongPtr<FOutgoingAudioChannel> Own = Case.bRtcp ? MakeOwn() : MakeStrong<FOutgoingAudioChannel>();
		Own->bLocalMuted.store(Case.LocalMuted);
		Own->bRemoteMuted.store(Case.RemoteMuted);
		// The test keeps the handle so that the link outlives a record that goes.
		TStrongPtr<FChannelLinkHandle> Handle;
		if (Case.bLink)
		{
			// LinkOwn is not used because it stores the handle in the record. Resetting the record
			// would then take the link along, and the row would answer UnknownConference in place
			// of UnknownChannel.
			Handle = Links->AddLink(EChannelDirection::Outgoing, FrameSession, FrameConference, FString(), {Own, nullptr, nullptr});
		}
		if (!Case.bRecordAlive)
		{
			// The link does not keep the record alive, so dropping the test's reference destroys
			// it while the link can still be found.
			Own.Reset();
		}
		const size_t Before = Transport.RecordedCalls().size();
		FCapturedLogLines Log;
		EXPECT_EQ(Push({Samples.data(), 960, 48000, 2}), Case.Expected);
		EXPECT_EQ(Transport.RecordedCalls().size(), Before + (Case.Expected == EResultCode::Success ? 1 : 0));
		// Checked before the tick, on the same log: a failure is only noted during the push, and
		// its text is produced by the tick that follows.
		EXPECT_TRUE(LinesWith(Log, "LogQNVRTC: ").empty()) << "the capture thread formats no line";
		TickLater();
		std::vector<std::string> Errors = LinesWith(Log, ": Error: ");
		EXPECT_EQ(Errors, Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
	}
}

TEST_F(FAudioFrameFixture, DuringAMigrationBothOwnChannelsGetTheFrameAndThePushAnswers0)
{
	// Made outside the loop, so it is alive in both rows; only the new channel comes and goes.
	const TStrongPtr<FOutgoingAudioChannel> Previous = MakeOwn();
	struct FCase
	{
		const char* Name;
		bool bNewChannelAlive;
		// Calls the transport must have gained: one from each own channel that is still alive, 2
		// with both and 1 with the previous channel alone.
		size_t Sent;
	};
	for (const FCase& Case : {FCase{"new channel working", true, 2}, FCase{"new channel gone", false, 1}})
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FOutgoingAudioChannel> New = MakeOwn();
		const TStrongPtr<FChannelLinkHandle> Handle =
			Links->AddLink(EChannelDirection::Outgoing, FrameSession, FrameConference, FString(), {New, Previous, nullptr});
		if (!Case.bNewChannelAlive)
		{
			New.Reset();
		}
		std::vector<int16> Samples(960, 3);
		const size_t Before = Transport.RecordedCalls().size();
		FCapturedLogLines Log;
		// A link whose current record is gone answers UnknownChannel when it has no previous
		// channel. Here the previous one takes the frame, so the push succeeds, and the tick below
		// must not report an error for the dead one.
		EXPECT_EQ(Push({Samples.data(), 960, 48000, 2}), EResultCode::Success);
		EXPECT_EQ(Transport.RecordedCalls().size(), Before + Case.Sent);
		TickLater();
		EXPECT_TRUE(LinesWith(Log, ": Error: ").empty());
	}
}

TEST_F(FAudioFrameFixture, APopAnswersForWhatIsMissingWithSilenceOrLeavesTheBufferAlone)
{
	struct FCase
	{
		const char* Name;
		bool bLink;
		bool bRecordAlive;
		bool bRtcp;
		// Puts a previous channel in the own link. It is the only difference between the two
		// "record gone" rows with a missing incoming record, and it turns UnknownChannel into
		// Success: the pop still delivers 960 zeros, but logs nothing.
		bool bMigrating;
		bool bNullData;
		int32 SampleCount;
		EResultCode Expected;
		// -1: untouched, count 0; else the count of zeros written and reported.
		int32 Silence;
		// Everything the tick logs, in order. Where silence replaces a failed frame, the cause
		// comes first and the silence warning second; without a link there is no silence and so no
		// warning, and unusable arguments are not logged at all.
		std::vector<std::string> Lines;
	};
	const std::string NoRecord = "LogQNVRTC: Error: LibRTCAudio: PopAudioFrame. No audio channel on pop callback. Frame ignored";
	const std::string NoRtcp = "LogQNVRTC: Error: LibRTCAudio: PopAudioFrame. No RTCP audio channel on pop callback. Frame ignored";
	const FCase Cases[] = {
		{"no incoming link", false, true, true, false, false, 960, EResultCode::UnknownConference, -1,
			{"LogQNVRTC: Error: LibRTCCore: PopFrame. Unknown conference or no incoming audio channel"}},
		{"record gone", true, false, true, false, false, 960, EResultCode::UnknownChannel, 960, {NoRecord, SilenceLine}},
		{"no RTCP channel", true, true, false, false, false, 960, EResultCode::BrokenStreaming, 960, {NoRtcp, SilenceLine}},
		{"record gone while migrating", true, false, true, true, false, 960, EResultCode::Success, 960, {}},
		{"no buffer", true, true, true, false, true, 960, EResultCode::InvalidParameters, -1, {}},
		{"no room", true, true, true, false, false, 0, EResultCode::InvalidParameters, -1, {}},
		{"a negative count", true, true, true, false, false, -960, EResultCode::InvalidParameters, -1, {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FIncomingAudioChannel> Remote = Case.bRtcp ? MakeRemote() : MakeStrong<FIncomingAudioChannel>();
		TStrongPtr<FChannelLinkHandle> Handle;
		if (Case.bLink)
		{
			Handle = Links->AddLink(EChannelDirection::Incoming, FrameSession, FrameConference, FString(u"Bob"), {nullptr, nullptr, Remote});
		}
		if (!Case.bRecordAlive)
		{
			Remote.Reset();
		}
		const TStrongPtr<FOutgoingAudioChannel> Own = MakeOwn();
		const TStrongPtr<FOutgoingAudioChannel> Previous = MakeOwn();
		// Made in every row, even though the row pops: the pop's answer depends on the own link,
		// whose previous channel marks a migration.
		const TStrongPtr<FChannelLinkHandle> OwnHandle = Links->AddLink(
			EChannelDirection::Outgoing, FrameSession, FrameConference, FString(), {Own, Case.bMigrating ? Previous : nullptr, nullptr});
		std::vector<int16> Buffer(960, -1);
		FAudioFrame Frame{Case.bNullData ? nullptr : Buffer.data(), Case.SampleCount, 48000, 2};
		// Starts at -1 so that the 0 expected for an untouched buffer proves that the pop wrote
		// the count.
		int32 OutCount = -1;
		FCapturedLogLines Log;
		EXPECT_EQ(Pop(Frame, OutCount), Case.Expected);
		EXPECT_TRUE(LinesWith(Log, "LogQNVRTC: ").empty()) << "the render thread formats no line";
		TickLater();
		if (Case.Silence < 0)
		{
			EXPECT_EQ(OutCount, 0);
			EXPECT_EQ(std::count(Buffer.begin(), Buffer.end(), int16(-1)), 960);
		}
		else
		{
			EXPECT_EQ(OutCount, Case.Silence);
			EXPECT_EQ(std::count(Buffer.begin(), Buffer.end(), int16(0)), Case.Silence);
		}
		std::vector<std::string> Lines = LinesWith(Log, "LogQNVRTC: ");
		EXPECT_EQ(Lines, Case.Lines);
	}
}

// A burst of refused frames on an audio thread formats nothing there; the ticks report each kind
// of failure once when its burst begins, not per frame nor per tick, and again only after a quiet
// spell.
TEST_F(FAudioFrameFixture, ABurstOfRefusedFramesIsReportedOnceFromTheTick)
{
	const std::string UnknownPush = "LogQNVRTC: Error: LibRTCCore: PushFrame. Unknown conference or no outgoing audio channel";
	const std::string UnknownPop = "LogQNVRTC: Error: LibRTCCore: PopFrame. Unknown conference or no incoming audio channel";
	const std::string NoRecord = "LogQNVRTC: Error: LibRTCAudio: PopAudioFrame. No audio channel on pop callback. Frame ignored";
	struct FStep
	{
		const char* Name;
		// Seconds after the previous tick.
		double After;
		// Each of these is one failed push and one failed pop, so 500 means a thousand refused
		// frames of two kinds.
		int32 UnknownFrames;
		int32 NoRecordPops;
		std::vector<std::string> Expected;
	};
	constexpr double Quiet = FAudioChannelManager::QuietSeconds;
	// The quiet time runs from the last failure, not from the start of the burst. The two steps of
	// 0.9 add up to 1.8 quiet times and still log nothing, as failures keep arriving. The empty
	// tick at 0.5 and the pops 0.4 later lie 0.9 after the last failure, so they continue the
	// burst. Only the gap of 3 opens a new one, and its expected lines lack the silence warning
	// because no pop failed for want of a record.
	const FStep Steps[] = {
		{"a burst begins: one line per kind", 0.016, 500, 300, {UnknownPush, UnknownPop, NoRecord, SilenceLine}},
		{"the burst goes on: nothing", 0.016, 500, 300, {}},
		{"it goes on past the quiet time, with a tick in between", Quiet * 0.9, 10, 10, {}},
		{"and again", Quiet * 0.9, 10, 10, {}},
		{"a tick without failures", Quiet * 0.5, 0, 0, {}},
		{"the pops resume within the quiet time: the same burst", Quiet * 0.4, 0, 5, {}},
		{"a quiet spell, then new failures: a new burst", Quiet * 3, 1, 0, {UnknownPush, UnknownPop}},
	};
	// An incoming link whose record is gone: the pops of the test's conference find no channel.
	TStrongPtr<FChannelLinkHandle> RecordGone;
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(Step.Name);
		FCapturedLogLines Log;
		// The failures are produced on a thread of their own and the report is made on the test's
		// thread, as with a real audio callback and tick. The join comes before the log is read,
		// so the check that nothing was logged covers the whole burst.
		std::thread Audio([&] {
			std::vector<int16> Samples(960, 1);
			FAudioFrame Frame{Samples.data(), 960, 48000, 2};
			int32 OutCount = 0;
			for (int32 At = 0; At < Step.UnknownFrames; ++At)
			{
				EXPECT_EQ(Manager->PushFrame(FrameSession, 99, Frame), EResultCode::UnknownConference);
				EXPECT_EQ(Manager->PopFrame(FrameSession, 99, Frame, OutCount), EResultCode::UnknownConference);
			}
			if (Step.NoRecordPops > 0 && !RecordGone)
			{
				// The record is a temporary and is destroyed at the end of this statement, while
				// RecordGone keeps the link for this step and all later ones. The link is
				// therefore made only once.
				RecordGone = Links->AddLink(EChannelDirection::Incoming, FrameSession, FrameConference, FString(u"Bob"),
					{nullptr, nullptr, MakeStrong<FIncomingAudioChannel>()});
			}
			for (int32 At = 0; At < Step.NoRecordPops; ++At)
			{
				EXPECT_EQ(Pop(Frame, OutCount), EResultCode::UnknownChannel);
			}
		});
		Audio.join();
		EXPECT_TRUE(LinesWith(Log, "LogQNVRTC: ").empty()) << "the audio thread formats no line";
		Now += Step.After;
		Manager->ReportFrameFailures(Now);
		EXPECT_EQ(LinesWith(Log, "LogQNVRTC: "), Step.Expected);
	}
}

TEST_F(FAudioFrameFixture, AMuteChangeIsQueuedAndCompletesOnceWithWhatTheTaskFound)
{
	struct FCase
	{
		const char* Name;
		bool bInvolved;
		bool bConnection;
		bool bAudio;
		bool bMute;
		TMaybe<int32> Reason;
		EResultCode Expected;
		// What the service must have been asked; empty where the task has to stop before reaching
		// it.
		std::vector<std::string> Calls;
		std::string Line;
	};
	const FCase Cases[] = {
		{"not connected", false, true, true, true, {}, EResultCode::NotConnected, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). Connection to the conference is broken."},
		{"no own channels", true, false, false, true, {}, EResultCode::UnknownChannel, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). The outgoing connection does not exist."},
		{"no own audio", true, true, false, true, {}, EResultCode::UnknownChannel, {},
			"LogQNVRTC: Error: LibRTCCore: operator(). The outgoing audio channel does not exist"},
		{"mute with a reason", true, true, true, true, TMaybe<int32>(3), EResultCode::Success, {"MuteAudio reason 3"}, ""},
		{"mute without one", true, true, true, true, {}, EResultCode::Success, {"MuteAudio reason none"}, ""},
		{"unmute ignores the reason", true, true, true, false, TMaybe<int32>(3), EResultCode::Success, {"UnmuteAudio"}, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Service->Calls.clear();
		const TStrongPtr<FConference> Conference =
			Storage->CreateConference(FrameSession, FrameConference, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
		ASSERT_TRUE(Conference);
		// Set before the request, yet the request is queued either way: a mute looks at the
		// connection only when its task runs. The audio processing switches differ, as they refuse
		// at once.
		Conference->Status = Case.bInvolved ? EConferenceStatus::Involved : EConferenceStatus::Awaited;
		if (Case.bConnection)
		{
			Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
			if (Case.bAudio)
			{
				Conference->OwnParticipant->Channels->Audio = MakeOwn();
			}
		}
		std::vector<EResultCode> Completed;
		Manager->ChangeAudioMuteState([&Completed](EResultCode Result) { Completed.push_back(Result); }, FrameSession, FrameConference,
			Case.bMute, Case.Reason);
		// Nothing may complete while the task is only queued; the result arrives when the body
		// runs below.
		EXPECT_TRUE(Completed.empty());
		ASSERT_EQ(Conference->Tasks.Num(), 1);
		EXPECT_EQ(FString(Conference->Tasks[0].Name), FString(u"ChangeAudioMuteState"));
		FCapturedLogLines Log;
		TStrongPtr<FConference> Target = Conference;
		// The test runs the body itself, so the task stays in the list. The log was opened after
		// the request and holds only what the task wrote.
		EXPECT_EQ(Conference->Tasks[0].Body.Invoke(Target), 2);
		// Comparing the whole list checks the count as well as the code: each path, refused or
		// not, must complete exactly once.
		EXPECT_EQ(Completed, std::vector<EResultCode>{Case.Expected});
		EXPECT_EQ(Service->Calls, Case.Calls);
		EXPECT_EQ(LinesWith(Log, ": Error: "), Case.Line.empty() ? std::vector<std::string>() : std::vector<std::string>{Case.Line});
		// Every row creates a conference under the same two numbers, so the previous one has to
		// leave the storage first.
		ASSERT_TRUE(Storage->DeleteConference(Conference));
	}
	// An unknown conference completes before the call returns.
	std::vector<EResultCode> Completed;
	// Without a conference there is no queue to hold a task, so the completion runs inside the
	// call and can be checked on the next line.
	Manager->ChangeAudioMuteState([&Completed](EResultCode Result) { Completed.push_back(Result); }, FrameSession, 99, true, {});
	EXPECT_EQ(Completed, std::vector<EResultCode>{EResultCode::UnknownConference});
}

TEST_F(FAudioFrameFixture, AnAudioProcessingSwitchIsQueuedOnlyOnAConnectedConference)
{
	using FUpdate = EResultCode (FAudioChannelManager::*)(uint64, uint64, bool);
	struct FCase
	{
		const char* Name;
		const TCHAR* TaskName;
		// A pointer to the member function under test, so that the three switches share one body.
		FUpdate Update;
		bool bEnabled;
	};
	const FCase Cases[] = {{"UpdateAEC", u"UpdateAEC", &FAudioChannelManager::UpdateAEC, true},
		{"UpdateNS", u"UpdateNS", &FAudioChannelManager::UpdateNS, false}, {"UpdateAGC", u"UpdateAGC", &FAudioChannelManager::UpdateAGC, true}};
	const TStrongPtr<FConference> Conference =
		Storage->CreateConference(FrameSession, FrameConference, u"own", FConferenceSettings(), 0, 0, 0, {}, {});
	ASSERT_TRUE(Conference);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Service->Calls.clear();
		// The conference is shared by all rows and running a body does not remove its task.
		// Without this the count of 1 expected below would be 2 in the second row.
		Conference->Tasks.Clear();
		EXPECT_EQ(((*Manager).*Case.Update)(FrameSession, 99, Case.bEnabled), EResultCode::UnknownConference);

		// The row before left the status at Involved, so it is set back to test the refusal first:
		// NotConnected is answered directly, and no task may be queued.
		Conference->Status = EConferenceStatus::Awaited;
		FCapturedLogLines Log;
		EXPECT_EQ(((*Manager).*Case.Update)(FrameSession, FrameConference, Case.bEnabled), EResultCode::NotConnected);
		EXPECT_EQ(Conference->Tasks.Num(), 0);
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: " + std::string(Case.Name) + ". Connection to the conference is broken."));

		Conference->Status = EConferenceStatus::Involved;
		EXPECT_EQ(((*Manager).*Case.Update)(FrameSession, FrameConference, Case.bEnabled), EResultCode::Success);
		// Success only means that the task was queued; the service is not called until the body
		// runs.
		EXPECT_TRUE(Service->Calls.empty());
		ASSERT_EQ(Conference->Tasks.Num(), 1);
		EXPECT_EQ(FString(Conference->Tasks[0].Name), FString(Case.TaskName));
		TStrongPtr<FConference> Target = Conference;
		EXPECT_EQ(Conference->Tasks[0].Body.Invoke(Target), 2);
		EXPECT_EQ(Service->Calls, std::vector<std::string>{std::string(Case.Name) + (Case.bEnabled ? " 1" : " 0")});
	}
	ASSERT_TRUE(Storage->DeleteConference(Conference));
}

// The settings are process-wide and keep a codec once one is set: a process of its own.
std::string TheCodecReplacesTheLibrarysOne()
{
	// Mismatches are collected as text and returned, since this function runs in a process of its
	// own and the test that starts it does the judging.
	FMismatches Mismatches;
	// The real manager, built by the registry together with its dependencies, unlike the fixture's
	// manager with its recording service.
	const TStrongPtr<FAudioChannelManager> Manager = GetService<FAudioChannelManager>();
	FCustomAudioCodec Codec;
	Codec.SampleRate = 16000;
	Codec.Channels = 1;
	FCapturedLogLines Log;
	{
		FRtcpLogLevels Levels;
		Mismatches.Expect(Manager->SetCustomAudioCodec(Codec) == EResultCode::Success, "the first codec was not accepted");
		// Both compared fields change from the first codec, 16000 and 1 to 48000 and 2, so a
		// setting that kept the first or mixed the two would be noticed.
		Codec.SampleRate = 48000;
		Codec.Channels = 2;
		Mismatches.Expect(Manager->SetCustomAudioCodec(Codec) == EResultCode::Success, "the second codec was not accepted");
	}
	// Read from the library settings and not from the manager, which shows that the codec reached
	// the place shared by the process.
	const TMaybe<FCustomAudioCodec> Stored = GetLibrarySettings()->GetCustomAudioCodec();
	Mismatches.Expect(Stored.HasValue() && Stored.Get().SampleRate == 48000 && Stored.Get().Channels == 2, "the stored codec is not the last one");
	Mismatches.Expect(LinesWith(Log, "CustomAudioCodec has been set").size() == 2, "not one line per codec");
	Mismatches.Expect(Log.Contains("LogQNVRTC: Verbose: LibRTCAudio: CustomAudioCodec has been set"), "the line differs");
	return Mismatches.Lines;
}

TEST(AudioChannelManager, ACustomCodecReplacesTheLibrarysOne)
{
	ExpectInFreshProcess(&TheCodecReplacesTheLibrarysOne);
}
} // namespace
