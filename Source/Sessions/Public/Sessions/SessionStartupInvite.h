// The session invite a launcher hands the game in four start-up parameters: the invite id, the
// sender's and recipient's account ids, and a Base64 document naming the product users, the
// invite's payload and its type. Only a complete "matchmakinginvite" is the sessions client's; the
// lobby client takes other types. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "Platform/InvitePayload.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
struct FSessionCommandlineInvite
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

	// Every id present and valid, the payload's invite id set, and the type "matchmakinginvite"
	// exactly.
	bool IsValid() const;
};

// Type is "matchmakinginvite", letter case included.
bool IsSessionInviteType(const FString& Type);

enum class ESessionStartupInviteRead : uint8
{
	Read,
	BadBase64,
	// Empty, not JSON, not an object, or a member missing or of the wrong kind.
	BadDocument,
};

// Reads the parameters' values into Out (the account ids and invite id even when the document then
// fails).
ESessionStartupInviteRead ReadSessionStartupInvite(const FString& InviteId, const FString& FromAccount, const FString& ToAccount,
	const FString& Base64, FSessionCommandlineInvite& Out);
} // namespace Zelk::Farlink
