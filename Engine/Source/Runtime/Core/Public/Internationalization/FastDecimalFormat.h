// Numbers as text by a culture's decimal, percent or currency rules and a set of options: rounding
// by the options' mode, integral and fractional digit limits, grouping, and the rules' affixes and
// digits. The text formatter and the number texts both write their numbers here. Reentrant: any
// thread, with rules that no one changes meanwhile.
#pragma once

#include "CoreTypes.h"
#include "Internationalization/NumberFormattingRules.h"
#include "String/FString.h"

namespace FastDecimalFormat
{
// Each appends Value's text to Out. Options are cleaned first: negative minimums count as 0 and a
// maximum below its minimum is raised to it. A NaN is the rules' NaN text; an infinity is "inf"
// between the sign's affixes.
void NumberToString(int64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out);
void NumberToString(uint64 Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out);
void NumberToString(double Value, const FDecimalNumberFormattingRules& Rules, const FNumberFormatOptions& Options,
					FString& Out);
} // namespace FastDecimalFormat
