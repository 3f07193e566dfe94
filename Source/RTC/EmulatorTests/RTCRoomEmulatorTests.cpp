// Voice rooms through the C interface with the real real-time library against the emulator's media
// service: local users of one platform join room "R" with tickets the service mints, their peers
// gathering on loopback. One scenario per child process.
#include "CapturedLogLines.h"
#include "ConnectEmulatorSupport.h"
#include "LoopbackPeerConnectionFactory.h"
#include "MessagingEmulatorSupport.h"
#include "Misc/SdkClock.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "RTCAnalytics.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "Sessions/SessionRegistry.h"
#include "RTCRoomEmulatorSupport.h"
#include "qnv_lobby.h"
#include "qnv_logging.h"
#include "qnv_rtc.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;
using namespace RTCRoomEmulatorSupport;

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
	std::string Line =
		std::string("status ") + Who + " " + std::to_string(Info->ParticipantStatus) + (Info->bParticipantInBlocklist ? " listed" : " free");
	for (uint32_t Index = 0; Index < Info->ParticipantMetadataCount; ++Index)
	{
		Line += std::string(" ") + Info->ParticipantMetadata[Index].Key + "=" + Info->ParticipantMetadata[Index].Value;
	}
	Seen.Lines.push_back(Line);
}

// Subscribes the user's status and Disconnected notices on "R" and joins it with a minted ticket.
struct FRoomUser
{
	FUserSeen Seen;
	uint64_t StatusId = 0;
	uint64_t DisconnectedId = 0;
	std::string Ticket = "<none>";
	// The deployment the ticket names; none when empty.
	std::string Deployment;

	void Join(const FEmulatorPlatform& Running, QNV_HRTC Rtc)
	{
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status{1, Seen.Self, "R"};
		StatusId = QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status, &Seen, &OnStatus);
		const QNV_RTC_AddNotifyDisconnectedOptions Disconnected{1, Seen.Self, "R"};
		DisconnectedId = QNV_RTC_AddNotifyDisconnected(Rtc, &Disconnected, &Seen, &OnDisconnected);
		const std::string Url = "wss" + Running.Base.substr(5) + "/media/R";
		Ticket = MintTicket("R", UserText(Seen.Self), Deployment);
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

// How many times Needle stands in Text.
size_t LinesWith(const std::string& Text, const std::string& Needle)
{
	size_t Count = 0;
	for (size_t At = Text.find(Needle); At != std::string::npos; At = Text.find(Needle, At + 1))
	{
		++Count;
	}
	return Count;
}

// The values of the text members Key of the JSON messages that the service's connection log shows
// (escaped in its "text" members), in order.
std::vector<std::string> EscapedTextMembers(const std::string& Connections, const std::string& Key)
{
	std::vector<std::string> Out;
	const std::string Needle = "\\\"" + Key + "\\\":\\\"";
	for (size_t At = Connections.find(Needle); At != std::string::npos; At = Connections.find(Needle, At + 1))
	{
		const size_t Begin = At + Needle.size();
		const size_t End = Connections.find("\\\"", Begin);
		if (End != std::string::npos && End > Begin)
		{
			Out.push_back(Connections.substr(Begin, End - Begin));
		}
	}
	return Out;
}
} // namespace

TEST(RTCRoomAgainstEmulator, TwoUsersJoinAndOneLeaves)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		EmulatorControl("service/analytics/reset");
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r1").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r2").User;
		EXPECT_NE(P1.Seen.Self, nullptr);
		EXPECT_NE(P2.Seen.Self, nullptr);
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		EXPECT_NE(Rtc, nullptr);
		FCapturedLogLines Log;
		// Every category at its most talkative, the real-time library's own too.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		const QNV_RTC_SetSettingOptions Talkative{1, "RtcLogLevelAll", "VeryVerbose"};
		ASSERT_EQ(QNV_RTC_SetSetting(Rtc, &Talkative), QNV_Success);

		// Each join completes on a later tick, then the user hears of itself first and of the other
		// after, with the metadata the service holds for it; users without an account block nobody.
		EmulatorControl(
			"service/media/metadata", "{\"room\":\"R\",\"user\":\"" + UserText(P2.Seen.Self) + "\",\"metadata\":{\"team\":\"blue\"}}");
		P1.Join(Running, Rtc);
		P2.Join(Running, Rtc);
		EXPECT_TRUE(P1.Seen.Lines.empty()) << "never inside the call";
		EXPECT_TRUE(P2.Seen.Lines.empty());
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return P1.Seen.Lines.size() >= 3 && P2.Seen.Lines.size() >= 3; }, 60.0))
			<< Log.Text();
		EXPECT_EQ(P1.Seen.Lines, (std::vector<std::string>{"join 0", "status self 0 free", "status other 0 free team=blue"}));
		// P1's record carries what the deployment knows of it: its platform.
		EXPECT_EQ(P2.Seen.Lines, (std::vector<std::string>{"join 0", "status self 0 free", "status other 0 free platform=ps5"}));
		// The room's address here is the listener's, 127.0.0.1, which names no region.
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Warning: RTCAnalytics. Cannot extract RegionName")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("RTCAnalytics. Detected RegionName"));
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
		EXPECT_EQ(FramesFrom(UserText(P2.Seen.Self), "user_left").size(), 1u) << "the service logged P2's leave";

		// While a subscription is left the room stays; without any it goes.
		const QNV_RTC_SetRoomSettingOptions Setting{1, P2.Seen.Self, "R", "DisableDtx", "true"};
		PlatformEmulatorSupport::TickUntil(Running.Handle, [] { return false; }, 0.2);
		EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_Success);
		QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, P2.StatusId);
		PlatformEmulatorSupport::TickUntil(Running.Handle, [] { return false; }, 0.05);
		EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_Success) << "the Disconnected subscription holds the room";
		QNV_RTC_RemoveNotifyDisconnected(Rtc, P2.DisconnectedId);
		EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Setting), QNV_NotFound);
		// The leave ended P2's connected room with success.
		const std::vector<std::string> Events = RoomEventsUntil(Running, "RTCConnectionDisconnected");
		EXPECT_EQ(std::count_if(Events.begin(), Events.end(),
					  [](const std::string& Event) { return Event.rfind("RTCConnectionDisconnected", 0) == 0; }),
			1);
		EXPECT_EQ(std::count(Events.begin(), Events.end(), "RTCConnectionDisconnected ResultCode=QNV_Success LeaveReason=Success"), 1)
			<< ::testing::PrintToString(Events);
		// Not a line, at any level, holds a ticket, SDP text, a candidate, an ICE credential (the
		// service's, sent in its join answers) or a signalling message's body.
		std::vector<std::string> Secrets{
			P1.Ticket, P2.Ticket, "v=0", "a=ice-pwd", "a=ice-ufrag", "a=fingerprint", "a=candidate", " typ host", "\"type\":"};
		const std::string Connections = MediaConnections();
		for (const char* Key : {"pwd", "ufrag"})
		{
			const std::vector<std::string> Values = EscapedTextMembers(Connections, Key);
			EXPECT_FALSE(Values.empty()) << Key << " in " << Connections;
			Secrets.insert(Secrets.end(), Values.begin(), Values.end());
		}
		ASSERT_GT(Log.Lines().size(), 500u) << "the library's own lines came";
		for (const std::string& Line : Log.Lines())
		{
			for (const std::string& Secret : Secrets)
			{
				EXPECT_EQ(Line.find(Secret), std::string::npos) << Secret << " in " << Line;
			}
		}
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

// A room id names one deployment's room: a ticket for the room of that id in another deployment
// does not let its user in, and the game hears the join refused.
TEST(RTCRoomAgainstEmulator, ATicketForAnotherDeploymentsRoomIsRefused)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-d1").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-d2").User;
		P1.Deployment = "deployment-1";
		P2.Deployment = "deployment-elsewhere";
		P1.Join(Running, Rtc);
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P1.Seen.Lines.empty(); }, 60.0));
		EXPECT_EQ(P1.Seen.Lines.front(), "join 0");
		P2.Join(Running, Rtc);
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return !P2.Seen.Lines.empty(); }, 60.0));
		EXPECT_EQ(P2.Seen.Lines, (std::vector<std::string>{"join " + std::to_string(QNV_InvalidAuth)}));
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

// P1's product user is linked to an account logged in with the presence scope, whose messaging
// connection carries the friends service's pushes; P2's to another account the services alone know.
// P1's room starts P2 blocked and listed, the block query frees P2; a block-list change of P1's
// account pushed through the broker makes the room resolve P2's account and ask again, and an
// unchanged answer tells nobody anew.
TEST(RTCRoomAgainstEmulator, TheAccountsBlockListDecidesAndAPushedChangeAsksAgain)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform({"AccountsZelkId", "FriendZelkId=/friend"});
		EmulatorControl("service/friend/reset");
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		const std::string AccountA = MessagingEmulatorSupport::LogInScopedAccount(Running, Recorder, "room-block");
		const QNV_ZelkAccountId A = QNV_ZelkAccountId_FromString(AccountA.c_str());
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return !MessagingEmulatorSupport::ConnectionIdOf(Running, A).empty(); }, 30.0))
			<< Log.Text();
		const std::string AccountB = "00112233445566778899aabbccddeeff";

		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r14").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r15").User;
		MessagingEmulatorSupport::LinkZelkAccount(Running, P1.Seen.Self, UserText(P1.Seen.Self), AccountA);
		QnvAuth(Running, "accounts",
			"{\"user\":\"" + UserText(P2.Seen.Self) + "\",\"accounts\":[{\"accountId\":\"" + AccountB + "\",\"identityProviderId\":\"zelkgames\"}]}");
		// P2 plays on a platform named in capitals.
		EmulatorControl(
			"service/media/metadata", "{\"room\":\"R\",\"user\":\"" + UserText(P2.Seen.Self) + "\",\"metadata\":{\"platform\":\"PS5\"}}");
		P1.Join(Running, Rtc);
		P2.Join(Running, Rtc);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return P1.Seen.Lines.size() >= 4 && P2.Seen.Lines.size() >= 3; }, 60.0))
			<< Log.Text();
		EXPECT_EQ(P1.Seen.Lines,
			(std::vector<std::string>{"join 0", "status self 0 free", "status other 0 listed platform=PS5", "status other 0 free"}));
		EXPECT_FALSE(Log.HasLineContaining("Unexpected platform") || Log.HasLineContaining("to include platform"))
			<< "the platform is known: " << Log.Text();
		EXPECT_EQ(P2.Seen.Lines, (std::vector<std::string>{"join 0", "status self 0 free", "status other 0 free platform=ps5"}))
			<< "P2 has no account";
		// P1's room blocked P2 at the service, then unblocked P2 on the query's answer.
		const std::string Other = UserText(P2.Seen.Self);
		const auto BlockFrames = [&] { return FramesFrom(UserText(P1.Seen.Self), "block"); };
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return BlockFrames().size() >= 2; }, 10.0));
		std::vector<std::string> Sent = BlockFrames();
		ASSERT_EQ(Sent.size(), 2u);
		for (size_t Index = 0; Index < Sent.size(); ++Index)
		{
			EXPECT_NE(Sent[Index].find(Other), std::string::npos) << Sent[Index];
			EXPECT_NE(Sent[Index].find(Index == 0 ? "\\\"block\\\":true" : "\\\"block\\\":false"), std::string::npos) << Sent[Index];
		}
		EXPECT_TRUE(FramesFrom(Other, "block").empty()) << "P2's room blocks nobody";
		const std::string Queried = "LogQNVRTC: Log: RTCRoom queried participant's block status. ParticipantId=[";
		EXPECT_EQ(LinesWith(Log.Text(), Queried), 1u) << Log.Text();
		P1.Seen.Lines.clear();

		// The friends service tells P1's account that it blocked P2's.
		EXPECT_EQ(MessagingEmulatorSupport::JsonCount(
					  ServiceCall(Running, "friend/block", "{\"account\": \"" + AccountA + "\", \"target\": \"" + AccountB + "\"}"), u"sent"),
			1);
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Queried) >= 2; }, 30.0)) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("RTCRoom successfully resolved account to product user id. TargetAccountId=[" + AccountB + "]"))
			<< Log.Text();
		// The room applies the answer again: P2 is unblocked already, so nothing goes to the service,
		// and the unchanged answer tells the subscribers nothing.
		const std::string Applied = "RTCRoom Participant block status applied according to block list status. ParticipantId=[";
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Applied) >= 3; }, 10.0)) << Log.Text();
		EXPECT_EQ(BlockFrames().size(), 2u);
		EXPECT_TRUE(P1.Seen.Lines.empty()) << "no new notification";
		StopPlatform(Running);
	});
}

// A participant whose record names no platform, as the service's metadata control leaves it: the
// block query of a room with an account warns of it and still asks, without a platform.
TEST(RTCRoomAgainstEmulator, AParticipantWithoutAPlatformIsQueriedWithAWarning)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform({"AccountsZelkId", "FriendZelkId=/friend"});
		EmulatorControl("service/friend/reset");
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FLoginRecorder Recorder;
		const std::string AccountA = MessagingEmulatorSupport::LogInScopedAccount(Running, Recorder, "room-no-platform");
		FRoomUser P1;
		FRoomUser P2;
		P1.Seen.Self = P2.Seen.Other = LogInProductUser(Running, "openid-r16").User;
		P2.Seen.Self = P1.Seen.Other = LogInProductUser(Running, "openid-r17").User;
		MessagingEmulatorSupport::LinkZelkAccount(Running, P1.Seen.Self, UserText(P1.Seen.Self), AccountA);
		EmulatorControl("service/media/metadata", "{\"room\":\"R\",\"user\":\"" + UserText(P2.Seen.Self) + "\",\"metadata\":{}}");
		P1.Join(Running, Rtc);
		P2.Join(Running, Rtc);
		const std::string Queried = "LogQNVRTC: Log: RTCRoom queried participant's block status. ParticipantId=[";
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Queried) >= 1; }, 60.0))
			<< Log.Text();
		EXPECT_EQ(LinesWith(Log.Text(),
					  "LogQNVRTC: Warning: QueryParticipantBlockStatusAndApply: Expected participant metadata to include platform, but it didn't."),
			1u)
			<< Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("Unexpected platform")) << Log.Text();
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
		const auto Published = [&Running](QNV_ProductUserId User) {
			const TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> Room = RoomOf(Running, User);
			return Room && Room->Context->OwnParticipant->bAudioAvailable;
		};
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Published(P1.Seen.Self) && Published(P2.Seen.Self); }, 30.0))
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

// The service falling silent on both users: no pong, no close. Their session's clock is moved past
// the pong limit at once; each room takes the same quiet road back as after a dropped connection.
TEST(RTCRoomAgainstEmulator, ASilentServiceIsLeftAndBothRoomsReconnectQuietly)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartRoomPlatform();
		QNV_HRTC Rtc = QNV_Platform_GetRTCInterface(Running.Handle);
		FCapturedLogLines Log;
		FRoomUser P1;
		FRoomUser P2;
		EXPECT_TRUE(JoinBoth(Running, Rtc, P1, P2, "openid-r16", "openid-r17")) << Log.Text();
		const TStrongPtr<Zelk::Farlink::FRTCRoomGuardian> Room = RoomOf(Running, P1.Seen.Self);
		ASSERT_TRUE(Room);

		for (const FRoomUser* User : {&P1, &P2})
		{
			EXPECT_NE(EmulatorControl("service/media/silence", "{\"user\":\"" + UserText(User->Seen.Self) + "\"}").find("\"silent\": 1"),
				std::string::npos);
		}
		LibRtc::GetService<LibRtc::FSessionRegistry>()->GetTickService(Room->Context->SessionId)->Tick(16.0f);
		const std::string Finished = "RTCRoom Conference reconnection has been finished.";
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return LinesWith(Log.Text(), Finished) >= 2; }, 60.0))
			<< Log.Text();
		EXPECT_EQ(LinesWith(Log.Text(), "RTCRoom Conference reconnection has been started."), 2u);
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

		// The second member subscribes before it joins: the lobby starts its room as the join
		// succeeds, before the join's completion is delivered, so a subscription made on the
		// completion could come after the first member was announced.
		const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status2{1, P2.Seen.Self, Room.c_str()};
		EXPECT_NE(QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status2, &P2.Seen, &OnStatus), 0u);
		FLobbySeen Joined;
		const QNV_Lobby_JoinLobbyByIdOptions Join{1, Created.LobbyId.c_str(), P2.Seen.Self, QNV_FALSE, nullptr};
		QNV_Lobby_JoinLobbyById(Lobby, &Join, &Joined, &OnLobbyJoined);
		ASSERT_TRUE(PlatformEmulatorSupport::TickUntil(Running.Handle, [&] { return Joined.Completions > 0; }, 20.0));
		ASSERT_EQ(Joined.Last, QNV_Success);

		const auto Heard = [](const FUserSeen& Seen) {
			return std::find(Seen.Lines.begin(), Seen.Lines.end(), "status other 0 free platform=ps5") != Seen.Lines.end();
		};
		EXPECT_TRUE(PlatformEmulatorSupport::TickUntil(
			Running.Handle, [&] { return Created.Connected.size() >= 2 && Heard(P1.Seen) && Heard(P2.Seen); }, 60.0))
			<< Log.Text();
		EXPECT_NE(std::find(Created.Connected.begin(), Created.Connected.end(), P1.Seen.Self), Created.Connected.end());
		EXPECT_NE(std::find(Created.Connected.begin(), Created.Connected.end(), P2.Seen.Self), Created.Connected.end());
		EXPECT_EQ(std::count(P1.Seen.Lines.begin(), P1.Seen.Lines.end(), "status other 0 free platform=ps5"), 1);
		QNV_Lobby_RemoveNotifyRTCRoomConnectionChanged(Lobby, ConnectionId);
		StopPlatform(Running);
	});
}
