// THashMap lookups and insertions against two anchors measured in the same run with the same hash
// and equality: std::unordered_map (node-based chaining) and absl::flat_hash_map (open addressing).
// Keys: 64-bit ids (HashUInt64) and caseless FString keys (HashStringCaseless), looked up in
// another letter case than they were stored in. Sizes: 16, 1024 and 65536 elements.
// The 65536-id lookups are also measured split into stored keys only and absent keys only, which
// cost very differently in a chained table: an absent key is mostly answered by its bucket, a
// stored one needs its element and, when it is not first in its chain, the elements before it.
// Each container's row looks up the same keys in the same order after the same untimed pass over
// them, and unless told otherwise the program runs every row five times in a shuffled order of
// repetitions: a row and its anchor then share the machine's good and bad moments (other work on
// the shared cache, mostly) instead of one of them getting a quiet stretch, and the ratio rows
// compare medians. The 64-bit id lookups are also timed in paired rows (BM_FindPaired), which
// alternate blocks of our lookups and the open-addressing anchor's within one run, for a ratio
// that does not depend on when each row happened to run.
#include "BenchRatioReporter.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "String/FString.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// The C library gives freed memory back to the system by thresholds it moves as large blocks come
// and go, so whether an insertion benchmark's iteration got fresh pages (faulted in one by one,
// which costs more than the insertions) depended on which benchmark had run before: absl's
// 65,536-key insertion took about 2 ms after ours and 34 ms on its own. Fixed thresholds keep each
// container's memory from one iteration to the next, so the rows compare the containers.
const bool GSteadyHeap = mallopt(M_MMAP_THRESHOLD, 32 << 20) != 0 && mallopt(M_TRIM_THRESHOLD, 256 << 20) != 0;

template <typename KeyType>
struct FSameHash
{
	SIZE_T operator()(const KeyType& Key) const { return TKeyTraits<KeyType>::Hash(Key); }
};

template <typename KeyType>
struct FSameEquality
{
	bool operator()(const KeyType& A, const KeyType& B) const { return TKeyTraits<KeyType>::Equals(A, B); }
};

template <typename KeyType>
using TStdMap = std::unordered_map<KeyType, int32, FSameHash<KeyType>, FSameEquality<KeyType>>;
template <typename KeyType>
using TFlatMap = absl::flat_hash_map<KeyType, int32, FSameHash<KeyType>, FSameEquality<KeyType>>;

uint64 SplitMix64(uint64& State)
{
	uint64 Z = (State += 0x9E3779B97F4A7C15ull);
	Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ull;
	Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBull;
	return Z ^ (Z >> 31);
}

// Count keys to store, and Count lookup keys of which every other one is stored (the stored ones
// in another order, and for texts in another letter case).
template <typename KeyType>
struct TKeySet
{
	std::vector<KeyType> Stored;
	std::vector<KeyType> Lookups;
};

TKeySet<uint64> MakeIdKeys(int32 Count)
{
	TKeySet<uint64> Keys;
	uint64 State = 12345;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Keys.Stored.push_back(SplitMix64(State));
	}
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Keys.Lookups.push_back(Index % 2 == 0 ? Keys.Stored[(Index * 7919) % Count] : SplitMix64(State));
	}
	return Keys;
}

// Texts shaped like the library's keys (header names, section names, ids).
FString MakeText(uint64 Value, bool bUpper)
{
	std::u16string Text = bUpper ? u"SECTION.ENTRY_" : u"Section.Entry_";
	for (int32 Digit = 0; Digit < 10; ++Digit)
	{
		Text.push_back(static_cast<TCHAR>((bUpper ? u'A' : u'a') + Value % 26));
		Value /= 26;
	}
	return FString(Text.c_str());
}

TKeySet<FString> MakeTextKeys(int32 Count)
{
	TKeySet<FString> Keys;
	uint64 State = 6789;
	std::vector<uint64> Values;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Values.push_back(SplitMix64(State));
		Keys.Stored.push_back(MakeText(Values.back(), false));
	}
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Keys.Lookups.push_back(MakeText(Index % 2 == 0 ? Values[(Index * 7919) % Count] : SplitMix64(State), true));
	}
	return Keys;
}

template <typename KeyType>
const TKeySet<KeyType>& KeysFor(int32 Count)
{
	static std::vector<std::pair<int32, TKeySet<KeyType>>> Cache;
	for (const auto& Entry : Cache)
	{
		if (Entry.first == Count)
		{
			return Entry.second;
		}
	}
	if constexpr (std::is_same_v<KeyType, uint64>)
	{
		Cache.emplace_back(Count, MakeIdKeys(Count));
	}
	else
	{
		Cache.emplace_back(Count, MakeTextKeys(Count));
	}
	return Cache.back().second;
}

template <typename KeyType>
void Insert(THashMap<KeyType, int32>& Map, const KeyType& Key, int32 Value)
{
	Map.Put(Key, Value);
}
template <typename MapType, typename KeyType>
void Insert(MapType& Map, const KeyType& Key, int32 Value)
{
	Map.insert_or_assign(Key, Value);
}

template <typename KeyType>
const int32* Find(const THashMap<KeyType, int32>& Map, const KeyType& Key)
{
	return Map.Find(Key);
}
template <typename MapType, typename KeyType>
const int32* Find(const MapType& Map, const KeyType& Key)
{
	const auto Found = Map.find(Key);
	return Found == Map.end() ? nullptr : &Found->second;
}

template <typename MapType, typename KeyType>
void BM_Insert(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	const TKeySet<KeyType>& Keys = KeysFor<KeyType>(Count);
	for (auto _ : State)
	{
		MapType Map;
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Insert(Map, Keys.Stored[Index], Index);
		}
		benchmark::DoNotOptimize(Map);
	}
	State.SetItemsProcessed(State.iterations() * Count);
}

// Fills a map with the Count stored keys, then times looking up each of Lookups in turn.
template <typename MapType, typename KeyType>
void FindEach(benchmark::State& State, int32 Count, const std::vector<KeyType>& Lookups)
{
	const TKeySet<KeyType>& Keys = KeysFor<KeyType>(Count);
	MapType Map;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Insert(Map, Keys.Stored[Index], Index);
	}
	// The timed passes start from the cache state they leave, not from the one the build left.
	int32 WarmFound = 0;
	for (const KeyType& Key : Lookups)
	{
		WarmFound += Find(Map, Key) != nullptr;
	}
	benchmark::DoNotOptimize(WarmFound);
	for (auto _ : State)
	{
		int32 Found = 0;
		for (const KeyType& Key : Lookups)
		{
			Found += Find(Map, Key) != nullptr;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.SetItemsProcessed(State.iterations() * static_cast<int64>(Lookups.size()));
}

template <typename MapType, typename KeyType>
void BM_Find(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	FindEach<MapType>(State, Count, KeysFor<KeyType>(Count).Lookups);
}

// Which of the lookup keys a run looks up: all of them (every other one stored), or the stored or
// the absent half, in the same order.
enum class ELookups
{
	Mixed,
	Stored,
	Absent,
};

std::vector<uint64> IdLookups(int32 Count, ELookups Which)
{
	const std::vector<uint64>& All = KeysFor<uint64>(Count).Lookups;
	if (Which == ELookups::Mixed)
	{
		return All;
	}
	std::vector<uint64> Half;
	for (size_t Index = Which == ELookups::Stored ? 0 : 1; Index < All.size(); Index += 2)
	{
		Half.push_back(All[Index]);
	}
	return Half;
}

// The lookups of BM_Find that hit (bStored) or miss, in the same order: each half of its work.
template <typename MapType, typename KeyType, bool bStored>
void BM_FindHalf(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	FindEach<MapType>(State, Count, IdLookups(Count, bStored ? ELookups::Stored : ELookups::Absent));
}

// Passes passes over Lookups after an untimed one; returns the nanoseconds of the timed ones. The
// untimed pass brings the map back into the caches the other map's block took over, so each side
// is timed in its own steady state, as in the rows that time one container alone (the anchor's
// control bytes, for one, fit the core's second-level cache when nothing else runs).
template <typename MapType>
double TimedPasses(const MapType& Map, const std::vector<uint64>& Lookups, int32 Passes)
{
	int32 Found = 0;
	for (const uint64 Key : Lookups)
	{
		Found += Find(Map, Key) != nullptr;
	}
	const auto Start = std::chrono::steady_clock::now();
	for (int32 Pass = 0; Pass < Passes; ++Pass)
	{
		for (const uint64 Key : Lookups)
		{
			Found += Find(Map, Key) != nullptr;
		}
	}
	benchmark::DoNotOptimize(Found);
	return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - Start).count();
}

// Our map and the open-addressing anchor, filled with the same keys, looked up in alternating
// blocks of the same keys in the same order (which one goes first alternates too), so that both
// meet the same moments of a busy machine; each block is timed after a warm-up pass of its own. The row's time is ours; its "AnchorOverOurs" counter is
// the anchor's time over ours in this run (above 1 ours is faster), which the repetitions' median
// turns into a figure that one side's quiet or noisy stretch does not move.
template <ELookups Which>
void BM_FindPaired(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	const TKeySet<uint64>& Keys = KeysFor<uint64>(Count);
	const std::vector<uint64> Lookups = IdLookups(Count, Which);
	THashMap<uint64, int32> Ours;
	TFlatMap<uint64> Anchor;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Insert(Ours, Keys.Stored[Index], Index);
		Insert(Anchor, Keys.Stored[Index], Index);
	}
	// Blocks long enough that a clock read is noise beside them.
	const int32 Passes = std::max<int32>(1, 16384 / static_cast<int32>(Lookups.size()));
	double OursNs = 0.0;
	double AnchorNs = 0.0;
	bool bOursFirst = true;
	for (auto _ : State)
	{
		double Block = 0.0;
		if (bOursFirst)
		{
			Block = TimedPasses(Ours, Lookups, Passes);
			AnchorNs += TimedPasses(Anchor, Lookups, Passes);
		}
		else
		{
			AnchorNs += TimedPasses(Anchor, Lookups, Passes);
			Block = TimedPasses(Ours, Lookups, Passes);
		}
		bOursFirst = !bOursFirst;
		OursNs += Block;
		State.SetIterationTime(Block / 1e9);
	}
	State.counters["AnchorOverOurs"] = OursNs > 0.0 ? AnchorNs / OursNs : 0.0;
	State.SetItemsProcessed(State.iterations() * Passes * static_cast<int64>(Lookups.size()));
}

void Sizes(benchmark::internal::Benchmark* Benchmark)
{
	Benchmark->Arg(16)->Arg(1024)->Arg(65536);
}
} // namespace

BENCHMARK_TEMPLATE(BM_Insert, THashMap<uint64, int32>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TStdMap<uint64>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TFlatMap<uint64>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, THashMap<uint64, int32>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TStdMap<uint64>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TFlatMap<uint64>, uint64)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_FindHalf, THashMap<uint64, int32>, uint64, true)->Arg(65536);
BENCHMARK_TEMPLATE(BM_FindHalf, TFlatMap<uint64>, uint64, true)->Arg(65536);
BENCHMARK_TEMPLATE(BM_FindHalf, THashMap<uint64, int32>, uint64, false)->Arg(65536);
BENCHMARK_TEMPLATE(BM_FindHalf, TFlatMap<uint64>, uint64, false)->Arg(65536);
BENCHMARK_TEMPLATE(BM_FindPaired, ELookups::Mixed)->Apply(Sizes)->UseManualTime();
BENCHMARK_TEMPLATE(BM_FindPaired, ELookups::Stored)->Apply(Sizes)->UseManualTime();
BENCHMARK_TEMPLATE(BM_FindPaired, ELookups::Absent)->Apply(Sizes)->UseManualTime();

BENCHMARK_TEMPLATE(BM_Insert, THashMap<FString, int32>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TStdMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TFlatMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, THashMap<FString, int32>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TStdMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TFlatMap<FString>, FString)->Apply(Sizes);

// The command line with the defaults above added for the flags it does not set.
static std::vector<char*> WithPairedRepetitions(int argc, char** argv)
{
	static char Repetitions[] = "--benchmark_repetitions=5";
	static char Interleaving[] = "--benchmark_enable_random_interleaving=true";
	static char MinTime[] = "--benchmark_min_time=0.1";
	const auto Sets = [argc, argv](std::string_view Flag) {
		for (int Index = 1; Index < argc; ++Index)
		{
			if (std::string_view(argv[Index]).starts_with(Flag))
			{
				return true;
			}
		}
		return false;
	};
	std::vector<char*> Args(argv, argv + argc);
	if (!Sets("--benchmark_repetitions"))
	{
		Args.push_back(Repetitions);
	}
	if (!Sets("--benchmark_enable_random_interleaving"))
	{
		Args.push_back(Interleaving);
	}
	if (!Sets("--benchmark_min_time"))
	{
		Args.push_back(MinTime);
	}
	Args.push_back(nullptr);
	return Args;
}

int main(int argc, char** argv)
{
	std::vector<char*> Args = WithPairedRepetitions(argc, argv);
	int ArgCount = static_cast<int>(Args.size()) - 1;
	std::vector<FBenchRatioPair> Pairs;
	for (const std::string Operation : {"BM_Insert", "BM_Find"})
	{
		for (const std::string Key : {"uint64", "FString"})
		{
			for (const char* Size : {"16", "1024", "65536"})
			{
				const std::string Ours = Operation + "<THashMap<" + Key + ", int32>, " + Key + ">/" + Size;
				Pairs.push_back({Ours, Operation + "<TStdMap<" + Key + ">, " + Key + ">/" + Size});
				Pairs.push_back({Ours, Operation + "<TFlatMap<" + Key + ">, " + Key + ">/" + Size});
			}
		}
	}
	for (const std::string Stored : {"true", "false"})
	{
		Pairs.push_back({"BM_FindHalf<THashMap<uint64, int32>, uint64, " + Stored + ">/65536",
			"BM_FindHalf<TFlatMap<uint64>, uint64, " + Stored + ">/65536"});
	}
	for (const std::string Which : {"Mixed", "Stored", "Absent"})
	{
		for (const char* Size : {"16", "1024", "65536"})
		{
			Pairs.push_back({"BM_FindPaired<ELookups::" + Which + ">/" + Size, "", "AnchorOverOurs"});
		}
	}
	return RunBenchmarksWithRatios(ArgCount, Args.data(), std::move(Pairs));
}
