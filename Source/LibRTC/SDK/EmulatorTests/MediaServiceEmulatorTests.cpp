// The media-service client against the backend emulator's media service over the WebSockets
// module on loopback: the join as the service logs it, each refusal and a wrong ticket completing
// the join with its code, and a ping answered. The media connection is not made here: the
// negotiation is a scripted one that reports success as soon as it is asked, so a join completes
// once the service accepted it.
#include "Logging/LibRtcLog.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Sessions/SessionRegistry.h"
#include "WebSocketEmulatorSupport.h"
#include "WebSocketsModule.h"

#include "MediaPlaneStart.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/utsname.h>

#include <regex>

using namespace LibRtc;

namespace
{
class FImmediateNegotiation final : public IRtcpNegotiation
{
public:
	// Both reports are made inside the call, the finished negotiation before the media result, so
	// the client can get its outcome before Negotiate returns.
	void Negotiate(FRtcpConnectionWrapper& Wrapper) override
	{
		Wrapper.OnNegotiationFinished();
		Wrapper.ReportMediaConnectionResult(true, FString(), 1);
	}
	// There is no media connection to close, but Completion must still run, since the caller
	// learns only through it that clearing is over.
	void ClearRtcpConnection(TStrongPtr<IRtcpMediaConnection>, TCallable<void()> Completion) override { Completion.Invoke(); }
};

// Each test gets its own session 1 and client. The service's state is outside the process and is
// reset over the control interface instead.
class MediaServiceAgainstEmulator : public WebSocketsAgainstEmulator
{
protected:
	void SetUp() override
	{
		WebSocketsAgainstEmulator::SetUp();
		// Frames() reads the first connection in the service's log, so the log must not start with
		// one from an earlier test.
		Control->Request("POST", "/__control/service/media/reset", "{}");
		// A fatal failure here ends SetUp before Client is made; gtest then skips the test body
		// but still runs TearDown.
		ASSERT_TRUE(LibRtcTest::StartMediaPlane(*Control)) << "the emulator's media plane did not start";
		Sessions->InitSession(1);
		Client = MakeStrong<FMediaServiceClient>(Sessions, FRtcpClient::Get(), MakeStrong<FEngineWebSocketFactory>());
		Client->WeakSelf = Client;
		Client->SetNegotiationFactory([](const FConferencePtr&) { return TStrongPtr<IRtcpNegotiation>(MakeStrong<FImmediateNegotiation>()); });
	}
	void TearDown() override
	{
		// Taken down in the reverse order of SetUp: the client goes before the session it works
		// on, and both before the base fixture.
		Client.Reset();
		Sessions->ShutdownSession(1);
		WebSocketsAgainstEmulator::TearDown();
	}

	std::string Ticket(const std::string& Room, const std::string& User)
	{
		rapidjson::Document Answer;
		Answer.Parse(Control->Request("POST", "/__control/service/media/ticket",
									"{\"room\":" + JsonString(Room) + ",\"user\":" + JsonString(User) + "}")
						 .c_str());
		// An answer that does not parse or has no ticket gives an empty string, so the problem
		// shows as a failed join in the test.
		return Answer.IsObject() && Answer.HasMember("ticket") ? Answer["ticket"].GetString() : std::string();
	}

	// The room in the URL and the ticket are passed separately, so a test can pair a room or user
	// with a ticket made out for another.
	TStrongPtr<FConference> Conference(const std::string& Room, const std::string& User, const std::string& TicketText)
	{
		FConferenceSettings Settings;
		Settings.MediaServerUrl = WssUrl("/media/" + Room);
		Settings.Ticket = FStringOf(TicketText);
		return MakeConference(1, 1, FStringOf(User), Settings);
	}

	// Joins and ticks the module and the session until the join completes; the result code, or -1.
	int32 JoinAndWait(const TStrongPtr<FConference>& Target)
	{
		// -1 marks a join still pending; it is also what the caller gets when TickUntil gives up,
		// so a join that never completes fails the comparison with the expected code.
		int32 Result = -1;
		Client->JoinConference(Target, [&Result](const FConferencePtr&, int32 Code, const FString&) { Result = Code; });
		TickUntil([&] {
			// The session has its own clock, which moves only when ticked: 2 ms a round here.
			Sessions->GetTickService(1)->Tick(0.002f);
			return Result != -1;
		});
		return Result;
	}

	// The frames of the service's only connection of Room, as "from text".
	std::vector<std::pair<std::string, std::string>> Frames()
	{
		rapidjson::Document Log;
		Log.Parse(Control->Request("GET", "/__control/service/media/connections").c_str());
		std::vector<std::pair<std::string, std::string>> Out;
		if (!Log.IsObject() || !Log.HasMember("connections") || Log["connections"].Empty())
		{
			return Out;
		}
		for (const rapidjson::Value& Frame : Log["connections"][0]["frames"].GetArray())
		{
			Out.emplace_back(Frame["from"].GetString(), Frame["text"].GetString());
		}
		return Out;
	}

	TStrongPtr<FSessionRegistry> Sessions = MakeStrong<FSessionRegistry>();
	TStrongPtr<FMediaServiceClient> Client;
};

TEST_F(MediaServiceAgainstEmulator, TheJoinIsTheFirstFrameWithItsMembersInOrder)
{
	TStrongPtr<FConference> Me = Conference("room-1", "me", Ticket("room-1", "me"));
	ASSERT_EQ(JoinAndWait(Me), 0);
	const auto Logged = Frames();
	ASSERT_FALSE(Logged.empty());
	EXPECT_EQ(Logged[0].first, "client");
	rapidjson::Document Join;
	Join.Parse(Logged[0].second.c_str());
	ASSERT_TRUE(Join.IsObject()) << Logged[0].second;
	// rapidjson keeps members in the order of the text, so comparing this list checks the order as
	// well as the names.
	std::vector<std::string> Names;
	for (const auto& Member : Join.GetObject())
	{
		Names.emplace_back(Member.name.GetString());
	}
	EXPECT_EQ(Names, (std::vector<std::string>{"type", "ticket", "user_token", "options", "version", "device", "status", "connection_id",
						 "video"}));
	// The service logs a placeholder naming the ticket's user in place of the ticket itself.
	EXPECT_EQ(std::string(Join["ticket"].GetString()), "<ticket of me>");
	EXPECT_TRUE(std::regex_match(std::string(Join["connection_id"].GetString()), std::regex("[0-9A-F]{32}")));
	utsname System;
	ASSERT_EQ(uname(&System), 0);
	EXPECT_EQ(std::string(Join["device"]["os"].GetString()), "Linux");
	EXPECT_EQ(std::string(Join["device"]["model"].GetString()), System.machine);
	EXPECT_EQ(Logged[1].first, "service");

	// A ping is answered, which keeps the conference alive.
	const float Before = Me->LastMessageTime;
	// The jump puts the session's clock about 5 s past Before. A message handled earlier stays
	// near Before, while one handled after the jump passes the 4 s mark at once; without the jump,
	// 2 ms rounds would need about 2000 to get there.
	Sessions->GetTickService(1)->Tick(5.0f);
	ASSERT_TRUE(TickUntil([&] {
		Sessions->GetTickService(1)->Tick(0.002f);
		return Me->LastMessageTime > Before + 4.0f;
	}));
	Client->LeaveConference(Me, [](const FConferencePtr&, int32, const FString&) {});
}

TEST_F(MediaServiceAgainstEmulator, RefusalsAndAWrongTicketCompleteTheJoinWithTheirCode)
{
	struct FCase
	{
		int Status;
		int32 Code;
	};
	// The client translates the service's status: 1 becomes 6007, for example. Status 5 is
	// expected as the largest int32, which cannot be mistaken for the pending -1.
	for (const FCase& Case : {FCase{1, 6007}, FCase{2, 6008}, FCase{3, 7}, FCase{4, 6005}, FCase{5, 0x7FFFFFFF}, FCase{6, 6006}})
	{
		SCOPED_TRACE(Case.Status);
		// Posted anew before each join. The joins after the loop expect 7, not the 6006 of the
		// last status set here.
		Control->Request("POST", "/__control/service/media/join",
			"{\"action\":\"deny\",\"status\":" + std::to_string(Case.Status) + "}");
		TStrongPtr<FConference> Me = Conference("room-2", "me", Ticket("room-2", "me"));
		EXPECT_EQ(JoinAndWait(Me), Case.Code);
		EXPECT_FALSE(Me->ControlChannel.IsValid());
	}
	// Each of these two tickets is wrong in one respect only, first the room and then the user,
	// and both end with the code that status 3 gives.
	TStrongPtr<FConference> OtherRoom = Conference("room-2", "me", Ticket("room-3", "me"));
	EXPECT_EQ(JoinAndWait(OtherRoom), 7);
	TStrongPtr<FConference> OtherUser = Conference("room-2", "me", Ticket("room-2", "somebody"));
	EXPECT_EQ(JoinAndWait(OtherUser), 7);
}
} // namespace
