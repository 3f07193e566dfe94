/*
 * Reads an invite's id and its two display names from JSON, given either as a parsed value or as
 * UTF-8 bytes.
 */
#include "Platform/InvitePayload.h"

#include <utility>

namespace Zelk::Farlink
{
bool ParseInvitePayload(const FJsonVariant& Value, FInvitePayload& Out)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	if (!Object || !*Object)
	{
		return false;
	}
	// Fields go into a local first, so a failure at any of them leaves Out untouched.
	FInvitePayload Read;
	if (!JsonReadString(JsonObjectGetField(**Object, u"inviteId"), Read.InviteId)
		|| !JsonValueToMaybeString(JsonObjectGetField(**Object, u"fromDisplayName"), Read.FromDisplayName)
		|| !JsonValueToMaybeString(JsonObjectGetField(**Object, u"toDisplayName"), Read.ToDisplayName))
	{
		return false;
	}
	Out = std::move(Read);
	return true;
}

bool ParseInvitePayload(TArrayView<const uint8> Payload, FInvitePayload& Out)
{
	FJsonVariant Root;
	// An empty payload is refused before its data pointer is used.
	return !Payload.IsEmpty() && ParseJsonUtf8(reinterpret_cast<const char*>(Payload.GetData()), Payload.Num(), Root) && ParseInvitePayload(Root, Out);
}
} // namespace Zelk::Farlink
