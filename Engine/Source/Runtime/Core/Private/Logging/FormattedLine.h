// Formats a UTF-16 printf pattern for a log line: into 512 units on the stack, and only when that is
// too small into heap buffers of 1024, 2048, ... units from the C library (not the installed
// allocator, so that logging never depends on it). When no buffer can be had the line is dropped:
// Get() is null. One thread; the object is neither copied nor moved.
#pragma once

#include "CoreTypes.h"
#include "String/GenericWidePlatformString.h"

#include <cstdarg>
#include <cstdlib>

class FFormattedLine
{
public:
	static constexpr int32 StackUnits = 512;

	FFormattedLine(const TCHAR* Pattern, va_list Args)
	{
		if (Format(StackBuffer, StackUnits, Pattern, Args))
		{
			Text = StackBuffer;
			return;
		}
		// Past this a line is not a log line any more; dropping it is safer than trying ever larger
		// blocks.
		constexpr int32 MaxUnits = 1 << 26;
		for (int32 Units = StackUnits * 2; Units <= MaxUnits; Units *= 2)
		{
			std::free(HeapBuffer);
			HeapBuffer = static_cast<TCHAR*>(std::malloc(static_cast<SIZE_T>(Units) * sizeof(TCHAR)));
			if (!HeapBuffer)
			{
				return;
			}
			if (Format(HeapBuffer, Units, Pattern, Args))
			{
				Text = HeapBuffer;
				return;
			}
		}
	}

	~FFormattedLine() { std::free(HeapBuffer); }

	FFormattedLine(const FFormattedLine&) = delete;
	FFormattedLine& operator=(const FFormattedLine&) = delete;

	// The formatted text, or null when the line was dropped.
	const TCHAR* Get() const { return Text; }

private:
	static bool Format(TCHAR* Dest, int32 Capacity, const TCHAR* Pattern, va_list Args)
	{
		va_list Copy;
		va_copy(Copy, Args);
		const TCHAR* PatternCursor = Pattern;
		const int32 Written = FGenericWidePlatformString::GetVarArgs(Dest, Capacity, PatternCursor, Copy);
		va_end(Copy);
		return Written >= 0;
	}

	TCHAR StackBuffer[StackUnits];
	TCHAR* HeapBuffer = nullptr;
	const TCHAR* Text = nullptr;
};
