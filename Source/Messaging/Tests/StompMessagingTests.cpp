// The product-user component on fake STOMP clients: connections per login, the subscription its
// handlers make, reconnects, handler removal and outbound messages.
#include "Messaging/StompMessaging.h"
#include "MessagingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace Zelk::Farlink;
using namespace MessagingTest;

// Two users share one component and one record of fake clients. A client's index in Made follows
// the order of the log-ins.
class StompMessagingTest : public ::testing::Test
{
protected:
	// Writes the placeholders in mixed case, and sets the initial delay to 1 second so that short
	// ticker advances cover a reconnect.
	StompMessagingTest()
		: Fixture(u"[Messaging.Stomp]\nUrl=\"wss://messaging.invalid/`SANDBOXID`/`DeploymentId`\"\nInitialRetryDelaySeconds=1\n")
	{
		A = ProductUserIdFromString(FString(u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
		B = ProductUserIdFromString(FString(u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"));
		Messaging = Fixture.MakeComponent<FStompMessaging>(Clients);
	}
	// Shuts down while all members still exist. Handlers made by Listen write to Got, which is
	// declared after Messaging and so is destroyed before it.
	~StompMessagingTest() override { Messaging->Shutdown(); }

	// The token has to be in place before the status change, because that call opens the
	// connection at once and the connection needs a valid token.
	void LogIn(QNV_ProductUserId User)
	{
		Fixture.Connect().SetProductUser(User, u"connect-token", 3600.0);
		Messaging->OnConnectLoginStatusChanged(User, 0, 2);
	}
	// Returns the handler's id and records the payload of each message it receives, so a message
	// heard by two handlers appears twice in Got.
	uint64 Listen(QNV_ProductUserId User, const char16_t* Pattern)
	{
		return Messaging->AddMessageHandler(User, FString(Pattern), [this](const FMessagingMessage& Message) {
			Got.push_back(Utf8Of(Message.Payload.GetBytes()));
		});
	}

	FMessagingPlatform Fixture;
	std::shared_ptr<FFakeStompClients> Clients = std::make_shared<FFakeStompClients>();
	TStrongPtr<FStompMessaging> Messaging;
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
	std::vector<std::string> Got;
};

TEST_F(StompMessagingTest, TheFirstHandlerSubscribesOnceToTheUsersDestination)
{
	EXPECT_EQ(Utf8Of(Messaging->GetUrl()), "wss://messaging.invalid/sandbox-1/deployment-1");
	LogIn(A);
	ASSERT_EQ(Clients->Made.size(), 1u);
	EXPECT_EQ(Utf8Of(Clients->Last().Url), "wss://messaging.invalid/sandbox-1/deployment-1");
	// Added before the service accepted the connection: the handler is kept, and the SUBSCRIBE
	// goes out on acceptance.
	Listen(A, u"chat.*");
	EXPECT_TRUE(Clients->Last().Subscriptions.empty()) << "subscribed before the connection was accepted";
	Clients->Last().Accept();
	ASSERT_EQ(Clients->Last().Subscriptions.size(), 1u);
	// The path is made of the deployment id and the user's own id.
	EXPECT_EQ(Utf8Of(Clients->Last().Subscriptions[0].Destination), "/deployment-1/account/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
	EXPECT_EQ(HeaderOf(Clients->Last().Subscriptions[0].Headers, "x-zelk-allow-p2p"), "true");
	// A second handler while the SUBSCRIBE awaits its receipt, and after it: still one subscription.
	Listen(A, u"lobby.*");
	Clients->Last().AnswerSubscribe(0, true);
	Listen(A, u"com.zelkgames.p2p.*");
	EXPECT_EQ(Clients->Last().Subscriptions.size(), 1u);
	EXPECT_EQ(Messaging->FindSubscription(A)->GetState(), EStompSubscriptionState::Subscribed);
}

TEST_F(StompMessagingTest, AHandlerAddedBeforeLoginWaitsAndTheLoginConnectsIt)
{
	// Creates the user's connection entry without opening a client, as there is no token yet.
	Listen(A, u"chat.*");
	EXPECT_TRUE(Clients->Made.empty());
	ASSERT_TRUE(Messaging->FindConnection(A));
	EXPECT_EQ(Messaging->FindConnection(A)->State, EStompConnectionState::Idle);
	LogIn(A);
	ASSERT_EQ(Clients->Made.size(), 1u);
	Clients->Last().Accept();
	EXPECT_EQ(Clients->Last().Subscriptions.size(), 1u);
	// A second login change of the same user opens nothing more.
	Messaging->OnConnectLoginStatusChanged(A, 2, 2);
	EXPECT_EQ(Clients->Made.size(), 1u);
}

TEST_F(StompMessagingTest, HandlersOutliveALostConnectionAndCanBeRemovedAfterTheReconnect)
{
	LogIn(A);
	// Two handlers with the same pattern share one subscription, yet each is called for a matching
	// message and each has its own id.
	uint64 First = Listen(A, u"chat.*");
	uint64 Second = Listen(A, u"chat.*");
	Clients->Last().Accept();
	Clients->Last().AnswerSubscribe(0, true);
	Clients->Last().Push(0, R"({"payload":1,"to":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","type":"chat.a"})");
	Clients->Last().Close();
	// 10 seconds covers the back-off, which starts from 1 second.
	FMessagingPlatform::AdvanceCoreTicker(10.0f);
	ASSERT_EQ(Clients->Made.size(), 2u);
	Clients->Last().Accept();
	// The new client gets its own SUBSCRIBE without Listen being called again, so the indexes
	// below start at 0 once more.
	ASSERT_EQ(Clients->Last().Subscriptions.size(), 1u);
	Clients->Last().AnswerSubscribe(0, true);
	Clients->Last().Push(0, R"({"payload":2,"to":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","type":"chat.a"})");
	Fixture.Pump();
	// Both handlers hear the message from before the loss and the one after the reconnect.
	EXPECT_EQ(Got, std::vector<std::string>({"1", "1", "2", "2"}));

	EXPECT_TRUE(Messaging->HasHandlerRecord(First));
	EXPECT_TRUE(Messaging->RemoveMessageHandler(&First));
	// A removal clears the caller's id, so the same variable can't be used to remove it twice.
	EXPECT_EQ(First, 0u);
	// The other handler still needs the destination. UNSUBSCRIBE is sent when the last one goes.
	EXPECT_TRUE(Clients->Last().Unsubscribes.empty());
	EXPECT_TRUE(Messaging->RemoveMessageHandler(&Second));
	ASSERT_EQ(Clients->Last().Unsubscribes.size(), 1u);
	Got.clear();
	// The service may still deliver after the UNSUBSCRIBE went out; with no handler left the
	// message is dropped.
	Clients->Last().Push(0, R"({"payload":3,"to":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","type":"chat.a"})");
	Fixture.Pump();
	EXPECT_TRUE(Got.empty());
}

// A log-out removes the last handler and a log-in adds one before the unsubscribe's receipt came:
// the subscription cannot subscribe while it unsubscribes, so the receipt subscribes again and the
// new handler hears the destination. Without handlers by then, or with the client gone, it stays
// unsubscribed.
TEST_F(StompMessagingTest, AHandlerAddedWhileTheLastOneUnsubscribesIsSubscribedByTheReceipt)
{
	LogIn(A);
	uint64 Old = Listen(A, u"chat.*");
	Clients->Last().Accept();
	Clients->Last().AnswerSubscribe(0, true);
	ASSERT_TRUE(Messaging->RemoveMessageHandler(&Old));
	ASSERT_EQ(Clients->Last().UnsubscribeReceipts.size(), 1u);
	EXPECT_EQ(Messaging->FindSubscription(A)->GetState(), EStompSubscriptionState::Unsubscribing);

	uint64 New = Listen(A, u"chat.*");
	EXPECT_EQ(Clients->Last().Subscriptions.size(), 1u) << "no second SUBSCRIBE while the first is being undone";
	// Plays the service's receipt for the UNSUBSCRIBE. It is what triggers the second SUBSCRIBE on
	// the same client, recorded at index 1.
	Clients->Last().UnsubscribeReceipts[0].Invoke(true, FString());
	ASSERT_EQ(Clients->Last().Subscriptions.size(), 2u) << "the receipt subscribes again for the new handler";
	Clients->Last().AnswerSubscribe(1, true);
	EXPECT_EQ(Messaging->FindSubscription(A)->GetState(), EStompSubscriptionState::Subscribed);
	Clients->Last().Push(1, R"({"payload":7,"to":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","type":"chat.a"})");
	Fixture.Pump();
	EXPECT_EQ(Got, std::vector<std::string>({"7"}));

	// Removed again before the receipt: nothing to subscribe for.
	ASSERT_TRUE(Messaging->RemoveMessageHandler(&New));
	ASSERT_EQ(Clients->Last().UnsubscribeReceipts.size(), 2u);
	Clients->Last().UnsubscribeReceipts[1].Invoke(true, FString());
	EXPECT_EQ(Clients->Last().Subscriptions.size(), 2u);
	EXPECT_EQ(Messaging->FindSubscription(A)->GetState(), EStompSubscriptionState::NotSubscribed);
}

TEST_F(StompMessagingTest, RemovalEdgesAndAFailedSubscriptionDropTheEntry)
{
	FCapturedLogLines Log;
	uint64 Zero = 0;
	EXPECT_FALSE(Messaging->RemoveMessageHandler(&Zero));
	// An id that no handler has is still reported as removed and cleared; zero is the value that
	// is refused.
	uint64 NeverIssued = ~uint64(0);
	EXPECT_TRUE(Messaging->RemoveMessageHandler(&NeverIssued));
	EXPECT_EQ(NeverIssued, 0u);

	LogIn(A);
	uint64 Handler = Listen(A, u"chat.*");
	uint64 Kept = Handler;
	// The connection isn't accepted yet, so there is no subscription to undo. The removal succeeds
	// all the same and leaves a warning in the log.
	EXPECT_TRUE(Messaging->RemoveMessageHandler(&Handler));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVMessaging: Warning: Invalid call to unsubscribe"));

	Handler = Listen(A, u"chat.*");
	Clients->Last().Accept();
	// The service refuses the SUBSCRIBE. The entry stays visible as SubscribeFailed until the next
	// Tick removes it, along with the connection and the handler's record.
	Clients->Last().AnswerSubscribe(0, false);
	EXPECT_EQ(Messaging->FindSubscription(A)->GetState(), EStompSubscriptionState::SubscribeFailed);
	Messaging->Tick(0.0f);
	EXPECT_FALSE(Messaging->FindConnection(A));
	EXPECT_FALSE(Messaging->HasHandlerRecord(Handler));
	// The record is already gone, but the owner of the id still gets a success and needn't know
	// that the subscription failed.
	EXPECT_TRUE(Messaging->RemoveMessageHandler(&Handler));
	(void)Kept;
}

TEST_F(StompMessagingTest, SendMessageRefusesWhatItCannotSendAndSendsTheRest)
{
	LogIn(A);
	struct FCase
	{
		void* From;
		void* To;
		const char16_t* Type;
		const char16_t* Payload;
		const char* Line;
	};
	// Each row has one fault. The last message is complete and fails because the client hasn't
	// been accepted, so Accept() must come after this loop.
	const FCase Cases[] = {
		{nullptr, B, u"t", u"{}", "Attempted to send Stomp Message with invalid FromId."},
		{A, nullptr, u"t", u"{}", "Attempted to send Stomp Message with invalid ToId."},
		{A, B, u"", u"{}", "Attempted to send Stomp Message with an empty Message Type."},
		{A, B, u"t", u"", "Attempted to send Stomp Message with an empty Message Body."},
		{A, B, u"t", u"{}", "Attempted to send Stomp Message with before connection was ready."},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Line);
		FCapturedLogLines Log;
		FMessagingMessage Message;
		Message.FromId = Case.From;
		Message.ToId = Case.To;
		Message.MessageType = FString(Case.Type);
		Message.Payload = FString(Case.Payload);
		EXPECT_FALSE(Messaging->SendMessage(Message));
		EXPECT_TRUE(Log.HasLineContaining(std::string("LogQNVMessaging: Warning: ") + Case.Line));
	}
	// Refused messages are not queued for later, so a caller has to send again once connected.
	EXPECT_EQ(Messaging->NumOutgoingMessages(), 0);
	const FApiUsageMetric* Usage = FApiUsageMetric::FindIn(&Fixture.Analytics(), EApiUsageOwner::StompMessaging);
	ASSERT_TRUE(Usage);
	// One count for each of the five rows: a connection that isn't ready is recorded as invalid
	// usage too.
	EXPECT_EQ(Usage->Count(FString(u"StompMessaging"), FString(u"SendMessage"), EApiUsageKind::InvalidUsage), 5u);

	Clients->Last().Accept();
	FMessagingMessage Message;
	Message.FromId = A;
	Message.ToId = B;
	Message.MessageType = FString(u"com.zelkgames.p2p.hello");
	Message.Payload = FString(u"{\"text\":\"\u00e9\"}");
	EXPECT_TRUE(Messaging->SendMessage(Message));
	ASSERT_EQ(Clients->Last().Sends.size(), 1u);
	const FFakeStompClient::FSend& Sent = Clients->Last().Sends[0];
	// The destination names the recipient; the sender appears in the body.
	EXPECT_EQ(Utf8Of(Sent.Destination), "/deployment-1/account/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
	// The payload is placed in the body as JSON and not as a quoted string. Its accented letter
	// takes two bytes, and content-length below must count both.
	const std::string Expected = "{\"from\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"to\":\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\","
								 "\"type\":\"com.zelkgames.p2p.hello\",\"payload\":{\"text\":\"\xc3\xa9\"}}";
	EXPECT_EQ(Sent.Body, Expected);
	EXPECT_EQ(HeaderOf(Sent.Headers, "content-length"), std::to_string(Expected.size()));
	EXPECT_EQ(Usage->Count(FString(u"StompMessaging"), FString(u"SendMessage"), EApiUsageKind::Success), 1u);
}

// Index 0 in Made is A's client and index 1 is B's. Just A's connection is lost while the network
// is down.
TEST_F(StompMessagingTest, NetworkComingBackReschedulesOnlyConnectionsWaitingForIt)
{
	LogIn(A);
	LogIn(B);
	Clients->Made[0]->Accept();
	Clients->Made[1]->Accept();
	Fixture.Platform->SetNetworkStatus(QNV_NS_Offline);
	Clients->Made[0]->Close();
	EXPECT_EQ(Messaging->FindConnection(A)->State, EStompConnectionState::WaitingForNetwork);
	// Longer than any back-off, so the unchanged count shows that the connection waits for the
	// network and not for a timer.
	FMessagingPlatform::AdvanceCoreTicker(120.0f);
	EXPECT_EQ(Clients->Made.size(), 2u);
	Fixture.Platform->SetNetworkStatus(QNV_NS_Online);
	FMessagingPlatform::AdvanceCoreTicker(120.0f);
	// One more client, for A. B kept its connection through the outage, and going online must not
	// open a second one for it.
	EXPECT_EQ(Clients->Made.size(), 3u);
	EXPECT_EQ(Messaging->FindConnection(B)->State, EStompConnectionState::Connected);
	// Logout releases the entry and its client.
	Messaging->OnConnectLoginStatusChanged(A, 2, 0);
	EXPECT_FALSE(Messaging->FindConnection(A));
}
} // namespace
