// The audio manager's frame path: a push and a pop of 10 ms of 48 kHz stereo through the audio link
// registry to an RTCP audio channel that only copies the frame in or out (the transport's share of
// the work), while a game thread changes the registry 1,000 times a second. The anchor is the bare
// work the path stands for: a std::weak_ptr found in a std::unordered_map under a std::shared_mutex
// shared lock (the same 1 kHz writer taking it exclusively), locked, and a memcpy of the frame. The
// silence that a pop returns while its channel is missing is measured against a memset of the
// buffer. Each frame thread counts its own heap blocks: the library's frame path must make none.
#include "BenchRatioReporter.h"
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "HAL/QNVAllocator.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Services/ChannelService.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace LibRtc;

namespace
{
// Heap blocks made by the calling thread: the game thread's changes allocate, the frame threads
// must not.
thread_local uint64 GThreadBlocks = 0;

void* CountedAllocate(uint64 Size, uint64 Alignment)
{
	++GThreadBlocks;
	if (Alignment <= 16)
	{
		return std::malloc(Size ? Size : 1);
	}
	void* Block = nullptr;
	return posix_memalign(&Block, Alignment, Size ? Size : 1) == 0 ? Block : nullptr;
}

void* CountedReallocate(void* Block, uint64 Size, uint64)
{
	if (Size != 0)
	{
		++GThreadBlocks;
	}
	return std::realloc(Block, Size);
}

void CountedRelease(void* Block)
{
	std::free(Block);
}

const bool GCounting = FQNVAllocator::Install(&CountedAllocate, &CountedReallocate, &CountedRelease);

constexpr uint64 Session = 1;
constexpr uint64 Conference = 10;
constexpr int32 FrameSamples = 960;

class FCopyingOutgoingChannel final : public FRtcpOutgoingAudioChannel
{
public:
	FCopyingOutgoingChannel()
		: FRtcpOutgoingAudioChannel(nullptr, nullptr)
	{
	}
	bool PushFrame(const FAudioFrame& Frame) override
	{
		std::memcpy(Sent, Frame.Data, sizeof(int16) * static_cast<size_t>(Frame.SampleCount));
		return true;
	}
	int16 Sent[FrameSamples] = {};
};

class FCopyingIncomingChannel final : public FRtcpIncomingAudioChannel
{
public:
	FCopyingIncomingChannel()
		: FRtcpIncomingAudioChannel(nullptr, {})
	{
	}
	FRtcpPopResult PopFrame(int16* Buffer, uint32 Capacity, FRtcpStreamFormat) override
	{
		std::memcpy(Buffer, Received, sizeof(int16) * Capacity);
		return {static_cast<int32>(Capacity), true};
	}
	int16 Received[FrameSamples] = {};
};

// Changes the registry 1,000 times a second while it lives: a participant of another conference
// subscribed and unsubscribed, and the conference's own link rewritten with its current value.
class FGameThreadUpdates
{
public:
	explicit FGameThreadUpdates(TStrongPtr<FAudioChannelLinks> InLinks, FAudioChannelLink InOwn)
		: Links(std::move(InLinks))
		, Own(std::move(InOwn))
		, Thread([this] { Run(); })
	{
	}
	~FGameThreadUpdates()
	{
		bStop.store(true);
		Thread.join();
	}

private:
	void Run()
	{
		TStrongPtr<FIncomingAudioChannel> Other = MakeStrong<FIncomingAudioChannel>();
		while (!bStop.load())
		{
			Other->LinkHandle = Links->AddLink(EChannelDirection::Incoming, Session, Conference + 1, FString(u"Carol"), {nullptr, nullptr, Other});
			Links->UpdateLink(EChannelDirection::Outgoing, Session, Conference, FString(), Own);
			Other->LinkHandle.Reset();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}

	TStrongPtr<FAudioChannelLinks> Links;
	FAudioChannelLink Own;
	std::atomic<bool> bStop{false};
	std::thread Thread;
};

// One conference with its own and a participant's audio linked, the records holding the handles.
struct FLinkedConference
{
	FLinkedConference()
	{
		Own->RtcpChannel.Set(MakeStrong<FCopyingOutgoingChannel>());
		Own->LinkHandle = Links->AddLink(EChannelDirection::Outgoing, Session, Conference, FString(), {Own, nullptr, nullptr});
		Remote->RtcpChannel.Set(MakeStrong<FCopyingIncomingChannel>());
		Remote->LinkHandle = Links->AddLink(EChannelDirection::Incoming, Session, Conference, FString(u"Bob"), {nullptr, nullptr, Remote});
	}

	TStrongPtr<FAudioChannelLinks> Links = MakeStrong<FAudioChannelLinks>();
	TStrongPtr<FOutgoingAudioChannel> Own = MakeStrong<FOutgoingAudioChannel>();
	TStrongPtr<FIncomingAudioChannel> Remote = MakeStrong<FIncomingAudioChannel>();
	TStrongPtr<FAudioChannelManager> Manager = MakeStrong<FAudioChannelManager>(nullptr, nullptr, Links);
};

void ReportBlocks(benchmark::State& State, uint64 Before)
{
	State.counters["blocks_per_frame"] =
		benchmark::Counter(static_cast<double>(GThreadBlocks - Before) / static_cast<double>(State.iterations()));
}

void BM_PushFrame_ThroughLinks(benchmark::State& State)
{
	FLinkedConference Linked;
	FGameThreadUpdates Updates(Linked.Links, {Linked.Own, nullptr, nullptr});
	std::vector<int16> Samples(FrameSamples, 1);
	const uint64 Before = GThreadBlocks;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Linked.Manager->PushFrame(Session, Conference, {Samples.data(), FrameSamples, 48000, 2}));
	}
	ReportBlocks(State, Before);
}
BENCHMARK(BM_PushFrame_ThroughLinks);

void BM_PopFrame_ThroughLinks(benchmark::State& State)
{
	FLinkedConference Linked;
	FGameThreadUpdates Updates(Linked.Links, {Linked.Own, nullptr, nullptr});
	std::vector<int16> Buffer(FrameSamples);
	const uint64 Before = GThreadBlocks;
	for (auto _ : State)
	{
		FAudioFrame Frame{Buffer.data(), FrameSamples, 48000, 2};
		int32 Count = 0;
		benchmark::DoNotOptimize(Linked.Manager->PopFrame(Session, Conference, Frame, Count));
		benchmark::ClobberMemory();
	}
	ReportBlocks(State, Before);
}
BENCHMARK(BM_PopFrame_ThroughLinks);

// The anchor of both: what a registry of std containers would do per frame.
struct FAnchorChannel
{
	int16 Frame[FrameSamples] = {};
};

void BM_Anchor_SharedMutexMapWeakPtrMemcpy(benchmark::State& State)
{
	std::shared_mutex Lock;
	std::unordered_map<uint64, std::weak_ptr<FAnchorChannel>> Map;
	const auto Channel = std::make_shared<FAnchorChannel>();
	Map[Conference] = Channel;
	std::atomic<bool> bStop{false};
	std::thread Writer([&] {
		const auto Other = std::make_shared<FAnchorChannel>();
		while (!bStop.load())
		{
			{
				std::unique_lock Exclusive(Lock);
				Map[Conference + 1] = Other;
				Map[Conference] = Channel;
			}
			{
				std::unique_lock Exclusive(Lock);
				Map.erase(Conference + 1);
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	});
	std::vector<int16> Samples(FrameSamples, 1);
	const uint64 Before = GThreadBlocks;
	for (auto _ : State)
	{
		std::weak_ptr<FAnchorChannel> Found;
		{
			std::shared_lock Shared(Lock);
			const auto It = Map.find(Conference);
			if (It != Map.end())
			{
				Found = It->second;
			}
		}
		if (const std::shared_ptr<FAnchorChannel> Target = Found.lock())
		{
			std::memcpy(Target->Frame, Samples.data(), sizeof(int16) * FrameSamples);
		}
		benchmark::ClobberMemory();
	}
	ReportBlocks(State, Before);
	bStop.store(true);
	Writer.join();
}
BENCHMARK(BM_Anchor_SharedMutexMapWeakPtrMemcpy);

// A pop during a migration whose participant channel is gone: no line is written, the buffer is
// filled with silence.
void BM_PopFrame_SilenceFill(benchmark::State& State)
{
	FLinkedConference Linked;
	const TStrongPtr<FOutgoingAudioChannel> Previous = MakeStrong<FOutgoingAudioChannel>();
	Linked.Links->UpdateLink(EChannelDirection::Outgoing, Session, Conference, FString(), {Linked.Own, Previous, nullptr});
	const TStrongPtr<FChannelLinkHandle> Kept = Linked.Remote->LinkHandle;
	Linked.Remote.Reset();
	std::vector<int16> Buffer(FrameSamples, 1);
	const uint64 Before = GThreadBlocks;
	for (auto _ : State)
	{
		FAudioFrame Frame{Buffer.data(), FrameSamples, 48000, 2};
		int32 Count = 0;
		benchmark::DoNotOptimize(Linked.Manager->PopFrame(Session, Conference, Frame, Count));
		benchmark::ClobberMemory();
	}
	ReportBlocks(State, Before);
}
BENCHMARK(BM_PopFrame_SilenceFill);

void BM_Anchor_Memset(benchmark::State& State)
{
	std::vector<int16> Buffer(FrameSamples, 1);
	for (auto _ : State)
	{
		std::memset(Buffer.data(), 0, sizeof(int16) * FrameSamples);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_Anchor_Memset);
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv,
		{{"BM_PushFrame_ThroughLinks", "BM_Anchor_SharedMutexMapWeakPtrMemcpy"},
			{"BM_PopFrame_ThroughLinks", "BM_Anchor_SharedMutexMapWeakPtrMemcpy"}, {"BM_PopFrame_SilenceFill", "BM_Anchor_Memset"}});
}
