// A connection of two product users through the C interface that carries nothing for a minute:
// neither user is told it was interrupted or closed (the peer connections judge the path by ICE
// consent, which an idle peer still answers), and a packet still crosses afterwards. Its own
// entry, P2PEmulatorTests.Idle, labelled RealTime: it waits through real time.
#include "MessagingEmulatorSupport.h"
#include "P2P/P2PClient.h"
#include "P2PConnectionReports.h"
#include "qnv_p2p.h"

#include <chrono>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
void IdleScenario()
{
	FEmulatorPlatform Running = StartMessagingPlatform();
	QNV_ProductUserId A = nullptr;
	QNV_ProductUserId B = nullptr;
	ASSERT_NO_FATAL_FAILURE(LogInPair(Running, "p2p-idle", A, B));
	const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
	ASSERT_NE(P2P, nullptr);
	FP2PClient& Client = *ComponentBehindHandle<FP2PClient>(P2P);
	ASSERT_NE(Client.GetNetworkManager(), nullptr);
	Client.GetNetworkManager()->SetAllowedAddresses({"127.0.0.1"});

	FConnectionReports Seen;
	QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Idle"};
	ASSERT_NO_FATAL_FAILURE(ListenForReports(P2P, A, B, Match, Seen));
	const auto Send = [&](uint8_t Number) { return SendNumbered(P2P, B, A, Match, 1, Number); };
	std::vector<uint8_t> Arrived;
	const auto Drain = [&] { ReceiveNumbered(P2P, A, Match, Arrived); };

	ASSERT_EQ(Send(0), QNV_Success);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Requests == 1; }));
	const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Match};
	ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
	const std::vector<std::string> Established = {"established 0 1"};
	ASSERT_TRUE(TickUntil(Running.Handle, [&] {
		Drain();
		return Seen.A == Established && Seen.B == Established && Arrived.size() == 1;
	}, 60)) << ::testing::PrintToString(Seen.A) << " " << ::testing::PrintToString(Seen.B);

	// A minute without a packet, the game ticking all along: nothing changes for either user.
	const bool bChanged = TickUntil(Running.Handle, [&] { return Seen.A.size() > 1 || Seen.B.size() > 1; }, 60);
	EXPECT_FALSE(bChanged) << ::testing::PrintToString(Seen.A) << " " << ::testing::PrintToString(Seen.B);
	ASSERT_EQ(Send(1), QNV_Success);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] {
		Drain();
		return Arrived.size() == 2;
	})) << "nothing crossed after the silence";
	StopPlatform(Running);
}

TEST(P2PIdleAgainstEmulator, AConnectionStaysEstablishedThroughAMinuteOfSilence)
{
	EXPECT_SCENARIO([] { IdleScenario(); });
}
} // namespace
