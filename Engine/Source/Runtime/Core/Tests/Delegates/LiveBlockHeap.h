// An allocator a single-threaded test installs for its own duration: it tracks every live block,
// whether it came from Malloc or from Realloc of null, so a test can see exactly which storage a
// delegate or list holds on the heap. Memory comes from the C library.
#pragma once

#include "HAL/Heap.h"

#include <cstdlib>
#include <map>

class FLiveBlockHeap final : public IAllocator
{
public:
	FLiveBlockHeap()
		: Previous(GAllocator)
	{
		GAllocator = this;
	}

	~FLiveBlockHeap() override { GAllocator = Previous; }

	FLiveBlockHeap(const FLiveBlockHeap&) = delete;
	FLiveBlockHeap& operator=(const FLiveBlockHeap&) = delete;

	void* Malloc(SIZE_T Size, uint32) override
	{
		void* Block = std::malloc(Size ? Size : 1);
		Live[Block] = Size;
		return Block;
	}

	void* TryMalloc(SIZE_T Size, uint32 Alignment) override { return Malloc(Size, Alignment); }

	void* Realloc(void* Block, SIZE_T NewSize, uint32) override
	{
		if (Block)
		{
			Live.erase(Block);
		}
		if (NewSize == 0)
		{
			std::free(Block);
			return nullptr;
		}
		void* Moved = std::realloc(Block, NewSize);
		Live[Moved] = NewSize;
		return Moved;
	}

	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override { return Realloc(Block, NewSize, Alignment); }

	void Free(void* Block) override
	{
		if (Block)
		{
			Live.erase(Block);
			std::free(Block);
		}
	}

	const TCHAR* GetAllocatorName() const override { return u"live-block test heap"; }

	int32 NumLive() const { return static_cast<int32>(Live.size()); }

	// The number of live blocks of exactly Size bytes.
	int32 NumLiveOfSize(SIZE_T Size) const
	{
		int32 Count = 0;
		for (const auto& [Block, BlockSize] : Live)
		{
			Count += BlockSize == Size ? 1 : 0;
		}
		return Count;
	}

private:
	IAllocator* Previous;
	std::map<void*, SIZE_T> Live;
};
