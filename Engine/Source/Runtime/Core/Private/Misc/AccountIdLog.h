// The warning lines of the account-id registry (category "LogQNV", verbosity Warning). Every text
// is kept once, here, and every line goes out through LogAccountIdWarning. An id never appears in
// full in a line: lines name it in its abbreviated form (AbbreviateId).
#pragma once

#include "CoreTypes.h"

namespace AccountIdLogText
{
inline constexpr ANSICHAR CategoryName[] = "LogQNV";

// Converting an empty text to an id of either kind.
inline constexpr ANSICHAR EmptyIdText[] = "Attempted to get QNV_ZelkAccountId from an empty string.";
// Copying out an id longer than the interface's length limit: the abbreviated id, its UTF-8
// length and the limit.
inline constexpr ANSICHAR InMemoryStringTooLong[] = "In memory string (%s) length %d > %d";
} // namespace AccountIdLogText

// Formats one line of the texts above and writes it at Warning. Until the engine log lands this
// writes "LogQNV: Warning: <line>" to stderr; the line is the only thing that changes when it is
// routed to the category.
void LogAccountIdWarning(const ANSICHAR* Format, ...) __attribute__((format(printf, 1, 2)));
