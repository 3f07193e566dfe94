// The 32-bit hashes that the hashed containers take their bucket indexes from, and the mix that
// folds the hashes of a composite key's members together (left to right: hash(a, b, c) =
// MixHash32(MixHash32(hash(a), hash(b)), hash(c))).
// The values are fixed: no per-process seed, the same key hashes the same in every run and on every
// device. They are not cryptographic. Pure functions over their arguments; any thread may call them.
#pragma once

#include "CoreTypes.h"

// Hash of Count UTF-16 units ignoring the case of ASCII letters only ('a'..'z' fold to 'A'..'Z';
// no other unit is folded). The units are hashed as given: a zero unit inside the range counts,
// and the walk stops at Count, not at a terminator. A Count of 0 or less gives 0 without reading
// Text. Strings pass their length without the terminator.
uint32 HashStringCaseless(const TCHAR* Text, int32 Count);

// The 96-bit mix of (A, 0x9E3779B9, C), returning the third word. Not symmetric: the order of the
// arguments matters, which is what keeps (a, b) and (b, a) apart in composite keys.
constexpr uint32 MixHash32(uint32 A, uint32 C)
{
	uint32 B = 0x9E3779B9u;
	// The first step leaves B out: A is taken to have been increased by B beforehand, which the
	// classic mix would then subtract again.
	A = (A - C) ^ (C >> 13);
	B = (B - C - A) ^ (A << 8);
	C = (C - A - B) ^ (B >> 13);
	A = (A - B - C) ^ (C >> 12);
	B = (B - C - A) ^ (A << 16);
	C = (C - A - B) ^ (B >> 5);
	A = (A - B - C) ^ (C >> 3);
	B = (B - C - A) ^ (A << 10);
	C = (C - A - B) ^ (B >> 15);
	return C;
}

// Hash of an object's identity. The low four address bits are dropped: every block is at least
// 16-byte aligned, so they carry nothing.
inline uint32 HashPointer(const void* Pointer)
{
	return MixHash32(static_cast<uint32>(reinterpret_cast<UPTRINT>(Pointer) >> 4), 0);
}

// Hash of a 64-bit id: low word + 23 x high word, wrapping.
constexpr uint32 HashUInt64(uint64 Value)
{
	return static_cast<uint32>(Value) + 23u * static_cast<uint32>(Value >> 32);
}

// Hash of an int32 key (and of a 16-bit key widened to 32 bits): the value itself.
constexpr uint32 HashInt32(int32 Value)
{
	return static_cast<uint32>(Value);
}
