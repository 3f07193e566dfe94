// The library's global allocation operators: every new and delete inside the shared library goes
// through the installed allocator. The version script keeps them local, so the host process keeps
// its own operators and never sees ours.
// Before the library's initialisation FHeap serves them from the C library and remembers those
// blocks, so a delete after initialisation still returns each block to where it came from.
#include "HAL/Heap.h"

#include <new>

namespace
{
// new must give a distinct, non-null block even for 0 bytes, and the allocator may answer a
// 0-byte request with null.
void* AllocateForNew(std::size_t Size, uint32 Alignment)
{
	return FHeap::Malloc(Size ? Size : 1, Alignment);
}
} // namespace

void* operator new(std::size_t Size) { return AllocateForNew(Size, 0); }
void* operator new[](std::size_t Size) { return AllocateForNew(Size, 0); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return AllocateForNew(Size, 0); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return AllocateForNew(Size, 0); }
void* operator new(std::size_t Size, std::align_val_t Alignment) { return AllocateForNew(Size, static_cast<uint32>(Alignment)); }
void* operator new[](std::size_t Size, std::align_val_t Alignment) { return AllocateForNew(Size, static_cast<uint32>(Alignment)); }
void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept { return AllocateForNew(Size, static_cast<uint32>(Alignment)); }
void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept { return AllocateForNew(Size, static_cast<uint32>(Alignment)); }
void operator delete(void* Block) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::size_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept { FHeap::Free(Block); }
