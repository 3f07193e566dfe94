// The event chain off the game thread: once the conference's error or termination event has reached
// the client, no frame callback of the conference runs any more; received data meets a migration's
// replacement of its callback.
#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Conferences/ConnectionManager.h"
#include "EventChainFixture.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Migration/MigrationManager.h"
#include "Services/ConnectionService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using namespace EventChainFixture;

namespace
{
// Completes a join or a leave at once, with success.
class FInstantConnectionService final : public FConnectionService
{
public:
	FInstantConnectionService()
		: FConnectionService({}, {}, {}, {}, {}, {})
	{
	}
	void JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion) override
	{
		Completion.Invoke(Conference, 0, FString());
	}
	void LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion) override
	{
		Completion.Invoke(Conference, 0, FString());
	}
};

// A frame of each kind per turn from a media thread, through the gate the raisers enter, against
// the conference's end on this thread: no frame callback may follow the conference's last event.
void ExpectNoFrameAfterTheLastEvent(FEventChain& Chain, const TStrongPtr<FConference>& Conference, FConferenceClientCallables& Client,
	const std::function<void()>& End)
{
	std::atomic<bool> bEnded{false};
	std::atomic<int32> Frames{0};
	std::atomic<int32> FramesAfterEnd{0};
	std::atomic<bool> bStop{false};
	Client.NotifyError = [&](uint64, uint64, int32, const FString&) { bEnded.store(true); };
	Client.NotifyConnectionTerminated = [&](uint64, uint64) { bEnded.store(true); };
	auto Frame = [&] {
		if (bEnded.load())
		{
			FramesAfterEnd.fetch_add(1);
		}
		Frames.fetch_add(1);
	};
	Client.NotifyAudioFrameReceived = [&](uint64, uint64, const FString&, const FAudioFrame&) { Frame(); };
	Client.NotifyVideoFrameReceived = [&](uint64, uint64, const FString&, FReceivedVideoFrame&) { Frame(); };
	FConferenceCallbacks Callbacks(Client);
	Conference->Callbacks.Swap(Callbacks);

	std::thread Media([&, Notifier = Chain.Notifier] {
		const int16 Samples[960] = {};
		while (!bStop.load())
		{
			if (Conference->FrameCallbackGate->TryEnter())
			{
				Notifier->NotifyAudioFrameReceived(Conference, u"p", FAudioFrame{Samples, 480, 48000, 2});
				std::unique_ptr<FDecodedVideoFrame> Video;
				Notifier->NotifyVideoFrameReceived(Conference, u"p", TStrongPtr<FParticipant>(), Video);
				Conference->FrameCallbackGate->Leave();
			}
			std::this_thread::yield();
		}
	});
	while (Frames.load() < 50)
	{
		std::this_thread::yield();
	}
	End();
	const int32 FramesAtEnd = Frames.load();
	// Let the media thread try more frames against the closed gate.
	for (int32 Turn = 0; Turn < 1000; ++Turn)
	{
		std::this_thread::yield();
	}
	bStop.store(true);
	Media.join();

	EXPECT_TRUE(bEnded.load());
	EXPECT_EQ(FramesAfterEnd.load(), 0);
	EXPECT_EQ(Frames.load(), FramesAtEnd) << "the closed gate lets no frame through";
}
} // namespace

TEST(ConferenceEventChainConcurrency, NoFrameCallbackFollowsTheErrorEvent)
{
	FEventChain Chain;
	FConferenceClientCallables Client;
	ExpectNoFrameAfterTheLastEvent(Chain, Chain.Conference, Client,
		[&] { Chain.Handler->HandleConferenceFailed(Chain.Conference, EResultCode::ShutdownInvoked, FString()); });
	EXPECT_FALSE(Chain.Storage->Contains(3, 4));
}

TEST(ConferenceEventChainConcurrency, NoFrameCallbackFollowsTheTermination)
{
	FEventChain Chain;
	const TStrongPtr<FConnectionManager> Connections = MakeStrong<FConnectionManager>(Chain.Storage, Chain.Notifier,
		TStrongPtr<FConnectionService>(MakeStrong<FInstantConnectionService>()), Chain.Handler, MakeStrong<FMigrationManager>());
	Connections->WeakSelf = Connections;
	FConferenceTaskService Tasks(Chain.Storage);
	FJoinConferenceOptions Options;
	Options.OwnParticipantId = u"own";
	ASSERT_EQ(Connections->JoinConference(1, 5, Options, FJoinConferenceSettings()), EResultCode::Success);
	Tasks.ProcessTasks(1);
	const TStrongPtr<FConference> Conference = Chain.Storage->GetConference(1, 5);
	ASSERT_TRUE(Conference);
	ASSERT_EQ(Conference->Status, EConferenceStatus::Involved);
	ExpectNoFrameAfterTheLastEvent(Chain, Conference, Options, [&] {
		ASSERT_EQ(Connections->LeaveConference(1, 5), EResultCode::Success);
		Tasks.ProcessTasks(1);
	});
	EXPECT_FALSE(Chain.Storage->Contains(1, 5));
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
