// The readers of what the friends service sends: the payloads of the pushed friend, invite and
// block-list messages. Each reads the UTF-8 bytes of a JSON object and answers false, leaving Out untouched, for
// text that is empty, does not parse, is not an object or lacks a member its message requires. An
// empty "accountId" text is refused too: an entry without an account cannot be cached. Any thread.
#pragma once

#include "Containers/ArrayView.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_friends.h"

namespace Zelk::Farlink
{
// FRIEND_ENTRY_ADDED and FRIEND_ENTRY_UPDATED: "accountId", "nickname" (text, null or absent),
// "created" (date-time text) and "favorite" (boolean, a number read as one), all but "nickname"
// required.
struct FFriendEntryPayload
{
	FString AccountId;
	TMaybe<FString> Nickname;
};
bool ReadFriendEntryPayload(TArrayView<const uint8> Payload, FFriendEntryPayload& Out);

// FRIEND_INVITE_ENTRY_ADDED: "accountId", "created" and "direction" ("INCOMING" or "OUTGOING",
// any ASCII case), all required. Status is the invite's status as the recipient sees it.
// FRIEND_INVITE_ENTRY_REMOVED: "accountId" and "direction" as above.
struct FFriendInvitePayload
{
	FString AccountId;
	QNV_EFriendshipStatus Status = QNV_FS_NotFriends;
};
bool ReadInviteAddedPayload(TArrayView<const uint8> Payload, FFriendInvitePayload& Out);
bool ReadInviteRemovedPayload(TArrayView<const uint8> Payload, FFriendInvitePayload& Out);

// FRIEND_ENTRY_REMOVED, BLOCK_LIST_ENTRY_ADDED and BLOCK_LIST_ENTRY_REMOVED: "accountId" alone.
bool ReadAccountIdPayload(TArrayView<const uint8> Payload, FString& OutAccountId);
} // namespace Zelk::Farlink
