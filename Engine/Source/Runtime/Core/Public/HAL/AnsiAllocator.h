// The C library's heap behind the IAllocator interface. FHeap takes its blocks from one instance
// until the library installs its own allocator; it is never installed itself. Thread-safe.
#pragma once

#include "HAL/Heap.h"

class FAnsiAllocator final : public IAllocator
{
public:
	constexpr FAnsiAllocator() = default;

	// Malloc and Realloc report an exhausted heap through FPlatformMemory::OnOutOfMemory; the Try
	// forms return null instead. Alignments above 16 are honoured, also across Realloc.
	void* Malloc(SIZE_T Size, uint32 Alignment) override;
	void* TryMalloc(SIZE_T Size, uint32 Alignment) override;
	void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void Free(void* Block) override;
	bool GetAllocationSize(void* Block, SIZE_T& OutSize) override;
	const TCHAR* GetAllocatorName() const override;
};
