// The outgoing path: SendPacket to a connected peer frames each packet [route][channel][payload]
// onto the data channel of its reliability, on a thread the test gives for the RTC signalling
// thread; at most 250 frames a run; a full channel buffer or a closed channel holds frames without
// loss; a peer connection without a PeerConnection keeps the packet waiting for the connection.
#include "P2PTestSupport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace P2PTest;

namespace
{
std::vector<uint8> Bytes(const TArray<uint8>& Array)
{
	return std::vector<uint8>(Array.begin(), Array.end());
}

// The RTC signalling thread as the test runs it: posted tasks wait until the test runs them, each
// on a thread of its own.
struct FPostedTasks
{
	std::mutex Mutex;
	std::deque<TCallable<void()>> Tasks;

	FRtcTaskPoster Poster()
	{
		return [this](TCallable<void()>&& Task) {
			std::lock_guard Lock(Mutex);
			Tasks.push_back(std::move(Task));
		};
	}
	size_t Num()
	{
		std::lock_guard Lock(Mutex);
		return Tasks.size();
	}
	// Runs the oldest task on another thread; false when none waits.
	bool RunOne()
	{
		TCallable<void()> Task;
		{
			std::lock_guard Lock(Mutex);
			if (Tasks.empty())
			{
				return false;
			}
			Task = std::move(Tasks.front());
			Tasks.pop_front();
		}
		std::thread Runner([&Task] { Task.Invoke(); });
		Runner.join();
		return true;
	}
};

class P2POutgoingConcurrency : public ::testing::Test
{
protected:
	P2POutgoingConcurrency()
	{
		Connection = P2P.Accepted("s", 4);
		Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
		Peer->PeerConnection->State = ERtcPeerConnectionState::Connected;
		Proxy().bHasPeerConnection = true;
		Proxy().SetPoster(Tasks.Poster());
	}

	FRtcPeerConnectionAsyncProxy& Proxy() { return *Peer->PeerConnection->Proxy; }

	QNV_EResult Send(uint8 Channel, int32 Reliability, uint32 Size, uint8 First = 0, bool bQueue = true)
	{
		std::vector<uint8> Payload(Size, 0x5A);
		if (Size != 0)
		{
			Payload[0] = First;
		}
		const FP2PSocketId Id = Socket("s");
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = 2;
		Options.LocalUserId = P2P.Local;
		Options.RemoteUserId = P2P.Remote;
		Options.SocketId = &Id;
		Options.Channel = Channel;
		Options.DataSizeBytes = Size;
		Options.Data = Payload.data();
		Options.bQueueUntilConnected = bQueue ? 1 : 0;
		Options.Reliability = static_cast<QNV_EPacketReliability>(Reliability);
		return P2P.Client->SendPacket(Options);
	}

	// A 1-byte packet of Marker on SocketName, channel 1, reliable ordered; without automatic
	// acceptance, so that a socket without an open connection answers QNV_NoConnection.
	QNV_EResult SendOn(const char* SocketName, uint8 Marker) { return SendOnRecord(Socket(SocketName), Marker); }

	// The same packet on a socket record as given, version and every byte of it.
	QNV_EResult SendOnRecord(const QNV_P2P_SocketId& Record, uint8 Marker)
	{
		QNV_P2P_SendPacketOptions Options = {};
		Options.ApiVersion = 3;
		Options.LocalUserId = P2P.Local;
		Options.RemoteUserId = P2P.Remote;
		Options.SocketId = &Record;
		Options.Channel = 1;
		Options.DataSizeBytes = 1;
		Options.Data = &Marker;
		Options.Reliability = QNV_P2PR_ReliableOrdered;
		Options.bDisableAutoAccept = 1;
		return P2P.Client->SendPacket(Options);
	}

	// The route byte of every frame sent so far on the reliable ordered channel, after a run.
	std::vector<uint8> SentRoutes()
	{
		while (Tasks.RunOne())
		{
		}
		std::vector<uint8> Routes;
		for (const TArray<uint8>& Frame : Proxy().ReliableOrderedChannel.SentFrames)
		{
			Routes.push_back(Frame[0]);
		}
		return Routes;
	}

	TStrongPtr<FRtcPeerConnectionInfo> AddAccepted(const char* SocketName, uint32 GuidWord)
	{
		return Peer->AddConnection(Socket(SocketName), FGlobalId(GuidWord, 0, 0, 0),
			FRtcPeerConnectionInfo::AcceptedLocally | FRtcPeerConnectionInfo::AcceptedRemotely, Peer->TakeRouteId(), TMaybe<uint8>(9));
	}

	FP2PPacketQueueInfo::FSnapshot Counts() { return P2P.Client->GetPacketQueueAccounting()->Read(); }

	FP2PPlatform P2P;
	FPostedTasks Tasks;
	TStrongPtr<FRtcPeerConnectionInfo> Connection;
	TStrongPtr<FRtcPeer> Peer;
};
} // namespace

TEST_F(P2POutgoingConcurrency, FramesReachTheChannelOfTheirReliability)
{
	ASSERT_EQ(Send(9, 2, 3, 0xA1), QNV_Success);
	ASSERT_EQ(Send(8, 1, 2, 0xB2), QNV_Success);
	ASSERT_EQ(Send(7, 0, 1, 0xC3), QNV_Success);
	ASSERT_EQ(Send(6, 0, 0), QNV_Success);
	// One run is posted for them all.
	EXPECT_EQ(Tasks.Num(), 1u);
	EXPECT_EQ(Counts().OutgoingPackets, 4u);
	ASSERT_TRUE(Tasks.RunOne());
	const uint8 Route = Connection->LocalRouteId.Get();
	ASSERT_EQ(Proxy().ReliableOrderedChannel.SentFrames.Num(), 1);
	EXPECT_EQ(Bytes(Proxy().ReliableOrderedChannel.SentFrames[0]), (std::vector<uint8>{Route, 9, 0xA1, 0x5A, 0x5A}));
	ASSERT_EQ(Proxy().ReliableUnorderedChannel.SentFrames.Num(), 1);
	EXPECT_EQ(Bytes(Proxy().ReliableUnorderedChannel.SentFrames[0]), (std::vector<uint8>{Route, 8, 0xB2, 0x5A}));
	ASSERT_EQ(Proxy().UnreliableChannel.SentFrames.Num(), 2);
	EXPECT_EQ(Bytes(Proxy().UnreliableChannel.SentFrames[0]), (std::vector<uint8>{Route, 7, 0xC3}));
	EXPECT_EQ(Bytes(Proxy().UnreliableChannel.SentFrames[1]), (std::vector<uint8>{Route, 6}));
	EXPECT_EQ(Counts().OutgoingPackets, 0u);
	EXPECT_EQ(Counts().OutgoingBytes, 0u);
	EXPECT_EQ(Connection->BytesSent, 6);
	EXPECT_EQ(Tasks.Num(), 0u);
}

TEST_F(P2POutgoingConcurrency, ARunSendsAtMost250FramesAndPostsTheRest)
{
	for (int32 Index = 0; Index < 600; ++Index)
	{
		ASSERT_EQ(Send(1, 2, 4, static_cast<uint8>(Index)), QNV_Success);
	}
	const int32 Expected[] = {250, 500, 600};
	for (const int32 Total : Expected)
	{
		ASSERT_TRUE(Tasks.RunOne());
		EXPECT_EQ(Proxy().ReliableOrderedChannel.SentFrames.Num(), Total);
	}
	EXPECT_FALSE(Tasks.RunOne());
	for (int32 Index = 0; Index < 600; ++Index)
	{
		EXPECT_EQ(Proxy().ReliableOrderedChannel.SentFrames[Index][2], static_cast<uint8>(Index));
	}
	EXPECT_EQ(Counts().OutgoingPackets, 0u);
}

TEST_F(P2POutgoingConcurrency, AFullBufferOrAClosedChannelHoldsFramesWithoutLoss)
{
	Proxy().ReliableOrderedChannel.BufferedAmount = FRtcPeerConnectionDataChannel::MaxBufferedAmount - 5;
	Proxy().UnreliableChannel.ChannelState = FRtcPeerConnectionDataChannel::Closed;
	ASSERT_EQ(Send(0, 2, 10), QNV_Success);
	ASSERT_TRUE(Tasks.RunOne());
	EXPECT_EQ(Proxy().ReliableOrderedChannel.SentFrames.Num(), 0);
	EXPECT_EQ(Counts().OutgoingPackets, 1u);
	EXPECT_EQ(Tasks.Num(), 0u) << "a held frame does not spin the thread";

	// The buffer drains: the frame goes, then the next one meets the closed channel.
	Proxy().ReliableOrderedChannel.BufferedAmount = 0;
	ASSERT_EQ(Send(0, 0, 10), QNV_Success);
	ASSERT_TRUE(Tasks.RunOne());
	EXPECT_EQ(Proxy().ReliableOrderedChannel.SentFrames.Num(), 1);
	EXPECT_EQ(Proxy().UnreliableChannel.SentFrames.Num(), 0);
	EXPECT_EQ(Counts().OutgoingPackets, 1u);

	Proxy().UnreliableChannel.ChannelState = FRtcPeerConnectionDataChannel::Open;
	std::thread([this] { Proxy().Kick(); }).join();
	ASSERT_TRUE(Tasks.RunOne());
	EXPECT_EQ(Proxy().UnreliableChannel.SentFrames.Num(), 1);
	EXPECT_EQ(Counts().OutgoingPackets, 0u);
	EXPECT_EQ(Counts().OutgoingBytes, 0u);
}

TEST_F(P2POutgoingConcurrency, WithoutAPeerConnectionThePacketWaitsForTheConnection)
{
	Proxy().bHasPeerConnection = false;
	FCapturedLogLines Log;
	ASSERT_EQ(Send(3, 1, 20, 0x11), QNV_Success);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Failed to SendData, we have no PeerConnection. LocalUserId=["));
	ASSERT_EQ(Connection->PendingOutgoingPackets.size(), 1u);
	EXPECT_EQ(Counts().OutgoingPackets, 1u);
	EXPECT_EQ(Counts().OutgoingBytes, 20u + 24u);
	EXPECT_EQ(Tasks.Num(), 0u);

	// Once the PeerConnection is there, the tick hands it over.
	Proxy().bHasPeerConnection = true;
	P2P.Client->Tick(0.0f);
	EXPECT_TRUE(Connection->PendingOutgoingPackets.empty());
	ASSERT_TRUE(Tasks.RunOne());
	ASSERT_EQ(Proxy().ReliableUnorderedChannel.SentFrames.Num(), 1);
	EXPECT_EQ(Proxy().ReliableUnorderedChannel.SentFrames[0][2], 0x11);
	EXPECT_EQ(Counts().OutgoingPackets, 0u);
	EXPECT_EQ(Counts().OutgoingBytes, 0u);
}

// The frames' queue nodes come back to the sending side once sent and carry later frames: frames
// longer and shorter than the ones a node carried before come out whole, with their own bytes and
// length, round after round (more frames a round than the nodes kept), and the counts return to 0.
TEST_F(P2POutgoingConcurrency, FramesOfChangingSizesComeOutWholeAsTheQueueReusesItsNodes)
{
	const uint32 Sizes[] = {3, 1170, 0, 40, 1170, 1};
	int32 Sent = 0;
	for (const uint32 Size : Sizes)
	{
		SCOPED_TRACE(testing::Message() << "size " << Size);
		for (int32 Index = 0; Index < 20; ++Index)
		{
			ASSERT_EQ(Send(5, 2, Size, static_cast<uint8>(Index)), QNV_Success);
		}
		ASSERT_TRUE(Tasks.RunOne());
		const TArray<TArray<uint8>>& Frames = Proxy().ReliableOrderedChannel.SentFrames;
		ASSERT_EQ(Frames.Num(), Sent + 20);
		for (int32 Index = 0; Index < 20; ++Index)
		{
			const TArray<uint8>& Frame = Frames[Sent + Index];
			ASSERT_EQ(Frame.Num(), static_cast<int32>(Size) + 2);
			EXPECT_EQ(Frame[1], 5);
			if (Size != 0)
			{
				EXPECT_EQ(Frame[2], static_cast<uint8>(Index));
				EXPECT_EQ(Frame[Frame.Num() - 1], Size == 1 ? static_cast<uint8>(Index) : 0x5A);
			}
		}
		Sent += 20;
		EXPECT_EQ(Counts().OutgoingPackets, 0u);
		EXPECT_EQ(Counts().OutgoingBytes, 0u);
	}
}

// A packet goes on the connection and peer its socket and users have at that moment, whatever the
// packet before it found: each change of the connections or peers between two packets is seen by
// the second one.
TEST_F(P2POutgoingConcurrency, EachPacketFindsTheConnectionItsSocketHasNow)
{
	const uint8 First = Connection->LocalRouteId.Get();
	ASSERT_EQ(SendOn("s", 1), QNV_Success);

	// Another socket in between, then the first again; its name in other letters is the same socket.
	const uint8 Second = AddAccepted("t", 2)->LocalRouteId.Get();
	ASSERT_NE(Second, First);
	ASSERT_EQ(SendOn("t", 2), QNV_Success);
	ASSERT_EQ(SendOn("s", 3), QNV_Success);
	ASSERT_EQ(SendOn("S", 4), QNV_Success);
	EXPECT_EQ(SentRoutes(), (std::vector<uint8>{First, Second, First, First}));

	// The socket's connection goes: nothing is sent on it (the connection is still held here).
	Peer->RemoveConnection(FGlobalId(1, 0, 0, 0));
	EXPECT_EQ(SendOn("s", 5), QNV_NoConnection);
	EXPECT_EQ(SendOn("t", 6), QNV_Success);
	EXPECT_EQ(SendOn("s", 7), QNV_NoConnection);

	// A new connection on the socket takes its packets.
	const uint8 Third = AddAccepted("s", 3)->LocalRouteId.Get();
	ASSERT_NE(Third, First);
	ASSERT_EQ(SendOn("s", 8), QNV_Success);
	EXPECT_EQ(SentRoutes(), (std::vector<uint8>{First, Second, First, First, Second, Third}));
}

TEST_F(P2POutgoingConcurrency, APeerThatLeftTakesNoMorePackets)
{
	struct FCase
	{
		const char* What;
		void (*Change)(FP2PPlatform&);
	};
	const FCase Cases[] = {
		{"the peer taken out of the user's peers",
			[](FP2PPlatform& P2P) { P2P.Client->FindLocalPlayerState(P2P.Local)->Peers.Remove(P2P.Remote); }},
		{"the peer removed as the tick does it",
			[](FP2PPlatform& P2P) { P2P.Client->RemovePeerLater(*P2P.Client->FindLocalPlayerState(P2P.Local), P2P.Remote); }},
		{"the user's state gone and made again",
			[](FP2PPlatform& P2P) {
				P2P.Client->OnConnectLoginStatusChanged(P2P.Local, 2, 0);
				P2P.Client->OnConnectLoginStatusChanged(P2P.Local, 0, 2);
			}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		if (!P2P.Client->FindPeer(P2P.Local, P2P.Remote)->Connections.Num())
		{
			Peer = P2P.Client->FindPeer(P2P.Local, P2P.Remote);
			Connection = AddAccepted("s", 1);
			Peer->PeerConnection->State = ERtcPeerConnectionState::Connected;
			Proxy().bHasPeerConnection = true;
			Proxy().SetPoster(Tasks.Poster());
		}
		const TStrongPtr<FRtcPeer> Before = Peer;
		ASSERT_EQ(SendOn("s", 1), QNV_Success);
		const int32 Frames = static_cast<int32>(SentRoutes().size());
		ASSERT_GE(Frames, 1);

		Case.Change(P2P);
		// A peer made for the packet has no connection on the socket yet.
		EXPECT_EQ(SendOn("s", 2), QNV_NoConnection);
		EXPECT_EQ(static_cast<int32>(SentRoutes().size()), Frames) << "a packet went to the peer that left";
		const TStrongPtr<FRtcPeer> After = P2P.Client->FindPeer(P2P.Local, P2P.Remote);
		EXPECT_NE(After.Get(), Before.Get());
	}
}

// The outgoing limit counts the frames that wait for the RTC thread: the packet that would pass
// it is refused, and a run that sends the frames makes room again; the counts end at 0.
TEST_F(P2POutgoingConcurrency, FramesWaitingForTheRtcThreadCountAgainstTheOutgoingLimit)
{
	const uint64 Frame = 100 + RtcOutgoingPacketOverhead;
	QNV_P2P_SetPacketQueueSizeOptions Limits = {1, 0, 3 * Frame};
	ASSERT_EQ(P2P.Client->SetPacketQueueSize(Limits), QNV_Success);
	for (int32 Round = 0; Round < 3; ++Round)
	{
		SCOPED_TRACE(testing::Message() << "round " << Round);
		for (int32 Index = 0; Index < 3; ++Index)
		{
			ASSERT_EQ(Send(1, 2, 100), QNV_Success);
		}
		EXPECT_EQ(Send(1, 2, 100), QNV_LimitExceeded);
		EXPECT_EQ(Counts().OutgoingPackets, 3u);
		EXPECT_EQ(Counts().OutgoingBytes, 3 * Frame);
		ASSERT_TRUE(Tasks.RunOne());
		EXPECT_EQ(Counts().OutgoingPackets, 0u);
		EXPECT_EQ(Counts().OutgoingBytes, 0u);
	}
	EXPECT_EQ(Proxy().ReliableOrderedChannel.SentFrames.Num(), 9);
}

// The client remembers the last socket record that passed its check, so that the same record sent
// again is not walked again: only a record of the same version and the same 33 name bytes is taken
// as checked. A refused record is never remembered, and a name the check refuses is refused after
// a valid one whatever it shares with it.
TEST_F(P2POutgoingConcurrency, ASocketRecordIsTakenAsCheckedOnlyWhenItsBytesAreTheLastValidOnes)
{
	struct FCase
	{
		const char* What;
		int32 Version;
		const char* Name;
		// Bytes written after the name's terminator.
		const char* Tail;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"an invalid name", 1, "a/b", nullptr, QNV_InvalidParameters},
		{"the same invalid record again", 1, "a/b", nullptr, QNV_InvalidParameters},
		{"the connection's socket", 1, "s", nullptr, QNV_Success},
		{"its name in a record of another version", 2, "s", nullptr, QNV_InvalidParameters},
		{"its name with other bytes after the terminator", 1, "s", "junk", QNV_Success},
		{"its name and a character no name takes", 1, "s/", nullptr, QNV_InvalidParameters},
		{"its name in other letters", 1, "S", nullptr, QNV_Success},
		{"the socket again", 1, "s", nullptr, QNV_Success},
	};
	int32 Sent = 0;
	for (const FCase& Case : Cases)
	{
		QNV_P2P_SocketId Record = {};
		Record.ApiVersion = Case.Version;
		std::strncpy(Record.SocketName, Case.Name, sizeof(Record.SocketName) - 1);
		if (Case.Tail)
		{
			std::strncpy(Record.SocketName + std::strlen(Case.Name) + 1, Case.Tail, sizeof(Record.SocketName) - std::strlen(Case.Name) - 2);
		}
		EXPECT_EQ(SendOnRecord(Record, static_cast<uint8>(Sent)), Case.Expected) << Case.What;
		Sent += Case.Expected == QNV_Success ? 1 : 0;
	}
	const uint8 Route = Connection->LocalRouteId.Get();
	EXPECT_EQ(SentRoutes(), std::vector<uint8>(static_cast<size_t>(Sent), Route));
}

// The RTC thread runs each posted run as soon as it is posted while the ticking thread keeps
// sending: whichever side sees the other's last step, every frame goes out once and in order, and
// the runs hand the proxy's reference back and forth without losing a post.
TEST_F(P2POutgoingConcurrency, FramesSentWhileTheRtcThreadRunsTheirRunsAllGoOutInOrder)
{
	struct FLiveThread
	{
		std::mutex Mutex;
		std::condition_variable Wake;
		std::deque<TCallable<void()>> Tasks;
		bool bStop = false;
		std::thread Runner{[this] {
			std::unique_lock Lock(Mutex);
			while (true)
			{
				Wake.wait(Lock, [this] { return bStop || !Tasks.empty(); });
				if (Tasks.empty())
				{
					return;
				}
				TCallable<void()> Task = std::move(Tasks.front());
				Tasks.pop_front();
				Lock.unlock();
				Task.Invoke();
				Lock.lock();
			}
		}};
		void Stop()
		{
			{
				std::lock_guard Lock(Mutex);
				bStop = true;
			}
			Wake.notify_one();
			Runner.join();
		}
	} Live;
	Proxy().SetPoster([&Live](TCallable<void()>&& Task) {
		{
			std::lock_guard Lock(Live.Mutex);
			Live.Tasks.push_back(std::move(Task));
		}
		Live.Wake.notify_one();
	});
	constexpr int32 Packets = 3000;
	int32 Accepted = 0;
	while (Accepted < Packets && Send(1, 2, 2, static_cast<uint8>(Accepted)) == QNV_Success)
	{
		++Accepted;
	}
	EXPECT_EQ(Accepted, Packets);
	// The last run posted leaves nothing behind; the thread stops once it has run every task.
	for (int32 Spin = 0; Counts().OutgoingPackets != 0 && Spin < 10000000; ++Spin)
	{
		std::this_thread::yield();
	}
	Live.Stop();
	Proxy().SetPoster(Tasks.Poster());
	EXPECT_EQ(Counts().OutgoingPackets, 0u);
	EXPECT_EQ(Counts().OutgoingBytes, 0u);
	const TArray<TArray<uint8>>& Frames = Proxy().ReliableOrderedChannel.SentFrames;
	ASSERT_EQ(Frames.Num(), Accepted);
	for (int32 Index = 0; Index < Accepted; ++Index)
	{
		ASSERT_EQ(Frames[Index][2], static_cast<uint8>(Index)) << "frame " << Index;
	}

	// Runs keep being posted afterwards.
	ASSERT_EQ(Send(1, 2, 2, 0xEE), QNV_Success);
	ASSERT_TRUE(Tasks.RunOne());
	EXPECT_EQ(Frames.Num(), Accepted + 1);
}
