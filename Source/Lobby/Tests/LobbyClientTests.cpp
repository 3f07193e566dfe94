// The lobby client on a real platform with fake connections and a clock the test moves: the
// heartbeat schedule and its back-off, the failures that drop a lobby or start its recovery, the
// restore after a reconnect and what a connection that gives up or a logout removes.
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Lobby/LobbyClient.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CoreTicker.h"
#include "PlatformTestSupport.h"
#include "Platform/InviteEvents.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;

// Kept at namespace scope because ReadClock captures nothing. No test resets it: each starts
// wherever the last one left the clock, so only differences count, such as a heartbeat due 30 s
// after its lobby was added.
double GSeconds = 1000.0;
double ReadClock()
{
	return GSeconds;
}

// The member statuses the application heard: "lobby user status".
std::vector<std::string> GStatuses;
// Registered with null client data, so it writes to the global list. A null lobby id becomes the
// text "null", since building a std::string from a null pointer is undefined.
void QNV_CALL RecordStatus(const QNV_Lobby_LobbyMemberStatusReceivedCallbackInfo* Info)
{
	GStatuses.push_back(std::string(Info->LobbyId ? Info->LobbyId : "null") + " " + Utf8Of(ProductUserIdToString(Info->TargetUserId)) + " "
		+ std::to_string(Info->MemberStatus));
}

struct FSent
{
	std::string Name;
	std::string Text;
	FLobbyRequestCompletion Completion;
};

// Records what is sent and how it is closed; the test answers and changes its state.
class FFakeLobbyConnection final : public FLobbyConnection
{
public:
	using FLobbyConnection::FLobbyConnection;

	// Nothing is answered here: to the client the request stays pending until the test calls
	// Answer on its index.
	void SendRequest(const TStrongPtr<FLobbyRequest>& Request, FString Message, FLobbyRequestCompletion Completion) override
	{
		Sent.push_back({Utf8Of(Request->Name), Utf8Of(Message), std::move(Completion)});
	}
	// The reason is noted and no state change is reported back, so a test that wants one calls
	// Change itself.
	void Close(ELobbyConnectionCloseReason Reason) override { Closes.push_back(Reason); }
	void SetOnStateChanged(TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> Callable) override { Hook = std::move(Callable); }

	void Answer(size_t Index, QNV_EResult Result)
	{
		// The completion is moved out before it runs because the client may send its next request
		// from inside it, as a rejoin does with "memberdata". That push_back can reallocate Sent
		// and would leave a reference into the old storage dangling. The entry is then used up, so
		// each index is answered once.
		const FLobbyRequestCompletion Completion = std::move(Sent.at(Index).Completion);
		if (Result == QNV_Success)
		{
			Completion.Invoke(FLobbyResponseOrResult(TStrongPtr<FLobbyResponse>(MakeStrong<FLobbySuccessResponse>())));
		}
		else
		{
			Completion.Invoke(FLobbyResponseOrResult(Result));
		}
	}
	// Needs at least one request: with an empty Sent the index wraps round and at() throws.
	void AnswerLast(QNV_EResult Result) { Answer(Sent.size() - 1, Result); }
	// Only the hook is called, new state first, then the old one. A test plays a reconnect as two
	// calls: Retrying from Connected, then Connected from Retrying.
	void Change(ELobbyConnectionState New, ELobbyConnectionState Old) const { Hook.Invoke(New, Old); }

	std::vector<FSent> Sent;
	std::vector<ELobbyConnectionCloseReason> Closes;
	TCallable<void(ELobbyConnectionState, ELobbyConnectionState)> Hook;
};

// Runs the real client code and replaces one thing, the making of connections. Last keeps the
// newest fake with its concrete type, so a test can read Sent and Closes even after the client has
// let it go.
class FTestLobbyClient final : public FLobbyClient
{
public:
	explicit FTestLobbyClient(FCoreTicker& InTicker)
		: Ticker(InTicker)
	{
	}
	TStrongPtr<FLobbyConnection> CreateConnection(QNV_ProductUserId LocalUserId) override
	{
		Last = FLobbyConnection::Create<FFakeLobbyConnection>(TWeakRef<IPlatformInterface>(GetPlatform()), LocalUserId, &Ticker);
		++ConnectionsMade;
		return Last;
	}

	FCoreTicker& Ticker;
	TStrongPtr<FFakeLobbyConnection> Last;
	int32 ConnectionsMade = 0;
};

class LobbyClientTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(),
			std::make_unique<PlatformFakes::FFakeComponentFactory>(std::make_shared<PlatformFakes::FFakeFactorySettings>()));
		ASSERT_TRUE(Platform);
		Client = MakeStrong<FTestLobbyClient>(Ticker);
		Client->SetSelf(Client);
		Client->SetClock(&ReadClock);
		ASSERT_TRUE(Client->Init(Platform));
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		Other = ProductUserIdFromString(FString(u"fedcba9876543210fedcba9876543210"));
		// This check is active in every test of the fixture: a presence update that carries a
		// lobby id fails whichever test caused it, so the counter stands for updates without one.
		Presence = Platform->GetSubscriptionBroker()->AddListener<FPresenceFeatureTypes::FUpdateLobbyMessageType>(
			[this](const FPresenceFeatureTypes::FUpdateLobbyMessageType& Event) {
				EXPECT_FALSE(Event.Id.HasValue());
				++EmptyPresenceUpdates;
			});
		GStatuses.clear();
		const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions Status{1};
		ASSERT_NE(Client->AddNotifyLobbyMemberStatusReceived(Status, nullptr, RecordStatus), 0u);
	}

	// GoogleTest calls TearDown even when an ASSERT stopped SetUp half-way, hence the null checks.
	// The client is shut down first, while the platform it was initialised on still exists.
	void TearDown() override
	{
		if (Client)
		{
			Client->Shutdown();
		}
		if (Platform)
		{
			// The listener captures the fixture, so it has to be removed before the fixture is
			// destroyed.
			Platform->GetSubscriptionBroker()->RemoveListener(Presence);
			ReleasePlatform(Platform);
		}
	}

	// A lobby of the user, owned (with a lock) by Owner; its first heartbeat is due 30 s later.
	TStrongPtr<FLobbyDetails> AddLobby(const char16_t* Id, QNV_ProductUserId Owner, ELobbyRecordState State = ELobbyRecordState::Active)
	{
		TStrongPtr<FLobbyDetails> Record = Client->CreateLobbyRecord(User);
		Record->SetLobbyId(FString(Id));
		Record->SetOwner(Owner, Owner == User ? TMaybe<FString>(FString(u"the-lock")) : TMaybe<FString>());
		Record->AddMember(User, ELobbyMemberPlatform::Other);
		Record->SetRecoveryState(State);
		Client->AddLobby(User, Record);
		return Record;
	}

	// Moves the clock by Seconds and ticks once.
	void Step(double Seconds)
	{
		// The clock moves before the tick, so the tick sees the new time. However long the step,
		// it is one tick: Step(60.0) passes two intervals but calls the client once.
		GSeconds += Seconds;
		Client->Tick(static_cast<float>(Seconds));
	}

	// Needs a connection, which exists after AddUserConnection or once a first request was sent;
	// before that Last is null.
	FFakeLobbyConnection& Connection() { return *Client->Last; }
	size_t NumSent() const { return Client->Last ? Client->Last->Sent.size() : 0; }

	// Declared first, so the configuration is in place before the platform and the client are
	// made. It sets no heartbeat key, so the tests run on the defaults: a 30 s interval, five
	// failures allowed and a 1 s recovery wait.
	FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n[LobbyClient]\nLobbySocketURL=\"wss://lobby.test/ws\"\n"};
	FCoreTicker Ticker;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FTestLobbyClient> Client;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId Other = nullptr;
	FSubscriptionId Presence;
	int32 EmptyPresenceUpdates = 0;
};

TEST_F(LobbyClientTest, FirstHeartbeatOneIntervalAfterTheRecordCarriesTheLockOnlyForTheOwner)
{
	AddLobby(u"owned", User);
	// Due at exactly 30 s: nothing at 29.5, sent at 30.0. Halves and quarters are held exactly by
	// a double, so such a limit can be hit without rounding.
	Step(29.5);
	EXPECT_EQ(NumSent(), 0u);
	Step(0.5);
	ASSERT_EQ(NumSent(), 1u);
	EXPECT_EQ(Connection().Sent[0].Name, "heartbeat");
	EXPECT_NE(Connection().Sent[0].Text.find("\"lock\":\"the-lock\""), std::string::npos);
	// Pending: no second heartbeat however long the answer takes.
	Step(60.0);
	EXPECT_EQ(NumSent(), 1u);
	// Answered 60 s after it was sent. The next heartbeat is due 30 s after the answer, not after
	// the send: there is none at 29 s and one at 30 s.
	Connection().AnswerLast(QNV_Success);
	Step(29.0);
	EXPECT_EQ(NumSent(), 1u);
	Step(1.0);
	EXPECT_EQ(NumSent(), 2u);

	Client->RemoveLobby(User, FString(u"owned"), ELobbyConnectionCloseReason::LeavingLobby);
	AddLobby(u"member", Other);
	Step(30.0);
	// Leaving the only lobby may close the connection, and the member's heartbeat then goes out on
	// a new fake with an empty Sent. So the last request is examined, not a running count.
	ASSERT_FALSE(Connection().Sent.empty());
	EXPECT_EQ(Connection().Sent.back().Text.find("\"lock\""), std::string::npos);
}

// With the defaults the failures back off 5, 5, 12, 27 and 30 seconds; the sixth drops the lobby.
TEST_F(LobbyClientTest, HeartbeatFailuresBackOffThenDropTheLobby)
{
	const PlatformTest::FScopedVerbosity Verbose(LogQNVLobby, EVerbosity::Verbose);
	FCapturedLogLines Captured;
	AddLobby(u"lobby", User);
	Step(30.0);
	ASSERT_EQ(NumSent(), 1u);
	// Each round fails the newest heartbeat and checks that the next one comes at its delay and
	// not before. Five rounds use up the five failures allowed by default and leave a sixth
	// heartbeat unanswered.
	for (const double Delay : {5.0, 5.0, 12.0, 27.0, 30.0})
	{
		Connection().AnswerLast(QNV_TimedOut);
		const size_t Before = NumSent();
		Step(Delay - 0.25);
		EXPECT_EQ(NumSent(), Before) << Delay;
		Step(0.25);
		EXPECT_EQ(NumSent(), Before + 1) << Delay;
	}
	EXPECT_TRUE(Captured.HasLineContaining("Heartbeat retry in 27.00 secs"));
	// The sixth failure in a row. The lobby is removed inside this call, with no tick needed, and
	// as it was the only one the connection is closed with it.
	Connection().AnswerLast(QNV_TimedOut);
	EXPECT_FALSE(Client->FindLobby(User, FString(u"lobby")));
	ASSERT_EQ(Connection().Closes.size(), 1u);
	EXPECT_EQ(Connection().Closes[0], ELobbyConnectionCloseReason::HeartbeatFailure);
}

// The updates waiting on the lobby end once, cancelled, rather than never.
TEST_F(LobbyClientTest, InvalidLockDropsTheLobbyAtOnceAndItsWaitingUpdatesEndCanceled)
{
	const TStrongPtr<FLobbyDetails> Record = AddLobby(u"lobby", User);
	std::vector<QNV_EResult> Waiting;
	Record->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
	Step(30.0);
	// One such answer is enough; there is no back-off as after a time-out.
	Connection().AnswerLast(QNV_Lobby_InvalidLock);
	EXPECT_FALSE(Client->FindLobby(User, FString(u"lobby")));
	EXPECT_EQ(Connection().Closes.at(0), ELobbyConnectionCloseReason::InvalidLock);
	EXPECT_EQ(Waiting, std::vector<QNV_EResult>{QNV_Canceled});
}

// A lobby the service lost: the owner re-creates it with "recover", a member rejoins with "join",
// each one recovery wait after the answer.
TEST_F(LobbyClientTest, NotFoundRecoversAfterTheRecoveryWait)
{
	struct FCase
	{
		bool bOwner;
		const char* Expected;
	};
	for (const FCase& Case : {FCase{true, "recover"}, FCase{false, "join"}})
	{
		const TStrongPtr<FLobbyDetails> Record = AddLobby(u"lost", Case.bOwner ? User : Other);
		Step(30.0);
		const size_t Heartbeat = NumSent() - 1;
		Connection().Answer(Heartbeat, QNV_NotFound);
		EXPECT_EQ(Record->GetRecoveryState(), ELobbyRecordState::NeedsRecovery);
		// The default wait is 1 s: after 0.75 s the heartbeat is still the last request, and at
		// exactly 1 s the recovery follows it.
		Step(0.75);
		EXPECT_EQ(NumSent(), Heartbeat + 1) << Case.Expected;
		Step(0.25);
		ASSERT_EQ(NumSent(), Heartbeat + 2) << Case.Expected;
		EXPECT_EQ(Connection().Sent.back().Name, Case.Expected);
		if (Case.bOwner)
		{
			const std::string& Text = Connection().Sent.back().Text;
			// The message is built from the record as AddLobby left it: no settings were applied,
			// so maxPlayers is 0, and the one member has empty data.
			EXPECT_NE(Text.find("\"options\":{\"maxPlayers\":0,"), std::string::npos) << Text;
			EXPECT_NE(Text.find("\"memberData\":{\"memberData\":{\"0123456789abcdef0123456789abcdef\":{\"data\":{}}}}"), std::string::npos) << Text;
		}
		// For the owner "already exists" counts as a recovery that worked, and the record goes
		// back to Active.
		Connection().AnswerLast(Case.bOwner ? QNV_Lobby_LobbyAlreadyExists : QNV_Success);
		if (!Case.bOwner)
		{
			// A member's rejoin is a restore: its member data goes back before it counts.
			ASSERT_EQ(Connection().Sent.back().Name, "memberdata");
			Connection().AnswerLast(QNV_Success);
		}
		EXPECT_EQ(Record->GetRecoveryState(), ELobbyRecordState::Active) << Case.Expected;
		Client->RemoveLobby(User, FString(u"lost"), ELobbyConnectionCloseReason::LeavingLobby);
	}
}

// A reconnect restores every lobby except those being left or destroyed, whose own request decides.
TEST_F(LobbyClientTest, RetryingThenConnectedRestoresTheLobbiesNotBeingLeftOrDestroyed)
{
	FCapturedLogLines Captured;
	const TStrongPtr<FLobbyDetails> Active = AddLobby(u"active", User);
	const TStrongPtr<FLobbyDetails> Leaving = AddLobby(u"leaving", Other, ELobbyRecordState::Leaving);
	const TStrongPtr<FLobbyDetails> Destroying = AddLobby(u"destroying", User, ELobbyRecordState::Destroying);
	std::vector<QNV_EResult> Waiting;
	Active->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
	// No heartbeat has been due yet, so there is no connection; this makes one without sending
	// anything.
	Client->AddUserConnection(User);

	// Only the active lobby moves to Restoring. Overwriting Leaving or Destroying would make the
	// reconnect rejoin a lobby the user is giving up.
	Connection().Change(ELobbyConnectionState::Retrying, ELobbyConnectionState::Connected);
	EXPECT_EQ(Active->GetRecoveryState(), ELobbyRecordState::Restoring);
	EXPECT_EQ(Leaving->GetRecoveryState(), ELobbyRecordState::Leaving);
	EXPECT_EQ(Destroying->GetRecoveryState(), ELobbyRecordState::Destroying);
	// A lobby waiting for its restore gets no heartbeat.
	Step(60.0);
	EXPECT_EQ(NumSent(), 0u);

	Connection().Change(ELobbyConnectionState::Connected, ELobbyConnectionState::Retrying);
	ASSERT_EQ(NumSent(), 1u);
	EXPECT_EQ(Connection().Sent[0].Name, "join");
	EXPECT_NE(Connection().Sent[0].Text.find("\"lock\":\"the-lock\""), std::string::npos);
	EXPECT_NE(Connection().Sent[0].Text.find("\"lobbyId\":\"active\""), std::string::npos);
	// Each answer releases the next request: the join, then "lobbydata", then "settings". None is
	// sent ahead of the answer before it.
	Connection().AnswerLast(QNV_Success);
	// The owner's local state goes back: lobby data, then settings; the update waits for both.
	ASSERT_EQ(NumSent(), 2u);
	EXPECT_EQ(Connection().Sent[1].Name, "lobbydata");
	EXPECT_NE(Connection().Sent[1].Text.find("\"lock\":\"the-lock\""), std::string::npos);
	Connection().AnswerLast(QNV_Success);
	ASSERT_EQ(NumSent(), 3u);
	EXPECT_EQ(Connection().Sent[2].Name, "settings");
	EXPECT_NE(Connection().Sent[2].Text.find("\"rejoinAfterKick\":\"open\""), std::string::npos);
	EXPECT_TRUE(Waiting.empty());
	Connection().AnswerLast(QNV_Success);
	EXPECT_EQ(Active->GetRecoveryState(), ELobbyRecordState::Active);
	EXPECT_EQ(Active->GetKeepAlive().RequestsInFlight, 0);
	EXPECT_EQ(Waiting, std::vector<QNV_EResult>{QNV_Success});
	EXPECT_TRUE(Captured.HasLineContaining("Successfully restored"));
	EXPECT_TRUE(Captured.HasLineContaining("to lobby active"));
}

TEST_F(LobbyClientTest, FailedRestoreRemovesTheLobbyWithItsReason)
{
	struct FCase
	{
		QNV_EResult Answer;
		QNV_EResult Waiting;
		bool bKept;
	};
	// Both refusals reach the waiting update unchanged, while a cancelled or timed-out join
	// reaches it as QNV_UnexpectedError. In the last row the Waiting value is not compared.
	const FCase Cases[] = {
		{QNV_Lobby_TooManyPlayers, QNV_Lobby_TooManyPlayers, false},
		{QNV_Lobby_NoPermission, QNV_Lobby_NoPermission, false},
		{QNV_Canceled, QNV_UnexpectedError, false},
		{QNV_TimedOut, QNV_UnexpectedError, false},
		// A member whose lobby the service lost tries again after the recovery wait.
		{QNV_NotFound, QNV_Success, true},
	};
	for (const FCase& Case : Cases)
	{
		const TStrongPtr<FLobbyDetails> Record = AddLobby(u"lobby", Other);
		std::vector<QNV_EResult> Waiting;
		Record->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
		Client->AddUserConnection(User);
		Connection().Change(ELobbyConnectionState::Retrying, ELobbyConnectionState::Connected);
		Connection().Change(ELobbyConnectionState::Connected, ELobbyConnectionState::Retrying);
		Connection().AnswerLast(Case.Answer);
		EXPECT_EQ(static_cast<bool>(Client->FindLobby(User, FString(u"lobby"))), Case.bKept) << Case.Answer;
		// When the lobby is kept its update has not ended yet, so nothing has been recorded.
		EXPECT_EQ(Waiting, Case.bKept ? std::vector<QNV_EResult>{} : std::vector<QNV_EResult>{Case.Waiting}) << Case.Answer;
		Client->RemoveUserLobbies(User, ELobbyConnectionCloseReason::LeavingLobby);
	}
}

// A member's rejoin sends its own member data back; a refusal removes the lobby.
TEST_F(LobbyClientTest, AMembersRestoreSendsItsMemberDataAndARefusedUpdateRemovesTheLobby)
{
	for (const QNV_EResult Answer : {QNV_Success, QNV_Lobby_NoPermission})
	{
		const TStrongPtr<FLobbyDetails> Record = AddLobby(u"lobby", Other);
		std::vector<QNV_EResult> Waiting;
		Record->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
		Client->AddUserConnection(User);
		Connection().Change(ELobbyConnectionState::Retrying, ELobbyConnectionState::Connected);
		Connection().Change(ELobbyConnectionState::Connected, ELobbyConnectionState::Retrying);
		Connection().AnswerLast(QNV_Success);
		ASSERT_EQ(Connection().Sent.back().Name, "memberdata");
		Connection().AnswerLast(Answer);
		const bool bKept = Answer == QNV_Success;
		EXPECT_EQ(static_cast<bool>(Client->FindLobby(User, FString(u"lobby"))), bKept);
		// The refusal is translated here: QNV_Lobby_NoPermission becomes
		// QNV_Lobby_UpsertNotAllowed, whereas the same code in answer to the join is passed on
		// unchanged.
		EXPECT_EQ(Waiting, std::vector<QNV_EResult>{bKept ? QNV_Success : QNV_Lobby_UpsertNotAllowed});
		Client->RemoveUserLobbies(User, ELobbyConnectionCloseReason::LeavingLobby);
	}
}

TEST_F(LobbyClientTest, AConnectionThatGivesUpRemovesEveryLobbyButThoseBeingLeft)
{
	const TStrongPtr<FLobbyDetails> Active = AddLobby(u"active", User);
	AddLobby(u"leaving", Other, ELobbyRecordState::Leaving);
	std::vector<QNV_EResult> Waiting;
	Active->GetDeferredCompletions().Add([&Waiting](QNV_EResult Result) { Waiting.push_back(Result); });
	Client->AddUserConnection(User);
	Connection().Change(ELobbyConnectionState::NotConnected, ELobbyConnectionState::Retrying);
	EXPECT_FALSE(Client->FindLobby(User, FString(u"active")));
	EXPECT_TRUE(Client->FindLobby(User, FString(u"leaving")));
	EXPECT_EQ(Waiting, std::vector<QNV_EResult>{QNV_NoConnection});
	// The connection has itself reported NotConnected, and the client does not ask it to close
	// again.
	EXPECT_TRUE(Connection().Closes.empty());
}

// A lobby the client gives up on is told to the application as the local user's disconnection
// from it, whichever way it goes; a lobby the user leaves, or one already gone, is not.
TEST_F(LobbyClientTest, EveryLobbyTheClientGivesUpOnReportsTheLocalUserDisconnected)
{
	const std::string Disconnected = " 0123456789abcdef0123456789abcdef " + std::to_string(QNV_LobbyMemberStatus_Disconnected);
	struct FCase
	{
		const char* Name;
		bool bOwner;
		// Drives the lobby "lobby" to its end.
		std::function<void()> Drive;
		bool bReported;
	};
	// Returns the action instead of doing it, so that the table can hold it. Answer and Times are
	// captured by value because the parameters are gone by the time it runs.
	const auto Heartbeat = [this](QNV_EResult Answer, int Times) {
		return [this, Answer, Times] {
			for (int Time = 0; Time < Times; ++Time)
			{
				// A 30 s step is as long as the longest back-off delay, so each step sends one
				// heartbeat whatever the failure count. Six rounds are the five allowed failures
				// and the one too many.
				Step(30.0);
				Connection().AnswerLast(Answer);
			}
		};
	};
	const auto Restore = [this](QNV_EResult Answer) {
		return [this, Answer] {
			Client->AddUserConnection(User);
			Connection().Change(ELobbyConnectionState::Retrying, ELobbyConnectionState::Connected);
			Connection().Change(ELobbyConnectionState::Connected, ELobbyConnectionState::Retrying);
			Connection().AnswerLast(Answer);
		};
	};
	const FCase Cases[] = {
		{"heartbeat failures past the limit", true, Heartbeat(QNV_TimedOut, 6), true},
		{"a heartbeat meets an invalid lock", true, Heartbeat(QNV_Lobby_InvalidLock, 1), true},
		{"a recovery the service refuses", true,
			[this] {
				Step(30.0);
				Connection().AnswerLast(QNV_NotFound);
				Step(1.0);
				// Inside a lambda ASSERT_EQ leaves only the lambda; the checks in the loop below
				// still run.
				ASSERT_EQ(Connection().Sent.back().Name, "recover");
				Connection().AnswerLast(QNV_Lobby_NoPermission);
			},
			true},
		{"a restore into a full lobby", false, Restore(QNV_Lobby_TooManyPlayers), true},
		{"a restore cut short", false, Restore(QNV_Canceled), true},
		{"a restore whose update is refused", false,
			[this, &Restore] {
				Restore(QNV_Success)();
				ASSERT_EQ(Connection().Sent.back().Name, "memberdata");
				Connection().AnswerLast(QNV_Lobby_NoPermission);
			},
			true},
		{"the connection gives up", false,
			[this] {
				Client->AddUserConnection(User);
				Connection().Change(ELobbyConnectionState::NotConnected, ELobbyConnectionState::Retrying);
			},
			true},
		{"a leave", false,
			[this] { Client->RemoveLobby(User, FString(u"lobby"), ELobbyConnectionCloseReason::LeavingLobby); }, false},
		{"a lobby already gone", false,
			[this] {
				Client->RemoveLobby(User, FString(u"lobby"), ELobbyConnectionCloseReason::LeavingLobby);
				// Cleared between the two removals, so that only the second one, which finds no
				// lobby, is judged.
				GStatuses.clear();
				Client->RemoveLobbyAndNotify(User, FString(u"lobby"), ELobbyConnectionCloseReason::HeartbeatFailure);
			},
			false},
	};
	for (const FCase& Case : Cases)
	{
		AddLobby(u"lobby", Case.bOwner ? User : Other);
		GStatuses.clear();
		Case.Drive();
		EXPECT_FALSE(Client->FindLobby(User, FString(u"lobby"))) << Case.Name;
		// The whole list is compared, so a second report of the same ending would fail as well.
		EXPECT_EQ(GStatuses, Case.bReported ? std::vector<std::string>{"lobby" + Disconnected} : std::vector<std::string>{}) << Case.Name;
		Client->RemoveUserLobbies(User, ELobbyConnectionCloseReason::LeavingLobby);
	}
}

TEST_F(LobbyClientTest, LogoutDropsTheLobbiesWithOnePresenceUpdateAndClosesTheConnection)
{
	// Two lobbies carry presence and one does not, yet one update is expected, not one per lobby.
	AddLobby(u"first", User)->SetPresenceEnabled(true);
	AddLobby(u"second", Other)->SetPresenceEnabled(true);
	AddLobby(u"third", Other);
	Client->AddUserConnection(User);
	const TStrongPtr<FFakeLobbyConnection> Closed = Client->Last;
	std::vector<QNV_ProductUserId> Cleared;
	FSubscriptionId Listener = Platform->GetSubscriptionBroker()->AddListener<FInvitesClearedEvent>(
		[&Cleared](const FInvitesClearedEvent& Event) { Cleared.push_back(Event.LocalUserId); });
	Client->OnConnectLoginStatusChanged(User, 2, 0);
	// The listener writes to the local Cleared, so it is removed before an ASSERT below can end
	// the function early.
	Platform->GetSubscriptionBroker()->RemoveListener(Listener);
	EXPECT_EQ(Client->NumLobbies(User), 0);
	EXPECT_EQ(EmptyPresenceUpdates, 1);
	ASSERT_EQ(Closed->Closes.size(), 1u);
	EXPECT_EQ(Closed->Closes[0], ELobbyConnectionCloseReason::LoggedOut);
	EXPECT_FALSE(Client->FindConnection(User));
	EXPECT_EQ(Cleared, std::vector<QNV_ProductUserId>{User}) << "the platform hears once that the user's invites went";
	EXPECT_TRUE(GStatuses.empty()) << "a logout is the application's own doing";
}

TEST_F(LobbyClientTest, TheLastLobbyLeftKeepsTheConnectionWhileAJoinIsInFlight)
{
	AddLobby(u"lobby", Other);
	Client->AddUserConnection(User);
	Client->GetJoinsInFlight(User).Add(FString(u"next"));
	// The last lobby goes, which alone would let the connection close; the entry for "next" holds
	// it open.
	Client->RemoveLobby(User, FString(u"lobby"), ELobbyConnectionCloseReason::LeavingLobby);
	EXPECT_TRUE(Client->FindConnection(User));
	Client->GetJoinsInFlight(User).Remove(FString(u"next"));
	Client->CloseConnectionIfIdle(User, ELobbyConnectionCloseReason::JoinLobbyFailure);
	EXPECT_FALSE(Client->FindConnection(User));
	// Last still holds the fake although the client has dropped it. This reason at index 0 also
	// shows that leaving the lobby had not closed the connection already.
	EXPECT_EQ(Client->Last->Closes.at(0), ELobbyConnectionCloseReason::JoinLobbyFailure);
}

TEST_F(LobbyClientTest, SettingsAreTakenOnlyWhereValid)
{
	struct FCase
	{
		const char16_t* Text;
		int32 Failures;
		int32 Wait;
		int32 Interval;
	};
	// Zero is a valid number of allowed failures but not a valid wait or interval, so the second
	// row takes the 0 and keeps 1 and 30. Negative values are refused for all three, which leaves
	// the defaults 5, 1 and 30.
	const FCase Cases[] = {
		{u"NumConsecutiveFailuresAllowed=2\nRecoveryWaitTimeSecs=3\nHeartbeatIntervalSecs=10\n", 2, 3, 10},
		{u"NumConsecutiveFailuresAllowed=0\nRecoveryWaitTimeSecs=0\nHeartbeatIntervalSecs=0\n", 0, 1, 30},
		{u"NumConsecutiveFailuresAllowed=-1\nRecoveryWaitTimeSecs=-2\nHeartbeatIntervalSecs=-3\n", 5, 1, 30},
	};
	for (const FCase& Case : Cases)
	{
		ShutdownConfigCache();
		InitializeConfigCache(FString(u"[LobbyClient]\n") + FString(Case.Text));
		// The fixture's client was initialised with the earlier configuration, so each row needs a
		// client of its own.
		const TStrongPtr<FTestLobbyClient> Fresh = MakeStrong<FTestLobbyClient>(Ticker);
		Fresh->SetSelf(Fresh);
		Fresh->Init(Platform);
		EXPECT_EQ(Fresh->GetSettings().NumConsecutiveFailuresAllowed, Case.Failures);
		EXPECT_EQ(Fresh->GetSettings().RecoveryWaitTimeSecs, Case.Wait);
		EXPECT_EQ(Fresh->GetSettings().HeartbeatIntervalSecs, Case.Interval);
		Fresh->Shutdown();
	}
}
} // namespace
