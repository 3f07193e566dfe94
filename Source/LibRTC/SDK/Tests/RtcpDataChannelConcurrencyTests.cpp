// The RTCP data channel with its send path on one thread and WebRTC's signalling thread on another:
// sends, corrections of the estimate, buffered-amount changes, received messages and the wrapper's
// destruction interleave without a race, and nothing reaches the wrapper once it began to die.
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "RtcpDataFakes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace LibRtc;
using namespace LibRtcTest;

TEST(RtcpDataChannelConcurrency, SendsRaceTheSignallingThreadAndTheWrappersEnd)
{
	TStrongPtr<FFakeDataChannel> Fake = MakeStrong<FFakeDataChannel>();
	FTaskQueue Signaling;
	FTaskQueue Tick;
	std::atomic<int32> Delivered{0};
	std::atomic<int32> Ready{0};
	TStrongPtr<FRtcpDataChannel> Channel = FRtcpDataChannel::Create(
		Fake, [&Ready](uint64) { Ready.fetch_add(1); },
		[&Delivered](const TArray<FString>&, TStrongPtr<FRtcpDataMessage>) { Delivered.fetch_add(1); }, Signaling.Poster(),
		Tick.Poster());
	Fake->ChangeState(DataChannelInterface::kOpen);

	std::atomic<bool> bStop{false};
	std::thread SignalingThread([&] {
		const std::vector<uint8> Message = {0, 1, 0, 1, 0x61};
		uint64 Amount = 0;
		while (!bStop.load())
		{
			Signaling.RunAll();
			Fake->BufferedAmount.store(Amount % 4096);
			if (DataChannelObserver* Observer = Fake->GetObserver())
			{
				Observer->OnBufferedAmountChange(Amount++ % 2 ? DataChannelInterface::MaxSendQueueSize : 0);
			}
			Fake->Receive(Message);
		}
		Signaling.RunAll();
	});
	const std::vector<uint8> Data(1020, 7);
	int32 Accepted = 0;
	for (int32 Index = 0; Index < 2000; ++Index)
	{
		uint64 Sent = 0;
		if (Channel->PushDataImpl(Data.data(), 1020, {}, Sent) == EResultCode::Success)
		{
			++Accepted;
		}
	}
	Channel.Reset();
	bStop.store(true);
	SignalingThread.join();
	Signaling.RunAll();
	Tick.RunAll();
	EXPECT_GT(Accepted, 0);
	EXPECT_EQ(Fake->SentMessages().size(), static_cast<size_t>(Accepted));
	EXPECT_TRUE(Fake->bClosed.load());
	EXPECT_EQ(Fake->GetObserver(), nullptr);
	EXPECT_GT(Ready.load(), 0);
}
