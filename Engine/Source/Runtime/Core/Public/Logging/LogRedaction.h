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

// A text from outside (a token's header or claim, a key id a service sent) as a log line may echo
// it: at most MaxUnits units of it, followed by "..." when it was longer, so that a hostile text
// cannot fill the log; control characters and DEL become "?", so it cannot start a line of its own.
inline constexpr int32 OutsideTextLogUnits = 32;
FString CapTextForLog(FStringView Text, int32 MaxUnits = OutsideTextLogUnits);

// An address as every log line shows it: "scheme://host/path", the user information before the
// host dropped ("user:password@"), a query written "?<Redacted>" and a fragment "#<Redacted>", since
// addresses carry codes, tokens and account ids there. A text without a scheme is written
// "<Redacted>" whole, and so is everything after "scheme:" when no "//" follows. Control characters
// and DEL in what remains become "?", so an address cannot start a log line of its own. A null
// address gives "<Redacted>".
FString RedactUrlForLog(const TCHAR* Url);
