// Two connections on loopback with the layer's threads at work together: messages both ways on
// all three channels while other threads send and query, then each connection closed from a
// thread that is neither its signalling thread nor the test's; a flood while a signalling thread
// stalls stays within the unread bound; a close while GStreamer's sender waits on a silent peer,
// or while messages arrive, stops the pipeline at once and cleanly; a fall of the buffered amount
// that the transport's thread announces while the sender is still inside the send reaches the
// observer. Run under ThreadSanitizer too.
#include "GstDataChannel.h"
#include "GstPeerConnection.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

using namespace LibRtcTest;

namespace
{
// Parks a thread on a task until Release; released at the latest when this goes out of scope, so
// that a failed assertion cannot leave the thread parked while the peers close.
class FParkedThread
{
public:
	FParkedThread() = default;
	FParkedThread(const FParkedThread&) = delete;
	FParkedThread& operator=(const FParkedThread&) = delete;
	~FParkedThread() { Release(); }

	bool Park(Thread& Target)
	{
		return Target.PostTask([Released = Released] { Released.wait_for(std::chrono::seconds(60)); });
	}
	void Release()
	{
		if (!bReleased)
		{
			bReleased = true;
			Promise.set_value();
		}
	}

private:
	std::promise<void> Promise;
	std::shared_future<void> Released = Promise.get_future().share();
	bool bReleased = false;
};
} // namespace

TEST(WebRtcConcurrency, TwoConnectionsCarryMessagesWhileOtherThreadsSendAndClose)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	constexpr int PerSender = 200;
	std::atomic<int> Received{0};
	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		for (int Index = 0; Index < 3; ++Index)
		{
			// Both sides' receipts wake the test, which waits on Alice.
			Peer->Channels[Index].OnReceived = [&Received, &Alice](const DataBuffer&) {
				Received.fetch_add(1);
				Alice.Notify();
			};
		}
	}
	// Each side sends from two threads of its own on the reliable channels, and reads states on
	// the way (calls carried to the signalling thread and waited for).
	std::vector<std::thread> Senders;
	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		for (int Index = 0; Index < 2; ++Index)
		{
			Senders.emplace_back([Peer, Index] {
				for (int Sequence = 0; Sequence < PerSender; ++Sequence)
				{
					SendBytes(*Peer, Index, {static_cast<uint8>(Index), static_cast<uint8>(Sequence)});
					if (Sequence % 50 == 0)
					{
						(void)Peer->Connection->signaling_state();
						(void)Peer->Connection->peer_connection_state();
					}
				}
			});
		}
	}
	for (std::thread& Sender : Senders)
	{
		Sender.join();
	}
	ASSERT_TRUE(Alice.WaitFor([&] { return Received.load() == 2 * 2 * PerSender; }, 30)) << Received.load();

	// Closing from another thread returns once the pipeline has stopped; the channels are closed.
	for (FTestPeer* Peer : {&Alice, &Bob})
	{
		std::thread Closer([Peer] { Peer->Connection->Close(); });
		Closer.join();
		EXPECT_EQ(Peer->Connection->peer_connection_state(), FPc::PeerConnectionState::kClosed);
		EXPECT_EQ(Peer->Channels[0].Channel->state(), DataChannelInterface::kClosed);
		EXPECT_FALSE(SendBytes(*Peer, 0, {1, 2}));
	}
	EXPECT_EQ(GetLivePipelineCount(), 0);
}

// Bob's signalling thread stalls (a caller that stops taking its callbacks) while Alice floods a
// reliable channel: what Bob holds unread stays within its bound, and once the thread runs again
// Bob's channels close and the connection fails with an Error line, rather than handing over a
// stream with a hole in it.
TEST(WebRtcConcurrency, AFloodWhileTheSignallingThreadStallsStaysWithinTheUnreadBound)
{
	constexpr uint64 Bound = 256 * 1024;
	FPeerOptions Bounded;
	Bounded.Configuration.max_unread_bytes = Bound;
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob", Bounded);
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	FCapturedRtcLog Log(LS_ERROR);

	FParkedThread Stall;
	ASSERT_TRUE(Stall.Park(*Bob.SignalingThread));
	constexpr int Messages = 128;
	const std::vector<uint8> Chunk(16 * 1024, 0x5A);
	for (int Index = 0; Index < Messages; ++Index)
	{
		ASSERT_TRUE(SendBytes(Alice, 0, Chunk)) << Index;
	}
	// Everything left Alice: Bob's pipeline took the whole flood while its thread stood still.
	bool bDrained = false;
	for (int Attempt = 0; Attempt < 600 && !bDrained; ++Attempt)
	{
		bDrained = Alice.Channels[0].Channel->buffered_amount() == 0;
		if (!bDrained)
		{
			Alice.WaitFor([] { return false; }, 0.05);
		}
	}
	EXPECT_TRUE(bDrained) << Alice.Channels[0].Channel->buffered_amount();
	const uint64 Peak = GetPeakUnreadBytesForTesting(Bob.Connection.Get());
	Stall.Release();

	EXPECT_LE(Peak, Bound);
	EXPECT_GT(Peak, Bound / 2) << "the flood did not reach the bound";
	EXPECT_TRUE(Bob.WaitForIce(FPc::kIceConnectionFailed, 30));
	EXPECT_TRUE(Bob.WaitFor([&] { return Bob.Channels[0].Channel->state() == DataChannelInterface::kClosed; }, 30));
	{
		std::lock_guard Lock(Bob.Mutex);
		EXPECT_LT(Bob.Channels[0].Received.size(), static_cast<size_t>(Messages));
	}
	const std::vector<std::string> Lines = Log.Snapshot();
	EXPECT_NE(std::find(Lines.begin(), Lines.end(),
				  "The peer sent more than " + std::to_string(Bound) +
					  " bytes of data-channel messages not yet handed over; the connection stops receiving and fails"),
		Lines.end());
}

// Alice sends while nothing Bob sends reaches her (a peer that vanished, or its path cut): no
// acknowledgement comes, her SCTP send buffer fills, and GStreamer's sending thread waits inside
// the SCTP encoder for room that only the association's giving up, minutes later, would make.
// Closing must not wait for that: it stops the pipeline at once.
TEST(WebRtcConcurrency, ClosingWhileTheSendBufferIsFullToASilentPeerReturnsPromptly)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	SetReceiveBlockedForTesting(Alice.Connection.Get(), true);
	// Sends until the channel refuses: its queue is full, so the sender behind it waits on SCTP.
	const std::vector<uint8> Chunk(16 * 1024, 0x5A);
	int Sent = 0;
	while (Sent < 4096 && SendBytes(Alice, 0, Chunk))
	{
		++Sent;
	}
	ASSERT_LT(Sent, 4096) << "the channel never refused: nothing waits on SCTP";

	auto Closed = std::make_shared<std::promise<void>>();
	std::future<void> ClosedFuture = Closed->get_future();
	TStrongPtr<FPc> Connection = Alice.Connection;
	std::thread([Connection, Closed] {
		Connection->Close();
		Closed->set_value();
	}).detach();
	if (ClosedFuture.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
	{
		ADD_FAILURE() << "closing waits for the peer's acknowledgements";
		// The close would go on waiting inside GStreamer for minutes: end the program rather than
		// hold the test command.
		std::fflush(nullptr);
		std::_Exit(1);
	}
	EXPECT_EQ(Alice.Connection->peer_connection_state(), FPc::PeerConnectionState::kClosed);
}

// Bob closes while Alice's messages keep arriving: packets are inside GStreamer's SCTP decoder
// as Bob's pipeline stops. The close completes and the process goes on (GStreamer aborted on an
// assertion when a packet met a decoder whose stream pads were already gone).
TEST(WebRtcConcurrency, ClosingWhileMessagesArriveStopsThePipelineCleanly)
{
	for (int Round = 0; Round < 2; ++Round)
	{
		SCOPED_TRACE(Round);
		std::atomic<int> Received{0};
		FTestPeer Alice("Alice");
		FTestPeer Bob("Bob");
		// Set before the channels open: the signalling thread reads it with every message.
		Bob.Channels[0].OnReceived = [&](const DataBuffer&) {
			Received.fetch_add(1);
			Bob.Notify();
		};
		ASSERT_EQ(ConnectPair(Alice, Bob), "");
		// Stopped and joined on every way out, before the peers go.
		std::jthread Sender([&Alice](std::stop_token Stop) {
			const std::vector<uint8> Chunk(4 * 1024, 0x5A);
			while (!Stop.stop_requested())
			{
				if (!SendBytes(Alice, 0, Chunk))
				{
					std::this_thread::yield();
				}
			}
		});
		ASSERT_TRUE(Bob.WaitFor([&] { return Received.load() >= 64; }, 30)) << "the messages never arrived";
		Bob.Connection->Close();
		EXPECT_EQ(Bob.Connection->peer_connection_state(), FPc::PeerConnectionState::kClosed);
	}
}

// While a sender is inside the transport's send, in the transport's own announcement of the
// message (the rise), the transport's thread takes the message and announces the fall; GObject
// folds that announcement into the one in progress, which then runs again on the sender's thread.
// The case holds the sender inside the first announcement until the receiver has the message, so
// that the fall surely comes folded: it must still reach the observer. When the sender's
// announcement is the one folded (into the transport thread's), the hold never came: tried again.
TEST(WebRtcConcurrency, AFallAnnouncedWhileTheSenderIsStillInsideTheSendReachesTheObserver)
{
	struct FHold
	{
		FTestPeer* Receiver = nullptr;
		std::atomic<int> Received{0};
		std::thread::id Sender = std::this_thread::get_id();
		bool bHeld = false;
		bool bDelivered = false;
	};
	// Outlive the peers, whose signalling threads count into them.
	FHold Holds[3];
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	for (int Index = 0; Index < 3; ++Index)
	{
		// Set before the channels open: the signalling thread reads it with every message.
		Bob.Channels[Index].OnReceived = [&Holds, Index](const DataBuffer&) { Holds[Index].Received.fetch_add(1); };
	}
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	const std::vector<uint8> Bytes(1024, 0x46);
	for (int Index = 0; Index < 3; ++Index)
	{
		SCOPED_TRACE(ChannelKinds[Index].Label);
		FHold& Hold = Holds[Index];
		Hold.Receiver = &Bob;
		// Connected after the layer's handler: it runs after the layer's in each announcement.
		GstWebRTCDataChannel* Transport = static_cast<FGstDataChannel*>(Alice.Channels[Index].Channel.Get())->Channel;
		const gulong Holder = g_signal_connect(Transport, "notify::buffered-amount", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer Data) {
			auto* State = static_cast<FHold*>(Data);
			if (std::this_thread::get_id() != State->Sender || std::exchange(State->bHeld, true))
			{
				return;
			}
			// The transport's thread announced the fall before it passed the message on.
			State->bDelivered = State->Receiver->WaitFor([State] { return State->Received.load() == 1; }, 30);
		}),
			&Hold);
		FChannelRecorder& Sender = Alice.Channels[Index];
		for (int Attempt = 0; Attempt < 20 && !Hold.bHeld; ++Attempt)
		{
			Hold.Received.store(0);
			const int ChangesBefore = Sender.BufferedChanges.load();
			const bool bSent = SendBytes(Alice, Index, Bytes);
			EXPECT_TRUE(bSent);
			const bool bArrived = bSent && (Hold.bHeld ? Hold.bDelivered : Bob.WaitFor([&] { return Hold.Received.load() == 1; }, 30));
			EXPECT_TRUE(bArrived) << Attempt;
			if (!bArrived)
			{
				break;
			}
			EXPECT_TRUE(Alice.WaitFor([&] { return Sender.Channel->buffered_amount() == 0 && Sender.BufferedChanges.load() > ChangesBefore; }, 10))
				<< Attempt << ": " << Sender.Channel->buffered_amount() << " buffered, " << Sender.BufferedChanges.load() - ChangesBefore
				<< " changes";
		}
		g_signal_handler_disconnect(Transport, Holder);
		EXPECT_TRUE(Hold.bHeld);
	}
}
