// The lobby connection on fake sockets, a ticker of its own and a fixed jitter: sends waiting for
// the socket, responses, time-outs, resends the service asks for, closes, reconnects and their
// back-off, the network status, notifications and the settings.
#include "CapturedLogLines.h"
#include "FakeWebSocket.h"
#include "Lobby/LobbyConnection.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Misc/ResultCodeText.h"
#include "String/CharConversion.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Swaps the global config cache for the given text while it lives and leaves no cache behind; an
// earlier one is not brought back. Only one may be alive at a time, so the loops build their
// fixture inside the body.
class FScopedLobbyConfig
{
public:
	explicit FScopedLobbyConfig(const char16_t* Text)
	{
		if (GConfig)
		{
			ShutdownConfigCache();
		}
		InitializeConfigCache(FString(Text));
	}
	~FScopedLobbyConfig() { ShutdownConfigCache(); }
};

// Every connect attempt waits for the test, which opens it on a fake WebSocket or fails it.
class FTestConnection final : public FLobbyConnection
{
public:
	using FLobbyConnection::FLobbyConnection;

	struct FAttempt
	{
		std::string Url;
		TCallable<void(const FLobbySocketResult&)> Completion;
	};

	// No network is touched: the connection stays in its connecting state until OpenLatest or
	// FailLatest runs the completion kept here.
	void StartConnectTask(const FString& Url, TCallable<void(const FLobbySocketResult&)> Completion) override
	{
		Attempts.push_back({Utf8Of(Url), std::move(Completion)});
	}
	// A fixed value in place of a random one. 0 and 1 are the ends of the band, a factor of 0.8 or
	// 1.25 on the reconnect delay.
	float NextJitterUnit() override { return Jitter; }

	std::vector<FAttempt> Attempts;
	float Jitter = 0.0f;
};

// Sets nothing but the URL, so the defaults apply: 10 s for an answer, 5 s as the first reconnect
// delay before jitter, three reconnects and three resends.
const char16_t* const DefaultConfig = u"[LobbyClient]\nLobbySocketURL=\"wss://lobby.test/ws\"\n";

struct FConnectionFixture
{
	explicit FConnectionFixture(const char16_t* ConfigText = DefaultConfig)
		: Config(ConfigText)
	{
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		Connection = FLobbyConnection::Create<FTestConnection>(TWeakRef<IPlatformInterface>(), User, &Ticker,
			FLobbyWebSocketFactory([this](const FString&, const TArray<FString>&, const THashMap<FString, FString>&) -> TStrongPtr<IWebSocket> {
				Fakes.push_back(MakeStrong<FFakeWebSocket>());
				return Fakes.back();
			}));
	}

	// Opens the latest connect attempt on a new fake.
	void OpenLatest()
	{
		ASSERT_FALSE(Connection->Attempts.empty());
		const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), Factory());
		// The factory has added this socket's fake to Fakes by the time Connect returns, so
		// Fakes.back() on the next line is the right one.
		Socket->Connect(FString(u"wss://lobby.test/ws"), FString(u"Bearer T"));
		Fakes.back()->SimulateConnected();
		// Moved out first, so the attempt is used up and a new attempt added while the completion
		// runs cannot disturb the callable.
		const TCallable<void(const FLobbySocketResult&)> Completion = std::move(Connection->Attempts.back().Completion);
		Completion.Invoke(FLobbySocketResult(Socket));
	}

	void FailLatest(QNV_EResult Result)
	{
		ASSERT_FALSE(Connection->Attempts.empty());
		const TCallable<void(const FLobbySocketResult&)> Completion = std::move(Connection->Attempts.back().Completion);
		Completion.Invoke(FLobbySocketResult(Result));
	}

	FLobbyWebSocketFactory Factory()
	{
		return FLobbyWebSocketFactory([this](const FString&, const TArray<FString>&, const THashMap<FString, FString>&) -> TStrongPtr<IWebSocket> {
			Fakes.push_back(MakeStrong<FFakeWebSocket>());
			return Fakes.back();
		});
	}

	// Sends a request whose outcomes are recorded as result codes.
	TStrongPtr<FLobbyRequest> Send(TStrongPtr<FLobbyRequest> Request)
	{
		// The id is copied as text, so each outcome can be matched to its request. ResultOf turns
		// a response or an error into one code.
		Connection->SendRequest(Request, Request->ToJson(), FLobbyRequestCompletion([this, Id = Utf8Of(Request->RequestId)](const FLobbyResponseOrResult& Outcome) {
			Outcomes.emplace_back(Id, ResultOf(Outcome));
		}));
		return Request;
	}

	// Builds for example {"name":"success","requestId":"..."} and feeds it to the newest fake.
	// Rest is put in straight after the id, so it must start with a comma.
	void Answer(const TStrongPtr<FLobbyRequest>& Request, const std::string& Name = "success", const std::string& Rest = "")
	{
		Fakes.back()->OnTextFragment().Broadcast(FStringOf("{\"name\":\"" + Name + "\",\"requestId\":\"" + Utf8Of(Request->RequestId) + "\"" + Rest + "}"), true);
	}

	std::vector<std::string> SentTexts() const
	{
		std::vector<std::string> All;
		for (const TStrongPtr<FFakeWebSocket>& Fake : Fakes)
		{
			for (const std::string& Text : Fake->Sent())
			{
				All.push_back(Text);
			}
		}
		return All;
	}

	// The member order matters: Config must be there before the connection reads its settings, and
	// Ticker must outlive the connection, which is given its address.
	FScopedLobbyConfig Config;
	FCoreTicker Ticker;
	QNV_ProductUserId User = nullptr;
	std::vector<TStrongPtr<FFakeWebSocket>> Fakes;
	TStrongPtr<FTestConnection> Connection;
	// Declared after Connection and so destroyed before it, which relies on a destroyed connection
	// calling no completion.
	std::vector<std::pair<std::string, QNV_EResult>> Outcomes;
};

const std::string AskTimeout = ",\"payload\":{\"statusCode\":504,\"errorCode\":\"errors.com.zelkgames.lobbies.session_ask_timeout\","
							   "\"errorMessage\":\"m\"}";
} // namespace

TEST(LobbyConnection, SendsWaitForTheSocketThenCompleteOnceByTheirId)
{
	FConnectionFixture Fixture;
	const auto Leave = Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	const auto Join = Fixture.Send(MakeStrong<FLobbyJoinRequest>());
	ASSERT_EQ(Fixture.Connection->Attempts.size(), 1u) << "one connect for both";
	EXPECT_EQ(Fixture.Connection->Attempts[0].Url, "wss://lobby.test/ws");
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::Connecting);
	EXPECT_EQ(Fixture.Connection->NumWaitingSends(), 2);
	Fixture.OpenLatest();
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::Connected);
	EXPECT_EQ(Fixture.SentTexts(), (std::vector<std::string>{Utf8Of(Leave->ToJson()), Utf8Of(Join->ToJson())}));

	Fixture.Answer(Leave);
	// The first answer took the id off the pending requests, so this repeat finds nothing and adds
	// no outcome.
	Fixture.Answer(Leave);
	// A plain "success" completes a leave but is not the response a join expects, so the join ends
	// with QNV_UnexpectedError.
	Fixture.Answer(Join, "success");
	EXPECT_EQ(Fixture.Outcomes, (std::vector<std::pair<std::string, QNV_EResult>>{
									{Utf8Of(Leave->RequestId), QNV_Success}, {Utf8Of(Join->RequestId), QNV_UnexpectedError}}));
	EXPECT_EQ(Fixture.Connection->NumPendingRequests(), 0);
}

TEST(LobbyConnection, AnUnansweredRequestTimesOutOnTheTickAfterItsLimit)
{
	FConnectionFixture Fixture;
	const auto Leave = Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.OpenLatest();
	const FCapturedLogLines Log;
	// Together 10.5 s pass the 10 s limit, yet the request does not end. It does so on the
	// following tick, even one of no length.
	Fixture.Connection->Tick(10.0f);
	Fixture.Connection->Tick(0.5f);
	EXPECT_TRUE(Fixture.Outcomes.empty()) << "marked only";
	Fixture.Connection->Tick(0.0f);
	ASSERT_EQ(Fixture.Outcomes.size(), 1u);
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_TimedOut);
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Warning: Message timeout: " + Utf8Of(Leave->RequestId) + " type: leave")) << Log.Text();
	Fixture.Answer(Leave);
	EXPECT_EQ(Fixture.Outcomes.size(), 1u) << "a late answer is dropped";
}

TEST(LobbyConnection, TimeInTheBackgroundCountsTowardsTheTimeout)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.OpenLatest();
	Fixture.Connection->OnApplicationStatusChanged(QNV_AS_Foreground, QNV_AS_BackgroundSuspended, 0.0);
	// The 30 s away exceed the 10 s limit by themselves, so the next tick, though of no length,
	// completes the request.
	Fixture.Connection->OnApplicationStatusChanged(QNV_AS_BackgroundSuspended, QNV_AS_Foreground, 30.0);
	Fixture.Connection->Tick(0.0f);
	ASSERT_EQ(Fixture.Outcomes.size(), 1u);
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_TimedOut);
}

TEST(LobbyConnection, TheServicesAskTimeoutResendsTheSameTextAtMostThreeTimes)
{
	FConnectionFixture Fixture;
	const auto Leave = Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.OpenLatest();
	const std::string Text = Utf8Of(Leave->ToJson());
	// Jitter 0: 80, 144, 259.2 ms after each answer.
	const float Delays[] = {0.080f, 0.144f, 0.2592f};
	for (size_t Index = 0; Index < 3; ++Index)
	{
		// The error completes nothing while resends are left: the request stays pending under the
		// same id, so the next Answer still finds it.
		Fixture.Answer(Leave, "error", AskTimeout);
		// The two ticks end 2 ms short of the delay and 2 ms past it, so float rounding cannot tip
		// the check. The count in between is the first send plus the resends so far.
		Fixture.Ticker.Tick(Delays[Index] - 0.002f);
		EXPECT_EQ(Fixture.Fakes.back()->Sent().size(), Index + 1) << "not before its delay";
		Fixture.Ticker.Tick(0.004f);
		EXPECT_EQ(Fixture.Fakes.back()->Sent().back(), Text);
	}
	EXPECT_EQ(Fixture.Fakes.back()->Sent().size(), 4u);
	EXPECT_TRUE(Fixture.Outcomes.empty());
	// One send and three resends are used up, so this fourth error is final and the request ends
	// as timed out.
	Fixture.Answer(Leave, "error", AskTimeout);
	ASSERT_EQ(Fixture.Outcomes.size(), 1u);
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_TimedOut);
}

TEST(LobbyConnection, AServerCloseKeepsResendableRequestsForTheReconnect)
{
	FConnectionFixture Fixture;
	Fixture.Connection->Jitter = 1.0f;
	const auto Leave = Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	const auto Create = Fixture.Send(MakeStrong<FLobbyCreateRequest>());
	Fixture.OpenLatest();
	// 5 s times 1.25. The two ticks below reach 6.2 s and 6.3 s, on either side of it.
	EXPECT_FLOAT_EQ(Fixture.Connection->GetNextRetryDelaySeconds(), 6.25f) << "the first delay's upper band";
	const FCapturedLogLines Log;
	Fixture.Fakes.back()->SimulateClosed(1011, FString(u"restart"), true);
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection ConnectionFailure Retry: true")) << Log.Text();
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::Retrying);
	// Both requests had been sent. The leave is not one to send again and ends as cancelled; the
	// create stays pending and has no outcome.
	EXPECT_EQ(Fixture.Outcomes, (std::vector<std::pair<std::string, QNV_EResult>>{{Utf8Of(Leave->RequestId), QNV_Canceled}}));

	Fixture.Ticker.Tick(6.2f);
	EXPECT_EQ(Fixture.Connection->Attempts.size(), 1u);
	Fixture.Ticker.Tick(0.1f);
	ASSERT_EQ(Fixture.Connection->Attempts.size(), 2u);
	Fixture.OpenLatest();
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: Lobby Connection restored, resending"));
	// The new socket carries only the create, with the same text and id, although the test did not
	// send it again.
	EXPECT_EQ(Fixture.Fakes.back()->Sent(), std::vector<std::string>{Utf8Of(Create->ToJson())});
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::Connected);
}

TEST(LobbyConnection, RefusedReconnectsEndInOneCloseWithEverySendCompletedOnce)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	const FCapturedLogLines Log;
	Fixture.FailLatest(QNV_NoConnection);
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::Retrying);
	// The delay is still 0 before the first schedule, so a tick of no length is enough.
	Fixture.Ticker.Tick(0.0f);
	ASSERT_EQ(Fixture.Connection->Attempts.size(), 2u) << "the first reconnect fires on the next tick";
	// A send made during a reconnect waits beside the leave. That leave never reached a socket, so
	// it is kept, where one already sent would be cancelled.
	Fixture.Send(MakeStrong<FLobbyJoinRequest>());
	Fixture.FailLatest(QNV_NoConnection);
	// Three reconnects are allowed, which with the first connect makes four attempts. 20 s is
	// beyond the longest possible delay, 15 s times 1.25 or 18.75 s.
	for (int Attempt = 3; Attempt <= 4; ++Attempt)
	{
		Fixture.Ticker.Tick(20.0f);
		ASSERT_EQ(Fixture.Connection->Attempts.size(), static_cast<size_t>(Attempt));
		Fixture.FailLatest(QNV_NoConnection);
	}
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: Retries consumed, closing connection")) << Log.Text();
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::NotConnected);
	ASSERT_EQ(Fixture.Outcomes.size(), 2u);
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_NoConnection);
	EXPECT_EQ(Fixture.Outcomes[1].second, QNV_NoConnection);
	Fixture.Ticker.Tick(20.0f);
	EXPECT_EQ(Fixture.Connection->Attempts.size(), 4u);
}

TEST(LobbyConnection, RefusedAuthorisationIsNeverRetried)
{
	// The refusal itself is handed to the waiting send, not QNV_NoConnection, and one attempt is
	// made instead of four.
	for (QNV_EResult Refusal : {QNV_InvalidAuth, QNV_AccessDenied})
	{
		FConnectionFixture Fixture;
		Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
		Fixture.FailLatest(Refusal);
		EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::NotConnected);
		ASSERT_EQ(Fixture.Outcomes.size(), 1u);
		EXPECT_EQ(Fixture.Outcomes[0].second, Refusal);
		Fixture.Ticker.Tick(20.0f);
		EXPECT_EQ(Fixture.Connection->Attempts.size(), 1u);
	}
}

TEST(LobbyConnection, AnOfflineNetworkHoldsTheReconnect)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyCreateRequest>());
	Fixture.OpenLatest();
	Fixture.Connection->OnNetworkStatusChanged(QNV_NS_Online, QNV_NS_Offline);
	Fixture.Fakes.back()->SimulateClosed(1006, FString(), false);
	// Far past any reconnect delay, so it is the offline status that holds the attempt back.
	Fixture.Ticker.Tick(60.0f);
	EXPECT_EQ(Fixture.Connection->Attempts.size(), 1u);
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	EXPECT_EQ(Fixture.Connection->NumWaitingSends(), 1);
	Fixture.Connection->OnNetworkStatusChanged(QNV_NS_Offline, QNV_NS_Online);
	Fixture.Ticker.Tick(20.0f);
	ASSERT_EQ(Fixture.Connection->Attempts.size(), 2u);
	Fixture.OpenLatest();
	EXPECT_EQ(Fixture.Fakes.back()->Sent().size(), 2u) << "the kept create and the waiting leave";
	EXPECT_TRUE(Fixture.Outcomes.empty());
}

TEST(LobbyConnection, AMissingOrPlainSocketUrlAnswersEveryWaitingSend)
{
	struct FRow
	{
		const char16_t* Config;
		const char* Error;
	};
	const FRow Rows[] = {
		{u"[LobbyClient]\nOther=1\n", "LogQNVLobby: Error: Lobby Socket Configuration failure"},
		{u"[LobbyClient]\nLobbySocketURL=\"ws://lobby.test/ws?token=abc\"\n",
			"LogQNVLobby: Error: Lobby socket URL scheme \"ws\" refused: only wss is allowed"},
	};
	for (const FRow& Row : Rows)
	{
		SCOPED_TRACE(Row.Error);
		// Capturing starts before the fixture, so that a line logged while the connection is being
		// made is caught too.
		const FCapturedLogLines Log;
		FConnectionFixture Fixture(Row.Config);
		Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
		Fixture.Send(MakeStrong<FLobbyJoinRequest>());
		EXPECT_TRUE(Fixture.Connection->Attempts.empty());
		ASSERT_EQ(Fixture.Outcomes.size(), 2u);
		EXPECT_EQ(Fixture.Outcomes[0].second, QNV_NotConfigured);
		EXPECT_EQ(Fixture.Outcomes[1].second, QNV_NotConfigured);
		EXPECT_EQ(Fixture.Connection->NumWaitingSends(), 0);
		EXPECT_TRUE(Log.Contains(Row.Error)) << Log.Text();
		// The error names the scheme but must not repeat the URL, whose query can hold a token.
		EXPECT_EQ(Log.Text().find("abc"), std::string::npos);
	}
}

TEST(LobbyConnection, TheDeploymentIdFillsThePlaceholderAsOneSegment)
{
	EXPECT_EQ(Utf8Of(FillLobbySocketUrl(FString(u"wss://l.test/v1/`deploymentId/ws"), FString(u"dep-1"))), "wss://l.test/v1/dep-1/ws");
	// The placeholder is matched in any letter case and at every place. The id is percent-encoded,
	// "/" as %2F and "?" as %3F, so it cannot add path segments or begin a query.
	EXPECT_EQ(Utf8Of(FillLobbySocketUrl(FString(u"wss://l.test/`DEPLOYMENTID/`deploymentid"), FString(u"a/b?c"))),
		"wss://l.test/a%2Fb%3Fc/a%2Fb%3Fc");
	// An id that looks like the placeholder is not filled in again: its backtick becomes %60 and
	// the rest stays plain text.
	EXPECT_EQ(Utf8Of(FillLobbySocketUrl(FString(u"wss://l.test/`deploymentId"), FString(u"`deploymentId"))), "wss://l.test/%60deploymentId");
}

TEST(LobbyConnection, NotificationsReachTheHandlerOfTheirName)
{
	FConnectionFixture Fixture;
	std::vector<std::string> Seen;
	FLobbyNotificationHandler Handler;
	Handler.Parse = TCallable<TStrongPtr<FLobbyNotification>(const FJsonObject&)>([](const FJsonObject& Message) {
		FString LobbyId;
		TStrongPtr<FJsonObject> Payload;
		// The order of the two tests matters: Payload is dereferenced only after the first has
		// filled it, so a message without a payload is refused rather than crashing.
		if (FJsonVariant::TryGetAlternative4(JsonObjectGetField(Message, u"payload"), Payload)
			&& JsonReadString(JsonObjectGetField(*Payload, u"lobbyId"), LobbyId))
		{
			return MakeStrong<FLobbyNotification>();
		}
		// Null marks a message that cannot be read; the connection reports it to Handle as
		// QNV_UnrecognizedResponse.
		return TStrongPtr<FLobbyNotification>();
	});
	Handler.Handle = TCallable<void(const FLobbyNotificationOrResult&)>([&Seen](const FLobbyNotificationOrResult& Outcome) {
		Seen.push_back(Outcome.ActiveIndex() == 0 ? "object" : Utf8Of(ResultCodeToString(*Outcome.GetIf<1>())));
	});
	Fixture.Connection->AddNotificationHandler(FString(u"memberjoined"), Handler);
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.OpenLatest();
	auto Push = [&Fixture](const char* Text) { Fixture.Fakes.back()->OnTextFragment().Broadcast(FStringOf(Text), true); };
	// The handler was added as "memberjoined", so names match without regard to case. The third
	// message has no handler and is passed over.
	Push(R"({"name":"MemberJoined","payload":{"lobbyId":"L","puid":"p"}})");
	Push(R"({"name":"memberjoined","payload":{}})");
	Push(R"({"name":"futurething","payload":{"lobbyId":"L"}})");
	EXPECT_EQ(Seen, (std::vector<std::string>{"object", "QNV_UnrecognizedResponse"}));
}

TEST(LobbyConnection, AClosedConnectionIgnoresMessagesAndCancelsWhatIsPending)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyCreateRequest>());
	Fixture.OpenLatest();
	const TStrongPtr<FFakeWebSocket> Fake = Fixture.Fakes.back();
	// A deliberate close cancels even the create, which a lost connection would have kept for the
	// reconnect. 1000 is the WebSocket code for a normal closure.
	Fixture.Connection->Close(ELobbyConnectionCloseReason::LoggedOut);
	EXPECT_EQ(Fake->LastCloseCode, 1000);
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::NotConnected);
	ASSERT_EQ(Fixture.Outcomes.size(), 1u);
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_Canceled);
	const FCapturedLogLines Log;
	Fixture.Connection->Close(ELobbyConnectionCloseReason::LoggedOut);
	EXPECT_FALSE(Log.HasLineContaining("CloseConnection")) << "a second close does nothing";
}

TEST(LobbyConnection, AnOversizedMessageFailsTheConnectionUnread)
{
	FConnectionFixture Fixture(u"[LobbyClient]\nLobbySocketURL=\"wss://lobby.test/ws\"\nMaxMessageSizeBytes=64\n");
	EXPECT_EQ(Fixture.Connection->GetSettings().MaxMessageSizeBytes, 64);
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.OpenLatest();
	const FCapturedLogLines Log;
	// The socket the connect task makes carries the bound; the test's socket is made by hand.
	Fixture.Fakes.back()->SimulateConnectionError(FString(FLobbySocket::MessageTooLargeError()));
	EXPECT_TRUE(Log.Contains("LogQNVLobby: Log: CloseConnection ConnectionFailure Retry: true")) << Log.Text();
}

TEST(LobbyConnection, SettingsKeepTheirValueUnlessUsable)
{
	FConnectionFixture Fixture(u"[LobbyClient]\nLobbySocketURL=\"wss://l\"\nSentMessageTimeout=0\nInitialRetryDelaySeconds=-2\n"
							   u"MaxConnectionRetries=0\nMaxSendRetries=-1\nMaxResendDelayMs=500\n"
							   u"WebSocketConnectTaskMaxNetworkWaitSeconds=0\n");
	const FLobbyConnectionSettings& Settings = Fixture.Connection->GetSettings();
	// Zero is refused for the message time-out and the network wait, which keep 10 and 15, but is
	// taken as a number of reconnects. The negative values are refused and leave 5 and 3.
	EXPECT_EQ(Settings.SentMessageTimeout, 10.0);
	EXPECT_EQ(Settings.InitialRetryDelaySeconds, 5);
	EXPECT_EQ(Settings.MaxConnectionRetries, 0);
	EXPECT_EQ(Settings.MaxSendRetries, 3);
	EXPECT_EQ(Settings.MaxResendDelayMs, 500);
	EXPECT_EQ(Settings.WebSocketConnectTaskMaxNetworkWaitSeconds, 15.0);
}

TEST(LobbyConnection, ReconnectDelaysGrowInTheirBands)
{
	// Jitter 0 and 1 bound each band: 4.0-6.25, then x1.5 until the 15 s cap, then the cap jittered.
	for (float Jitter : {0.0f, 1.0f})
	{
		FConnectionFixture Fixture;
		Fixture.Connection->Jitter = Jitter;
		Fixture.Send(MakeStrong<FLobbyCreateRequest>());
		Fixture.OpenLatest();
		EXPECT_FLOAT_EQ(Fixture.Connection->GetNextRetryDelaySeconds(), Jitter == 0.0f ? 4.0f : 6.25f);
		const float Factor = 0.8f + 0.45f * Jitter;
		std::vector<float> Seen = {Fixture.Connection->GetNextRetryDelaySeconds()};
		for (int Round = 0; Round < 3; ++Round)
		{
			// Read before the close, because the close schedules the reconnect with this value and
			// then advances it.
			const float Due = Fixture.Connection->GetNextRetryDelaySeconds();
			Fixture.Fakes.back()->SimulateClosed(1006, FString(), false);
			Fixture.Ticker.Tick(Due - 0.01f);
			EXPECT_EQ(Fixture.Connection->Attempts.size(), static_cast<size_t>(Round + 1)) << "not before " << Due;
			Fixture.Ticker.Tick(0.02f);
			ASSERT_EQ(Fixture.Connection->Attempts.size(), static_cast<size_t>(Round + 2));
			Fixture.OpenLatest();
			Seen.push_back(Fixture.Connection->GetNextRetryDelaySeconds());
		}
		// Each round advances the delay twice (the schedule and the successful connect): from 0,
		// 5, 7.5 and 11.25 before the jitter, then 15 once reached, and exactly 15 after a delay
		// above it.
		std::vector<float> Expected;
		float Delay = 0.0f;
		// Growth works on the jittered value. With jitter 0 the seven steps give about 4, 4.8,
		// 5.76, 6.91, 8.29, 9.95 and 11.94; with jitter 1 about 6.25, 11.72, 18.75, 15, 18.75, 15
		// and 18.75.
		for (int Step = 0; Step < 7; ++Step)
		{
			if (Delay > 15.0f)
			{
				Delay = 15.0f;
			}
			else
			{
				const float Grown = Delay * 1.5f;
				Delay = (Grown < 5.0f ? 5.0f : (Grown < 15.0f ? Grown : 15.0f)) * Factor;
			}
			// Step 0 is the first connect. After it the odd steps are the schedules and the even
			// ones the successful connects, which is when Seen reads the delay.
			if (Step % 2 == 0)
			{
				Expected.push_back(Delay);
			}
		}
		ASSERT_EQ(Seen.size(), Expected.size());
		for (size_t Index = 0; Index < Seen.size(); ++Index)
		{
			EXPECT_FLOAT_EQ(Seen[Index], Expected[Index]) << "jitter " << Jitter << " step " << Index;
		}
	}
}

TEST(LobbyConnection, ASocketThatOpensAfterItsConnectionWentIsClosed)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	// Attempts belongs to the connection and goes with it, so the completion is taken out first.
	TCallable<void(const FLobbySocketResult&)> Completion = std::move(Fixture.Connection->Attempts.back().Completion);
	Fixture.Connection.Reset();
	const TStrongPtr<FLobbySocket> Socket = FLobbySocket::Create(TWeakRef<IPlatformInterface>(), Fixture.Factory());
	Socket->Connect(FString(u"wss://lobby.test/ws"), FString(u"Bearer T"));
	Fixture.Fakes.back()->SimulateConnected();
	// The completion outlives its connection, finds it gone and closes the socket it was handed,
	// which would otherwise stay open with no owner.
	Completion.Invoke(FLobbySocketResult(Socket));
	EXPECT_EQ(Fixture.Fakes.back()->CloseCalls, 1);
	EXPECT_EQ(Fixture.Fakes.back()->LastCloseCode, 1000);
	EXPECT_TRUE(Fixture.Outcomes.empty()) << "a destroyed connection calls no completion";
}

TEST(LobbyConnection, ASocketThatOpensAfterACloseIsClosedAndTheConnectionStaysClosed)
{
	FConnectionFixture Fixture;
	Fixture.Send(MakeStrong<FLobbyLeaveRequest>());
	Fixture.Connection->Close(ELobbyConnectionCloseReason::LoggedOut);
	ASSERT_EQ(Fixture.Outcomes.size(), 1u);
	// The leave had never been sent, so it ends with QNV_NoConnection, where a request already on
	// a socket ends with QNV_Canceled.
	EXPECT_EQ(Fixture.Outcomes[0].second, QNV_NoConnection);
	// Close does not withdraw the attempt, so its completion can still run. The late socket is
	// closed at once, and neither the state nor the outcomes change.
	Fixture.OpenLatest();
	EXPECT_EQ(Fixture.Connection->GetState(), ELobbyConnectionState::NotConnected);
	EXPECT_EQ(Fixture.Fakes.back()->CloseCalls, 1);
	EXPECT_EQ(Fixture.Fakes.back()->LastCloseCode, 1000);
	EXPECT_EQ(Fixture.Outcomes.size(), 1u);
}
