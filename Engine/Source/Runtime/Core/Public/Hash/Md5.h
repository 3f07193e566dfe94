// MD5 (RFC 1321), with which the cloud-storage services hash files. Not for security: only as the
// checksum those services expect. A context belongs to one caller at a time.
//
// The fields are public because storage code starts contexts by setting them directly; Init gives
// the same start.
#pragma once

#include "CoreTypes.h"

struct FMd5Context
{
	static constexpr int32 DigestSize = 16;

	uint32 State[4];
	// The number of bits hashed so far, low word first.
	uint32 BitCount[2];
	// The bytes of the block that is not yet full.
	uint8 Buffer[64];

	FMd5Context() { Init(); }

	// The initial state words of RFC 1321 and a zero bit count.
	void Init();
	void Update(const void* Bytes, SIZE_T Length);
	// Writes the digest and clears the whole context (all zero); Init before hashing again.
	void Final(uint8 (&OutDigest)[DigestSize]);
};
