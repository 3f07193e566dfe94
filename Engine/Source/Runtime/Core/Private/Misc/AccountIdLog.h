// The warning lines of the account-id registry, written to LogQNV at Warning with QNV_LOG. Every
// text is kept once, here. An id never appears in full in a line: lines name it in its abbreviated
// form (AbbreviateIdentity).
#pragma once

#include "CoreTypes.h"

namespace AccountIdLogText
{
// Converting an empty text to an id of either kind.
inline constexpr TCHAR EmptyIdText[] = u"Attempted to get QNV_ZelkAccountId from an empty string.";
// Interning a text longer than the registry accepts: its length and the bound, never the text (an
// outsider's, and maybe megabytes long).
inline constexpr TCHAR IdTextTooLong[] = u"Refused to make an id of a text of %d characters: ids have at most %d";
// Copying out an id longer than the interface's length limit: the abbreviated id (or "<Redacted>"
// for a secret, WarnInMemoryStringTooLong), its UTF-8 length and the limit.
inline constexpr TCHAR InMemoryStringTooLong[] = u"In memory string (%s) length %d > %d";
} // namespace AccountIdLogText
