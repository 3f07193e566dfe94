/*
 * Turns the two outside forms of a custom invite, a pushed JSON payload object and a Base64
 * start-up document, into invite structures, and holds the comparisons and completeness checks
 * used on them. Both readers go through ReadPayloadObject, which enforces the version and the
 * payload limit. A successful read shows only that the document has the right shape; whether its
 * users are registered and its texts filled is left to IsValid and IsComplete, which the caller
 * asks afterwards.
 */
#include "CustomInvites/CustomInviteTypes.h"

#include "Json/JsonVariant.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// Index 4 is the object's place among the variant's alternatives and must follow any reordering
// there. The returned pointer borrows from Value, which has to outlive it.
const FJsonObject* AsObject(const FJsonVariant& Value)
{
	const TStrongPtr<FJsonObject>* Object = Value.GetIf<4>();
	return Object && *Object ? Object->Get() : nullptr;
}

// The limit counts UTF-8 bytes, not string units: "é" is one unit but two bytes.
int32 Utf8Length(const FString& Text)
{
	return Text.IsEmpty() ? 0 : FWideToUtf8(*Text).Length();
}

// The payload object, already parsed.
bool ReadPayloadObject(const FJsonVariant& Root, FCustomInvite& Out)
{
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return false;
	}
	int32 Version = 0;
	if (!JsonReadInt32(JsonObjectGetField(*Object, u"version"), Version) || Version != CustomInviteVersion)
	{
		return false;
	}
	FString InviteId;
	FString Payload;
	if (!JsonReadString(JsonObjectGetField(*Object, u"inviteId"), InviteId)
		|| !JsonReadString(JsonObjectGetField(*Object, u"payloadString"), Payload)
		|| Utf8Length(Payload) > QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH)
	{
		return false;
	}
	// Out is written only after each check has passed, and SenderId is left alone because the
	// payload does not name the sender.
	Out.Version = Version;
	Out.InviteId = std::move(InviteId);
	Out.Payload = std::move(Payload);
	return true;
}

// A string member interned as a product user id.
bool ReadUser(const FJsonObject& Object, FStringView Name, QNV_ProductUserId& Out)
{
	FString Text;
	if (!JsonReadString(JsonObjectGetField(Object, Name), Text))
	{
		return false;
	}
	// Any string is accepted here; an id that is not a registered user is caught later by IsValid.
	Out = ProductUserIdFromString(Text);
	return true;
}

// A string, null or absent member.
bool ReadOptionalText(const FJsonObject& Object, FStringView Name, TMaybe<FString>& Out)
{
	return JsonValueToMaybeString(JsonObjectGetField(Object, Name), Out);
}
} // namespace

bool FCustomInvite::IsComplete() const
{
	return !Payload.IsEmpty() && IsRegisteredProductUserId(&SenderId) && !InviteId.IsEmpty();
}

bool FStartupInvite::IsValid() const
{
	return IsRegisteredProductUserId(&From) && IsRegisteredProductUserId(&To) && Invite.IsComplete()
		&& CustomInvitePayloadsEqual(Type, FString(CustomInviteMessageType));
}

bool CustomInviteIdsEqual(const FString& A, const FString& B)
{
	return A == B;
}

bool CustomInvitePayloadsEqual(const FString& A, const FString& B)
{
	// Compares exact units, so "Lobby" and "lobby" differ. Equal lengths are checked first to keep
	// memcmp inside both buffers.
	return A.Len() == B.Len() && (A.Len() == 0 || std::memcmp(*A, *B, sizeof(TCHAR) * static_cast<size_t>(A.Len())) == 0);
}

bool ReadCustomInvitePayload(TArrayView<const uint8> Json, FCustomInvite& Out)
{
	FJsonVariant Root;
	return !Json.IsEmpty() && ParseJsonUtf8(reinterpret_cast<const char*>(Json.GetData()), Json.Num(), Root) && ReadPayloadObject(Root, Out);
}

// Bad Base64 leaves Out untouched, while a bad document leaves it with only the launcher's From
// and To.
EStartupInviteRead ReadStartupInvite(const FString& Base64, const FString& FromText, const FString& ToText, FStartupInvite& Out)
{
	FString Decoded;
	if (!Base64DecodeToString(Base64, Decoded))
	{
		return EStartupInviteRead::BadBase64;
	}
	Out.From = ProductUserIdFromString(FromText);
	Out.To = ProductUserIdFromString(ToText);
	// The JSON reader stops at the first zero unit: the bytes end there.
	FJsonVariant Root;
	if (Decoded.IsEmpty() || !ParseJsonText(Decoded, Root))
	{
		return EStartupInviteRead::BadDocument;
	}
	const FJsonObject* Object = AsObject(Root);
	if (!Object)
	{
		return EStartupInviteRead::BadDocument;
	}
	QNV_ProductUserId From = Out.From;
	QNV_ProductUserId To = Out.To;
	TMaybe<FString> ProductId;
	TMaybe<FString> SandboxId;
	TMaybe<FString> DeploymentId;
	FCustomInvite Invite;
	FString Type;
	// The users, payload and type are required; the product, sandbox and deployment ids may be
	// null or absent. Everything goes into locals first, so a late failure leaves no half-read
	// invite in Out.
	if (!ReadUser(*Object, u"from", From) || !ReadUser(*Object, u"to", To) || !ReadOptionalText(*Object, u"productId", ProductId)
		|| !ReadOptionalText(*Object, u"sandboxId", SandboxId) || !ReadOptionalText(*Object, u"deploymentId", DeploymentId)
		|| !ReadPayloadObject(JsonObjectGetField(*Object, u"payload"), Invite)
		|| !JsonReadString(JsonObjectGetField(*Object, u"type"), Type))
	{
		return EStartupInviteRead::BadDocument;
	}
	// The document's users replace the launcher's, and its "from" becomes the sender.
	Invite.SenderId = From;
	Out.From = From;
	Out.To = To;
	Out.ProductId = std::move(ProductId);
	Out.SandboxId = std::move(SandboxId);
	Out.DeploymentId = std::move(DeploymentId);
	Out.Invite = std::move(Invite);
	Out.Type = std::move(Type);
	return EStartupInviteRead::Read;
}
} // namespace Zelk::Farlink
