/*
 * Reads and writes strings as a signed 32-bit count followed by the characters. A positive count
 * means 8-bit units, a negative one UTF-16, and zero an empty string; the terminator is counted.
 * SerializeString picks the direction, and loading checks the count against the archive's limits
 * before allocating.
 */
#include "Serialization/Archive.h"

#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Serialization/ArchiveLog.h"
#include "String/CharConversion.h"

#include <climits>

namespace
{
// 8-bit payloads pass through a buffer that holds the common short texts without an allocation.
class FNarrowBuffer
{
public:
	explicit FNarrowBuffer(int32 Count)
		: Bytes(Count <= InlineCount ? Inline : static_cast<ANSICHAR*>(FHeap::Malloc(static_cast<SIZE_T>(Count))))
	{
	}
	~FNarrowBuffer()
	{
		if (Bytes != Inline)
		{
			FHeap::Free(Bytes);
		}
	}
	FNarrowBuffer(const FNarrowBuffer&) = delete;
	FNarrowBuffer& operator=(const FNarrowBuffer&) = delete;

	ANSICHAR* Get() { return Bytes; }

private:
	static constexpr int32 InlineCount = 128;
	ANSICHAR Inline[InlineCount];
	ANSICHAR* Bytes;
};

void FailTooLarge(FArchive& Ar, int32 Count, int64 Max)
{
	Ar.SetCriticalError();
	QNV_LOG(LogCore, Error, ArchiveLogText::StringIsTooLarge, Count, static_cast<int32>(Max));
}

void LoadString(FArchive& Ar, FString& String)
{
	int32 SaveNum = 0;
	Ar << SaveNum;
	// INT_MIN has no positive counterpart, so negating it below would overflow.
	if (SaveNum == INT_MIN)
	{
		Ar.SetCriticalError();
		QNV_LOG(LogCore, Error, ArchiveLogText::ArchiveIsCorrupted);
		return;
	}

	const bool bWide = SaveNum < 0;
	const int32 Count = bWide ? -SaveNum : SaveNum;
	const int64 MaxCount = Ar.GetMaxElementCount();
	if (MaxCount > 0 && Count > MaxCount)
	{
		FailTooLarge(Ar, Count, MaxCount);
		return;
	}
	// The length comes from the stream: nothing is allocated for text the stream cannot hold.
	const int64 UnitBytes = bWide ? 2 : 1;
	const int64 Remaining = Ar.GetRemainingBytes();
	// A count of -10 needs 20 bytes. A negative Remaining turns this check off.
	if (Remaining >= 0 && Count * UnitBytes > Remaining)
	{
		FailTooLarge(Ar, Count, Remaining / UnitBytes);
		return;
	}

	TArray<TCHAR>& Units = String.GetCharArray();
	Units.Clear(Count);
	if (Count == 0)
	{
		return;
	}
	Units.AddUninitialized(Count);
	TCHAR* Data = Units.GetData();
	if (bWide)
	{
		Ar.Serialize(Data, Count * UnitBytes);
		if (Ar.IsError())
		{
			Units.Clear();
			return;
		}
		if (Ar.IsByteSwapping())
		{
			for (int32 Index = 0; Index < Count; ++Index)
			{
				Data[Index] = static_cast<TCHAR>(__builtin_bswap16(static_cast<uint16>(Data[Index])));
			}
		}
		// The last unit is overwritten, so the text is terminated whatever the stream held.
		Data[Count - 1] = 0;
		for (int32 Index = 0; Index < Count - 1; ++Index)
		{
			// A 0xFFFF unit ends the text, and everything from it on is cut.
			if (Data[Index] == 0xFFFF)
			{
				Data[Index] = 0;
				String.CutAtFirstZero();
				break;
			}
		}
	}
	else
	{
		FNarrowBuffer Bytes(Count);
		Ar.Serialize(Bytes.Get(), Count);
		if (Ar.IsError())
		{
			Units.Clear();
			return;
		}
		Bytes.Get()[Count - 1] = 0;
		NarrowToWideChars(Data, Count, Bytes.Get(), Count, u'?');
	}
	// A count of one is just the terminator, so it becomes the same empty array as a count of
	// zero.
	if (Count == 1)
	{
		Units.Clear();
	}
}

void SaveString(FArchive& Ar, FString& String)
{
	TArray<TCHAR>& Units = String.GetCharArray();
	Ar.CountBytes(static_cast<SIZE_T>(Units.Num()) * 2, static_cast<SIZE_T>(Units.Max()) * 2);

	const int32 Length = String.Len();
	const TCHAR* Text = *String;
	// Every unit of the text is looked at, not only those before an embedded zero unit: a unit past
	// one that does not fit in 8 bits must still send the string down the UTF-16 path.
	bool bNarrow = !Ar.IsForcingWideStrings();
	for (int32 Index = 0; bNarrow && Index < Length; ++Index)
	{
		bNarrow = Text[Index] < 128;
	}

	if (bNarrow)
	{
		// "abc" writes 4 and then four bytes; an empty array writes only the zero count.
		int32 SaveNum = Units.Num();
		Ar << SaveNum;
		if (SaveNum > 0)
		{
			FNarrowBuffer Bytes(SaveNum);
			for (int32 Index = 0; Index < SaveNum; ++Index)
			{
				Bytes.Get()[Index] = static_cast<ANSICHAR>(Text[Index]);
			}
			Ar.Serialize(Bytes.Get(), SaveNum);
		}
		return;
	}

	// Two characters with one above 127 write -3 and six bytes. An empty string forced wide writes
	// -1 and a terminator, which loads as empty.
	int32 SaveNum = -(Length + 1);
	Ar << SaveNum;
	if (!Ar.IsByteSwapping())
	{
		Ar.Serialize(const_cast<TCHAR*>(Text), static_cast<int64>(Length + 1) * 2);
		return;
	}
	for (int32 Index = 0; Index <= Length; ++Index)
	{
		uint16 Unit = static_cast<uint16>(Text[Index]);
		// Each unit goes through the archive's operator so that it is swapped on its own.
		Ar << Unit;
	}
}
} // namespace

void SerializeString(FArchive& Ar, FString& String)
{
	if (Ar.IsLoading())
	{
		LoadString(Ar, String);
	}
	else
	{
		SaveString(Ar, String);
	}
}
