/*
 * Converts text between 8-bit encodings and UTF-16. The converting constructors work out a buffer
 * size, get the memory from AllocateText and fill it through FUnicodeTranscode; a null source
 * skips all of this. A terminator is converted along with the text and then left out of
 * TextLength. The free functions at the end write into memory the caller provides and add no
 * terminator of their own.
 */
#include "String/CharConversion.h"

#include "String/UnicodeTranscode.h"

#include <cstring>

namespace
{
int64 WideLength(const TCHAR* Text)
{
	const TCHAR* End = Text;
	while (*End)
	{
		++End;
	}
	return End - Text;
}
} // namespace

FNarrowToWide::FNarrowToWide(const ANSICHAR* Source)
{
	if (!Source)
	{
		return;
	}
	// The extra one takes the terminator along: "abc" converts 4 units and reports a length of 3.
	const int64 Count = static_cast<int64>(std::strlen(Source)) + 1;
	if (TCHAR* Dest = AllocateText(Count))
	{
		FUnicodeTranscode::NarrowToUtf16(Dest, Source, Count);
		TextLength = static_cast<int32>(Count - 1);
	}
}

FUtf8ToWide::FUtf8ToWide(const UTF8CHAR* Source)
{
	if (!Source)
	{
		return;
	}
	// The terminator is decoded as one more character; it always comes out as the last unit
	// because no sequence ever swallows a zero byte.
	const int64 Count = static_cast<int64>(std::strlen(Source)) + 1;
	// With a null destination the call only measures; the second call below repeats the decoding
	// into a buffer of exactly that size.
	const int64 Units = FUnicodeTranscode::Utf8ToUtf16(nullptr, 0, Source, Count);
	if (TCHAR* Dest = AllocateText(Units))
	{
		FUnicodeTranscode::Utf8ToUtf16(Dest, Units, Source, Count);
		TextLength = static_cast<int32>(Units - 1);
	}
}

FWideToUtf8::FWideToUtf8(const TCHAR* Source)
{
	if (Source)
	{
		Convert(Source, WideLength(Source) + 1);
	}
}

FWideToUtf8::FWideToUtf8(const TCHAR* Source, int32 Count)
{
	if (Source)
	{
		Convert(Source, Count > 0 ? Count : 0);
	}
}

void FWideToUtf8::Convert(const TCHAR* Source, int64 Count)
{
	// A counted source may or may not include its terminator, so only a trailing zero is
	// subtracted: "ab" gives length 2 with Count 2 and with Count 3.
	const bool bTerminated = Count > 0 && Source[Count - 1] == 0;
	const int64 Bytes = FUnicodeTranscode::Utf16ToUtf8(nullptr, 0, Source, Count);
	if (UTF8CHAR* Dest = AllocateText(Bytes))
	{
		FUnicodeTranscode::Utf16ToUtf8(Dest, Bytes, Source, Count);
		TextLength = static_cast<int32>(Bytes - (bTerminated ? 1 : 0));
	}
}

FWideToNarrow::FWideToNarrow(const TCHAR* Source)
{
	if (Source)
	{
		Convert(Source, WideLength(Source) + 1);
	}
}

FWideToNarrow::FWideToNarrow(const TCHAR* Source, int32 Count)
{
	if (Source)
	{
		Convert(Source, Count > 0 ? Count : 0);
	}
}

void FWideToNarrow::Convert(const TCHAR* Source, int64 Count)
{
	const bool bTerminated = Count > 0 && Source[Count - 1] == 0;
	if (ANSICHAR* Dest = AllocateText(Count))
	{
		FUnicodeTranscode::Utf16ToNarrow(Dest, Source, Count);
		TextLength = static_cast<int32>(Count - (bTerminated ? 1 : 0));
	}
}

// Null tells the caller that Source was cut, though the units that fitted are already written:
// Room 3 and Count 5 store three units and return null. Otherwise the result points just past the
// last unit.
TCHAR* NarrowToWideChars(TCHAR* Dest, int32 Room, const ANSICHAR* Source, int32 Count, TCHAR Replacement)
{
	Room = Room > 0 ? Room : 0;
	Count = Count > 0 ? Count : 0;
	const int32 Converted = Room < Count ? Room : Count;
	for (int32 Index = 0; Index < Converted; ++Index)
	{
		const uint8 Byte = static_cast<uint8>(Source[Index]);
		Dest[Index] = Byte < 0x80 ? Byte : Replacement;
	}
	return Room < Count ? nullptr : Dest + Converted;
}

int64 MeasureWideAsUtf8(const TCHAR* Source, int64 Count)
{
	return Source && Count > 0 ? FUnicodeTranscode::Utf16ToUtf8(nullptr, 0, Source, Count) : 0;
}

int64 WideToUtf8Chars(UTF8CHAR* Dest, int64 Room, const TCHAR* Source, int64 Count)
{
	if (!Source || Count <= 0)
	{
		return 0;
	}
	return FUnicodeTranscode::Utf16ToUtf8(Dest, Room > 0 ? Room : 0, Source, Count);
}
