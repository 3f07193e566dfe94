// The lobby invites a local product user holds: as they arrive (a pushed "lobbyinvite" message, an
// entry of the service's invite list, the invite the process was started with) and as they are kept,
// each with a snapshot of the lobby it names. Plain data; ticking thread only.
#pragma once

#include "Lobby/LobbyDetails.h"
#include "Platform/InvitePayload.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
// An invite as it arrives.
struct FLobbyInvite
{
	QNV_ProductUserId From = nullptr;
	QNV_ProductUserId To = nullptr;
	FInvitePayload Payload;

	// The payload names an invite and both users are known product users.
	bool IsComplete() const;
};

// An invite held for its recipient.
struct FReceivedLobbyInvite
{
	FString InviteId;
	// Shared with every details handle copied from the invite.
	TStrongPtr<FLobbyDetails> Details;
	QNV_ProductUserId LocalUserId = nullptr;
	QNV_ProductUserId SenderId = nullptr;
	TMaybe<FString> FromDisplayName;
};

// The end of one invite's processing: an error, or the invite as stored (Invite null on error).
using FLobbyInviteCompletion = TCallable<void(QNV_EResult, const FReceivedLobbyInvite*)>;

// The type of the pushed messages and start-up invites that are the lobby client's.
inline constexpr const TCHAR* LobbyInviteMessageType = u"lobbyinvite";
} // namespace Zelk::Farlink
