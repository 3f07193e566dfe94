// A copy of some bytes that starts at a chosen offset from a 16-byte boundary and ends exactly at
// the end of its heap block, so that AddressSanitizer reports any read past the last byte and the
// hash sees every possible misalignment of its input.
#pragma once

#include "CoreTypes.h"

#include <cstring>
#include <memory>

class FTailPlacedBytes
{
public:
	FTailPlacedBytes(const void* Source, SIZE_T Length, SIZE_T Offset)
		: Block(new uint8[Offset + Length])
		, Start(Block.get() + Offset)
	{
		if (Length > 0)
		{
			std::memcpy(Start, Source, Length);
		}
	}

	const uint8* Data() const { return Start; }

private:
	std::unique_ptr<uint8[]> Block;
	uint8* Start;
};
