// The internal events of the friends component, published on the platform's FSubscriptionBroker:
// what other components (the user-info side, the voice rooms, the social overlay) hear of an
// account's friends and block list, and the platform requests that the friends and UI components
// hand to the social overlay. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "qnv_friends.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
struct FUserAccountInfo;

// What the friends cache keeps of one target account: its status, never NotFriends (such an entry
// is removed), and the local user's nickname for it as the friends service reports it.
struct FFriendEntry
{
	QNV_EFriendshipStatus Status = QNV_FS_NotFriends;
	TMaybe<FString> Nickname;
};

// A target's cached entry changed or its user info arrived. Both pointers are null when the
// target has just been removed; UserInfo is null unless a user-info fetch completed.
struct FFriendInfoEvent
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ZelkAccountId TargetUserId = nullptr;
	const FFriendEntry* Entry = nullptr;
	const FUserAccountInfo* UserInfo = nullptr;
};

// A block-list message for the local account: Blocked is 1 when the target was added, 0 when removed.
struct FBlockListChangedEvent
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ZelkAccountId TargetUserId = nullptr;
	uint8 Blocked = 0;
};

// The action of a platform request.
enum class EPlatformRequestAction : uint8
{
	SendInvite = 0,
	AcceptInvite = 1,
	RejectInvite = 2,
	DeleteFriend = 3,
	BlockUser = 4,
	ReportUser = 5,
};

using FPlatformRequestCompletion = TCallable<void(QNV_EResult)>;

// A request for the social overlay. A listener that takes the request on moves Completion out of
// the publisher's copy and calls it exactly once, on the ticking thread, with the outcome; what is
// left in the publisher's copy when the broadcast returns was taken by nobody.
struct FPlatformRequestEvent
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ZelkAccountId TargetUserId = nullptr;
	EPlatformRequestAction Action = EPlatformRequestAction::SendInvite;
	FPlatformRequestCompletion& Completion;
};
} // namespace Zelk::Farlink
