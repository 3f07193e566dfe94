/*
 * Formats text into a caller's buffer and pulls values lying a hair from a half onto it.
 */
#include "HAL/PlatformNumbers.h"

#include <cmath>
#include <cstdio>

int32 AnsiGetVarArgs(ANSICHAR* Buffer, SIZE_T Size, const ANSICHAR* Format, va_list Args)
{
	const int Result = std::vsnprintf(Buffer, Size, Format, Args);
	// vsnprintf returns the length the whole text needs without its terminator, so a text of 4
	// characters fits only from Size 5 up; a cut text counts as failure.
	if (Result < 0 || static_cast<SIZE_T>(Result) >= Size)
	{
		return -1;
	}
	return Result;
}

int32 AnsiGetVarArgs(ANSICHAR* Buffer, SIZE_T Size, const ANSICHAR* Format, ...)
{
	va_list Args;
	va_start(Args, Format);
	const int32 Result = AnsiGetVarArgs(Buffer, Size, Format, Args);
	va_end(Args);
	return Result;
}

double SnapHalfFraction(double Value)
{
	// 1e-8 as it reads once stored in a float; kept so that formatted numbers match exactly.
	constexpr double Tolerance = static_cast<double>(1e-8f);
	double Whole = 0.0;
	const double Fraction = std::modf(Value, &Whole);
	const double Half = Value < 0.0 ? -0.5 : 0.5;
	// 2.499999999 becomes 2.5 and -2.500000001 becomes -2.5, while 2.4 comes back unchanged.
	if (std::fabs(Fraction - Half) <= Tolerance)
	{
		return Whole + Half;
	}
	return Value;
}
