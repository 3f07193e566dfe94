/*
 * Serializes byte and string arrays as a 32-bit count followed by the elements. On loading,
 * CheckLoadedCount judges a count before memory is set aside for it; a refused count leaves the
 * array unchanged and the archive in error.
 */
#include "Serialization/ArraySerialization.h"

FArchive& operator<<(FArchive& Ar, TArray<uint8>& Bytes)
{
	Ar.CountBytes(static_cast<SIZE_T>(Bytes.Num()), static_cast<SIZE_T>(Bytes.Max()));
	int32 Count = Ar.IsLoading() ? 0 : Bytes.Num();
	if (!Ar.TryFastPathRead(&Count, sizeof(Count)))
	{
		Ar << Count;
	}
	if (!Ar.IsLoading())
	{
		Ar.Serialize(Bytes.GetData(), Count);
		return Ar;
	}
	if (Count == 0)
	{
		Bytes.Clear();
		return Ar;
	}
	if (!CheckLoadedCount(Ar, Count, 1, EArchiveFlags::MaxBoundedByteArray))
	{
		return Ar;
	}
	Bytes.Clear(Count);
	Bytes.AddUninitialized(Count);
	Ar.Serialize(Bytes.GetData(), Count);
	if (Ar.IsError())
	{
		// The reader copied nothing: keep no undefined bytes.
		Bytes.Clear();
	}
	return Ar;
}

FArchive& operator<<(FArchive& Ar, TArray<FString>& Strings)
{
	Ar.CountBytes(static_cast<SIZE_T>(Strings.Num()) * sizeof(FString), static_cast<SIZE_T>(Strings.Max()) * sizeof(FString));
	int32 Count = Ar.IsLoading() ? 0 : Strings.Num();
	Ar << Count;
	if (!Ar.IsLoading())
	{
		for (FString& String : Strings)
		{
			SerializeString(Ar, String);
		}
		return Ar;
	}
	if (!CheckLoadedCount(Ar, Count, TArchiveMinWireSize<FString>::Value, EArchiveFlags::MaxBoundedStringArray))
	{
		return Ar;
	}
	Strings.Reset();
	// Reserves only when the remaining bytes could back the count; otherwise the array grows as
	// strings arrive.
	if (Ar.GetRemainingBytes() >= 0)
	{
		Strings.Reserve(Count);
	}
	// Stops at the first error, keeping the strings added so far.
	for (int32 Index = 0; Index < Count && !Ar.IsError(); ++Index)
	{
		SerializeString(Ar, Strings[Strings.Emplace()]);
	}
	return Ar;
}
