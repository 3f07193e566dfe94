// The lobby's UI events: invites accepted or rejected outside the game's own calls, join requests
// accepted and native invites asked for. Each goes to the game's subscribers at once, inside the
// call that raised it; an event nobody subscribed to is declined: a UI event is acknowledged with
// QNV_NotImplemented, an invite event ends the join it would have led to with the same result.
#include "Backend/LobbyOperations.h"
#include "Lobby/LobbyClient.h"
#include "LobbyLookupTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/TaskManager.h"
#include "Platform/UiEvents.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
// The lookup behind an accepted join has no public call of its own, so its outcome is counted
// under this name.
constexpr const TCHAR* JoinAcceptedApi = u"QNV_Private_Lobby_NotifyJoinLobbyAccepted";

// Gives an empty string where the conversion holds no text, so subscribers get a readable pointer.
// The text belongs to Converted, which has to outlive every use of the result.
const char* TextOf(const FWideToUtf8& Converted)
{
	return Converted.Get() ? reinterpret_cast<const char*>(Converted.Get()) : "";
}

// The registry's subscribers with the game's client data in place of the info's.
template <typename TInfo, typename TRegistry, typename TFunction>
uint64 Subscribe(TRegistry& Registry, void* ClientData, TFunction Notification)
{
	// One info is broadcast to all subscribers, so each wrapper changes its own copy and one
	// subscriber's client data never shows up in another's. The copy is shallow: its strings are
	// still the broadcaster's and last only for the call.
	return Registry.Add([ClientData, Notification](const TInfo* Info) {
		TInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}
} // namespace

uint64 FLobbyClient::AddNotifyLobbyInviteAccepted(
	const QNV_Lobby_AddNotifyLobbyInviteAcceptedOptions& Options, void* ClientData, QNV_Lobby_OnLobbyInviteAcceptedCallback Notification)
{
	// A version mismatch returns 0 in place of a subscription id and adds nothing to the registry.
	// The other three AddNotify methods behave the same way.
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyLobbyInviteAccepted", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYINVITEACCEPTED_API_LATEST))
	{
		return 0;
	}
	return Subscribe<QNV_Lobby_LobbyInviteAcceptedCallbackInfo>(LobbyInviteAccepted, ClientData, Notification);
}

uint64 FLobbyClient::AddNotifyLobbyInviteRejected(
	const QNV_Lobby_AddNotifyLobbyInviteRejectedOptions& Options, void* ClientData, QNV_Lobby_OnLobbyInviteRejectedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyLobbyInviteRejected", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYINVITEREJECTED_API_LATEST))
	{
		return 0;
	}
	return Subscribe<QNV_Lobby_LobbyInviteRejectedCallbackInfo>(LobbyInviteRejected, ClientData, Notification);
}

uint64 FLobbyClient::AddNotifyJoinLobbyAccepted(
	const QNV_Lobby_AddNotifyJoinLobbyAcceptedOptions& Options, void* ClientData, QNV_Lobby_OnJoinLobbyAcceptedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyJoinLobbyAccepted", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYJOINLOBBYACCEPTED_API_LATEST))
	{
		return 0;
	}
	return Subscribe<QNV_Lobby_JoinLobbyAcceptedCallbackInfo>(JoinLobbyAccepted, ClientData, Notification);
}

uint64 FLobbyClient::AddNotifySendLobbyNativeInviteRequested(const QNV_Lobby_AddNotifySendLobbyNativeInviteRequestedOptions& Options,
	void* ClientData, QNV_Lobby_OnSendLobbyNativeInviteRequestedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifySendLobbyNativeInviteRequested", Options.ApiVersion,
			QNV_LOBBY_ADDNOTIFYSENDLOBBYNATIVEINVITEREQUESTED_API_LATEST))
	{
		return 0;
	}
	return Subscribe<QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo>(SendLobbyNativeInviteRequested, ClientData, Notification);
}

void FLobbyClient::NotifyLobbyInviteAccepted(QNV_ProductUserId LocalUserId, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId)
{
	// Decided before anything is converted: with no subscriber the method falls through to the
	// warning and ends the join with QNV_NotImplemented.
	if (LobbyInviteAccepted.Num() > 0)
	{
		// The info points into these two conversions, so they are named locals that live until
		// Broadcast has returned.
		const FWideToUtf8 Invite(*InviteId);
		const FWideToUtf8 Lobby(*LobbyId);
		QNV_Lobby_LobbyInviteAcceptedCallbackInfo Info{};
		Info.InviteId = TextOf(Invite);
		Info.LocalUserId = LocalUserId;
		Info.TargetUserId = Inviter;
		Info.LobbyId = TextOf(Lobby);
		LobbyInviteAccepted.Broadcast(&Info);
		return;
	}
	QNV_LOG(LogQNVLobby, Warning,
		u"Notify lobby invited accepted could not proceed. QNV_Lobby_AddNotifyLobbyInviteAccepted must be called to support this UI event.");
	PublishJoinOutcome(LobbyId, QNV_NotImplemented);
}

void FLobbyClient::NotifyLobbyInviteRejected(QNV_ProductUserId LocalUserId, QNV_ProductUserId Inviter, const FString& LobbyId, const FString& InviteId)
{
	// The same path as for an accepted invite, over its own registry: a subscriber to accepted
	// invites alone does not count here.
	if (LobbyInviteRejected.Num() > 0)
	{
		const FWideToUtf8 Invite(*InviteId);
		const FWideToUtf8 Lobby(*LobbyId);
		QNV_Lobby_LobbyInviteRejectedCallbackInfo Info{};
		Info.InviteId = TextOf(Invite);
		Info.LocalUserId = LocalUserId;
		Info.TargetUserId = Inviter;
		Info.LobbyId = TextOf(Lobby);
		LobbyInviteRejected.Broadcast(&Info);
		return;
	}
	QNV_LOG(LogQNVLobby, Warning,
		u"Notify lobby invited rejected could not proceed. QNV_Lobby_AddNotifyLobbyInviteRejected must be called to support this UI event.");
	PublishJoinOutcome(LobbyId, QNV_NotImplemented);
}

// The game gets only an event id, so the lobby is looked up first, its snapshot is stored under
// that id, and then the subscribers are told. A failed lookup acknowledges the UI event with the
// error and tells no subscriber.
void FLobbyClient::NotifyJoinLobbyAccepted(QNV_ProductUserId LocalUserId, const FString& LobbyId, uint64 UiEventId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (JoinLobbyAccepted.Num() == 0)
	{
		QNV_LOG(LogQNVLobby, Warning, u"Join accepted rejected. QNV_Lobby_AddNotifyJoinLobbyAccepted must be called to support this UI event.");
		if (Pinned)
		{
			PublishUiEventAcknowledged(*Pinned, UiEventId, QNV_NotImplemented);
		}
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Pinned || !Tasks)
	{
		return;
	}
	// The answer comes later, when the client may be gone; the weak reference then makes the
	// callback return without doing anything.
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	Tasks->AddProductUserAuthTask(LocalUserId,
		MakeFindLobbyByIdTask(Pinned, LocalUserId, LobbyId,
			[Weak, LocalUserId, UiEventId](QNV_EResult Result, Lobby::Schema::FLobbyInfoFrame* Document) {
				const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
				const TStrongPtr<IPlatformInterface> Platform = Self ? Self->GetPlatform() : TStrongPtr<IPlatformInterface>();
				// A retry notice is not the answer: the UI event is acknowledged once, with the final one.
				if (!Platform || Result == QNV_OperationWillRetry)
				{
					return;
				}
				Self->RecordUsage(JoinAcceptedApi, Result);
				if (Result != QNV_Success || !Document)
				{
					// A lobby the user is not allowed to see is acknowledged as QNV_NotFound;
					// other failures keep their code. A success without a document also ends here
					// and is acknowledged as QNV_Success, with no broadcast.
					PublishUiEventAcknowledged(*Platform, UiEventId, Result == QNV_Lobby_NotAllowed ? QNV_NotFound : Result);
					return;
				}
				const TStrongPtr<FLobbyDetails> Snapshot = Self->CreateLobbyRecord(LocalUserId);
				ApplyLobbyDocument(*Document, *Snapshot, ELobbyDocumentSource::Snapshot);
				// Stored before the broadcast, so a subscriber can call
				// CopyLobbyDetailsHandleByUiEventId from inside its callback and find the
				// snapshot.
				Self->UiEvents.GetOrInsert(LocalUserId)->Put(UiEventId, Snapshot);
				QNV_Lobby_JoinLobbyAcceptedCallbackInfo Info{};
				Info.LocalUserId = LocalUserId;
				Info.UiEventId = UiEventId;
				// Goes to those subscribed when the answer arrives, who need not be those counted
				// when the lookup began.
				Self->JoinLobbyAccepted.Broadcast(&Info);
			}));
}

void FLobbyClient::NotifySendLobbyNativeInviteRequested(QNV_ProductUserId LocalUserId, FInternedName AccountType, const FString& LobbyId, uint64 UiEventId)
{
	// Without a subscriber the UI event is still acknowledged, with QNV_NotImplemented, as long as
	// the platform is alive.
	if (SendLobbyNativeInviteRequested.Num() == 0)
	{
		QNV_LOG(LogQNVLobby, Warning,
			u"Send Invite rejected. QNV_Lobby_AddNotifySendLobbyNativeInviteRequested must be called to support this UI event.");
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			PublishUiEventAcknowledged(*Pinned, UiEventId, QNV_NotImplemented);
		}
		return;
	}
	// Nothing has to be looked up, so the broadcast happens within this call. Both conversions
	// stay in scope because the info points into them.
	const FWideToUtf8 Type(*AccountType.ToString());
	const FWideToUtf8 Lobby(*LobbyId);
	QNV_Lobby_SendLobbyNativeInviteRequestedCallbackInfo Info{};
	Info.UiEventId = UiEventId;
	Info.LocalUserId = LocalUserId;
	Info.NativeAccountType = TextOf(Type);
	Info.NativeAccountId = "";
	Info.LobbyId = TextOf(Lobby);
	SendLobbyNativeInviteRequested.Broadcast(&Info);
}

// Snapshots are kept per user and then per event id, but the caller knows only the event id, so
// the users are searched in turn. The first match is returned, or a null pointer when no user has
// the event.
TStrongPtr<FLobbyDetails> FLobbyClient::FindUiEvent(uint64 UiEventId) const
{
	for (const auto& User : UiEvents)
	{
		if (const TStrongPtr<FLobbyDetails>* Found = User.Value.Find(UiEventId))
		{
			return *Found;
		}
	}
	return TStrongPtr<FLobbyDetails>();
}

void FLobbyClient::RemoveUiEvent(uint64 UiEventId)
{
	// The owning user is not known here either, so the id is removed from every user's map. The
	// maps themselves stay, even when empty.
	for (auto& User : UiEvents)
	{
		User.Value.Remove(UiEventId);
	}
}

QNV_EResult FLobbyClient::CopyLobbyDetailsHandleByUiEventId(const QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions& Options,
	QNV_HLobbyDetails* OutHandle) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CopyLobbyDetailsHandleByUiEventId";
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_COPYLOBBYDETAILSHANDLEBYUIEVENTID_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	// 0 can never name an event, so it is refused as a bad parameter instead of being searched
	// for.
	if (Options.UiEventId == 0)
	{
		QNV_LOG(LogQNVLobby, Error,
			u"Invalid parameter QNV_Lobby_CopyLobbyDetailsHandleByUiEventIdOptions.UiEventId reason: must be a valid QNV_UI_EventId.");
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	const TStrongPtr<FLobbyDetails> Snapshot = FindUiEvent(Options.UiEventId);
	// An event that is unknown or already removed counts as invalid usage, like a bad parameter.
	// OutHandle is written only on success, so the caller must go by the result code.
	if (!Snapshot)
	{
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	*OutHandle = MakeLobbyDetailsHandle(Snapshot);
	return QNV_Success;
}
} // namespace Zelk::Farlink
