// A parse for readers of a small object that want a few of its root members and nothing else (a
// join text of a presence, read once per pushed update): the members are taken from the parser's
// events, so no tree is built only to look three names up in it. Any thread may call it, as
// ParseJsonText.
#pragma once

#include "Containers/ArrayView.h"
#include "Json/JsonVariant.h"

// Reads UTF-16 Text as ParseJsonText reads it, accepting exactly the texts ParseJsonText accepts
// whose root is an object; any other text (an empty one, malformed text, text after the root,
// nesting deeper than MaxJsonNestingDepth, another root) is refused with false. OutValues, one per
// name of Names (names that differ ignoring ASCII case), then hold what JsonObjectGetField gives for
// each name on that tree: Null when the root has no such member, else the value of the last member
// of that name (compared ignoring ASCII case), strings and numbers exactly as the tree holds them,
// an object or array as an empty one of its kind (its contents are checked, not kept). After a
// refusal OutValues hold nothing of use.
bool ParseJsonTextMembers(const FString& Text, TArrayView<const FJsonMemberKey> Names, TArrayView<FJsonVariant> OutValues);
