// The P2P client's readers of SDK-configuration text that the configuration cache does not read
// itself: a packet-queue limit (a whole base-10 unsigned number) and the ICE server entries sorted
// into STUN and TURN servers by their scheme.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
// The whole text as a base-10 unsigned 64-bit number; unset for an empty text, any other character
// (signs and spaces included) or a value past the largest.
TMaybe<uint64> ParseUnsignedDecimal(const FString& Text);

// Appends each entry whose scheme is "stun:" or "stuns:" to OutStun and each "turn:" or "turns:"
// one to OutTurn, in their order, the schemes in any letter case; other entries are ignored.
void SortIceServerEntries(const TArray<FString>& Entries, TArray<FString>& OutStun, TArray<FString>& OutTurn);
} // namespace Zelk::Farlink
