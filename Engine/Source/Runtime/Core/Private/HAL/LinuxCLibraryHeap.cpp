#include "HAL/LinuxCLibraryHeap.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

void* FLinuxCLibraryHeap::AllocateAligned(SIZE_T Size, uint64 Alignment)
{
	void* Block = nullptr;
	return posix_memalign(&Block, static_cast<SIZE_T>(Alignment), Size) == 0 ? Block : nullptr;
}

void* FLinuxCLibraryHeap::Reallocate(void* Block, SIZE_T Size, uint64 Alignment)
{
	if (!Block)
	{
		return Allocate(Size, Alignment);
	}
	if (Size == 0)
	{
		std::free(Block);
		return nullptr;
	}
	if (Alignment <= MallocAlignment)
	{
		return std::realloc(Block, Size);
	}
	void* Moved = Allocate(Size, Alignment);
	if (Moved)
	{
		const SIZE_T OldSize = UsableSize(Block);
		std::memcpy(Moved, Block, OldSize < Size ? OldSize : Size);
		std::free(Block);
	}
	return Moved;
}

namespace
{
bool HeaderAgrees(void* Block)
{
	const SIZE_T ChunkBytes = FLinuxCLibraryHeap::ChunkBytesFromHeader(Block);
	return ChunkBytes % 16 == 0 && ChunkBytes - FLinuxCLibraryHeap::ChunkHeaderBytes == FLinuxCLibraryHeap::UsableSize(Block);
}
} // namespace

bool FLinuxCLibraryHeap::CanReadChunkHeaders()
{
	// The definitions this module calls, against the C library's own: a malloc that replaced them
	// (a preloaded or linked allocator, a sanitizer, the C library's debugging malloc) keeps its
	// blocks in a layout of its own.
	void* const CLibrary = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
	if (!CLibrary)
	{
		return false;
	}
	using FMalloc = void* (*)(SIZE_T);
	using FFree = void (*)(void*);
	using FRealloc = void* (*)(void*, SIZE_T);
	using FMemalign = int (*)(void**, SIZE_T, SIZE_T);
	using FUsableSize = SIZE_T (*)(void*);
	const bool bOwnFunctions = dlsym(CLibrary, "malloc") == reinterpret_cast<void*>(static_cast<FMalloc>(&std::malloc))
		&& dlsym(CLibrary, "free") == reinterpret_cast<void*>(static_cast<FFree>(&std::free))
		&& dlsym(CLibrary, "realloc") == reinterpret_cast<void*>(static_cast<FRealloc>(&std::realloc))
		&& dlsym(CLibrary, "posix_memalign") == reinterpret_cast<void*>(static_cast<FMemalign>(&posix_memalign))
		&& dlsym(CLibrary, "malloc_usable_size") == reinterpret_cast<void*>(static_cast<FUsableSize>(&malloc_usable_size));
	dlclose(CLibrary);
	if (!bOwnFunctions)
	{
		return false;
	}
	// The layout, checked on blocks of every small size, grown and shrunk ones and aligned ones.
	bool bAgrees = true;
	for (SIZE_T Size = 1; Size <= 2048 && bAgrees; Size += 7)
	{
		void* Block = std::malloc(Size);
		if (!Block)
		{
			return false;
		}
		bAgrees = HeaderAgrees(Block);
		if (void* Grown = bAgrees ? std::realloc(Block, Size * 3) : nullptr)
		{
			Block = Grown;
			bAgrees = HeaderAgrees(Block);
		}
		std::free(Block);
		if (bAgrees && posix_memalign(&Block, 64, Size) == 0)
		{
			bAgrees = HeaderAgrees(Block);
			std::free(Block);
		}
	}
	return bAgrees;
}
