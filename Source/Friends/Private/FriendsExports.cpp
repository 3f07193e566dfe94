// The friends interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options and function for null, answers a failed check with its kind's fixed value, and
// otherwise calls the friends component behind the handle.
#include "Friends/FriendClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_friends.h"

using namespace Zelk::Farlink;

namespace
{
// The result is not tested here: each export hands it to its forwarder together with Options, and
// the forwarder makes the null checks before the lambda runs.
FFriendClient* FriendsOf(QNV_HFriends Handle)
{
	return ComponentBehindHandle<FFriendClient>(Handle);
}
} // namespace

void QNV_Friends_QueryFriends(QNV_HFriends Handle, const QNV_Friends_QueryFriendsOptions* Options, void* ClientData,
	QNV_Friends_OnQueryFriendsCallback CompletionDelegate)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// The lambda captures by reference, so it is good only while this call is on the stack. It is
	// also the one place where Options is dereferenced, which keeps that behind the forwarder's
	// null check. The template argument is the info struct CompletionDelegate takes.
	ForwardAsync<QNV_Friends_QueryFriendsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Friends->QueryFriends(*Options, ClientData, CompletionDelegate); }, Friends, Options);
}

void QNV_Friends_SendInvite(QNV_HFriends Handle, const QNV_Friends_SendInviteOptions* Options, void* ClientData,
	QNV_Friends_OnSendInviteCallback CompletionDelegate)
{
	FFriendClient* Friends = FriendsOf(Handle);
	ForwardAsync<QNV_Friends_SendInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Friends->SendInvite(*Options, ClientData, CompletionDelegate); }, Friends, Options);
}

void QNV_Friends_AcceptInvite(QNV_HFriends Handle, const QNV_Friends_AcceptInviteOptions* Options, void* ClientData,
	QNV_Friends_OnAcceptInviteCallback CompletionDelegate)
{
	FFriendClient* Friends = FriendsOf(Handle);
	ForwardAsync<QNV_Friends_AcceptInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Friends->AcceptInvite(*Options, ClientData, CompletionDelegate); }, Friends, Options);
}

void QNV_Friends_RejectInvite(QNV_HFriends Handle, const QNV_Friends_RejectInviteOptions* Options, void* ClientData,
	QNV_Friends_OnRejectInviteCallback CompletionDelegate)
{
	FFriendClient* Friends = FriendsOf(Handle);
	ForwardAsync<QNV_Friends_RejectInviteCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Friends->RejectInvite(*Options, ClientData, CompletionDelegate); }, Friends, Options);
}

int32_t QNV_Friends_GetFriendsCount(QNV_HFriends Handle, const QNV_Friends_GetFriendsCountOptions* Options)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// A failed check answers 0, which the caller cannot tell from an account without friends.
	return ForwardQuery<int32_t>(0, [&] { return Friends->GetFriendsCount(*Options); }, Friends, Options);
}

QNV_ZelkAccountId QNV_Friends_GetFriendAtIndex(QNV_HFriends Handle, const QNV_Friends_GetFriendAtIndexOptions* Options)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// No fallback value is passed here, unlike in the two queries around it: ForwardHandle takes
	// just the call and the pointers to check.
	return ForwardHandle([&] { return Friends->GetFriendAtIndex(*Options); }, Friends, Options);
}

QNV_EFriendshipStatus QNV_Friends_GetStatus(QNV_HFriends Handle, const QNV_Friends_GetStatusOptions* Options)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// NotFriends is the answer to a failed check too, so it does not prove that the cache was
	// consulted.
	return ForwardQuery<QNV_EFriendshipStatus>(QNV_FS_NotFriends, [&] { return Friends->GetStatus(*Options); }, Friends, Options);
}

uint64_t QNV_Friends_AddNotifyFriendsUpdate(QNV_HFriends Handle, const QNV_Friends_AddNotifyFriendsUpdateOptions* Options, void* ClientData,
	QNV_Friends_OnFriendsUpdateCallback FriendsUpdateHandler)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// FriendsUpdateHandler joins the checked pointers, so a subscription without a function is
	// refused here. ClientData is not among them: null is a valid value for it.
	return ForwardAddNotify([&] { return Friends->AddNotifyFriendsUpdate(*Options, ClientData, FriendsUpdateHandler); }, Friends, Options,
		FriendsUpdateHandler);
}

void QNV_Friends_RemoveNotifyFriendsUpdate(QNV_HFriends Handle, uint64_t NotificationId)
{
	FFriendClient* Friends = FriendsOf(Handle);
	// Friends is the one pointer to check, as there are no options. NotificationId goes on as
	// given, 0 included.
	ForwardVoid([&] { Friends->RemoveNotifyFriendsUpdate(NotificationId); }, Friends);
}
