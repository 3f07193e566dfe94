// The account component and its connect task on fake STOMP clients, with the fake Auth's accounts
// and the task manager of the platform: which logins connect, the linear back-off of failed
// attempts, the connection id the service confirms, the closed-connection event and logout.
#include "Messaging/ZelkConnectMessagingClient.h"
#include "Messaging/ZelkConnectStompConnectTask.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace Zelk::Farlink;
using namespace MessagingTest;

// The confirmation frame as the service sends it: timestamp is a JSON number, connectionId is the
// value the platform hands out afterwards, and handlers receive the empty payload as "{}".
constexpr const char* Confirmed =
	R"({"correlationId":"c","connectionId":"connection-7","type":"core.connect.v1.connected","timestamp":1,"payload":{}})";

TEST(ZelkConnectStompConnectTask, BuildRequestTakesOnlySecureAddressesAndSendableHeartBeats)
{
	FMessagingPlatform Fixture;
	const QNV_ZelkAccountId Account = ZelkAccountIdFromString(FString(u"account-1"));
	struct FCase
	{
		const char16_t* Url;
		int64 Client;
		int64 Server;
		QNV_EResult Result;
	};
	// The scheme is compared without regard to letter case, so "WSS" passes while "ws" and "https"
	// are refused. A client interval of 0 is allowed, a negative one is not, and the server
	// interval passes as 0 but not as 10000.
	const FCase Cases[] = {
		{u"WSS://h/", 300000000, 0, QNV_Success},
		{u"wss://h/", 0, 0, QNV_Success},
		{u"ws://h/", 300000000, 0, QNV_InvalidParameters},
		{u"https://h/", 300000000, 0, QNV_InvalidParameters},
		{u"wss://h/", -1, 0, QNV_InvalidParameters},
		{u"wss://h/", 300000000, 10000, QNV_InvalidParameters},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Url)));
		// CreateRequest does the checking by itself. The task is not processed here, so an empty
		// factory and an empty callback are enough.
		const TStrongPtr<ZelkConnectStompConnectTask> Task = MakeBackendTask<ZelkConnectStompConnectTask>(TStrongPtr<IPlatformInterface>(Fixture.Platform),
			Account, FString(Case.Url), Case.Client, Case.Server, FString(), FStompClientFactory(), TCallable<void(const FStompConnectResult&)>());
		EXPECT_EQ(Task->CreateRequest(), Case.Result);
	}
}

TEST(ZelkConnectStompConnectTask, OpensOneClientAndReportsTheMappedRefusal)
{
	FMessagingPlatform Fixture;
	const QNV_ZelkAccountId Account = ZelkAccountIdFromString(FString(u"account-1"));
	const std::shared_ptr<FFakeStompClients> Clients = std::make_shared<FFakeStompClients>();
	std::vector<QNV_EResult> Delivered;
	// The result holds an error code as alternative 1. Its absence is recorded as QNV_Success, so
	// one vector shows both the outcome and how often the callback ran.
	const TStrongPtr<ZelkConnectStompConnectTask> Task = MakeBackendTask<ZelkConnectStompConnectTask>(TStrongPtr<IPlatformInterface>(Fixture.Platform),
		Account, FString(u"wss://h/"), 300000000, 0, FString(u"device-1"), FFakeStompClients::Factory(Clients),
		[&Delivered](const FStompConnectResult& Result) { Delivered.push_back(Result.GetIf<1>() ? *Result.GetIf<1>() : QNV_Success); });
	ASSERT_EQ(Task->CreateRequest(), QNV_Success);
	Task->ProcessWithAuthorization(FString(u"Bearer t"));
	// A repeated authorization must not open a second client, which the count of one below checks.
	Task->ProcessWithAuthorization(FString(u"Bearer t"));
	ASSERT_EQ(Clients->Made.size(), 1u);
	FFakeStompClient& Client = Clients->Last();
	EXPECT_EQ(Utf8Of(Client.Authorization), "Bearer t");
	EXPECT_EQ(Utf8Of(*Client.UpgradeHeaders.Find(FString(u"Zelk-Connect-Protocol"))), "stomp");
	EXPECT_EQ(Utf8Of(*Client.UpgradeHeaders.Find(FString(u"Zelk-Connect-Device-Id"))), "device-1");
	// The interval of 300000000 is divided by 10000 for the header, giving 30000. The server's 0
	// stays 0.
	EXPECT_EQ(HeaderOf(Client.Connects.at(0), "heart-beat"), "30000,0");
	FCapturedLogLines Log;
	// Status code 4001 becomes QNV_InvalidAuth and the text "m" goes to the log, where the account
	// id is shortened to its first and last three characters.
	Client.Refuse(FString(u"{\"correlationId\":\"c\",\"timestamp\":\"t\",\"statusCode\":4001,\"message\":\"m\",\"type\":\"x\"}"));
	EXPECT_TRUE(Task->IsDone());
	EXPECT_EQ(Task->GetResultCode(), QNV_InvalidAuth);
	EXPECT_TRUE(Log.HasLineContaining("Failed to connect to ZelkConnect. Error=[m] LocalUserId=[acc...t-1]")) << Log.Text();
	// A finished task has not yet told its caller. The callback's result is checked after the
	// completion is triggered and the platform pumped.
	Task->TriggerCompletion();
	Fixture.Pump();
	EXPECT_EQ(Delivered, std::vector<QNV_EResult>({QNV_InvalidAuth}));
}

class ZelkConnectMessagingTest : public ::testing::Test
{
protected:
	explicit ZelkConnectMessagingTest(const char16_t* Config = u"[Messaging.ZelkConnect]\nUrl=\"wss://connect.invalid/\"\n")
		: Fixture(Config)
	{
		Account = ZelkAccountIdFromString(FString(u"account-1"));
		Fixture.Auth().SetAccount(Account, 1, u"user-token");
		// The value 4 is the scope a connection needs. The test without it grants 1, 2 and 8
		// instead.
		Fixture.Auth().GrantedScopes = 4;
		Messaging = Fixture.MakeComponent<FZelkConnectMessagingClient>(Clients);
		// Retry times are read from this clock, so a test moves through the waits by advancing it,
		// without sleeping.
		Messaging->SetClock(&PlatformFakes::FFakeClock::Read);
	}
	~ZelkConnectMessagingTest() override { Messaging->Shutdown(); }

	// Logs in and runs the task manager until the attempt's client exists.
	FFakeStompClient& LogIn()
	{
		Messaging->OnAuthLoginStatusChanged(Account, 0, 2);
		// Counted after the status change and before the pump: a client made inside the login call
		// itself would already be included and fail the check below.
		const size_t Before = Clients->Made.size();
		Fixture.Pump();
		// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
		// returns a value.
		EXPECT_EQ(Clients->Made.size(), Before + 1);
		return Clients->Last();
	}
	// Accepts the attempt and runs its completion: the client subscribes.
	void Accept(FFakeStompClient& Client)
	{
		Client.Accept();
		Fixture.Pump();
		// A fatal failure here leaves this helper only; the calling test goes on.
		ASSERT_EQ(Client.Subscriptions.size(), 1u);
	}

	// Members are destroyed in reverse order, so the component is released before the clients and
	// the platform it was built on.
	FMessagingPlatform Fixture;
	std::shared_ptr<FFakeStompClients> Clients = std::make_shared<FFakeStompClients>();
	TStrongPtr<FZelkConnectMessagingClient> Messaging;
	QNV_ZelkAccountId Account = nullptr;
};

TEST_F(ZelkConnectMessagingTest, ALoginWithThePresenceScopeConnectsAndTheServiceConfirmsIt)
{
	std::vector<std::string> Got;
	Messaging->AddMessageHandler(Account, FString(u"core.connect.*"), [&Got](const FMessagingMessage& Message) {
		Got.push_back(Utf8Of(Message.MessageType) + " " + Utf8Of(Message.Payload.GetBytes()));
	});
	FFakeStompClient& Client = LogIn();
	EXPECT_EQ(Utf8Of(Client.Authorization), "Bearer user-token");
	Accept(Client);
	EXPECT_EQ(Utf8Of(Client.Subscriptions[0].Destination), "deployment-1/account/account-1");
	Client.Push(0, Confirmed, nullptr);
	Fixture.Pump();
	EXPECT_EQ(Got, std::vector<std::string>({"core.connect.v1.connected {}"}));
	const TMaybe<FString> ConnectionId = Fixture.Platform->GetConnectionId(Account);
	ASSERT_TRUE(ConnectionId.HasValue());
	EXPECT_EQ(Utf8Of(ConnectionId.Get()), "connection-7");
	// Once the service has confirmed the connection, no retry entry is left for the account.
	EXPECT_FALSE(Messaging->FindRetryEntry(Account));
	const FApiUsageMetric* Usage = FApiUsageMetric::FindIn(&Fixture.Analytics(), EApiUsageOwner::ZelkConnectMessaging);
	ASSERT_TRUE(Usage);
	EXPECT_EQ(Usage->Count(FString(u"ZelkConnectMessaging"), FString(u"CreateConnection"), EApiUsageKind::Success), 1u);

	// Logout closes the socket, forgets the id and keeps the handlers.
	Messaging->OnAuthLoginStatusChanged(Account, 2, 0);
	// Checked without a pump: logout drops the connection and its id within the status call.
	EXPECT_FALSE(Messaging->FindConnection(Account));
	EXPECT_FALSE(Fixture.Platform->GetConnectionId(Account).HasValue());
	FFakeStompClient& Again = LogIn();
	Accept(Again);
	Again.Push(0, Confirmed, nullptr);
	Fixture.Pump();
	// No handler was added after the logout, so the second message arrived through the first
	// registration.
	EXPECT_EQ(Got.size(), 2u);
}

TEST_F(ZelkConnectMessagingTest, WithoutTheScopeNothingConnects)
{
	Fixture.Auth().GrantedScopes = 1 | 2 | 8;
	Messaging->OnAuthLoginStatusChanged(Account, 0, 2);
	Fixture.Pump();
	// A tick would start a retry that was due, so this also shows that a login without the scope
	// schedules none.
	Messaging->Tick(0.0f);
	EXPECT_TRUE(Clients->Made.empty());
	EXPECT_FALSE(Messaging->FindRetryEntry(Account));
}

TEST_F(ZelkConnectMessagingTest, FailedAttemptsWaitLinearlyLongerAndAConfirmedCloseComesBackAtOnce)
{
	const PlatformTest::FScopedVerbosity Verbose(LogQNVMessaging, EVerbosity::Verbose);
	FCapturedLogLines Log;
	// Seconds to wait after the first, second and third refusal in a row, counted from the moment
	// each refusal is handled.
	const double Waits[] = {5.0, 12.5, 25.0};
	// A pointer, since each round ends with a new client to refuse or accept next.
	FFakeStompClient* Client = &LogIn();
	for (const double Wait : Waits)
	{
		Client->Refuse(FString(u"{\"correlationId\":\"c\",\"timestamp\":\"t\",\"statusCode\":4003,\"message\":\"busy\",\"type\":\"x\"}"));
		Fixture.Pump();
		const FZelkConnectMessagingClient::FRetryEntry* Entry = Messaging->FindRetryEntry(Account);
		ASSERT_TRUE(Entry);
		EXPECT_DOUBLE_EQ(Entry->NextAttemptTime - PlatformFakes::FFakeClock::Read(), Wait);
		EXPECT_TRUE(Log.HasLineContaining("Failed to connect to ZelkConnect service due to QNV_ServiceFailure. Trying again in "
			+ Utf8Of(FString::Printf(u"%.2f", Wait)) + " seconds."))
			<< Log.Text();
		const size_t Before = Clients->Made.size();
		// Stops 0.01 s short of the due time, then moves 0.02 s on. For the 12.5 s wait the ticks
		// fall at 12.49 s, which starts nothing, and at 12.51 s, which starts one attempt.
		PlatformFakes::FFakeClock::Advance(Wait - 0.01);
		Messaging->Tick(0.0f);
		Fixture.Pump();
		EXPECT_EQ(Clients->Made.size(), Before);
		PlatformFakes::FFakeClock::Advance(0.02);
		Messaging->Tick(0.0f);
		Fixture.Pump();
		ASSERT_EQ(Clients->Made.size(), Before + 1);
		Client = &Clients->Last();
	}

	// Without a handler the confirmation would be dropped like any message.
	Messaging->AddMessageHandler(Account, FString(u"*"), [](const FMessagingMessage&) {});
	Accept(*Client);
	Client->Push(0, Confirmed, nullptr);
	Fixture.Pump();
	// Clears what the earlier attempts recorded, so the single event left is the one Close
	// reports, before any pump.
	Fixture.Analytics().Events.clear();
	Client->Close(FString(u"gone"));
	ASSERT_EQ(Fixture.Analytics().Events.size(), 1u);
	const PlatformFakes::FRecordingAnalytics::FEvent& Event = Fixture.Analytics().Events[0];
	EXPECT_EQ(Utf8Of(Event.Name), "ZelkConnectConnectionClosed");
	ASSERT_EQ(Event.Attributes.Num(), 3);
	EXPECT_EQ(Utf8Of(Event.Attributes[0].Name), "ConnectionClosedReason");
	EXPECT_EQ(Utf8Of(Event.Attributes[0].Value), "QNV_NoConnection");
	EXPECT_EQ(Utf8Of(Event.Attributes[1].Value), "true");
	EXPECT_EQ(Utf8Of(Event.Attributes[2].Name), "SecondsConnected");
	const size_t Before = Clients->Made.size();
	// The clock has not moved since the close. A connection that was confirmed reconnects on the
	// next tick with a wait of 0.00 s, despite the three refusals before it.
	Messaging->Tick(0.0f);
	Fixture.Pump();
	EXPECT_EQ(Clients->Made.size(), Before + 1);
	EXPECT_TRUE(Log.HasLineContaining("Finished waiting 0.00 seconds, reconnecting to ZelkConnect"));
}

TEST_F(ZelkConnectMessagingTest, ErrorFramesSetTheCloseReasonOnce)
{
	FFakeStompClient& Client = LogIn();
	Accept(Client);
	FCapturedLogLines Log;
	Client.ErrorFrame(FString(u"{\"correlationId\":\"c\",\"timestamp\":\"t\",\"statusCode\":4001,\"message\":\"m\",\"type\":\"x\"}"));
	// The second frame is logged but does not replace the reason taken from the first, so
	// QNV_InvalidAuth stands. Neither frame removes the connection; Close does.
	Client.ErrorFrame(FString(u"second"));
	ASSERT_TRUE(Messaging->FindConnection(Account));
	ASSERT_TRUE(Messaging->FindConnection(Account)->CloseReason.HasValue());
	EXPECT_EQ(Messaging->FindConnection(Account)->CloseReason.Get(), QNV_InvalidAuth);
	EXPECT_TRUE(Log.HasLineContaining("Received multiple ZelkConnect error messages."));
	Client.Close();
	EXPECT_FALSE(Messaging->FindConnection(Account));
	const FZelkConnectMessagingClient::FRetryEntry* Entry = Messaging->FindRetryEntry(Account);
	ASSERT_TRUE(Entry);
	EXPECT_FALSE(Entry->bConnecting);
	// This connection was accepted but not confirmed, so its close counts as a failed attempt.
	EXPECT_EQ(Entry->FailedAttempts, 1u);
}

TEST_F(ZelkConnectMessagingTest, AClientDeliveredAfterLogoutIsReleasedAndBadMessagesAreDropped)
{
	FFakeStompClient& Client = LogIn();
	// Logout comes while the attempt is still open. The client accepted afterwards must be neither
	// subscribed nor kept as the account's connection.
	Messaging->OnAuthLoginStatusChanged(Account, 2, 0);
	Client.Accept();
	Fixture.Pump();
	EXPECT_TRUE(Client.Subscriptions.empty());
	EXPECT_FALSE(Messaging->FindConnection(Account));

	// A handler id of 0 means refusal, here for an empty message type and then for a null account.
	EXPECT_EQ(Messaging->AddMessageHandler(Account, FString(), [](const FMessagingMessage&) {}), 0u);
	EXPECT_EQ(Messaging->AddMessageHandler(nullptr, FString(u"t"), [](const FMessagingMessage&) {}), 0u);
	// With all bits set, a removal that wrote to the id despite finding no handler would show.
	uint64 Unknown = ~uint64(0);
	EXPECT_FALSE(Messaging->RemoveMessageHandler(&Unknown));
	EXPECT_EQ(Unknown, ~uint64(0));

	int32 Calls = 0;
	// The "*" pattern takes any type, so a count of zero means the message was dropped before it
	// reached the handlers.
	Messaging->AddMessageHandler(Account, FString(u"*"), [&Calls](const FMessagingMessage&) { ++Calls; });
	FFakeStompClient& Again = LogIn();
	Accept(Again);
	FCapturedLogLines Log;
	// The timestamp is the string "1" here, where the accepted frame has a number. The log reports
	// the message as invalid with its text redacted, so the payload does not appear there.
	Again.Push(0, R"({"correlationId":"c","connectionId":"k","type":"t","timestamp":"1","payload":{"secret":1}})", nullptr);
	Fixture.Pump();
	EXPECT_EQ(Calls, 0);
	EXPECT_TRUE(Log.HasLineContaining("Received invalid ZelkConnect Stomp Message. Message=[<Redacted>]"));
	EXPECT_FALSE(Log.HasLineContaining("secret"));
}
} // namespace
