// A parse for readers that take one member's value from the text's own bytes instead of the tree
// (a pushed message hands its payload on as the bytes it arrived in): building that value would
// only be thrown away. Any thread may call it, as ParseJsonUtf8.
#pragma once

#include "Containers/ArrayView.h"
#include "Json/JsonVariant.h"

// As ParseJsonUtf8, accepting and refusing exactly the same texts (and leaving Out unchanged on
// failure), except that the value of each member of the root object named MemberName (compared
// ignoring ASCII case, as lookups compare) is checked but not built. Such a member keeps its place
// and name, and holds its value when that is null, a boolean or a number, and otherwise an empty
// string, object or array, as its value is. On success OutMemberText is the text of the value the
// tree keeps for that name (the last one), as a view of Bytes from its first byte to its last,
// whitespace and escapes as written; empty when the root is no object or holds no such member.
bool ParseJsonUtf8WithoutMember(
	const char* Bytes, int32 Length, const TCHAR* MemberName, FJsonVariant& Out, TArrayView<const char>& OutMemberText);
