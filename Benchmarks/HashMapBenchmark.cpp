// THashMap lookups and insertions against two anchors measured in the same run with the same hash
// and equality: std::unordered_map (node-based chaining) and absl::flat_hash_map (open addressing).
// Keys: 64-bit ids (HashUInt64) and caseless FString keys (HashStringCaseless), looked up in
// another letter case than they were stored in. Sizes: 16, 1024 and 65536 elements.
#include "BenchRatioReporter.h"
#include "Containers/HashMap.h"
#include "Containers/KeyTraits.h"
#include "HAL/QNVAllocator.h"
#include "String/FString.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// Installed before main, as the library's initialisation would: the steady state is measured,
// not the start-up heap that serves blocks before it.
const bool GInstalled = FQNVAllocator::Install(nullptr, nullptr, nullptr);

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

template <typename MapType, typename KeyType>
void BM_Find(benchmark::State& State)
{
	const int32 Count = static_cast<int32>(State.range(0));
	const TKeySet<KeyType>& Keys = KeysFor<KeyType>(Count);
	MapType Map;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Insert(Map, Keys.Stored[Index], Index);
	}
	for (auto _ : State)
	{
		int32 Found = 0;
		for (const KeyType& Key : Keys.Lookups)
		{
			Found += Find(Map, Key) != nullptr;
		}
		benchmark::DoNotOptimize(Found);
	}
	State.SetItemsProcessed(State.iterations() * Count);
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

BENCHMARK_TEMPLATE(BM_Insert, THashMap<FString, int32>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TStdMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Insert, TFlatMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, THashMap<FString, int32>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TStdMap<FString>, FString)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Find, TFlatMap<FString>, FString)->Apply(Sizes);

int main(int argc, char** argv)
{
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
	return RunBenchmarksWithRatios(argc, argv, std::move(Pairs));
}
