// The event chain's frame events against the conference's end: once the error event has reached
// the client, no frame callback of the conference runs any more.
#include "EventChainFixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace EventChainFixture;

TEST(ConferenceEventChainConcurrency, NoFrameCallbackFollowsTheErrorEvent)
{
	FEventChain Chain;
	std::atomic<bool> bErrorSeen{false};
	std::atomic<int32> Frames{0};
	std::atomic<int32> FramesAfterError{0};
	std::atomic<bool> bStop{false};
	Chain.Conference->Callbacks.NotifyError = TConferenceCallbackEntry<void(int32, const FString&)>(
		[&](uint64, uint64, int32, const FString&) { bErrorSeen.store(true); }, ClientCallbackOrigin);
	Chain.Conference->Callbacks.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(
		[&](uint64, uint64, const FString&, const FAudioFrame&) {
			if (bErrorSeen.load())
			{
				FramesAfterError.fetch_add(1);
			}
			Frames.fetch_add(1);
		},
		ClientCallbackOrigin);

	// The media thread: a frame every turn, through the gate the raisers enter.
	std::thread Media([&, Conference = Chain.Conference, Notifier = Chain.Notifier] {
		const int16 Samples[960] = {};
		while (!bStop.load())
		{
			if (Conference->FrameCallbackGate->TryEnter())
			{
				Notifier->NotifyAudioFrameReceived(Conference, u"p", FAudioFrame{Samples, 480, 48000, 2});
				Conference->FrameCallbackGate->Leave();
			}
			std::this_thread::yield();
		}
	});
	while (Frames.load() < 50)
	{
		std::this_thread::yield();
	}
	Chain.Handler->HandleConferenceFailed(Chain.Conference, EResultCode::ShutdownInvoked, FString());
	const int32 FramesAtError = Frames.load();
	// Let the media thread try more frames against the closed gate.
	for (int32 Turn = 0; Turn < 1000; ++Turn)
	{
		std::this_thread::yield();
	}
	bStop.store(true);
	Media.join();

	EXPECT_TRUE(bErrorSeen.load());
	EXPECT_EQ(FramesAfterError.load(), 0);
	EXPECT_EQ(Frames.load(), FramesAtError) << "the closed gate lets no frame through";
	EXPECT_FALSE(Chain.Storage->Contains(3, 4));
}

// Received data comes on the peer connection's signalling thread while a migration replaces the
// data entry on the game thread: the notifier's copy and the replacement share the entry's lock.
TEST(ConferenceEventChainConcurrency, DataReceivedWhileItsEntryIsReplaced)
{
	FEventChain Chain;
	std::atomic<int32> Received{0};
	std::atomic<bool> bStop{false};
	auto Entry = [&Received](int32 Origin) {
		return decltype(Chain.Conference->Callbacks.NotifyDataReceived)(
			[&Received](uint64, uint64, const FString&, TArrayView<const uint8> Data) { Received.fetch_add(Data.Num()); }, Origin);
	};
	Chain.Conference->Callbacks.NotifyDataReceived = Entry(ClientCallbackOrigin);

	std::thread Signalling([&, Conference = Chain.Conference, Notifier = Chain.Notifier] {
		const TArray<uint8> Bytes = {1};
		while (!bStop.load())
		{
			Notifier->NotifyDataReceived(Conference, u"sender", Bytes);
		}
	});
	for (int32 Round = 0; Round < 2000; ++Round)
	{
		Chain.Conference->Callbacks.NotifyDataReceived = Entry(Round % 2 ? MigrationCallbackOrigin : ClientCallbackOrigin);
	}
	while (Received.load() < 100)
	{
		std::this_thread::yield();
	}
	bStop.store(true);
	Signalling.join();
	EXPECT_GE(Received.load(), 100);
}
