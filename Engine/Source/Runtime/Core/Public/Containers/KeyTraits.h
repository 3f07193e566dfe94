// How the hashed containers hash and compare a key: TKeyTraits<K> gives
//   static uint32 Hash(const K&)            the 32-bit hash the bucket index is taken from
//   static bool Equals(const K&, const K&)  whether two keys are the same key
// Keys that are equal must hash equally. A key type without traits does not compile as a key.
// Traits may also say
//   static constexpr bool bEqualAsBytes     equal keys are equal bytes and the key is a small,
//                                            trivially copied value (integers, pointers): a set
//                                            then keeps a copy of each chain's first key beside
//                                            its bucket and answers a lookup of it from there
// The traits of integers, pointers and strings are here; a key type of its own (an interned name,
// an identifier, a record) specialises TKeyTraits beside its definition. Records and unions hash
// their members with HashKeyMembers and compare member-wise.
// Pure functions; any thread may call them.
#pragma once

#include "CoreTypes.h"
#include "Hash/Crc32.h"
#include "Hash/KeyHash.h"

#include <cstring>
#include "String/FString.h"

template <typename KeyType>
struct TKeyTraits;

// 32-bit integers hash to their value; 16-bit ones are widened to 32 bits first.
template <typename IntegerType>
struct TIntegerKeyTraits
{
	static uint32 Hash(IntegerType Key) { return HashInt32(static_cast<int32>(Key)); }
	static bool Equals(IntegerType A, IntegerType B) { return A == B; }
	static constexpr bool bEqualAsBytes = true;
};

template <>
struct TKeyTraits<int32> : TIntegerKeyTraits<int32>
{
};
template <>
struct TKeyTraits<uint32> : TIntegerKeyTraits<uint32>
{
};
template <>
struct TKeyTraits<int16> : TIntegerKeyTraits<int16>
{
};
template <>
struct TKeyTraits<uint16> : TIntegerKeyTraits<uint16>
{
};

// 64-bit ids (delegate handles, event-type ids).
template <>
struct TKeyTraits<uint64>
{
	static uint32 Hash(uint64 Key) { return HashUInt64(Key); }
	static bool Equals(uint64 A, uint64 B) { return A == B; }
	static constexpr bool bEqualAsBytes = true;
};

// Pointers and handles are keys by identity: the same address is the same key.
template <typename PointeeType>
struct TKeyTraits<PointeeType*>
{
	static uint32 Hash(const PointeeType* Key) { return HashPointer(Key); }
	static bool Equals(const PointeeType* A, const PointeeType* B) { return A == B; }
	static constexpr bool bEqualAsBytes = true;
};

// Text keys ignore the case of ASCII letters: "abc" and "ABC" are one key. Two empty strings are one
// key whether or not they hold a buffer. Equality compares every unit of the text, as the hash does,
// so texts that differ only after an embedded zero unit stay different keys. They hash as JSON
// member names do (HashJsonName), so a map read from a parsed object reuses the object's hashes.
template <>
struct TKeyTraits<FString>
{
	static uint32 Hash(const FString& Key) { return HashJsonName(*Key, Key.Len()); }
	// The hash of a lookup by the caller's text (FindSlotByHashAs with the view).
	static uint32 Hash(FStringView Key) { return HashJsonName(Key.GetData(), Key.Len()); }
	static bool Equals(const FString& A, const FString& B) { return A == B; }
	static bool Equals(const FString& A, FStringView B) { return A == B; }
};

// Text keys that compare exactly, unit by unit (case included), hashed by the CRC of their units:
// string-table keys and the names of named format arguments.
struct FExactStringKeyTraits
{
	static uint32 Hash(const FString& Key) { return HashWideStringCrc32(*Key, 0); }
	static bool Equals(const FString& A, const FString& B)
	{
		return A.Len() == B.Len() && std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0;
	}
};

// A pair of texts, each member caseless. The member hashes are combined with XOR (not with
// MixHash32), so (a, b) and (b, a) hash alike but remain different keys.
template <>
struct TKeyTraits<FStringPair>
{
	static uint32 Hash(const FStringPair& Key) { return HashStringCaseless(Key.First) ^ HashStringCaseless(Key.Second); }
	static bool Equals(const FStringPair& A, const FStringPair& B) { return A.First == B.First && A.Second == B.Second; }
};

// The hash of a key made of several members: each member's hash, folded left to right with
// MixHash32 (a single member hashes as itself).
template <typename FirstType, typename... OtherTypes>
uint32 HashKeyMembers(const FirstType& First, const OtherTypes&... Others)
{
	uint32 Hash = TKeyTraits<FirstType>::Hash(First);
	((Hash = MixHash32(Hash, TKeyTraits<OtherTypes>::Hash(Others))), ...);
	return Hash;
}
