// The number texts of JSON output: doubles for the writer and for the callers that print doubles the
// same way, floats for the float attributes of analytics events. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"

// Fixed notation with at most 9 fraction digits when 1e-9 < |Value| < 1e9 ("0.333333333", "100",
// "-0.25"); otherwise a mantissa of at most 17 fraction digits and a decimal exponent ("1.5e19",
// "2.5e-10"; no "+" sign). Zero of either sign is "0". NaN gives "NaN" and the infinities "Infinity"
// and "-Infinity", which are not JSON: the writer puts null in their place.
FString DoubleToJsonText(double Value);

// Infinities and NaN give "null"; magnitudes beyond 1e15 (as a float) "%.9e"; everything else the
// "%f" text with trailing zeros removed but one fraction digit kept ("2.0").
FString FloatToJsonText(float Value);

// DoubleToJsonText into a caller's buffer of at least JsonNumberTextCapacity units; returns the
// length written (no terminator). The writer uses it to avoid a string per number.
inline constexpr int32 JsonNumberTextCapacity = 64;
int32 FormatDoubleJsonText(double Value, TCHAR* Out);

// The decimal digits of Value (finite, at least 0 and below 2^64) into Out (at least 65 units):
// "-" first when bNegative, the integer part, then at most MaxFractionDigits fraction digits (fewer
// when the text would pass 63 units, never more than 17), rounded half up with the carry into the
// integer part, trailing zeros and a bare point dropped ("2.5", "1", "7"). Returns the length
// written; no terminator.
int32 FormatDoubleDigits(double Value, int32 MaxFractionDigits, bool bNegative, TCHAR* Out);
