// Custom invites pushed raw to P2 through the emulator's messaging service: which frames reach the
// game and which are dropped (untrusted frames, over-long payloads, other versions), an invite that
// replaces an earlier one of the same sender, and a log-out that drops them all. Then a send the
// rate limiter refuses and a send whose group is cancelled. One scenario per process.
#include "CustomInvitesEmulatorSupport.h"

using namespace CustomInvitesEmulatorSupport;

namespace
{
// The envelope of a custom-invite message from Sender ("" for none) to To with PayloadObject.
std::string InviteEnvelope(const std::string& Sender, const std::string& To, const std::string& PayloadObject,
	const std::string& Type = "com.zelkgames.p2p.custominvite")
{
	// Plain concatenation: PayloadObject goes in unquoted as a nested object, and the other texts
	// are not escaped, so they must need no escaping. An empty Sender leaves out the whole "from"
	// member instead of writing an empty one.
	return R"({"payload":)" + PayloadObject + (Sender.empty() ? std::string() : R"(,"from":")" + Sender + "\"") + R"(,"to":")" + To
		+ R"(","type":")" + Type + R"("})";
}

// Version goes in without quotes, so "2" becomes the number 2.
std::string PayloadObject(const std::string& InviteId, const std::string& PayloadString, const std::string& Version = "1")
{
	return R"({"version":)" + Version + R"(,"inviteId":")" + InviteId + R"(","payloadString":")" + PayloadString + R"("})";
}

// Pushes Body to User's subscriptions, trusted or not; how many it reached.
int32 Push(const FEmulatorPlatform& Running, const std::string& User, const std::string& Body, bool bTrusted)
{
	// Body is JSON itself and travels as a string inside the request, hence JsonQuoted. Trust is
	// carried by a header beside the body, so the same body can be pushed either way.
	const std::string Sent = Messaging(Running, "push",
		"{\"user\":\"" + User + "\",\"body\":" + JsonQuoted(Body) + ",\"headers\":" + (bTrusted ? R"({"x-zelk-source":"trusted"})" : "{}") + "}");
	return JsonCount(Sent, u"sent");
}

// Ticks until Count notifications came, and some ticks more, so that one too many would show.
std::vector<std::string> NotifiedAfter(const FEmulatorPlatform& Running, const FNotified& Notified, size_t Count)
{
	// A timeout is not reported here; the caller sees it as a missing line. With Count 0 the
	// condition holds from the start, and the 40 ticks are what would reveal an unwanted
	// notification.
	TickUntil(Running.Handle, [&] { return Notified.Lines.size() >= Count; }, 10.0);
	TickSome(Running, 40);
	return Notified.Lines;
}

// The rows share one platform and run in order, so invites of earlier rows are still held in later
// ones. The Finalize calls at the end depend on which row of P1 came last.
TEST(CustomInvitesPushAgainstEmulator, OnlyTrustedVersionOneInvitesWithinTheLimitReachTheGame)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FTwoUsers Users = LogInTwo(Running);
		FNotified Notified;
		Listen(Running, Notified);
		TEventCount<FInviteReceivedEvent> ReceivedEvents(Running);
		TEventCount<FInviteRemovedEvent> Removed(Running);
		const std::string Limit(QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH, 'x');
		const std::string From = "received from=" + Users.P1Text + " to=" + Users.P2Text;

		struct FRow
		{
			const char* Name;
			std::string Body;
			bool bTrusted;
			// Empty when the frame must be dropped; otherwise the exact line RecordNotification
			// writes.
			std::string Notification;
		};
		// Four of these reach the game, I1, L2, C1 and S1, so the event count ends at 4.
		const std::vector<FRow> Rows = {
			{"trusted", InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("I1", "hello")), true, From + " id=I1 payload=hello"},
			// Any client can send this frame naming any sender: only the service's relay marks it.
			{"untrusted", InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("U1", "forged")), false, ""},
			{"payloadString of 501 bytes", InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("L1", Limit + "y")), true, ""},
			{"payloadString of 500 bytes", InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("L2", Limit)), true,
				From + " id=L2 payload=" + Limit},
			{"version 2", InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("V2", "v", "2")), true, ""},
			{"no payloadString", InviteEnvelope(Users.P1Text, Users.P2Text, R"({"version":1,"inviteId":"N1"})"), true, ""},
			{"inviteId a number", InviteEnvelope(Users.P1Text, Users.P2Text, R"({"version":1,"inviteId":7,"payloadString":"p"})"), true, ""},
			{"another peer-to-peer type",
				InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("T1", "t"), "com.zelkgames.p2p.custominvites"), true, ""},
			{"the type in capitals",
				InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("C1", "caps"), "COM.ZELKGAMES.P2P.CUSTOMINVITE"), true,
				From + " id=C1 payload=caps"},
			{"no sender", InviteEnvelope("", Users.P2Text, PayloadObject("S1", "anonymous")), true,
				"received from= to=" + Users.P2Text + " id=S1 payload=anonymous"},
		};
		int Received = 0;
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			// Lines are compared row by row, while ReceivedEvents keeps adding up over the whole
			// table.
			Notified.Lines.clear();
			// Dropped frames also reach P2's one subscription, so what drops them is the library
			// and not the messaging service.
			EXPECT_EQ(Push(Running, Users.P2Text, Row.Body, Row.bTrusted), 1);
			const std::vector<std::string> Expected = Row.Notification.empty() ? std::vector<std::string>() : std::vector<std::string>{Row.Notification};
			EXPECT_EQ(NotifiedAfter(Running, Notified, Expected.size()), Expected);
			Received += Expected.empty() ? 0 : 1;
			// A dropped frame raises no event either: the count stays at 1 through the 501-byte
			// row and becomes 2 with the 500-byte one.
			EXPECT_EQ(ReceivedEvents.Count, Received);
		}

		// Each invite of P1 replaced the one before, without a removal; the sender-less one was not kept.
		EXPECT_EQ(Removed.Count, 0);
		// I1 was replaced by L2, and L2 by C1, so its id finds nothing any more.
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, "I1"), QNV_NotFound);
		// C1 is P1's latest invite, and the lower-case id still matches it.
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, "c1"), QNV_Success);
		EXPECT_EQ(Removed.Count, 1);
		StopPlatform(Running);
	});
}

// Runs the same push before, during and after the log-out, and compares the handler ids to see
// that logging in registers a new one.
TEST(CustomInvitesPushAgainstEmulator, LogOutDropsTheReceivedInvitesAndTheHandlerUntilTheNextLogIn)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FTwoUsers Users = LogInTwo(Running);
		FNotified Notified;
		Listen(Running, Notified);
		TEventCount<FInvitesClearedEvent> Cleared(Running);
		TEventCount<FInviteRemovedEvent> Removed(Running);
		const std::string From = "received from=" + Users.P1Text + " to=" + Users.P2Text;
		EXPECT_EQ(Push(Running, Users.P2Text, InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("B1", "before")), true), 1);
		ASSERT_EQ(NotifiedAfter(Running, Notified, 1), std::vector<std::string>({From + " id=B1 payload=before"}));

		// The library has no product-user log-out through its interface: the hook as Connect calls it.
		FCustomInvitesClient& Client = InvitesClient(Running);
		// Kept so that the old record can still be looked up once the client has forgotten the id.
		const uint64 Handler = Client.GetMessageHandlerId(Users.P2);
		ASSERT_TRUE(UserMessaging(Running).HasHandlerRecord(Handler));
		Client.OnConnectLoginStatusChanged(Users.P2, 2, 0);
		// Checked without a tick in between: the hook itself removes the record, forgets the id
		// and raises the cleared event before it returns.
		EXPECT_FALSE(UserMessaging(Running).HasHandlerRecord(Handler));
		EXPECT_EQ(Client.GetMessageHandlerId(Users.P2), 0u);
		EXPECT_EQ(Cleared.Count, 1);
		EXPECT_EQ(Removed.Count, 0) << "dropped without an event each";
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, "B1"), QNV_NotFound);
		Notified.Lines.clear();
		// The number reached is left open here; what matters is that the game hears nothing.
		Push(Running, Users.P2Text, InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("D1", "during")), true);
		EXPECT_TRUE(NotifiedAfter(Running, Notified, 0).empty());

		Client.OnConnectLoginStatusChanged(Users.P2, 0, 2);
		// Being different is not enough, since 0 for no handler would pass too; the next line asks
		// for a live record.
		EXPECT_NE(Client.GetMessageHandlerId(Users.P2), Handler);
		EXPECT_TRUE(UserMessaging(Running).HasHandlerRecord(Client.GetMessageHandlerId(Users.P2)));
		// Push counts the subscriptions it reached, so P2 must be subscribed before the next one
		// can be expected to return 1.
		WaitSubscribed(Running, Users.P2);
		EXPECT_EQ(Push(Running, Users.P2Text, InviteEnvelope(Users.P1Text, Users.P2Text, PayloadObject("A1", "after")), true), 1);
		EXPECT_EQ(NotifiedAfter(Running, Notified, 1), std::vector<std::string>({From + " id=A1 payload=after"}));
		EXPECT_EQ(Finalize(Running, Users.P2, Users.P1, "A1"), QNV_Success);
		StopPlatform(Running);
	});
}

// Traces a budget of two tokens: the first send leaves one, the send to two targets needs two and
// is refused, and the last send takes the one still there.
TEST(CustomInvitesPushAgainstEmulator, ASendCostsOneTokenPerTargetAndARefusalSendsNothing)
{
	EXPECT_SCENARIO([] {
		// The 600-second interval is far longer than these sends take, so the two tokens are all
		// there is to spend.
		FEmulatorPlatform Running = StartInvitesPlatform("[RateLimiter.CustomInvitesClient]\nMessageCount=2\nTimeIntervalInSeconds=600\n");
		const FTwoUsers Users = LogInTwo(Running);
		ASSERT_EQ(SetInvite(Running, Users.P1, "throttled"), QNV_Success);
		// The throttling line is logged at Verbose, so the level has to be raised before the
		// refusal.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Verbose), QNV_Success);
		FCapturedLogLines Log;

		EXPECT_EQ(Send(Running, Users.P1, {Users.P2}).Result, QNV_Success);
		// One token left, two asked.
		const FSent Refused = Send(Running, Users.P1, {Users.P2, Users.P1});
		// All or nothing: one token would have covered one of the two targets, but neither is sent
		// to nor listed.
		EXPECT_EQ(Refused.Result, QNV_TooManyRequests);
		EXPECT_TRUE(Refused.Targets.empty());
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRateLimiter: Verbose: Operation [CustomInvitesClient.SendCustomInvite] was throttled"))
			<< Log.Text();
		EXPECT_EQ(SentRequests(Running).size(), 1u);
		// Succeeds only because the refused send took no token.
		EXPECT_EQ(Send(Running, Users.P1, {Users.P2}).Result, QNV_Success) << "the last token";
		EXPECT_EQ(SentRequests(Running).size(), 2u);
		StopPlatform(Running);
	});
}

// The interface shows just the one completion, so the answers per target are read from the log,
// whose line order gives the order of events.
TEST(CustomInvitesPushAgainstEmulator, ACancelledSendDeliversEveryTargetBeforeItsCompletion)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartInvitesPlatform();
		const FTwoUsers Users = LogInTwo(Running);
		ASSERT_EQ(SetInvite(Running, Users.P1, "slow"), QNV_Success);
		// Both answers held back well past the scenario.
		Script(Running, "POST", "/custominvites/v1/{deployment}/custominvite", R"([{"status":204,"delay":60},{"status":204,"delay":60}])");
		// The SendCustomInviteTask lines checked below are logged at Verbose.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Verbose), QNV_Success);
		FCapturedLogLines Log;

		QNV_ProductUserId Targets[] = {Users.P2, Users.P1};
		const QNV_CustomInvites_SendCustomInviteOptions Options = {QNV_CUSTOMINVITES_SENDCUSTOMINVITE_API_LATEST, Users.P1, Targets, 2};
		FSent Sent;
		// Not through Send, which would wait for the completion before the tasks could be
		// cancelled.
		QNV_CustomInvites_SendCustomInvite(InvitesOf(Running), &Options, &Sent, &OnSent);
		// Both requests must have arrived first, so that the cancellation meets requests already
		// waiting for their answers.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return LoggedRequests(Running, "/custominvites/").size() == 2; }, 20.0));
		Running.Tasks().CancelAllTasks();
		// The limit of 20 seconds lies well below the 60 the answers are held back, so a
		// completion in time can come only from the cancellation.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Sent.Calls > 0; }, 20.0));
		EXPECT_EQ(Sent.Result, QNV_Canceled);
		EXPECT_TRUE(Sent.Targets.empty());

		// Each target's answer came, as a failure, before the send's own.
		std::vector<std::string> Order;
		// Keeps the lines per target and the send's own in the order they were logged. Comparing
		// the whole list then checks order and number at once.
		for (const std::string& Line : Log.Lines())
		{
			if (Line.find("SendCustomInviteTask #") != std::string::npos || Line.find("Failed to send custom invite") != std::string::npos)
			{
				Order.push_back(Line);
			}
		}
		// The numbers follow the Targets array: #0 is P2 and #1 is P1. Both lines stand before the
		// failure of the send as a whole.
		EXPECT_EQ(Order, std::vector<std::string>({
							 "LogQNVCustomInvites: Verbose: SendCustomInviteTask #0 with TargetUserId " + AbbreviatedUser(Users.P2)
								 + " complete, Result.IsOk: 0",
							 "LogQNVCustomInvites: Verbose: SendCustomInviteTask #1 with TargetUserId " + AbbreviatedUser(Users.P1)
								 + " complete, Result.IsOk: 0",
							 "LogQNVCustomInvites: Log: Failed to send custom invite. Error=QNV_Canceled",
						 }))
			<< Log.Text();
		StopPlatform(Running);
	});
}
} // namespace
