// The presence interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the presence component behind the handle, or the modification a
// modification handle holds.
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ForwardingExports.h"
#include "Presence/PresenceClient.h"
#include "Presence/PresenceModification.h"
#include "qnv_presence.h"

using namespace Zelk::Farlink;

namespace
{
// The exports get this pointer before any check has run and pass it on both to the forwarding
// helper and, by reference, to the lambda. The lambda dereferences it without a test, so the
// pointer must stay in the helper's list of checked arguments.
FPresenceClient* PresenceOf(QNV_HPresence Handle)
{
	return ComponentBehindHandle<FPresenceClient>(Handle);
}

// The public structs expose their texts as const, yet the blocks belong to the struct being
// released, so the const is cast away to free them.
void FreeText(const char* Text)
{
	FHeap::Free(const_cast<char*>(Text));
}
} // namespace

void QNV_Presence_QueryPresence(QNV_HPresence Handle, const QNV_Presence_QueryPresenceOptions* Options, void* ClientData,
	QNV_Presence_OnQueryPresenceCompleteCallback CompletionDelegate)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// The lambda captures this function's locals by reference, so it must run before the export
	// returns and must not be stored. The delegate and client data are passed twice: to the
	// helper, which has a failed check to answer, and to the component for a call that goes
	// through.
	ForwardAsync<QNV_Presence_QueryPresenceCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Presence->QueryPresence(*Options, ClientData, CompletionDelegate); }, Presence, Options);
}

QNV_Bool QNV_Presence_HasPresence(QNV_HPresence Handle, const QNV_Presence_HasPresenceOptions* Options)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// A failed check also answers QNV_FALSE, so a caller cannot tell a null handle from an account
	// without presence.
	return ForwardQuery<QNV_Bool>(QNV_FALSE, [&] { return Presence->HasPresence(*Options) ? QNV_TRUE : QNV_FALSE; }, Presence, Options);
}

QNV_EResult QNV_Presence_CopyPresence(QNV_HPresence Handle, const QNV_Presence_CopyPresenceOptions* Options, QNV_Presence_Info** OutPresence)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// Cleared before the checks, so a caller whose handle or options are null gets a null pointer
	// rather than whatever the variable held. It needs its own null test because it runs ahead of
	// the helper's.
	if (OutPresence)
	{
		*OutPresence = nullptr;
	}
	return ForwardResult([&] { return Presence->CopyPresence(*Options, OutPresence); }, Presence, Options, OutPresence);
}

QNV_EResult QNV_Presence_CreatePresenceModification(QNV_HPresence Handle, const QNV_Presence_CreatePresenceModificationOptions* Options,
	QNV_HPresenceModification* OutPresenceModificationHandle)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	return ForwardResult([&] { return Presence->CreatePresenceModification(*Options, OutPresenceModificationHandle); }, Presence, Options,
		OutPresenceModificationHandle);
}

void QNV_Presence_SetPresence(QNV_HPresence Handle, const QNV_Presence_SetPresenceOptions* Options, void* ClientData,
	QNV_Presence_SetPresenceCompleteCallback CompletionDelegate)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// Callbacks kept with a requested presence are answered from the update cycle: by
	// RunUpdateCycle itself when nothing has to be sent, otherwise by OnSetPresenceComplete once
	// the request has a result.
	ForwardAsync<QNV_Presence_SetPresenceCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Presence->SetPresence(*Options, ClientData, CompletionDelegate); }, Presence, Options);
}

uint64_t QNV_Presence_AddNotifyOnPresenceChanged(QNV_HPresence Handle, const QNV_Presence_AddNotifyOnPresenceChangedOptions* Options,
	void* ClientData, QNV_Presence_OnPresenceChangedCallback NotificationHandler)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// The handler is checked along with the handle and options, so no notification is registered
	// without a function to call.
	return ForwardAddNotify([&] { return Presence->AddNotifyOnPresenceChanged(*Options, ClientData, NotificationHandler); }, Presence,
		Options, NotificationHandler);
}

void QNV_Presence_RemoveNotifyOnPresenceChanged(QNV_HPresence Handle, uint64_t NotificationId)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// Only the handle is checked here; an id that matches no registration is left to the
	// component.
	ForwardVoid([&] { Presence->RemoveNotifyOnPresenceChanged(NotificationId); }, Presence);
}

uint64_t QNV_Presence_AddNotifyJoinGameAccepted(QNV_HPresence Handle, const QNV_Presence_AddNotifyJoinGameAcceptedOptions* Options,
	void* ClientData, QNV_Presence_OnJoinGameAcceptedCallback NotificationFn)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	return ForwardAddNotify(
		[&] { return Presence->AddNotifyJoinGameAccepted(*Options, ClientData, NotificationFn); }, Presence, Options, NotificationFn);
}

void QNV_Presence_RemoveNotifyJoinGameAccepted(QNV_HPresence Handle, uint64_t InId)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	ForwardVoid([&] { Presence->RemoveNotifyJoinGameAccepted(InId); }, Presence);
}

QNV_EResult QNV_Presence_GetJoinInfo(QNV_HPresence Handle, const QNV_Presence_GetJoinInfoOptions* Options, char* OutBuffer,
	int32_t* InOutBufferLength)
{
	FPresenceClient* Presence = PresenceOf(Handle);
	// The buffer and its length are the component's checks, with their own messages.
	return ForwardResult([&] { return Presence->GetJoinInfo(*Options, OutBuffer, InOutBufferLength); }, Presence, Options);
}

// Frees from the inside out: the texts, each record's texts, the record array and last the struct,
// whose fields are read until then. Null is accepted and does nothing.
void QNV_Presence_Info_Release(QNV_Presence_Info* PresenceInfo)
{
	if (!PresenceInfo)
	{
		return;
	}
	// An object with a version of zero or below is left entirely unfreed, because its pointers may
	// never have been filled in. Any positive version passes and is read with all the fields
	// below.
	if (PresenceInfo->ApiVersion <= 0)
	{
		QNV_LOG(LogQNVPresence, Warning, u"Attempted to Release Presence Info object that has an unknown ApiVersion. ApiVersion=[%d]",
			PresenceInfo->ApiVersion);
		return;
	}
	FreeText(PresenceInfo->ProductId);
	FreeText(PresenceInfo->ProductVersion);
	FreeText(PresenceInfo->Platform);
	FreeText(PresenceInfo->RichText);
	// The count is used only when there is an array, so a null array with a nonzero count is
	// skipped.
	if (PresenceInfo->Records)
	{
		for (int32_t Index = 0; Index < PresenceInfo->RecordsCount; ++Index)
		{
			const QNV_Presence_DataRecord& Record = PresenceInfo->Records[Index];
			// A bad record costs only its own two texts. With three records of which the second
			// has version 0, the texts of the first and third are freed, then the array and the
			// struct as usual.
			if (Record.ApiVersion <= 0)
			{
				QNV_LOG(LogQNVPresence, Warning,
					u"Attempted to Release Presence Info object with a sub Data Record object that has an unknown ApiVersion. ApiVersion=[%d]",
					Record.ApiVersion);
				continue;
			}
			FreeText(Record.Key);
			FreeText(Record.Value);
		}
		// The records lie by value in one block, freed once after the loop because the loop still
		// reads from it.
		FHeap::Free(const_cast<QNV_Presence_DataRecord*>(PresenceInfo->Records));
	}
	FreeText(PresenceInfo->ProductName);
	FreeText(PresenceInfo->IntegratedPlatform);
	FHeap::Free(PresenceInfo);
}

QNV_EResult QNV_PresenceModification_SetStatus(QNV_HPresenceModification Handle, const QNV_PresenceModification_SetStatusOptions* Options)
{
	// A modification handle points to a small holder, not to a component, hence the separate
	// lookup. It turns a null handle into a null pointer, which the helper then refuses.
	FPresenceModification* Modification = PresenceModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetStatus(*Options); }, Modification, Options);
}

QNV_EResult QNV_PresenceModification_SetRawRichText(QNV_HPresenceModification Handle,
	const QNV_PresenceModification_SetRawRichTextOptions* Options)
{
	FPresenceModification* Modification = PresenceModificationOf(Handle);
	return ForwardResult([&] { return Modification->SetRawRichText(*Options); }, Modification, Options);
}

QNV_EResult QNV_PresenceModification_SetData(QNV_HPresenceModification Handle, const QNV_PresenceModification_SetDataOptions* Options)
{
	FPresenceModification* Modification = PresenceModificationOf(Handle);
	// This and the other setters only collect edits in the modification; no presence record
	// changes until ApplyTo runs.
	return ForwardResult([&] { return Modification->SetData(*Options); }, Modification, Options);
}

QNV_EResult QNV_PresenceModification_DeleteData(QNV_HPresenceModification Handle, const QNV_PresenceModification_DeleteDataOptions* Options)
{
	FPresenceModification* Modification = PresenceModificationOf(Handle);
	return ForwardResult([&] { return Modification->DeleteData(*Options); }, Modification, Options);
}

QNV_EResult QNV_PresenceModification_SetJoinInfo(QNV_HPresenceModification Handle, const QNV_PresenceModification_SetJoinInfoOptions* Options)
{
	FPresenceModification* Modification = PresenceModificationOf(Handle);
	// Only the options pointer is checked. A null JoinInfo inside the options is a valid request
	// to delete the join information, so it must not be refused here.
	return ForwardResult([&] { return Modification->SetJoinInfo(*Options); }, Modification, Options);
}

// Deletes the holder and with it one strong reference; the modification lives on while something
// else holds it. Deleting null does nothing, but a handle must not be used or released again
// afterwards.
void QNV_PresenceModification_Release(QNV_HPresenceModification PresenceModificationHandle)
{
	delete reinterpret_cast<FPresenceModificationHandle*>(PresenceModificationHandle);
}
