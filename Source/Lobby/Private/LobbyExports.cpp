// The lobby interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the lobby component behind the handle, or the record or modification
// a details or modification handle holds.
#include "Lobby/LobbyAttributes.h"
#include "Lobby/LobbyClient.h"
#include "Lobby/LobbyDetails.h"
#include "Lobby/LobbyModification.h"
#include "Platform/ForwardingExports.h"
#include "qnv_lobby.h"

using namespace Zelk::Farlink;

namespace
{
// May return null. The exports do not test the result themselves but pass it to the forwarding
// helper among the pointers to check.
FLobbyClient* LobbyOf(QNV_HLobby Handle)
{
	return ComponentBehindHandle<FLobbyClient>(Handle);
}

// Used by the exports that hand out a pointer or handle. It runs before the forwarding checks, so
// a call they reject still leaves null in the caller's variable instead of an old value. Since
// those checks have not run yet, Out itself has to be tested here.
template <typename TOut>
void ClearOut(TOut** Out)
{
	if (Out)
	{
		*Out = nullptr;
	}
}
} // namespace

// Pattern for the asynchronous exports: the lambda holds the real call, and the trailing arguments
// are the pointers that must not be null before it runs. Dereferencing Options inside the lambda
// is what puts it behind that check; moved outside, a null Options would be read first.
void QNV_Lobby_CreateLobby(QNV_HLobby Handle, const QNV_Lobby_CreateLobbyOptions* Options, void* ClientData, QNV_Lobby_OnCreateLobbyCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// The template argument has to be the info type that this delegate receives. Both the helper
	// and the component get the delegate and ClientData, so either one can answer the caller.
	ForwardAsync<QNV_Lobby_CreateLobbyCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->CreateLobby(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_JoinLobby(QNV_HLobby Handle, const QNV_Lobby_JoinLobbyOptions* Options, void* ClientData, QNV_Lobby_OnJoinLobbyCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// The lambda captures by reference, so it is valid only during this call; it must not be
	// stored for later.
	ForwardAsync<QNV_Lobby_JoinLobbyCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->JoinLobby(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

// Separate from JoinLobby because both the options and the callback info have their own types, so
// the two delegates cannot be swapped.
void QNV_Lobby_JoinLobbyById(QNV_HLobby Handle, const QNV_Lobby_JoinLobbyByIdOptions* Options, void* ClientData, QNV_Lobby_OnJoinLobbyByIdCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardAsync<QNV_Lobby_JoinLobbyByIdCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->JoinLobbyById(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_LeaveLobby(QNV_HLobby Handle, const QNV_Lobby_LeaveLobbyOptions* Options, void* ClientData, QNV_Lobby_OnLeaveLobbyCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// ClientData is passed along untouched and is not among the checked pointers, so null is a
	// valid value for it.
	ForwardAsync<QNV_Lobby_LeaveLobbyCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->LeaveLobby(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

// Takes the same path as leaving, but ends in a different component method; nothing here decides
// whether the user may destroy the lobby.
void QNV_Lobby_DestroyLobby(QNV_HLobby Handle, const QNV_Lobby_DestroyLobbyOptions* Options, void* ClientData, QNV_Lobby_OnDestroyLobbyCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardAsync<QNV_Lobby_DestroyLobbyCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->DestroyLobby(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_UpdateLobby(QNV_HLobby Handle, const QNV_Lobby_UpdateLobbyOptions* Options, void* ClientData, QNV_Lobby_OnUpdateLobbyCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// Only the Options pointer is checked at this level. Whatever the fields inside it refer to is
	// left for UpdateLobby to examine.
	ForwardAsync<QNV_Lobby_UpdateLobbyCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->UpdateLobby(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_PromoteMember(QNV_HLobby Handle, const QNV_Lobby_PromoteMemberOptions* Options, void* ClientData, QNV_Lobby_OnPromoteMemberCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// The export returns nothing, so the outcome of the promotion reaches the caller only through
	// the delegate.
	ForwardAsync<QNV_Lobby_PromoteMemberCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->PromoteMember(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

void QNV_Lobby_KickMember(QNV_HLobby Handle, const QNV_Lobby_KickMemberOptions* Options, void* ClientData, QNV_Lobby_OnKickMemberCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// The info type, options and delegate must all belong to the kick operation when this block is
	// used as a model for a new export.
	ForwardAsync<QNV_Lobby_KickMemberCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->KickMember(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

// Follows the member operations above: the target is named inside Options, which this layer does
// not read.
void QNV_Lobby_HardMuteMember(QNV_HLobby Handle, const QNV_Lobby_HardMuteMemberOptions* Options, void* ClientData, QNV_Lobby_OnHardMuteMemberCallback CompletionDelegate)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardAsync<QNV_Lobby_HardMuteMemberCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Lobby->HardMuteMember(*Options, ClientData, CompletionDelegate); }, Lobby, Options);
}

// Synchronous, unlike the operations above: the component's result code is returned directly and
// no delegate is involved. The out handle is in the checked list because the component is asked to
// write through it.
QNV_EResult QNV_Lobby_UpdateLobbyModification(
	QNV_HLobby Handle, const QNV_Lobby_UpdateLobbyModificationOptions* Options, QNV_HLobbyModification* OutLobbyModificationHandle)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardResult([&] { return Lobby->UpdateLobbyModification(*Options, OutLobbyModificationHandle); }, Lobby, Options,
		OutLobbyModificationHandle);
}

// Registers a lasting notification rather than a one-time completion. The returned id is what the
// caller passes to the matching remove export. NotificationFn is checked along with the handle and
// options, while ClientData may be null.
uint64_t QNV_Lobby_AddNotifyLobbyUpdateReceived(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyUpdateReceivedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyUpdateReceivedCallback NotificationFn)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyUpdateReceived(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

// Only the lobby handle is checked; InId goes to the component as given, whatever its value.
void QNV_Lobby_RemoveNotifyLobbyUpdateReceived(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyUpdateReceived(InId); }, Lobby);
}

// Each notification kind has its own add and remove pair, so an id from here belongs with the
// member update removal, not with the lobby update one.
uint64_t QNV_Lobby_AddNotifyLobbyMemberUpdateReceived(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyMemberUpdateReceivedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyMemberUpdateReceivedCallback NotificationFn)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyMemberUpdateReceived(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyLobbyMemberUpdateReceived(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// No Options pointer exists for removals, so Lobby is the sole pointer in the checked list.
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyMemberUpdateReceived(InId); }, Lobby);
}

uint64_t QNV_Lobby_AddNotifyLobbyMemberStatusReceived(QNV_HLobby Handle, const QNV_Lobby_AddNotifyLobbyMemberStatusReceivedOptions* Options,
	void* ClientData, QNV_Lobby_OnLobbyMemberStatusReceivedCallback NotificationFn)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// The callback type differs for each kind, which lets the compiler reject a function written
	// for another notification.
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyLobbyMemberStatusReceived(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyLobbyMemberStatusReceived(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyLobbyMemberStatusReceived(InId); }, Lobby);
}

// On success the caller holds a details handle that it gives back with QNV_LobbyDetails_Release.
// The details exports below work from that handle alone and do not take the lobby handle.
QNV_EResult QNV_Lobby_CopyLobbyDetailsHandle(
	QNV_HLobby Handle, const QNV_Lobby_CopyLobbyDetailsHandleOptions* Options, QNV_HLobbyDetails* OutLobbyDetailsHandle)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	// Comes before the forwarding call, so the handle reads as null even when Lobby or Options
	// fails the check.
	ClearOut(OutLobbyDetailsHandle);
	return ForwardResult(
		[&] { return Lobby->CopyLobbyDetailsHandle(*Options, OutLobbyDetailsHandle); }, Lobby, Options, OutLobbyDetailsHandle);
}

// Counterpart of the attribute copy exports below: an attribute obtained from any of them is given
// back here, not through the release of the details handle.
void QNV_Lobby_Attribute_Release(QNV_Lobby_Attribute* LobbyAttribute)
{
	ReleasePublicAttribute(LobbyAttribute);
}

// Pattern for the details reads: the handle is resolved to a record pointer, and that pointer, not
// the handle, is checked. This covers a null handle as well as one that holds no record.
QNV_ProductUserId QNV_LobbyDetails_GetLobbyOwner(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetLobbyOwnerOptions* Options)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	return ForwardHandle([&] { return Details->GetLobbyOwner(*Options); }, Details, Options);
}

QNV_EResult QNV_LobbyDetails_CopyInfo(
	QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyInfoOptions* Options, QNV_LobbyDetails_Info** OutLobbyDetailsInfo)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	// CopyInfo clears the pointer too, but it is not reached when a check fails, so the export has
	// to do it as well.
	ClearOut(OutLobbyDetailsInfo);
	return ForwardResult([&] { return Details->CopyInfo(*Options, OutLobbyDetailsInfo); }, Details, Options, OutLobbyDetailsInfo);
}

uint32_t QNV_LobbyDetails_GetAttributeCount(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetAttributeCountOptions* Options)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	// The 0 is the answer when a check fails. It equals the count of a lobby without attributes,
	// so callers cannot detect an error from it.
	return ForwardQuery<uint32_t>(0, [&] { return Details->GetAttributeCount(*Options); }, Details, Options);
}

// Meant to be used with QNV_LobbyDetails_GetAttributeCount: indices run from 0 to that count minus
// 1, and a larger one gives QNV_NotFound.
QNV_EResult QNV_LobbyDetails_CopyAttributeByIndex(
	QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyAttributeByIndexOptions* Options, QNV_Lobby_Attribute** OutAttribute)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	ClearOut(OutAttribute);
	return ForwardResult([&] { return Details->CopyAttributeByIndex(*Options, OutAttribute); }, Details, Options, OutAttribute);
}

// The key inside Options is not checked at this level; CopyAttributeByKey answers
// QNV_InvalidParameters when it is null.
QNV_EResult QNV_LobbyDetails_CopyAttributeByKey(
	QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyAttributeByKeyOptions* Options, QNV_Lobby_Attribute** OutAttribute)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	ClearOut(OutAttribute);
	return ForwardResult([&] { return Details->CopyAttributeByKey(*Options, OutAttribute); }, Details, Options, OutAttribute);
}

// Gives the upper bound for QNV_LobbyDetails_GetMemberByIndex; with 4 members, the indices 0 to 3
// are valid.
uint32_t QNV_LobbyDetails_GetMemberCount(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetMemberCountOptions* Options)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Details->GetMemberCount(*Options); }, Details, Options);
}

// Returns the member's id, which then serves as the target user of the member attribute reads
// below.
QNV_ProductUserId QNV_LobbyDetails_GetMemberByIndex(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetMemberByIndexOptions* Options)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	return ForwardHandle([&] { return Details->GetMemberByIndex(*Options); }, Details, Options);
}

// The target user is checked by the record, not here. A null target, an unknown member and a
// member without attributes all come back as 0.
uint32_t QNV_LobbyDetails_GetMemberAttributeCount(QNV_HLobbyDetails Handle, const QNV_LobbyDetails_GetMemberAttributeCountOptions* Options)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Details->GetMemberAttributeCount(*Options); }, Details, Options);
}

// Two indices should not be confused: the member is chosen by user id, and only the attribute by
// position within that member's own list.
QNV_EResult QNV_LobbyDetails_CopyMemberAttributeByIndex(
	QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyMemberAttributeByIndexOptions* Options, QNV_Lobby_Attribute** OutAttribute)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	ClearOut(OutAttribute);
	return ForwardResult([&] { return Details->CopyMemberAttributeByIndex(*Options, OutAttribute); }, Details, Options, OutAttribute);
}

// Null for either the target user or the key gets past this level and is refused by the record
// with QNV_InvalidParameters.
QNV_EResult QNV_LobbyDetails_CopyMemberAttributeByKey(
	QNV_HLobbyDetails Handle, const QNV_LobbyDetails_CopyMemberAttributeByKeyOptions* Options, QNV_Lobby_Attribute** OutAttribute)
{
	const FLobbyDetails* Details = LobbyDetailsOf(Handle);
	ClearOut(OutAttribute);
	return ForwardResult([&] { return Details->CopyMemberAttributeByKey(*Options, OutAttribute); }, Details, Options, OutAttribute);
}

// Frees the block from QNV_LobbyDetails_CopyInfo together with its two strings. It leaves the
// details handle open, which needs its own release.
void QNV_LobbyDetails_Info_Release(QNV_LobbyDetails_Info* LobbyDetailsInfo)
{
	ReleaseLobbyDetailsInfo(LobbyDetailsInfo);
}

// Ends only this handle's hold on the record. An info block copied earlier is a separate
// allocation, so it still has to be released by itself.
void QNV_LobbyDetails_Release(QNV_HLobbyDetails LobbyHandle)
{
	ReleaseLobbyDetailsHandle(LobbyHandle);
}

// Pattern for the modification exports: the edit goes to the object behind the modification
// handle, with no lobby handle and no delegate, and the setter's result is returned at once.
QNV_EResult QNV_LobbyModification_SetBucketId(QNV_HLobbyModification Handle, const QNV_LobbyModification_SetBucketIdOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetBucketId(*Options); }, Modification, Options);
}

// The requested level is not read here, so a rule about which values are acceptable belongs in
// SetPermissionLevel.
QNV_EResult QNV_LobbyModification_SetPermissionLevel(
	QNV_HLobbyModification Handle, const QNV_LobbyModification_SetPermissionLevelOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetPermissionLevel(*Options); }, Modification, Options);
}

// As with the permission level, the number passes through unread; a limit on it belongs in the
// modification, where other callers are covered too.
QNV_EResult QNV_LobbyModification_SetMaxMembers(QNV_HLobbyModification Handle, const QNV_LobbyModification_SetMaxMembersOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetMaxMembers(*Options); }, Modification, Options);
}

QNV_EResult QNV_LobbyModification_SetInvitesAllowed(
	QNV_HLobbyModification Handle, const QNV_LobbyModification_SetInvitesAllowedOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetInvitesAllowed(*Options); }, Modification, Options);
}

// Edits the attributes of the lobby itself; those of a member go through
// QNV_LobbyModification_AddMemberAttribute, which calls a different method.
QNV_EResult QNV_LobbyModification_AddAttribute(QNV_HLobbyModification Handle, const QNV_LobbyModification_AddAttributeOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->AddAttribute(*Options); }, Modification, Options);
}

QNV_EResult QNV_LobbyModification_RemoveAttribute(
	QNV_HLobbyModification Handle, const QNV_LobbyModification_RemoveAttributeOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->RemoveAttribute(*Options); }, Modification, Options);
}

// Options carries the attribute to add, and the modification decides which member it applies to;
// this level passes both concerns on.
QNV_EResult QNV_LobbyModification_AddMemberAttribute(
	QNV_HLobbyModification Handle, const QNV_LobbyModification_AddMemberAttributeOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->AddMemberAttribute(*Options); }, Modification, Options);
}

QNV_EResult QNV_LobbyModification_RemoveMemberAttribute(
	QNV_HLobbyModification Handle, const QNV_LobbyModification_RemoveMemberAttributeOptions* Options)
{
	FLobbyModification* Modification = LobbyModificationOf(Handle);
	return ForwardResult([&] { return Modification->RemoveMemberAttribute(*Options); }, Modification, Options);
}

// Goes straight to the release function with no forwarding check around it, like the other release
// exports.
void QNV_LobbyModification_Release(QNV_HLobbyModification LobbyModificationHandle)
{
	ReleaseLobbyModificationHandle(LobbyModificationHandle);
}

// Both the buffer and its length are required. A caller therefore cannot pass a null buffer to ask
// for the needed size: the call is refused before GetRTCRoomName runs.
QNV_EResult QNV_Lobby_GetRTCRoomName(QNV_HLobby Handle, const QNV_Lobby_GetRTCRoomNameOptions* Options, char* OutBuffer, int32_t* InOutBufferLength)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardResult([&] { return Lobby->GetRTCRoomName(*Options, OutBuffer, InOutBufferLength); }, Lobby, Options, OutBuffer,
		InOutBufferLength);
}

// The output is a plain flag rather than a pointer, so ClearOut does not apply; callers should
// read it only after a successful result.
QNV_EResult QNV_Lobby_IsRTCRoomConnected(QNV_HLobby Handle, const QNV_Lobby_IsRTCRoomConnectedOptions* Options, QNV_Bool* bOutIsConnected)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardResult([&] { return Lobby->IsRTCRoomConnected(*Options, bOutIsConnected); }, Lobby, Options, bOutIsConnected);
}

// Works like the other add exports, with the returned id kept for
// QNV_Lobby_RemoveNotifyRTCRoomConnectionChanged.
uint64_t QNV_Lobby_AddNotifyRTCRoomConnectionChanged(QNV_HLobby Handle, const QNV_Lobby_AddNotifyRTCRoomConnectionChangedOptions* Options,
	void* ClientData, QNV_Lobby_OnRTCRoomConnectionChangedCallback NotificationFn)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	return ForwardAddNotify(
		[&] { return Lobby->AddNotifyRTCRoomConnectionChanged(*Options, ClientData, NotificationFn); }, Lobby, Options, NotificationFn);
}

void QNV_Lobby_RemoveNotifyRTCRoomConnectionChanged(QNV_HLobby Handle, uint64_t InId)
{
	FLobbyClient* Lobby = LobbyOf(Handle);
	ForwardVoid([&] { Lobby->RemoveNotifyRTCRoomConnectionChanged(InId); }, Lobby);
}
