// The signals between two product users: the envelope and handshake payload readers, numbering,
// the limit on unacknowledged messages and the queue behind it, batched acknowledgements,
// resending, the checks of received messages and the expiry of idle sessions. A scripted messaging
// component carries the messages and a clock the test sets drives the tick.
#include "P2PTestSupport.h"

#include <map>
#include <string>
#include <vector>

using namespace P2PTest;

namespace
{
// The time the client reads, in seconds. The client takes its clock as a bare function pointer, so
// the value has to live outside the fixture, and the fixture puts it back to 1000.0 so that no
// test inherits the time of another.
double GSignalingTestNow = 1000.0;
double SignalingTestClock()
{
	return GSignalingTestNow;
}

// Drives one client from both ends: Send goes out through the client, Receive plays the remote
// user, and Tick moves the time. The tests then compare what the messaging component was handed
// with what the signalling state still holds.
class P2PSignalingTest : public ::testing::Test
{
protected:
	// The log category is raised to Verbose for the life of the fixture, since many expected lines
	// are written at that level and would otherwise not be captured.
	P2PSignalingTest()
		: Verbose(LogQNVP2P, EVerbosity::Verbose)
	{
		GSignalingTestNow = 1000.0;
		P2P.Client->SetClock(&SignalingTestClock);
	}

	// True means taken, not sent: a message that only joins the queue gives true as well. The
	// client picks the message id itself, and a GuidWord of 0 gives the zero session id, which it
	// refuses.
	bool Send(EP2PSignalingMessageType Type, uint32 GuidWord = 1, const char16_t* Payload = u"{\"v\":1}")
	{
		return P2P.Client->SendSignalMessage(P2P.Local, P2P.Remote, Type, FGlobalId(GuidWord, 0, 0, 0), FString(Payload));
	}
	// A message of Remote to Local, as its messaging connection delivers it.
	void Receive(const char16_t* Type, const FString& Envelope, QNV_ProductUserId From = nullptr)
	{
		FMessagingMessage Message;
		// A null From stands for Remote, so a message without a sender cannot be made here; the
		// test of bad senders builds its own.
		Message.FromId = From ? From : P2P.Remote;
		Message.ToId = P2P.Local;
		Message.MessageType = FString(Type);
		Message.Payload = Envelope;
		P2P.Messaging().Deliver(P2P.Local, Message);
	}
	// Written with the client's own ToJson, so the text carries the version the client writes.
	// Envelopes of other versions or of bad shape have to be spelled out by hand. Acknowledgements
	// are passed with MessageId -1, as they are outside the numbering.
	static FString Envelope(int64 MessageId, const char16_t* Payload = u"{\"v\":1}", uint32 GuidWord = 1)
	{
		FP2PSignalEnvelope Out;
		Out.SessionGuid = FGlobalId(GuidWord, 0, 0, 0);
		Out.MessageId = MessageId;
		Out.Payload = FString(Payload);
		return Out.ToJson();
	}
	void Tick(double Advance)
	{
		// The clock moves before the tick, which gets a delta of zero: all timing comes from the
		// clock. One call is one tick however large Advance is, so a jump over several intervals
		// does not give several resends.
		GSignalingTestNow += Advance;
		P2P.Client->Tick(0.0f);
	}
	// Looked up anew on each call, because the state can be removed by expiry or a network stop.
	// Null then, and also before the first message that makes a record.
	TStrongPtr<FP2PSignalingState> State() const { return P2P.Client->FindSignalingState(P2P.Local, P2P.Remote); }
	// Picks from the messages that messaging took, in the order sent; refused attempts are not
	// among them. The result is a copy, so it has to be fetched again after further sends.
	TArray<FSentSignal> SignalsOfType(EP2PSignalingMessageType Type) const
	{
		TArray<FSentSignal> Out;
		for (const FSentSignal& Signal : P2P.Signals())
		{
			if (Signal.Type == Type)
			{
				Out.Add(Signal);
			}
		}
		return Out;
	}

	FP2PPlatform P2P;
	PlatformTest::FScopedVerbosity Verbose;
};

constexpr const char16_t* RenegotiateType = u"com.zelkgames.p2p.connection_renegotiate";
constexpr const char16_t* RequestType = u"com.zelkgames.p2p.request_connection";
} // namespace

TEST(P2PSignalEnvelope, WritesItsMembersInOrderWithTheSessionInItsShortForm)
{
	FP2PSignalEnvelope Envelope;
	Envelope.SessionGuid = FGlobalId(1, 0, 0, 0);
	Envelope.MessageId = 0;
	Envelope.Payload = FString(u"{\"v\":1,\"i\":7}");
	// The whole text is compared, so the order of members counts. The payload is held as text but
	// written as a nested object, not as a quoted string.
	EXPECT_EQ(Utf8Of(Envelope.ToJson()), R"({"v":3,"g":"AQAAAAAAAAAAAAAAAAAAAA","i":0,"p":{"v":1,"i":7}})");

	FP2PSignalEnvelope Read;
	ASSERT_EQ(FP2PSignalEnvelope::Read(BytesOf(Utf8Of(Envelope.ToJson())), Read), FP2PSignalEnvelope::EReadResult::Valid);
	EXPECT_TRUE(Read.SessionGuid == Envelope.SessionGuid);
	EXPECT_EQ(Utf8Of(Read.Payload), R"({"v":1,"i":7})");
}

TEST(P2PSignalEnvelope, ReadsVersionsAndRefusesWhatLacksAMember)
{
	using EResult = FP2PSignalEnvelope::EReadResult;
	struct FCase
	{
		const char16_t* Text;
		EResult Expected;
	};
	// Valid needs a version of 3 or more and every member in its right type. 4294967296 is 2 to
	// the power 32: cut to 32 bits it is 0, which is below 3 and so incompatible, while -1 becomes
	// 4294967295 and passes.
	const FCase Cases[] = {
		{u"{\"v\":3,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2,\"p\":{\"v\":1}}", EResult::Valid},
		{u"{\"v\":4,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2,\"p\":{\"v\":1}}", EResult::Valid},
		// Compared unsigned: a negative version counts as a large one.
		{u"{\"v\":-1,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2,\"p\":{\"v\":1}}", EResult::Valid},
		{u"{\"v\":2,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2,\"p\":{\"v\":1}}", EResult::Incompatible},
		{u"{\"v\":4294967296,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2,\"p\":{}}", EResult::Incompatible},
		{u"{\"v\":3,\"i\":2,\"p\":{\"v\":1}}", EResult::InvalidFormat},
		{u"{\"v\":3,\"g\":7,\"i\":2,\"p\":{\"v\":1}}", EResult::InvalidFormat},
		{u"{\"v\":3,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":\"2\",\"p\":{\"v\":1}}", EResult::InvalidFormat},
		{u"{\"v\":3,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":2}", EResult::InvalidFormat},
		{u"not json", EResult::InvalidFormat},
		{u"[3]", EResult::InvalidFormat},
		{u"", EResult::InvalidFormat},
	};
	for (const FCase& Case : Cases)
	{
		FP2PSignalEnvelope Read;
		EXPECT_EQ(FP2PSignalEnvelope::Read(BytesOf(Utf8Of(FString(Case.Text))), Read), Case.Expected) << Utf8Of(FString(Case.Text));
	}
	// A session text that does not decode gives the zero id, which is not valid.
	FP2PSignalEnvelope Read;
	// The result is still Valid, so a caller has to test the session id on its own before using
	// it.
	ASSERT_EQ(FP2PSignalEnvelope::Read(BytesOf(R"({"v":3,"g":"short","i":0,"p":{}})"), Read), EResult::Valid);
	EXPECT_FALSE(Read.SessionGuid.IsValid());
}

TEST(P2PConnectionPayload, ReadsRequestsAndAcceptancesByTheirRules)
{
	using EResult = FP2PConnectionPayload::EReadResult;
	struct FCase
	{
		const char16_t* Text;
		bool bRequest;
		EResult Expected;
	};
	// Malformed means that a needed member is missing or of the wrong type; Invalid means that the
	// shape is right but a value is not allowed. Only a request needs the socket name. The route
	// has to lie in 0 to 255, the payload version may be 1 or 2, and "m" and "a" come together or
	// not at all, in rising order: 3 to 4 passes, 4 to 3 does not.
	const FCase Cases[] = {
		{u"{\"v\":1,\"m\":3,\"a\":4,\"s\":\"Match\",\"r\":0}", true, EResult::Valid},
		{u"{\"v\":2,\"s\":\"Match\",\"r\":255}", true, EResult::Valid},
		{u"{\"v\":1,\"m\":3,\"a\":4,\"r\":31}", false, EResult::Valid},
		// 32 characters is the longest name; 33 is not cut to fit but refused.
		{u"{\"v\":1,\"s\":\"abcdefghijklmnopqrstuvwxyz012345\",\"r\":0}", true, EResult::Valid},
		{u"{\"v\":1,\"s\":\"abcdefghijklmnopqrstuvwxyz0123456\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":1,\"s\":\"a/b\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":1,\"s\":\"\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":3,\"s\":\"Match\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":1,\"m\":3,\"s\":\"Match\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":1,\"m\":5,\"a\":5,\"s\":\"Match\",\"r\":0}", true, EResult::Invalid},
		{u"{\"v\":1,\"m\":4,\"a\":3,\"r\":0}", false, EResult::Invalid},
		{u"{\"v\":1,\"s\":\"Match\",\"r\":256}", true, EResult::Invalid},
		{u"{\"v\":1,\"s\":\"Match\",\"r\":-1}", true, EResult::Invalid},
		{u"{\"v\":1,\"r\":0}", true, EResult::Malformed},
		{u"{\"v\":1,\"s\":\"Match\"}", true, EResult::Malformed},
		{u"{\"v\":1,\"s\":\"Match\",\"r\":\"0\"}", true, EResult::Malformed},
		{u"{\"v\":1,\"m\":\"3\",\"a\":4,\"r\":0}", false, EResult::Malformed},
		{u"{\"s\":\"Match\",\"r\":0}", true, EResult::Malformed},
		{u"\"text\"", false, EResult::Malformed},
	};
	for (const FCase& Case : Cases)
	{
		FP2PConnectionPayload Read;
		EXPECT_EQ(FP2PConnectionPayload::Read(FString(Case.Text), Case.bRequest, Read), Case.Expected) << Utf8Of(FString(Case.Text));
	}
	FP2PConnectionPayload Read;
	ASSERT_EQ(FP2PConnectionPayload::Read(FString(u"{\"v\":1,\"s\":\"match\",\"r\":9}"), true, Read), EResult::Valid);
	// Socket names compare without regard to case: "match" equals "MATCH".
	EXPECT_TRUE(Read.SocketId() == Socket("MATCH"));
	// An absent version range stays unset instead of being filled with a default; the default is
	// chosen later, when the connection is negotiated.
	EXPECT_FALSE(Read.MinimumApiVersion.HasValue());
	EXPECT_EQ(Read.RouteId, 9);
}

TEST_F(P2PSignalingTest, SendingRefusesInItsOrderWithoutNumbering)
{
	struct FCase
	{
		QNV_ProductUserId Local;
		QNV_ProductUserId Remote;
		uint32 GuidWord;
		const char* Line;
	};
	// Each row leaves the later faults in place, which is what proves the order. The first has no
	// local user, yet also a zero session id, and only the complaint about the local user is
	// expected.
	const FCase Cases[] = {
		{nullptr, P2P.Remote, 0, "Attempted to send signal message with an invalid LocaUserId"},
		{P2P.Local, nullptr, 0, "Attempted to send signal message with an invalid RemoteUserId"},
		{P2P.Local, P2P.Remote, 0, "Attempted to send signal message with an invalid SessionGuid"},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		EXPECT_FALSE(P2P.Client->SendSignalMessage(Case.Local, Case.Remote, EP2PSignalingMessageType::LeaveConnection,
			FGlobalId(Case.GuidWord, 0, 0, 0), FString(u"{\"v\":1}")));
		EXPECT_TRUE(Log.Contains(std::string("LogQNVP2P: Warning: ") + Case.Line)) << Log.Text();
	}
	// The refusals come before any state is made, so a bad call leaves neither a record nor a
	// used-up message id behind.
	EXPECT_FALSE(State());
	EXPECT_EQ(P2P.Messaging().Attempts.Num(), 0);

	P2P.Client->Shutdown();
	FCapturedLogLines Log;
	// The arguments are good this time, so the shutdown alone is the reason for the refusal.
	EXPECT_FALSE(Send(EP2PSignalingMessageType::LeaveConnection));
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Attempted to send signal message during the ongoing shutdown process"));
}

TEST_F(P2PSignalingTest, MessagesOfASessionAreNumberedFromZeroInTheirEnvelope)
{
	FCapturedLogLines Log;
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection, 1, u"{\"v\":1,\"m\":3,\"a\":4,\"s\":\"s\",\"r\":0}"));
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate));
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate, 2));
	ASSERT_EQ(P2P.Messaging().Sent.Num(), 3);
	const FMessagingMessage& First = P2P.Messaging().Sent[0];
	EXPECT_EQ(First.FromProductUser(), P2P.Local);
	EXPECT_EQ(First.ToProductUser(), P2P.Remote);
	EXPECT_EQ(Utf8Of(First.MessageType), "com.zelkgames.p2p.request_connection");
	// The payload given to Send appears unchanged under "p", with the session id and the number
	// around it.
	EXPECT_EQ(Utf8Of(First.Payload.GetBytes()), R"({"v":3,"g":"AQAAAAAAAAAAAAAAAAAAAA","i":0,"p":{"v":1,"m":3,"a":4,"s":"s","r":0}})");
	EXPECT_EQ(P2P.Signals()[1].Envelope.MessageId, 1);
	// Another session counts on its own.
	EXPECT_EQ(P2P.Signals()[2].Envelope.MessageId, 0);
	// One list for the remote user holds the unacknowledged messages of all its sessions: two of
	// session 1 and one of session 2.
	EXPECT_EQ(State()->SentSignals.Num(), 3);
	// Acknowledgements to this user are held back until this flag is set.
	EXPECT_TRUE(State()->bHandshakeSignalSent);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Verbose: Sent signaling data message to peer. LocalUserId=["));
	// The count includes the first send, so a message sent once shows 1 of 8.
	EXPECT_TRUE(Log.HasLineContaining("SessionGuid=[AQAAAAAAAAAAAAAAAAAAAA] MessageId=[1] Type=[com.zelkgames.p2p.connection_renegotiate] SentTimes=[1/8]"));
}

TEST_F(P2PSignalingTest, TheSeventeenthUnacknowledgedMessageWaitsAndHoldsBackOtherSessions)
{
	// Ids 0 to 15 go out at once and fill the limit of sixteen unacknowledged messages.
	for (int32 Index = 0; Index < 16; ++Index)
	{
		ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate));
	}
	FCapturedLogLines Log;
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate));
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Queuing signaling message for peer while waiting for message acknowledgment from peer."));
	// The id is given when the message is queued, not when it is sent: 16 is taken although the
	// send count is still 0. Numbers therefore follow the order of the Send calls.
	EXPECT_TRUE(Log.HasLineContaining("MessageId=[16] Type=[com.zelkgames.p2p.connection_renegotiate] SentTimes=[0/8]"));
	// Session 2 has nothing unacknowledged of its own, but the limit and the queue belong to the
	// remote user, so its message lines up behind the waiting one of session 1.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate, 2));
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Queuing signaling message for peer while waiting for older messages to be sent."));
	EXPECT_EQ(P2P.Messaging().Sent.Num(), 16);
	EXPECT_EQ(State()->NumQueued(), 2);

	// Ids 0 to 7 of session 1 acknowledged; session 2's records would stay.
	Receive(u"com.zelkgames.p2p.acknowledge_messages", Envelope(-1, u"{\"v\":1,\"i\":7}"));
	// An acknowledgement covers every id up to the one it names: 7 clears the eight records 0 to 7
	// and leaves 8 to 15.
	ASSERT_EQ(State()->SentSignals.Num(), 8);
	EXPECT_EQ(State()->SentSignals[0].MessageId, 8);
	// An acknowledgement is not numbered: the session still expects the peer's id 0.
	EXPECT_EQ(State()->SessionRecords.Find(FGlobalId(1, 0, 0, 0))->LastReceivedMessageId, -1);

	// The step is far too short for a resend, so whatever goes out now comes from the queue.
	Tick(0.01);
	ASSERT_EQ(P2P.Messaging().Sent.Num(), 18);
	EXPECT_EQ(P2P.Signals()[16].Envelope.MessageId, 16);
	EXPECT_TRUE(P2P.Signals()[17].Envelope.SessionGuid == FGlobalId(2, 0, 0, 0));
	EXPECT_EQ(State()->NumQueued(), 0);
	// The eight that remained and the two just sent, well within the limit.
	EXPECT_EQ(State()->SentSignals.Num(), 10);
	EXPECT_EQ(State()->SentSignals[9].SendCount, 1);

	Receive(u"com.zelkgames.p2p.acknowledge_messages", Envelope(-1, u"{\"v\":1,\"i\":16}"));
	// Id 16 clears session 1's records 8 to 16. Session 2's message has id 0, which is lower, yet
	// stays: an acknowledgement reaches only the session named in its envelope.
	ASSERT_EQ(State()->SentSignals.Num(), 1);
	EXPECT_TRUE(State()->SentSignals[0].SessionGuid == FGlobalId(2, 0, 0, 0));
}

TEST_F(P2PSignalingTest, AcknowledgementsOfBadShapeAreRefusedWithTheirWarnings)
{
	// One unacknowledged message with id 0, there to be removed by any acknowledgement that is
	// wrongly taken.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection));
	// A missing or wrongly typed "i" is an invalid payload; a payload version other than 1 or an
	// id below the permitted range is an invalid value. The two groups have different warnings.
	const struct
	{
		const char16_t* Payload;
		const char* Line;
	} Cases[] = {
		{u"{\"v\":1}", "Received signaling acknowledgment message with an invalid payload."},
		{u"{\"v\":1,\"i\":\"0\"}", "Received signaling acknowledgment message with an invalid payload."},
		{u"{\"v\":2,\"i\":0}", "Received signaling acknowledgment message with invalid or missing values."},
		{u"{\"v\":1,\"i\":-2}", "Received signaling acknowledgment message with invalid or missing values."},
	};
	for (const auto& Case : Cases)
	{
		FCapturedLogLines Log;
		Receive(u"com.zelkgames.p2p.acknowledge_messages", Envelope(-1, Case.Payload));
		EXPECT_TRUE(Log.HasLineContaining(std::string("LogQNVP2P: Warning: ") + Case.Line)) << Utf8Of(FString(Case.Payload));
	}
	// None of the four touched the record, so the message would still be resent.
	EXPECT_EQ(State()->SentSignals.Num(), 1);
}

TEST_F(P2PSignalingTest, AnUnacknowledgedMessageIsHandedOverEightTimesInAll)
{
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection));
	// Just short of the resend interval: only the first send has been attempted.
	Tick(4.9);
	EXPECT_EQ(P2P.Messaging().Attempts.Num(), 1);
	FCapturedLogLines Log;
	// More rounds than resending needs. Seven resends bring the count to eight, a later tick gives
	// the warning and drops the record, and the rounds left over would show any further attempt.
	for (int32 Round = 0; Round < 10; ++Round)
	{
		Tick(5.0);
	}
	EXPECT_EQ(P2P.Messaging().Attempts.Num(), 8);
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Resending signaling message for peer."));
	EXPECT_TRUE(Log.HasLineContaining("MessageId=[0] Type=[com.zelkgames.p2p.request_connection] SentTimes=[7/8]"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Reached maximum send attempts for signal message, will not try further."));
	EXPECT_TRUE(Log.HasLineContaining("MessageId=[0] Type=[com.zelkgames.p2p.request_connection] SentTimes=[8/8]"));
	// Once given up the record is gone, so it no longer takes a place under the limit on
	// unacknowledged messages.
	EXPECT_EQ(State()->SentSignals.Num(), 0);
}

TEST_F(P2PSignalingTest, MessagesWaitForMessagingAndForcedRelaysWaitForCredentials)
{
	FCapturedLogLines Log;
	// A refused first send goes to the queue.
	P2P.Messaging().bRefuse = true;
	// Send still gives true: the message was refused by messaging but is kept in the queue.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection));
	EXPECT_TRUE(Log.HasLineContaining(
		"LogQNVP2P: Warning: Failed to send signaling message for peer, adding to queue to be sent later. LocalUserId=["));
	P2P.Messaging().bRefuse = false;

	// Refusal is already switched off again, so from here the lost connection is the only thing
	// that holds messages back.
	P2P.Messaging().SetConnected(P2P.Local, false);
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection, 2));
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Queuing signaling message for peer while waiting for signal service to be ready."));
	// The queue is tried on each tick, but without a connection neither message leaves it.
	Tick(1.0);
	EXPECT_EQ(P2P.Messaging().Sent.Num(), 0);
	P2P.Messaging().SetConnected(P2P.Local, true);

	// The queue drains in order once messaging is up, each message sent once.
	Tick(0.1);
	ASSERT_EQ(P2P.Messaging().Sent.Num(), 2);
	EXPECT_TRUE(P2P.Signals()[0].Envelope.SessionGuid == FGlobalId(1, 0, 0, 0));
	EXPECT_TRUE(P2P.Signals()[1].Envelope.SessionGuid == FGlobalId(2, 0, 0, 0));
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Sending queued signaling message for peer."));
	EXPECT_EQ(State()->SentSignals.Num(), 2);
	// The refused first attempt was not counted: the message starts with one send, and so keeps
	// its full number of resends.
	EXPECT_EQ(State()->SentSignals[0].SendCount, 1);

	// Relays forced without credentials: every message waits, also through ticks, until they come.
	ASSERT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{QNV_P2P_SETRELAYCONTROL_API_LATEST, QNV_P2PRC_Forced}), QNV_Success);
	// The wait tested below exists only without credentials, so their absence is made certain
	// first.
	ASSERT_FALSE(P2P.Client->HasValidTurnCredentials());
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate, 3));
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate, 4));
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Queuing signaling message for peer while waiting for turn credentials to be ready."));
	Tick(0.1);
	EXPECT_EQ(State()->NumQueued(), 2);
	// A failed reply brings no credentials and must not release the queue; the messages go on
	// waiting.
	P2P.Client->OnTurnCredentialsReceived(nullptr, QNV_ServiceFailure);
	Tick(0.1);
	EXPECT_EQ(State()->NumQueued(), 2);
	QNVAuth::Schema::FTurnCredentialsResponse Reply;
	Reply.Username = FString(u"1:user");
	Reply.Password = FString(u"password");
	// The lifetime is in milliseconds, 600 seconds in all. That is why moving the clock by 1000
	// seconds further down makes the credentials expire.
	Reply.Ttl = 600000;
	P2P.Client->OnTurnCredentialsReceived(&Reply, QNV_Success);
	Tick(0.1);
	EXPECT_EQ(State()->NumQueued(), 0);
	// Two from the first part and the two released by the credentials.
	ASSERT_EQ(P2P.Messaging().Sent.Num(), 4);

	// With relays allowed nothing waits for credentials.
	ASSERT_EQ(P2P.Client->SetRelayControl(QNV_P2P_SetRelayControlOptions{QNV_P2P_SETRELAYCONTROL_API_LATEST, QNV_P2PRC_Allowed}), QNV_Success);
	// Past the lifetime of the credentials, so that the next message really is sent without valid
	// ones.
	GSignalingTestNow += 1000.0;
	ASSERT_FALSE(P2P.Client->HasValidTurnCredentials());
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate, 5));
	// Sent within the Send call itself; no tick was needed.
	EXPECT_EQ(P2P.Messaging().Sent.Num(), 5);
}

TEST_F(P2PSignalingTest, ReceivedMessagesAreTakenInOrderAndAcknowledgedInOneBatch)
{
	// This does two things for what follows: it gives Remote a signalling state holding session 1,
	// without which its messages would be dropped as a stranger's, and it sends a handshake
	// signal, without which no acknowledgement would go out.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::AcceptConnection));
	for (int64 Id = 0; Id <= 3; ++Id)
	{
		Receive(RenegotiateType, Envelope(Id));
	}
	// Points into the map and is used across several ticks. That holds because all messages here
	// belong to session 1, so no record is added or removed meanwhile.
	const FP2PSessionSignalingState* Session = State()->SessionRecords.Find(FGlobalId(1, 0, 0, 0));
	ASSERT_TRUE(Session);
	EXPECT_EQ(Session->LastReceivedMessageId, 3);
	ASSERT_TRUE(Session->AcknowledgementDueTime.HasValue());
	// The clock has not moved from 1000.0, so the batch time is 0.08 seconds.
	EXPECT_DOUBLE_EQ(Session->AcknowledgementDueTime.Get(), 1000.08);

	// One acknowledgement covers the four, once the batch time has passed.
	Tick(0.05);
	// The time is now 1000.05, before the due time of 1000.08; the next tick reaches 1000.10 and
	// sends.
	EXPECT_TRUE(SignalsOfType(EP2PSignalingMessageType::AcknowledgeMessages).IsEmpty());
	Tick(0.05);
	TArray<FSentSignal> Acknowledgements = SignalsOfType(EP2PSignalingMessageType::AcknowledgeMessages);
	ASSERT_EQ(Acknowledgements.Num(), 1);
	// Acknowledgements take no number and are not themselves acknowledged, or two clients would
	// answer each other without end.
	EXPECT_EQ(Acknowledgements[0].Envelope.MessageId, -1);
	// The highest id received in order stands for all four messages.
	EXPECT_EQ(Utf8Of(Acknowledgements[0].Envelope.Payload), R"({"v":1,"i":3})");
	EXPECT_FALSE(Session->AcknowledgementDueTime.HasValue());
	// Not kept for resending.
	EXPECT_EQ(State()->SentSignals.Num(), 1);

	// A gap: dropped, nothing scheduled. A repeat: dropped, but acknowledged again.
	Receive(RenegotiateType, Envelope(5));
	// Id 4 was expected, so 5 is dropped and not remembered. With no acknowledgement the peer
	// keeps it and sends it again later.
	EXPECT_EQ(Session->LastReceivedMessageId, 3);
	EXPECT_FALSE(Session->AcknowledgementDueTime.HasValue());
	Receive(RenegotiateType, Envelope(3));
	EXPECT_EQ(Session->LastReceivedMessageId, 3);
	// A repeat suggests that the earlier acknowledgement did not arrive. Were it not answered
	// again, the peer would keep resending until its attempts ran out.
	EXPECT_TRUE(Session->AcknowledgementDueTime.HasValue());
	Receive(RenegotiateType, Envelope(4));
	// The expected id is taken as usual, so the gap has done no lasting harm to the session.
	EXPECT_EQ(Session->LastReceivedMessageId, 4);

	// A refused acknowledgement stays due for the next tick.
	P2P.Messaging().bRefuse = true;
	Tick(0.1);
	// The due time is cleared only after messaging has taken the acknowledgement. Cleared before,
	// a refusal would lose it until the peer repeated itself.
	EXPECT_TRUE(Session->AcknowledgementDueTime.HasValue());
	P2P.Messaging().bRefuse = false;
	Tick(0.01);
	Acknowledgements = SignalsOfType(EP2PSignalingMessageType::AcknowledgeMessages);
	// The batch of ids up to 3 and this one; the refused attempt is not in the list.
	ASSERT_EQ(Acknowledgements.Num(), 2);
	EXPECT_EQ(Utf8Of(Acknowledgements[1].Envelope.Payload), R"({"v":1,"i":4})");
}

TEST_F(P2PSignalingTest, NoAcknowledgementGoesToAUserWeNeverSentAHandshake)
{
	// A peer (its connection of another session): a stranger's message would keep no record.
	ASSERT_TRUE(P2P.Accepted("s", 0, 5));
	Receive(RenegotiateType, Envelope(0));
	ASSERT_TRUE(State());
	// Long past the batch time, so only the missing handshake can be holding the acknowledgement
	// back.
	Tick(1.0);
	// Attempts includes refused ones, so this shows that nothing was even tried.
	EXPECT_EQ(P2P.Messaging().Attempts.Num(), 0);
	// Still due: it goes once the handshake has been sent.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection, 7));
	Tick(0.01);
	// The handshake went out under session 7 while the acknowledgement is for session 1: the flag
	// is kept for the remote user as a whole, not for each session.
	EXPECT_EQ(SignalsOfType(EP2PSignalingMessageType::AcknowledgeMessages).Num(), 1);
}

TEST_F(P2PSignalingTest, ReceivedMessagesFailingTheirChecksGiveTheirWarningsWithoutThePayload)
{
	const QNV_ProductUserId Third = ProductUserIdFromString(FString(u"00000000000000000000000000000c03"));
	struct FCase
	{
		const char16_t* Type;
		FString Envelope;
		QNV_ProductUserId From;
		const char* Line;
		bool bAcknowledged;
	};
	// The checks run in order, and each row fails at another one. The upper-case type in the last
	// row is reported as coming from an unknown peer, not as an invalid type, so types are matched
	// without regard to case.
	const FCase Cases[] = {
		{RenegotiateType, FString(u"{\"v\":2,\"g\":\"AQAAAAAAAAAAAAAAAAAAAA\",\"i\":0,\"p\":{\"v\":1}}"), nullptr,
			"LogQNVP2P: Warning: Received signaling message that is incompatible. LocalUserId=[", false},
		{RenegotiateType, FString(u"a=ice-pwd:secret"), nullptr,
			"LogQNVP2P: Warning: Received signaling message with an invalid payload format. LocalUserId=[", false},
		// Users without a peer: no record, so nothing to acknowledge.
		{u"com.zelkgames.p2p.unheard_of", Envelope(0), nullptr,
			"LogQNVP2P: Warning: Received signaling message with an invalid message type from peer. LocalUserId=[", false},
		{u"com.zelkgames.p2p.connection_offer", Envelope(0, u"{\"v\":1,\"d\":\"a=ice-pwd:secret\"}", 2), nullptr,
			"LogQNVP2P: Warning: Dropping peer session signal message from unknown peer. LocalUserId=[", false},
		{u"COM.ZELKGAMES.P2P.CONNECTION_OFFER", Envelope(0, u"{\"v\":1}", 5), Third,
			"LogQNVP2P: Warning: Dropping peer session signal message from unknown peer. LocalUserId=[", false},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		Receive(Case.Type, Case.Envelope, Case.From);
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("Payload=[<Redacted>]")) << Log.Text();
		// Two of the rows carry the text of a connection password. It must not reach the log
		// through any of the warnings, not even when the envelope could not be read.
		EXPECT_FALSE(Log.HasLineContaining("ice-pwd")) << Log.Text();
		const TStrongPtr<FP2PSignalingState> Sender = P2P.Client->FindSignalingState(P2P.Local, Case.From ? Case.From : P2P.Remote);
		FP2PSignalEnvelope Read;
		// The envelope is read again here to learn which session a record would be under. An
		// unreadable one names no session, so it counts as having no record.
		const bool bReadable = FP2PSignalEnvelope::Read(BytesOf(Utf8Of(Case.Envelope)), Read) == FP2PSignalEnvelope::EReadResult::Valid;
		const FP2PSessionSignalingState* Numbered = bReadable && Sender ? Sender->SessionRecords.Find(Read.SessionGuid) : nullptr;
		EXPECT_EQ(Numbered && Numbered->AcknowledgementDueTime.HasValue(), Case.bAcknowledged) << Utf8Of(Case.Envelope);
	}
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Num(), 0);
	// No row left anything behind: the client's total would also show a record under a session or
	// sender that the loop did not look at.
	EXPECT_EQ(P2P.Client->NumSignalingSessionRecords(), 0);

	// A peer's message of an unknown type is numbered, and so acknowledged, before it is refused.
	ASSERT_TRUE(P2P.Accepted("s", 0, 50));
	{
		FCapturedLogLines Log;
		Receive(u"com.zelkgames.p2p.unheard_of", Envelope(0, u"{\"v\":1}", 6));
		EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received signaling message with an invalid message type from peer.")) << Log.Text();
		// If the message were refused before it was numbered, id 1 of this session would look like
		// a gap, and one unknown type would block all later messages of the session.
		EXPECT_TRUE(State()->SessionRecords.Find(FGlobalId(6, 0, 0, 0))->AcknowledgementDueTime.HasValue());
	}
	// Takes the peer away again, so that the leave below comes from a user without one.
	P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Remove(P2P.Remote);

	// A leave from a user without a peer goes silently.
	FCapturedLogLines Log;
	Receive(u"com.zelkgames.p2p.leave_connection", Envelope(0, u"{\"v\":1}", 9));
	EXPECT_FALSE(Log.HasLineContaining("Warning")) << Log.Text();
}

TEST_F(P2PSignalingTest, TheRecipientIsTheHandlersUserAndAStrayOrSelfSenderIsDropped)
{
	ASSERT_TRUE(P2P.Accepted("s", 0, 5));
	// Addressed to another user, delivered to Local's handler: the state is Local's.
	FMessagingMessage Message;
	// Sender and addressee are both Remote here, so the only link to Local is the handler that the
	// message is delivered to.
	Message.FromId = P2P.Remote;
	Message.ToId = P2P.Remote;
	Message.MessageType = FString(RenegotiateType);
	Message.Payload = Envelope(0);
	P2P.Messaging().Deliver(P2P.Local, Message);
	EXPECT_TRUE(State());
	EXPECT_FALSE(P2P.Client->FindLocalPlayerState(P2P.Remote));

	// A user's own id and a null id are both unusable as a remote user and share one warning.
	const QNV_ProductUserId Senders[] = {P2P.Local, nullptr};
	for (const QNV_ProductUserId Sender : Senders)
	{
		FCapturedLogLines Log;
		Message.FromId = Sender;
		Message.ToId = P2P.Local;
		P2P.Messaging().Deliver(P2P.Local, Message);
		EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received signaling message with an invalid sender.")) << Log.Text();
		// The sender is refused before any state is made for it.
		EXPECT_FALSE(P2P.Client->FindSignalingState(P2P.Local, Sender));
	}
	// A request from Local to itself makes no peer.
	EXPECT_FALSE(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Find(P2P.Local));
}

TEST_F(P2PSignalingTest, IdleSessionsExpireOnlyOnceThePeerIsGone)
{
	// The request is acknowledged straight away, so that nothing is left to resend during the long
	// ticks below.
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection));
	Receive(u"com.zelkgames.p2p.acknowledge_messages", Envelope(-1, u"{\"v\":1,\"i\":0}"));
	// A peer (with a connection of another session, so that it stays) keeps the sessions however
	// idle.
	ASSERT_TRUE(P2P.Accepted("s", 0, 5));
	Tick(899.0);
	EXPECT_EQ(State()->SessionRecords.Num(), 1);
	// 901 idle seconds have now passed and the record is still there, since Remote is still a
	// peer.
	Tick(2.0);
	EXPECT_EQ(State()->SessionRecords.Num(), 1);

	// The peer goes: the next tick removes the session and, with its last session, the sender's
	// state.
	P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Remove(P2P.Remote);
	// The idle time ran out long ago and only the peer protected the session, so the shortest step
	// is enough.
	Tick(0.01);
	EXPECT_FALSE(State());

	// A later message of the session starts from id 0 each way.
	const int32 SentBefore = P2P.Messaging().Sent.Num();
	ASSERT_TRUE(Send(EP2PSignalingMessageType::ConnectionRenegotiate));
	// The sending count went with the record: without the expiry this would be id 1.
	EXPECT_EQ(P2P.Signals()[SentBefore].Envelope.MessageId, 0);
	Receive(RenegotiateType, Envelope(1));
	// The receiving count starts afresh too. It stands at -1, meaning that 0 comes next, so 1 is a
	// gap and is dropped until 0 has been taken.
	EXPECT_EQ(State()->SessionRecords.Find(FGlobalId(1, 0, 0, 0))->LastReceivedMessageId, -1);
	Receive(RenegotiateType, Envelope(0));
	EXPECT_EQ(State()->SessionRecords.Find(FGlobalId(1, 0, 0, 0))->LastReceivedMessageId, 0);
}

namespace
{
constexpr const char16_t* ValidRequest = u"{\"v\":1,\"m\":3,\"a\":4,\"s\":\"s\",\"r\":0}";

// Gives a distinct user for each number, as 32 hexadecimal digits: 1 becomes zeros ending in c001,
// and 201 ends in c0c9.
QNV_ProductUserId StrangerNumber(int32 Number)
{
	return ProductUserIdFromString(FString::Printf(u"%032x", 0xc000 + Number));
}
} // namespace

TEST_F(P2PSignalingTest, AStrangersSignalsKeepNoRecordUnlessTheyAskForAConnection)
{
	const QNV_ProductUserId Stranger = StrangerNumber(1);
	// Every kind of message under a new session id each time, as a flood would send them.
	for (uint32 Session = 1; Session <= 1500; ++Session)
	{
		Receive(RenegotiateType, Envelope(0, u"{\"v\":1}", Session), Stranger);
		Receive(u"com.zelkgames.p2p.acknowledge_messages", Envelope(-1, u"{\"v\":1,\"i\":0}", Session), Stranger);
		Receive(u"com.zelkgames.p2p.leave_connection", Envelope(0, u"{\"v\":1}", Session), Stranger);
		Receive(RequestType, Envelope(0, u"{\"v\":9,\"s\":\"s\",\"r\":0}", Session), Stranger);
	}
	EXPECT_FALSE(P2P.Client->FindSignalingState(P2P.Local, Stranger));
	EXPECT_EQ(P2P.Client->NumSignalingSessionRecords(), 0);
	EXPECT_EQ(P2P.Client->GetSignalingCounters().StrangerMessagesDropped, 6000u);
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Num(), 0);
	Tick(0.1);
	// With no records kept, the flood adds no work to later ticks either.
	EXPECT_EQ(P2P.Client->GetSignalingCounters().RecordsWalkedLastTick, 0u);

	// A valid request is the way in: the sender gets a record and a peer.
	Receive(RequestType, Envelope(0, ValidRequest, 7), Stranger);
	EXPECT_EQ(P2P.Client->NumSignalingSessionRecords(), 1);
	EXPECT_TRUE(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Find(Stranger));
}

TEST_F(P2PSignalingTest, SessionsPerSenderAndStrangersPerUserAreBoundedAndStrangersExpireInSeconds)
{
	const QNV_ProductUserId Stranger = StrangerNumber(1);
	const int32 MaxSessions = FP2PSignalingState::MaxSessionRecords;
	FCapturedLogLines Log;
	// Valid requests out of order (a gap: nothing is handed on) under ever new sessions, a second
	// apart: the sender keeps its most recent sessions only.
	for (uint32 Session = 1; Session <= 1000; ++Session)
	{
		// Id 1 in a session that expects 0 leaves a record, but the request is not handed on, so
		// the sender never becomes a peer and stays under the rules for strangers.
		Receive(RequestType, Envelope(1, ValidRequest, Session), Stranger);
		// Gives each session an age of its own, so it is certain which one is the least recent.
		// The whole loop takes one second, too short for any of them to expire.
		GSignalingTestNow += 0.001;
	}
	const TStrongPtr<FP2PSignalingState> Signaling = P2P.Client->FindSignalingState(P2P.Local, Stranger);
	ASSERT_TRUE(Signaling);
	EXPECT_EQ(Signaling->SessionRecords.Num(), MaxSessions);
	EXPECT_TRUE(Signaling->SessionRecords.Find(FGlobalId(1000, 0, 0, 0)));
	// The sessions kept are the last MaxSessions ones, so this is the newest of those dropped.
	// Together with the check above it fixes both ends of the range.
	EXPECT_FALSE(Signaling->SessionRecords.Find(FGlobalId(1000 - MaxSessions, 0, 0, 0)));
	EXPECT_EQ(P2P.Client->GetSignalingCounters().SessionsDropped, static_cast<uint64>(1000 - MaxSessions));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Dropped the least recently active signaling session of remote user, it has too many."));
	Tick(0.1);
	// The work of a tick is bounded by the records kept, not by the number of messages received.
	EXPECT_EQ(P2P.Client->GetSignalingCounters().RecordsWalkedLastTick, static_cast<uint64>(MaxSessions));

	// A peer's sessions have the same bound.
	ASSERT_TRUE(P2P.Accepted("s", 0, 5000));
	for (uint32 Session = 1; Session <= 200; ++Session)
	{
		// Ids from 10001 up stay clear of session 5000, which the peer's connection uses. Again id
		// 1 makes each message a gap that only leaves a record.
		Receive(RenegotiateType, Envelope(1, u"{\"v\":1}", 10000 + Session));
	}
	EXPECT_EQ(State()->SessionRecords.Num(), MaxSessions);

	// Many strangers: the user keeps the signalling of the most recent ones only.
	for (int32 Number = 2; Number <= 201; ++Number)
	{
		Receive(RequestType, Envelope(1, ValidRequest, 1), StrangerNumber(Number));
		GSignalingTestNow += 0.001;
	}
	EXPECT_TRUE(P2P.Client->FindSignalingState(P2P.Local, StrangerNumber(201)));
	EXPECT_FALSE(P2P.Client->FindSignalingState(P2P.Local, StrangerNumber(2)));
	// The one on top is Remote: as a peer it does not count against the limit on strangers and is
	// not dropped to make room.
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->SignalingStates.Num(), FP2PClient::MaxStrangersPerUser + 1);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Dropped the signaling of the least recently active remote user that is not a peer"));
	// Each remaining stranger has a single session, and Remote has its full MaxSessions. The first
	// stranger's many sessions are gone with its state, as it was the least recently active.
	EXPECT_EQ(P2P.Client->NumSignalingSessionRecords(), FP2PClient::MaxStrangersPerUser + MaxSessions);
	Tick(0.1);
	EXPECT_LE(P2P.Client->GetSignalingCounters().RecordsWalkedLastTick, static_cast<uint64>(FP2PClient::MaxStrangersPerUser + MaxSessions));

	// Seconds later every stranger's record is gone; the peer's stay.
	Tick(FP2PClient::StrangerSessionIdleLifetimeSeconds);
	// Strangers have a much shorter idle lifetime than the sessions of peers, so a burst of
	// requests frees its memory soon.
	EXPECT_EQ(P2P.Client->NumSignalingSessionRecords(), MaxSessions);
	EXPECT_EQ(P2P.Client->FindLocalPlayerState(P2P.Local)->SignalingStates.Num(), 1);
}

TEST_F(P2PSignalingTest, AStopOfTheNetworkDiscardsWhatWaitsUnsent)
{
	// With messaging down the request can only wait in the queue, which is what the stop has to
	// empty.
	P2P.Messaging().SetConnected(P2P.Local, false);
	ASSERT_TRUE(Send(EP2PSignalingMessageType::RequestConnection));
	ASSERT_TRUE(State());
	P2P.Client->ShutdownP2PNetwork();
	EXPECT_FALSE(State());
	P2P.Messaging().SetConnected(P2P.Local, true);
	Tick(0.1);
	// The connection is back and a tick has run, so a message that had survived the stop would
	// have been attempted here.
	EXPECT_EQ(P2P.Messaging().Attempts.Num(), 0);
}

namespace
{
// What the two callbacks below record. The callbacks are plain functions registered without client
// data, so the lists are global, and the fixture empties them before each test.
std::vector<std::string> GHandshakeRequests;
std::vector<int32> GHandshakeClosed;

void RecordHandshakeRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Info)
{
	GHandshakeRequests.push_back(Info->SocketId->SocketName);
}

void RecordHandshakeClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	GHandshakeClosed.push_back(Info->Reason);
}

// The handshake between Local (this client) and Remote (whose signals the test writes).
class P2PHandshakeTest : public P2PSignalingTest
{
protected:
	P2PHandshakeTest()
	{
		GHandshakeRequests.clear();
		GHandshakeClosed.clear();
		// The null stands where Listen passes a socket id: closures are recorded for Local without
		// naming a socket.
		QNV_P2P_AddNotifyPeerConnectionClosedOptions Closed = {1, P2P.Local, nullptr};
		P2P.Client->AddNotifyPeerConnectionClosed(Closed, nullptr, &RecordHandshakeClosed);
	}
	// Without this call a request for the socket is not announced and is left to expire; a test
	// that expects an entry in GHandshakeRequests has to listen first.
	void Listen(const char* SocketName)
	{
		const FP2PSocketId Id = Socket(SocketName);
		QNV_P2P_AddNotifyPeerConnectionRequestOptions Options = {1, P2P.Local, &Id};
		P2P.Client->AddNotifyPeerConnectionRequest(Options, nullptr, &RecordHandshakeRequest);
	}
	// A signal of Remote, numbered in order within its session.
	void FromRemote(const char16_t* Type, const char16_t* Payload, uint32 GuidWord)
	{
		// A new session starts at 0, as the map creates its entry with that value. The number goes
		// up even for a message the client will refuse, which matches the client: it numbers a
		// peer's message before judging its content.
		int64& Next = NextIds[GuidWord];
		Receive(Type, Envelope(Next++, Payload, GuidWord));
	}
	TStrongPtr<FRtcPeerConnectionInfo> ConnectionOf(const char* SocketName) const
	{
		// Looks up by socket and not by session, so it also finds a connection that has moved to
		// another session. Null when the peer or the connection is gone.
		const TStrongPtr<FRtcPeer> Peer = P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.FindCopy(P2P.Remote);
		return Peer ? Peer->FindConnectionBySocket(Socket(SocketName)) : TStrongPtr<FRtcPeerConnectionInfo>();
	}
	// Covers both directions: with a remote request waiting it answers with an acceptance, and
	// without one it opens the connection by sending a request.
	QNV_EResult Accept(const char* SocketName)
	{
		const FP2PSocketId Id = Socket(SocketName);
		return P2P.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, P2P.Local, P2P.Remote, &Id});
	}

	std::map<uint32, int64> NextIds;
};

constexpr const char16_t* AcceptType = u"com.zelkgames.p2p.accept_connection";
constexpr const char16_t* LeaveType = u"com.zelkgames.p2p.leave_connection";
} // namespace

TEST_F(P2PHandshakeTest, ARemoteRequestIsAnnouncedAcceptedAndEndedByTheRemoteLeaving)
{
	Listen("Match");
	FromRemote(RequestType, u"{\"v\":1,\"m\":3,\"a\":4,\"s\":\"match\",\"r\":5}", 7);
	// The listener named "Match" takes a request for "match", and the callback is given the
	// spelling the remote user sent.
	ASSERT_EQ(GHandshakeRequests, std::vector<std::string>{"match"});
	TStrongPtr<FRtcPeerConnectionInfo> Connection = ConnectionOf("Match");
	ASSERT_TRUE(Connection);
	EXPECT_TRUE(Connection->SessionGuid == FGlobalId(7, 0, 0, 0));
	// The remote request alone does not open the connection; the local user has to accept it
	// first.
	EXPECT_FALSE(Connection->IsOpenLocally());
	EXPECT_EQ(Connection->RemoteRouteId.Get(), 5);
	// The remote user offers 3 to 4, and the higher end is chosen.
	EXPECT_EQ(Connection->NegotiatedApiVersion.Get(), 4);

	ASSERT_EQ(Accept("Match"), QNV_Success);
	const TArray<FSentSignal> Accepts = SignalsOfType(EP2PSignalingMessageType::AcceptConnection);
	ASSERT_EQ(Accepts.Num(), 1);
	// The acceptance goes out under the session the remote user chose, so both sides know the
	// connection by the same id.
	EXPECT_TRUE(Accepts[0].Envelope.SessionGuid == FGlobalId(7, 0, 0, 0));
	EXPECT_EQ(Utf8Of(Accepts[0].Envelope.Payload), R"({"v":1,"m":3,"a":4,"r":0})");
	EXPECT_TRUE(Connection->IsAccepted());

	FromRemote(LeaveType, u"{\"v\":1}", 7);
	// The closure is reported once, with the reason that the other side ended it.
	EXPECT_EQ(GHandshakeClosed, std::vector<int32>{QNV_CCR_ClosedRemotely});
	EXPECT_FALSE(ConnectionOf("Match"));
}

TEST_F(P2PHandshakeTest, OurRequestIsAcceptedOnceAtTheVersionTheRemoteOffers)
{
	// No request is waiting, so this call sends ours.
	ASSERT_EQ(Accept("Game"), QNV_Success);
	ASSERT_TRUE(ConnectionOf("Game"));
	// Answered under the session our request went out with.
	FP2PSignalEnvelope Acceptance;
	// The client made up this session id, so it is read from the request that went out. FromRemote
	// cannot be used, as it builds its ids from a single word.
	Acceptance.SessionGuid = P2P.Signals()[0].Envelope.SessionGuid;
	Acceptance.MessageId = 0;
	Acceptance.Payload = FString(u"{\"v\":2,\"r\":9}");
	Receive(AcceptType, Acceptance.ToJson());
	// Found under the same session id: an acceptance keeps the session of the request.
	const TStrongPtr<FRtcPeerConnectionInfo> Accepted = P2P.Client->FindPeer(P2P.Local, P2P.Remote)->Connections.FindCopy(Acceptance.SessionGuid);
	ASSERT_TRUE(Accepted);
	EXPECT_TRUE(Accepted->IsAccepted());
	EXPECT_EQ(Accepted->RemoteRouteId.Get(), 9);
	// No range given: version 3.
	EXPECT_EQ(Accepted->NegotiatedApiVersion.Get(), 3);

	FCapturedLogLines Log;
	// Has to be the next number. With 0 again the message would be dropped as a repeat and never
	// reach the handshake code whose answer is tested here.
	Acceptance.MessageId = 1;
	Receive(AcceptType, Acceptance.ToJson());
	EXPECT_TRUE(Log.HasLineContaining("Verbose: Received connection accept notification for session already accepted. SessionGuid=["));
}

TEST_F(P2PHandshakeTest, HandshakeSignalsFailingTheirChecksGiveTheirWarnings)
{
	Listen("Match");
	// A request that is waiting and not accepted locally, under session 3. The rows below use it
	// as the known session; 4, 5 and 6 are unknown ones.
	FromRemote(RequestType, u"{\"v\":1,\"s\":\"Match\",\"r\":1}", 3);
	struct FCase
	{
		const char16_t* Type;
		const char16_t* Payload;
		uint32 GuidWord;
		const char* Line;
	};
	// Most rows fail on shape or values before the session matters. The two acceptances with a
	// good payload differ only in their session: 5 is unknown, while 3 is known but was never
	// accepted on this side.
	const FCase Cases[] = {
		{RequestType, u"{\"v\":1,\"r\":1}", 4, "Warning: Received malformed connection invitation. LocalUserId=["},
		{RequestType, u"{\"v\":1,\"s\":\"abcdefghijklmnopqrstuvwxyz0123456\",\"r\":1}", 4,
			"Warning: Received invalid connection invitation. LocalUserId=["},
		{AcceptType, u"{\"v\":1}", 4, "Warning: Received malformed connection accept notification. Payload=[<Redacted>]"},
		{AcceptType, u"{\"v\":1,\"m\":4,\"a\":3,\"r\":1}", 4, "Warning: Received invalid connection accept notification. Payload=[<Redacted>]"},
		{AcceptType, u"{\"v\":1,\"r\":1}", 5, "Warning: Received connection accept notification for unknown session id. SessionGuid=["},
		{AcceptType, u"{\"v\":1,\"r\":1}", 3, "Warning: Received connection accept notification for session not accepted. SessionGuid=["},
		{LeaveType, u"[]", 3, "Warning: Received malformed leave connection message. Payload=[<Redacted>]"},
		{LeaveType, u"{\"v\":2}", 3, "Warning: Received invalid leave connection message. Payload=[<Redacted>]"},
		{u"com.zelkgames.p2p.connection_offer", u"{\"v\":1}", 3, "Warning: Received malformed connection session description offer."},
		{u"com.zelkgames.p2p.connection_answer", u"{\"v\":1,\"d\":\"\"}", 3, "Warning: Received invalid connection session description answer."},
		{u"com.zelkgames.p2p.connection_candidate_addresses", u"{\"v\":1,\"c\":{}}", 6,
			"Warning: Received connection candidate address for unknown session id. SessionGuid=["},
		{u"com.zelkgames.p2p.connection_renegotiate", u"{\"v\":1}", 3,
			"Warning: Received connection renegotiation request for session not accepted. SessionGuid=["},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		// The numbers run on within each session, so every row gets past the numbering and fails
		// at its own check. A skipped id would drop it as a gap without the expected line.
		FromRemote(Case.Type, Case.Payload, Case.GuidWord);
		EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Case.Line << "\n" << Log.Text();
	}
	// The request stands untouched through all of it.
	ASSERT_TRUE(ConnectionOf("Match"));
	EXPECT_TRUE(ConnectionOf("Match")->SessionGuid == FGlobalId(3, 0, 0, 0));
	EXPECT_TRUE(GHandshakeClosed.empty());
}

TEST_F(P2PHandshakeTest, ARequestNoListenerTakesExpiresSilentlyAfterTheAcceptanceTimeout)
{
	FCapturedLogLines Log;
	FromRemote(RequestType, u"{\"v\":1,\"s\":\"Nobody\",\"r\":1}", 3);
	EXPECT_TRUE(Log.HasLineContaining("Log: Received connection invitation request for unknown socket. LocalUserId=["));
	// The connection is made although nobody listens, so the local user could still accept it
	// until the timeout.
	ASSERT_TRUE(ConnectionOf("Nobody"));
	// Unlike a request that a listener takes, this one leaves the remote route unset.
	EXPECT_FALSE(ConnectionOf("Nobody")->RemoteRouteId.HasValue());
	// The timeout lies between this tick, at 44.9 seconds, and the next, at 45.1.
	Tick(44.9);
	EXPECT_TRUE(ConnectionOf("Nobody"));
	Tick(0.2);
	EXPECT_FALSE(ConnectionOf("Nobody"));
	// The request was never announced, so its end is not announced either.
	EXPECT_TRUE(GHandshakeClosed.empty());
	// The peer went with its last connection, and the sender's signalling with its session once idle.
	EXPECT_FALSE(P2P.Client->FindPeer(P2P.Local, P2P.Remote));
}

TEST_F(P2PHandshakeTest, ANewSessionForAKnownSocketIsTakenByTheLesserUserAndReplacesAnUntakenRequest)
{
	// Both opened "Game": Local's id text is the lesser, so it moves to the remote's session and
	// accepts there.
	ASSERT_EQ(Accept("Game"), QNV_Success);
	// Both users have now asked for the same socket under different sessions. Deciding by the
	// order of the ids gives both sides the same answer without another exchange, so they end up
	// on one session.
	FromRemote(RequestType, u"{\"v\":1,\"m\":3,\"a\":4,\"s\":\"Game\",\"r\":2}", 8);
	TStrongPtr<FRtcPeerConnectionInfo> Connection = ConnectionOf("Game");
	ASSERT_TRUE(Connection);
	EXPECT_TRUE(Connection->SessionGuid == FGlobalId(8, 0, 0, 0));
	EXPECT_TRUE(Connection->IsAccepted());
	TArray<FSentSignal> Accepts = SignalsOfType(EP2PSignalingMessageType::AcceptConnection);
	// Local had already opened the socket, so the move to session 8 brings the acceptance with it;
	// Accept is not called again.
	ASSERT_EQ(Accepts.Num(), 1);
	EXPECT_TRUE(Accepts[0].Envelope.SessionGuid == FGlobalId(8, 0, 0, 0));

	// A request nobody accepted yet is replaced by one of a new session: announced again, under
	// the new id.
	Listen("Lobby");
	FromRemote(RequestType, u"{\"v\":1,\"s\":\"Lobby\",\"r\":3}", 10);
	FromRemote(RequestType, u"{\"v\":1,\"s\":\"Lobby\",\"r\":4}", 11);
	EXPECT_EQ(GHandshakeRequests, (std::vector<std::string>{"Lobby", "Lobby"}));
	Connection = ConnectionOf("Lobby");
	ASSERT_TRUE(Connection);
	EXPECT_TRUE(Connection->SessionGuid == FGlobalId(11, 0, 0, 0));
	// The route comes from the second request. The value 3 of the replaced one must not be left
	// behind.
	EXPECT_EQ(Connection->RemoteRouteId.Get(), 4);
	// Replacing a request is not a closure: the listener hears of the new one, and nothing reports
	// the end of the old one.
	EXPECT_TRUE(GHandshakeClosed.empty());
}
