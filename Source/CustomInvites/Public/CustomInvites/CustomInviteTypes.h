// What the custom-invite component keeps of an invite, and the readers of the two forms in which
// invites reach it from outside: the payload object of a pushed custom-invite message, and the
// Base64 start-up parameter of a game launched to accept one. Both readers take text that anyone
// may have written (a pushed frame's "payloadString" comes from another user, the environment from
// whoever launched the process) and bound what they keep. Pure; any thread.
#pragma once

#include "Containers/ArrayView.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"
#include "qnv_custominvites.h"

namespace Zelk::Farlink
{
// The message type of a custom invite (compared ignoring ASCII case on a pushed frame, exactly on
// the start-up parameter).
inline constexpr const TCHAR* CustomInviteMessageType = u"com.zelkgames.p2p.custominvite";
// The only payload format version written and accepted.
inline constexpr int32 CustomInviteVersion = 1;

struct FCustomInvite
{
	virtual ~FCustomInvite() = default;

	int32 Version = CustomInviteVersion;
	FString Payload;
	// The local user for its own invite, the message's sender (possibly the empty id) for a
	// received one.
	QNV_ProductUserId SenderId = nullptr;
	// 32 upper-case hexadecimal digits for an invite made here; whatever the sender chose otherwise.
	FString InviteId;

	// A payload, a registered sender and an id.
	bool IsComplete() const;
};

// The invite a game process was started to accept, as the launcher's parameters describe it.
struct FStartupInvite
{
	QNV_ProductUserId From = nullptr;
	QNV_ProductUserId To = nullptr;
	TMaybe<FString> ProductId;
	TMaybe<FString> SandboxId;
	TMaybe<FString> DeploymentId;
	FCustomInvite Invite;
	FString Type;

	// Both users registered, the invite complete, and the type exactly the custom-invite type.
	bool IsValid() const;
};

// Texts are equal when both are empty or equal ignoring ASCII letter case (invite ids).
bool CustomInviteIdsEqual(const FString& A, const FString& B);
// Texts are equal unit for unit (payloads: a change of letter case is a new payload).
bool CustomInvitePayloadsEqual(const FString& A, const FString& B);

// The payload object {"version": 1, "inviteId": text, "payloadString": text} read from its UTF-8 bytes into
// Out's Version, InviteId and Payload; other members are ignored. False when Json is not such an object,
// "version" is not 1 (a number, or a boolean read as 0 or 1), or "payloadString" is longer than
// QNV_CUSTOMINVITES_MAX_PAYLOAD_LENGTH bytes of UTF-8: no sender could have set a longer one, and
// the reader does not keep what another user puts beyond it. Out may be partly written on failure.
bool ReadCustomInvitePayload(TArrayView<const uint8> Json, FCustomInvite& Out);

// How far the start-up parameter was read.
enum class EStartupInviteRead : uint8
{
	// Base64 that does not decode.
	BadBase64,
	// Decoded, but not the start-up document (or empty).
	BadDocument,
	// Read; Out may still be incomplete (see FStartupInvite::IsValid).
	Read,
};

// The start-up parameter: Base64 of the document {"from", "to", "productId"?, "sandboxId"?,
// "deploymentId"?, "payload": the payload object, "type"}, the bytes read as 8-bit characters up
// to the first zero. Out starts with From and To interned from FromText and ToText (the launcher's
// separate variables), which "from" and "to" replace; the invite's sender is From once read.
EStartupInviteRead ReadStartupInvite(const FString& Base64, const FString& FromText, const FString& ToText, FStartupInvite& Out);
} // namespace Zelk::Farlink
