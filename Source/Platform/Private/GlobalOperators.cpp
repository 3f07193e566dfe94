// The library's global allocation operators: every new and delete inside the shared library goes
// through the installed allocator. The version script keeps them local, so the host process keeps
// its own operators and never sees ours.
#include "HAL/Heap.h"

#include <new>

void* operator new(std::size_t Size) { return FHeap::Malloc(Size, 0); }
void* operator new[](std::size_t Size) { return FHeap::Malloc(Size, 0); }
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept { return FHeap::Malloc(Size, 0); }
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept { return FHeap::Malloc(Size, 0); }
void* operator new(std::size_t Size, std::align_val_t Alignment) { return FHeap::Malloc(Size, static_cast<uint32>(Alignment)); }
void* operator new[](std::size_t Size, std::align_val_t Alignment) { return FHeap::Malloc(Size, static_cast<uint32>(Alignment)); }
void operator delete(void* Block) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::size_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { FHeap::Free(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { FHeap::Free(Block); }
