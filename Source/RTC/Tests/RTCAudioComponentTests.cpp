// The audio component's life through the C interface on the fake library and the virtual devices:
// the platform audio users with their refusals, the voice layer brought up only when asked and
// shared by two platforms until both let go, the layer's device changes reaching both components,
// and the application's own voice pushed through a room joined with manual input.
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "RTCAudioFrames.h"
#include "RTCFakeAudioFrames.h"
#include "RTCRecordingDispatcher.h"
#include "RTCRoomTestSupport.h"
#include "RTCTolvaneModule.h"
#include "TestText.h"
#include "TolvaneDevices.h"
#include "TolvaneModule.h"
#include "qnv_rtc_audio.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;
using RTCAudioClientPrivate::FAudioDeviceChangedObserver;

namespace
{
// Time stands still until a test moves Now, so whether a burst has settled depends on the numbers
// in the test and not on how fast it runs. Now is atomic, so Seconds() may be read on a thread
// other than the one that sets it.
class FComponentClock final : public FAudioDeviceChangedObserver::IPlatformClock
{
public:
	double Seconds() const override { return Now.load(); }
	std::atomic<double> Now{500.0};
};

class RTCAudioComponentTest : public RTCTest::FRTCPlatformFixture
{
protected:
	// The virtual devices and the layer are reset before the base fixture sets up, so nothing left
	// by an earlier test is there when a platform is created.
	void SetUp() override
	{
		FVirtualAudioDevices::Reset();
		Tolvane::ReleaseDevices();
		FRTCPlatformFixture::SetUp();
	}
	void TearDown() override
	{
		FRTCPlatformFixture::TearDown();
		// Checked after the base teardown but ahead of ReleaseDevices, so it sees what the
		// platforms themselves left behind. After the forced release the check would prove
		// nothing.
		EXPECT_FALSE(Tolvane::IsInitialized()) << "every platform let the layer go";
		Tolvane::ReleaseDevices();
		FVirtualAudioDevices::Reset();
	}
};

// The test never ticks, so a result can come from nowhere but the call itself, made on the thread
// that created the platform.
TEST_F(RTCAudioComponentTest, PlatformAudioUsersAnswerAtOnce)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const QNV_HRTCAudio Audio = AudioInterface(Platform);
	EXPECT_FALSE(Tolvane::IsInitialized()) << "nothing touches the devices until asked";
	struct FCase
	{
		const char* Name;
		bool bRegister;
		int32 Version;
		const char* UserId;
		QNV_EResult Result;
		// The Error line's function, or none.
		const char* Refused;
		// Whether the call adds one to the platform's invalid-usage count for that function. In
		// the table a wrong version logs an Error line and leaves the count alone, while an empty
		// or null user does the reverse.
		bool bInvalidUsage;
	};
	// The rows run in order on one platform and build on each other: the second registers a user
	// already there, the fourth removes one never added, and both still succeed.
	const FCase Cases[] = {
		{"register", true, 1, "player-1", QNV_Success, nullptr, false},
		{"register again", true, 1, "player-1", QNV_Success, nullptr, false},
		{"unregister", false, 1, "player-1", QNV_Success, nullptr, false},
		{"unregister a user never registered", false, 1, "stranger", QNV_Success, nullptr, false},
		{"register, version 2", true, 2, "player-1", QNV_IncompatibleVersion, "QNV_RTCAudio_RegisterPlatformAudioUser", false},
		{"unregister, version 0", false, 0, "player-1", QNV_IncompatibleVersion, "QNV_RTCAudio_UnregisterPlatformAudioUser", false},
		{"register, empty user", true, 1, "", QNV_InvalidParameters, nullptr, true},
		{"unregister, null user", false, 1, nullptr, QNV_InvalidParameters, nullptr, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const char16_t* Api = Case.bRegister ? u"QNV_RTCAudio_RegisterPlatformAudioUser" : u"QNV_RTCAudio_UnregisterPlatformAudioUser";
		// The count carries over from row to row, so each row compares against its own starting
		// value: the empty user expects Before + 1, version 2 expects Before unchanged.
		const uint32 Before = InvalidUsage(Platform, Api);
		FCapturedLogLines Log;
		QNV_EResult Result;
		if (Case.bRegister)
		{
			const QNV_RTCAudio_RegisterPlatformAudioUserOptions Options{Case.Version, Case.UserId};
			Result = QNV_RTCAudio_RegisterPlatformAudioUser(Audio, &Options);
		}
		else
		{
			const QNV_RTCAudio_UnregisterPlatformAudioUserOptions Options{Case.Version, Case.UserId};
			Result = QNV_RTCAudio_UnregisterPlatformAudioUser(Audio, &Options);
		}
		EXPECT_EQ(Result, Case.Result);
		// Stays empty for a row that logs no refusal, so the comparison below also fails on an
		// unexpected Error line. For version 2 it holds one line, ending "version specified (2),
		// expected range (1 to 1)".
		std::vector<std::string> Expected;
		if (Case.Refused)
		{
			Expected.push_back(std::string("LogQNVRTC: Error: Incompatible ") + Case.Refused + " version specified (" +
				std::to_string(Case.Version) + "), expected range (1 to 1)");
		}
		EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Error:"), Expected);
		EXPECT_EQ(InvalidUsage(Platform, Api), Before + (Case.bInvalidUsage ? 1 : 0));
	}
	// The table has unregistered player-1 by now, so this also shows that removing the user does
	// not take the layer down. That waits for the platform to go.
	EXPECT_TRUE(Tolvane::IsInitialized()) << "the first register brought the layer up";
	const QNV_RTCAudio_RegisterPlatformAudioUserOptions Options{1, "player-1"};
	// A null handle and null options are each tried with the other argument valid, so neither
	// refusal can hide behind the other.
	EXPECT_EQ(QNV_RTCAudio_RegisterPlatformAudioUser(nullptr, &Options), QNV_InvalidParameters);
	EXPECT_EQ(QNV_RTCAudio_RegisterPlatformAudioUser(Audio, nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_RTCAudio_UnregisterPlatformAudioUser(Audio, nullptr), QNV_InvalidParameters);
}

TEST_F(RTCAudioComponentTest, AtNetworkStatusZeroARegisterStillAnswersAtOnce)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	// The library stopped, and no tick yet: the call is made on the thread that will tick.
	ASSERT_EQ(Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
	const QNV_RTCAudio_RegisterPlatformAudioUserOptions Options{1, "player-1"};
	EXPECT_EQ(QNV_RTCAudio_RegisterPlatformAudioUser(AudioInterface(Platform), &Options), QNV_Success);
}

TEST_F(RTCAudioComponentTest, TwoPlatformsShareOneBringUpUntilBothLetGo)
{
	TStrongPtr<FZelkGamesPlatform> First = Create();
	TStrongPtr<FZelkGamesPlatform> Second = Create();
	ASSERT_TRUE(First && Second);
	std::vector<std::string> Heard;
	// What a component's callback says: which component heard the change.
	struct FTag
	{
		std::vector<std::string>* Heard;
		const char* Name;
	};
	// The notifications are given raw pointers to these entries as client data, so the array has
	// to stay in place while a platform can still call back.
	FTag Tags[] = {{&Heard, "first"}, {&Heard, "second"}, {&Heard, "third"}};
	// Puts the test's clock into the platform's observer before adding the notification. Adding it
	// can bring the layer up, and any signal from then on has to be timed on the clock the test
	// moves.
	const auto Listen = [](const TStrongPtr<FZelkGamesPlatform>& Platform, FTag& Tag, const TStrongPtr<FComponentClock>& Clock) {
		static_cast<FRTCAudioClient*>(Client(Platform)->GetAudioClient().Get())->GetDeviceChangedObserver()->SetClock(Clock);
		const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Options{1};
		EXPECT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(AudioInterface(Platform), &Options, &Tag,
					  [](const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info) {
						  const FTag* Told = static_cast<const FTag*>(Info->ClientData);
						  Told->Heard->push_back(Told->Name);
					  }),
			0u);
	};
	const TStrongPtr<FComponentClock> FirstClock = MakeStrong<FComponentClock>();
	const TStrongPtr<FComponentClock> SecondClock = MakeStrong<FComponentClock>();
	Listen(First, Tags[0], FirstClock);
	EXPECT_TRUE(Tolvane::IsInitialized()) << "adding the notification brought the layer up";
	Listen(Second, Tags[1], SecondClock);

	// The add and the remove happen at one clock time and form a single burst. Moving the clocks
	// by 1.0 s passes the 0.2 s of quiet, so the next tick takes the change. The device is gone
	// again afterwards, which lets the lambda run twice with the same id.
	const auto ChangeAndSettle = [&] {
		FVirtualAudioDevices::AddOutputDevice({FString(u"hotplug"), FString(u"Hot Plug"), 2, 48000, false});
		FVirtualAudioDevices::RemoveOutputDevice(FString(u"hotplug"));
		// A separate read and write is enough on this atomic, because the test's thread is its one
		// writer.
		FirstClock->Now = FirstClock->Now + 1.0;
		SecondClock->Now = SecondClock->Now + 1.0;
		for (const TStrongPtr<FZelkGamesPlatform>& Platform : {First, Second})
		{
			// Lets the lambda run again after the first platform has been released.
			if (Platform)
			{
				Platform->Tick();
			}
		}
	};
	ChangeAndSettle();
	// The order follows the loop above: each platform calls back inside its own tick, and First is
	// ticked first.
	EXPECT_EQ(Heard, (std::vector<std::string>{"first", "second"})) << "one change, one callback each";

	Release(First);
	EXPECT_TRUE(Tolvane::IsInitialized()) << "the second platform still holds the layer";
	Heard.clear();
	ChangeAndSettle();
	EXPECT_EQ(Heard, (std::vector<std::string>{"second"}));
	Release(Second);
	EXPECT_FALSE(Tolvane::IsInitialized());

	// A later bring-up has bindings of its own.
	TStrongPtr<FZelkGamesPlatform> Third = Create();
	ASSERT_TRUE(Third);
	const TStrongPtr<FComponentClock> ThirdClock = MakeStrong<FComponentClock>();
	Listen(Third, Tags[2], ThirdClock);
	// Old entries are dropped so that a binding left over from the first two platforms would show
	// up as an extra name below.
	Heard.clear();
	FVirtualAudioDevices::AddInputDevice({FString(u"hotplug"), FString(u"Hot Mic"), 1, 48000, false});
	ThirdClock->Now = ThirdClock->Now + 1.0;
	Third->Tick();
	EXPECT_EQ(Heard, (std::vector<std::string>{"third"}));
}

// Devices plugged and unplugged 0.1 s apart reach the application once, through the layer's
// bindings, at the first tick more than 0.2 s after the last change, and every room re-checks in
// that tick.
TEST_F(RTCAudioComponentTest, HotPlugBurstIsOneChangeForTheApplicationAndTheRooms)
{
	TStrongPtr<FZelkGamesPlatform> Platform = Create();
	ASSERT_TRUE(Platform);
	const TStrongPtr<FComponentClock> Clock = MakeStrong<FComponentClock>();
	static_cast<FRTCAudioClient*>(Client(Platform)->GetAudioClient().Get())->GetDeviceChangedObserver()->SetClock(Clock);
	int32 Callbacks = 0;
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(AudioInterface(Platform), &Devices, &Callbacks,
				  [](const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info) { ++*static_cast<int32*>(Info->ClientData); }),
		0u);
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	// No room is joined here. Adding this notification is enough to make the component know the
	// room "voice", and that is the room named in the re-check line expected below.
	const QNV_RTCAudio_AddNotifyAudioOutputStateOptions Room{1, User, "voice"};
	ASSERT_NE(QNV_RTCAudio_AddNotifyAudioOutputState(AudioInterface(Platform), &Room, nullptr,
				  [](const QNV_RTCAudio_AudioOutputStateCallbackInfo*) {}),
		0u);

	FCapturedLogLines Log;
	// Moves the clock without ticking, so that a device change can be raised at a time of its own
	// between two ticks.
	const auto At = [&](double Seconds) {
		Clock->Now = 500.0 + Seconds;
	};
	const auto TickAt = [&](double Seconds) {
		At(Seconds);
		Platform->Tick();
	};
	At(0.0);
	FVirtualAudioDevices::AddOutputDevice({FString(u"usb-out"), FString(u"USB Speakers"), 2, 48000, false});
	TickAt(0.05);
	At(0.1);
	FVirtualAudioDevices::AddInputDevice({FString(u"usb-in"), FString(u"USB Mic"), 1, 48000, false});
	TickAt(0.15);
	At(0.2);
	FVirtualAudioDevices::RemoveOutputDevice(FString(u"usb-out"));
	TickAt(0.25);
	At(0.3);
	FVirtualAudioDevices::RemoveInputDevice(FString(u"usb-in"));
	// The last signal came at 0.3, so 0.15 s have been quiet here and the burst is still open. At
	// 0.51 it is 0.21 s, past the 0.2 s limit, and the change is taken. The first signal is then
	// 0.51 s old, so the 1 s cap on a burst plays no part.
	TickAt(0.45);
	EXPECT_EQ(Callbacks, 0);
	TickAt(0.51);
	EXPECT_EQ(Callbacks, 1);
	const std::string Line = "LogQNVRTC: Log: RTCAudio AudioDevicesChanged. LocalProductUserId=[" + Utf8Of(AbbreviateProductUserId(User)) +
		"] RoomName=[voice]";
	// Log has been capturing since before the first device change, so equality with one line means
	// the room re-checked once over the whole burst.
	EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC: Log: RTCAudio AudioDevicesChanged."), std::vector<std::string>{Line});
	// No signal has come since the change was taken, so a much later tick has nothing to report.
	TickAt(3.0);
	EXPECT_EQ(Callbacks, 1);
}

// The module's task bodies in the order a pending bring-up and a release can meet.
TEST(RTCTolvaneModule, AReleaseAheadOfItsBringUpCancelsItAndHoldsNothing)
{
	// This test has no fixture, so it resets the shared devices and layer itself, here and at its
	// end.
	FVirtualAudioDevices::Reset();
	Tolvane::ReleaseDevices();
	const TStrongPtr<RTCTest::FRecordingRTCPlatform> Wrapper = MakeStrong<RTCTest::FRecordingRTCPlatform>();
	const TStrongPtr<FAudioDeviceChangedObserver> Key = MakeStrong<FAudioDeviceChangedObserver>();
	const TStrongPtr<RTCAudioClientPrivate::FTolvaneModule> Module = RTCAudioClientPrivate::FTolvaneModule::Create(Wrapper, Key);
	{
		// Nothing pending, nothing held.
		FCapturedLogLines Log;
		// With neither flag set, the release reports itself as cancelled: IsCompleted() is false.
		EXPECT_FALSE(Module->ClearAudioResources().IsCompleted());
		// The second half lets the check pass where Verbose lines are switched off and the message
		// cannot appear.
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: 'ClearAudioResources' has been canceled due to nothing initialized") ||
			!LogQNVRTC.Allows(EVerbosity::Verbose));
	}
	// A bring-up is pending when the release comes: the release finds no handler to leave, and the
	// bring-up, running later, gives up.
	Module->Initialising = 1;
	Module->Clearing = 1;
	EXPECT_TRUE(Module->ClearAudioResources().IsCompleted());
	EXPECT_EQ(Module->Clearing.load(), 0);
	// The release has just put the flag back to 0. Setting it again makes the bring-up find a
	// shutdown requested, so it cancels, clears Initialising and takes no handler.
	Module->Clearing = 1;
	{
		FCapturedLogLines Log;
		EXPECT_FALSE(Module->InitializeAudioResources().IsCompleted());
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Verbose: 'InitializeAudioResources' has been canceled due to shutdown requested") ||
			!LogQNVRTC.Allows(EVerbosity::Verbose));
	}
	EXPECT_EQ(Module->Initialising.load(), 0);
	EXPECT_FALSE(Module->HoldsHandler());
	EXPECT_FALSE(Tolvane::IsInitialized());

	// Up, then down again.
	Module->Clearing = 0;
	Module->Initialising = 1;
	EXPECT_TRUE(Module->InitializeAudioResources().IsCompleted());
	EXPECT_TRUE(Module->HoldsHandler());
	EXPECT_TRUE(Tolvane::IsInitialized());
	Module->Clearing = 1;
	EXPECT_TRUE(Module->ClearAudioResources().IsCompleted());
	EXPECT_FALSE(Module->HoldsHandler());
	EXPECT_FALSE(Tolvane::IsInitialized());
	Tolvane::ReleaseDevices();
}

class RTCAudioSendTest : public RTCTest::FRTCRoomFixture
{
protected:
	void SetUp() override
	{
		FRTCRoomFixture::SetUp();
		Frames = MakeStrong<RTCTest::FFakeFrameChannel>();
		RTCAudioFrames::InstallFrameChannel(Frames);
	}
	void TearDown() override
	{
		// An empty pointer takes the fake out before the base fixture goes down, the reverse of
		// the order in SetUp, so later tests do not push into it.
		RTCAudioFrames::InstallFrameChannel(TStrongPtr<RTCAudioFrames::IFrameChannel>());
		FRTCRoomFixture::TearDown();
	}
	TStrongPtr<RTCTest::FFakeFrameChannel> Frames;
};

TEST_F(RTCAudioSendTest, ManualInputBlocksReachTheConferenceWhileSending)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom("R");
	const QNV_RTC_JoinRoomOptions Options{1, User, "R", "wss://media.test/room", "ticket-secret", nullptr, 0, QNV_TRUE, QNV_TRUE};
	QNV_RTC_JoinRoom(Rtc, &Options, &Told, &OnJoined);
	LibRtc::FFakeConnectionManager::FJoined& Joined = Conference(*Guardian);
	// The fake library does not answer the join by itself. The test plays its part, reporting the
	// connection and then the start of audio pushing with the room's own session and conference
	// ids, before the first block is sent.
	Joined.Description.NotifyConnectionEstablished.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);
	Joined.Description.NotifyPushAudioStarted.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);
	Platform->Tick();

	const QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(Rtc);
	// Sized for the largest row: 480 frames of 2 channels are 960 samples. The mono rows use the
	// front of it.
	std::vector<int16> Samples(960, 1200);
	struct FCase
	{
		const char* Name;
		QNV_ERTCAudioStatus Sending;
		uint32 Frames;
		uint32 Channels;
		QNV_EResult Result;
		size_t Pushed;
	};
	// At 48000 Hz, 480 frames last 10 ms and are accepted, while 336 last 7 ms and are refused.
	// With sending disabled the call still returns success although nothing is pushed, so the
	// result alone does not tell a caller that the block went out.
	const FCase Cases[] = {
		{"10 ms mono", QNV_RTCAS_Enabled, 480, 1, QNV_Success, 1},
		{"10 ms stereo", QNV_RTCAS_Enabled, 480, 2, QNV_Success, 1},
		{"7 ms", QNV_RTCAS_Enabled, 336, 1, QNV_InvalidParameters, 0},
		{"sending disabled: dropped", QNV_RTCAS_Disabled, 480, 1, QNV_Success, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Guardian->Audio->SendingStatus = Case.Sending;
		QNV_RTCAudio_AudioBuffer Buffer{1, Samples.data(), Case.Frames, 48000, Case.Channels};
		const QNV_RTCAudio_SendAudioOptions Send{1, User, "R", &Buffer};
		EXPECT_EQ(QNV_RTCAudio_SendAudio(Audio, &Send), Case.Result);
		// Taking the blocks also empties the fake, so the count belongs to this row alone.
		const std::vector<RTCTest::FFakeFrameChannel::FPushed> Pushed = Frames->TakePushed();
		ASSERT_EQ(Pushed.size(), Case.Pushed);
		if (!Pushed.empty())
		{
			// Frames counts per channel, so the block must hold Frames times Channels samples: 480
			// for mono, 960 for stereo.
			EXPECT_EQ(Pushed[0].Samples, std::vector<int16>(Samples.begin(), Samples.begin() + Case.Frames * Case.Channels));
			EXPECT_EQ(Pushed[0].Channels, Case.Channels);
		}
	}
}
} // namespace
