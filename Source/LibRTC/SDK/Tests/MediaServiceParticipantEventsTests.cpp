// A participant's departure and arrival as the media-service client raises them: the channel
// closings before the left event, each by what the conference carries, deferred while a join is
// pending; the data channel announced to a newcomer when the own data channel is published.
#include "Logging/LibRtcLog.h"
#include "MediaServiceClientFixture.h"
#include "RtcpLogLevels.h"

#include "CapturedLogLines.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace MediaServiceClientFixture;

namespace
{
std::string JoinedMessage(const std::string& Token)
{
	return "{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers(Token) + "}";
}
std::string LeftMessage(const std::string& Token)
{
	return "{\"type\":\"user_left\",\"user_token\":\"" + Token + "\"}";
}
} // namespace

TEST(MediaServiceParticipantEvents, ALeavingParticipantsChannelsCloseBeforeItLeaves)
{
	struct FCase
	{
		const char* Name;
		bool bVideo;
		bool bData;
		std::string Leaving;
		std::vector<std::string> Events;
	};
	const std::vector<FCase> Cases = {
		{"audio only", false, false, "b", {"22 audio b", "28 left b"}},
		{"with video", true, false, "b", {"22 audio b", "24 video b", "28 left b"}},
		{"with video and data", true, true, "b", {"22 audio b", "24 video b", "26 b", "28 left b"}},
		{"our own id has no video to close", true, true, "me", {"22 audio me", "26 me", "28 left me"}},
		{"an unknown participant", true, true, "zz", {}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FConferenceSettings Settings = FClientFixture::DefaultSettings();
		Settings.bVideoEnabled = Case.bVideo;
		Settings.bDataEnabled = Case.bData;
		FClientFixture Fixture(Settings);
		Fixture.Connect(FJoinRes()
							.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "," + MediaServiceTestTexts::UserElement("me") + "]")
							.Text());
		Fixture.Events.clear();
		Fixture.Receive(LeftMessage(Case.Leaving));
		EXPECT_EQ(Fixture.Events, Case.Events);
	}
}

TEST(MediaServiceParticipantEvents, ALeaveDuringAPendingJoinFollowsTheJoinedEventOrGoesWithTheJoin)
{
	FRtcpLogLevels Levels;
	for (const bool bSucceeds : {true, false})
	{
		SCOPED_TRACE(bSucceeds);
		FCapturedLogLines Log;
		FClientFixture Fixture;
		Fixture.Join();
		Fixture.Opened();
		Fixture.Receive(FJoinRes().Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "]").Text());
		Fixture.Receive(LeftMessage("b"));
		EXPECT_TRUE(Fixture.Events.empty());
		Fixture.Wrapper()->ReportMediaConnectionResult(bSucceeds, FString(u"ICE connection failed"), 4017);
		if (!bSucceeds)
		{
			EXPECT_TRUE(Fixture.Events.empty()) << "a failed join raises no participant event";
			continue;
		}
		// The message waited for the join; by then b had joined, and its leave runs at once.
		EXPECT_EQ(Fixture.Events, (std::vector<std::string>{"27 joined b", "3 b", "38 signalling 002", "22 audio b", "28 left b"}));
		EXPECT_FALSE(Fixture.Conference->HasParticipant(u"b"));
		EXPECT_EQ(LinesWith(Log, "OnParticiapantLeft"),
			std::vector<std::string>{"LogQNVRTC: VeryVerbose: LibRTCMediaService: An event 'OnParticiapantLeft' has been executed directly"});
	}
}

TEST(MediaServiceParticipantEvents, ANewcomerHearsOfTheOwnDataChannel)
{
	struct FCase
	{
		const char* Name;
		bool bDataEnabled;
		bool bOwnData;
		bool bDataOpened;
	};
	const std::vector<FCase> Cases = {
		{"own data channel published", true, true, true},
		{"no own data channel", true, false, false},
		{"a conference without data", false, true, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FConferenceSettings Settings = FClientFixture::DefaultSettings();
		Settings.bDataEnabled = Case.bDataEnabled;
		FClientFixture Fixture(Settings);
		Fixture.Connect();
		if (Case.bOwnData)
		{
			Fixture.Conference->OwnParticipant->Channels = MakeStrong<FOutgoingConnection>();
			Fixture.Conference->OwnParticipant->Channels->Data = MakeStrong<FOutgoingDataChannel>();
		}
		Fixture.Events.clear();
		Fixture.Receive(JoinedMessage("c"));
		std::vector<std::string> Expected = {"27 joined c", "3 c"};
		if (Case.bDataOpened)
		{
			Expected.push_back("25 c");
		}
		EXPECT_EQ(Fixture.Events, Expected);
	}
}

// Newcomers announced while the join is pending are reported once it completed, in arrival order,
// each joined event followed at once by its status; a participant the conference already holds is
// not joined again: its status only, and a warning since the join is pending.
TEST(MediaServiceParticipantEvents, NewcomersDuringAPendingJoinComeInArrivalOrderAndAKnownOneOnlyChangesStatus)
{
	FClientFixture Fixture;
	const FParticipantPtr Known = MakeStrong<FParticipant>();
	Known->Id = FString(u"k");
	Fixture.Conference->Participants.Put(Known->Id, FParticipantPtr(Known));
	FRtcpLogLevels Levels;
	FCapturedLogLines Log;
	Fixture.Join();
	Fixture.Opened();
	Fixture.Receive(FJoinRes()
						.Set("users", "[" + MediaServiceTestTexts::UserElement("b") + "," + MediaServiceTestTexts::UserElement("k") + "]")
						.Text());
	Fixture.Receive(JoinedMessage("c"));
	Fixture.Receive(JoinedMessage("d"));
	EXPECT_TRUE(Fixture.Events.empty()) << "nothing before the join completed";
	EXPECT_EQ(LinesWith(Log, "has already been joined to the conference").size(), 1u) << Log.Text();

	Fixture.Wrapper()->OnRtcpConnectionCreated(MakeStrong<MediaStreamFakes::FFakeMediaConnection>());
	Fixture.Wrapper()->OnNegotiationFinished();
	Fixture.Wrapper()->ReportMediaConnectionResult(true, FString(), 1);
	std::vector<std::string> Participants;
	for (const std::string& Event : Fixture.Events)
	{
		if (Event.rfind("38 ", 0) != 0)
		{
			Participants.push_back(Event);
		}
	}
	EXPECT_EQ(Participants, (std::vector<std::string>{"27 joined b", "3 b", "3 k", "27 joined c", "3 c", "27 joined d", "3 d"}));

	// Once connected, a known participant announced again changes its status without a warning.
	Fixture.Events.clear();
	Fixture.Receive(JoinedMessage("c"));
	EXPECT_EQ(Fixture.Events, std::vector<std::string>{"3 c"});
	EXPECT_EQ(LinesWith(Log, "has already been joined to the conference").size(), 1u);
}

// The own participant, when the server lists it, has its joined, audio and screencast events but
// never a video one: no video state of its own comes back as a participant's, and none is opened.
TEST(MediaServiceParticipantEvents, TheOwnParticipantHasScreencastButNoVideoEvents)
{
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.bVideoEnabled = true;
	FClientFixture Fixture(Settings);
	Fixture.Connect(FJoinRes()
						.Set("options", "[\"sync_subscribe\"]")
						.Set("users", "[" + MediaServiceTestTexts::UserElement("me") + "]")
						.Text());
	std::vector<std::string> Arrival;
	for (const std::string& Event : Fixture.Events)
	{
		if (Event.rfind("38 ", 0) != 0)
		{
			Arrival.push_back(Event);
		}
	}
	EXPECT_EQ(Arrival, (std::vector<std::string>{"27 joined me", "3 me", "6 screencast me 0"}));
	for (const auto& [Text, Raised] : std::vector<std::pair<std::string, std::vector<std::string>>>{
			 {"{\"type\":\"screencast\",\"is_screencast\":1,\"user_token\":\"ME\"}", {"6 screencast me 1"}},
			 {"{\"type\":\"audio_only\",\"is_audio_only\":0,\"user_token\":\"me\",\"reason_enum\":0}", {}},
		 })
	{
		Fixture.Events.clear();
		Fixture.Receive(Text);
		EXPECT_EQ(Fixture.Events, Raised) << Text;
	}
}

// A server decides how many participants it lists and announces: the conference holds no more than
// its bound, and whatever goes beyond it is dropped with one warning, not one per participant.
TEST(MediaServiceParticipantEvents, ACrowdBeyondTheBoundIsLeftOutWithOneWarning)
{
	FRtcpLogLevels Levels;
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.MaxParticipants = 5;
	FClientFixture Fixture(Settings);
	FCapturedLogLines Log;
	std::string Users;
	for (int Index = 0; Index < 50; ++Index)
	{
		Users += (Users.empty() ? "" : ",") + MediaServiceTestTexts::UserElement("u" + std::to_string(Index));
	}
	Fixture.Connect(FJoinRes().Set("users", "[" + Users + "]").Text());
	for (int Index = 50; Index < 60; ++Index)
	{
		Fixture.Receive("{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers("u" + std::to_string(Index)) + "}");
	}
	const auto Joined = std::count_if(Fixture.Events.begin(), Fixture.Events.end(),
		[](const std::string& Line) { return Line.rfind("27 joined ", 0) == 0; });
	EXPECT_EQ(Joined, 5);
	EXPECT_EQ(Fixture.Conference->Participants.Num(), 5);
	EXPECT_EQ(Fixture.Wrapper()->VideoStreams.Num(), 5);
	EXPECT_EQ(LinesWith(Log, "left out"),
		(std::vector<std::string>{
			"LogQNVRTC: Warning: LibRTCMediaService: The join response lists more than 5 participants; 45 of them are left out"}));

	// One who leaves makes room for one newcomer.
	Fixture.Receive("{\"type\":\"user_left\",\"user_token\":\"u0\"}");
	Fixture.Receive("{\"type\":\"user_joined\"," + MediaServiceTestTexts::UserMembers("late") + "}");
	EXPECT_TRUE(Fixture.Conference->HasParticipant(u"late"));
	EXPECT_EQ(Fixture.Conference->Participants.Num(), 5);
}

TEST(MediaServiceParticipantEvents, EventsBeyondTheBoundOfAPendingJoinAreDroppedWithOneWarning)
{
	FRtcpLogLevels Levels;
	FConferenceSettings Settings = FClientFixture::DefaultSettings();
	Settings.MaxDeferredEvents = 4;
	FClientFixture Fixture(Settings);
	FCapturedLogLines Log;
	Fixture.Join();
	Fixture.Opened();
	for (int Index = 0; Index < 20; ++Index)
	{
		Fixture.Receive("{\"type\":\"speaking\",\"user_token\":\"me\",\"is_speaking\":" + std::to_string(Index % 2) + "}");
	}
	EXPECT_EQ(Fixture.Conference->DeferredEvents.Num(), 4);
	EXPECT_EQ(LinesWith(Log, "dropped"),
		(std::vector<std::string>{
			"LogQNVRTC: Warning: LibRTCMediaService: More than 4 events arrived before the join completed; the rest are dropped"}));
}
