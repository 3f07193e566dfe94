// The allocator the library installs behind FHeap: the application's three memory functions, or
// the C library's when it gives none, with every alignment raised to at least 16 bytes and every
// size rounded up to a multiple of the alignment, so that every block of the library is 16-byte
// aligned. Install builds the one instance and stores it in GAllocator; it stays installed and
// alive for the life of the process. The application's functions are called from every thread
// that allocates and must be safe under concurrent use.
#pragma once

#include "HAL/Heap.h"

// The application's memory functions. Alignments are powers of two.
using FAllocateFunction = void* (*)(uint64 Size, uint64 Alignment);
using FReallocateFunction = void* (*)(void* Block, uint64 Size, uint64 Alignment);
using FReleaseFunction = void (*)(void* Block);

class FQNVAllocator final : public IAllocator
{
public:
	// Installs the allocator over the three functions, all of them or none (none selects the C
	// library's). Some but not all is refused: false, and nothing is installed. Only the first
	// accepted call builds the allocator; later ones find it built, with the first call's functions,
	// and leave it installed. Call it before any other thread allocates.
	static bool Install(FAllocateFunction InAllocate, FReallocateFunction InReallocate, FReleaseFunction InRelease);

	// An allocator over the three functions that is not installed (tests use it directly). When
	// any of the three is missing, it uses the C library's three.
	FQNVAllocator(FAllocateFunction InAllocate, FReallocateFunction InReallocate, FReleaseFunction InRelease);

	// A null block from the application's function for a non-zero size is reported through
	// FPlatformMemory::OnOutOfMemory, as is a size that cannot be rounded up; the Try forms return
	// null instead. Realloc to size 0 releases the block and returns null.
	void* Malloc(SIZE_T Size, uint32 Alignment) override;
	void* TryMalloc(SIZE_T Size, uint32 Alignment) override;
	void* Realloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void* TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment) override;
	void Free(void* Block) override;
	const TCHAR* GetAllocatorName() const override;

private:
	FAllocateFunction AllocateFunction;
	FReallocateFunction ReallocateFunction;
	FReleaseFunction ReleaseFunction;

	// The C library's functions; alignments above 16 are honoured, also across reallocation.
	static void* DefaultAllocate(uint64 Size, uint64 Alignment);
	static void* DefaultReallocate(void* Block, uint64 Size, uint64 Alignment);
	static void DefaultRelease(void* Block);
};
