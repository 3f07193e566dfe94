// The migration's frame gate on the media path: each audio or video frame of the old conference
// asks whether its participant is already delivered by the new conference. Three media threads
// look up 16 participants' keys, frame after frame, while a game thread marks participants 1,000
// times a second. The anchor is the same lookup in a std::unordered_map under a std::shared_mutex
// (a std::string key built per frame, the flag read under the shared lock), with the same writer.
// Real time per lookup, so the ratio says how many more frames the gate lets through in a second.
#include "BenchRatioReporter.h"
#include "Migration/MigrationFrameGate.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr uint64 Session = 1;
constexpr uint64 Conference = 10;
constexpr int32 Participants = 16;

std::u16string ParticipantId(int32 Index)
{
	return u"participant-" + std::u16string(1, static_cast<char16_t>(u'a' + Index)) + u"-0123456789";
}

// Marks (or, for the anchor, writes) one participant after another 1,000 times a second while it
// lives.
class FMarkingGameThread
{
public:
	template <typename TMark>
	explicit FMarkingGameThread(TMark Mark)
		: Thread([this, Mark] {
			for (int32 Index = 0; !bStop.load(); Index = (Index + 1) % Participants)
			{
				Mark(Index);
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
			}
		})
	{
	}
	~FMarkingGameThread()
	{
		bStop.store(true);
		Thread.join();
	}

private:
	std::atomic<bool> bStop{false};
	std::thread Thread;
};

struct FGateSubject
{
	FGateSubject()
	{
		for (int32 Index = 0; Index < Participants; ++Index)
		{
			Ids.emplace_back(ParticipantId(Index).c_str());
			Gate.Add(Session, Conference, Ids.back());
		}
	}
	FMigrationFrameGate Gate;
	std::vector<FString> Ids;
};

struct FStdSubject
{
	FStdSubject()
	{
		for (int32 Index = 0; Index < Participants; ++Index)
		{
			Ids.push_back(ParticipantId(Index));
			Flags.emplace(std::to_string(Conference) + ":" + std::string(Ids.back().begin(), Ids.back().end()), 0);
		}
	}
	std::shared_mutex Lock;
	std::unordered_map<std::string, int> Flags;
	std::vector<std::u16string> Ids;
};

std::unique_ptr<FGateSubject> GGate;
std::unique_ptr<FMarkingGameThread> GGateMarker;
std::unique_ptr<FStdSubject> GStd;
std::unique_ptr<FMarkingGameThread> GStdMarker;

void StartGate(const benchmark::State&)
{
	GGate = std::make_unique<FGateSubject>();
	GGateMarker = std::make_unique<FMarkingGameThread>([](int32 Index) { GGate->Gate.MarkDelivered(Session, Conference, GGate->Ids[Index]); });
}
void StopGate(const benchmark::State&)
{
	GGateMarker.reset();
	GGate.reset();
}

void StartStd(const benchmark::State&)
{
	GStd = std::make_unique<FStdSubject>();
	GStdMarker = std::make_unique<FMarkingGameThread>([](int32 Index) {
		const std::u16string& Id = GStd->Ids[Index];
		std::unique_lock Exclusive(GStd->Lock);
		GStd->Flags[std::to_string(Conference) + ":" + std::string(Id.begin(), Id.end())] = 1;
	});
}
void StopStd(const benchmark::State&)
{
	GStdMarker.reset();
	GStd.reset();
}

void BM_FrameGate_Lookup(benchmark::State& State)
{
	FGateSubject& Subject = *GGate;
	int32 Index = static_cast<int32>(State.thread_index()) * 5;
	for (auto _ : State)
	{
		const FString& Id = Subject.Ids[Index];
		benchmark::DoNotOptimize(Subject.Gate.IsDelivered(Session, Conference, FStringView(*Id, Id.Len())));
		Index = (Index + 1) % Participants;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_FrameGate_Lookup)->Setup(StartGate)->Teardown(StopGate)->Threads(3)->UseRealTime();

// What a frame thread would do with standard containers: the key built from the frame's
// conference and participant, found under the shared lock, the flag read.
void BM_Anchor_SharedMutexUnorderedMap(benchmark::State& State)
{
	FStdSubject& Subject = *GStd;
	int32 Index = static_cast<int32>(State.thread_index()) * 5;
	for (auto _ : State)
	{
		const std::u16string& Id = Subject.Ids[Index];
		const std::string Key = std::to_string(Conference) + ":" + std::string(Id.begin(), Id.end());
		bool bDelivered = false;
		{
			std::shared_lock Shared(Subject.Lock);
			const auto Found = Subject.Flags.find(Key);
			bDelivered = Found != Subject.Flags.end() && Found->second == 1;
		}
		benchmark::DoNotOptimize(bDelivered);
		Index = (Index + 1) % Participants;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_Anchor_SharedMutexUnorderedMap)->Setup(StartStd)->Teardown(StopStd)->Threads(3)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
	return RunBenchmarksWithRatios(argc, argv, {{"BM_FrameGate_Lookup", "BM_Anchor_SharedMutexUnorderedMap"}});
}
