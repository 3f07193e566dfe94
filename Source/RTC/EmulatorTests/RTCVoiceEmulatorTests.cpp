// Voice through the C interface, with the real real-time library against the emulator's media
// service: users A and B, each on a platform of its own in this process and on virtual devices of
// its own, join room "R"; each hears the other's tone and not its own, A's sending switched off and
// on again is heard at the service and at B, B's receiving volume silences B, and B's unmixed
// subscriber gets A's blocks. And a lobby's voice room whose input starts muted. One scenario per
// child process.
#include "AudioDevice/VirtualAudioDevices.h"
#include "CapturedLogLines.h"
#include "RTCRoomEmulatorSupport.h"
#include "ToneAnalysis.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "String/CharConversion.h"
#include "qnv_lobby.h"
#include "qnv_rtc.h"
#include "qnv_rtc_audio.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

using namespace RTCRoomEmulatorSupport;

namespace
{
// The outputs run as the default one does.
constexpr int OutputRate = 16000;
constexpr int OutputChannels = 2;
// A tone's level at the outputs, and what counts as silence (the inputs play at 0.5 of full scale).
constexpr double Loud = 0.05;
constexpr double Quiet = 0.005;

// What one user's application was told, on the ticking thread but for the unmixed blocks.
struct FVoiceSeen
{
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Lines;
	std::vector<std::string> Updates;
	std::atomic<int> UnmixedFromOther{0};
	std::atomic<int> UnmixedFromElse{0};
};

FVoiceSeen& VoiceSeenOf(void* ClientData)
{
	return *static_cast<FVoiceSeen*>(ClientData);
}

void QNV_CALL OnVoiceJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("join " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnVoiceLeft(const QNV_RTC_LeaveRoomCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("leave " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnSending(const QNV_RTCAudio_UpdateSendingCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("sending " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->AudioStatus));
}
void QNV_CALL OnReceivingVolume(const QNV_RTCAudio_UpdateReceivingVolumeCallbackInfo* Info)
{
	VoiceSeenOf(Info->ClientData).Lines.push_back("receiving volume " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnUpdated(const QNV_RTCAudio_ParticipantUpdatedCallbackInfo* Info)
{
	FVoiceSeen& Seen = VoiceSeenOf(Info->ClientData);
	const char* Who = Info->ParticipantId == Seen.Self ? "self" : Info->ParticipantId == Seen.Other ? "other" : "unknown";
	Seen.Updates.push_back(std::string(Who) + " " + std::to_string(Info->AudioStatus));
}
// A library audio thread: counts only.
void QNV_CALL OnUnmixed(const QNV_RTCAudio_AudioBeforeRenderCallbackInfo* Info)
{
	FVoiceSeen& Seen = VoiceSeenOf(Info->ClientData);
	(Info->ParticipantId == Seen.Other && Info->Buffer && Info->Buffer->Samples ? Seen.UnmixedFromOther : Seen.UnmixedFromElse)++;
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

// Whether the last half second of Output is loud with its strongest component near Hz.
bool HearsTone(const char16_t* Output, double Hz)
{
	const std::vector<float> Tail = Heard(Output, 0.5);
	return ToneAnalysis::Rms(Tail) > Loud && std::abs(ToneAnalysis::StrongestFrequency(Tail, OutputRate) - Hz) <= 10.0;
}

bool IsSilent(const char16_t* Output)
{
	return ToneAnalysis::Rms(Heard(Output, 0.2)) < Quiet;
}

// One user's audio devices, chosen through the settings, its notifications on "R", and its join.
void PrepareAndJoin(const FEmulatorPlatform& Running, FVoiceSeen& Seen, const char* Input, const char* Output)
{
	const QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
	const QNV_HRTCAudio Audio = QNV_RTC_GetAudioInterface(Rtc);
	const QNV_RTCAudio_SetAudioInputSettingsOptions In{1, Seen.Self, Input, 50.0f, QNV_TRUE};
	EXPECT_EQ(QNV_RTCAudio_SetAudioInputSettings(Audio, &In), QNV_Success);
	const QNV_RTCAudio_SetAudioOutputSettingsOptions Out{1, Seen.Self, Output, 50.0f};
	EXPECT_EQ(QNV_RTCAudio_SetAudioOutputSettings(Audio, &Out), QNV_Success);
	const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions Updated{1, Seen.Self, "R"};
	EXPECT_NE(QNV_RTCAudio_AddNotifyParticipantUpdated(Audio, &Updated, &Seen, &OnUpdated), 0u);
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Unmixed{1, Seen.Self, "R", QNV_TRUE};
	EXPECT_NE(QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &Unmixed, &Seen, &OnUnmixed), 0u);
	const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
	const std::string Ticket = MintTicket("R", UserText(Seen.Self));
	EXPECT_FALSE(Ticket.empty());
	const QNV_RTC_JoinRoomOptions Join{1, Seen.Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
	QNV_RTC_JoinRoom(Rtc, &Join, &Seen, &OnVoiceJoined);
}

bool HasLine(const FVoiceSeen& Seen, const std::string& Line)
{
	return std::find(Seen.Lines.begin(), Seen.Lines.end(), Line) != Seen.Lines.end();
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

TEST(RTCVoiceAgainstEmulator, TwoPlatformsHearEachOtherAndFollowSendingAndVolume)
{
	EXPECT_SCENARIO([] {
		FVirtualAudioDevices::Reset();
		FVirtualAudioDevices::AddInputDevice(FAudioDeviceDesc{TextOf(u"a-in"), TextOf(u"A microphone"), 1, 48000, false});
		FVirtualAudioDevices::AddInputDevice(FAudioDeviceDesc{TextOf(u"b-in"), TextOf(u"B microphone"), 1, 48000, false});
		FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(u"a-out"), TextOf(u"A speakers"), OutputChannels, OutputRate, false});
		FVirtualAudioDevices::AddOutputDevice(FAudioDeviceDesc{TextOf(u"b-out"), TextOf(u"B speakers"), OutputChannels, OutputRate, false});
		FVirtualAudioDevices::SetSineSource(TextOf(u"a-in"), 440.0f, 0.5f);
		FVirtualAudioDevices::SetSineSource(TextOf(u"b-in"), 1000.0f, 0.5f);

		FEmulatorPlatform PlatformA = StartRoomPlatform();
		FEmulatorPlatform PlatformB = StartSecondRoomPlatform(PlatformA);
		FCapturedLogLines Log;
		FVoiceSeen A;
		FVoiceSeen B;
		A.Self = B.Other = LogInProductUser(PlatformA, "openid-v1").User;
		B.Self = A.Other = LogInProductUser(PlatformB, "openid-v2").User;
		ASSERT_TRUE(A.Self && B.Self);
		const QNV_HRTCAudio AudioA = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(PlatformA.Handle));
		const QNV_HRTCAudio AudioB = QNV_RTC_GetAudioInterface(QNV_Platform_GetRTCInterface(PlatformB.Handle));
		// Both platforms tick on this thread, the library's game thread.
		const auto TickBothUntil = [&](const std::function<bool()>& Done, double Seconds) {
			return PlatformEmulatorSupport::TickUntil(
				PlatformA.Handle,
				[&] {
					QNV_Platform_Tick(PlatformB.Handle);
					return Done();
				},
				Seconds);
		};

		// Both join at once: each joins while the other's join and own audio are still under way.
		PrepareAndJoin(PlatformA, A, "a-in", "a-out");
		PrepareAndJoin(PlatformB, B, "b-in", "b-out");
		ASSERT_TRUE(TickBothUntil([&] { return HasLine(A, "join 0") && HasLine(B, "join 0"); }, 60.0)) << Log.Text();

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

		for (const auto& [Running, Seen] : {std::pair{&PlatformA, &A}, std::pair{&PlatformB, &B}})
		{
			const QNV_RTC_LeaveRoomOptions Leave{1, Seen->Self, "R"};
			QNV_RTC_LeaveRoom(QNV_Platform_GetRTCInterface(Running->Handle), &Leave, Seen, &OnVoiceLeft);
		}
		EXPECT_TRUE(TickBothUntil([&] { return HasLine(A, "leave 0") && HasLine(B, "leave 0"); }, 30.0)) << Log.Text();
		PlatformB.Platform.Reset();
		QNV_Platform_Release(PlatformB.Handle);
		StopPlatform(PlatformA);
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
TEST(RTCVoiceAgainstEmulator, ALobbyVoiceRoomStartsMutedUntilSendingIsEnabled)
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
