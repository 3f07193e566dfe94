// FStringBuilder: accumulates UTF-16 text in a buffer that starts inside the owning object and moves
// to an FHeap block only when the text outgrows it. Writers of JSON, formatted and analytics text
// build their output here and read it straight from the buffer (GetData, Len). The text is not
// terminated by the appends, but one unit after it is always free, so Terminate may store a zero.
// A builder is declared with its inline size (TInlineStringBuilder<64> for JSON); it points into
// itself, so it is neither copied nor moved. One thread at a time.
#pragma once

#include "CoreTypes.h"
#include "String/StringView.h"

class FStringBuilder
{
public:
	FStringBuilder(const FStringBuilder&) = delete;
	FStringBuilder& operator=(const FStringBuilder&) = delete;

	const TCHAR* GetData() const { return Begin; }
	int32 Len() const { return static_cast<int32>(End - Begin); }
	// Units the buffer holds, the free unit after the text included.
	int32 Capacity() const { return static_cast<int32>(CapacityEnd - Begin); }
	// Stores a zero after the text and returns the text.
	const TCHAR* Terminate()
	{
		*End = 0;
		return Begin;
	}

	// Empties the text; the buffer stays.
	void Reset() { End = Begin; }

	// Grows when fewer than Count + 1 units are free.
	void EnsureSpace(int32 Count)
	{
		if (Count >= CapacityEnd - End)
		{
			Grow(Count);
		}
	}
	// Moves the text to a heap buffer of the smallest power of two at least Capacity() + Count units.
	void Grow(int32 Count);

	void AppendChar(TCHAR Unit)
	{
		EnsureSpace(1);
		*End++ = Unit;
	}
	void Append(const TCHAR* Units, int32 Count);
	// A zero-terminated text; nothing for null.
	void Append(const TCHAR* Text);
	void Append(FStringView View) { Append(View.GetData(), View.Len()); }

	// For a writer that fills units in place: room for Count more units, returned as the address
	// the next unit goes to; SetEnd then ends the text at the first unit not written (within that
	// room). No other call may come in between.
	TCHAR* ReserveTail(int32 Count)
	{
		EnsureSpace(Count);
		return End;
	}
	void SetEnd(TCHAR* NewEnd) { End = NewEnd; }
	// Formats a UTF-16 printf pattern (GetVarArgs) into the free space, growing by at least 64 units
	// each time the text does not fit.
	void AppendFormatted(const TCHAR* Pattern, ...);

protected:
	FStringBuilder(TCHAR* InlineBuffer, int32 InlineCount)
		: Begin(InlineBuffer)
		, End(InlineBuffer)
		, CapacityEnd(InlineBuffer + InlineCount)
	{
	}
	~FStringBuilder();

	// Hands over the heap buffer, its text zero-terminated, for the caller to free through FHeap, and
	// starts again empty on the inline storage; null, and nothing changes, while the text is inline.
	TCHAR* ReleaseHeapBufferTo(TCHAR* InlineBuffer, int32 InlineCount);

private:
	TCHAR* Begin;
	TCHAR* End;
	TCHAR* CapacityEnd;
	bool bHeap = false;
};

template <int32 InlineCount>
class TInlineStringBuilder final : public FStringBuilder
{
	static_assert(InlineCount > 0, "the builder keeps one unit free after the text");

public:
	TInlineStringBuilder()
		: FStringBuilder(InlineBuffer, InlineCount)
	{
	}

	// See ReleaseHeapBufferTo: the buffer's capacity is Capacity() as read before the call.
	TCHAR* ReleaseHeapBuffer() { return ReleaseHeapBufferTo(InlineBuffer, InlineCount); }

private:
	TCHAR InlineBuffer[InlineCount];
};
