// A migration running on the game thread while media threads deliver the old conference's audio
// frames: the frame entries are exchanged under their locks, and once a participant's audio is
// answered in the new conference none of its frames of the old conference reach the client.
#include "MigrationFixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace LibRtc;
using namespace MigrationTesting;

namespace
{
using FMigrationConcurrency = FMigrationFixture;
} // namespace

TEST_F(FMigrationConcurrency, OldFramesStopOnceTheParticipantIsAnsweredWhileFramesArrive)
{
	const TStrongPtr<FConference> Old = JoinedConference(EMigrationMode::Smooth, false, {{.Id = u"bob", .bAudio = true}});
	std::atomic<uint64> Delivered{0};
	Old->Callbacks.NotifyAudioFrameReceived =
		FAudioFrameCallbackEntry([&Delivered](uint64, uint64, const FString&, const FAudioFrame&) { Delivered.fetch_add(1); }, ClientCallbackOrigin);

	constexpr int32 Threads = 3;
	std::atomic<bool> bStop{false};
	std::vector<std::atomic<uint64>> Rounds(Threads);
	std::vector<std::thread> MediaThreads;
	for (int32 Index = 0; Index < Threads; ++Index)
	{
		MediaThreads.emplace_back([&, Index] {
			const FAudioFrame Frame;
			while (!bStop.load())
			{
				Notifier->NotifyAudioFrameReceived(Old, u"bob", Frame);
				Rounds[Index].fetch_add(1);
			}
		});
	}
	// Every media thread has been round at least Count more times.
	const auto AfterRounds = [&](uint64 Count) {
		std::vector<uint64> Start;
		for (const std::atomic<uint64>& Done : Rounds)
		{
			Start.push_back(Done.load());
		}
		for (int32 Index = 0; Index < Threads; ++Index)
		{
			while (Rounds[Index].load() < Start[Index] + Count)
			{
				std::this_thread::yield();
			}
		}
	};

	AfterRounds(10);
	Manager->MigrateConference(Old, u"wss://two.example/room", u"t2");
	Connections->AnswerJoin(0);
	const TStrongPtr<FParticipant> Bob = JoinNew(u"bob");
	Notifier->NotifyParticipantAudioChannelOpened(Current(), Bob);
	AfterRounds(10);
	const uint64 BeforeAnswer = Delivered.load();
	EXPECT_GT(BeforeAnswer, 0u) << "the old conference delivers until the answer";
	Connections->AnswerSubscribe("Audio", "bob", EResultCode::Success);
	// A frame that passed the gate just before the answer may still be on its way.
	AfterRounds(2);
	const uint64 Settled = Delivered.load();
	AfterRounds(50);
	EXPECT_EQ(Delivered.load(), Settled);
	bStop.store(true);
	for (std::thread& Thread : MediaThreads)
	{
		Thread.join();
	}
}
