// Relay through a real TURN server: coturn, started by the test on 127.0.0.1 with loopback peers
// allowed there only, and REST credentials (a "expiry:user" name and an HMAC password that holds
// "/" and "+"). With the relay-only policy both peers connect through it, the selected pair
// reports "relay", and coturn's log shows the allocations.
#include "RtcTestPeers.h"
#include "RtcTurnServer.h"

#include <gtest/gtest.h>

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

	EXPECT_GE(Turn.NumAllocations(), 2u) << "coturn's log shows an allocation for each peer";
	// The password never reaches the layer's log, not even through GStreamer's lines.
	for (const std::string& Line : Log.Snapshot())
	{
		EXPECT_EQ(Line.find(Password), std::string::npos) << Line;
	}
}
