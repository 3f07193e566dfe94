// A stand-in for the installed allocator while it lives, for single-threaded tests of container
// arithmetic: RoundAllocationSize answers through a rule the test gives, every request is recorded,
// and memory comes from the C library. Every block taken through it must be freed before it ends;
// it then puts back whatever GAllocator held before.
#pragma once

#include "HAL/Heap.h"

#include <cstdint>
#include <vector>

class FScopedAllocatorOverride final : public IAllocator
{
public:
	// Maps a requested byte count to the byte count the allocator would really hand out.
	using FRoundFunction = SIZE_T (*)(SIZE_T Size);

	// With no rule, sizes are returned unchanged.
	explicit FScopedAllocatorOverride(FRoundFunction InRound = nullptr);
	~FScopedAllocatorOverride() override;
	FScopedAllocatorOverride(const FScopedAllocatorOverride&) = delete;
	FScopedAllocatorOverride& operator=(const FScopedAllocatorOverride&) = delete;

	// Byte counts asked of RoundAllocationSize, and new sizes given to Realloc, in call order.
	std::vector<SIZE_T> RoundRequests;
	std::vector<SIZE_T> ReallocSizes;
	int32 NumMallocs = 0;
	int32 NumFrees = 0;

	// Requests for more bytes than this are answered with a shared stand-in block of which only the
	// first StandInBytes may be touched: a test can reach the 31-bit capacity limit without the
	// memory behind it.
	static constexpr SIZE_T StandInBytes = 256;
	SIZE_T StandInAbove = SIZE_MAX;

	void* Malloc(SIZE_T Size, uint32 Alignment) override;
	void* TryMalloc(SIZE_T Size, uint32 Alignment) override;
	void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void Free(void* Block) override;
	SIZE_T RoundAllocationSize(SIZE_T Size, uint32 Alignment) override;
	const TCHAR* GetAllocatorName() const override;

	// The stand-in block handed out above StandInAbove.
	static void* StandInBlock();

private:
	IAllocator* Previous;
	FRoundFunction Round;
};
