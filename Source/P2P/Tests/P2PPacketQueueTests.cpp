// The local player state's packet queues: the move from received frames into the channel queues
// (unknown peer, route and session dropped), receive-time order across channels, the channel
// filter, the incoming limit with its queue-full handlers, counts that return to 0, and the route
// id ring; and the client's tick, which moves at most its configured batch.
#include "P2PTestSupport.h"

#include <vector>

using namespace P2PTest;

namespace
{
class P2PPacketQueueTest : public ::testing::Test
{
protected:
	FP2PPlatform P2P;
	TStrongPtr<FP2PLocalPlayerState> State = P2P.Client->FindLocalPlayerState(P2P.Local);
	FP2PPacketQueueInfo& Accounting() { return *P2P.Client->GetPacketQueueAccounting(); }
};
} // namespace

TEST_F(P2PPacketQueueTest, FramesOfUnknownPeersRoutesAndSessionsAreDroppedWithTheirWarnings)
{
	ASSERT_TRUE(State);
	const TStrongPtr<FRtcPeerConnectionInfo> Connection = P2P.Accepted("game", 9);
	// A route whose session has no connection.
	Connection->Peer.Acquire()->RemoteRoutes.Put(12, FGlobalId(77, 0, 0, 0));
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000c03"));
	FCapturedLogLines Log;
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(Stranger, 9, 0, 4, 1.0)));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 3, 0, 4, 2.0)));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 12, 0, 4, 3.0)));
	EXPECT_EQ(State->ProcessAsyncPackets(50), 3u);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received packet with unknown peer. LocalUserId=["));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received packet with unknown remote socket mapping."));
	EXPECT_TRUE(Log.HasLineContaining("RemoteSessionRouteId=[3] Channel=[0]"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Received packet for session with no session info."));
	EXPECT_FALSE(State->PeekNextPacketSize(0, false).HasValue());
	const FP2PPacketQueueInfo::FSnapshot Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingBytes, 0u);
	EXPECT_EQ(Counts.IncomingPackets, 0u);
}

TEST_F(P2PPacketQueueTest, PacketsComeInReceiveTimeOrderAcrossChannelsWithTiesToTheLowerChannel)
{
	P2P.Accepted("game", 4);
	struct FSent
	{
		uint8 Channel;
		double Time;
	};
	const FSent Sent[] = {{7, 3.0}, {2, 5.0}, {9, 1.0}, {7, 5.0}, {1, 4.0}};
	for (const FSent& Packet : Sent)
	{
		ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, Packet.Channel, 10, Packet.Time)));
	}
	EXPECT_EQ(State->ProcessAsyncPackets(50), 5u);
	// The filter takes its channel's oldest.
	TMaybe<FP2PReceivedPacket> Filtered = State->PopNextPacket(7, true);
	ASSERT_TRUE(Filtered.HasValue());
	EXPECT_EQ(Filtered.Get().ReceiveTime, 3.0);
	EXPECT_FALSE(State->PopNextPacket(200, true).HasValue());
	const uint8 Expected[] = {9, 1, 2, 7};
	for (const uint8 Channel : Expected)
	{
		TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(0, false);
		ASSERT_TRUE(Packet.HasValue());
		EXPECT_EQ(Packet.Get().Channel, Channel);
		EXPECT_TRUE(Packet.Get().SocketId == Socket("GAME"));
	}
	EXPECT_EQ(Accounting().Read().IncomingBytes, 0u);
}

// Channels at both ends and on either side of each 64-channel word, read in turn by filter, by
// age, and after a clear took a channel's first packet: each step names the channel the oldest
// packet must come from then.
TEST_F(P2PPacketQueueTest, TheOldestPacketIsFoundAcrossAllChannelsAsTheQueuesChange)
{
	P2P.Accepted("game", 4, 1);
	const TStrongPtr<FRtcPeer> Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
	Peer->AddConnection(Socket("voice"), FGlobalId(2, 0, 0, 0), 3, Peer->TakeRouteId(), TMaybe<uint8>(5));
	struct FSent
	{
		uint8 Route;
		uint8 Channel;
		double Time;
	};
	const FSent Sent[] = {{4, 255, 6.0}, {4, 64, 2.0}, {4, 63, 2.0}, {5, 0, 1.0}, {4, 0, 9.0}, {4, 128, 4.0}, {4, 255, 3.0}, {4, 127, 8.0}};
	for (const FSent& Packet : Sent)
	{
		ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, Packet.Route, Packet.Channel, 5, Packet.Time)));
	}
	ASSERT_EQ(State->ProcessAsyncPackets(50), 8u);
	enum class ERead
	{
		Oldest,
		Filtered,
		ClearVoice,
	};
	struct FStep
	{
		ERead Read;
		uint8 Channel; // the channel read from; for a clear, none
		double Time;
	};
	const FStep Steps[] = {
		{ERead::ClearVoice, 0, 0.0}, // takes channel 0's first packet, from 1.0
		{ERead::Oldest, 63, 2.0}, // a tie across two words: the lower channel
		{ERead::Oldest, 64, 2.0},
		{ERead::Filtered, 255, 6.0}, // its first, though not its oldest
		{ERead::Oldest, 255, 3.0},
		{ERead::Oldest, 128, 4.0},
		{ERead::Oldest, 127, 8.0},
		{ERead::Oldest, 0, 9.0},
	};
	for (const FStep& Step : Steps)
	{
		SCOPED_TRACE(testing::Message() << "channel " << static_cast<int>(Step.Channel) << " at " << Step.Time);
		if (Step.Read == ERead::ClearVoice)
		{
			State->ClearPacketQueue(P2P.Remote, Socket("voice"));
			continue;
		}
		const TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(Step.Channel, Step.Read == ERead::Filtered);
		ASSERT_TRUE(Packet.HasValue());
		EXPECT_EQ(Packet.Get().Channel, Step.Channel);
		EXPECT_EQ(Packet.Get().ReceiveTime, Step.Time);
	}
	EXPECT_FALSE(State->PopNextPacket(0, false).HasValue());
	EXPECT_EQ(Accounting().Read().IncomingPackets, 0u);
}

TEST_F(P2PPacketQueueTest, ABatchStopsAtItsCountAndAfterThePacketAtTheDeadline)
{
	P2P.Accepted("game", 4);
	for (int32 Index = 0; Index < 6; ++Index)
	{
		ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 1, 10.0 + Index)));
	}
	EXPECT_EQ(State->ProcessAsyncPackets(2), 2u);
	EXPECT_EQ(State->ProcessAsyncPackets(50, TMaybe<double>(12.0)), 1u);
	EXPECT_EQ(State->ProcessAsyncPackets(50), 3u);
	EXPECT_EQ(State->ProcessAsyncPackets(50), 0u);
}

TEST_F(P2PPacketQueueTest, AFullIncomingQueueDropsOnceAndReceptionResumesWhenThePacketsAreRead)
{
	P2P.Accepted("game", 4);
	// Room for one 100-byte packet in a channel queue (180) with its frame counted beside it (140).
	Accounting().SetLimits(200, 0);
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 100, 1.0)));
	EXPECT_EQ(State->ProcessAsyncPackets(50), 1u);
	// A reliable frame is taken beyond the limit; an unreliable one is not.
	EXPECT_FALSE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 100, 2.0, 0)));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 3, 100, 2.0)));
	FCapturedLogLines Log;
	EXPECT_EQ(State->ProcessAsyncPackets(50), 1u);
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Unable to queue incoming packet, queue is full! QueueSize=[180/200] NewPacketSize=[180]"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVP2P: Warning: Dropped received packet, the packet queue is full! LocalUserId=["));
	EXPECT_TRUE(Log.HasLineContaining("SocketId=[game] Channel=[3]"));
	EXPECT_TRUE(State->IsIncomingQueueFull());
	EXPECT_FALSE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 1, 3.0)));

	// Reading the queued packet makes room: reception opens again.
	ASSERT_TRUE(State->PopNextPacket(0, false).HasValue());
	EXPECT_FALSE(State->IsIncomingQueueFull());
	EXPECT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 1, 4.0)));
	EXPECT_EQ(State->ProcessAsyncPackets(50), 1u);
	ASSERT_TRUE(State->PopNextPacket(0, false).HasValue());
	const FP2PPacketQueueInfo::FSnapshot Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingBytes, 0u);
	EXPECT_EQ(Counts.IncomingPackets, 0u);
}

TEST_F(P2PPacketQueueTest, ReliableFramesCloseReceptionAsSoonAsTheyPassTheLimit)
{
	P2P.Accepted("game", 4);
	constexpr uint64 Limit = 65536;
	constexpr uint64 Counted = 1170 + AsyncReceivedPacketOverhead;
	Accounting().SetLimits(Limit, 0);
	// A peer sending faster than the game ticks: frames are taken while the count has not passed
	// the limit, the one that passes it closes reception, and nothing more is held until a tick.
	const FP2PAsyncReceivedPacket Model = FP2PPlatform::Frame(P2P.Remote, 4, 0, 1170, 1.0);
	uint64 Taken = 0;
	for (int32 Index = 0; Index < 2000; ++Index)
	{
		FP2PAsyncReceivedPacket Packet = Model;
		Packet.Reliability = 1 + Index % 2;
		Taken += State->EnqueueReceivedPacket(std::move(Packet)) ? 1 : 0;
	}
	const uint64 Expected = Limit / Counted + 1;
	EXPECT_EQ(Taken, Expected);
	FP2PPacketQueueInfo::FSnapshot Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingPackets, Expected);
	EXPECT_EQ(Counts.IncomingBytes, Expected * Counted);
	EXPECT_LE(Counts.IncomingBytes, Limit + Counted);
	EXPECT_TRUE(State->IsIncomingQueueFull());

	// The game reads: what fits is sorted, the rest dropped; once read, reception opens again and
	// every count comes back to 0.
	State->ProcessAsyncPackets(10000);
	uint64 Read = 0;
	while (State->PopNextPacket(0, false).HasValue())
	{
		++Read;
	}
	EXPECT_GT(Read, 0u);
	EXPECT_FALSE(State->IsIncomingQueueFull());
	EXPECT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 1170, 2.0)));
	State->ProcessAsyncPackets(10);
	EXPECT_TRUE(State->PopNextPacket(0, false).HasValue());
	Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingBytes, 0u);
	EXPECT_EQ(Counts.IncomingPackets, 0u);
}

TEST_F(P2PPacketQueueTest, AQueueFullHandlerThatRaisesTheLimitLetsThePacketIn)
{
	P2P.Accepted("game", 4);
	Accounting().SetLimits(100, 0);
	struct FSeen
	{
		uint64 Max = 0;
		uint64 Bytes = 0;
		QNV_ProductUserId User = nullptr;
		uint8 Channel = 0;
		uint32 Size = 0;
		int32 Calls = 0;
	};
	FSeen Seen;
	FP2PPacketQueueInfo* Info = &Accounting();
	Accounting().AddQueueFullHandler([&Seen, Info](uint64 Max, uint64 Bytes, QNV_ProductUserId User, uint8 Channel, uint32 Size) {
		Seen = FSeen{Max, Bytes, User, Channel, Size, Seen.Calls + 1};
		Info->SetIncomingMaxBytes(0);
	});
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 6, 50, 1.0)));
	EXPECT_EQ(State->ProcessAsyncPackets(50), 1u);
	EXPECT_EQ(Seen.Calls, 1);
	EXPECT_EQ(Seen.Max, 100u);
	EXPECT_EQ(Seen.Bytes, 0u);
	EXPECT_EQ(Seen.User, P2P.Local);
	EXPECT_EQ(Seen.Channel, 6);
	EXPECT_EQ(Seen.Size, 130u);
	EXPECT_TRUE(State->PeekNextPacketSize(6, true).HasValue());
	EXPECT_FALSE(State->IsIncomingQueueFull());
}

// A batch looks a sender's route up once per run of its packets: runs that switch between two
// sockets and a route that stops matching must still land each packet on its own socket, and a
// queue-full handler (the application's) that closes the connection mid-run must make the packets
// after it miss, not reach the closed connection.
TEST_F(P2PPacketQueueTest, PacketsInRunsLandOnTheirSocketsAndAHandlerThatClosesTheConnectionEndsTheRun)
{
	P2P.Accepted("game", 4, 1);
	const TStrongPtr<FRtcPeer> Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
	Peer->AddConnection(Socket("voice"), FGlobalId(2, 0, 0, 0), 3, Peer->TakeRouteId(), TMaybe<uint8>(5));
	const uint8 Routes[] = {4, 4, 5, 5, 9, 4, 5};
	double Time = 0.0;
	for (const uint8 Route : Routes)
	{
		ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, Route, 0, 3, Time += 1.0)));
	}
	{
		FCapturedLogLines Log;
		EXPECT_EQ(State->ProcessAsyncPackets(50), 7u);
		EXPECT_TRUE(Log.HasLineContaining("RemoteSessionRouteId=[9]"));
	}
	const char* Expected[] = {"game", "game", "voice", "voice", "game", "voice"};
	for (const char* Name : Expected)
	{
		const TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(0, false);
		ASSERT_TRUE(Packet.HasValue());
		EXPECT_TRUE(Packet.Get().SocketId == Socket(Name)) << Name;
	}
	EXPECT_FALSE(State->PopNextPacket(0, false).HasValue());

	// Room for the three frames and the first one moved on (each move takes 40 bytes more): the
	// second of the run calls the handler, which closes "game".
	Accounting().SetLimits(3 * (3 + AsyncReceivedPacketOverhead) + (ReceivedPacketOverhead - AsyncReceivedPacketOverhead), 0);
	int32 Calls = 0;
	// The handler lives in the accounting, which the peer holds: it takes the peer by address.
	FRtcPeer* Closing = Peer.Get();
	Accounting().AddQueueFullHandler([&Calls, Closing](uint64, uint64, QNV_ProductUserId, uint8, uint32) {
		++Calls;
		Closing->RemoveConnection(FGlobalId(1, 0, 0, 0));
	});
	for (int32 Index = 0; Index < 3; ++Index)
	{
		ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 3, Time += 1.0)));
	}
	{
		FCapturedLogLines Log;
		EXPECT_EQ(State->ProcessAsyncPackets(50), 3u);
		EXPECT_TRUE(Log.HasLineContaining("Dropped received packet, the packet queue is full!"));
		// The closed connection's route is gone with it: the third packet misses.
		EXPECT_TRUE(Log.HasLineContaining("Received packet with unknown remote socket mapping.")) << Log.Text();
		EXPECT_TRUE(Log.HasLineContaining("RemoteSessionRouteId=[4]"));
	}
	EXPECT_EQ(Calls, 1);
	ASSERT_TRUE(State->PopNextPacket(0, false).HasValue());
	EXPECT_FALSE(State->PopNextPacket(0, false).HasValue());
	const FP2PPacketQueueInfo::FSnapshot Counts = Accounting().Read();
	EXPECT_EQ(Counts.IncomingBytes, 0u);
	EXPECT_EQ(Counts.IncomingPackets, 0u);
}

TEST_F(P2PPacketQueueTest, ClearingASocketRemovesItsPacketsOnly)
{
	P2P.Accepted("game", 4, 1);
	const TStrongPtr<FRtcPeer> Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
	Peer->AddConnection(Socket("voice"), FGlobalId(2, 0, 0, 0), 3, Peer->TakeRouteId(), TMaybe<uint8>(5));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 3, 1.0)));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 5, 0, 3, 2.0)));
	ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 1, 3, 3.0)));
	State->ClearPacketQueue(P2P.Remote, Socket("GAME"));
	TMaybe<FP2PReceivedPacket> Left = State->PopNextPacket(0, false);
	ASSERT_TRUE(Left.HasValue());
	EXPECT_TRUE(Left.Get().SocketId == Socket("voice"));
	EXPECT_FALSE(State->PopNextPacket(0, false).HasValue());
	EXPECT_EQ(Accounting().Read().IncomingPackets, 0u);

	FCapturedLogLines Log;
	const QNV_ProductUserId Stranger = ProductUserIdFromString(FString(u"00000000000000000000000000000c03"));
	State->ClearPacketQueue(Stranger, Socket("game"));
	EXPECT_TRUE(Log.Contains("LogQNVP2P: Warning: Cannot clear outgoing packets. Remote user not found. RemoteUserId=[00000000000000000000000000000c03]"));
}

TEST_F(P2PPacketQueueTest, ThirtyTwoRouteIdsAndThe32ndIsNotReissuedAfterRelease)
{
	const TStrongPtr<FRtcPeer> Peer = P2P.Client->AddPeer(P2P.Local, P2P.Remote);
	TArray<uint8> Taken;
	for (int32 Index = 0; Index < 32; ++Index)
	{
		const TMaybe<uint8> Id = Peer->TakeRouteId();
		ASSERT_TRUE(Id.HasValue());
		EXPECT_EQ(Id.Get(), Index);
		Taken.Add(Id.Get());
	}
	EXPECT_FALSE(Peer->TakeRouteId().HasValue());
	for (const uint8 Id : Taken)
	{
		Peer->ReleaseRouteId(Id);
	}
	// 31 wait in the ring, in release order; the 32nd met a full ring.
	for (int32 Index = 0; Index < 31; ++Index)
	{
		const TMaybe<uint8> Id = Peer->TakeRouteId();
		ASSERT_TRUE(Id.HasValue());
		EXPECT_EQ(Id.Get(), Index);
	}
	EXPECT_FALSE(Peer->TakeRouteId().HasValue());
}

TEST(P2PPacketQueueTick, TheClientsTickMovesAtMostTheConfiguredBatch)
{
	struct FCase
	{
		const char16_t* Settings;
		int32 Sent;
		std::vector<int32> ReadableAfterEachTick;
	};
	const FCase Cases[] = {
		{u"[P2PClient]\nAsyncPacketBatchSizeTick=3\n", 7, {3, 3, 1, 0}},
		{u"", 60, {50, 10}},
		{u"[P2PClient]\nAsyncPacketBatchSizeTick=1\n", 2, {1, 1, 0}},
	};
	for (const FCase& Case : Cases)
	{
		FP2PPlatform P2P(Case.Settings);
		const TStrongPtr<FP2PLocalPlayerState> State = P2P.Client->FindLocalPlayerState(P2P.Local);
		ASSERT_TRUE(State);
		P2P.Accepted("game", 4);
		for (int32 Index = 0; Index < Case.Sent; ++Index)
		{
			ASSERT_TRUE(State->EnqueueReceivedPacket(FP2PPlatform::Frame(P2P.Remote, 4, 0, 10, 1.0 + Index)));
		}
		double Expected = 1.0;
		for (const int32 Readable : Case.ReadableAfterEachTick)
		{
			P2P.Client->Tick(0.0f);
			int32 Read = 0;
			for (TMaybe<FP2PReceivedPacket> Packet = State->PopNextPacket(0, false); Packet.HasValue(); Packet = State->PopNextPacket(0, false))
			{
				// Oldest first, none lost between ticks.
				EXPECT_EQ(Packet.Get().ReceiveTime, Expected) << Case.Sent;
				Expected += 1.0;
				++Read;
			}
			EXPECT_EQ(Read, Readable) << Case.Sent;
		}
		EXPECT_EQ(P2P.Client->GetPacketQueueAccounting()->Read().IncomingPackets, 0u) << Case.Sent;
	}
}
