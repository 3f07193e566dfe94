/*
 * Ends the process when an allocation fails, after writing size and alignment to stderr.
 */
#include "HAL/PlatformMemory.h"

#include <cstdio>
#include <cstdlib>

void FPlatformMemory::OnOutOfMemory(uint64 Size, uint32 Alignment)
{
	std::fprintf(stderr, "Ran out of memory allocating %llu bytes with alignment %u\n",
		static_cast<unsigned long long>(Size), Alignment);
	std::abort();
}
