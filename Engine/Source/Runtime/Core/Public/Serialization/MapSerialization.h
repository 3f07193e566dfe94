// Archive operator for THashMap: an int32 element count, then each element's key and value in
// ascending slot order, each in its own encoding (a nested map the same way). The stream holds no
// buckets, slot indices or free list: a loaded map has its elements in slots 0 to N - 1 in the
// saved order, its buckets rebuilt from the keys, and keys are not checked for repeats (a stream
// that repeats a key gives a map holding both; lookups find the later one).
// The loaded count is checked before anything is allocated (CheckLoadedCount); loading stops at
// the first element that fails, keeping the elements before it.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Serialization/ArraySerialization.h"

#include <utility>

template <typename KeyType, typename ValueType, typename KeyTraits, int32 InlineSlotCount, int32 InlineBitCount,
	int32 InlineBucketCount>
struct TArchiveMinWireSize<THashMap<KeyType, ValueType, KeyTraits, InlineSlotCount, InlineBitCount, InlineBucketCount>>
{
	static constexpr int64 Value = 4;
};

template <typename KeyType, typename ValueType, typename KeyTraits, int32 InlineSlotCount, int32 InlineBitCount,
	int32 InlineBucketCount>
FArchive& operator<<(FArchive& Ar, THashMap<KeyType, ValueType, KeyTraits, InlineSlotCount, InlineBitCount, InlineBucketCount>& Map)
{
	using FMap = THashMap<KeyType, ValueType, KeyTraits, InlineSlotCount, InlineBitCount, InlineBucketCount>;
	using FStored = typename FMap::FStoredElement;

	const auto& Slots = Map.GetSlots();
	Ar.CountBytes(static_cast<SIZE_T>(Slots.NumSlots()) * sizeof(FStored), static_cast<SIZE_T>(Slots.MaxSlots()) * sizeof(FStored));
	const auto& Bits = Slots.GetOccupiedBits();
	Ar.CountBytes(static_cast<SIZE_T>((Bits.Num() + 31) / 32) * 4, static_cast<SIZE_T>((Bits.Max() + 31) / 32) * 4);

	int32 Count = Ar.IsLoading() ? 0 : Map.Num();
	Ar << Count;
	if (!Ar.IsLoading())
	{
		for (auto& Pair : Map)
		{
			Ar << Pair.Key << Pair.Value;
		}
		return Ar;
	}

	constexpr int64 KeyBytes = TArchiveMinWireSize<KeyType>::Value;
	constexpr int64 ValueBytes = TArchiveMinWireSize<ValueType>::Value;
	if (!CheckLoadedCount(Ar, Count, KeyBytes + ValueBytes, 0))
	{
		return Ar;
	}
	// No buckets and no slots until the first element, as a new map.
	Map = FMap();
	// Slots and buckets for every element only when the count was checked against the stream's
	// size; otherwise the map grows as elements actually arrive.
	if (Count > 0 && KeyBytes + ValueBytes > 0 && Ar.GetRemainingBytes() >= 0)
	{
		Map.Clear(Count);
	}
	for (int32 Index = 0; Index < Count; ++Index)
	{
		TMapPair<KeyType, ValueType> Pair{};
		Ar << Pair.Key << Pair.Value;
		if (Ar.IsError())
		{
			break;
		}
		Map.AddUnchecked(std::move(Pair));
	}
	return Ar;
}
