// The two flags every text search takes. Their values are part of the calling convention of the
// core (1 ignores ASCII case, 0 is case-sensitive; 0 searches from the start, 1 from the end).
#pragma once

#include "CoreTypes.h"

enum class ESearchCase : uint8
{
	CaseSensitive = 0,
	IgnoreCase = 1,
};

enum class ESearchDir : uint8
{
	FromStart = 0,
	FromEnd = 1,
};
