// Block sizes as the allocators the tests stand in for round them: the size-query functions the
// container tests hand to a heap.
#pragma once

#include "CoreTypes.h"

inline SIZE_T RoundUpTo16(SIZE_T Size)
{
	return (Size + 15) & ~SIZE_T(15);
}

inline SIZE_T RoundUpTo64(SIZE_T Size)
{
	return (Size + 63) & ~SIZE_T(63);
}
