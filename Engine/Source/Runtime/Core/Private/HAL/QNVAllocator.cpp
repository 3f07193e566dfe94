#include "HAL/QNVAllocator.h"

#include "HAL/LinuxCLibraryHeap.h"
#include "HAL/PlatformMemory.h"
#include "HAL/StartupHeap.h"

#include <new>

namespace
{
constexpr uint64 MinimumAlignment = 16;

uint64 EffectiveAlignment(uint32 Alignment)
{
	return Alignment > MinimumAlignment ? Alignment : MinimumAlignment;
}

// Size rounded up to a multiple of Alignment; false when that does not fit in 64 bits (the
// wrapped value would be a small block handed out for a huge request).
bool RoundUpToAlignment(SIZE_T Size, uint64 Alignment, uint64& OutSize)
{
	const uint64 Mask = Alignment - 1;
	if (Size > ~uint64(0) - Mask)
	{
		return false;
	}
	OutSize = (Size + Mask) & ~Mask;
	return true;
}

// The one installed instance lives in static storage and is never destroyed: static destructors
// that run at process exit still free through it.
alignas(FQNVAllocator) unsigned char GInstanceStorage[sizeof(FQNVAllocator)];
} // namespace

bool FQNVAllocator::Install(FAllocateFunction InAllocate, FReallocateFunction InReallocate, FReleaseFunction InRelease)
{
	const int32 NumGiven = (InAllocate != nullptr) + (InReallocate != nullptr) + (InRelease != nullptr);
	if (NumGiven != 0 && NumGiven != 3)
	{
		return false;
	}
	static FQNVAllocator* const Instance = new (GInstanceStorage) FQNVAllocator(InAllocate, InReallocate, InRelease);
	// Nothing is remembered by the start-up heap from here on: what it holds becomes its table
	// searched without a lock.
	FStartupHeap::Freeze();
	// Over the C library's own functions, FHeap calls them itself for the common case.
	if (Instance->AllocateFunction == &DefaultAllocate)
	{
		GHeapFastPath.CLibraryAllocator = Instance;
	}
	GAllocator = Instance;
	return true;
}

FQNVAllocator::FQNVAllocator(FAllocateFunction InAllocate, FReallocateFunction InReallocate, FReleaseFunction InRelease)
{
	const bool bComplete = InAllocate && InReallocate && InRelease;
	AllocateFunction = bComplete ? InAllocate : &DefaultAllocate;
	ReallocateFunction = bComplete ? InReallocate : &DefaultReallocate;
	ReleaseFunction = bComplete ? InRelease : &DefaultRelease;
}

void* FQNVAllocator::Malloc(SIZE_T Size, uint32 Alignment)
{
	void* Block = TryMalloc(Size, Alignment);
	if (!Block && Size != 0)
	{
		FPlatformMemory::OnOutOfMemory(Size, Alignment);
	}
	return Block;
}

void* FQNVAllocator::TryMalloc(SIZE_T Size, uint32 Alignment)
{
	const uint64 EffectiveAlign = EffectiveAlignment(Alignment);
	uint64 RoundedSize = 0;
	if (!RoundUpToAlignment(Size, EffectiveAlign, RoundedSize))
	{
		return nullptr;
	}
	return AllocateFunction(RoundedSize, EffectiveAlign);
}

void* FQNVAllocator::Realloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	void* Result = TryRealloc(Block, NewSize, Alignment);
	if (!Result && NewSize != 0)
	{
		FPlatformMemory::OnOutOfMemory(NewSize, Alignment);
	}
	return Result;
}

void* FQNVAllocator::TryRealloc(void* Block, SIZE_T NewSize, uint32 Alignment)
{
	if (NewSize == 0)
	{
		if (Block)
		{
			Free(Block);
		}
		return nullptr;
	}
	const uint64 EffectiveAlign = EffectiveAlignment(Alignment);
	uint64 RoundedSize = 0;
	if (!RoundUpToAlignment(NewSize, EffectiveAlign, RoundedSize))
	{
		return nullptr;
	}
	return ReallocateFunction(Block, RoundedSize, EffectiveAlign);
}

void FQNVAllocator::Free(void* Block)
{
	ReleaseFunction(Block);
}

const TCHAR* FQNVAllocator::GetAllocatorName() const
{
	return u"QNV allocator";
}

void* FQNVAllocator::DefaultAllocate(uint64 Size, uint64 Alignment)
{
	return FLinuxCLibraryHeap::Allocate(static_cast<SIZE_T>(Size), Alignment);
}

void* FQNVAllocator::DefaultReallocate(void* Block, uint64 Size, uint64 Alignment)
{
	return FLinuxCLibraryHeap::Reallocate(Block, static_cast<SIZE_T>(Size), Alignment);
}

void FQNVAllocator::DefaultRelease(void* Block)
{
	FLinuxCLibraryHeap::Release(Block);
}
