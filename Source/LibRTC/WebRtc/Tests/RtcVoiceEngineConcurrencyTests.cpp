// The voice engine's shared state raced by its threads: sinks called and removed at once, the
// audio and decoding threads against the signalling thread's changes, and the capture and render
// threads never costing each other a block.
#include "RtcRecordingSink.h"
#include "RtcTestAudioModule.h"
#include "RtcVoiceEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace LibRtcTest;

// A sink's call reaches the game: it runs with no lock of the track held. While one sink is inside
// its call, other sinks are added and removed at once; removing the sink being called returns only
// after its call, and it is not called again; a sink that removes itself, or the next one, from
// inside its call neither waits for itself nor has the removed one called.
TEST(RtcVoiceEngineConcurrency, ASinkIsCalledUnlockedAndOnlyItsOwnRemovalWaitsForItsCall)
{
	struct FHeldSink final : AudioTrackSinkInterface
	{
		void OnData(const void*, int, int, size_t, size_t) override
		{
			++Calls;
			Entered.store(true);
			while (!Release.load())
			{
				std::this_thread::yield();
			}
			Left.store(true);
		}
		std::atomic<int> Calls{0};
		std::atomic<bool> Entered{false};
		std::atomic<bool> Release{false};
		std::atomic<bool> Left{false};
	};
	TStrongPtr<FRemoteAudioTrack> Track = MakeStrong<FRemoteAudioTrack>("remote");
	std::vector<int16> Block(kVoiceBlockFrames, 100);
	FHeldSink Held;
	Track->AddSink(&Held);
	std::thread Decoding([&] { Track->Deliver(Block.data(), kVoiceBlockFrames); });
	while (!Held.Entered.load())
	{
		std::this_thread::yield();
	}
	FRecordingSink Other;
	std::future<void> Changes = std::async(std::launch::async, [&] {
		Track->AddSink(&Other);
		Track->RemoveSink(&Other);
	});
	const bool bChangedAtOnce = Changes.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
	EXPECT_TRUE(bChangedAtOnce) << "adding and removing another sink waited on the call in progress";
	std::future<void> Removal = std::async(std::launch::async, [&] {
		Track->RemoveSink(&Held);
		EXPECT_TRUE(Held.Left.load()) << "the removal returned while its sink was still being called";
	});
	EXPECT_EQ(Removal.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
	Held.Release.store(true);
	Removal.get();
	Changes.get();
	Decoding.join();
	Track->Deliver(Block.data(), kVoiceBlockFrames);
	EXPECT_EQ(Held.Calls.load(), 1);
	EXPECT_EQ(Other.Blocks, 0u);

	struct FRemovingSink final : AudioTrackSinkInterface
	{
		void OnData(const void*, int, int, size_t, size_t) override
		{
			++Calls;
			Track->RemoveSink(this);
			Track->RemoveSink(Next);
		}
		FRemoteAudioTrack* Track = nullptr;
		AudioTrackSinkInterface* Next = nullptr;
		int Calls = 0;
	};
	FRemovingSink Removing;
	FRecordingSink Next;
	Removing.Track = Track.Get();
	Removing.Next = &Next;
	Track->AddSink(&Removing);
	Track->AddSink(&Next);
	std::future<void> Delivery = std::async(std::launch::async, [&] {
		Track->Deliver(Block.data(), kVoiceBlockFrames);
		Track->Deliver(Block.data(), kVoiceBlockFrames);
	});
	ASSERT_EQ(Delivery.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a removal from inside its own call waited for itself";
	EXPECT_EQ(Removing.Calls, 1);
	EXPECT_EQ(Next.Blocks, 0u);
}

// The engine's shared state under its threads at once: an audio thread recording and playing, a
// decoding thread delivering to a remote track whose sinks come and go, and the signalling
// thread adding and removing the sender and the track. Nothing waits on the audio thread, every
// block a sink gets is whole, and a removed sink is never called again.
TEST(RtcVoiceEngineConcurrency, AudioAndDecodingThreadsRaceTheSignallingThreadsChanges)
{
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone");
	TStrongPtr<FRemoteAudioTrack> Remote = MakeStrong<FRemoteAudioTrack>("remote");
	std::atomic<bool> bStop{false};
	std::atomic<int> Played{0};

	std::thread Audio([&] {
		std::vector<int16> Block(960);
		std::vector<int16> Mix(960);
		while (!bStop.load())
		{
			EXPECT_EQ(Module->Record(Block.data(), 441, 2, 44100), 0);
			size_t Written = 0;
			EXPECT_EQ(Module->Play(Mix.data(), 160, 1, 16000, Written), 0);
			EXPECT_EQ(Written, 160u);
			EXPECT_EQ(Module->Play(Mix.data(), 480, 2, 48000, Written), 0);
			EXPECT_EQ(Written, 960u);
			int16 Taken[kVoiceBlockFrames];
			Sender->Ring.Pop(Taken, kVoiceBlockFrames);
			++Played;
		}
	});
	std::thread Decoding([&] {
		std::vector<int16> Buffer(960, 1000);
		while (!bStop.load())
		{
			Remote->Deliver(Buffer.data(), 700);
		}
	});
	struct FCheckedSink final : AudioTrackSinkInterface
	{
		void OnData(const void*, int, int, size_t, size_t Frames) override
		{
			EXPECT_FALSE(bRemoved.load());
			EXPECT_EQ(Frames, kVoiceBlockFrames);
		}
		std::atomic<bool> bRemoved{false};
	};
	for (int Round = 0; Round < 200 || Played.load() < 200; ++Round)
	{
		Engine->AddSender(Sender);
		Engine->AddRemote(Remote);
		FCheckedSink Sink;
		Remote->AddSink(&Sink);
		std::this_thread::yield();
		Remote->RemoveSink(&Sink);
		Sink.bRemoved.store(true);
		Engine->RemoveRemote(Remote);
		Engine->RemoveSender(Sender);
	}
	bStop.store(true);
	Audio.join();
	Decoding.join();
	EXPECT_FALSE(Module->Recording());
	EXPECT_FALSE(Module->Playing());
	Engine.reset();
	EXPECT_FALSE(Module->HasTransport());
}

// The capture thread and the render thread run the engine at once, each as fast as it can, while
// the other's side is fed: neither ever misses a block because of the other. (With one lock for
// both lists, each missed a block whenever the other held it: a 10 ms gap after decoding.)
TEST(RtcVoiceEngineConcurrency, TheCaptureAndTheRenderThreadNeverCostEachOtherABlock)
{
	TStrongPtr<FTestAudioModule> Module = MakeStrong<FTestAudioModule>();
	auto Engine = std::make_shared<FVoiceEngine>(Module);
	auto Sender = std::make_shared<FAudioSendState>();
	Sender->Track = MakeStrong<FLocalAudioTrack>("microphone");
	TStrongPtr<FRemoteAudioTrack> Remote = MakeStrong<FRemoteAudioTrack>("remote");
	Engine->AddSender(Sender);
	Engine->AddRemote(Remote);
	const std::vector<int16> Loud(kVoiceBlockFrames, 1000);
	const auto Record = [&] {
		uint32 Level = 0;
		return Engine->RecordedDataIsAvailable(Loud.data(), kVoiceBlockFrames, 2, 1, 48000, 0, 0, 0, false, Level);
	};
	std::vector<int16> Mix(kVoiceBlockFrames);
	const auto Play = [&] {
		size_t Written = 0;
		return Engine->NeedMorePlayData(kVoiceBlockFrames, 2, 1, 48000, Mix.data(), Written, nullptr, nullptr);
	};
	constexpr int Rounds = 3000;

	// Playout beside a recording thread: each round's delivered block is in the mix.
	{
		std::atomic<bool> bStop{false};
		std::thread Capture([&] {
			while (!bStop.load())
			{
				Record();
			}
		});
		int Missed = 0;
		for (int Round = 0; Round < Rounds; ++Round)
		{
			Remote->Deliver(Loud.data(), kVoiceBlockFrames);
			ASSERT_EQ(Play(), 0);
			Missed += Mix[0] == 1000 ? 0 : 1;
		}
		bStop.store(true);
		Capture.join();
		EXPECT_EQ(Missed, 0) << "of " << Rounds << " blocks played";
	}
	// Recording beside a playing thread: each round's captured block reaches the sender.
	{
		int16 Taken[kVoiceBlockFrames];
		while (Sender->Ring.Pop(Taken, kVoiceBlockFrames) > 0)
		{
		}
		std::atomic<bool> bStop{false};
		std::thread Render([&] {
			std::vector<int16> Out(kVoiceBlockFrames);
			while (!bStop.load())
			{
				size_t Written = 0;
				Engine->NeedMorePlayData(kVoiceBlockFrames, 2, 1, 48000, Out.data(), Written, nullptr, nullptr);
			}
		});
		int Missed = 0;
		for (int Round = 0; Round < Rounds; ++Round)
		{
			ASSERT_EQ(Record(), 0);
			Missed += Sender->Ring.Pop(Taken, kVoiceBlockFrames) == kVoiceBlockFrames ? 0 : 1;
		}
		bStop.store(true);
		Render.join();
		EXPECT_EQ(Missed, 0) << "of " << Rounds << " blocks recorded";
	}
	Engine->RemoveRemote(Remote);
	Engine->RemoveSender(Sender);
}
