// Functions on zero-terminated UTF-16 texts that everything above FString uses: comparison with and
// without case, bounded copy and search, text to number and to boolean, and the printf engine for
// UTF-16 patterns. Case folding is ASCII only: A-Z and a-z compare equal, every other unit (and every
// 8-bit byte above 127) compares by value. Texts are valid and zero-terminated unless a function says
// otherwise. Everything here is reentrant and may be called from any thread.
#pragma once

#include "CoreTypes.h"

#include <cstdarg>

// Units before the terminator.
int32 WideStringLength(const TCHAR* Text);

// 0 when equal, otherwise the first differing units subtracted (A - B); case-sensitive.
int32 WideStringCompare(const TCHAR* A, const TCHAR* B);

struct FGenericWidePlatformString
{
	// 0 when equal ignoring ASCII case. At the first difference: when either unit is above 127 the
	// units subtracted, otherwise the lower-cased units subtracted.
	static int32 CompareIgnoreCase(const TCHAR* A, const TCHAR* B);
	static int32 CompareIgnoreCase(const ANSICHAR* A, const ANSICHAR* B);
	static int32 CompareIgnoreCase(const TCHAR* A, const ANSICHAR* B);

	// The comparisons above over at most Count units; 0 when Count units matched or both texts ended.
	static int32 CompareN(const TCHAR* A, const TCHAR* B, SIZE_T Count);
	static int32 CompareIgnoreCaseN(const TCHAR* A, const TCHAR* B, SIZE_T Count);
	static int32 CompareIgnoreCaseN(const ANSICHAR* A, const ANSICHAR* B, SIZE_T Count);

	// Copies at most Capacity - 1 units, zero-fills the rest of the first Capacity - 1 places and
	// writes a zero at place Capacity - 1, so Dest is always terminated. Capacity 0 writes nothing.
	static TCHAR* CopyBounded(TCHAR* Dest, const TCHAR* Source, SIZE_T Capacity);
	// The same into a fixed 1024-unit buffer: at most 1023 units and a terminator.
	static TCHAR* CopyBounded(TCHAR (&Dest)[1024], const TCHAR* Source);
	// Appends Source after Dest's text with CopyBounded in the room left (Capacity - length);
	// nothing when no room is left. Dest's text is only looked for within Capacity units.
	static TCHAR* CatBounded(TCHAR* Dest, const TCHAR* Source, SIZE_T Capacity);

	// The first Unit in Text (the terminator itself for a zero Unit), or null.
	static const TCHAR* FindChar(const TCHAR* Text, TCHAR Unit);
	// The first case-sensitive occurrence of Find; Text itself for an empty Find; null when absent.
	static const TCHAR* Strstr(const TCHAR* Text, const TCHAR* Find);
	// The first occurrence ignoring ASCII case; null when absent, when either pointer is null or
	// when Find is empty.
	static const TCHAR* FindIgnoreCase(const TCHAR* Text, const TCHAR* Find);

	// The C library's number parsers on the text: no digits give 0, and OutEnd (when wanted) is set
	// to the first unit not used. ToInt32 with the defaults is the decimal conversion used for
	// widths in patterns; its result is strtol's taken as a signed 32-bit value.
	static int32 ToInt32(const TCHAR* Text, const TCHAR** OutEnd = nullptr, int32 Base = 10);
	static int64 ToInt64(const TCHAR* Text, const TCHAR** OutEnd = nullptr);
	static uint64 ToUInt64(const TCHAR* Text, int32 Base = 10);
	static double ToDouble(const TCHAR* Text);
	static float ToFloat(const TCHAR* Text);

	// True for "True", "Yes", "On" and the core texts for true and yes (ignoring case); false for
	// "False", "No", "Off" and the core texts for false and no; otherwise whether the decimal
	// conversion of the text is non-zero. The 8-bit form widens the text first.
	static bool ToBool(const TCHAR* Text);
	static bool ToBool(const ANSICHAR* Text);

	// The printf engine for UTF-16 patterns. Writes at most Capacity - 1 units and a terminator into
	// Dest and returns the units written, terminator excluded; -1 when the text did not fit (Dest then
	// holds the terminated, truncated text). A null Pattern writes an empty text and returns 0.
	// Conversions: %% %c %s %ls %S %hs %d %i %u %x %X (also with l, ll, I64, z, Z or h before them)
	// %p %e %f %g %lf, with " " and "+" flags, "-", width and precision (digits or "*"). Every
	// argument is read as the type its conversion names; %s takes UTF-16 text, %S 8-bit text.
	// An unknown conversion (among them %n in every length form: nothing is ever written through
	// an argument) writes a diagnostic line and nothing to Dest.
	static int32 GetVarArgs(TCHAR* Dest, int32 Capacity, const TCHAR*& Pattern, va_list Args);
};

// GetVarArgs with the arguments given here; -1 also when the result is not below Capacity.
int32 WideSnprintf(TCHAR* Dest, int32 Capacity, const TCHAR* Pattern, ...);
