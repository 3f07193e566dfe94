// The analytics of the P2P client: the heartbeat's counts, "ConnectionStarted" before the request
// leaves, "ConnectionEnd" once per connection, and the NAT probe's outcomes mapped to the result,
// the NAT type and the "NatResult" event.
#include "P2PTestSupport.h"

#include <vector>

using namespace P2PTest;

namespace
{
using FRecorded = PlatformFakes::FRecordingAnalytics::FEvent;

// Flattens the attributes to "Name=Value" texts in the order they were recorded, so that comparing
// one vector checks the names, the values, their number and their order together.
std::vector<std::string> Pairs(const FRecorded& Event)
{
	std::vector<std::string> Out;
	for (const FEventAttribute& Attribute : Event.Attributes)
	{
		Out.push_back(Utf8Of(Attribute.Name) + "=" + Utf8Of(Attribute.Value));
	}
	return Out;
}

class P2PAnalyticsTest : public ::testing::Test
{
protected:
	PlatformFakes::FRecordingAnalytics& Analytics() const
	{
		return *PlatformFakes::ComponentAs<PlatformFakes::FRecordingAnalytics>(P2P.Platform->GetAnalytics());
	}
	// Answers with copies in the order of recording. A result is a snapshot: events recorded later
	// do not show up in it, so a test calls this again after each step it wants to see.
	std::vector<FRecorded> Named(const char* Name) const
	{
		std::vector<FRecorded> Out;
		for (const FRecorded& Event : Analytics().Events)
		{
			if (Utf8Of(Event.Name) == Name)
			{
				Out.push_back(Event);
			}
		}
		return Out;
	}

	// What a recording callback keeps: declared before the platform, so that it outlives the
	// platform's shutdown, whose last answers still record events.
	size_t SignalsWhenStarted = 99;
	FP2PPlatform P2P;
};
} // namespace

TEST_F(P2PAnalyticsTest, ConnectionStartedPrecedesTheRequestAndConnectionEndIsRecordedOnce)
{
	// Must be set before AcceptConnection. It samples the number of signal attempts at the moment
	// an event is recorded; 99 means "not sampled yet", so the first event sets the number and
	// later ones leave it alone.
	Analytics().OnRecord = [this] {
		if (SignalsWhenStarted == 99)
		{
			SignalsWhenStarted = static_cast<size_t>(P2P.Messaging().Attempts.Num());
		}
	};
	const FP2PSocketId Game = Socket("Game");
	ASSERT_EQ(P2P.Client->AcceptConnection(QNV_P2P_AcceptConnectionOptions{1, P2P.Local, P2P.Remote, &Game}), QNV_Success);
	EXPECT_EQ(SignalsWhenStarted, 0u);
	const std::vector<FRecorded> Started = Named("ConnectionStarted");
	ASSERT_EQ(Started.size(), 1u);
	// The expected id is taken from the signal that was sent, so the event and the request must
	// name the same session. Indexing the first signal relies on AcceptConnection having sent one.
	const std::string Guid = Utf8Of(P2P.Signals()[0].Envelope.SessionGuid.ToString(EGlobalIdFormat::Base64Url22));
	EXPECT_EQ(Pairs(Started[0]), (std::vector<std::string>{"SocketId=Game", "SessionGuid=" + Guid}));

	// The strong pointer is taken before the close, so the connection object stays usable for the
	// direct RecordConnectionEnd call below, whatever the close does to the peer's own records.
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = P2P.Client->FindPeer(P2P.Local, P2P.Remote)->FindConnectionBySocket(Game);
	ASSERT_TRUE(Connection);
	ASSERT_EQ(P2P.Client->CloseConnection(QNV_P2P_CloseConnectionOptions{1, P2P.Local, P2P.Remote, &Game}), QNV_Success);
	// A second end for a connection whose close has already recorded one. It must add no event,
	// and the recorded reason stays that of the close, "ClosedLocally", not the one for 6.
	P2P.Client->RecordConnectionEnd(*Connection, 6);
	const std::vector<FRecorded> Ended = Named("ConnectionEnd");
	ASSERT_EQ(Ended.size(), 1u);
	const std::vector<std::string> Attributes = Pairs(Ended[0]);
	ASSERT_EQ(Attributes.size(), 5u);
	EXPECT_EQ(Attributes[0], "SessionGuid=" + Guid);
	EXPECT_EQ(Attributes[1], "Reason=ClosedLocally");
	// rfind with position 0 matches at the very start alone, which makes it a starts-with test.
	// The duration after the "=" depends on how long the run took, so it is not compared.
	EXPECT_EQ(Attributes[2].rfind("SessionDurationSeconds=", 0), 0u);
	EXPECT_EQ(Attributes[3], "BytesSent=0");
	EXPECT_EQ(Attributes[4], "BytesReceived=0");
}

TEST_F(P2PAnalyticsTest, AnUnnamedReasonIsAnEmptyText)
{
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = P2P.Accepted("s", 1);
	// 6 is a reason without a name. The event is recorded all the same and keeps its "Reason"
	// attribute, with nothing after the "=", so the attributes behind it keep their positions.
	P2P.Client->RecordConnectionEnd(*Connection, 6);
	const std::vector<FRecorded> Ended = Named("ConnectionEnd");
	ASSERT_EQ(Ended.size(), 1u);
	EXPECT_EQ(Pairs(Ended[0])[1], "Reason=");
}

TEST_F(P2PAnalyticsTest, HeartbeatCountsPeersAndSocketsAndZeroesTheCounters)
{
	// Bytes but no peer: the call still returns true, records no event, and sets the counter back
	// to zero. These 10 bytes are therefore absent from the next heartbeat, which reports 7.
	P2P.Client->GetStatistics()->BytesSent = 10;
	EXPECT_TRUE(P2P.Client->RecordHeartbeatEvent());
	EXPECT_TRUE(Named("Heartbeat").empty());
	EXPECT_EQ(P2P.Client->GetStatistics()->BytesSent, 0);

	const TStrongPtr<FRtcPeer> Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
	Peer->AddConnection(Socket("Game"), FGlobalId(1, 0, 0, 0), 3, Peer->TakeRouteId(), TMaybe<uint8>(1));
	const QNV_ProductUserId Third = ProductUserIdFromString(FString(u"00000000000000000000000000000f05"));
	TStrongPtr<FRtcPeer> Other = P2P.Client->AddPeer(P2P.Local, Third);
	// The two connections have different session ids and socket names that differ in case alone.
	// The count expected below is 1, so "UniqueSessionsCount" follows the socket name without
	// regard to case, not the session id.
	Other->AddConnection(Socket("game"), FGlobalId(2, 0, 0, 0), 3, Other->TakeRouteId(), TMaybe<uint8>(1));
	P2P.Client->GetStatistics()->BytesSent = 7;
	P2P.Client->GetStatistics()->BytesReceived = 3;
	EXPECT_TRUE(P2P.Client->RecordHeartbeatEvent());
	std::vector<FRecorded> Beats = Named("Heartbeat");
	ASSERT_EQ(Beats.size(), 1u);
	EXPECT_EQ(Pairs(Beats[0]),
		(std::vector<std::string>{"UniquePeersCount=2", "UniqueSessionsCount=1", "BytesSent=7", "BytesReceived=3"}));

	// A peer gone in the interval counts once more, then no longer.
	Other = TStrongPtr<FRtcPeer>();
	// The test has let go of its own pointer first, so it does not keep the removed peer alive.
	// The next heartbeat must still report 2 peers, and the one after it 1.
	P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Remove(Third);
	EXPECT_TRUE(P2P.Client->RecordHeartbeatEvent());
	EXPECT_TRUE(P2P.Client->RecordHeartbeatEvent());
	Beats = Named("Heartbeat");
	// No bytes were counted since the first heartbeat, yet both calls added an event. A heartbeat
	// needs a peer to be recorded, not traffic.
	ASSERT_EQ(Beats.size(), 3u);
	EXPECT_EQ(Pairs(Beats[1])[0], "UniquePeersCount=2");
	EXPECT_EQ(Pairs(Beats[1])[1], "UniqueSessionsCount=1");
	EXPECT_EQ(Pairs(Beats[2])[0], "UniquePeersCount=1");
}

TEST_F(P2PAnalyticsTest, EveryProbeOutcomeMapsToAResultATypeAndTheEvent)
{
	using EStage = FP2PClient::ENatProbeStage;
	using EClass = FP2PClient::EStunNatClass;
	// One outcome of the probe and what it must become. A Type of -1 stands for "no type at all",
	// which differs from 0, the unknown type; a null Line means that no log line is checked.
	struct FCase
	{
		EStage Stage;
		int32 Status;
		TMaybe<int32> Class;
		QNV_EResult Result;
		int32 Type;
		const char* Line;
	};
	const FCase Cases[] = {
		{EStage::PreparationRefused, 0, TMaybe<int32>(), QNV_UnexpectedError, -1, nullptr},
		{EStage::PreparationFailed, 1, TMaybe<int32>(), QNV_UnexpectedError, -1, nullptr},
		{EStage::PreparationFailed, 2, TMaybe<int32>(), QNV_NoConnection, -1, nullptr},
		{EStage::PreparationFailed, 3, TMaybe<int32>(), QNV_NoConnection, -1, nullptr},
		{EStage::PreparationFailed, 4, TMaybe<int32>(), QNV_UnrecognizedResponse, -1, nullptr},
		{EStage::PreparationFailed, 9, TMaybe<int32>(), QNV_UnexpectedError, -1, nullptr},
		{EStage::ProbeFailed, 4, TMaybe<int32>(), QNV_UnrecognizedResponse, 0, "LogQNVP2P: Warning: Failed to determine NAT Type."},
		{EStage::ProbeSucceeded, 0, static_cast<int32>(EClass::None), QNV_Success, 1, "LogQNVP2P: Log: NAT Type was None"},
		{EStage::ProbeSucceeded, 0, static_cast<int32>(EClass::NonSymmetric), QNV_Success, 2, "LogQNVP2P: Log: NAT Type was Non-Symmetric"},
		{EStage::ProbeSucceeded, 0, static_cast<int32>(EClass::Symmetric), QNV_Success, 3, "LogQNVP2P: Log: NAT Type was Symmetric"},
		{EStage::ProbeSucceeded, 0, static_cast<int32>(EClass::Unknown), QNV_Success, 0, "LogQNVP2P: Warning: NAT Type was Unknown"},
		{EStage::ProbeSucceeded, 0, static_cast<int32>(EClass::Invalid), QNV_Success, 0, "LogQNVP2P: Warning: NAT Type was Invalid"},
		{EStage::ProbeSucceeded, 0, TMaybe<int32>(), QNV_Success, 0,
			"LogQNVP2P: Warning: Unable to accurately determine NAT type due to unusual network characteristics."},
	};
	// Static because the callback below captures nothing and gets no client data; it can reach a
	// static without either. It is cleared for each case.
	static std::vector<std::pair<int32, int32>> Answers;
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		QNV_EResult Result = QNV_Success;
		TMaybe<int32> Type;
		FP2PClient::MapNatProbeOutcome(Case.Stage, Case.Status, Case.Class, Result, Type);
		EXPECT_EQ(Result, Case.Result) << Case.Status;
		EXPECT_EQ(Type.HasValue() ? Type.Get() : -1, Case.Type) << Case.Status;
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
		}

		// The completion: the caller hears the result and the type (0 for none); the NAT type is
		// what came back, and the event marks each change.
		Answers.clear();
		// One client serves all the cases, so events pile up and each case starts from the NAT
		// type the case before it left. The check is on the difference, not on the total.
		const size_t EventsBefore = Named("NatResult").size();
		QNV_ENATType Before = QNV_NAT_Unknown;
		const bool bHadType = P2P.Client->GetNATType(QNV_P2P_GetNATTypeOptions{1}, Before) == QNV_Success;
		P2P.Client->AddPendingNatQuery(nullptr, [](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) {
			Answers.emplace_back(Info->ResultCode, Info->NATType);
		});
		P2P.Client->CompleteNatQuery(Result, Type);
		// The answer must be there as soon as CompleteNatQuery returns, and just once for the one
		// query that was waiting.
		ASSERT_EQ(Answers.size(), 1u);
		EXPECT_EQ(Answers[0].first, Case.Result);
		EXPECT_EQ(Answers[0].second, std::max(Case.Type, 0));
		QNV_ENATType After = QNV_NAT_Open;
		EXPECT_EQ(P2P.Client->GetNATType(QNV_P2P_GetNATTypeOptions{1}, After), Type.HasValue() ? QNV_Success : QNV_NotFound);
		// An event is due when a type appears, disappears or differs from the last. The first six
		// rows have no type before or after, so none is recorded; the types 0, 1, 2, 3, 0 that
		// follow record five; the last two rows stay at 0 and add nothing.
		const bool bChanged = bHadType != Type.HasValue() || (bHadType && static_cast<int32>(Before) != Type.Get());
		const std::vector<FRecorded> Events = Named("NatResult");
		ASSERT_EQ(Events.size(), EventsBefore + (bChanged ? 1 : 0)) << Case.Status;
		if (bChanged)
		{
			static const char* const Names[] = {"QNV_ENatType::Unknown", "QNV_ENatType::Open", "QNV_ENatType::Moderate", "QNV_ENatType::Strict"};
			EXPECT_EQ(Pairs(Events.back()), (std::vector<std::string>{"RequestStatus=" + std::to_string(static_cast<int32>(Case.Result)),
												std::string("NatType=") + Names[std::max(Case.Type, 0)]}));
		}
	}
}

TEST_F(P2PAnalyticsTest, TwoWaitingCallersHearTheOneProbeInCallOrder)
{
	static std::vector<int> Order;
	Order.clear();
	static int First = 1;
	static int Second = 2;
	// Both callers share this function and are told apart by the client data pointer alone. The
	// list and the two numbers are static, so the function can use them without a capture.
	auto Record = [](const QNV_P2P_OnQueryNATTypeCompleteInfo* Info) { Order.push_back(*static_cast<int*>(Info->ClientData)); };
	P2P.Client->AddPendingNatQuery(&First, Record);
	P2P.Client->AddPendingNatQuery(&Second, Record);
	P2P.Client->CompleteNatQuery(QNV_Success, TMaybe<int32>(2));
	EXPECT_EQ(Order, (std::vector<int>{1, 2}));
	// Usage is counted for each caller, not for each probe: one completion answers two queries and
	// gives two successes.
	EXPECT_EQ(P2P.Usage(u"QNV_P2P_QueryNATType", EApiUsageKind::Success), 2u);
}
