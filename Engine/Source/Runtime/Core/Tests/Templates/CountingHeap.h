// A counting allocator that a test installs for its own duration: it counts every block taken
// from and given back to FHeap while installed, and hands the blocks to the C library.
#pragma once

#include "HAL/Heap.h"

#include <atomic>
#include <cstdlib>

class FCountingHeap final : public IAllocator
{
public:
	FCountingHeap()
		: Previous(GAllocator)
	{
		GAllocator = this;
	}

	~FCountingHeap() override { GAllocator = Previous; }

	FCountingHeap(const FCountingHeap&) = delete;
	FCountingHeap& operator=(const FCountingHeap&) = delete;

	void* Malloc(SIZE_T Size, uint32 Alignment) override
	{
		Mallocs.fetch_add(1, std::memory_order_relaxed);
		if (Alignment > 16)
		{
			return std::aligned_alloc(Alignment, (Size + Alignment - 1) / Alignment * Alignment);
		}
		return std::malloc(Size ? Size : 1);
	}

	void* TryMalloc(SIZE_T Size, uint32 Alignment) override { return Malloc(Size, Alignment); }

	void* Realloc(void* Block, SIZE_T NewSize, uint32) override
	{
		Reallocs.fetch_add(1, std::memory_order_relaxed);
		if (NewSize == 0)
		{
			Free(Block);
			return nullptr;
		}
		return std::realloc(Block, NewSize);
	}

	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override { return Realloc(Block, NewSize, Alignment); }

	void Free(void* Block) override
	{
		if (Block)
		{
			Frees.fetch_add(1, std::memory_order_relaxed);
			std::free(Block);
		}
	}

	const TCHAR* GetAllocatorName() const override { return u"counting test heap"; }

	int64 NumMallocs() const { return Mallocs.load(); }
	int64 NumFrees() const { return Frees.load(); }
	int64 NumLive() const { return Mallocs.load() - Frees.load(); }

private:
	IAllocator* Previous;
	std::atomic<int64> Mallocs{0};
	std::atomic<int64> Reallocs{0};
	std::atomic<int64> Frees{0};
};
