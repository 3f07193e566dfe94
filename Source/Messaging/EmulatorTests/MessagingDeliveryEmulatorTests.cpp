// Pushed messages against the emulator's messaging service: which handlers each pushed frame
// reaches (or which warning drops it), and a message sent from one product user to another.
#include "MessagingEmulatorSupport.h"

using namespace MessagingEmulatorSupport;

namespace
{
// A product user logged in, connected and subscribed with handlers of "game.note", of the
// wildcard "game.*", of the peer-to-peer wildcard and of one peer-to-peer type.
struct FSubscribedUser
{
	QNV_ProductUserId User = nullptr;
	std::string Text;
	// The handlers hold a pointer to this member, so after Subscribe the struct must stay where it
	// is and outlive the platform's use of them.
	FReceived Received;
};

// Fills Into instead of returning a user, because ASSERT_* needs a function that returns void.
void Subscribe(const FEmulatorPlatform& Running, FSubscribedUser& Into, const std::string& OpenId)
{
	const FConnectRecorder Login = LogInProductUser(Running, OpenId);
	ASSERT_EQ(Login.Result, QNV_Success);
	Into.User = Login.User;
	Into.Text = UserText(Login.User);
	FStompMessaging& Messaging = UserMessaging(Running);
	// The tags show which handler took a message. "exact:" is shared by the two handlers of a full
	// type, which the message type in the line tells apart.
	Messaging.AddMessageHandler(Into.User, FString(u"game.note"), Into.Received.Handler("exact:"));
	// Written in capitals on purpose for the checks: "game.note" is expected under "wild:" too, so
	// the match has to ignore case.
	Messaging.AddMessageHandler(Into.User, FString(u"GAME.*"), Into.Received.Handler("wild:"));
	Messaging.AddMessageHandler(Into.User, FString(u"com.zelkgames.p2p.*"), Into.Received.Handler("p2p:"));
	Messaging.AddMessageHandler(Into.User, FString(u"com.zelkgames.p2p.data"), Into.Received.Handler("exact:"));
	// A sent SUBSCRIBE is not enough; waiting for the Subscribed state makes sure that a push
	// right after this call has a subscription to arrive on. The subscription may not exist at
	// first, hence the null test.
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		const TStrongPtr<FStompSubscription> Subscription = Messaging.FindSubscription(Into.User);
		return Subscription && Subscription->GetState() == EStompSubscriptionState::Subscribed;
	}));
}

// Ticks until the handlers have Count lines, then a few ticks more so that a line too many shows.
std::vector<std::string> ReceivedAfter(const FEmulatorPlatform& Running, const FReceived& Received, size_t Count)
{
	// The result is not checked here: after a timeout the caller's comparison fails and shows the
	// lines that did arrive. A Count of 0 is met at once, which leaves the ticks below as the
	// whole window in which an unwanted line can show.
	TickUntil(Running.Handle, [&] { return Received.Lines.size() >= Count; }, 10.0);
	for (int Tick = 0; Tick < 20; ++Tick)
	{
		QNV_Platform_Tick(Running.Handle);
	}
	return Received.Lines;
}

TEST(MessagingDeliveryAgainstEmulator, EachPushedFrameReachesItsHandlersOrIsDroppedWithItsWarning)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform(R"({"Messaging.Stomp": {"BlocklistMessageTypeFilters": ["game.filtered"]}})");
		FSubscribedUser Local;
		Subscribe(Running, Local, "openid-delivery");
		// Maps an identity that does not log in here to a product user id, so that "from" can name
		// a valid user other than the subscribed one.
		const std::string Sender = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"openid-sender"})"), u"user");
		ASSERT_FALSE(Sender.empty());
		// A ready-made member that is spliced into the raw JSON bodies below.
		const std::string To = "\"to\":\"" + Local.Text + "\"";

		struct FRow
		{
			const char* Name;
			std::string Body;
			std::string Headers;
			// The expected lines in the order the handlers run; empty for a message that must
			// reach none.
			std::vector<std::string> Handlers;
			// The start of a log line, a warning or the blocklist's Log line. Empty means that no
			// line is looked for, not that none may be logged.
			std::string Warning;
		};
		// A trusted source, compared ignoring case, lets a message reach exact and wildcard
		// handlers. Otherwise just the peer-to-peer wildcard gets it, and only for a peer-to-peer
		// type: untrusted "com.zelkgames.p2p.data" skips its own exact handler, and untrusted
		// "game.note" reaches nobody. Exact handlers run before wildcard ones whatever the order
		// of adding: "com.zelkgames.p2p.data" was added after its wildcard, yet its line comes
		// first. Payloads arrive as raw JSON, so the string "p" keeps its quotes.
		const std::vector<FRow> Rows = {
			{"trusted with a sender", R"({"payload":{"a":1},"from":")" + Sender + R"(",)" + To + R"(,"type":"game.note"})",
				R"({"x-zelk-source":"trusted"})",
				{"exact:game.note from=" + Sender + " {\"a\":1}", "wild:game.note from=" + Sender + " {\"a\":1}"}, ""},
			{"no sender", R"({"payload":[1,2],)" + To + R"(,"type":"game.note"})", R"({"x-zelk-source":"trusted"})",
				{"exact:game.note from= [1,2]", "wild:game.note from= [1,2]"}, ""},
			{"trusted in capitals", R"({"payload":"p",)" + To + R"(,"type":"com.zelkgames.p2p.data"})", R"({"x-zelk-source":"TRUSTED"})",
				{"exact:com.zelkgames.p2p.data from= \"p\"", "p2p:com.zelkgames.p2p.data from= \"p\""}, ""},
			{"untrusted of a peer-to-peer type with its own handler", R"({"payload":"q",)" + To + R"(,"type":"com.zelkgames.p2p.data"})", "{}",
				{"p2p:com.zelkgames.p2p.data from= \"q\""}, ""},
			{"untrusted ordinary type", R"({"payload":1,)" + To + R"(,"type":"game.note"})", "{}", {}, ""},
			{"untrusted peer-to-peer type", R"({"payload":2,"from":")" + Sender + R"(",)" + To + R"(,"type":"com.zelkgames.p2p.x"})",
				R"({"x-zelk-source":"other"})", {"p2p:com.zelkgames.p2p.x from=" + Sender + " 2"}, ""},
			{"\"to\" a number", R"({"payload":1,"to":5,"type":"game.note"})", R"({"x-zelk-source":"trusted"})", {},
				"LogQNVMessaging: Warning: Stomp message error: parsing failed"},
			{"empty type", R"({"payload":1,)" + To + R"(,"type":""})", R"({"x-zelk-source":"trusted"})", {},
				"LogQNVMessaging: Warning: Stomp message error: missing type"},
			{"null payload", R"({"payload":null,)" + To + R"(,"type":"game.note"})", R"({"x-zelk-source":"trusted"})", {},
				"LogQNVMessaging: Warning: Stomp message error: parsing failed"},
			{"not an object", R"([1])", R"({"x-zelk-source":"trusted"})", {}, "LogQNVMessaging: Warning: Stomp message error: parsing failed"},
			{"another user's \"to\"", R"({"payload":1,"to":")" + Sender + R"(","type":"game.note"})", R"({"x-zelk-source":"trusted"})", {},
				"LogQNVMessaging: Warning: Stomp message error: recipient is not the subscribed user."},
			{"untrusted filtered type without a sender", R"({"payload":1,)" + To + R"(,"type":"game.filtered"})", "{}", {},
				"LogQNVMessaging: Log: Blocked incoming message from user on blocklist."},
		};
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			// A new capture for each row, because several rows expect the same warning and an
			// earlier row's line must not satisfy a later one.
			FCapturedLogLines Log;
			Local.Received.Lines.clear();
			// The body is passed as a quoted string, so that even one that is not a valid message,
			// such as [1], is pushed as it stands. The headers are spliced in as an object.
			const std::string Sent = Messaging(Running, "push",
				"{\"user\":\"" + Local.Text + "\",\"body\":" + JsonQuoted(Row.Body) + ",\"headers\":" + Row.Headers + "}");
			// Shows that the push went out to one connection; without this, a row expecting no
			// handler would also pass if nothing had been sent.
			EXPECT_EQ(JsonCount(Sent, u"sent"), 1) << Sent;
			EXPECT_EQ(ReceivedAfter(Running, Local.Received, Row.Handlers.size()), Row.Handlers);
			if (!Row.Warning.empty())
			{
				// A dropped message gives no line to wait for in ReceivedAfter, which then ticks
				// just 20 times, so the log line gets its own wait of up to 10 seconds.
				EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Log.HasLineStartingWith(Row.Warning); }, 10.0)) << Log.Text();
			}
		}
		StopPlatform(Running);
	});
}

TEST(MessagingDeliveryAgainstEmulator, AMessageFromAToBReachesBsPeerToPeerHandlerOnly)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartMessagingPlatform();
		FSubscribedUser A;
		FSubscribedUser B;
		Subscribe(Running, A, "openid-sender-a");
		Subscribe(Running, B, "openid-recipient-b");
		B.Received.Lines.clear();

		FMessagingMessage Message;
		Message.FromId = A.User;
		Message.ToId = B.User;
		Message.MessageType = FString(u"com.zelkgames.p2p.ping");
		Message.Payload = FString(u"{\"text\":\"h\u00e9\"}");
		EXPECT_TRUE(UserMessaging(Running).SendMessage(Message));
		// A client's message arrives without the trusted source, so of B's handlers only the
		// peer-to-peer wildcard may see it.
		EXPECT_EQ(ReceivedAfter(Running, B.Received, 1), std::vector<std::string>{"p2p:com.zelkgames.p2p.ping from=" + A.Text + " {\"text\":\"h\u00e9\"}"});

		const std::string Sent = Messaging(Running, "sent", "{\"user\":\"" + A.Text + "\"}");
		const std::string Body = "{\"from\":\"" + A.Text + "\",\"to\":\"" + B.Text + "\",\"type\":\"com.zelkgames.p2p.ping\",\"payload\":{\"text\":\"h\u00e9\"}}";
		FJsonVariant Root;
		// Alternative 4 of the variant is an object and 5 an array; each is tested before it is
		// dereferenced.
		ASSERT_TRUE(ParseJsonUtf8(Sent.data(), static_cast<int32>(Sent.size()), Root) && Root.GetIf<4>());
		const FJsonVariant& List = JsonObjectGetField(**Root.GetIf<4>(), FString(u"sent"));
		ASSERT_TRUE(List.GetIf<5>());
		// Exactly one frame was sent, so the [0] below is that of the message above.
		ASSERT_EQ((*List.GetIf<5>())->Num(), 1);
		const FJsonObject& Frame = *(**List.GetIf<5>())[0].GetIf<4>()->Get();
		// The same destination that B's own SUBSCRIBE names: a message is addressed by sending it
		// there.
		EXPECT_EQ(ReadText(Frame, u"destination"), "/deployment-1/account/" + B.Text);
		EXPECT_EQ(ReadText(Frame, u"body"), Body) << "the members in order, the payload as raw JSON";
		const FPairs Headers = PairsOf(JsonObjectGetField(Frame, FString(u"headers")));
		EXPECT_EQ(ValueOf(Headers, "content-type"), "text/plain");
		// The payload {"text":"hé"} has 13 characters but 14 bytes, as é takes two in UTF-8. A
		// length counted in characters would be one short.
		EXPECT_EQ(ValueOf(Headers, "content-length"), std::to_string(Body.size())) << "UTF-8 bytes, not characters";

		// A message of an ordinary type sent untrusted reaches no handler of that type.
		B.Received.Lines.clear();
		Message.MessageType = FString(u"game.note");
		EXPECT_TRUE(UserMessaging(Running).SendMessage(Message));
		// Waits until the service has recorded the message. Otherwise the check for no lines below
		// could pass simply because the message had not left yet.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			return Messaging(Running, "sent", "{\"user\":\"" + A.Text + "\"}").find("game.note") != std::string::npos;
		}));
		EXPECT_EQ(ReceivedAfter(Running, B.Received, 0), std::vector<std::string>{});
		StopPlatform(Running);
	});
}
TEST(MessagingDeliveryAgainstEmulator, ACheckedSenderHoldsBackLaterMessagesAndABlockedOneIsDroppedWithItsLine)
{
	EXPECT_SCENARIO([] {
		// The trailing star makes the filter cover both guarded types used below,
		// "game.guarded.invite" and "game.guarded.join", while "game.note" stays outside it.
		FEmulatorPlatform Running = StartMessagingPlatform(R"({"Messaging.Stomp": {"BlocklistMessageTypeFilters": ["", "game.guarded*"]}})");
		FCapturedLogLines Log;
		FSubscribedUser Local;
		Subscribe(Running, Local, "openid-guarded");
		const std::string Blocked = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"openid-blocked"})"), u"user");
		const std::string Friend = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"openid-friend"})"), u"user");
		constexpr const char* LocalAccount = "0123456789abcdef0123456789abcdef";
		constexpr const char* BlockedAccount = "fedcba9876543210fedcba9876543210";
		constexpr const char* FriendAccount = "00112233445566778899aabbccddeeff";
		// The block question is asked about Zelk accounts, but messages name product users. The
		// local user and both senders are therefore linked before any push, so that the check can
		// translate their ids.
		LinkZelkAccount(Running, Local.User, Local.Text, LocalAccount);
		LinkZelkAccount(Running, Local.User, Blocked, BlockedAccount);
		LinkZelkAccount(Running, Local.User, Friend, FriendAccount);
		// The scripted answers are keyed by Zelk account: true means blocked, false means not
		// blocked.
		Friends(Running).Answers.Put(QNV_ZelkAccountId_FromString(BlockedAccount), TMaybe<bool>(true));
		Friends(Running).Answers.Put(QNV_ZelkAccountId_FromString(FriendAccount), TMaybe<bool>(false));
		Local.Received.Lines.clear();

		// Number becomes the payload, which lets the expected lines show which push each one came
		// from.
		const auto Push = [&](const std::string& Type, const std::string& From, int Number) {
			EXPECT_EQ(JsonCount(Messaging(Running, "push",
								  "{\"user\":\"" + Local.Text + "\",\"type\":\"" + Type + "\",\"payload\":" + std::to_string(Number)
									  + ",\"from\":\"" + From + "\"}"),
						  u"sent"),
				1);
		};
		// The guarded message goes first, so that its check is what the "game.note" behind it has
		// to wait for. The second pair repeats this with a sender who is not blocked.
		Push("game.guarded.invite", Blocked, 1);
		Push("game.note", Blocked, 2);
		Push("game.guarded.join", Friend, 3);
		Push("game.note", Friend, 4);
		// Message 1 is dropped, 2 and 4 give two lines each, and 3 gives one because its type has
		// no exact handler: five lines. The fourth and fifth both come from message 4.
		EXPECT_EQ(ReceivedAfter(Running, Local.Received, 4),
			(std::vector<std::string>{"exact:game.note from=" + Blocked + " 2", "wild:game.note from=" + Blocked + " 2",
				"wild:game.guarded.join from=" + Friend + " 3", "exact:game.note from=" + Friend + " 4", "wild:game.note from=" + Friend + " 4"}))
			<< "the unfiltered message of a blocked sender passes; every message leaves in arrival order";
		// One local copy, so that begin and end below belong to the same container.
		const std::vector<std::string> Lines = Log.Lines();
		EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
					  [](const std::string& Line) {
						  // Prefix and type are both required, so a block of some other message
						  // would not be counted as this one.
						  return Line.rfind("LogQNVMessaging: Log: Blocked incoming message from user on blocklist. ToId=[", 0) == 0
							  && Line.find("MessageType=[game.guarded.invite]") != std::string::npos;
					  }),
			1)
			<< Log.Text();
		// Messages 1 and 3 each caused one question; 2 and 4 caused none, although their senders
		// have scripted answers too.
		EXPECT_EQ(Friends(Running).Questions.size(), 2u) << "only the filtered types are checked";
		StopPlatform(Running);
	});
}
} // namespace
