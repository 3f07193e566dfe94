// Conversion buffers between the core's UTF-16 text and the 8-bit texts outside it: UTF-8 at the
// C interface, in JSON and on the network; plain 8-bit text for the C library, file names and log
// sinks. A caller builds one on the stack from its input, reads Get() and Length(), and lets it go.
// A result of up to 128 elements (terminator included) lives inside the object, so the frequent
// short conversions cost no allocation; a longer one lives in a heap block (FHeap) that the buffer
// owns. Get() may point into the object itself, so buffers are neither copied nor moved.
// A buffer belongs to the thread that made it.
//
// Invalid input never fails a conversion: every undecodable or unencodable character becomes "?".
// A null input gives a null Get() and Length() 0. Zero-terminated input gives zero-terminated
// output; Length() never counts the terminator.
#pragma once

#include "CoreTypes.h"
#include "HAL/Heap.h"

template <typename CharType>
class TConversionBuffer
{
public:
	static constexpr int32 InlineCount = 128;

	TConversionBuffer(const TConversionBuffer&) = delete;
	TConversionBuffer& operator=(const TConversionBuffer&) = delete;
	~TConversionBuffer() { FHeap::Free(HeapBlock); }

	const CharType* Get() const { return Text; }
	int32 Length() const { return TextLength; }

protected:
	TConversionBuffer() = default;

	// Points the text at room for Count elements: inline when they fit, else a new heap block.
	// A result too long to count in int32 leaves the text null.
	CharType* AllocateText(int64 Count)
	{
		if (Count > INT32_MAX)
		{
			return nullptr;
		}
		if (Count <= InlineCount)
		{
			Text = InlineText;
		}
		else
		{
			HeapBlock = static_cast<CharType*>(FHeap::Realloc(nullptr, static_cast<SIZE_T>(Count) * sizeof(CharType)));
			Text = HeapBlock;
		}
		return Text;
	}

	CharType InlineText[InlineCount];
	CharType* HeapBlock = nullptr;
	CharType* Text = nullptr;
	int32 TextLength = 0;
};

// 8-bit text to UTF-16, one unit per byte; bytes of 0x80 and above become "?".
class FNarrowToWide : public TConversionBuffer<TCHAR>
{
public:
	explicit FNarrowToWide(const ANSICHAR* Source);
};

// UTF-8 to UTF-16; surrogate pairs for code points above 0xFFFF.
class FUtf8ToWide : public TConversionBuffer<TCHAR>
{
public:
	explicit FUtf8ToWide(const UTF8CHAR* Source);
};

// UTF-16 to UTF-8. The counted form converts Count units; when the last of them is zero it is the
// terminator (converted, not counted in Length()), otherwise the output is not terminated.
class FWideToUtf8 : public TConversionBuffer<UTF8CHAR>
{
public:
	explicit FWideToUtf8(const TCHAR* Source);
	FWideToUtf8(const TCHAR* Source, int32 Count);

private:
	void Convert(const TCHAR* Source, int64 Count);
};

// UTF-16 to 8-bit text, one byte per unit; units of 0x80 and above become "?". The counted form
// treats a trailing zero unit as FWideToUtf8 does.
class FWideToNarrow : public TConversionBuffer<ANSICHAR>
{
public:
	explicit FWideToNarrow(const TCHAR* Source);
	FWideToNarrow(const TCHAR* Source, int32 Count);

private:
	void Convert(const TCHAR* Source, int64 Count);
};

// Widens min(Room, Count) bytes of Source into Dest, one unit per byte, a byte of 0x80 or above
// becoming Replacement; writes no terminator. Returns the position after the last unit written, or
// null when Room was smaller than Count (what fitted is still converted).
TCHAR* NarrowToWideChars(TCHAR* Dest, int32 Room, const ANSICHAR* Source, int32 Count, TCHAR Replacement);

// The UTF-8 bytes that FWideToUtf8 makes of Count units (no terminator added), for callers that
// convert into room of their own and must know the size first.
int64 MeasureWideAsUtf8(const TCHAR* Source, int64 Count);
// Converts Count units as FWideToUtf8 does into at most Room bytes; writes no terminator. Returns
// the bytes written, or -1 when the text did not fit (what fitted before it is written).
int64 WideToUtf8Chars(UTF8CHAR* Dest, int64 Room, const TCHAR* Source, int64 Count);
