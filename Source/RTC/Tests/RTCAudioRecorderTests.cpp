// The recorders of a room on the fake library's conference frames and the virtual devices: the
// application-fed recorder's SendAudio answers, start and stop with their input states a tick
// later, a second start while recording, the echo-cancellation switch asked of the library, and
// the device recorder following the device list.
#include "RTCAudioRecorder.h"
#include "RTCAudioRoomFixture.h"
#include "RTCRoomTestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using namespace RTCTest;

// Drives a recorder placed in the room's audio by Install, and checks it through the room's audio,
// the fake frame channel and the input states a subscriber hears. Requests run their tasks at
// once, because SetUp records this thread as the ticking one, but their states wait for the
// platform's tick. So a test makes its requests and then calls NextTick, which returns just the
// states that one tick delivered.
class RTCAudioRecorderTest : public FRTCAudioRoomFixture
{
protected:
	void SetUp() override
	{
		// The base goes first: it creates the Wrapper and the Room that the lines below use.
		FRTCAudioRoomFixture::SetUp();
		// The recorder's tasks run inside the requests, as on the thread that ticks the platform.
		Wrapper->RecordTickingThread();
		// The lambda writes to States through this. That holds because the base TearDown destroys
		// Room, and the context with this subscriber in it, while the fixture itself is still
		// alive.
		Room->Context.AudioInputStateSubscribers.Add(TRoomSubscriber<QNV_RTCAudio_AudioInputStateCallbackInfo>{
			1, TCallable<void(QNV_RTCAudio_AudioInputStateCallbackInfo&)>([this](QNV_RTCAudio_AudioInputStateCallbackInfo& Info) {
				States.push_back(Info.Status);
			})});
	}
	template <typename FRecorder>
	TStrongPtr<FRecorder> Install()
	{
		// The recorder is built on a reference to the room's audio, so a test must let go of the
		// returned pointer before TearDown resets Room; a local variable in the test body does
		// that.
		TStrongPtr<FRecorder> Recorder = MakeStrong<FRecorder>(*Room->Audio, TWeakRef<IRTCPlatform>(Wrapper));
		// This takes the place of the recording owner that FRoomAudio put behind the proxy, so
		// calls through the room's audio reach the recorder under test.
		Room->Audio->Recorder->Recorder = Recorder;
		return Recorder;
	}
	// The input states the subscriber heard on the next tick.
	std::vector<int32> NextTick()
	{
		// Cleared before the tick, so states from earlier ticks cannot slip into the answer.
		States.clear();
		Platform->Tick();
		return States;
	}

	std::vector<int32> States;
};

// All the cases run on one recorder, so started or stopped carries over from case to case, while
// the sending status is set anew for each one.
TEST_F(RTCAudioRecorderTest, ManualSendAudioAnswers)
{
	const TStrongPtr<FManualAudioRecorder> Recorder = Install<FManualAudioRecorder>();
	// 960 samples cover the largest buffer described below: 480 frames of 2 channels.
	std::vector<int16> Samples(960, 100);
	struct FCase
	{
		const char* Name;
		bool bStarted;
		QNV_ERTCAudioStatus Sending;
		uint32 Frames;
		uint32 Rate;
		uint32 Channels;
		// The result the frame channel gives to the push; 0 scripts nothing.
		int32 Scripted;
		QNV_EResult Result;
		// Pushes the frame channel lists afterwards; one answered with a scripted error is not
		// among them.
		size_t Pushed;
	};
	// A block must hold exactly a hundredth of the rate: 48000 / 100 = 480 passes and 441 does
	// not, while 22050 / 100 is 220.5, which no frame count can match. The three-channel case has
	// the right 16000 / 100 = 160 frames, so only its channel count can refuse it.
	const FCase Cases[] = {
		{"not started: nothing pushed", false, QNV_RTCAS_Enabled, 480, 48000, 1, 0, QNV_Success, 0},
		{"sending disabled: nothing pushed", true, QNV_RTCAS_Disabled, 480, 48000, 1, 0, QNV_Success, 0},
		{"10 ms of mono", true, QNV_RTCAS_Enabled, 480, 48000, 1, 0, QNV_Success, 1},
		{"10 ms of stereo", true, QNV_RTCAS_Enabled, 480, 48000, 2, 0, QNV_Success, 1},
		{"muted counts as sent", true, QNV_RTCAS_Enabled, 480, 48000, 1, 8003, QNV_Success, 0},
		{"not 10 ms is refused", true, QNV_RTCAS_Enabled, 441, 48000, 1, 0, QNV_InvalidParameters, 0},
		{"a rate that is not a multiple of 100 is refused", true, QNV_RTCAS_Enabled, 220, 22050, 1, 0, QNV_InvalidParameters, 0},
		{"three channels are refused", true, QNV_RTCAS_Enabled, 160, 16000, 3, 0, QNV_InvalidParameters, 0},
		{"no conference channel is only logged", true, QNV_RTCAS_Enabled, 480, 48000, 1, 6001, QNV_Success, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Switched only on a difference, because a start on a started recorder would replace its
		// stream.
		if (Case.bStarted != Recorder->IsStarted())
		{
			(Case.bStarted ? Recorder->StartTransferring() : Recorder->StopTransferring()).Wait();
		}
		Room->Audio->SendingStatus = Case.Sending;
		if (Case.Scripted != 0)
		{
			Frames->ScriptPushResults({Case.Scripted});
		}
		const QNV_RTCAudio_AudioBuffer Buffer{1, Samples.data(), Case.Frames, Case.Rate, Case.Channels};
		EXPECT_EQ(Recorder->SendAudio(Buffer), Case.Result);
		// The expected count is for this case alone, so TakePushed has to empty the list as well
		// as return it.
		EXPECT_EQ(Frames->TakePushed().size(), Case.Pushed);
	}
}

// The requests complete inside the call, while the states they cause are held until the platform
// ticks.
TEST_F(RTCAudioRecorderTest, StartAndStopReportTheirStatesOnTheNextTick)
{
	const TStrongPtr<FManualAudioRecorder> Recorder = Install<FManualAudioRecorder>();
	FCapturedLogLines Log;
	const FRTCAsyncFuture Started = Recorder->StartTransferring();
	ASSERT_TRUE(Started.IsReady()) << "the task ran inside the request on the ticking thread";
	EXPECT_TRUE(Started.Get().IsCompleted());
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: RTCAudio StartRecording manually. LocalProductUserId=[u] RoomName=[room]"));
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));
	EXPECT_EQ(Room->Audio->InputStatus, QNV_RTCAIS_Recording);

	// The second start is not ignored: it warns, ends the running stream and opens another, hence
	// the pair 0, 1 on one tick.
	Recorder->StartTransferring();
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAudio StartRecording called when stream is already started. LocalProductUserId=[u] "
							 "RoomName=[room]"));
	EXPECT_EQ(NextTick(), (std::vector<int32>{0, 1})) << "the old stream stopped, a new one started";

	Recorder->StopTransferring();
	EXPECT_EQ(NextTick(), (std::vector<int32>{0}));
	EXPECT_FALSE(Recorder->HasStream());
	// The line expected below is logged at Verbose, so the level is raised for this one call and
	// put back, as the log category is shared with the other tests.
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
	FCapturedLogLines Again;
	Recorder->StopTransferring();
	LogQNVRTC.SetVerbosity(Saved);
	EXPECT_TRUE(Again.Contains("LogQNVRTC: Verbose: RTCAudio Input audio stream is empty during cleanup. LocalProductUserId=[u] RoomName=[room]"));
	EXPECT_TRUE(NextTick().empty()) << "no stream, no state";
}

TEST_F(RTCAudioRecorderTest, VolumeWhileGainControlIsOnWarns)
{
	const TStrongPtr<FTolvaneAudioRecorder> Recorder = Install<FTolvaneAudioRecorder>();
	Room->Audio->bAutomaticGainControl.store(1);
	struct FCase
	{
		float Volume;
		bool bWarned;
	};
	// With gain control on, 60 warns and 50 does not, yet both are stored as the room's input
	// volume.
	for (const FCase& Case : {FCase{60.f, true}, FCase{50.f, false}})
	{
		FCapturedLogLines Log;
		Recorder->SetVolume(Case.Volume);
		EXPECT_EQ(Room->Audio->InputVolume.load(), Case.Volume);
		EXPECT_EQ(Log.HasLineContaining("RTCAudio Applying of volume has no effect when AGC is enabled."), Case.bWarned) << Case.Volume;
	}
}

TEST_F(RTCAudioRecorderTest, AnEchoCancellationChangeAsksTheLibraryOnlyWhenItsSwitchIsAllowedAndTheConferenceTakesIt)
{
	const TStrongPtr<FManualAudioRecorder> Recorder = Install<FManualAudioRecorder>();
	// Session 5 becomes known to the library here; the last case uses 6, which does not.
	ASSERT_EQ(Fake->Platform->InitSession(5), LibRtc::EResultCode::Success);
	Room->Context.SessionId = 5;
	Room->Context.ConferenceId = 77;
	struct FCase
	{
		const char* Name;
		bool bSwitching;
		// Bit 1 allows the library's echo cancellation and bit 2 the platform's, so 3 allows both.
		int32 Mask;
		// The kind in use before the call: 1 is the library's, 2 the platform's.
		int32 Applied;
		bool bPlatformAEC;
		bool bConnected;
		uint64 Session;
		// The library's switch asked for, -1 none.
		int32 Asked;
		// This follows bPlatformAEC in every case, whether or not the library was asked.
		int32 AppliedAfter;
	};
	// For example, library to platform: mask 3 allows both kinds, 1 is applied and the platform's
	// is wanted, so the library is asked to switch its own off (0) and the applied kind becomes 2.
	const FCase Cases[] = {
		{"platform to library: the library's is switched on", true, 3, 2, false, true, 5, 1, 1},
		{"library to platform: the library's is switched off", true, 3, 1, true, true, 5, 0, 2},
		{"only the library's kind allowed", true, 1, 2, false, true, 5, 1, 1},
		{"the same kind again asks nothing", true, 3, 1, false, true, 5, -1, 1},
		{"only the platform's kind allowed asks the library nothing", true, 2, 1, true, true, 5, -1, 2},
		{"switching disabled asks nothing but keeps the kind", false, 3, 1, true, true, 5, -1, 2},
		{"a conference not connected asks nothing", true, 3, 2, false, false, 5, -1, 1},
		{"a session the library does not know asks nothing", true, 3, 2, false, true, 6, -1, 1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		// Drops the switches recorded by the case before, so the list read below belongs to this
		// call.
		AudioChannels().Reset();
		FRTCEchoCancellation& Echo = Room->Audio->EchoCancellation;
		Echo.bSwitchingEnabled = Case.bSwitching;
		Echo.KindsMask = Case.Mask;
		Echo.AppliedKind = Case.Applied;
		Room->Context.bConferenceConnected = Case.bConnected;
		Room->Context.SessionId = Case.Session;
		Recorder->UpdateOptions(FAudioDeviceUpdates{FString(u"mic")}, Case.bPlatformAEC);
		const std::vector<FFakeAudioChannelManager::FAecSwitch>& Asked = AudioChannels().AecSwitches;
		if (Case.Asked < 0)
		{
			EXPECT_TRUE(Asked.empty());
		}
		else
		{
			ASSERT_EQ(Asked.size(), 1u);
			EXPECT_EQ(Asked[0].SessionId, 5u);
			EXPECT_EQ(Asked[0].ConferenceId, 77u);
			EXPECT_EQ(Asked[0].bEnabled, Case.Asked == 1);
		}
		EXPECT_EQ(Echo.AppliedKind, Case.AppliedAfter);
		EXPECT_EQ(Room->Audio->InputDeviceId, FString(u"mic"));
	}
	AudioChannels().Reset();
}

// The room's own channel stays muted while the device recorder has no input: the device search
// decides, for the default device (which it does not count) as for a named one.
TEST_F(RTCAudioRecorderTest, AnInputIsAvailableOnceTheSearchFoundOne)
{
	struct FCase
	{
		const char* Name;
		const char16_t* DeviceId;
	};
	const FCase Cases[] = {
		{"the default device", u""},
		{"a named device", u"usb-mic"},
	};
	FVirtualAudioDevices::AddInputDevice({FString(u"usb-mic"), FString(u"USB Mic"), 1, 16000, false});
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const TStrongPtr<FTolvaneAudioRecorder> Recorder = Install<FTolvaneAudioRecorder>();
		EXPECT_FALSE(Recorder->IsInputAvailable()) << "nothing searched yet";
		Room->Audio->InputDeviceId = FString(Case.DeviceId);
		Recorder->PopulateDeviceInfo();
		// The search has to be over before availability is asked, since its result decides the
		// answer.
		Recorder->WaitAllPopulateOperations();
		EXPECT_TRUE(Recorder->IsInputAvailable());
	}
}

using RTCAudioRecorderConcurrency = RTCAudioRecorderTest;

// The device the recorder captures from goes: the device-list change restarts it on the default.
TEST_F(RTCAudioRecorderConcurrency, ARemovedDeviceRestartsTheRecorderOnTheDefault)
{
	FVirtualAudioDevices::AddInputDevice({FString(u"usb-mic"), FString(u"USB Mic"), 1, 16000, false});
	const TStrongPtr<FTolvaneAudioRecorder> Recorder = Install<FTolvaneAudioRecorder>();
	// The id differs from the added device's in letter case and still resolves to index 1, so ids
	// are matched without regard to case.
	Room->Audio->InputDeviceId = FString(u"USB-MIC");
	Recorder->PopulateDeviceInfo();
	EXPECT_EQ(Room->Audio->InputSpec.Get().DeviceIndex, 1);
	Recorder->StartTransferring();
	EXPECT_EQ(NextTick(), (std::vector<int32>{1}));
	EXPECT_TRUE(Recorder->IsInputAvailable());

	ASSERT_TRUE(FVirtualAudioDevices::RemoveInputDevice(u"usb-mic"));
	FCapturedLogLines Log;
	// Removing the device only changes the virtual list; the recorder looks again when it is told
	// to.
	Recorder->OnDevicesChanged();
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCAudio The specific input device id has not been found. The default device index "
										"will be used instead of it. DeviceId=[USB-MIC] DefaultIndex=[-1]"))
		<< Log.Text();
	// The new spec is the default's, index -1 at 48000, with nothing left of the microphone's
	// 16000.
	const FActualAudioInfo ActualInfo = Room->Audio->InputSpec.Get();
	EXPECT_EQ(ActualInfo.DeviceIndex, -1);
	EXPECT_EQ(ActualInfo.SampleRate, 48000);
	EXPECT_TRUE(Recorder->HasStream());
	EXPECT_EQ(NextTick(), (std::vector<int32>{0, 1})) << "stopped, then started on the default";
	// TearDown expects no running stream, so the test ends its own and lets one more tick deliver
	// the last state.
	Recorder->StopTransferring();
	NextTick();
}
} // namespace
