// The buckets of THashSet (HashSet.h): what a bucket holds and the operations on one bucket alone.
// A bucket is a chain's head slot with a one-word summary of its chain's hashes; where equal keys
// are equal bytes it also keeps the slots and keys of the chain's first two elements, so that most
// lookups are answered by the bucket without reading an element.
#pragma once

#include "CoreTypes.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>

// The key of a stored element: the element itself, except for map pairs (see HashMap.h).
template <typename ElementType>
struct TSetElementKey
{
	using KeyType = ElementType;
	static const KeyType& Get(const ElementType& Element) { return Element; }
};

template <typename ElementType, typename KeyTraits>
struct THashSetBuckets
{
	using KeyType = typename TSetElementKey<ElementType>::KeyType;

	// Whether each bucket keeps a copy of its head element's key.
	static constexpr bool bKeyInBucket = [] {
		if constexpr (requires { KeyTraits::bEqualAsBytes; })
		{
			return KeyTraits::bEqualAsBytes && std::is_trivially_copyable_v<KeyType> && sizeof(KeyType) <= 8;
		}
		else
		{
			return false;
		}
	}();

	// A chain's head slot (-1 for none) and the summary of its elements' hashes: the bit
	// SummaryBit names for each. A lookup whose bit is clear ends here: its key is not in the
	// chain. Kept beside the head so that one cache line answers most lookups of absent keys.
	struct FBucketHead
	{
		int32 Head;
		uint32 HashSummary;
	};
	// The same with the slots of the chain's second and third elements (-1 for none) and the keys
	// of the first two (meaningless where the slot is -1). At the load the bucket count allows,
	// nine stored keys in ten are first or second in their chain: their lookups read the bucket
	// and not the elements, whose slots lie in other cache lines, and so does the lookup of an
	// absent key whose summary bit is shared with a chain of one or two; a walk past the second
	// starts at the third without reading the second.
	struct FBucketWithKeys
	{
		int32 Second;
		uint32 HashSummary;
		int32 Head;
		int32 Third;
		KeyType HeadKey;
		KeyType SecondKey;
	};
	using FBucket = std::conditional_t<bKeyInBucket, FBucketWithKeys, FBucketHead>;

	// Links the element in Slot, whose NextInBucket already names the old head, as the chain's head.
	static void SetHead(FBucket& Bucket, int32 Slot, [[maybe_unused]] const ElementType& Element)
	{
		if constexpr (bKeyInBucket)
		{
			Bucket.Third = Bucket.Second;
			Bucket.Second = Bucket.Head;
			Bucket.SecondKey = Bucket.HeadKey;
			Bucket.HeadKey = TSetElementKey<ElementType>::Get(Element);
		}
		Bucket.Head = Slot;
	}

	// The bucket's head slot when bHead, else its second one, read at an offset made from bHead
	// (the second slot comes first in the bucket, so the offset is bHead times one step). A select
	// written out comes out as a branch or as several steps for each side, and the lookups of a
	// large table wait on how many steps each one takes: the fewer, the more of them wait for
	// their buckets' cache misses at once.
	static int32 HeadOrSecond(const FBucketWithKeys& Bucket, bool bHead)
	{
		static_assert(offsetof(FBucketWithKeys, Head) > offsetof(FBucketWithKeys, Second));
		constexpr SIZE_T Step = offsetof(FBucketWithKeys, Head) - offsetof(FBucketWithKeys, Second);
		int32 Slot;
		std::memcpy(&Slot,
			reinterpret_cast<const unsigned char*>(&Bucket) + offsetof(FBucketWithKeys, Second) + Step * SIZE_T(bHead),
			sizeof(Slot));
		return Slot;
	}

	// One of 32 bits, taken from the hash's bits above the ones that pick the bucket, through a
	// multiplication, so that small integer keys (whose hash is the value) spread as well.
	static uint32 SummaryIndex(uint32 Hash) { return (Hash * 0x9E3779B1u) >> 27; }
	static uint32 SummaryBit(uint32 Hash) { return uint32(1) << SummaryIndex(Hash); }
	// Whether a summary has Hash's bit: one bit test, where making the bit takes a shift that
	// costs several steps on common cores.
	static bool SummaryHas(uint32 Summary, uint32 Hash) { return ((Summary >> SummaryIndex(Hash)) & 1u) != 0; }

	static void ResetBuckets(FBucket* Buckets, int32 Count)
	{
		if constexpr (bKeyInBucket)
		{
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Buckets[Index] = FBucket{
					.Second = -1, .HashSummary = 0, .Head = -1, .Third = -1, .HeadKey = KeyType(), .SecondKey = KeyType()};
			}
		}
		else
		{
			// One word per bucket, which the compiler writes several buckets at a time.
			constexpr uint64 Empty = std::bit_cast<uint64>(FBucket{-1, 0});
			for (int32 Index = 0; Index < Count; ++Index)
			{
				std::memcpy(static_cast<void*>(Buckets + Index), &Empty, sizeof(Empty));
			}
		}
	}
};
