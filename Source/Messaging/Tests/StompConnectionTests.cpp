// A product user's connection on fake STOMP clients: what it opens and sends, how it reacts to the
// service's answers, and the reconnects it schedules on the core ticker.
#include "Messaging/StompConnection.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace Zelk::Farlink;
using namespace MessagingTest;

// Holds a platform with one user whose token is valid for an hour. Connections are locals of the
// tests, so they are gone before the platform and the client record are destroyed.
class StompConnectionTest : public ::testing::Test
{
protected:
	StompConnectionTest()
	{
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		Fixture.Connect().SetProductUser(User, u"connect-token", 3600.0);
	}

	// The default address carries a secret in its query so that tests can check that it stays out
	// of the log. With an initial delay of 1 and a maximum of 3, no jittered delay exceeds 3.75
	// seconds.
	TStrongPtr<FStompConnection> Make(const char16_t* Url = u"wss://messaging.invalid/stomp?code=secret")
	{
		FStompConnectionSettings Settings;
		Settings.ClientHeartbeatIntervalMs = 1000;
		Settings.ServerHeartbeatIntervalMs = 0;
		Settings.InitialRetryDelaySeconds = 1;
		Settings.MaxRetryIntervalSeconds = 3;
		return FStompConnection::Create(Fixture.Platform, User, FString(Url), Settings, FFakeStompClients::Factory(Clients));
	}

	FMessagingPlatform Fixture;
	// Shared with the factory, which records here each client it makes. Made.size() is therefore
	// the number of times a connection was opened.
	std::shared_ptr<FFakeStompClients> Clients = std::make_shared<FFakeStompClients>();
	QNV_ProductUserId User = nullptr;
};

TEST_F(StompConnectionTest, ConnectSendsTheBearerAndTheHeartBeatsOnce)
{
	FCapturedLogLines Log;
	const TStrongPtr<FStompConnection> Connection = Make();
	Connection->Connect();
	ASSERT_EQ(Clients->Made.size(), 1u);
	EXPECT_EQ(Utf8Of(Clients->Last().Authorization), "Bearer connect-token");
	ASSERT_EQ(Clients->Last().Connects.size(), 1u);
	// The client's interval comes first and the server's second, as STOMP defines the header; both
	// come from the settings in Make.
	EXPECT_EQ(HeaderOf(Clients->Last().Connects[0], "heart-beat"), "1000,0");
	EXPECT_EQ(Connection->State, EStompConnectionState::Connecting);

	// Called again while connecting, and below once connected. Both calls must leave the single
	// client alone and just log a line.
	Connection->Connect();
	Clients->Last().Accept();
	EXPECT_EQ(Connection->State, EStompConnectionState::Connected);
	Connection->Connect();
	EXPECT_EQ(Clients->Made.size(), 1u);
	EXPECT_TRUE(Log.HasLineContaining("Stomp connect call on wss://messaging.invalid/stomp?<Redacted> when already connecting."));
	EXPECT_TRUE(Log.HasLineContaining("Stomp connect call on wss://messaging.invalid/stomp?<Redacted> when already connected."));
	EXPECT_FALSE(Log.HasLineContaining("secret"));
	EXPECT_FALSE(Log.HasLineContaining("connect-token"));
}

TEST_F(StompConnectionTest, WithoutAUsableTokenOrASecureAddressNothingOpens)
{
	struct FCase
	{
		const char16_t* Token;
		double Seconds;
		const char16_t* Url;
		const char* Line;
	};
	// The first two rows fail on the token, one empty and one with no time left, and the last two
	// on the scheme. In all four the state stays Idle and not ConnectFailed.
	const FCase Cases[] = {
		{u"", 3600.0, u"wss://h/", "connect access token is not currently valid"},
		{u"t", 0.0, u"wss://h/", "connect access token is not currently valid"},
		{u"t", 3600.0, u"ws://h/path?token=secret", "must be a secure WebSocket (wss), not ws."},
		{u"t", 3600.0, u"https://h/", "must be a secure WebSocket (wss), not https."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Line);
		FCapturedLogLines Log;
		// Replaces the token the fixture set for the same user, so it has to come before
		// Connect().
		Fixture.Connect().SetProductUser(User, Case.Token, Case.Seconds);
		const TStrongPtr<FStompConnection> Connection = Make(Case.Url);
		Connection->Connect();
		EXPECT_TRUE(Clients->Made.empty());
		EXPECT_EQ(Connection->State, EStompConnectionState::Idle);
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("secret"));
		// The message may name the scheme, but the rest of the address must not appear.
		EXPECT_FALSE(Log.HasLineContaining("://h"));
	}
}

TEST_F(StompConnectionTest, ARefusedFirstAttemptIsRetriedOnTheNextTickerPassThenAfterTheBackOff)
{
	const TStrongPtr<FStompConnection> Connection = Make();
	Connection->Connect();
	Clients->Last().Refuse(FString(u"{\"correlationId\":\"c\",\"timestamp\":\"t\",\"statusCode\":4001,\"message\":\"m\",\"type\":\"x\"}"));
	EXPECT_EQ(Connection->State, EStompConnectionState::ConnectFailed);
	// With an initial delay of 1 second the jitter gives 0.8 to 1.25.
	EXPECT_GE(Connection->RetryDelaySeconds, 0.8f);
	EXPECT_LE(Connection->RetryDelaySeconds, 1.25f);
	// No time passes here: the first retry needs a ticker pass and not the delay.
	FMessagingPlatform::AdvanceCoreTicker(0.0f);
	ASSERT_EQ(Clients->Made.size(), 2u);
	// Taken before the second refusal, because this is the delay that refusal waits for.
	const float Scheduled = Connection->RetryDelaySeconds;
	Clients->Last().Refuse(FString(u"refused"));
	// Stops just short of the delay; the next advance brings the total to 1.01 times it, so the
	// retry is pinned to that moment from both sides.
	FMessagingPlatform::AdvanceCoreTicker(Scheduled * 0.99f);
	EXPECT_EQ(Clients->Made.size(), 2u);
	FMessagingPlatform::AdvanceCoreTicker(Scheduled * 0.02f);
	EXPECT_EQ(Clients->Made.size(), 3u);
}

TEST_F(StompConnectionTest, ALossAfterTheConnectionWasAcceptedSchedulesOneReconnect)
{
	struct FCase
	{
		bool bErrorEvent;
		int32 NetworkStatus;
		EStompConnectionState State;
	};
	// An error event and a close must lead to the same result. With network status 2 a reconnect
	// is scheduled, with 1 the connection waits and opens nothing.
	const FCase Cases[] = {
		{true, 2, EStompConnectionState::Reconnecting},
		{false, 2, EStompConnectionState::Reconnecting},
		{false, 1, EStompConnectionState::WaitingForNetwork},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(static_cast<int>(Case.bErrorEvent) * 10 + Case.NetworkStatus);
		FCapturedLogLines Log;
		// The rows share one client record, so it is emptied to make this row's first client index
		// 0 again.
		Clients->Made.clear();
		const TStrongPtr<FStompConnection> Connection = Make();
		std::vector<EStompConnectionState> Broadcast;
		FStompConnection::FStateChanged::FDelegate Changed;
		Changed.BindLambda([&Broadcast](EStompConnectionState State) { Broadcast.push_back(State); });
		Connection->StateChanged.Add(Changed);
		Connection->Connect();
		Clients->Last().Accept();
		Connection->NetworkStatus = Case.NetworkStatus;
		// Read before the loss, as the log line must name this value.
		const float Delay = Connection->RetryDelaySeconds;
		if (Case.bErrorEvent)
		{
			Clients->Made[0]->Refuse(FString(u"reset"));
		}
		else
		{
			Clients->Made[0]->Close(FString(u"gone"));
		}
		EXPECT_EQ(Connection->State, Case.State);
		// Opening and acceptance together account for one broadcast and the loss for the second.
		ASSERT_EQ(Broadcast.size(), 2u);
		EXPECT_EQ(Broadcast[1], Case.State);
		// 60 seconds is well past the longest possible delay. The second advance would bring out a
		// reconnect that had been scheduled twice.
		FMessagingPlatform::AdvanceCoreTicker(60.0f);
		FMessagingPlatform::AdvanceCoreTicker(60.0f);
		if (Case.NetworkStatus == 2)
		{
			EXPECT_TRUE(Log.HasLineContaining(
				"- will attempt to reconnect after " + std::string(Utf8Of(FString::Printf(u"%.1f", static_cast<double>(Delay)))) + " seconds."));
			EXPECT_EQ(Clients->Made.size(), 2u);
			EXPECT_EQ(Connection->State, EStompConnectionState::Connecting);
		}
		else
		{
			EXPECT_TRUE(Log.HasLineContaining("Network is disconnected!"));
			EXPECT_EQ(Clients->Made.size(), 1u);
		}
		// This line would show that a surplus reconnect had called Connect() on an open or opening
		// connection.
		EXPECT_FALSE(Log.HasLineContaining("when already"));
		EXPECT_FALSE(Log.HasLineContaining("code=secret"));
	}
}

TEST_F(StompConnectionTest, SendCountsContentLengthInUtf8Bytes)
{
	const TStrongPtr<FStompConnection> Connection = Make();
	Connection->Connect();
	Clients->Last().Accept();
	// U+00E9 is one UTF-16 unit but two bytes in UTF-8, so a length counted in characters would
	// say 1 and cut the body short.
	Connection->Send(FString(u"/d/account/u"), FString(u"\u00e9"));
	ASSERT_EQ(Clients->Last().Sends.size(), 1u);
	EXPECT_EQ(Clients->Last().Sends[0].Body, "\xc3\xa9");
	EXPECT_EQ(HeaderOf(Clients->Last().Sends[0].Headers, "content-length"), "2");
	EXPECT_EQ(HeaderOf(Clients->Last().Sends[0].Headers, "content-type"), "text/plain");
}

TEST_F(StompConnectionTest, AConnectionMadeWithoutAnAddressTakesTheOneConfiguredLater)
{
	FString Configured;
	FStompConnectionSettings Settings;
	// The last argument is asked for the address when there is none yet. It captures Configured by
	// reference, so the assignment below reaches the connection.
	const TStrongPtr<FStompConnection> Connection = FStompConnection::Create(Fixture.Platform, User, FString(), Settings,
		FFakeStompClients::Factory(Clients), [&Configured]() { return Configured; });
	Connection->Connect();
	EXPECT_TRUE(Clients->Made.empty());
	// A missing address counts as a failed attempt, unlike an insecure one, which leaves the state
	// Idle. That keeps a retry pending, and the next ticker pass finds the new address.
	EXPECT_EQ(Connection->State, EStompConnectionState::ConnectFailed);
	Configured = FString(u"wss://later.invalid/");
	FMessagingPlatform::AdvanceCoreTicker(0.0f);
	ASSERT_EQ(Clients->Made.size(), 1u);
	EXPECT_EQ(Utf8Of(Clients->Last().Url), "wss://later.invalid/");
}
} // namespace
