// The outgoing path: SendPacket to a connected peer frames each packet [route][channel][payload]
// onto the data channel of its reliability, on a thread the test gives for the RTC signalling
// thread; at most 250 frames a run; a full channel buffer or a closed channel holds frames without
// loss; a peer connection without a PeerConnection keeps the packet waiting for the connection.
#include "P2PTestSupport.h"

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
