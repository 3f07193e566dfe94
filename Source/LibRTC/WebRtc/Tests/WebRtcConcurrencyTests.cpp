// Two connections on loopback with the layer's threads at work together: messages both ways on
// all three channels while other threads send and query, then each connection closed from a
// thread that is neither its signalling thread nor the test's. Run under ThreadSanitizer too.
#include "GstPeerConnection.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace LibRtcTest;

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
