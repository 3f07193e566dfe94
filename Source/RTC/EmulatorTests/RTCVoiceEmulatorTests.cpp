// Voice through the C interface, with the real real-time library against the emulator's media
// service: users A and B, each on a platform of its own in this process and on virtual devices of
// its own, join room "R"; each hears the other's tone and not its own, A's sending switched off and
// on again is heard at the service and at B, B's receiving volume silences B, and B's unmixed
// subscriber gets A's blocks. Devices plugged and unplugged during the call settle into one change
// per platform, and a room whose chosen output went plays on at the default. And a lobby's voice
// room whose input starts muted. And a voice whose user chose the library's echo cancellation
// before joining arrives at its own level. One scenario per child process (the same call on a sound
// server is RTCPulseTests').
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "Conferences/ConferenceStorage.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "RTCVoiceEmulatorSupport.h"
#include "ToneAnalysis.h"
#include "RTCAudioDevices.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCSubClients.h"
#include "String/CharConversion.h"
#include "TestText.h"
#include "qnv_lobby.h"
#include "qnv_rtc.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

using namespace RTCVoiceEmulatorSupport;

namespace
{
// The outputs the users choose, at a rate of their own; the mixer plays 16000 Hz into any device
// (the device layer converts), and a virtual output's tap keeps what it was given.
constexpr int DeviceRate = 48000;
constexpr int OutputRate = 16000;
constexpr int OutputChannels = 2;
// What counts as silence at the outputs.
constexpr double Quiet = 0.005;

void QNV_CALL OnSending(const QNV_RTCAudio_UpdateSendingCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("sending " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->AudioStatus));
}
void QNV_CALL OnReceivingVolume(const QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("receiving volume " + std::to_string(Info->ResultCode));
}
FString TextOf(const char16_t* Text)
{
	return FString(Text);
}

// The last Seconds of what Output played, mono.
std::vector<float> Heard(const char16_t* Output, double Seconds)
{
	const TArray<float> Tap = FVirtualAudioDevices::ReadTap(TextOf(Output));
	return ToneAnalysis::MonoTail(Tap.GetData(), static_cast<size_t>(Tap.Num()), OutputChannels, static_cast<size_t>(Seconds * OutputRate));
}

// Whether the last half second of Output is louder than MinRms with its strongest component near Hz.
bool HearsTone(const char16_t* Output, double Hz, double MinRms = Loud)
{
	const std::vector<float> Tail = Heard(Output, 0.5);
	return ToneAnalysis::Rms(Tail) > MinRms && std::abs(ToneAnalysis::StrongestFrequency(Tail, OutputRate) - Hz) <= 10.0;
}

// Each user's own microphone and speakers ("a-in", "a-out", "b-in", "b-out"), and no other device.
void AddDevicesOfBothUsers()
{
	FVirtualAudioDevices::Reset();
	for (const auto& [Id, Name] : {std::pair{u"a-in", u"A microphone"}, std::pair{u"b-in", u"B microphone"}})
	{
		FVirtualAudioDevices::AddInputDevice(FAudioDeviceDesc{TextOf(Id), TextOf(Name), 1, 48000, false});
	}
	for (const auto& [Id, Name] : {std::pair{u"a-out", u"A speakers"}, std::pair{u"b-out", u"B speakers"}})
	{
		FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(Id), TextOf(Name), OutputChannels, DeviceRate, false});
	}
}

bool IsSilent(const char16_t* Output)
{
	return ToneAnalysis::Rms(Heard(Output, 0.2)) < Quiet;
}

size_t MuteFrames(QNV_ProductUserId User, const char* State)
{
	size_t Count = 0;
	for (const std::string& Frame : FramesFrom(UserText(User), "mute_audio"))
	{
		Count += Frame.find(std::string("is_muted\\\":") + State) != std::string::npos ? 1 : 0;
	}
	return Count;
}
} // namespace

TEST(RTCVoiceEmulatorConcurrency, TwoPlatformsHearEachOtherAndFollowSendingAndVolume)
{
	EXPECT_SCENARIO([] {
		AddDevicesOfBothUsers();
		FVirtualAudioDevices::SetSineSource(TextOf(u"a-in"), 440.0f, 0.5f);
		FVirtualAudioDevices::SetSineSource(TextOf(u"b-in"), 1000.0f, 0.5f);

		FVoiceCall Call("openid-v1", "openid-v2");
		ASSERT_TRUE(Call.LoggedIn());
		FVoiceSeen& A = Call.A;
		FVoiceSeen& B = Call.B;
		const FCapturedLogLines& Log = Call.Log;
		const QNV_HRTCAudio AudioA = Call.AudioOf(Call.PlatformA);
		const QNV_HRTCAudio AudioB = Call.AudioOf(Call.PlatformB);
		const auto TickBothUntil = [&](const std::function<bool()>& Done, double Seconds) { return Call.TickUntil(Done, Seconds); };

		// Both join at once: each joins while the other's join and own audio are still under way.
		ASSERT_TRUE(Call.JoinBoth({"a-in", "a-out"}, {"b-in", "b-out"})) << Log.Text();

		// Each hears the other's tone, and its own not at all.
		EXPECT_TRUE(TickBothUntil([&] { return HearsTone(u"b-out", 440.0) && HearsTone(u"a-out", 1000.0); }, 60.0))
			<< "B: " << ToneAnalysis::StrongestFrequency(Heard(u"b-out", 0.5), OutputRate) << " Hz at " << ToneAnalysis::Rms(Heard(u"b-out", 0.5))
			<< ", A: " << ToneAnalysis::StrongestFrequency(Heard(u"a-out", 0.5), OutputRate) << " Hz at " << ToneAnalysis::Rms(Heard(u"a-out", 0.5));
		const std::vector<float> AtB = Heard(u"b-out", 0.5);
		const std::vector<float> AtA = Heard(u"a-out", 0.5);
		EXPECT_LT(ToneAnalysis::PowerAt(AtB, OutputRate, 1000.0), ToneAnalysis::PowerAt(AtB, OutputRate, 440.0) / 100.0) << "B hears itself";
		EXPECT_LT(ToneAnalysis::PowerAt(AtA, OutputRate, 440.0), ToneAnalysis::PowerAt(AtA, OutputRate, 1000.0) / 100.0) << "A hears itself";
		EXPECT_GE(MuteFrames(A.Self, "0"), 1u) << "A's channel was unmuted once published";

		// A stops sending: the service logs A's mute, B is told A is muted and hears nothing.
		const QNV_RTCAudio_UpdateSendingOptions Disable{1, A.Self, "R", QNV_RTCAS_Disabled};
		QNV_RTCAudio_UpdateSending(AudioA, &Disable, &A, &OnSending);
		EXPECT_TRUE(TickBothUntil([&] { return HasLine(A, "sending 0 2"); }, 20.0)) << Log.Text();
		EXPECT_TRUE(TickBothUntil([&] { return MuteFrames(A.Self, "1") >= 1; }, 20.0)) << MediaConnections();
		EXPECT_TRUE(TickBothUntil(
			[&] { return !B.Updates.empty() && B.Updates.back().rfind("other ", 0) == 0 && B.Updates.back() != "other 1"; }, 20.0))
			<< (B.Updates.empty() ? std::string("no update") : B.Updates.back());
		EXPECT_TRUE(TickBothUntil([&] { return IsSilent(u"b-out"); }, 20.0)) << ToneAnalysis::Rms(Heard(u"b-out", 0.2));

		// And sends again: the service logs the unmute, B is told and hears A's tone again.
		const QNV_RTCAudio_UpdateSendingOptions Enable{1, A.Self, "R", QNV_RTCAS_Enabled};
		QNV_RTCAudio_UpdateSending(AudioA, &Enable, &A, &OnSending);
		EXPECT_TRUE(TickBothUntil([&] { return HasLine(A, "sending 0 1"); }, 20.0)) << Log.Text();
		EXPECT_TRUE(TickBothUntil([&] { return MuteFrames(A.Self, "0") >= 2; }, 20.0)) << MediaConnections();
		EXPECT_TRUE(TickBothUntil([&] { return !B.Updates.empty() && B.Updates.back() == "other 1"; }, 20.0));
		EXPECT_TRUE(TickBothUntil([&] { return HearsTone(u"b-out", 440.0); }, 30.0));

		// B's receiving volume 0 silences B.
		const QNV_RTCAudio_UpdateReceivingVolumeOptions Mute{1, B.Self, "R", 0.0f};
		QNV_RTCAudio_UpdateReceivingVolume(AudioB, &Mute, &B, &OnReceivingVolume);
		EXPECT_TRUE(HasLine(B, "receiving volume 0")) << "completed inside the call";
		EXPECT_TRUE(TickBothUntil([&] { return IsSilent(u"b-out"); }, 20.0)) << ToneAnalysis::Rms(Heard(u"b-out", 0.2));

		// B's unmixed subscriber had A's blocks, each under A's id.
		EXPECT_GT(B.UnmixedFromOther.load(), 0);
		EXPECT_EQ(B.UnmixedFromElse.load(), 0);

		Call.LeaveAndStop();
		FVirtualAudioDevices::Reset();
	});
}

// A user who chooses the library's own echo cancellation before joining gets neither the device's
// canceller nor its gain control: A's voice at -26 dBFS reaches B at that level (with the device's
// gain control it arrived at about -17 dBFS).
TEST(RTCVoiceAgainstEmulator, TheLibrarysEchoCancellationChosenBeforeTheJoinLeavesTheLevelAlone)
{
	EXPECT_SCENARIO([] {
		// A sine of RMS 0.05: -26.0 dBFS.
		constexpr double VoiceDb = -26.02;
		AddDevicesOfBothUsers();
		FVirtualAudioDevices::SetSineSource(TextOf(u"a-in"), 440.0f, static_cast<float>(0.05 * std::sqrt(2.0)));

		FVoiceCall Call("openid-v1", "openid-v2");
		ASSERT_TRUE(Call.LoggedIn());
		const auto LevelAtB = [] { return 20.0 * std::log10(ToneAnalysis::Rms(Heard(u"b-out", 0.5)) + 1e-12); };
		// The voice is quieter than what counts as loud elsewhere.
		const auto HearsA = [] { return HearsTone(u"b-out", 440.0, 0.02); };
		ASSERT_TRUE(Call.JoinBoth({"a-in", "a-out", false, QNV_FALSE}, {"b-in", "b-out"})) << Call.Log.Text();
		EXPECT_TRUE(Call.TickUntil(HearsA, 60.0)) << LevelAtB();
		// Past the codec's start.
		Call.TickUntil([] { return false; }, 1.0);
		EXPECT_NEAR(LevelAtB(), VoiceDb, 1.5) << "the device's gain control was on";
		EXPECT_FALSE(Call.Log.HasLineContaining(": Error: ")) << Call.Log.Text();

		Call.LeaveAndStop();
		FVirtualAudioDevices::Reset();
	});
}

namespace
{
// The device-change observer's clock, moved by the scenario; device signals happen on the
// scenario's thread (the virtual devices report on the thread that changes them).
class FScenarioClock final : public Zelk::Farlink::RTCAudioClientPrivate::FAudioDeviceChangedObserver::IPlatformClock
{
public:
	double Seconds() const override { return Now.load(); }
	std::atomic<double> Now{0.0};
};

void UseClock(const FEmulatorPlatform& Running, const TStrongPtr<FScenarioClock>& Clock)
{
	using namespace Zelk::Farlink;
	const TStrongPtr<IRTCAudioClient> Audio = FRTCClientOf(*Running.Platform)->GetAudioClient();
	static_cast<FRTCAudioClient*>(Audio.Get())->GetDeviceChangedObserver()->SetClock(Clock);
}
} // namespace

// Devices plugged and unplugged 0.1 s apart while both users talk settle into one change per
// platform, told to the application and then to the room, whose renderer re-checks before its
// recorder; B's chosen output is among the unplugged, so B's room plays on at the default output.
TEST(RTCVoiceEmulatorConcurrency, AHotPlugBurstIsOneChangeAndAGoneOutputPlaysOnAtTheDefault)
{
	EXPECT_SCENARIO([] {
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::AddInputDevice(FAudioDeviceDesc{TextOf(u"a-in"), TextOf(u"A microphone"), 1, 48000, false});
		FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(u"a-out"), TextOf(u"A speakers"), OutputChannels, DeviceRate, false});
		FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(u"b-out"), TextOf(u"B speakers"), OutputChannels, DeviceRate, false});
		FVirtualAudioDevices::SetSineSource(TextOf(u"a-in"), 440.0f, 0.5f);

		FVoiceCall Call("openid-h1", "openid-h2");
		ASSERT_TRUE(Call.LoggedIn());
		FEmulatorPlatform& PlatformA = Call.PlatformA;
		FEmulatorPlatform& PlatformB = Call.PlatformB;
		const FVoiceSeen& A = Call.A;
		const FVoiceSeen& B = Call.B;
		const FCapturedLogLines& Log = Call.Log;
		const auto TickBoth = [&] {
			QNV_Platform_Tick(PlatformA.Handle);
			QNV_Platform_Tick(PlatformB.Handle);
		};
		const auto TickBothUntil = [&](const std::function<bool()>& Done, double Seconds) { return Call.TickUntil(Done, Seconds); };
		// B listens on the default input, which is silent.
		ASSERT_TRUE(Call.JoinBoth({"a-in", "a-out"}, {"", "b-out"})) << Log.Text();
		ASSERT_TRUE(TickBothUntil([&] { return HearsTone(u"b-out", 440.0); }, 60.0)) << ToneAnalysis::Rms(Heard(u"b-out", 0.5));

		const TStrongPtr<FScenarioClock> Clock = MakeStrong<FScenarioClock>();
		FDevicesSeen SeenA{&Log};
		FDevicesSeen SeenB{&Log};
		for (const auto& [Running, Seen] : {std::pair{&PlatformA, &SeenA}, std::pair{&PlatformB, &SeenB}})
		{
			UseClock(*Running, Clock);
			const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
			ASSERT_NE(QNV_RTCAudio_AddNotifyAudioDevicesChanged(QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Running->Handle)), &Devices,
						  Seen, &OnDevicesChanged),
				0u);
		}
		// Plugged and unplugged 0.1 s apart, the platforms ticking between: nothing until the burst
		// has been quiet for more than 0.2 s.
		const std::vector<std::function<void()>> Changes = {
			[] { FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(u"usb-out"), TextOf(u"USB speakers"), 2, 48000, false}); },
			[] { FVirtualAudioDevices::AddInputDevice(FAudioDeviceDesc{TextOf(u"usb-in"), TextOf(u"USB microphone"), 1, 48000, false}); },
			[] { EXPECT_TRUE(FVirtualAudioDevices::RemoveInputDevice(TextOf(u"usb-in"))); },
			[] { EXPECT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(TextOf(u"usb-out"))); },
			[] { EXPECT_TRUE(FVirtualAudioDevices::RemoveOutputDevice(TextOf(u"b-out"))); },
		};
		for (size_t Step = 0; Step < Changes.size(); ++Step)
		{
			Clock->Now = 0.1 * static_cast<double>(Step);
			Changes[Step]();
			TickBoth();
			Clock->Now = Clock->Now + 0.05;
			TickBoth();
		}
		Clock->Now = 0.59;
		TickBoth();
		EXPECT_EQ(SeenA.Calls + SeenB.Calls, 0) << "the burst has not settled";

		// The first tick past 0.2 s after the last change; the rooms' re-checks are very verbose.
		const uint8 Saved = LogQNVRTC.GetVerbosity();
		LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		const size_t Before = Log.Lines().size();
		Clock->Now = 0.61;
		QNV_Platform_Tick(PlatformA.Handle);
		const size_t BetweenTicks = Log.Lines().size();
		QNV_Platform_Tick(PlatformB.Handle);
		LogQNVRTC.SetVerbosity(Saved);
		EXPECT_EQ(SeenA.Calls, 1);
		EXPECT_EQ(SeenB.Calls, 1);
		// Each platform's tick: its callback, then its room told, the renderer before the recorder.
		const std::vector<std::string> Lines = Log.Lines();
		for (const auto& [Seen, Self, From, To] : {std::tuple{&SeenA, A.Self, Before, BetweenTicks}, std::tuple{&SeenB, B.Self, BetweenTicks, Lines.size()}})
		{
			const std::string Context = "LocalProductUserId=[" + Utf8Of(AbbreviateProductUserId(Self)) + "] RoomName=[R]";
			std::vector<std::string> Told;
			for (size_t At = From; At < To; ++At)
			{
				if (Lines[At].find("AudioDevicesChanged. ") != std::string::npos)
				{
					Told.push_back(Lines[At].substr(Lines[At].find("RTCAudio ")));
				}
				else if (Lines[At].find("device specification: ") != std::string::npos)
				{
					const size_t Start = Lines[At].find("RTCAudio ");
					Told.push_back(Lines[At].substr(Start, Lines[At].find(':', Start) - Start));
				}
			}
			// Each re-check searches its device again within the tick: the renderer's search before the
			// recorder's.
			EXPECT_EQ(Told, (std::vector<std::string>{"RTCAudio AudioDevicesChanged. " + Context, "RTCAudio OutputAudioDevicesChanged. " + Context,
								"RTCAudio Used output device specification", "RTCAudio InputAudioDevicesChanged. " + Context,
								"RTCAudio Used input device specification"}));
			ASSERT_GE(Seen->LinesAtFirst, From);
			for (size_t At = From; At < Seen->LinesAtFirst; ++At)
			{
				EXPECT_EQ(Lines[At].find("AudioDevicesChanged. "), std::string::npos) << "a room was told before the application: " << Lines[At];
			}
		}
		Clock->Now = 5.0;
		TickBoth();
		EXPECT_EQ(SeenA.Calls + SeenB.Calls, 2);

		// B's room searched again, found its output gone and plays on at the default one.
		const std::string Gone = "LogQNVRTC: Warning: RTCAudio The specific output device id has not been found. The default device index will be "
								 "used instead of it. DeviceId=[b-out] DefaultIndex=[-1] LocalProductUserId=[" +
			Utf8Of(AbbreviateProductUserId(B.Self)) + "] RoomName=[R]";
		EXPECT_TRUE(TickBothUntil([&] { return Log.Contains(Gone); }, 20.0)) << Log.Text();
		// Its output stream moved: the group on "b-out" went, one on the default came.
		const auto Restarted = [&] {
			const std::vector<std::string> Now = Log.Lines();
			const auto Deleted = std::find_if(Now.begin(), Now.end(), [](const std::string& Line) {
				return Line.rfind("LogQNVRTC: Log: RTCAudio Delete stream group. ", 0) == 0 && Line.find("DeviceId=[b-out]") != std::string::npos;
			});
			return std::any_of(Deleted, Now.end(), [](const std::string& Line) {
				return Line.rfind("LogQNVRTC: Log: RTCAudio Create stream group. ", 0) == 0 && Line.find("DeviceId=[Default]") != std::string::npos;
			});
		};
		EXPECT_TRUE(TickBothUntil(Restarted, 20.0)) << Log.Text();
		EXPECT_TRUE(TickBothUntil([&] { return HearsTone(u"Default", 440.0); }, 30.0))
			<< ToneAnalysis::StrongestFrequency(Heard(u"Default", 0.5), OutputRate) << " Hz at " << ToneAnalysis::Rms(Heard(u"Default", 0.5));

		Call.LeaveAndStop();
		FVirtualAudioDevices::Reset();
	});
}

namespace
{
// The audio of User's room of that name, or null.
TStrongPtr<Zelk::Farlink::FRTCAudio> RoomAudioOf(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Room)
{
	using namespace Zelk::Farlink;
	const TStrongPtr<FRTCLocalUser> Local = FRTCClientOf(*Running.Platform)->FindLocalUser(User);
	const TStrongPtr<FRTCRoomGuardian> Guardian =
		Local ? Local->FindRoom(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Room.c_str()))) : TStrongPtr<FRTCRoomGuardian>();
	return Guardian ? Guardian->Audio : TStrongPtr<FRTCAudio>();
}

// Whether User's room of that name has its own audio channel open.
bool OwnChannelOpen(const FEmulatorPlatform& Running, QNV_ProductUserId User, const std::string& Room)
{
	const TStrongPtr<Zelk::Farlink::FRTCAudio> Audio = RoomAudioOf(Running, User, Room);
	return Audio && Audio->Context->OwnParticipant->bAudioAvailable;
}
} // namespace

// A member whose lobby asks for its input to start muted is muted at the service from its first
// publish, and sends once the application enables sending on the lobby's room.
TEST(RTCVoiceEmulatorConcurrency, ALobbyVoiceRoomStartsMutedUntilSendingIsEnabled)
{
	EXPECT_SCENARIO([] {
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::SetSineSource(TextOf(u"Default"), 440.0f, 0.5f);
		FEmulatorPlatform Running = StartRoomPlatform();
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		FCapturedLogLines Log;
		const QNV_ProductUserId User = LogInProductUser(Running, "openid-v3").User;
		ASSERT_NE(User, nullptr);

		FLobbySeen Seen;
		const QNV_Lobby_LocalRTCOptions Voice{1, 0, QNV_FALSE, QNV_FALSE, QNV_TRUE};
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = User;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.BucketId = "eu";
		Options.bEnableRTCRoom = QNV_TRUE;
		Options.LocalRTCOptions = &Voice;
		QNV_Lobby_CreateLobby(QNV_Platform_GetLobbyInterface(Running.Handle), &Options, &Seen, &OnLobbyCreated);
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Seen.Completions > 0; }, 20.0));
		ASSERT_EQ(Seen.Last, QNV_Success);
		const std::string Room = "room-" + Seen.LobbyId;

		// The member joined muted and, its own channel open, the room decided to stay so: the service
		// has the member's mute and no unmute.
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return OwnChannelOpen(Running, User, Room); }, 60.0)) << Log.Text();
		// (The join's text holds objects of its own, so it is read here within its frame.)
		const std::string Connections = MediaConnections();
		const size_t Join = Connections.find("\\\"type\\\":\\\"join\\\"");
		const size_t Muted = Connections.find("\\\"is_muted\\\":", Join);
		ASSERT_NE(Join, std::string::npos) << Connections;
		EXPECT_TRUE(Muted < Connections.find("\"from\"", Join) && Connections.compare(Muted + 13, 1, "1") == 0) << Connections;
		EXPECT_EQ(RoomAudioOf(Running, User, Room)->AppliedMute, TMaybe<int32>(1)) << "muted as sending disabled, not for want of input";
		EXPECT_EQ(MuteFrames(User, "0"), 0u) << "the input starts muted";

		const QNV_RTCAudio_UpdateSendingOptions Enable{1, User, Room.c_str(), QNV_RTCAS_Enabled};
		QNV_RTCAudio_UpdateSending(QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(Running.Handle)), &Enable, &Seen,
			&OnLobbyRtc<QNV_RTCAudio_UpdateSendingCallbackInfo>);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !Seen.Rtc.empty(); }, 20.0));
		EXPECT_EQ(Seen.Rtc, std::vector<std::string>{"0"});
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return MuteFrames(User, "0") >= 1; }, 20.0)) << MediaConnections();
		StopPlatform(Running);
		FVirtualAudioDevices::Reset();
	});
}

namespace
{
// The blocks of the other user's stream a user's unmixed notification carried loud (ClientData),
// and the longest time between two of them. Written on the notifying thread alone, without a lock
// or an allocation; Since restarts the longest gap.
struct FHeardBlocks
{
	QNV_ProductUserId From = nullptr;
	std::atomic<int> Count{0};
	std::atomic<int64> Last{0};
	std::atomic<int64> LongestGap{0};

	void Since() { LongestGap.store(0); }
	// Up to now: a stream that stopped is a gap until now.
	double LongestGapMs() const { return double(std::max(LongestGap.load(), FTimeMarks::Now() - Last.load())) / 1e6; }
};

void QNV_CALL OnHeardBlock(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FHeardBlocks& Heard = *static_cast<FHeardBlocks*>(Info->ClientData);
	if (Info->ParticipantId != Heard.From || !IsLoudBlock(Info->Buffer))
	{
		return;
	}
	const int64 Now = FTimeMarks::Now();
	const int64 Last = Heard.Last.exchange(Now);
	if (Last != 0 && Now - Last > Heard.LongestGap.load())
	{
		Heard.LongestGap.store(Now - Last);
	}
	Heard.Count++;
}

// The echo-cancellation mode LibRtc holds for User's conference of room "R".
int32 LibraryEchoMode(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<Zelk::Farlink::FRTCAudio> Audio = RoomAudioOf(Running, User, "R");
	const TStrongPtr<LibRtc::FConferenceStorage> Storage = LibRtc::GetService<LibRtc::FConferenceStorage>();
	const TStrongPtr<LibRtc::FConference> Conference =
		Audio && Storage ? Storage->GetConference(Audio->Context->SessionId, Audio->Context->ConferenceId) : nullptr;
	return Conference ? Conference->AecMode : -1;
}
} // namespace

// A switches between the device's echo cancellation and the library's own, and back, while B hears
// A's tone: each switch reaches LibRtc and takes effect in A's running connection, B hears the tone
// throughout (no 10 ms block of it missing for more than 100 ms), and nothing reconnects (one join
// of A at the service) or logs an Error.
TEST(RTCVoiceAgainstEmulator, SwitchingTheLibrarysEchoCancellationMidCallKeepsTheToneFlowing)
{
	EXPECT_SCENARIO([] {
		AddDevicesOfBothUsers();
		FVirtualAudioDevices::SetSineSource(TextOf(u"a-in"), 440.0f, 0.5f);

		FVoiceCall Call("openid-e1", "openid-e2");
		ASSERT_TRUE(Call.LoggedIn());
		FHeardBlocks HeardAtB;
		HeardAtB.From = Call.A.Self;
		const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Unmixed{1, Call.B.Self, "R", QNV_TRUE};
		ASSERT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Call.AudioOf(Call.PlatformB), &Unmixed, &HeardAtB, &OnHeardBlock), 0u);
		ASSERT_TRUE(Call.JoinBoth({"a-in", "a-out"}, {"b-in", "b-out"})) << Call.Log.Text();
		ASSERT_TRUE(Call.TickUntil([&] { return HearsTone(u"b-out", 440.0) && HeardAtB.Count.load() > 100; }, 60.0))
			<< ToneAnalysis::Rms(Heard(u"b-out", 0.5));
		const size_t Joins = FramesFrom(UserText(Call.A.Self), "join").size();
		ASSERT_EQ(Joins, 1u);
		const int32 Before = LibraryEchoMode(Call.PlatformA, Call.A.Self);

		HeardAtB.Since();
		const int BlocksBefore = HeardAtB.Count.load();
		const auto Start = std::chrono::steady_clock::now();
		// The library's canceller on (the device's off), off again, and on once more.
		for (const QNV_Bool bPlatformAEC : {QNV_FALSE, QNV_TRUE, QNV_FALSE})
		{
			const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, Call.A.Self, "a-in", 50.0f, bPlatformAEC};
			EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Call.AudioOf(Call.PlatformA), &In), QNV_Success);
			const int32 Expected = bPlatformAEC ? 0 : 1;
			EXPECT_TRUE(Call.TickUntil([&] { return LibraryEchoMode(Call.PlatformA, Call.A.Self) == Expected; }, 5.0))
				<< "LibRtc's mode " << LibraryEchoMode(Call.PlatformA, Call.A.Self) << " (before the switches " << Before << ")";
			Call.TickUntil([] { return false; }, 1.5);
		}
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();

		EXPECT_LT(HeardAtB.LongestGapMs(), 100.0) << "B missed A's tone for that long";
		EXPECT_GT(HeardAtB.Count.load() - BlocksBefore, static_cast<int>(Seconds * 100 * 0.8)) << "of " << Seconds << " s";
		EXPECT_TRUE(HearsTone(u"b-out", 440.0));
		EXPECT_EQ(FramesFrom(UserText(Call.A.Self), "join").size(), Joins) << "A's media connection was rebuilt";
		EXPECT_FALSE(Call.Log.HasLineContaining("4010")) << Call.Log.Text();
		EXPECT_FALSE(Call.Log.HasLineContaining(": Error: ")) << Call.Log.Text();

		Call.LeaveAndStop();
		FVirtualAudioDevices::Reset();
	});
}
