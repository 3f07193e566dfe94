// The 32-bit hashes that the hashed containers take their bucket indexes from, and the mix that
// folds the hashes of a composite key's members together (left to right: hash(a, b, c) =
// MixHash32(MixHash32(hash(a), hash(b)), hash(c))).
// The values are fixed: no per-process seed, the same key hashes the same in every run and on every
// device. They are not cryptographic. Pure functions over their arguments; any thread may call them.
#pragma once

#include "CoreTypes.h"

#include <cstring>
#include <type_traits>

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

// The hash of Count units as a key: the text keys of the hashed containers (TKeyTraits<FString>)
// and the member names of a JSON object, which are hashed alike so that a map built from a parsed
// object takes each member's hash from the object instead of hashing its name again. Equal for
// texts equal ignoring ASCII case. It only ever places keys in buckets (nothing stores or sends
// it), so it need not match HashStringCaseless: it takes four units per step and folds case by
// clearing bit 5 of every unit, which maps each lower-case ASCII letter onto its upper-case one
// (other units that differ only in that bit merely share a hash). The bucket comes from the low
// bits, so the last step mixes the high half down. A name known when the program is built is
// hashed then (see FJsonMemberKey), the units taken as the little-endian words the loads read.
constexpr uint32 HashJsonName(const TCHAR* Text, int32 Count)
{
	constexpr uint64 Fold = 0xFFDFFFDFFFDFFFDFull;
	constexpr uint64 Multiplier = 0xBF58476D1CE4E5B9ull;
	// The Units (1 to 4) units from Index as one word, the first in its low bits and zeros above the
	// last. Outside constant evaluation only whole words within the text are read: a copy of fewer
	// than eight bytes would go through a call and a store the load then waits for, which cost
	// more than the rest of a short name's hash.
	const auto LoadUnits = [Text, Count](int32 Index, int32 Units) {
		uint64 Word = 0;
		if (std::is_constant_evaluated())
		{
			for (int32 Unit = 0; Unit < Units; ++Unit)
			{
				Word |= static_cast<uint64>(Text[Index + Unit]) << (16 * Unit);
			}
		}
		else if (Units == 4)
		{
			std::memcpy(&Word, Text + Index, sizeof(Word));
		}
		else if (Count >= 4)
		{
			// The last four units of the text, of which the last Units are wanted.
			std::memcpy(&Word, Text + Count - 4, sizeof(Word));
			Word >>= 16 * (4 - Units);
		}
		else
		{
			// A text of one to three units: its first, middle and last unit, which overlap.
			const int32 Middle = Units / 2;
			Word = static_cast<uint64>(Text[Index]) | (static_cast<uint64>(Text[Index + Middle]) << (16 * Middle))
				| (static_cast<uint64>(Text[Index + Units - 1]) << (16 * (Units - 1)));
		}
		return Word;
	};
	uint64 Hash = static_cast<uint64>(Count) * 0x9E3779B97F4A7C15ull;
	int32 Index = 0;
	for (; Index + 4 <= Count; Index += 4)
	{
		Hash = (Hash ^ (LoadUnits(Index, 4) & Fold)) * Multiplier;
		Hash ^= Hash >> 31;
	}
	if (Index < Count)
	{
		Hash = (Hash ^ (LoadUnits(Index, Count - Index) & Fold)) * Multiplier;
	}
	Hash = (Hash ^ (Hash >> 32)) * 0x94D049BB133111EBull;
	return static_cast<uint32>(Hash >> 32);
}
