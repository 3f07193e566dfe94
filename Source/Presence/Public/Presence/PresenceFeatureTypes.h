// The events through which lobbies and sessions tell presence what a local product user can be
// joined through. Published on the platform's FSubscriptionBroker; presence keeps the values in the
// user's join information and the next update cycle publishes them.
#pragma once

#include "String/FString.h"
#include "CoreTypes.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{

// Whether a presence-carrying lobby or session can be joined.
enum class EPresenceJoinable : int32
{
	NoGame = 0,
	Joinable = 1,
	JoinDisabled = 2,
	GameIsFull = 3,
};

struct FPresenceFeatureTypes
{
	// The user's presence-enabled lobby or its joinability changed; both values unset when the user
	// has no such lobby any more.
	struct FUpdateLobbyMessageType
	{
		QNV_ProductUserId ProductUserId = nullptr;
		TMaybe<FString> Id;
		TMaybe<EPresenceJoinable> Joinable;
	};

	// The same for the user's presence-enabled session.
	struct FUpdateSessionMessageType
	{
		QNV_ProductUserId ProductUserId = nullptr;
		TMaybe<FString> Id;
		TMaybe<EPresenceJoinable> Joinable;
	};
};

} // namespace Zelk::Farlink
