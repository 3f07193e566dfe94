// Voice rooms through the C interface with the real real-time library against the emulator's media
// service: local users of one platform join room "R" with tickets the service mints, their peers
// gathering on loopback. One scenario per child process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "LoopbackPeerConnectionFactory.h"
#include "Misc/SdkClock.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RTCAnalytics.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "qnv_lobby.h"
#include "qnv_rtc.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
// What one local user was told, one line each, in order.
struct FUserSeen
{
	QNV_ProductUserId Self = nullptr;
	QNV_ProductUserId Other = nullptr;
	std::vector<std::string> Lines;
};

FUserSeen& SeenOf(void* ClientData)
{
	return *static_cast<FUserSeen*>(ClientData);
}

void QNV_CALL OnJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
{
	SeenOf(Info->ClientData).Lines.push_back("join " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnLeft(const QNV_RTC_LeaveRoomCallbackInfo* Info)
{
	SeenOf(Info->ClientData).Lines.push_back("leave " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnDisconnected(const QNV_RTC_DisconnectedCallbackInfo* Info)
{
	SeenOf(Info->ClientData).Lines.push_back("disconnected " + std::to_string(Info->ResultCode));
}
void QNV_CALL OnBlocked(const QNV_RTC_BlockParticipantCallbackInfo* Info)
{
	SeenOf(Info->ClientData).Lines.push_back(std::string(Info->bBlocked ? "block " : "unblock ") + std::to_string(Info->ResultCode));
}
void QNV_CALL OnStatus(const QNV_RTC_ParticipantStatusChangedCallbackInfo* Info)
{
	FUserSeen& Seen = SeenOf(Info->ClientData);
	const char* Who = Info->ParticipantId == Seen.Self ? "self" : Info->ParticipantId == Seen.Other ? "other" : "unknown";
	Seen.Lines.push_back(std::string("status ") + Who + " " + std::to_string(Info->ParticipantStatus) +
						 (Info->bParticipantInBlocklist ? " listed" : " free"));
}

std::string MintTicket(const std::string& Room, const std::string& User)
{
	const std::string Answer = EmulatorControl("service/media/ticket", "{\"room\":\"" + Room + "\",\"user\":\"" + User + "\"}");
	const std::string Key = "\"ticket\": \"";
	const size_t At = Answer.find(Key);
	return At == std::string::npos ? std::string() : Answer.substr(At + Key.size(), Answer.find('"', At + Key.size()) - At - Key.size());
}

// A platform with the RTC component on the real library, its peers on loopback, the media service
// reset and answering connectivity checks.
FEmulatorPlatform StartRoomPlatform()
{
	static const QNV_Platform_RTCOptions RtcOptions{1};
	PlatformEmulatorSupport::GEmulatorRtcOptions = &RtcOptions;
	LibRtc::SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
	FEmulatorPlatform Running = StartLoginPlatform(std::string(), std::string());
	EmulatorControl("service/media/reset");
	EmulatorControl("service/media/stun", "{\"answer\":true}");
	return Running;
}

// Subscribes the user's status and Disconnected notices on "R" and joins it with a minted ticket.
struct FRoomUser
{
	FUserSeen Seen;
	uint64_t StatusId = 0;
	uint64_t DisconnectedId = 0;
	std::string Ticket = "<none>";

	void Join(const FEmulatorPlatform& Running, QNV_HRTC Rtc)
	{
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status{1, Seen.Self, "R"};
		StatusId = QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status, &Seen, &OnStatus);
		const QNV_RTC_AddNotifyDisconnectedOptions Disconnected{1, Seen.Self, "R"};
		DisconnectedId = QNV_RTC_AddNotifyDisconnected(Rtc, &Disconnected, &Seen, &OnDisconnected);
		const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
		Ticket = MintTicket("R", UserText(Seen.Self));
		EXPECT_FALSE(Ticket.empty());
		const QNV_RTC_JoinRoomOptions Options{1, Seen.Self, "R", Url.c_str(), Ticket.c_str(), nullptr, 0, QNV_FALSE, QNV_FALSE};
		QNV_RTC_JoinRoom(Rtc, &Options, &Seen, &OnJoined);
	}
};
// Logs two users in and joins both to "R"; whether each heard of itself and of the other.
bool JoinBoth(FEmulatorPlatform& Running, QNV_HRTC Rtc, FRoomUser& P1, FRoomUser& P2, const char* Login1, const char* Login2)
{
	P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, Login1).User;
	P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, Login2).User;
	P1.Join(Running, Rtc);
	P2.Join(Running, Rtc);
	const bool bJoined = PlatformEmulatorSupport::TickUntil(
		Running.Handle, [&] { return P1.Seen.Lines.size() >= 3 && P2.Seen.Lines.size() >= 3; }, 60.0);
	P1.Seen.Lines.clear();
	P2.Seen.Lines.clear();
	return bJoined;
}

// The rooms' events of the emulator's analytics uploads of the first route, in order, each line
// "Name: key=value ..." cut to Name and its result code or leave reason when it has one.
std::vector<std::string> RoomEvents()
{
	std::vector<std::string> Out;
	std::istringstream Stream(JsonMember(EmulatorControl("service/analytics/summary"), u"text"));
	bool bFirstRoute = false;
	for (std::string Line; std::getline(Stream, Line);)
	{
		if (Line.rfind("  ", 0) != 0)
		{
			bFirstRoute = Line.find("x-routing-x-zelk-operational") == std::string::npos;
			continue;
		}
		if (!bFirstRoute || Line.rfind("  RTC", 0) != 0)
		{
			continue;
		}
		std::string Event = Line.substr(2, Line.find(':') - 2);
		for (const char* Key : {" ResultCode=", " LeaveReason="})
		{
			const size_t At = Line.find(Key);
			if (At != std::string::npos)
			{
				Event += Line.substr(At, Line.find(' ', At + 1) - At);
			}
		}
		Out.push_back(Event);
	}
	return Out;
}

// Holds the platform's clock (from where the real one stands, the first time in the scenario's
// process) and moves it in 5 s steps, ticking for a moment after each, until Done or two minutes of
// that clock passed: the uploads and the rooms' statistics wait on their timers. Whether Done.
void HoldClock(FEmulatorPlatform& Running)
{
	static const bool bHeld = [&Running] {
		PlatformFakes::FFakeClock::Seconds = MonotonicSeconds();
		Running.Platform->SetClock(&PlatformFakes::FFakeClock::Read);
		return true;
	}();
	(void)bHeld;
}

template <typename FDone>
bool AdvanceClockUntil(FEmulatorPlatform& Running, const FDone& Done)
{
	HoldClock(Running);
	for (double Moved = 0.0; Moved < 120.0; Moved += 5.0)
	{
		if (PlatformEmulatorSupport::TickUntil(Running.Handle, Done, 0.05))
		{
			return true;
		}
		PlatformFakes::FFakeClock::Advance(5.0);
	}
	return false;
}

// The uploads' events once they hold one named Last.
std::vector<std::string> RoomEventsUntil(FEmulatorPlatform& Running, const std::string& Last)
{
	AdvanceClockUntil(Running, [&Last] {
		const std::vector<std::string> Seen = RoomEvents();
		return std::any_of(Seen.begin(), Seen.end(), [&Last](const std::string& Event) { return Event.rfind(Last, 0) == 0; });
	});
	return RoomEvents();
}

// User's room "R" (empty without one).
TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> RoomOf(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	using namespace Zelk::Farlink;
	const TStrongPtr<FRTCLocalUser> Local = FRTCClientOf(*Running.Platform)->FindLocalUser(User);
	return Local ? Local->FindRoom(FString(u"R")) : TStrongPtr<FRTCRoomGuardian>();
}

// The streams that User's room "R" has seen in its statistics so far (-1 without the room).
int32 StreamsSeen(const FEmulatorPlatform& Running, QNV_ProductUserId User)
{
	const TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> Room = RoomOf(Running, User);
	return Room ? Room->Analytics->Streams.Num() : -1;
}

size_t LinesWith(const std::string& Text, const std::string& Needle)
{
	size_t Count = 0;
	for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1))
	{
		++Count;
	}
	return Count;
}

// The media service's log of every connection, as JSON text.
std::string MediaConnections()
{
	FBackendEmulatorState State;
	std::string Error;
	long Status = 0;
	std::string Answer;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	EXPECT_TRUE(FetchFromEmulator(State, "GET", "/__control/service/media/connections", std::string(), Status, Answer, Error)) << Error;
	return Answer;
}

// The name of the connection whose join the service withheld, empty while none has arrived. A
// withheld join admits no user, so the service's user selector cannot reach that connection.
std::string WithheldJoinConnection()
{
	const std::string Answer = MediaConnections();
	const size_t At = Answer.find("\"join_control\": \"withhold\"");
	const size_t NameAt = At == std::string::npos ? std::string::npos : Answer.rfind("\"name\": \"", At);
	if (NameAt == std::string::npos)
	{
		return std::string();
	}
	const size_t Begin = NameAt + 9;
	return Answer.substr(Begin, Answer.find('"', Begin) - Begin);
}

// The client frames the service logged on the connections admitted under User, in order.
std::vector<std::string> FramesFrom(const std::string& User, const std::string& Type)
{
	const std::string Answer = MediaConnections();
	std::vector<std::string> Out;
	const std::string Needle = "\\\"type\\\":\\\"" + Type + "\\\"";
	for (size_t At = Answer.find(Needle); At != std::string::npos; At = Answer.find(Needle, At + 1))
	{
		const size_t Begin = Answer.rfind("\"text\"", At);
		const size_t End = Answer.find('}', At);
		const size_t UserAt = Answer.rfind("\"user\"", At);
		if (Begin != std::string::npos && End != std::string::npos && UserAt != std::string::npos &&
			Answer.compare(Answer.find('"', UserAt + 6) + 1, User.size(), User) == 0)
		{
			Out.push_back(Answer.substr(Begin, End - Begin));
		}
	}
	return Out;
}
} // namespace

TEST(RTCRoomAgainstEmulator, TwoUsersJoinAndOneLeaves)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r1").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r2").User;
		EXPECT_NE(P1.Seen.Self, nullptr);
		EXPECT_NE(P2.Seen.Self, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		EXPECT_NE(Rtc, nullptr);
		FCapturedLogLines Log;

		// Each join completes on a later tick, then the user hears of itself first and of the other
		// after; users without an account block nobody.
		P1.Join(Running, Rtc);
		P2.Join(Running, Rtc);
		EXPECT_TRUE(P1.Seen.Lines.empty()) << "never inside the call";
		EXPECT_TRUE(P2.Seen.Lines.empty());
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return P1.Seen.Lines.size() >= 3 && P2.Seen.Lines.size() >= 3; }, 60.0))
			<< Log.Text();
		const std::vector<std::string> Joined{"join 0", "status self 0 free", "status other 0 free"};
		EXPECT_EQ(P1.Seen.Lines, Joined);
		EXPECT_EQ(P2.Seen.Lines, Joined);
		P1.Seen.Lines.clear();

		// P2 leaves: a second leave before the end is refused at once; the end tells Disconnected
		// first, then completes the leave.
		P2.Seen.Lines.clear();
		const QNV_RTC_LeaveRoomOptions Leave{1, P2.Seen.Self, "R"};
		QNV_RTC_LeaveRoom(Rtc, &Leave, &P2.Seen, &OnLeft);
		QNV_RTC_LeaveRoom(Rtc, &Leave, &P2.Seen, &OnLeft);
		EXPECT_EQ(P2.Seen.Lines, (std::vector<std::string>{"leave 9"}));
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return P2.Seen.Lines.size() >= 3; }, 30.0)) << Log.Text();
		EXPECT_EQ(P2.Seen.Lines, (std::vector<std::string>{"leave 9", "disconnected 0", "leave 0"}));
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty(); }, 30.0)) << Log.Text();
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"status other 1 free"})) << "P1 hears P2 leave";

		// With its subscriptions left the room stays; without them it goes.
		const QNV_RTC_SetRoomSettingOptions Setting{1, P2.Seen.Self, "R", "DisableDtx", "true"};
		PlatformEmulatorSupport::TickUntil(Running.Handle, [] { return false; }, 0.2);
		EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_Success);
		QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, P2.StatusId);
		QNV_RTC_RemoveNotifyDisconnected(Rtc, P2.DisconnectedId);
		EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_NotFound);
		EXPECT_EQ(Log.Text().find(P1.Ticket), std::string::npos) << "no line holds a ticket";
		EXPECT_EQ(Log.Text().find(P2.Ticket), std::string::npos) << "no line holds a ticket";
		StopPlatform(Running);
	});
}

TEST(RTCRoomAgainstEmulator, AFullRoomAndAClosedJoinComplete)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		EmulatorControl("service/analytics/reset");
		FRoomUser P1;
		P1.Seen.Self = LogInProductUser(Running, "openid-r3").User;
		EXPECT_NE(P1.Seen.Self, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);

		EmulatorControl("service/media/room", "{\"room\":\"R\",\"capacity\":0}");
		P1.Join(Running, Rtc);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty(); }, 60.0));
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"join " + std::to_string(QNV_RTC_TooManyParticipants)}))
			<< "no Disconnected for a denied join";

		EmulatorControl("service/media/room", "{\"room\":\"R\",\"capacity\":null}");
		EmulatorControl("service/media/join", "{\"action\":\"withhold\"}");
		P1.Seen.Lines.clear();
		P1.Join(Running, Rtc);
		std::string Connection;
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return !(Connection = WithheldJoinConnection()).empty(); }, 60.0));
		EXPECT_NE(EmulatorControl("service/media/close", "{\"connection\":\"" + Connection + "\",\"code\":4000,\"reason\":\"a:b\"}")
					  .find("\"closed\": 1"),
			std::string::npos);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty(); }, 60.0));
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"join " + std::to_string(QNV_NoConnection)}));
		// Each join's connecting event, then its error alone: the close's reason, not the client's
		// own connect limit, ended the second.
		EXPECT_EQ(RoomEventsUntil(Running, "RTCConnectionError ResultCode=QNV_NoConnection"),
			(std::vector<std::string>{"RTCConnectionConnecting", "RTCConnectionError ResultCode=QNV_RTC_TooManyParticipants LeaveReason=RoomFull",
				"RTCConnectionConnecting", "RTCConnectionError ResultCode=QNV_NoConnection LeaveReason=a|b"}));
		StopPlatform(Running);
	});
}

TEST(RTCRoomAgainstEmulator, TheNetworkGoingDownEndsEveryRoom)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r4").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r5").User;
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		P1.Join(Running, Rtc);
		P2.Join(Running, Rtc);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return P1.Seen.Lines.size() >= 2 && P2.Seen.Lines.size() >= 2; }, 60.0))
			<< Log.Text();
		P1.Seen.Lines.clear();
		P2.Seen.Lines.clear();
		EXPECT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Disabled), QNV_Success);
		PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty() && !P2.Seen.Lines.empty(); }, 10.0);
		const std::vector<std::string> Ended{"disconnected " + std::to_string(QNV_RTC_ShutdownInvoked)};
		EXPECT_EQ(P1.Seen.Lines, Ended) << Log.Text();
		EXPECT_EQ(P2.Seen.Lines, Ended);
		StopPlatform(Running);
	});
}

TEST(RTCRoomAgainstEmulator, BlockingAParticipantReachesTheService)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		EXPECT_TRUE(JoinBoth(Running, Rtc, P1, P2, "openid-r6", "openid-r7")) << Log.Text();

		QNV_RTC_BlockParticipantOptions Block{1, P1.Seen.Self, "R", P2.Seen.Self, QNV_TRUE};
		QNV_RTC_BlockParticipant(Rtc, &Block, &P1.Seen, &OnBlocked);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return P1.Seen.Lines.size() >= 1; }, 30.0)) << Log.Text();
		Block.bBlocked = QNV_FALSE;
		QNV_RTC_BlockParticipant(Rtc, &Block, &P1.Seen, &OnBlocked);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return P1.Seen.Lines.size() >= 2; }, 30.0)) << Log.Text();
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"block 0", "unblock 0"}));

		// The service logged both requests from P1's connection, for P2, in that order.
		const std::string Other = UserText(P2.Seen.Self);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return FramesFrom(UserText(P1.Seen.Self), "block").size() >= 2; }, 10.0));
		const std::vector<std::string> Sent = FramesFrom(UserText(P1.Seen.Self), "block");
		ASSERT_EQ(Sent.size(), 2u);
		for (size_t Index = 0; Index < Sent.size(); ++Index)
		{
			EXPECT_NE(Sent[Index].find(Other), std::string::npos) << Sent[Index];
			EXPECT_NE(Sent[Index].find(Index == 0 ? "\\\"block\\\":true" : "\\\"block\\\":false"), std::string::npos) << Sent[Index];
		}
		EXPECT_TRUE(FramesFrom(UserText(P2.Seen.Self), "block").empty()) << "P2 asked nothing";
		StopPlatform(Running);
	});
}

TEST(RTCRoomAgainstEmulator, TheServiceKickingAUserEndsItsRoom)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		EmulatorControl("service/analytics/reset");
		EXPECT_TRUE(JoinBoth(Running, Rtc, P1, P2, "openid-r8", "openid-r9")) << Log.Text();
		// Each room published its own audio, and P1's statistics came to see a stream.
		const std::string Published = "RTCAudio Own audio channel publish answered. Result=[ErrorCode=[0]";
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Published) >= 2; }, 30.0))
			<< Log.Text();
		// P1's room asks for statistics on the held clock.
		HoldClock(Running);
		const TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> Room = RoomOf(Running, P1.Seen.Self);
		ASSERT_TRUE(Room);
		Room->Analytics->Now = &PlatformFakes::FFakeClock::Read;
		EXPECT_TRUE(AdvanceClockUntil(Running, [&] { return StreamsSeen(Running, P1.Seen.Self) >= 1; })) << Log.Text();
		const int32 Streams = StreamsSeen(Running, P1.Seen.Self);

		EmulatorControl("service/media/push", "{\"user\":\"" + UserText(P1.Seen.Self) + "\",\"message\":{\"type\":\"kick_user\"}}");
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty(); }, 30.0)) << Log.Text();
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"disconnected " + std::to_string(QNV_RTC_UserKicked)}));
		// Each room connected once its first statistics came; the kicked room ended connected: its
		// data metrics, one entry per stream its statistics saw, then its disconnection with the
		// kick's result.
		std::vector<std::string> Expected{"RTCConnectionConnecting", "RTCConnectionConnecting", "RTCConnectionConnected",
			"RTCConnectionConnected", "RTCDataMetrics"};
		Expected.insert(Expected.end(), static_cast<size_t>(Streams), "RTCStreamMetrics");
		Expected.push_back("RTCConnectionDisconnected ResultCode=QNV_RTC_UserKicked LeaveReason=KickedFromConference");
		EXPECT_EQ(RoomEventsUntil(Running, "RTCConnectionDisconnected"), Expected);
		StopPlatform(Running);
	});
}

// The service dropping P1's connection: P1's room reconnects without a second join completion or
// a second announcement of anyone, and P2 hears nothing of it (the rejoin window keeps P1's place).
TEST(RTCRoomAgainstEmulator, ADroppedConnectionReconnectsQuietly)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		EXPECT_TRUE(JoinBoth(Running, Rtc, P1, P2, "openid-r10", "openid-r11")) << Log.Text();

		EmulatorControl("service/media/abort", "{\"user\":\"" + UserText(P1.Seen.Self) + "\"}");
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return Log.HasLineContaining("RTCRoom Conference reconnection has been finished."); }, 30.0))
			<< Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("RTCRoom Conference reconnection has been started."));
		EXPECT_TRUE(P1.Seen.Lines.empty()) << "no second join completion, nobody announced twice";
		EXPECT_TRUE(P2.Seen.Lines.empty());
		StopPlatform(Running);
	});
}

// The service moving both users of "R" to another room, as to another media server: each room
// migrates (Smooth, the rooms' default) without either user hearing the other leave or come back,
// and counts the transfer among its analytics.
TEST(RTCRoomAgainstEmulator, ATransferToAnotherServerMigratesTheRoomsQuietlyAndIsCounted)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		EXPECT_TRUE(JoinBoth(Running, Rtc, P1, P2, "openid-r14", "openid-r15")) << Log.Text();
		for (const FRoomUser* User : {&P1, &P2})
		{
			EmulatorControl("service/media/transfer", "{\"user\":\"" + UserText(User->Seen.Self) + "\",\"to\":\"R-moved\"}");
		}
		const std::string Finished = "RTCRoom Conference migration has been finished. Result=[ErrorCode=[0]";
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Finished) >= 2; }, 90.0))
			<< Log.Text();
		EXPECT_EQ(LinesWith(Log.Text(), "RTCRoom Conference migration has been started."), 2u);
		EXPECT_EQ(LinesWith(Log.Text(), "RTCRoom Conference migration has been finished."), 2u);
		for (const FRoomUser* User : {&P1, &P2})
		{
			const TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> Room = RoomOf(Running, User->Seen.Self);
			ASSERT_TRUE(Room);
			EXPECT_EQ(Room->Analytics->TransfersStarted, 1);
			EXPECT_EQ(Room->Analytics->TransfersFinished, 1);
			EXPECT_EQ(Room->Analytics->TransfersFailed, 0);
			EXPECT_TRUE(User->Seen.Lines.empty()) << "nobody left, nobody came, nothing ended";
			// Both users now sit in the new room.
			EXPECT_EQ(FramesFrom(UserText(User->Seen.Self), "join").size(), 2u);
		}
		// The room prints the new URL through the redaction helper; the migration never prints it.
		for (const std::string& Line : Log.Lines())
		{
			EXPECT_FALSE(Line.find("[MIGRATION]") != std::string::npos && Line.find("R-moved") != std::string::npos) << Line;
		}
		EXPECT_EQ(Log.Text().find("eyJ"), std::string::npos) << "no line holds a ticket";
		StopPlatform(Running);
	});
}

namespace
{
struct FLobbySeen
{
	int Completions = 0;
	QNV_EResult Last = QNV_UnexpectedError;
	std::string LobbyId;
	std::vector<QNV_ProductUserId> Connected;
};

void QNV_CALL OnLobbyCreated(const QNV_Lobby_CreateLobbyCallbackInfo* Info)
{
	FLobbySeen& Seen = *static_cast<FLobbySeen*>(Info->ClientData);
	++Seen.Completions;
	Seen.Last = Info->ResultCode;
	Seen.LobbyId = Info->LobbyId ? Info->LobbyId : "";
}
void QNV_CALL OnLobbyJoined(const QNV_Lobby_JoinLobbyByIdCallbackInfo* Info)
{
	FLobbySeen& Seen = *static_cast<FLobbySeen*>(Info->ClientData);
	++Seen.Completions;
	Seen.Last = Info->ResultCode;
}
void QNV_CALL OnLobbyRoomConnection(const QNV_Lobby_RTCRoomConnectionChangedCallbackInfo* Info)
{
	if (Info->bIsConnected)
	{
		static_cast<FLobbySeen*>(Info->ClientData)->Connected.push_back(Info->LocalUserId);
	}
}
} // namespace

// Two members of a lobby with a voice room: both lobby rooms connect through the real library and
// each member hears of the other through its status subscription on the lobby's room name.
TEST(RTCRoomAgainstEmulator, TwoLobbyMembersHearEachOtherInTheLobbysRoom)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		ServiceCall(Running, "lobby/reset");
		ServiceCall(Running, "lobby/socket/reset");
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		QNV_HLobby Lobby = QNV_Platform_GetLobbyInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r12").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r13").User;

		FLobbySeen Created;
		const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions Every{2, nullptr, nullptr};
		const uint64_t ConnectionId = QNV_Lobby_AddNotifyRTCRoomConnectionChanged(Lobby, &Every, &Created, &OnLobbyRoomConnection);
		EXPECT_NE(ConnectionId, 0u);
		QNV_Lobby_CreateLobbyOptions Options{};
		Options.ApiVersion = 8;
		Options.LocalUserId = P1.Seen.Self;
		Options.MaxLobbyMembers = 4;
		Options.PermissionLevel = QNV_LobbyPermission_PublicAdvertised;
		Options.BucketId = "eu";
		Options.bEnableRTCRoom = QNV_TRUE;
		QNV_Lobby_CreateLobby(Lobby, &Options, &Created, &OnLobbyCreated);
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Created.Completions > 0; }, 20.0));
		ASSERT_EQ(Created.Last, QNV_Success);
		char Name[256] = {};
		int32_t Length = sizeof(Name);
		const QNV_Lobby_GetRTCRoomNameOptions NameOptions{1, Created.LobbyId.c_str(), P1.Seen.Self};
		ASSERT_EQ(QNV_Lobby_GetRTCRoomName(Lobby, &NameOptions, Name, &Length), QNV_Success);
		const std::string Room = Name;
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status1{1, P1.Seen.Self, Room.c_str()};
		EXPECT_NE(QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status1, &P1.Seen, &OnStatus), 0u);

		FLobbySeen Joined;
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, Created.LobbyId.c_str(), P2.Seen.Self, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Lobby, &Join, &Joined, &OnLobbyJoined);
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status2{1, P2.Seen.Self, Room.c_str()};
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Joined.Completions > 0; }, 20.0));
		ASSERT_EQ(Joined.Last, QNV_Success);
		EXPECT_NE(QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status2, &P2.Seen, &OnStatus), 0u);

		const auto Heard = [](const FUserSeen& Seen) {
			return std::find(Seen.Lines.begin(), Seen.Lines.end(), "status other 0 free") != Seen.Lines.end();
		};
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return Created.Connected.size() >= 2 && Heard(P1.Seen) && Heard(P2.Seen); }, 60.0))
			<< Log.Text();
		EXPECT_NE(std::find(Created.Connected.begin(), Created.Connected.end(), P1.Seen.Self), Created.Connected.end());
		EXPECT_NE(std::find(Created.Connected.begin(), Created.Connected.end(), P2.Seen.Self), Created.Connected.end());
		EXPECT_EQ(std::count(P1.Seen.Lines.begin(), P1.Seen.Lines.end(), "status other 0 free"), 1);
		QNV_Lobby_RemoveNotifyRTCRoomConnectionChanged(Lobby, ConnectionId);
		StopPlatform(Running);
	});
}
