// A room's data, transcription and video parts through the RTC component with the real library
// against the emulator's media service: two local users of one platform in room "R", joined with
// tickets the service mints, their peers on loopback. Data runs only in rooms joined through the
// test switch that turns data on at join. One scenario per child process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "Conferences/Conference.h"
#include "Conferences/ConferenceStorage.h"
#include "LoopbackPeerConnectionFactory.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoomEmulatorSupport.h"
#include "RTCSubClients.h"
#include "qnv_rtc.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;
using namespace Zelk::Farlink;

namespace
{
// One local user of the room: what its data subscriber received ("<sender>:<length>:<first byte>"
// with a check that every byte is the sender's pattern) and its join's result.
struct FChannelUser
{
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Joined;
	std::vector<std::string> Updates;

	// Data arrives on a thread of the library, while the test reads on the ticking thread.
	void Receive(std::string Line)
	{
		std::lock_guard Lock(ReceivedMutex);
		Received.push_back(std::move(Line));
	}
	std::vector<std::string> ReceivedSoFar() const
	{
		std::lock_guard Lock(ReceivedMutex);
		return Received;
	}

private:
	mutable std::mutex ReceivedMutex;
	std::vector<std::string> Received;
};

void QNV_CALL OnChannelJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	static_cast<FChannelUser*>(Info->ClientData)->Joined.push_back("join " + std::to_string(Info->ResultCode));
}

// Packets carry byte i = (i * 7 + Seed) mod 256.
std::vector<uint8_t> Pattern(size_t Length, uint8_t Seed)
{
	std::vector<uint8_t> Bytes(Length);
	for (size_t Index = 0; Index < Length; ++Index)
	{
		Bytes[Index] = static_cast<uint8_t>(Index * 7 + Seed);
	}
	return Bytes;
}

void QNV_CALL OnChannelData(const QNV_RTCData_DataReceivedCallbackInfo* Info)
{
	FChannelUser& User = *static_cast<FChannelUser*>(Info->ClientData);
	const char* Who = Info->ParticipantId == User.Other ? "other" : Info->ParticipantId == User.Self ? "self" : "unknown";
	const uint8_t* Bytes = static_cast<const uint8_t*>(Info->Data);
	const uint8_t Seed = Info->DataLengthBytes > 0 ? Bytes[0] : 0;
	const std::vector<uint8_t> Expected = Pattern(Info->DataLengthBytes, Seed);
	const bool bIntact = std::equal(Expected.begin(), Expected.end(), Bytes);
	User.Receive(std::string(Who) + ":" + std::to_string(Info->DataLengthBytes) + ":" + std::to_string(Seed) +
							(bIntact ? "" : ":damaged"));
}

void QNV_CALL OnChannelSending(const QNV_RTCData_UpdateSendingCallbackInfo* Info)
{
	static_cast<FChannelUser*>(Info->ClientData)->Updates.push_back("sending " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnChannelReceiving(const QNV_RTCData_UpdateReceivingCallbackInfo* Info)
{
	static_cast<FChannelUser*>(Info->ClientData)->Updates.push_back("receiving " + std::to_string(Info->ResultCode));
}

std::string ChannelTicket(const std::string& Room, const std::string& User)
{
	return JsonMember(EmulatorControl("service/media/ticket", "{\"room\":\"" + Room + "\",\"user\":\"" + User + "\"}"), u"ticket");
}

FEmulatorPlatform StartChannelPlatform()
{
	static const QNV_Platform_RTCOptions RtcOptions{1};
	PlatformEmulatorSupport::GEmulatorRtcOptions = &RtcOptions;
	LibRtc::SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
	FEmulatorPlatform Running = StartLoginPlatform(std::string(), std::string());
	EmulatorControl("service/media/reset");
	EmulatorControl("service/media/stun", "{\"answer\":true}");
	return Running;
}

FRTCDataClient& DataOf(const FEmulatorPlatform& Running)
{
	return **static_cast<TStrongPtr<FRTCDataClient>*>(FRTCClientOf(*Running.Platform)->GetDataInterface());
}

// User's room "R" context (null without the room).
FRTCRoomContext* ChannelRoomOf(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<FRTCLocalUser> Local = FRTCClientOf(*Running.Platform)->FindLocalUser(User);
	const TStrongPtr<FRTCRoomGuardian> Room = Local ? Local->FindRoom(FString(u"R")) : TStrongPtr<FRTCRoomGuardian>();
	return Room ? Room->Context.Get() : nullptr;
}

// Logs two users in, subscribes their data (BeforeJoin may subscribe more) and joins both to "R";
// whether both joins completed.
bool JoinPair(FEmulatorPlatform& Running, FChannelUser& P1, FChannelUser& P2, const char* Login1, const char* Login2,
	const std::function<void()>& BeforeJoin = {})
{
	P1.Self = P2.Other = LogInProductUser(Running, Login1).User;
	P2.Self = P1.Other = LogInProductUser(Running, Login2).User;
	if (BeforeJoin)
	{
		BeforeJoin();
	}
	QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
	const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
	for (FChannelUser* User : {&P1, &P2})
	{
		const QNV_RTCData_AddNotifyDataReceivedOptions Notify{1, User->Self, "R"};
		EXPECT_NE(DataOf(Running).AddNotifyDataReceived(Notify, User, &OnChannelData), 0u);
		const std::string Ticket = ChannelTicket("R", UserText(User->Self));
		const QNV_RTC_JoinRoomOptions Options{1, User->Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
		QNV_RTC_JoinRoom(Rtc, &Options, User, &OnChannelJoined);
	}
	return TickUntil(Running.Handle, [&] { return !P1.Joined.empty() && !P2.Joined.empty(); }, 60.0) && P1.Joined[0] == "join 0" &&
		P2.Joined[0] == "join 0";
}

QNV_EResult Send(const FEmulatorPlatform& Running, const FChannelUser& From, const std::vector<uint8_t>& Bytes)
{
	const QNV_RTCData_SendDataOptions Options{1, From.Self, "R", static_cast<uint32_t>(Bytes.size()), Bytes.data()};
	return DataOf(Running).SendData(Options);
}

// The data messages the media plane logged, as its JSON text.
std::string MediaPlaneLog()
{
	return RTCRoomEmulatorSupport::MediaControl("media");
}

// Whether the media plane has User's data channel open. The plane forwards a message only to the
// participants whose channel is open then, and a user's own channel may open after the library has
// taken the other's packet: a packet sent earlier is not held for them.
bool PlaneChannelOpen(const FChannelUser& User)
{
	const std::string Log = MediaPlaneLog();
	FJsonVariant Root;
	if (!ParseJsonUtf8(Log.data(), static_cast<int32>(Log.size()), Root) || !Root.GetIf<4>())
	{
		return false;
	}
	const FJsonVariant& Participants = JsonObjectGetField(**Root.GetIf<4>(), FString(u"participants"));
	if (!Participants.GetIf<5>())
	{
		return false;
	}
	for (const FJsonVariant& Participant : **Participants.GetIf<5>())
	{
		if (!Participant.GetIf<4>() || ReadText(**Participant.GetIf<4>(), u"user") != UserText(User.Self))
		{
			continue;
		}
		const FJsonVariant& Events = JsonObjectGetField(**Participant.GetIf<4>(), FString(u"events"));
		for (const FJsonVariant& Event : Events.GetIf<5>() ? **Events.GetIf<5>() : TArray<FJsonVariant>())
		{
			if (Event.GetIf<4>() && ReadText(**Event.GetIf<4>(), u"event") == "data channel" && ReadText(**Event.GetIf<4>(), u"state") == "open")
			{
				return true;
			}
		}
	}
	return false;
}
} // namespace

// With data on at join, each user publishes its own channel and subscribes the other's: a full
// 1020-byte packet crosses both ways with its sender's id, one byte more is refused before the
// library.
TEST(RTCRoomChannelsAgainstEmulator, DataCrossesTheRoomBothWaysWhenJoinedWithData)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartChannelPlatform();
		RoomDataAtJoinForTesting().store(true);
		FCapturedLogLines Log;
		FChannelUser P1;
		FChannelUser P2;
		ASSERT_TRUE(JoinPair(Running, P1, P2, "openid-d1", "openid-d2")) << Log.Text();
		// Ready once each has its own channel open and the other's subscribed.
		const auto Ready = [&](const FChannelUser& User) {
			const FRTCRoomContext* Room = ChannelRoomOf(Running, User.Self);
			const TStrongPtr<FRTCParticipant>* Other = Room ? Room->Participants.Find(User.Other) : nullptr;
			return Room && Room->OwnParticipant->bDataAvailable && Other && (*Other)->bDataSubscribed;
		};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Ready(P1) && Ready(P2); }, 60.0)) << Log.Text();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return PlaneChannelOpen(P1) && PlaneChannelOpen(P2); }, 60.0)) << MediaPlaneLog();

		// The library opens a channel's transport after it reports the channel open: until then a
		// packet is refused (0x7FFFFFFF) and nothing is sent, so each user sends until one is taken.
		for (const std::pair<FChannelUser*, uint8_t> Sender : {std::pair<FChannelUser*, uint8_t>{&P1, 11}, std::pair<FChannelUser*, uint8_t>{&P2, 22}})
		{
			QNV_EResult Sent = QNV_UnexpectedError;
			const std::vector<uint8_t> Packet = Pattern(1020, Sender.second);
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return (Sent = Send(Running, *Sender.first, Packet)) != QNV_UnexpectedError; }, 30.0));
			EXPECT_EQ(Sent, QNV_Success);
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !P1.ReceivedSoFar().empty() && !P2.ReceivedSoFar().empty(); }, 30.0))
			<< Log.Text() << "\nthe media plane: " << MediaPlaneLog();
		EXPECT_EQ(P2.ReceivedSoFar(), std::vector<std::string>({"other:1020:11"}));
		EXPECT_EQ(P1.ReceivedSoFar(), std::vector<std::string>({"other:1020:22"}));

		EXPECT_EQ(Send(Running, P1, Pattern(1021, 1)), QNV_InvalidParameters);
		const QNV_RTCData_SendDataOptions Old{2, P1.Self, "R", 4, "abcd"};
		EXPECT_EQ(DataOf(Running).SendData(Old), QNV_IncompatibleVersion);
		const QNV_RTCData_SendDataOptions Stranger{1, P1.Self, "S", 4, "abcd"};
		EXPECT_EQ(DataOf(Running).SendData(Stranger), QNV_NotFound);
		RoomDataAtJoinForTesting().store(false);
		StopPlatform(Running);
	});
}

// Joined as the application joins, a room has no data channel: a packet is refused with 18 and
// never reaches the service, while the wishes still complete.
TEST(RTCRoomChannelsAgainstEmulator, ARoomJoinedAsTheApplicationJoinsSendsNoData)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartChannelPlatform();
		FCapturedLogLines Log;
		FChannelUser P1;
		FChannelUser P2;
		ASSERT_TRUE(JoinPair(Running, P1, P2, "openid-d3", "openid-d4")) << Log.Text();
		EXPECT_EQ(Send(Running, P1, Pattern(16, 3)), QNV_NotFound);

		const QNV_RTCData_UpdateSendingOptions Sending{1, P1.Self, "R", QNV_FALSE};
		DataOf(Running).UpdateSending(Sending, &P1, &OnChannelSending);
		const QNV_RTCData_UpdateReceivingOptions Everyone{1, P1.Self, "R", nullptr, QNV_FALSE};
		DataOf(Running).UpdateReceiving(Everyone, &P1, &OnChannelReceiving);
		const QNV_RTCData_UpdateReceivingOptions One{1, P1.Self, "R", P2.Self, QNV_TRUE};
		DataOf(Running).UpdateReceiving(One, &P1, &OnChannelReceiving);
		EXPECT_EQ(P1.Updates, std::vector<std::string>({"sending 0", "receiving 0", "receiving 0"}));
		const TStrongPtr<FRTCParticipant>* Other = ChannelRoomOf(Running, P1.Self)->Participants.Find(P2.Self);
		ASSERT_NE(Other, nullptr);
		EXPECT_TRUE((*Other)->bDataWanted);
		EXPECT_FALSE((*Other)->bDataSubscribed);

		TickUntil(Running.Handle, [] { return false; }, 0.5);
		EXPECT_TRUE(P2.ReceivedSoFar().empty());
		const std::string Plane = MediaPlaneLog();
		EXPECT_NE(Plane.find("\"data\": []"), std::string::npos) << "the plane logged a data message: " << Plane;
		StopPlatform(Running);
	});
}

namespace
{
// What one user's transcription subscriber and switch completions saw.
struct FTranscripts
{
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Lines;
};

void QNV_CALL OnTranscript(const FRTCTranscriptionInfo* Info)
{
	FTranscripts& Seen = *static_cast<FTranscripts*>(Info->ClientData);
	Seen.Lines.push_back(std::string(Info->ParticipantId == Seen.Other ? "other" : "unknown") + ": " + Info->Transcription);
}
void QNV_CALL OnTranscriptionSwitched(const QNV_RTC_EnableTranscriptionCallbackInfo* Info)
{
	static_cast<FTranscripts*>(Info->ClientData)->Lines.push_back("switch " + std::to_string(Info->bEnable) + " " + std::to_string(Info->ResultCode));
}

// The stt_enable frames the service logged from the connections admitted under User.
std::vector<std::string> SttRequestsFrom(const std::string& User)
{
	std::vector<std::string> Out;
	RTCRoomEmulatorSupport::ForEachMediaFrame(User, [&Out](const std::string& From, const std::string& Text) {
		if (From == "client" && Text.find("\"stt_enable\"") != std::string::npos)
		{
			Out.push_back(Text);
		}
	});
	return Out;
}
} // namespace

// P1 switches transcription on with P2 in the room: one request reaches the service however often
// it is switched on; P2's final text reaches P1's subscriber, text of a user outside the room
// reaches nobody; switching off unsubscribes.
TEST(RTCRoomChannelsAgainstEmulator, TranscriptionsOfParticipantsReachTheSubscriber)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartChannelPlatform();
		FCapturedLogLines Log;
		FChannelUser P1;
		FChannelUser P2;
		ASSERT_TRUE(JoinPair(Running, P1, P2, "openid-t1", "openid-t2")) << Log.Text();
		const TStrongPtr<FRTCClient> Rtc = FRTCClientOf(*Running.Platform);
		// A participant's speech-to-text channel comes with its audio: switched on before P2's audio
		// reached P1, the subscription would wait for the audio's opening (the room audio's part).
		const auto AudioOpen = [&](QNV_ProductUserId Speaker) {
			const FRTCRoomContext* Room = ChannelRoomOf(Running, P1.Self);
			const TStrongPtr<LibRtc::FConferenceStorage> Storage = LibRtc::GetService<LibRtc::FConferenceStorage>();
			const TStrongPtr<LibRtc::FConference> Conference = Storage && Room ? Storage->GetConference(Room->SessionId, Room->ConferenceId)
																			  : TStrongPtr<LibRtc::FConference>();
			const TStrongPtr<LibRtc::FParticipant>* Other = Conference ? Conference->Participants.Find(ProductUserIdToString(Speaker)) : nullptr;
			return Room && Room->Participants.Find(Speaker) && Other && LibRtc::IsChannelOpen((*Other)->AudioState);
		};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AudioOpen(P2.Self); }, 30.0)) << Log.Text();
		FTranscripts Seen;
		Seen.Other = P2.Self;
		const QNV_RTC_AddNotifyTranscriptionReceivedOptions Notify{1, P1.Self, "R"};
		EXPECT_NE(Rtc->AddNotifyTranscriptionReceived(Notify, &Seen, &OnTranscript), 0u);

		const QNV_RTC_EnableTranscriptionOptions On{1, P1.Self, "R", QNV_TRUE, "en"};
		Rtc->EnableTranscription(On, &Seen, &OnTranscriptionSwitched);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Lines.empty(); }, 30.0)) << Log.Text();
		Rtc->EnableTranscription(On, &Seen, &OnTranscriptionSwitched);
		EXPECT_EQ(Seen.Lines, std::vector<std::string>({"switch 1 0", "switch 1 0"})) << Log.Text();
		EXPECT_TRUE((*ChannelRoomOf(Running, P1.Self)->Participants.Find(P2.Self))->bSttSubscribed);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !SttRequestsFrom(UserText(P1.Self)).empty(); }, 10.0));
		EXPECT_EQ(SttRequestsFrom(UserText(P1.Self)), std::vector<std::string>({R"({"type":"stt_enable","enabled":true})"}));

		Seen.Lines.clear();
		const std::string Stranger = "00000000000000000000000000000099";
		for (const std::string& Speaker : {Stranger, UserText(P2.Self)})
		{
			EmulatorControl("service/media/push", R"({"user":")" + UserText(P1.Self) + R"(","message":{"type":"stt_text","user_token":")" + Speaker +
													  R"(","text":"hello there","is_final":true}})");
		}
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Lines.empty(); }, 10.0)) << Log.Text();
		TickUntil(Running.Handle, [] { return false; }, 0.2);
		EXPECT_EQ(Seen.Lines, std::vector<std::string>({"other: hello there"}));
		EXPECT_FALSE(Log.HasLineContaining("hello there")) << "a transcription reached the log";

		// A participant who joins while transcription is on is subscribed once its audio opens.
		FChannelUser P3;
		P3.Self = LogInProductUser(Running, "openid-t3").User;
		const std::string Ticket = ChannelTicket("R", UserText(P3.Self));
		const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
		const QNV_RTC_JoinRoomOptions Join{1, P3.Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
		QNV_RTC_JoinRoom(QNV_Platform_GetRTCInterface(Running.Handle), &Join, &P3, &OnChannelJoined);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return AudioOpen(P3.Self); }, 30.0)) << Log.Text();
		FRTCRoomContext& Room = *ChannelRoomOf(Running, P1.Self);
		const TStrongPtr<FRTCParticipant> Late = *Room.Participants.Find(P3.Self);
		EXPECT_TRUE(Late->bSttWanted);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Late->bSttSubscribed; }, 30.0)) << Log.Text();
		EXPECT_EQ(SttRequestsFrom(UserText(P1.Self)).size(), 1u) << "the room's one request covers every speaker";

		Seen.Lines.clear();
		const QNV_RTC_EnableTranscriptionOptions Off{1, P1.Self, "R", QNV_FALSE, nullptr};
		Rtc->EnableTranscription(Off, &Seen, &OnTranscriptionSwitched);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Seen.Lines.empty(); }, 30.0)) << Log.Text();
		EXPECT_EQ(Seen.Lines, std::vector<std::string>({"switch 0 0"}));
		EXPECT_FALSE((*ChannelRoomOf(Running, P1.Self)->Participants.Find(P2.Self))->bSttSubscribed);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return SttRequestsFrom(UserText(P1.Self)).size() >= 2; }, 10.0));
		EXPECT_EQ(SttRequestsFrom(UserText(P1.Self))[1], R"({"type":"stt_enable","enabled":false})");
		StopPlatform(Running);
	});
}

namespace
{
// What one user's video interface told it: releases ("release <name>"), completions and
// participant updates ("self <status>" or "other <status>").
struct FVideoSeen
{
	QNV_ProductUserId Self = nullptr;
	std::vector<std::string> Lines;
};

void QNV_CALL OnVideoReleased(const QNV_RTCVideo_VideoReleaseInfo* Info)
{
	static_cast<FVideoSeen*>(Info->ClientData)->Lines.push_back(std::string("release ") + static_cast<const char*>(Info->ReleaseClientData));
}
void QNV_CALL OnVideoParticipant(const QNV_RTCVideo_ParticipantUpdatedCallbackInfo* Info)
{
	FVideoSeen& Seen = *static_cast<FVideoSeen*>(Info->ClientData);
	Seen.Lines.push_back(std::string(Info->ParticipantId == Seen.Self ? "self " : "other ") + std::to_string(Info->VideoStatus));
}
void QNV_CALL OnVideoSending(const QNV_RTCVideo_UpdateSendingCallbackInfo* Info)
{
	static_cast<FVideoSeen*>(Info->ClientData)->Lines.push_back("sending " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnVideoReceiving(const QNV_RTCVideo_UpdateReceivingCallbackInfo* Info)
{
	static_cast<FVideoSeen*>(Info->ClientData)->Lines.push_back("receiving " + std::to_string(Info->ResultCode));
}

FRTCVideoClient& VideoOf(const FEmulatorPlatform& Running)
{
	return **static_cast<TStrongPtr<FRTCVideoClient>*>(FRTCClientOf(*Running.Platform)->GetVideoInterface());
}
} // namespace

// A room joined as the application joins has no video of its own: the library refuses a frame (18),
// one of a type it does not know (10), the room a frame of version 3 (13); each buffer is released
// once before SendVideo returns. The frame-format operations have no formats here (10); the wishes
// complete with 0; the participants' video records reach the subscriber.
TEST(RTCRoomChannelsAgainstEmulator, VideoOnAJoinedRoomIsRefusedAndEveryFrameReleased)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartChannelPlatform();
		FCapturedLogLines Log;
		FChannelUser P1;
		FChannelUser P2;
		FVideoSeen Seen;
		ASSERT_TRUE(JoinPair(Running, P1, P2, "openid-v1", "openid-v2", [&] {
			Seen.Self = P1.Self;
			const QNV_RTCVideo_AddNotifyParticipantUpdatedOptions Notify{1, P1.Self, "R"};
			EXPECT_NE(VideoOf(Running).AddNotifyParticipantUpdated(Notify, &Seen, &OnVideoParticipant), 0u);
		})) << Log.Text();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Lines.size() >= 2; }, 30.0)) << Log.Text();
		EXPECT_NE(std::find(Seen.Lines.begin(), Seen.Lines.end(), "self 2"), Seen.Lines.end()) << "the connected room tells its own record";
		EXPECT_NE(std::find(Seen.Lines.begin(), Seen.Lines.end(), "other 2"), Seen.Lines.end()) << "and each participant who arrives";
		Seen.Lines.clear();

		ASSERT_EQ(VideoOf(Running).SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{1, &OnVideoReleased}, &Seen), QNV_Success);
		std::vector<uint8_t> Luma(64 * 48, 16);
		std::vector<uint8_t> Chroma(32 * 24, 128);
		LibRtc::FVideoFramePlanes Planes{Luma.data(), Chroma.data(), Chroma.data(), 64, 32, 32};
		const auto Frame = [&](const char* Name, int32 Version, int32 Type) {
			QNV_RTCVideo_VideoBuffer Buffer{};
			Buffer.ApiVersion = Version;
			Buffer.FrameType = Type;
			Buffer.PictureDescription[0] = static_cast<uint64>(reinterpret_cast<uintptr_t>(&Planes));
			Buffer.PictureDescription[1] = (uint64(48) << 32) | 64u;
			Buffer.ReleaseClientData = const_cast<char*>(Name);
			return Buffer;
		};
		struct FCase
		{
			const char* Name;
			int32 Version;
			int32 Type;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{"i420", 1, 1, QNV_NotFound},
			{"type 7", 1, 7, QNV_InvalidParameters},
			{"version 3", 3, 1, QNV_IncompatibleVersion},
		};
		for (const FCase& Case : Cases)
		{
			Seen.Lines.clear();
			const QNV_RTCVideo_VideoBuffer Buffer = Frame(Case.Name, Case.Version, Case.Type);
			const QNV_RTCVideo_SendVideoOptions Options{1, P1.Self, "R", &Buffer};
			EXPECT_EQ(VideoOf(Running).SendVideo(Options), Case.Expected) << Case.Name;
			EXPECT_EQ(Seen.Lines, std::vector<std::string>({std::string("release ") + Case.Name})) << Case.Name << ": once, before the return";
		}
		const QNV_RTCVideo_FrameFormatOptions Formats{1, nullptr};
		EXPECT_EQ(VideoOf(Running).CreateOutgoingVideoFrameFormat(Formats), QNV_InvalidParameters);
		EXPECT_EQ(VideoOf(Running).SetAdaptVideoFrameCallback(Formats), QNV_InvalidParameters);
		EXPECT_EQ(VideoOf(Running).SetVideoAllocationCallback(Formats, nullptr), QNV_InvalidParameters);

		Seen.Lines.clear();
		VideoOf(Running).UpdateSending(QNV_RTCVideo_UpdateSendingOptions{1, P1.Self, "R", QNV_RTCVS_VideoDisabled}, &Seen, &OnVideoSending);
		VideoOf(Running).UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{1, P1.Self, "R", P2.Self, 1, 640, 480, 30}, &Seen, &OnVideoReceiving);
		EXPECT_EQ(Seen.Lines, std::vector<std::string>({"sending 0", "receiving 0"}));
		StopPlatform(Running);
	});
}
