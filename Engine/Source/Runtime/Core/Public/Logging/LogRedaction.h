// How log lines show what must not be written in full. An identity (account or user id, client id)
// shows only its ends; a token, secret or address that carries one is replaced by RedactedText.
// Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "String/StringView.h"

inline constexpr TCHAR RedactedText[] = u"<Redacted>";

// "%s...%s" with the first and last three units of a text of 9 units or more, the first and last
// unit of a shorter one, and nothing on either side ("...") for an empty one.
FString AbbreviateIdentity(FStringView Text);
