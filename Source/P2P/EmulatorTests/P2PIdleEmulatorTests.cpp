// A connection of two product users through the C interface that carries nothing for a minute:
// neither user is told it was interrupted or closed (the peer connections judge the path by ICE
// consent, which an idle peer still answers), and a packet still crosses afterwards. Its own
// entry, P2PEmulatorTests.Idle, labelled RealTime: it waits through real time.
#include "MessagingEmulatorSupport.h"
#include "P2P/P2PClient.h"
#include "qnv_p2p.h"

#include <chrono>
#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
struct FIdleSeen
{
	QNV_ProductUserId UserA = nullptr;
	int32 Requests = 0;
	// "established", "interrupted" or "closed", per user.
	std::vector<std::string> A;
	std::vector<std::string> B;
	void Add(QNV_ProductUserId User, const char* What) { (User == UserA ? A : B).push_back(What); }
};

void SeeIdleRequest(const QNV_P2P_OnIncomingConnectionRequestInfo* Info)
{
	++static_cast<FIdleSeen*>(Info->ClientData)->Requests;
}
void SeeIdleEstablished(const QNV_P2P_OnPeerConnectionEstablishedInfo* Info)
{
	static_cast<FIdleSeen*>(Info->ClientData)->Add(Info->LocalUserId, "established");
}
void SeeIdleInterrupted(const QNV_P2P_OnPeerConnectionInterruptedInfo* Info)
{
	static_cast<FIdleSeen*>(Info->ClientData)->Add(Info->LocalUserId, "interrupted");
}
void SeeIdleClosed(const QNV_P2P_OnRemoteConnectionClosedInfo* Info)
{
	static_cast<FIdleSeen*>(Info->ClientData)->Add(Info->LocalUserId, "closed");
}

void IdleScenario()
{
	FEmulatorPlatform Running = StartMessagingPlatform();
	const FConnectRecorder LoggedA = LogInProductUser(Running, "p2p-idle-a-" + RunId());
	const FConnectRecorder LoggedB = LogInProductUser(Running, "p2p-idle-b-" + RunId());
	ASSERT_EQ(LoggedA.Result, QNV_Success);
	ASSERT_EQ(LoggedB.Result, QNV_Success);
	const QNV_ProductUserId A = LoggedA.User;
	const QNV_ProductUserId B = LoggedB.User;
	const QNV_HP2P P2P = QNV_Platform_GetP2PInterface(Running.Handle);
	ASSERT_NE(P2P, nullptr);
	FP2PClient& Client = *ComponentBehindHandle<FP2PClient>(P2P);
	ASSERT_NE(Client.GetNetworkManager(), nullptr);
	Client.GetNetworkManager()->SetAllowedAddresses({"127.0.0.1"});

	FIdleSeen Seen;
	Seen.UserA = A;
	QNV_P2P_SocketId Match = {QNV_P2P_SOCKETID_API_LATEST, "Idle"};
	const QNV_P2P_AddNotifyPeerConnectionRequestOptions Listen = {QNV_P2P_ADDNOTIFYPEERCONNECTIONREQUEST_API_LATEST, A, &Match};
	ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionRequest(P2P, &Listen, &Seen, &SeeIdleRequest), 0u);
	for (QNV_ProductUserId User : {A, B})
	{
		const QNV_P2P_AddNotifyPeerConnectionEstablishedOptions Up = {QNV_P2P_ADDNOTIFYPEERCONNECTIONESTABLISHED_API_LATEST, User, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionInterruptedOptions Down = {QNV_P2P_ADDNOTIFYPEERCONNECTIONINTERRUPTED_API_LATEST, User, nullptr};
		const QNV_P2P_AddNotifyPeerConnectionClosedOptions Closed = {QNV_P2P_ADDNOTIFYPEERCONNECTIONCLOSED_API_LATEST, User, nullptr};
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionEstablished(P2P, &Up, &Seen, &SeeIdleEstablished), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionInterrupted(P2P, &Down, &Seen, &SeeIdleInterrupted), 0u);
		ASSERT_NE(QNV_P2P_AddNotifyPeerConnectionClosed(P2P, &Closed, &Seen, &SeeIdleClosed), 0u);
	}
	const auto Send = [&](uint8_t Number) {
		uint8_t Bytes[2] = {Number, 0x5a};
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = QNV_P2P_SENDPACKET_API_LATEST;
		Options.LocalUserId = B;
		Options.RemoteUserId = A;
		Options.SocketId = &Match;
		Options.Channel = 1;
		Options.DataSizeBytes = sizeof(Bytes);
		Options.Data = Bytes;
		Options.bQueueUntilConnected = QNV_TRUE;
		Options.Reliability = QNV_P2PR_ReliableOrdered;
		return QNV_P2P_SendPacket(P2P, &Options);
	};
	std::vector<uint8_t> Arrived;
	const auto Drain = [&] {
		for (;;)
		{
			const QNV_P2P_ReceivePacketOptions Options = {QNV_P2P_RECEIVEPACKET_API_LATEST, A, 1200, nullptr};
			QNV_ProductUserId From = nullptr;
			QNV_P2P_SocketId Socket = {};
			uint8_t Channel = 0;
			uint8_t Bytes[1200] = {};
			uint32_t Written = 0;
			if (QNV_P2P_ReceivePacket(P2P, &Options, &From, &Socket, &Channel, Bytes, &Written) != QNV_Success)
			{
				return;
			}
			Arrived.push_back(Bytes[0]);
		}
	};

	ASSERT_EQ(Send(0), QNV_Success);
	ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Seen.Requests == 1; }));
	const QNV_P2P_AcceptConnectionOptions Accept = {QNV_P2P_ACCEPTCONNECTION_API_LATEST, A, B, &Match};
	ASSERT_EQ(QNV_P2P_AcceptConnection(P2P, &Accept), QNV_Success);
	const std::vector<std::string> Established = {"established"};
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
