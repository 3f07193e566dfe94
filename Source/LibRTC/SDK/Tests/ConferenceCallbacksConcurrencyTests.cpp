// The frame entries while a media thread delivers frames and the game thread exchanges the
// callback sets, as a migration does: every frame reaches one of the two callables, none is torn.
#include "Conferences/ConferenceCallbacks.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace LibRtc;

TEST(ConferenceCallbacksConcurrency, FramesReachEitherCallableWhileTheSetsAreSwapped)
{
	std::atomic<int32> ToFirst{0};
	std::atomic<int32> ToSecond{0};
	FConferenceCallbacks Live;
	Live.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(
		[&ToFirst](uint64, uint64, const FString&, const FAudioFrame&) { ToFirst.fetch_add(1); }, ClientCallbackOrigin);
	FConferenceCallbacks Replacement;
	Replacement.NotifyAudioFrameReceived = FAudioFrameCallbackEntry(
		[&ToSecond](uint64, uint64, const FString&, const FAudioFrame&) { ToSecond.fetch_add(1); }, MigrationCallbackOrigin);

	constexpr int32 Frames = 2000;
	std::atomic<bool> bStarted{false};
	std::thread Media([&] {
		int16 Samples[2] = {};
		const FAudioFrame Frame{Samples, 2, 48000, 2};
		bStarted.store(true);
		for (int32 Index = 0; Index < Frames; ++Index)
		{
			Live.NotifyAudioFrameReceived.Copy().Invoke(1, 1, u"p", Frame);
		}
	});
	while (!bStarted.load())
	{
		std::this_thread::yield();
	}
	for (int32 Index = 0; Index < 200; ++Index)
	{
		Live.Swap(Replacement);
	}
	Media.join();
	EXPECT_EQ(ToFirst.load() + ToSecond.load(), Frames);
}
