// The queues that cross threads: three data-channel threads filling a user's received packets while
// the ticking thread sorts and reads them, the accounting read beside them, and the route-id ring
// released on one thread and taken on another. Run under ThreadSanitizer too.
#include "Misc/AccountIdRegistry.h"
#include "P2P/P2PLocalPlayerState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
struct FThreadedUser
{
	FThreadedUser()
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Local = ProductUserIdFromString(FString(u"00000000000000000000000000000e01"));
		Remote = ProductUserIdFromString(FString(u"00000000000000000000000000000e02"));
		Accounting = MakeStrong<FP2PPacketQueueInfo>();
		Accounting->SetLimits(0, 0);
		State = MakeStrong<FP2PLocalPlayerState>(Local, Accounting);
		Peer = MakeStrong<FRtcPeer>(Local, Remote, Accounting, MakeStrong<FP2PHeartbeatData>());
		Peer->SetSelf(Peer);
		Peer->AddConnection(FP2PSocketId::FromName("game"), FGlobalId(1, 2, 3, 4), 3, Peer->TakeRouteId(), TMaybe<uint8>(0));
		State->Peers.Put(Remote, Peer);
	}

	QNV_ProductUserId Local = nullptr;
	QNV_ProductUserId Remote = nullptr;
	TStrongPtr<FP2PPacketQueueInfo> Accounting;
	TStrongPtr<FP2PLocalPlayerState> State;
	TStrongPtr<FRtcPeer> Peer;
};
} // namespace

TEST(P2PQueueConcurrency, ThreeChannelsFillWhileTheTickingThreadReadsEveryPacketOnce)
{
	FThreadedUser User;
	constexpr int32 PerThread = 2000;
	constexpr int32 Threads = 3;
	std::atomic<bool> bGo{false};
	std::vector<std::thread> Producers;
	for (int32 Thread = 0; Thread < Threads; ++Thread)
	{
		Producers.emplace_back([&User, &bGo, Thread] {
			while (!bGo.load())
			{
				std::this_thread::yield();
			}
			for (int32 Index = 0; Index < PerThread; ++Index)
			{
				FP2PAsyncReceivedPacket Packet;
				Packet.RemoteUserId = User.Remote;
				Packet.RouteId = 0;
				Packet.Channel = static_cast<uint8>(Thread);
				Packet.Reliability = Thread;
				Packet.ReceiveTime = Index;
				Packet.Data.Add(static_cast<uint8>(Index));
				Packet.Data.Add(static_cast<uint8>(Index >> 8));
				ASSERT_TRUE(User.State->EnqueueReceivedPacket(std::move(Packet)));
			}
		});
	}
	bGo.store(true);
	int32 NextOfChannel[Threads] = {};
	int32 Received = 0;
	while (Received < Threads * PerThread)
	{
		User.State->ProcessAsyncPackets(50);
		(void)User.Accounting->Read();
		for (TMaybe<FP2PReceivedPacket> Packet = User.State->PopNextPacket(0, false); Packet.HasValue();
			 Packet = User.State->PopNextPacket(0, false))
		{
			const FP2PReceivedPacket& Got = Packet.Get();
			const int32 Index = Got.Data[0] | (Got.Data[1] << 8);
			// Each channel's packets come in the order their one producer sent them.
			EXPECT_EQ(Index, NextOfChannel[Got.Channel]);
			NextOfChannel[Got.Channel] = Index + 1;
			++Received;
		}
	}
	for (std::thread& Producer : Producers)
	{
		Producer.join();
	}
	EXPECT_EQ(User.State->ProcessAsyncPackets(50), 0u);
	const FP2PPacketQueueInfo::FSnapshot Counts = User.Accounting->Read();
	EXPECT_EQ(Counts.IncomingBytes, 0u);
	EXPECT_EQ(Counts.IncomingPackets, 0u);
}

TEST(P2PQueueConcurrency, PacketsLeftInTheQueueAreReleasedWithTheState)
{
	FThreadedUser User;
	std::vector<std::thread> Producers;
	for (int32 Thread = 0; Thread < 3; ++Thread)
	{
		Producers.emplace_back([&User] {
			for (int32 Index = 0; Index < 500; ++Index)
			{
				FP2PAsyncReceivedPacket Packet;
				Packet.RemoteUserId = User.Remote;
				Packet.Reliability = 2;
				Packet.Data.Add(1);
				User.State->EnqueueReceivedPacket(std::move(Packet));
			}
		});
	}
	for (std::thread& Producer : Producers)
	{
		Producer.join();
	}
	User.State->ProcessAsyncPackets(100);
	EXPECT_EQ(User.Accounting->Read().IncomingPackets, 1500u);
	User.Peer = TStrongPtr<FRtcPeer>();
	User.State = TStrongPtr<FP2PLocalPlayerState>();
	EXPECT_EQ(User.Accounting->Read().IncomingPackets, 0u);
	EXPECT_EQ(User.Accounting->Read().IncomingBytes, 0u);
}

TEST(P2PQueueConcurrency, RouteIdsReleasedOnOneThreadAreTakenOnAnother)
{
	FThreadedUser User;
	// Hold every id, then hand them back from another thread while this one takes them again.
	TArray<uint8> Held;
	for (TMaybe<uint8> Id = User.Peer->TakeRouteId(); Id.HasValue(); Id = User.Peer->TakeRouteId())
	{
		Held.Add(Id.Get());
	}
	ASSERT_EQ(Held.Num(), 31);
	std::thread Releaser([&User, &Held] {
		for (const uint8 Id : Held)
		{
			User.Peer->ReleaseRouteId(Id);
		}
	});
	Releaser.join();
	int32 Retaken = 0;
	for (TMaybe<uint8> Id = User.Peer->TakeRouteId(); Id.HasValue(); Id = User.Peer->TakeRouteId())
	{
		++Retaken;
	}
	EXPECT_EQ(Retaken, 31);
}

// The ticking thread adds outgoing packets against the limit while another thread releases them as
// they are sent: what the ticking thread reads never passes the limit, a refused add succeeds once
// a release has made room, and the counts end at zero.
TEST(P2PQueueConcurrency, OutgoingCountsAddedOnTheTickingThreadAndReleasedOnAnotherStayWithinTheLimit)
{
	constexpr uint64 Limit = 4000;
	constexpr int32 Packets = 20000;
	FP2PPacketQueueInfo Accounting;
	Accounting.SetLimits(0, Limit);
	std::mutex Mutex;
	std::deque<uint64> InFlight;
	std::atomic<bool> bDone{false};
	std::thread Releaser([&] {
		while (true)
		{
			uint64 Bytes = 0;
			{
				std::lock_guard Lock(Mutex);
				if (InFlight.empty())
				{
					if (bDone.load())
					{
						return;
					}
				}
				else
				{
					Bytes = InFlight.front();
					InFlight.pop_front();
				}
			}
			if (Bytes != 0)
			{
				Accounting.ReleaseOutgoing(1, Bytes);
			}
			else
			{
				std::this_thread::yield();
			}
		}
	});
	uint64 Highest = 0;
	for (int32 Index = 0; Index < Packets; ++Index)
	{
		const uint64 Bytes = RtcOutgoingPacketOverhead + static_cast<uint64>(Index % 300);
		while (!Accounting.TryAddOutgoing(Bytes, false))
		{
			std::this_thread::yield();
		}
		{
			std::lock_guard Lock(Mutex);
			InFlight.push_back(Bytes);
		}
		const FP2PPacketQueueInfo::FSnapshot Counts = Accounting.Read();
		Highest = std::max(Highest, Counts.OutgoingBytes);
	}
	bDone.store(true);
	Releaser.join();
	EXPECT_LE(Highest, Limit);
	const FP2PPacketQueueInfo::FSnapshot Counts = Accounting.Read();
	EXPECT_EQ(Counts.OutgoingPackets, 0u);
	EXPECT_EQ(Counts.OutgoingBytes, 0u);
}
