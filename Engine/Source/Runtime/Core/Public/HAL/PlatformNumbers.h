// Number and formatting helpers that stand on the C library.
#pragma once

#include "CoreTypes.h"

#include <cstdarg>

// 8-bit printf into Buffer of Size bytes. The length written, or -1 when the text (with its
// terminating zero) did not fit.
int32 AnsiGetVarArgs(ANSICHAR* Buffer, SIZE_T Size, const ANSICHAR* Format, va_list Args)
	__attribute__((format(printf, 3, 0)));
// The same with the arguments given directly.
int32 AnsiGetVarArgs(ANSICHAR* Buffer, SIZE_T Size, const ANSICHAR* Format, ...) __attribute__((format(printf, 3, 4)));

// Snaps a value whose fraction lies within 1e-8 of one half onto exactly that half (-0.5 for
// negative values), so that rounding a value computed as x.4999999999 treats it as x.5.
double SnapHalfFraction(double Value);
