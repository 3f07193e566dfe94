// Allocation through the library's installed allocator (FHeap over FQNVAllocator with the C
// library's functions, as QNV_Initialize installs it when the application gives none) against
// malloc and free called directly, in the same run. Requests up to 4 KiB come from the library's
// pages of small blocks; larger ones show what the facade, the alignment rule and the check for
// blocks taken before installation cost on top of the C library.
// As in a real process, blocks taken during static initialisation (before QNV_Initialize installs
// the allocator) stay alive for the whole run, so every Free and Realloc of FHeap searches them.
// Sizes from 16 bytes to 16 KiB, on 1 and on 8 threads; each thread works on its own blocks.
#include "HAL/Heap.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

namespace
{
// About as many blocks as the library's static initialisers take before QNV_Initialize.
constexpr int32 NumStartupBlocks = 32;

// The start-up blocks, made before main; the runner installs the allocator after them, before any
// benchmark thread exists.
std::array<void*, NumStartupBlocks> GStartupBlocks = []
{
	std::array<void*, NumStartupBlocks> Blocks{};
	for (int32 Index = 0; Index < NumStartupBlocks; ++Index)
	{
		Blocks[static_cast<SIZE_T>(Index)] = FHeap::Malloc(static_cast<SIZE_T>(16 + 48 * Index));
	}
	return Blocks;
}();

constexpr int32 BatchSize = 64;

// One block taken and given back per iteration: the allocator's fast path.
void BM_AllocateAndFree_FHeap(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	for (auto _ : State)
	{
		void* Block = FHeap::Malloc(Size);
		benchmark::DoNotOptimize(Block);
		FHeap::Free(Block);
	}
	State.SetItemsProcessed(State.iterations());
}

void BM_AllocateAndFree_Malloc(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	for (auto _ : State)
	{
		void* Block = std::malloc(Size);
		benchmark::DoNotOptimize(Block);
		std::free(Block);
	}
	State.SetItemsProcessed(State.iterations());
}

// A batch of blocks alive at once, then all given back: containers and texts growing together.
void BM_Batch_FHeap(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	void* Blocks[BatchSize];
	for (auto _ : State)
	{
		for (void*& Block : Blocks)
		{
			Block = FHeap::Malloc(Size);
		}
		benchmark::DoNotOptimize(Blocks);
		for (void* Block : Blocks)
		{
			FHeap::Free(Block);
		}
	}
	State.SetItemsProcessed(State.iterations() * BatchSize);
}

void BM_Batch_Malloc(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	void* Blocks[BatchSize];
	for (auto _ : State)
	{
		for (void*& Block : Blocks)
		{
			Block = std::malloc(Size);
		}
		benchmark::DoNotOptimize(Blocks);
		for (void* Block : Blocks)
		{
			std::free(Block);
		}
	}
	State.SetItemsProcessed(State.iterations() * BatchSize);
}

// Growth by reallocation, as an array doubles: 16 bytes up to the size, then freed.
void BM_Grow_FHeap(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	for (auto _ : State)
	{
		void* Block = nullptr;
		for (SIZE_T Current = 16; Current <= Size; Current *= 2)
		{
			Block = FHeap::Realloc(Block, Current);
			benchmark::DoNotOptimize(Block);
		}
		FHeap::Free(Block);
	}
}

void BM_Grow_Malloc(benchmark::State& State)
{
	const SIZE_T Size = static_cast<SIZE_T>(State.range(0));
	for (auto _ : State)
	{
		void* Block = nullptr;
		for (SIZE_T Current = 16; Current <= Size; Current *= 2)
		{
			Block = std::realloc(Block, Current);
			benchmark::DoNotOptimize(Block);
		}
		std::free(Block);
	}
}

void Sizes(benchmark::internal::Benchmark* Benchmark)
{
	Benchmark->RangeMultiplier(4)->Range(16, 16384)->Threads(1)->Threads(8)->UseRealTime();
}
} // namespace

BENCHMARK(BM_AllocateAndFree_FHeap)->Apply(Sizes);
BENCHMARK(BM_AllocateAndFree_Malloc)->Apply(Sizes);
BENCHMARK(BM_Batch_FHeap)->Apply(Sizes);
BENCHMARK(BM_Batch_Malloc)->Apply(Sizes);
BENCHMARK(BM_Grow_FHeap)->Apply(Sizes);
BENCHMARK(BM_Grow_Malloc)->Apply(Sizes);
