// How a stats query packs its stat names into the "stats" parameter of as few GET requests as the
// query-length budget allows. Pure functions; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// The names in order, cut into groups each joined with ",". A name joins the current group unless
// the group already holds text and its lengths (UTF-16 units) plus this name's plus 3 per name
// already in it (the room an encoded separator takes) would pass Budget; then a new group starts.
// So a name longer than the budget travels alone and an empty name stays in its group (an empty
// item). No names, no groups.
TArray<FString> GroupStatNames(const TArray<FString>& Names, int32 Budget);
} // namespace Zelk::Farlink
