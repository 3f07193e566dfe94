// The payload of a pushed lobby or session invite, and of the invite handed to the process at
// start-up: the invite's id and the display names of its sender and recipient when given. Pure
// functions; any thread.
#pragma once

#include "Containers/ArrayView.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
struct FInvitePayload
{
	FString InviteId;
	TMaybe<FString> FromDisplayName;
	TMaybe<FString> ToDisplayName;
};

// Value must be an object with "inviteId" a string; "fromDisplayName" and "toDisplayName" may be
// absent or null (left unset), else they must be strings. Other members are ignored. Out is
// written only when the whole payload reads.
bool ParseInvitePayload(const FJsonVariant& Value, FInvitePayload& Out);
// The same of a JSON text's UTF-8 bytes; an empty text or one that is not JSON fails.
bool ParseInvitePayload(TArrayView<const uint8> Payload, FInvitePayload& Out);
} // namespace Zelk::Farlink
