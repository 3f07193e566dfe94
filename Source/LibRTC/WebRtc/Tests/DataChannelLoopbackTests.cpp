// Two layer peers in one process on 127.0.0.1: the three negotiated channels carry binary messages
// both ways, the ordered reliable channel keeps its order over many messages, and the unreliable
// one loses nothing on loopback at a rate the receiver sets. A message's bytes are shared by its
// copies and copied only when one copy is written. Two pairs in one process keep their
// associations, and so their messages, apart.
#include "GstDataChannel.h"
#include "GstIncludes.h"
#include "GstRuntime.h"
#include "RtcTestPeers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace LibRtcTest;

namespace
{
std::vector<uint8> Message(int Channel, uint32 Sequence, size_t Size)
{
	std::vector<uint8> Bytes(Size);
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Sequence >> (8 * (Index % 4))) + Channel);
	}
	if (Size >= 5)
	{
		Bytes[0] = static_cast<uint8>(Channel);
		std::memcpy(&Bytes[1], &Sequence, 4);
	}
	return Bytes;
}
} // namespace

TEST(DataChannelLoopback, AllThreeChannelsCarryBinaryBothWays)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");

	struct FCase
	{
		FTestPeer* From;
		FTestPeer* To;
	};
	for (FCase Case : {FCase{&Alice, &Bob}, FCase{&Bob, &Alice}})
	{
		for (int Index = 0; Index < 3; ++Index)
		{
			SCOPED_TRACE(Case.From->Name + " on " + ChannelKinds[Index].Label);
			// Zero bytes and every byte value, as binary.
			std::vector<uint8> Bytes(256);
			for (int Value = 0; Value < 256; ++Value)
			{
				Bytes[Value] = static_cast<uint8>(Value);
			}
			ASSERT_TRUE(SendBytes(*Case.From, Index, Bytes));
			FTestPeer* To = Case.To;
			ASSERT_TRUE(To->WaitFor([&] { return !To->Channels[Index].Received.empty(); }));
			std::lock_guard Lock(To->Mutex);
			EXPECT_EQ(To->Channels[Index].Received.front(), Bytes);
			To->Channels[Index].Received.clear();
		}
	}
	const std::vector<std::string> Candidates = Alice.LocalCandidates;
	for (const std::string& Line : Candidates)
	{
		EXPECT_NE(Line.find("127.0.0.1"), std::string::npos) << "only the allowed address is gathered: " << Line;
		EXPECT_EQ(Line.find(" tcp "), std::string::npos) << Line;
	}
}

// What the receiving application gets is what was sent: text as text, bytes as bytes (printable
// or not), on every channel.
TEST(DataChannelLoopback, TextAndBytesArriveAsTheyWereSent)
{
	struct FArrived
	{
		std::vector<uint8> Bytes;
		bool bBinary;
	};
	// Set before the channels open, and outliving the peers: Bob's signalling thread writes them.
	std::mutex Mutex;
	std::vector<FArrived> Arrived[3];
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	for (int Index = 0; Index < 3; ++Index)
	{
		Bob.Channels[Index].OnReceived = [&, Index](const DataBuffer& Buffer) {
			std::lock_guard Lock(Mutex);
			Arrived[Index].push_back({std::vector<uint8>(Buffer.data.begin(), Buffer.data.end()), Buffer.binary});
		};
	}
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	const std::string Hello = "hello";
	const struct
	{
		const char* Name;
		std::vector<uint8> Bytes;
		bool bBinary;
	} Cases[] = {
		{"text", std::vector<uint8>(Hello.begin(), Hello.end()), false},
		{"printable bytes", std::vector<uint8>(Hello.begin(), Hello.end()), true},
		{"bytes", {0, 1, 0x80, 0xFF}, true},
	};
	for (int Index = 0; Index < 3; ++Index)
	{
		size_t Sent = 0;
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(std::string(Case.Name) + " on " + ChannelKinds[Index].Label);
			// The transport carries no message of no bytes: an empty one of either kind is
			// refused, not reported sent and lost, and nothing of it arrives before the next.
			EXPECT_FALSE(Alice.Channels[Index].Channel->Send(DataBuffer(std::vector<uint8>(), Case.bBinary)));
			ASSERT_TRUE(Alice.Channels[Index].Channel->Send(DataBuffer(Case.Bytes, Case.bBinary)));
			++Sent;
			ASSERT_TRUE(Bob.WaitFor([&] {
				std::lock_guard Lock(Mutex);
				return Arrived[Index].size() == Sent;
			}, 30));
			std::lock_guard Lock(Mutex);
			EXPECT_EQ(Arrived[Index].back().Bytes, Case.Bytes);
			EXPECT_EQ(Arrived[Index].back().bBinary, Case.bBinary);
		}
	}
}

TEST(DataChannelLoopback, OrderedReliableKeepsOrderOverManyMessages)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	// Past 65,536: the ordered channel's 16-bit stream sequence number wraps once on the way.
	constexpr uint32 Count = 70000;
	std::atomic<uint32> Next{0};
	std::atomic<uint32> OutOfOrder{0};
	Bob.Channels[0].OnReceived = [&](const DataBuffer& Buffer) {
		uint32 Sequence = 0;
		std::memcpy(&Sequence, &Buffer.data[1], 4);
		if (Sequence != Next.load())
		{
			OutOfOrder.fetch_add(1);
		}
		Next.store(Sequence + 1);
	};
	// Paced by the buffered amount, so that the sender never outruns SCTP's queue.
	for (uint32 Sequence = 0; Sequence < Count; ++Sequence)
	{
		while (Alice.Channels[0].Channel->buffered_amount() > 1 << 20)
		{
			Bob.WaitFor([] { return false; }, 0.001);
		}
		ASSERT_TRUE(SendBytes(Alice, 0, Message(0, Sequence, 32))) << Sequence;
	}
	ASSERT_TRUE(Bob.WaitFor([&] { return Next.load() == Count; }, 60)) << Next.load();
	EXPECT_EQ(OutOfOrder.load(), 0u);
	// The sender's buffered amount moved, and its change events reached the observer.
	EXPECT_GT(Alice.Channels[0].BufferedChanges.load(), 0);
}

TEST(DataChannelLoopback, TheBufferedAmountOfALoneMessageFallsBackToZeroAndTheObserverHearsIt)
{
	// Messages that reached the receiving application, per channel; and whether Bob echoes.
	// Declared before the peers, and the observers' callbacks set before the channels open: the
	// signalling threads read them with every message.
	std::atomic<int> Received[3] = {};
	std::atomic<bool> bEchoing{false};
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	for (int Index = 0; Index < 3; ++Index)
	{
		Alice.Channels[Index].OnReceived = [&Received, Index](const DataBuffer&) { Received[Index].fetch_add(1); };
		Bob.Channels[Index].OnReceived = [&, Index](const DataBuffer& Buffer) {
			if (bEchoing.load())
			{
				EXPECT_TRUE(Bob.Channels[Index].Channel->Send(Buffer));
				return;
			}
			Received[Index].fetch_add(1);
		};
	}
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	// One message at a time with the channel idle in between, as a game's occasional message or
	// a round trip: the sender counts the message itself, and the transport's taking it, not its
	// handing over, brings the fall back to zero and the change event. The message is sent by
	// Alice from this thread, or by Bob from his observer on his signalling thread as the echo of
	// Alice's (that thread has just worked when the fall comes, and nothing else follows it).
	for (const bool bEcho : {false, true})
	{
		bEchoing.store(bEcho);
		for (int Index = 0; Index < 3; ++Index)
		{
			SCOPED_TRACE(std::string(bEcho ? "echo by Bob" : "by Alice") + " on " + ChannelKinds[Index].Label);
			Received[Index].store(0);
			FTestPeer& Receiver = bEcho ? Alice : Bob;
			FChannelRecorder& Sender = bEcho ? Bob.Channels[Index] : Alice.Channels[Index];
			for (int Round = 1; Round <= 3; ++Round)
			{
				const int ChangesBefore = Sender.BufferedChanges.load();
				ASSERT_TRUE(SendBytes(Alice, Index, Message(Index, Round, 1024)));
				ASSERT_TRUE(Receiver.WaitFor([&] { return Received[Index].load() == Round; }, 30)) << Round;
				EXPECT_TRUE(Sender.Peer->WaitFor([&] { return Sender.Channel->buffered_amount() == 0 && Sender.BufferedChanges.load() > ChangesBefore; }, 30))
					<< Round << ": " << Sender.Channel->buffered_amount() << " buffered, " << Sender.BufferedChanges.load() - ChangesBefore
					<< " changes";
			}
		}
	}
}

TEST(DataChannelLoopback, UnorderedUnreliableLosesNothingOnLoopbackAtAPacedRate)
{
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	constexpr uint32 Count = 2000;
	std::atomic<uint32> Received{0};
	Bob.Channels[2].OnReceived = [&](const DataBuffer&) { Received.fetch_add(1); };
	// The rate: no more than eight 1 KiB messages between the sender and Bob's observer at any
	// time, paced by what Bob received rather than by what the sender's layer still holds, so a
	// loaded machine that is slow to run Bob's thread cannot overflow the socket's buffer. A
	// message lost leaves its window open for good.
	constexpr uint32 Window = 8;
	for (uint32 Sequence = 0; Sequence < Count; ++Sequence)
	{
		ASSERT_TRUE(Bob.WaitFor([&] { return Sequence - Received.load() < Window; }, 10))
			<< "sent " << Sequence << ", received " << Received.load();
		ASSERT_TRUE(SendBytes(Alice, 2, Message(2, Sequence, 1024)));
	}
	EXPECT_TRUE(Bob.WaitFor([&] { return Received.load() == Count; }, 30)) << Received.load();
}

// Alice sends a numbered burst the moment her channel opens. Bob's open comes to the layer through
// webrtcbin's thread, and the burst's messages straight from the SCTP decoder's; webrtcbin's thread
// is held at the open (as a loaded machine may hold it) until the layer took Alice's first message.
// Bob's observer still hears of the open first, then of every message, in order.
TEST(DataChannelConcurrency, ABurstSentAtTheOpenArrivesWholeInOrderAfterTheOpen)
{
	constexpr uint32 Count = 200;
	// Declared before the peers: their signalling threads use them.
	std::atomic<bool> bSent{false};
	std::atomic<bool> bBobOpen{false};
	std::atomic<uint32> Next{0};
	std::atomic<uint32> Faults{0};
	FTestPeer Alice("Alice");
	FTestPeer Bob("Bob");
	ASSERT_TRUE(Alice.Create()) << Alice.Failure;
	ASSERT_TRUE(Bob.Create()) << Bob.Failure;
	Alice.Channels[0].OnStateChanged = [&] {
		if (Alice.Channels[0].Channel->state() != DataChannelInterface::kOpen || bSent.exchange(true))
		{
			return;
		}
		for (uint32 Sequence = 0; Sequence < Count; ++Sequence)
		{
			if (!SendBytes(Alice, 0, Message(0, Sequence, 32)))
			{
				Faults.fetch_add(1);
			}
		}
	};
	Bob.Channels[0].OnStateChanged = [&] {
		if (Bob.Channels[0].Channel->state() == DataChannelInterface::kOpen)
		{
			bBobOpen.store(true);
		}
	};
	Bob.Channels[0].OnReceived = [&](const DataBuffer& Buffer) {
		uint32 Sequence = 0;
		std::memcpy(&Sequence, &Buffer.data[1], 4);
		if (!bBobOpen.load() || Sequence != Next.load())
		{
			Faults.fetch_add(1);
		}
		Next.store(Sequence + 1);
	};
	// On webrtcbin's thread, as it marks Bob's channel open and before it announces the open. The
	// wait is bounded: a layer that took messages only from webrtcbin's thread never gets one here.
	struct FHold
	{
		PeerConnectionInterface* Connection;
	} Hold{Bob.Connection.Get()};
	auto* BobChannel = static_cast<LibRtc::FGstDataChannel*>(Bob.Channels[0].Channel.Get())->Channel;
	const gulong Handler = g_signal_connect(BobChannel, "notify::ready-state",
		G_CALLBACK(+[](GstWebRTCDataChannel* Channel, GParamSpec*, FHold* Held) {
			GstWebRTCDataChannelState State = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
			g_object_get(Channel, "ready-state", &State, nullptr);
			const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
			while (State == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN && LibRtc::GetPeakUnreadBytesForTesting(Held->Connection) == 0 &&
				std::chrono::steady_clock::now() < Until)
			{
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		}),
		&Hold);
	ASSERT_EQ(ConnectAndNegotiate(Alice, Bob), "");
	EXPECT_TRUE(Bob.WaitFor([&] { return Next.load() == Count; }, 30)) << Next.load();
	EXPECT_EQ(Faults.load(), 0u);
	g_signal_handler_disconnect(BobChannel, Handler);
}

TEST(DataChannelLoopback, TwoPairsWhoseDrawnAssociationIdsMatchKeepTheirDataApart)
{
	// webrtcbin draws each connection's SCTP association id at random from 16 bits, and the SCTP
	// elements share associations process-wide by that id. Here every connection draws the same
	// one, as two of them now and then do: each is given the id as its elements are added, ahead
	// of the layer's own handlers. Without ids of its own, the second pair's connections would meet
	// the first pair's association.
	struct FSameDrawnId
	{
		FSameDrawnId()
		{
			EXPECT_TRUE(GstRuntime::Start());
			Signal = g_signal_lookup("deep-element-added", GST_TYPE_BIN);
			Hook = g_signal_add_emission_hook(Signal, 0,
				+[](GSignalInvocationHint*, guint, const GValue* Params, gpointer) -> gboolean {
					auto* Element = static_cast<GstElement*>(g_value_get_object(&Params[2]));
					GstElementFactory* Factory = gst_element_get_factory(Element);
					const char* Name = Factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory)) : "";
					if (g_str_equal(Name, "sctpenc") || g_str_equal(Name, "sctpdec"))
					{
						g_object_set(Element, "sctp-association-id", 4242u, nullptr);
					}
					return TRUE;
				},
				nullptr, nullptr);
		}
		~FSameDrawnId() { g_signal_remove_emission_hook(Signal, Hook); }
		guint Signal = 0;
		gulong Hook = 0;
	};
	FSameDrawnId SameDrawnId;
	FTestPeer Alice1("Alice1");
	FTestPeer Bob1("Bob1");
	FTestPeer Alice2("Alice2");
	FTestPeer Bob2("Bob2");
	ASSERT_EQ(ConnectPair(Alice1, Bob1), "");
	ASSERT_EQ(ConnectPair(Alice2, Bob2), "");

	struct FCase
	{
		FTestPeer* From;
		FTestPeer* To;
	};
	const FCase Cases[] = {{&Alice1, &Bob1}, {&Bob1, &Alice1}, {&Alice2, &Bob2}, {&Bob2, &Alice2}};
	for (int Index = 0; Index < 4; ++Index)
	{
		ASSERT_TRUE(SendBytes(*Cases[Index].From, 0, Message(0, Index, 16))) << Cases[Index].From->Name;
	}
	for (int Index = 0; Index < 4; ++Index)
	{
		FTestPeer* To = Cases[Index].To;
		SCOPED_TRACE(To->Name);
		ASSERT_TRUE(To->WaitFor([&] { return !To->Channels[0].Received.empty(); }, 15));
	}
	// Each peer got its own partner's message, and nothing of the other pair's.
	for (int Index = 0; Index < 4; ++Index)
	{
		FTestPeer* To = Cases[Index].To;
		std::lock_guard Lock(To->Mutex);
		EXPECT_EQ(To->Channels[0].Received, (std::vector<std::vector<uint8>>{Message(0, Index, 16)})) << To->Name;
	}
}

TEST(DataChannelLoopback, CandidatesUseOnlyThePortRange)
{
	FPeerOptions Ranged;
	Ranged.MinPort = 47100;
	Ranged.MaxPort = 47120;
	FTestPeer Alice("Alice", Ranged);
	FTestPeer Bob("Bob");
	ASSERT_EQ(ConnectPair(Alice, Bob), "");
	std::lock_guard Lock(Alice.Mutex);
	ASSERT_FALSE(Alice.LocalCandidates.empty());
	for (const std::string& Line : Alice.LocalCandidates)
	{
		std::unique_ptr<IceCandidateInterface> Candidate = CreateIceCandidate("0", 0, Line, nullptr);
		ASSERT_NE(Candidate, nullptr) << Line;
		EXPECT_GE(Candidate->candidate().port, 47100) << Line;
		EXPECT_LE(Candidate->candidate().port, 47120) << Line;
	}
}

TEST(DataChannelLoopback, APortRangeWithMinimumAboveMaximumIsRefused)
{
	BasicNetworkManager Manager;
	BasicPortAllocator Allocator(&Manager);
	struct FCase
	{
		int Min;
		int Max;
		bool bAccepted;
	};
	for (FCase Case : {FCase{1000, 999, false}, FCase{-1, 10, false}, FCase{10, 70000, false}, FCase{5000, 5000, true},
			 FCase{0, 0, true}})
	{
		SCOPED_TRACE(testing::Message() << Case.Min << "-" << Case.Max);
		EXPECT_EQ(Allocator.SetPortRange(Case.Min, Case.Max), Case.bAccepted);
	}
	EXPECT_EQ(Allocator.min_port(), 0);
}

TEST(RtcDataBuffer, CopiesShareTheBytesUntilOneIsWritten)
{
	const uint8 Bytes[] = {1, 2, 3};
	DataBuffer Received(Bytes, sizeof(Bytes), true);
	DataBuffer Kept = Received;
	ASSERT_TRUE(Kept.data.SharesBytesWith(Received.data));
	EXPECT_EQ(Kept.data.data(), Received.data.data()) << "a copy points at the same bytes";

	Kept.data.MutableData()[0] = 9;
	EXPECT_FALSE(Kept.data.SharesBytesWith(Received.data));
	EXPECT_EQ(Received.data[0], 1) << "the write went to the writer's own bytes";
	EXPECT_EQ(Kept.data[0], 9);
	EXPECT_EQ(std::vector<uint8>(Kept.data.begin(), Kept.data.end()), (std::vector<uint8>{9, 2, 3}));

	// A buffer no other copy shares is written in place.
	const uint8* Before = Kept.data.data();
	Kept.data.MutableData()[1] = 8;
	EXPECT_EQ(Kept.data.data(), Before);
}

TEST(RtcDataBuffer, AnEmptyBufferHasNoBytes)
{
	CopyOnWriteBuffer Empty;
	EXPECT_TRUE(Empty.empty());
	EXPECT_EQ(Empty.begin(), Empty.end());
	EXPECT_EQ(Empty.MutableData(), nullptr);
	EXPECT_FALSE(Empty.SharesBytesWith(CopyOnWriteBuffer()));
	DataBuffer NoBytes(nullptr, 0, false);
	EXPECT_EQ(NoBytes.size(), 0u);
}
