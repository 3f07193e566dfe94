// Archive operators for arrays: an int32 element count followed by the elements, each in its own
// encoding. Byte arrays move their bytes in one piece. A loading archive checks the count before it
// allocates anything (CheckLoadedCount): a count the stream cannot hold fails the archive and leaves
// the array as it was. Loading stops at the first element that fails.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/GlobalId.h"
#include "Serialization/Archive.h"
#include "String/FString.h"

#include <type_traits>

// The fewest bytes one value of a type takes in a stream, used to refuse counts that announce more
// values than the rest of a stream can hold. 0 means a value may take no bytes at all (names, which
// only memory archives store); CheckLoadedCount then counts each as one byte.
template <typename T>
struct TArchiveMinWireSize
{
	static constexpr int64 Value = std::is_arithmetic_v<T> ? static_cast<int64>(sizeof(T)) : 1;
};
template <>
struct TArchiveMinWireSize<bool>
{
	static constexpr int64 Value = 4;
};
template <>
struct TArchiveMinWireSize<FString>
{
	static constexpr int64 Value = 4;
};
template <>
struct TArchiveMinWireSize<FGlobalId>
{
	static constexpr int64 Value = 16;
};
template <>
struct TArchiveMinWireSize<FInternedName>
{
	static constexpr int64 Value = 0;
};
template <typename T>
struct TArchiveMinWireSize<TArray<T>>
{
	static constexpr int64 Value = 4;
};

// Byte arrays: the count (read through the fast-path window when it can be), then the bytes in one
// Serialize. Loading refuses more than 16 MiB on an archive with bounded arrays; a zero count
// empties the array; a loaded array has exactly its count of capacity.
FArchive& operator<<(FArchive& Ar, TArray<uint8>& Bytes);

// String arrays: the count, then each string. Loading refuses more than 1048576 strings on an
// archive with bounded arrays; the array is emptied and refilled.
FArchive& operator<<(FArchive& Ar, TArray<FString>& Strings);

// Arrays of any other element type that has an archive operator.
template <typename ElementType>
FArchive& operator<<(FArchive& Ar, TArray<ElementType>& Array)
{
	Ar.CountBytes(static_cast<SIZE_T>(Array.Num()) * sizeof(ElementType), static_cast<SIZE_T>(Array.Max()) * sizeof(ElementType));
	int32 Count = Ar.IsLoading() ? 0 : Array.Num();
	Ar << Count;
	if (!Ar.IsLoading())
	{
		for (ElementType& Element : Array)
		{
			Ar << Element;
		}
		return Ar;
	}

	constexpr int64 MinBytes = TArchiveMinWireSize<ElementType>::Value;
	if (!CheckLoadedCount(Ar, Count, MinBytes, 0))
	{
		return Ar;
	}
	Array.Reset();
	// Room for every element only when the count was checked against the stream's size; otherwise
	// the array grows as elements actually arrive.
	if (MinBytes > 0 && Ar.GetRemainingBytes() >= 0)
	{
		Array.Reserve(Count);
	}
	for (int32 Index = 0; Index < Count && !Ar.IsError(); ++Index)
	{
		Ar << Array[Array.Emplace()];
	}
	return Ar;
}
