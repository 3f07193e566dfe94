// Unaligned little-endian loads for the hash functions. Hashed buffers come at any address (text
// inside records, slices of larger buffers), so words are assembled through memcpy, never through
// a cast pointer; the compiler turns this into a plain load where the target allows it.
#pragma once

#include "CoreTypes.h"

#include <bit>
#include <cstring>

namespace HashBytes
{
inline uint32 Load32(const uint8* Bytes)
{
	uint32 Value;
	std::memcpy(&Value, Bytes, sizeof(Value));
	if constexpr (std::endian::native == std::endian::big)
	{
		Value = __builtin_bswap32(Value);
	}
	return Value;
}

inline uint64 Load64(const uint8* Bytes)
{
	uint64 Value;
	std::memcpy(&Value, Bytes, sizeof(Value));
	if constexpr (std::endian::native == std::endian::big)
	{
		Value = __builtin_bswap64(Value);
	}
	return Value;
}
} // namespace HashBytes
