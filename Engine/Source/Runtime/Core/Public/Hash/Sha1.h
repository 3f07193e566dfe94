// SHA-1 (FIPS 180-1), with which memory-image type layouts are hashed. Not for security: only
// for the layout hashes that stored data depends on. A context belongs to one caller at a time.
#pragma once

#include "CoreTypes.h"

struct FSha1Context
{
	static constexpr int32 DigestSize = 20;

	uint32 State[5];
	// The number of bits hashed so far, low word first.
	uint32 BitCount[2];
	// The bytes of the block that is not yet full.
	uint8 Buffer[64];

	FSha1Context() { Init(); }

	// The initial state words of FIPS 180-1 and a zero bit count.
	void Init();
	void Update(const void* Bytes, SIZE_T Length);
	// The Count units' bytes as they lie in memory, two per unit.
	void UpdateWithString(const TCHAR* Text, SIZE_T Count);
	// Writes the digest and clears the whole context (all zero); Init before hashing again.
	void Final(uint8 (&OutDigest)[DigestSize]);
};
