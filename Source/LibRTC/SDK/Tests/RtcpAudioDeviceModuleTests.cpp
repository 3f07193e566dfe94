// The audio device module as the voice engine drives it: fixed answers, the two directions'
// initialise, start and stop, and the built-in processing flags that follow the options.
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpAudioDeviceModule.h"
#include "RtcpAudioFakes.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

using namespace LibRtc;

namespace
{
TEST(RtcpAudioDeviceModule, AnswersTheEnginesQuestionsWithFixedValues)
{
	FAudioDeviceModule Module(false, false, false);
	EXPECT_EQ(Module.Init(), 0);
	EXPECT_TRUE(Module.Initialized());
	// No devices are listed, yet speaker and microphone below already count as initialised after
	// Init alone.
	EXPECT_EQ(Module.PlayoutDevices(), 0);
	EXPECT_EQ(Module.RecordingDevices(), 0);
	EXPECT_TRUE(Module.SpeakerIsInitialized());
	EXPECT_TRUE(Module.MicrophoneIsInitialized());
	EXPECT_EQ(Module.GetPlayoutUnderrunCount(), -1);

	// Out-parameters the module answers, and those it leaves as they were.
	bool bStereo = false;
	// The flag starts false and is reset before the second query, so each true must have been
	// written by the call just made.
	EXPECT_EQ(Module.StereoPlayoutIsAvailable(&bStereo), 0);
	EXPECT_TRUE(bStereo);
	bStereo = false;
	EXPECT_EQ(Module.StereoRecordingIsAvailable(&bStereo), 0);
	EXPECT_TRUE(bStereo);
	// 77 is a value the module would not give, so the 0 read back proves the delay was written.
	uint16 Delay = 77;
	EXPECT_EQ(Module.PlayoutDelay(&Delay), 0);
	EXPECT_EQ(Delay, 0);
	AudioDeviceModule::AudioLayer Layer = AudioDeviceModule::kDummyAudio;
	EXPECT_EQ(Module.ActiveAudioLayer(&Layer), 0);
	EXPECT_EQ(Layer, AudioDeviceModule::kDummyAudio);
	// One check after both calls is enough: a false written by either would show, unless the later
	// call overwrote it.
	bool bAvailable = true;
	EXPECT_EQ(Module.PlayoutIsAvailable(&bAvailable), 0);
	EXPECT_EQ(Module.RecordingIsAvailable(&bAvailable), 0);
	EXPECT_TRUE(bAvailable);
	uint32 Volume = 55;
	EXPECT_EQ(Module.SpeakerVolume(&Volume), 0);
	EXPECT_EQ(Module.MaxMicrophoneVolume(&Volume), 0);
	EXPECT_EQ(Volume, 55u);
	AudioDeviceModule::AudioParameters Parameters;
	// The -1 comes with an untouched struct: the marker 9 must survive both calls.
	Parameters.SampleRate = 9;
	EXPECT_EQ(Module.GetPlayoutAudioParameters(&Parameters), -1);
	EXPECT_EQ(Module.GetRecordAudioParameters(&Parameters), -1);
	EXPECT_EQ(Parameters.SampleRate, 9);
}

// One direction of the module as member pointers, so a single test body can drive playout and
// recording alike.
struct FDirection
{
	const char* Name;
	int32 (FAudioDeviceModule::*Init)();
	int32 (FAudioDeviceModule::*Start)();
	int32 (FAudioDeviceModule::*Stop)();
	bool (FAudioDeviceModule::*Running)() const;
	const char* Failure;
	const char* Success;
};

// Rows are filled by position. Init, Start and Stop share one pointer type, so swapping them would
// still compile.
const FDirection Directions[] = {
	{"playout", &FAudioDeviceModule::InitPlayout, &FAudioDeviceModule::StartPlayout, &FAudioDeviceModule::StopPlayout,
		&FAudioDeviceModule::Playing, "LogQNVRTC: Error: LibRTCCore: Starting playout is failure",
		"LogQNVRTC: Log: LibRTCCore: Starting playout is successful"},
	{"recording", &FAudioDeviceModule::InitRecording, &FAudioDeviceModule::StartRecording, &FAudioDeviceModule::StopRecording,
		&FAudioDeviceModule::Recording, "LogQNVRTC: Error: LibRTCCore: Starting recording is failure",
		"LogQNVRTC: Log: LibRTCCore: Starting recording is successful"},
};

TEST(RtcpAudioDeviceModule, ADirectionStartsOnlyOnceInitialisedAndRestartsWithoutANewInit)
{
	FRtcpLogLevels Levels;
	for (const FDirection& Direction : Directions)
	{
		SCOPED_TRACE(Direction.Name);
		// Module and log are new for each direction, so playout's state or lines cannot satisfy
		// the checks on recording.
		FAudioDeviceModule Module(false, false, false);
		FCapturedLogLines Log;
		EXPECT_EQ((Module.*Direction.Start)(), -1);
		EXPECT_FALSE((Module.*Direction.Running)());
		EXPECT_TRUE(Log.Contains(Direction.Failure)) << Log.Text();

		// The same module is used after the refused start: that failure must not block a later
		// Init and Start.
		EXPECT_EQ((Module.*Direction.Init)(), 0);
		EXPECT_EQ((Module.*Direction.Start)(), 0);
		EXPECT_TRUE((Module.*Direction.Running)());
		EXPECT_TRUE(Log.Contains(Direction.Success)) << Log.Text();
		EXPECT_EQ((Module.*Direction.Stop)(), 0);
		EXPECT_FALSE((Module.*Direction.Running)());
		// No Init comes between Stop and this Start, so stopping has to leave the direction
		// initialised.
		EXPECT_EQ((Module.*Direction.Start)(), 0);
		EXPECT_TRUE((Module.*Direction.Running)());
	}
}

TEST(RtcpAudioDeviceModule, BuiltInProcessingIsReportedExactlyWhereTheOptionsDoNotAskForIt)
{
	struct FCase
	{
		bool bAec, bAgc, bNs;
	};
	// Setting one flag at a time exposes crossed ones: {true, false, false} must give AEC
	// unavailable but AGC and NS available.
	for (const FCase& Case : {FCase{true, false, false}, FCase{false, true, false}, FCase{false, false, true}, FCase{true, true, true}})
	{
		FAudioDeviceModule Module(Case.bAec, Case.bAgc, Case.bNs);
		EXPECT_EQ(Module.BuiltInAECIsAvailable(), !Case.bAec);
		EXPECT_EQ(Module.BuiltInAGCIsAvailable(), !Case.bAgc);
		EXPECT_EQ(Module.BuiltInNSIsAvailable(), !Case.bNs);
		// Enabling does nothing.
		EXPECT_EQ(Module.EnableBuiltInAEC(true), 0);
		// Asked again because the 0 from enabling only means the call was accepted; with bAec true
		// the answer stays false.
		EXPECT_EQ(Module.BuiltInAECIsAvailable(), !Case.bAec);
	}
}

TEST(RtcpAudioDeviceModule, ItsLifeIsTracedAtVeryVerbose)
{
	FRtcpLogLevels Levels;
	// Capture begins before the module exists, otherwise the constructor's line would be missed.
	FCapturedLogLines Log;
	{
		// The inner scope destroys the module before the checks; without it the destructor's line
		// would not yet be written.
		FAudioDeviceModule Module(false, false, false);
	}
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCCore: FAudioDeviceModule ctor")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: VeryVerbose: LibRTCCore: FAudioDeviceModule dtor")) << Log.Text();
}
} // namespace
