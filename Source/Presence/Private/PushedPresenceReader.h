// The reader of a pushed "presence.v1.UPDATE" payload: the backend's presence document of another
// user turned into the record the presence cache keeps. Pure; any thread.
#pragma once

#include "Containers/ArrayView.h"
#include "Presence/PresenceTypes.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// What the reader takes of the local platform.
struct FPushedPresenceContext
{
	FString ProductId;
	FString DeploymentId;
	FString ProductName;
};

// The payload is its UTF-8 bytes. False when it is empty, not JSON, breaks the document's rules, or holds a presence over
// the limits of a local one (rich text or a value over 255 UTF-16 units, a key over 64, more than
// 32 data records once the reserved members are taken out). A join part that cannot be read is
// logged and left at its default. OutAccountId is the document's "accountId".
bool ReadPushedPresence(const FPushedPresenceContext& Context, TArrayView<const uint8> Payload, FString& OutAccountId, FPresenceRecord& OutRecord);
} // namespace Zelk::Farlink
