// The invite a launcher hands the game in four start-up parameters: the invite id, the sender's and
// recipient's account ids, and a Base64 document naming the product users, the invite's payload and
// its type. The document's type says which component the invite is for ("lobbyinvite" for lobbies,
// "matchmakinginvite" for sessions); each component takes only its own. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "Logging/LogChannel.h"
#include "Platform/InvitePayload.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
struct FStartupInviteParameters
{
	QNV_ZelkAccountId FromAccountId = nullptr;
	QNV_ZelkAccountId ToAccountId = nullptr;
	FString InviteId;
	QNV_ProductUserId FromUserId = nullptr;
	QNV_ProductUserId ToUserId = nullptr;
	TMaybe<FString> ProductId;
	TMaybe<FString> SandboxId;
	TMaybe<FString> DeploymentId;
	FInvitePayload Payload;
	FString Type;

	// Every id present and valid, the payload's invite id set, and the type Expected exactly.
	bool IsCompleteOfType(const TCHAR* Expected) const;
};

// Type is Expected, letter case included.
bool IsStartupInviteType(const FString& Type, const TCHAR* Expected);

enum class EStartupInviteRead : uint8
{
	Read,
	BadBase64,
	// Empty, not JSON, not an object, or a member missing or of the wrong kind.
	BadDocument,
};

// Reads the parameters' values into Out (the account ids and invite id even when the document then
// fails). The document's members are read in the order "from", "to", "productId", "sandboxId",
// "deploymentId", "payload", "type"; the first failure stops.
EStartupInviteRead ReadStartupInvite(const FString& InviteId, const FString& FromAccount, const FString& ToAccount, const FString& Base64,
	FStartupInviteParameters& Out);

// Reads the four start-up parameters ("QNV_INVITEID", "QNV_INVITEFROM", "QNV_ZELKUSERID",
// "QNV_PAYLOAD") into Out. False when any is absent (nothing said) or the document does not read:
// a Warning on Channel, "Failed to decode the startup invite payload" for bad Base64, "Failed to
// process the startup invite payload" for a bad document.
bool ReadStartupInviteParameters(const FLogChannel& Channel, FStartupInviteParameters& Out);
} // namespace Zelk::Farlink
