// Relay through a real TURN server: coturn, started by the test on 127.0.0.1 with loopback peers
// allowed there only, and REST credentials (a "expiry:user" name and an HMAC password that holds
// "/" and "+"). With the relay-only policy both peers connect through it, the selected pair
// reports "relay", and coturn's log shows the allocations. A TURN server that never answers is
// reported to the observer and in a Warning when gathering ends.
#include "RtcTestPeers.h"
#include "RtcTurnServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace LibRtcTest;

TEST(RtcRelay, RelayOnlyPeersConnectThroughTurnAndReportARelayPair)
{
	FTurnServer Turn;
	ASSERT_TRUE(Turn.bReady) << "coturn did not start: " << Turn.LogText();
	const auto [User, Password] = Turn.Credentials();
	FPeerOptions Relayed;
	Relayed.Configuration.type = FPc::kRelay;
	Relayed.Configuration.servers.push_back({{"turn:127.0.0.1:" + std::to_string(Turn.Port) + "?transport=udp"}, User, Password});
	FCapturedRtcLog Log;
	FTestPeer Alice("Alice", Relayed);
	FTestPeer Bob("Bob", Relayed);
	ASSERT_EQ(ConnectPair(Alice, Bob), "") << Turn.LogText().substr(0, 4000);

	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		std::lock_guard Lock(Peer->Mutex);
		ASSERT_FALSE(Peer->SelectedPairs.empty()) << Peer->Name;
		EXPECT_EQ(Peer->SelectedPairs.back().selected_candidate_pair.remote.type, "relay") << Peer->Name;
		EXPECT_EQ(Peer->SelectedPairs.back().selected_candidate_pair.local.type, "relay") << Peer->Name;
		for (const std::string& Line : Peer->LocalCandidates)
		{
			EXPECT_NE(Line.find("typ relay"), std::string::npos) << "relay-only gathers relay candidates: " << Line;
		}
	}
	ASSERT_TRUE(SendBytes(Alice, 0, {4, 2}));
	ASSERT_TRUE(Bob.WaitFor([&] { return !Bob.Channels[0].Received.empty(); }));
	// The statistics name the relayed pair, with the protocol the TURN URL gives.
	TStrongPtr<FStatsCatcher> Catcher = MakeStrong<FStatsCatcher>(Alice.Signaling);
	Alice.Connection->GetStats(Catcher);
	const TStrongPtr<const RTCStatsReport> Report = Catcher->Wait();
	ASSERT_TRUE(Report);
	const RTCStats* Transport = nullptr;
	for (const RTCStats& Stats : *Report)
	{
		Transport = !Transport && Stats.type() == "transport" ? &Stats : Transport;
	}
	const std::string* PairId = Transport ? Transport->GetString("selectedCandidatePairId") : nullptr;
	const RTCStats* Pair = PairId ? Report->Get(*PairId) : nullptr;
	const RTCStats* Local = Pair && Pair->GetString("localCandidateId") ? Report->Get(*Pair->GetString("localCandidateId")) : nullptr;
	ASSERT_TRUE(Local && Local->type() == "local-candidate");
	ASSERT_TRUE(Local->GetString("candidateType") && Local->GetString("relayProtocol"));
	EXPECT_EQ(*Local->GetString("candidateType"), "relay");
	EXPECT_EQ(*Local->GetString("relayProtocol"), "udp");

	EXPECT_GE(Turn.NumAllocations(), 2u) << "coturn's log shows an allocation for each peer";
	// The password never reaches the layer's log, not even through GStreamer's lines.
	for (const std::string& Line : Log.Snapshot())
	{
		EXPECT_EQ(Line.find(Password), std::string::npos) << Line;
	}
}

TEST(RtcRelay, ATurnServerThatNeverAnswersIsReportedAsACandidateErrorAndAWarning)
{
	// A socket that holds the server's port and never reads: the requests go nowhere, as to a
	// dead relay behind a firewall that drops them.
	const int Silent = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in Address{};
	Address.sin_family = AF_INET;
	Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t Length = sizeof(Address);
	ASSERT_EQ(bind(Silent, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)), 0);
	ASSERT_EQ(getsockname(Silent, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
	const std::string Url = "turn:127.0.0.1:" + std::to_string(ntohs(Address.sin_port)) + "?transport=udp";
	FPeerOptions Relayed;
	Relayed.Configuration.type = FPc::kRelay;
	Relayed.Configuration.servers.push_back({{Url}, "1700000000:qnv", "never-used-password"});
	FCapturedRtcLog Log(LS_WARNING);
	FTestPeer Alice("Alice", Relayed);
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	std::string Offer;
	ASSERT_EQ(CreateDescription(Alice, true, false, Offer), "");
	ASSERT_EQ(ApplyDescription(Alice, true, SdpType::kOffer, Offer), "");
	ASSERT_TRUE(Alice.WaitFor([&] { return Alice.bGatheringComplete; }, 120)) << "gathering did not end";
	{
		std::lock_guard Lock(Alice.Mutex);
		EXPECT_EQ(Alice.CandidateErrors, std::vector<std::string>{Url + " 701"});
		EXPECT_TRUE(Alice.LocalCandidates.empty());
	}
	const std::vector<std::string> Lines = Log.Snapshot();
	EXPECT_NE(std::find(Lines.begin(), Lines.end(),
				  "The TURN server " + Url + " gave no relayed candidate: it did not answer or refused the allocation"),
		Lines.end());
	close(Silent);
}

TEST(RtcRelay, AnIdleRelayedPairStaysConnectedOnConsentChecksAlone)
{
	// The relayed pair's socket belongs to the TURN client: the consent answers that come back
	// through the relay, wrapped by the TURN server, are what keeps it connected when nobody
	// sends, past the receiving and the inactive time-outs alike.
	FTurnServer Turn;
	ASSERT_TRUE(Turn.bReady) << "coturn did not start: " << Turn.LogText();
	const auto [User, Password] = Turn.Credentials();
	FPeerOptions Relayed;
	Relayed.Configuration.type = FPc::kRelay;
	Relayed.Configuration.receiving_timeout = 1000;
	Relayed.Configuration.ice_inactive_timeout = 2000;
	Relayed.Configuration.servers.push_back({{"turn:127.0.0.1:" + std::to_string(Turn.Port) + "?transport=udp"}, User, Password});
	FTestPeer Alice("Alice", Relayed);
	FTestPeer Bob("Bob", Relayed);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	size_t Connected = 0;
	{
		std::lock_guard Lock(Alice.Mutex);
		Connected = Alice.IceStates.size();
	}
	// Five receiving time-outs without a message.
	EXPECT_FALSE(Alice.WaitFor([&] { return Alice.IceStates.size() > Connected; }, 5))
		<< ::testing::PrintToString(Alice.IceStates);
}
