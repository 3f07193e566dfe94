// The voice-room object against the scripted voice-room client: what a join hands the client, the
// rejoin schedule after drops and failed joins, the results that end the attempts, requests made
// while the room is busy, the non-final results, and what goes with the object.
#include "FakePlatformComponents.h"
#include "FakeRTCClient.h"
#include "Lobby/LobbyRtcRoom.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "PlatformTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
class LobbyRtcRoomTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.RTCOptions = &RtcOptions;
		Platform = PlatformTest::Create(Options, std::make_unique<PlatformFakes::FFakeComponentFactory>());
		ASSERT_TRUE(Platform);
		Rtc = dynamic_cast<FFakeRTCClient*>(Platform->GetRTC().Get());
		ASSERT_NE(Rtc, nullptr);
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	}

	void TearDown() override
	{
		Room.Reset();
		if (Platform)
		{
			// What the fake still holds is answered at its shutdown; what it posted runs first.
			Platform->Tick();
			ReleasePlatform(Platform);
		}
	}

	void Make(const FLobbyRtcLocalOptions& Local = FLobbyRtcLocalOptions())
	{
		Room = FLobbyRtcRoom::Create(Platform, User, FString(u"room-1"), FString(u"token-a"), FString(u"https://media.test/a"), Local,
			[this](bool bConnected, QNV_EResult Result) { Changes.push_back(std::to_string(bConnected) + " " + std::to_string(Result)); }, &Ticker);
	}

	// A room joined and connected, with the calls and changes so far forgotten.
	void MakeConnected()
	{
		Make();
		Room->Join();
		ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
		ASSERT_TRUE(Room->IsConnected());
		Rtc->Calls.clear();
		Changes.clear();
	}

	// Moves the ticker to just before Seconds, then past it: the join must come only at the end.
	void ExpectRejoinAfter(float Seconds)
	{
		const size_t Joins = Rtc->Joins.size();
		Ticker.Tick(Seconds - 0.25f);
		EXPECT_EQ(Rtc->Joins.size(), Joins) << "too early, before " << Seconds << " s";
		Ticker.Tick(0.5f);
		EXPECT_EQ(Rtc->Joins.size(), Joins + 1) << "no rejoin after " << Seconds << " s";
	}

	// The registration goes before the platform is made and stays only for this test.
	struct FRegistration
	{
		FRegistration()
			: Fake(EFactoryComponent::RTC, &MakeFakeRTCClient)
		{
		}
		~FRegistration() { const FComponentFactoryRegistration None(EFactoryComponent::RTC, nullptr); }
		FComponentFactoryRegistration Fake;
	} Registration;
	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	QNV_Platform_RTCOptions RtcOptions{1};
	FCoreTicker Ticker;
	TStrongPtr<FZelkGamesPlatform> Platform;
	FFakeRTCClient* Rtc = nullptr;
	QNV_ProductUserId User = nullptr;
	TStrongPtr<FLobbyRtcRoom> Room;
	std::vector<std::string> Changes;
};

TEST_F(LobbyRtcRoomTest, JoinHandsTheClientTheCredentialsAndTheLocalOptions)
{
	struct FCase
	{
		const char* Name;
		FLobbyRtcLocalOptions Local;
		const char* Sending;
	};
	const FCase Cases[] = {
		{"defaults", {}, "room-1 1"},
		{"muted start", {7u, false, true, true}, "room-1 2"},
		{"manual input cancels the muted start", {0u, true, false, true}, "room-1 1"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Rtc->Calls.clear();
		Rtc->Joins.clear();
		Make(Case.Local);
		EXPECT_TRUE(Rtc->IsInternallyManagedRoom(FString(u"ROOM-1"))) << "managed from construction";
		Room->Join();
		EXPECT_EQ(Rtc->Calls, (std::vector<std::string>{"managed room-1", "notify room-1", "join room-1"}));
		EXPECT_EQ(Rtc->SendingUpdates().back(), Case.Sending);
		ASSERT_EQ(Rtc->Joins.size(), 1u);
		const FFakeRTCClient::FJoin& Join = Rtc->Joins[0];
		EXPECT_EQ(Join.LocalUserId, User);
		EXPECT_EQ(Join.Token, "token-a");
		EXPECT_EQ(Join.ClientBaseUrl, "https://media.test/a");
		EXPECT_EQ(Join.Flags, Case.Local.Flags);
		EXPECT_EQ(Join.bManualAudioInput, Case.Local.bManualAudioInput);
		// A second join while joining asks nothing more.
		Room->Join();
		EXPECT_EQ(Rtc->Joins.size(), 1u);
		ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
		Room->Leave(QNV_Success);
		ASSERT_TRUE(Rtc->AnswerLeave(QNV_Success) || Rtc->NumHeldLeaves() == 0);
		Room.Reset();
		Platform->Tick();
		EXPECT_FALSE(Rtc->IsInternallyManagedRoom(FString(u"room-1"))) << "the name goes with the object";
	}
}

TEST_F(LobbyRtcRoomTest, ADropRejoinsAfterFiveTenFifteenSecondsAndNotifiesOnlyTheChanges)
{
	MakeConnected();
	EXPECT_EQ(Rtc->Disconnect(User, "room-1", QNV_NoConnection), 1);
	EXPECT_EQ(Changes, (std::vector<std::string>{"0 " + std::to_string(QNV_NoConnection)}));
	EXPECT_EQ(Room->GetState(), ELobbyRtcRoomState::WaitingToRejoin);
	// Drops while waiting are not the room's concern.
	EXPECT_EQ(Rtc->Disconnect(User, "room-1", QNV_TimedOut), 1);
	ExpectRejoinAfter(5.0f);
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_TimedOut));
	ExpectRejoinAfter(10.0f);
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_ServiceFailure));
	ExpectRejoinAfter(15.0f);
	EXPECT_EQ(Changes.size(), 1u) << "failed rejoins are silent";
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
	EXPECT_EQ(Changes.back(), "1 0");
	// The schedule starts again at 5 s.
	EXPECT_EQ(Rtc->Disconnect(User, "room-1", QNV_NoConnection), 1);
	ExpectRejoinAfter(5.0f);
	EXPECT_EQ(Rtc->NumNotifications(), 1u) << "one notification across the rejoins";
}

TEST_F(LobbyRtcRoomTest, KickedBannedAndPermissionResultsEndTheAttempts)
{
	struct FCase
	{
		const char* Name;
		bool bAtJoin;
		QNV_EResult Result;
		std::vector<std::string> Changes;
	};
	const std::string Kicked = std::to_string(QNV_RTC_UserKicked);
	const std::string Permission = std::to_string(QNV_Permission_AgeRestrictionFailure);
	const FCase Cases[] = {
		{"kicked at the join: silent", true, QNV_RTC_UserKicked, {}},
		{"banned at the join: silent", true, QNV_RTC_UserBanned, {}},
		{"a permission result at the join is told", true, QNV_Permission_AgeRestrictionFailure, {"0 " + Permission}},
		{"kicked while connected", false, QNV_RTC_UserKicked, {"1 0", "0 " + Kicked}},
		{"left by the service", false, QNV_Success, {"1 0", "0 0"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Rtc->Calls.clear();
		Changes.clear();
		Make();
		Room->Join();
		if (Case.bAtJoin)
		{
			ASSERT_TRUE(Rtc->AnswerJoin(Case.Result));
		}
		else
		{
			ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
			EXPECT_EQ(Rtc->Disconnect(User, "room-1", Case.Result), 1);
		}
		EXPECT_EQ(Changes, Case.Changes);
		EXPECT_EQ(Rtc->Calls.back(), "leave room-1");
		EXPECT_EQ(Rtc->NumNotifications(), 0u);
		Platform->Tick();
		Ticker.Tick(60.0f);
		EXPECT_EQ(Room->GetState(), ELobbyRtcRoomState::Idle);
		EXPECT_EQ(Rtc->NumHeldJoins(), 0u) << "no rejoin";
		Room.Reset();
	}
}

TEST_F(LobbyRtcRoomTest, RequestsMadeWhileBusyRunWhenTheClientAnswers)
{
	// Leave while joining: the join's success is told, then the leave with its first reason.
	Make();
	Room->Join();
	Room->Leave(QNV_Canceled);
	Room->Leave(QNV_Success);
	EXPECT_EQ(Rtc->Calls.back(), "join room-1");
	// A non-final result changes nothing.
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_OperationWillRetry));
	EXPECT_TRUE(Changes.empty());
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
	EXPECT_EQ(Changes, (std::vector<std::string>{"1 0", "0 " + std::to_string(QNV_Canceled)}));
	EXPECT_EQ(Room->GetState(), ELobbyRtcRoomState::Leaving);

	// Join while leaving: joined again once the leave is answered, the leave itself told nothing.
	Rtc->bHoldLeaves = true;
	Room->Join();
	Changes.clear();
	ASSERT_TRUE(Rtc->AnswerLeave(QNV_Success) || Rtc->NumHeldLeaves() == 0);
	Platform->Tick();
	EXPECT_TRUE(Changes.empty());
	EXPECT_EQ(Room->GetState(), ELobbyRtcRoomState::Joining);
	EXPECT_EQ(Rtc->Calls.back(), "join room-1");
	EXPECT_EQ(Rtc->NumNotifications(), 1u) << "registered again after the leave removed it";

	// A join and a leave cancel out while joining: the join's success keeps the room.
	Room->Leave(QNV_Success);
	Room->Join();
	ASSERT_TRUE(Rtc->AnswerJoin(QNV_Success));
	EXPECT_TRUE(Room->IsConnected());
}

TEST_F(LobbyRtcRoomTest, AnOutstandingLeaveKeepsTheRoomUntilItIsAnsweredThenEverythingGoes)
{
	MakeConnected();
	Rtc->bHoldLeaves = true;
	Room->Leave(QNV_Success);
	const TWeakRef<FLobbyRtcRoom> Weak = Room;
	Room.Reset();
	EXPECT_TRUE(Weak.Acquire()) << "kept alive while the leave is outstanding";
	EXPECT_TRUE(Rtc->IsInternallyManagedRoom(FString(u"room-1")));
	ASSERT_TRUE(Rtc->AnswerLeave(QNV_Success));
	EXPECT_FALSE(Weak.Acquire());
	EXPECT_FALSE(Rtc->IsInternallyManagedRoom(FString(u"room-1")));
	EXPECT_EQ(Rtc->NumNotifications(), 0u);

	// A room dropped while a rejoin is scheduled takes its notification and timer with it.
	MakeConnected();
	EXPECT_EQ(Rtc->Disconnect(User, "room-1", QNV_NoConnection), 1);
	Room.Reset();
	EXPECT_EQ(Rtc->NumNotifications(), 0u);
	const size_t Joins = Rtc->Joins.size();
	Ticker.Tick(30.0f);
	EXPECT_EQ(Rtc->Joins.size(), Joins);
}

TEST_F(LobbyRtcRoomTest, NewCredentialsServeTheNextJoinAndCaseAloneChangesNothing)
{
	Make();
	Room->UpdateCredentials(FString(u"TOKEN-A"), FString(u"HTTPS://MEDIA.TEST/A"));
	EXPECT_EQ(Utf8Of(Room->GetToken()), "token-a");
	EXPECT_EQ(Utf8Of(Room->GetClientBaseUrl()), "https://media.test/a");
	Room->UpdateCredentials(FString(u"token-b"), FString(u"https://media.test/b"));
	Room->Join();
	ASSERT_EQ(Rtc->Joins.size(), 1u);
	EXPECT_EQ(Rtc->Joins[0].Token, "token-b");
	EXPECT_EQ(Rtc->Joins[0].ClientBaseUrl, "https://media.test/b");
}
} // namespace

namespace
{
// Drives a room through a script of steps and returns the sending statuses it asked for.
class LobbyRtcRoomHardMuteTest : public LobbyRtcRoomTest
{
protected:
	std::vector<std::string> Run(const FLobbyRtcLocalOptions& Local, const std::vector<std::string>& Steps)
	{
		Make(Local);
		const size_t Before = Rtc->SendingUpdates().size();
		for (const std::string& Step : Steps)
		{
			if (Step == "join")
			{
				Room->Join();
			}
			else if (Step == "connect")
			{
				EXPECT_TRUE(Rtc->AnswerJoin(QNV_Success));
			}
			else if (Step == "mute" || Step == "unmute")
			{
				Room->SetHardMuted(Step == "mute");
			}
			else if (Step == "drop")
			{
				EXPECT_EQ(Rtc->Disconnect(User, "room-1", QNV_NoConnection), 1);
			}
			else if (Step == "rejoin")
			{
				Ticker.Tick(5.1f);
			}
			else if (Step == "leave")
			{
				Room->Leave(QNV_Success);
				EXPECT_TRUE(Rtc->AnswerLeave(QNV_Success) || Rtc->NumHeldLeaves() == 0);
			}
			else
			{
				ADD_FAILURE() << "unknown step " << Step;
			}
		}
		return std::vector<std::string>(Rtc->SendingUpdates().begin() + static_cast<std::ptrdiff_t>(Before), Rtc->SendingUpdates().end());
	}
};

TEST_F(LobbyRtcRoomHardMuteTest, TheMuteHoldsTheSendingOffUntilLifted)
{
	struct FCase
	{
		const char* Name;
		FLobbyRtcLocalOptions Local;
		std::vector<std::string> Steps;
		std::vector<std::string> Sending;
	};
	const FLobbyRtcLocalOptions MutedStart{0u, false, false, true};
	const FCase Cases[] = {
		{"mute and unmute a connected room", {}, {"join", "connect", "mute", "unmute"}, {"room-1 1", "room-1 3", "room-1 1"}},
		{"the unmute gives back the member's muted start", MutedStart, {"join", "connect", "mute", "unmute"},
			{"room-1 2", "room-1 3", "room-1 2"}},
		{"a mute while the join is outstanding", {}, {"join", "mute", "connect"}, {"room-1 1", "room-1 3"}},
		{"the same state again asks nothing", {}, {"join", "connect", "mute", "mute", "unmute", "unmute"},
			{"room-1 1", "room-1 3", "room-1 1"}},
		// The room's own sending call at join answers the mute, not the member's choice.
		{"muted before the join", {}, {"mute", "join", "connect"}, {"room-1 3"}},
		{"muted before the join with a muted start", MutedStart, {"mute", "join"}, {"room-1 3"}},
		{"a rejoin after a drop stays muted", {}, {"join", "connect", "mute", "drop", "rejoin", "connect"}, {"room-1 1", "room-1 3", "room-1 3"}},
		{"a mute while waiting to rejoin waits for the join", {}, {"join", "connect", "drop", "mute", "rejoin"}, {"room-1 1", "room-1 3"}},
		{"lifted while waiting to rejoin", {}, {"join", "connect", "mute", "drop", "unmute", "rejoin"}, {"room-1 1", "room-1 3", "room-1 1"}},
		{"a left room asks nothing", {}, {"join", "connect", "leave", "mute"}, {"room-1 1"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		EXPECT_EQ(Run(Case.Local, Case.Steps), Case.Sending);
		if (Room->GetState() != ELobbyRtcRoomState::Idle)
		{
			Room->Leave(QNV_Success);
			Rtc->AnswerJoin(QNV_Success);
			Rtc->AnswerLeave(QNV_Success);
		}
		Room.Reset();
		Platform->Tick();
	}
}
} // namespace
