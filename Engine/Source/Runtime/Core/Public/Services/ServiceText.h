// Small text helpers that the service clients share: query strings, id lists and the check of
// the identifiers a game passes in. Pure functions; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_result.h"

// The strings with "&" between neighbours; empty for an empty array.
FString JoinWithAmpersand(const TArray<FString>& Strings);

// Same count and, position by position, equal ignoring ASCII case.
bool EqualStringArraysCaseless(const TArray<FString>& A, const TArray<FString>& B);

// QNV_Success for a zero-terminated text of 2 to 64 bytes, each an ASCII letter, digit or "-";
// QNV_InvalidParameters otherwise, a null text included. Reads at most 65 bytes, so an
// unterminated or huge text costs nothing.
QNV_EResult ValidateIdentifier(const ANSICHAR* Text);
