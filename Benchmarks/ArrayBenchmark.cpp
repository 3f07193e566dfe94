// TArray appends against std::vector (the anchor), for 4-byte and 24-byte elements, and a block
// through FHeap (the library's allocator installed over the C library's functions) against plain
// malloc and free (the anchor).
#include "Containers/Array.h"
#include "HAL/Heap.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{
// Containers are filled from empty with elements of two sizes, and blocks are taken and freed in
// batches, each time once through the library and once through the standard counterpart. A shared
// element maker gives both containers the same values. The record here is the larger element, and
// it must stay an aggregate of three int64 so that the maker can build it from a braced list.
struct FRecord24
{
	int64 A;
	int64 B;
	int64 C;
};
static_assert(sizeof(FRecord24) == 24);

template <typename T>
T MakeElement(int64 Index)
{
	// The choice is made at compile time, so the branch not taken need not compile for T. Index 5
	// gives 5 for an int32 and {5, 6, 7} for the record.
	if constexpr (sizeof(T) == sizeof(int32))
	{
		return static_cast<T>(Index);
	}
	else
	{
		return T{Index, Index + 1, Index + 2};
	}
}

template <typename T>
void TArrayAppend(benchmark::State& State)
{
	const int64 Count = State.range(0);
	for (auto _ : State)
	{
		// Made anew and without reserving, so each round pays for all the growth steps and for the
		// release at the end.
		TArray<T> Array;
		for (int64 Index = 0; Index < Count; ++Index)
		{
			Array.Add(MakeElement<T>(Index));
		}
		benchmark::DoNotOptimize(Array.GetData());
		// Forces the stored elements to count as observed, so the compiler cannot drop the
		// appends.
		benchmark::ClobberMemory();
	}
	State.SetItemsProcessed(State.iterations() * Count);
}

template <typename T>
void StdVectorPushBack(benchmark::State& State)
{
	const int64 Count = State.range(0);
	for (auto _ : State)
	{
		std::vector<T> Vector;
		for (int64 Index = 0; Index < Count; ++Index)
		{
			Vector.push_back(MakeElement<T>(Index));
		}
		benchmark::DoNotOptimize(Vector.data());
		benchmark::ClobberMemory();
	}
	State.SetItemsProcessed(State.iterations() * Count);
}

BENCHMARK_TEMPLATE(StdVectorPushBack, int32)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(TArrayAppend, int32)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(StdVectorPushBack, FRecord24)->Arg(16)->Arg(1024)->Arg(65536);
BENCHMARK_TEMPLATE(TArrayAppend, FRecord24)->Arg(16)->Arg(1024)->Arg(65536);

constexpr int32 BatchSize = 256;

// A batch of blocks taken and then given back, so that the allocator's state matters.
void MallocFreeBatch(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	void* Blocks[BatchSize];
	for (auto _ : State)
	{
		for (void*& Block : Blocks)
		{
			Block = std::malloc(Size);
			benchmark::DoNotOptimize(Block);
		}
		for (void* Block : Blocks)
		{
			std::free(Block);
		}
	}
	// One item is a block both taken and freed, so a round counts 256.
	State.SetItemsProcessed(State.iterations() * BatchSize);
}

void FHeapMallocFreeBatch(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	void* Blocks[BatchSize];
	for (auto _ : State)
	{
		for (void*& Block : Blocks)
		{
			Block = FHeap::Malloc(Size, 0);
			benchmark::DoNotOptimize(Block);
		}
		for (void* Block : Blocks)
		{
			FHeap::Free(Block);
		}
	}
	State.SetItemsProcessed(State.iterations() * BatchSize);
}

BENCHMARK(MallocFreeBatch)->Arg(16)->Arg(100)->Arg(4096);
BENCHMARK(FHeapMallocFreeBatch)->Arg(16)->Arg(100)->Arg(4096);
} // namespace
