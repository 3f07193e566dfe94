// The installed allocator when it runs over the C library's own functions (no memory functions
// from the application), else null. FHeap then calls the C library itself for the common case;
// an allocator that tests put in GAllocator's place is never this one, so it still sees every call.
#pragma once

#include "HAL/Heap.h"

extern const IAllocator* GCLibraryAllocator;
