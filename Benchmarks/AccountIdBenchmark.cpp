// The account-id registry's two hot paths against an anchor measured in the same run: interning an
// id that is already known (the conversion of every id that arrives from the backend) and testing
// whether a pointer is a handle (every exported function with a user id pays it). The anchor is a
// std::mutex over a std::unordered_map of text to handle and a std::unordered_set of handles, with
// the registry's own caseless hash and equality, so the ratio is that of the containers and the
// lock. 1024 ids of 32 hexadecimal characters, interned in another letter case than they were
// first stored in; on 1 and on 8 threads.
#include "Containers/KeyTraits.h"
#include "Misc/AccountIdRegistry.h"
#include "String/FString.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
constexpr int32 NumIds = 1024;

struct FCaselessHash
{
	SIZE_T operator()(const FString& Key) const { return TKeyTraits<FString>::Hash(Key); }
};

struct FCaselessEquality
{
	bool operator()(const FString& A, const FString& B) const { return TKeyTraits<FString>::Equals(A, B); }
};

// An id shaped like the backend's: 32 hexadecimal characters.
FString MakeId(uint64 Value, bool bUpper)
{
	const char16_t* const Digits = bUpper ? u"0123456789ABCDEF" : u"0123456789abcdef";
	std::u16string Text;
	uint64 State = Value * 0x9E3779B97F4A7C15ull + 1;
	for (int32 Digit = 0; Digit < 32; ++Digit)
	{
		State ^= State >> 29;
		State *= 0xBF58476D1CE4E5B9ull;
		Text.push_back(Digits[State >> 60]);
	}
	return FString(Text.c_str());
}

struct FIds
{
	std::vector<FString> Lookups; // the stored ids in upper case
	std::vector<QNV_ZelkAccountId> Handles;
};

// The registry, created once for the program, holding the ids in lower case.
const FIds& RegistryIds()
{
	static const FIds Ids = [] {
		FAccountIdRegistry::Create();
		FIds Made;
		for (int32 Index = 0; Index < NumIds; ++Index)
		{
			Made.Handles.push_back(FAccountIdRegistry::Get()->InternZelkAccountId(MakeId(Index, false)));
			Made.Lookups.push_back(MakeId(Index, true));
		}
		return Made;
	}();
	return Ids;
}

// The anchor: the same data behind one std::mutex.
struct FStdRegistry
{
	std::mutex Mutex;
	std::unordered_map<FString, FString*, FCaselessHash, FCaselessEquality> HandlesByText;
	std::unordered_set<const FString*> IssuedHandles;
	std::vector<FString> Storage = std::vector<FString>(NumIds);

	FString* Intern(const FString& Text)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		auto Found = HandlesByText.find(Text);
		return Found != HandlesByText.end() ? Found->second : nullptr;
	}

	bool Holds(const void* Pointer)
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return IssuedHandles.count(static_cast<const FString*>(Pointer)) != 0;
	}
};

FStdRegistry& StdRegistry()
{
	static FStdRegistry* const Registry = [] {
		FStdRegistry* Made = new FStdRegistry();
		for (int32 Index = 0; Index < NumIds; ++Index)
		{
			Made->Storage[Index] = MakeId(Index, false);
			Made->HandlesByText.emplace(Made->Storage[Index], &Made->Storage[Index]);
			Made->IssuedHandles.insert(&Made->Storage[Index]);
		}
		return Made;
	}();
	return *Registry;
}

void BM_InternKnownId_Registry(benchmark::State& State)
{
	const FIds& Ids = RegistryIds();
	FAccountIdRegistry& Registry = *FAccountIdRegistry::Get();
	int32 Index = static_cast<int32>(State.thread_index()) * 97;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Registry.InternZelkAccountId(Ids.Lookups[Index]));
		Index = (Index + 1) % NumIds;
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_InternKnownId_StdMutexUnorderedMap(benchmark::State& State)
{
	const FIds& Ids = RegistryIds();
	FStdRegistry& Registry = StdRegistry();
	int32 Index = static_cast<int32>(State.thread_index()) * 97;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Registry.Intern(Ids.Lookups[Index]));
		Index = (Index + 1) % NumIds;
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_IsValidHandle_Registry(benchmark::State& State)
{
	const FIds& Ids = RegistryIds();
	int32 Index = static_cast<int32>(State.thread_index()) * 97;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(IsValidZelkAccountId(Ids.Handles[Index]));
		Index = (Index + 1) % NumIds;
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_IsValidHandle_StdMutexUnorderedSet(benchmark::State& State)
{
	FStdRegistry& Registry = StdRegistry();
	int32 Index = static_cast<int32>(State.thread_index()) * 97;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(Registry.Holds(&Registry.Storage[Index]));
		Index = (Index + 1) % NumIds;
	}
	State.SetItemsProcessed(State.iterations());
}
} // namespace

BENCHMARK(BM_InternKnownId_Registry)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_InternKnownId_StdMutexUnorderedMap)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_IsValidHandle_Registry)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_IsValidHandle_StdMutexUnorderedSet)->Threads(1)->Threads(8)->UseRealTime();
