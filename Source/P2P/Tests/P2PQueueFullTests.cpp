// The incoming-queue-full handlers against the real signalling thread: a game that closes the
// flooding peer's connection from its handler, and a handler slow enough that frames arrive while
// it runs. Each runs under a watchdog: a deadlock ends the program with its name instead of
// hanging the suite. The scripted layer stands in for GStreamer; the thread and the client's own
// release of a peer connection are the real ones.
#include "P2PTestSupport.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace P2PTest;

namespace
{
// Ends the process when the scope is not left within the bound: a deadlocked thread cannot be
// failed and joined.
class FDeadlockWatchdog
{
public:
	explicit FDeadlockWatchdog(const char* InWhat)
		: What(InWhat)
		, Thread([this] {
			std::unique_lock Lock(Mutex);
			if (!Done.wait_for(Lock, std::chrono::seconds(120), [this] { return bDone; }))
			{
				std::fprintf(stderr, "Deadlock: %s did not return\n", What);
				std::fflush(stderr);
				std::_Exit(3);
			}
		})
	{
	}
	~FDeadlockWatchdog()
	{
		{
			std::lock_guard Lock(Mutex);
			bDone = true;
		}
		Done.notify_all();
		Thread.join();
	}
	FDeadlockWatchdog(const FDeadlockWatchdog&) = delete;
	FDeadlockWatchdog& operator=(const FDeadlockWatchdog&) = delete;

private:
	const char* What;
	std::mutex Mutex;
	std::condition_variable Done;
	bool bDone = false;
	std::thread Thread;
};

// Local has an accepted connection "Game" with Remote, whose peer connection was made on the
// signalling thread; the remote's route is 5. The test holds nothing of the peer but a weak
// reference, as a game holds nothing of it.
class P2PQueueFullConcurrency : public ::testing::Test
{
public:
	P2PQueueFullConcurrency()
	{
		const TStrongPtr<FRtcPeerConnectionInfo> Info = P2P.Accepted("Game", 5);
		const TStrongPtr<FRtcPeer> Peer = P2P.Client->FindPeer(P2P.Local, P2P.Remote);
		Peer->PeerConnection->AssignSessionGuid(FGlobalId(1, 0, 0, 0));
		WeakPeer = Peer;
		P2P.Settle();
		Made = P2P.Factory().Connections.back();
		Handle = P2P.Client;
	}

	// A frame of Remote on the reliable unordered channel, as the layer hands it over on the
	// signalling thread.
	static void DeliverOnSignalingThread(FScriptedPeerConnection& Connection, size_t Payload)
	{
		std::vector<uint8> Frame(Payload + 2, 7);
		Frame[0] = 5;
		Frame[1] = 0;
		if (FScriptedDataChannel* Channel = Connection.Channel("RU"); Channel && Channel->Observer)
		{
			Channel->Observer->OnMessage(LibRtc::DataBuffer(std::move(Frame), true));
		}
	}
	void Deliver(size_t Payload)
	{
		FScriptedPeerConnection* Connection = Made.Get();
		P2P.Client->GetSignalingThread()->BlockingCall([Connection, Payload] { DeliverOnSignalingThread(*Connection, Payload); });
	}
	QNV_HP2P P2PHandle() { return reinterpret_cast<QNV_HP2P>(&Handle); }
	FP2PPacketQueueInfo& Accounting() { return *P2P.Client->GetPacketQueueAccounting(); }

	// A queued packet of 100 bytes (180 counted) and a second frame (140) that fits the limit of
	// 340 as a frame but not once sorted (180 + 180): the tick calls the handlers for it.
	void FillToTheHandlers()
	{
		Accounting().SetLimits(340, 0);
		Deliver(100);
		P2P.Client->Tick(0.0f);
		Deliver(100);
		ASSERT_EQ(Accounting().Read().IncomingBytes, 320u);
		ASSERT_FALSE(P2P.Client->FindLocalPlayerState(P2P.Local)->IsIncomingQueueFull());
	}

	FP2PPlatform P2P;
	TWeakRef<FRtcPeer> WeakPeer;
	TStrongPtr<FScriptedPeerConnection> Made;
	TStrongPtr<IComponent> Handle;
};

struct FClosingGame
{
	QNV_HP2P Handle = nullptr;
	FP2PPlatform* P2P = nullptr;
	FScriptedPeerConnection* Connection = nullptr;
	TWeakRef<FRtcPeer> Peer;
	int32 Calls = 0;
	QNV_EResult Closed = QNV_UnexpectedError;
	bool bPeerAliveInHandler = false;
};
} // namespace

TEST_F(P2PQueueFullConcurrency, AGameThatClosesTheFloodingPeerFromItsHandlerDoesNotDeadlock)
{
	FillToTheHandlers();
	FClosingGame Game{P2PHandle(), &P2P, Made.Get(), WeakPeer};
	const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions Options = {1};
	ASSERT_NE(P2P.Client->AddNotifyIncomingPacketQueueFull(Options, &Game,
				  [](const QNV_P2P_OnIncomingPacketQueueFullInfo* Info) {
					  FClosingGame& Game = *static_cast<FClosingGame*>(Info->ClientData);
					  ++Game.Calls;
					  // The peer sends on: its next frame is on its way to the signalling thread
					  // as the game closes the connection.
					  FScriptedPeerConnection* Connection = Game.Connection;
					  Game.P2P->Client->GetSignalingThread()->PostTask([Connection] { DeliverOnSignalingThread(*Connection, 1); });
					  const QNV_P2P_SocketId Socket = P2PTest::Socket("Game");
					  const QNV_P2P_CloseConnectionOptions Close = {1, Info->LocalUserId, Game.P2P->Remote, &Socket};
					  Game.Closed = QNV_P2P_CloseConnection(Game.Handle, &Close);
					  Game.bPeerAliveInHandler = static_cast<bool>(Game.Peer.Acquire());
				  }),
		0u);
	{
		FDeadlockWatchdog Watchdog("a tick whose queue-full handler closes the connection");
		P2P.Client->Tick(0.0f);
	}
	EXPECT_EQ(Game.Calls, 1);
	EXPECT_EQ(Game.Closed, QNV_Success);
	// Gone from the user's peers at once, released only once the tick's callbacks were over.
	EXPECT_TRUE(Game.bPeerAliveInHandler);
	EXPECT_FALSE(P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Find(P2P.Remote));
	EXPECT_FALSE(WeakPeer.Acquire());
	EXPECT_EQ(P2P.Client->NumPeersLeaving(), 0);
	EXPECT_TRUE(Made->bClosed);

	// Every count comes back: the frame that arrived during the handler goes as a stranger's, the
	// packet queued before the close stays for the game to read.
	P2P.Settle();
	P2P.Client->FindLocalPlayerState(P2P.Local)->ProcessAsyncPackets(10);
	const FP2PPacketQueueInfo::FSnapshot Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingBytes, 180u);
	EXPECT_EQ(Counts.IncomingPackets, 1u);
}

TEST_F(P2PQueueFullConcurrency, AFrameArrivingDuringASlowHandlerIsTakenWithoutWaitingForIt)
{
	FillToTheHandlers();
	struct FSlowGame
	{
		P2PQueueFullConcurrency* Test;
		uint64 PacketsBefore = 0;
		uint64 PacketsAfter = 0;
	};
	FSlowGame Game{this};
	const QNV_P2P_AddNotifyIncomingPacketQueueFullOptions Options = {1};
	P2P.Client->AddNotifyIncomingPacketQueueFull(Options, &Game, [](const QNV_P2P_OnIncomingPacketQueueFullInfo* Info) {
		FSlowGame& Game = *static_cast<FSlowGame*>(Info->ClientData);
		// The handler does not return before the signalling thread has taken a frame.
		Game.PacketsBefore = Game.Test->Accounting().Read().IncomingPackets;
		Game.Test->Deliver(1);
		Game.PacketsAfter = Game.Test->Accounting().Read().IncomingPackets;
	});
	{
		FDeadlockWatchdog Watchdog("a tick whose queue-full handler waits for a frame");
		P2P.Client->Tick(0.0f);
	}
	EXPECT_EQ(Game.PacketsAfter, Game.PacketsBefore + 1);
}
