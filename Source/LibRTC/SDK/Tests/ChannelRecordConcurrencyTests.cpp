// The channel records' cross-thread parts: the RTCP channel a frame thread takes while the game
// thread swaps it, and the subscription's frame sink against the conference's frame gate.
#include "ChannelServiceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
using namespace ChannelServiceFixture;
using namespace LibRtc;

TEST(ChannelRecordConcurrency, AFrameThreadTakesWholeChannelsWhileTheGameThreadSwapsThem)
{
	const TStrongPtr<FOutgoingAudioChannel> Record = MakeStrong<FOutgoingAudioChannel>();
	std::atomic<bool> bStop{false};
	std::atomic<int> Broken{0};
	std::thread Frames([&] {
		while (!bStop.load())
		{
			if (const TStrongPtr<FRtcpOutgoingAudioChannel> Channel = Record->RtcpChannel.Get())
			{
				// A reference taken from the slot keeps the channel whole while the game thread
				// replaces it.
				Broken += Channel->WeakSelf.Acquire() ? 0 : 1;
			}
			(void)Record->IsMuted();
		}
	});
	for (int Round = 0; Round < 2000; ++Round)
	{
		TStrongPtr<FRtcpOutgoingAudioChannel> Channel = MakeStrong<FScriptedOutgoingAudio>();
		Channel->WeakSelf = Channel;
		Record->RtcpChannel = Round % 7 == 0 ? TStrongPtr<FRtcpOutgoingAudioChannel>() : std::move(Channel);
		Record->bRemoteMuted.store(Round % 2);
	}
	bStop = true;
	Frames.join();
	EXPECT_EQ(Broken.load(), 0);
}

TEST(ChannelRecordConcurrency, NoFrameReachesTheClientOnceTheGateHasClosed)
{
	FChannelFixture Fixture;
	const TStrongPtr<FParticipant> B = Fixture.AddParticipant(u"b", 1);
	B->Links = MakeStrong<FIncomingConnection>();
	B->Links->Audio = MakeStrong<FIncomingAudioChannel>();
	EResultCode Result = EResultCode::UnexpectedError;
	Fixture.Connections->SubscribeAudio(Fixture.Conference, u"b",
		[&](const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>&, const TStrongPtr<FIncomingConnection>&, EResultCode Code) {
			Result = Code;
		});
	Fixture.Tick();
	ASSERT_EQ(Result, EResultCode::Success);
	const TStrongPtr<MediaStreamFakes::FCountingChannel> Channel = Fixture.Media().Last;
	ASSERT_TRUE(Channel);

	std::atomic<bool> bStop{false};
	std::atomic<bool> bClosed{false};
	std::atomic<int> AfterClose{0};
	std::thread Decoder([&] {
		const int16 Samples[960] = {};
		while (!bStop.load())
		{
			const bool bWasClosed = bClosed.load();
			Channel->OnAudioFrame(FAudioFrame{Samples, 960, 48000, 2});
			if (bWasClosed && !Fixture.Notifier->Take().empty())
			{
				++AfterClose;
			}
		}
	});
	while (Fixture.Notifier->Take().empty())
	{
		std::this_thread::yield();
	}
	// Close waits out a frame inside; what was delivered before is cleared before the decoder
	// starts to count.
	Fixture.Conference->FrameCallbackGate->Close();
	Fixture.Notifier->Take();
	bClosed = true;
	for (int Spin = 0; Spin < 1000; ++Spin)
	{
		std::this_thread::yield();
	}
	bStop = true;
	Decoder.join();
	EXPECT_EQ(AfterClose.load(), 0);
}
} // namespace
