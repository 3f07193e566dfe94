// Lobby invites: the store of the invites each local user received, the resolution of one invite
// into it, the requests that send and reject them over the lobby connection, and the service's
// invite list. How invites arrive unasked (messages, the start-up invite) is LobbyInviteMessages.cpp's.
#include "Async/PostedCompletions.h"
#include "Backend/BackendOperationTask.h"
#include "Backend/LobbyOperations.h"
#include "ConnectClient.h"
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CallerBuffer.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/InviteEvents.h"
#include "Platform/PlatformInterface.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Names used in version checks, usage records and throttled refusals. The last two label steps
// inside the client: fetching the list and resolving one invite.
constexpr const TCHAR* SendInviteApi = u"QNV_Lobby_SendInvite";
constexpr const TCHAR* RejectInviteApi = u"QNV_Lobby_RejectInvite";
constexpr const TCHAR* QueryInvitesApi = u"QNV_Lobby_QueryInvites";
constexpr const TCHAR* RetrieveInvitesApi = u"QNV_Lobby_RetrieveInvites";
constexpr const TCHAR* ProcessInviteApi = u"QNV_Lobby_ProcessLobbyInvite";
// The longest invite id the caller's buffer is expected to take.
constexpr int32 InviteIdLimit = 64;

using FRetrieveInviteTask = TBackendOperationTask<FLobbyGetLobbyViaInviteRequest>;
using FRetrieveAllInvitesTask = TBackendOperationTask<FLobbyGetAllLobbyInvitesRequest>;

// A text of a callback info for the length of the call: "" or null when empty, as the info says.
struct FCallbackText
{
	FCallbackText(const FString& Text, bool bNullWhenEmpty)
		: Converted(*Text)
		, bNull(bNullWhenEmpty && Text.IsEmpty())
	{
	}
	// With bNullWhenEmpty set, an empty text gives null; without it, an empty text gives a valid
	// pointer to an empty string. The pointer is borrowed from Converted, so it dies with this
	// object.
	const char* Get() const { return bNull ? nullptr : Converted.Get() ? reinterpret_cast<const char*>(Converted.Get()) : ""; }

	FWideToUtf8 Converted;
	bool bNull;
};

// Posts the call of Completion with an info of the {ResultCode, ClientData, <text>} shape, the text
// in Member (null when empty). Nothing runs once the client is gone.
template <typename TInfo, typename TCompletion>
void PostTextCallback(const TWeakRef<FLobbyClient>& Weak, const TStrongPtr<IPlatformInterface>& Platform, TCompletion Completion,
	void* ClientData, QNV_EResult Result, const FString& Text, const char* TInfo::*Member)
{
	// Without a platform there is no queue to post to, and without a completion there is nobody to
	// tell.
	if (!Platform || !Completion)
	{
		return;
	}
	// All captures are copies because the lambda runs after the poster has returned. Text in
	// particular may be a local of the caller.
	PostToCallbackQueue(*Platform, TCallable<void()>([Weak, Completion, ClientData, Result, Text, Member] {
		if (!Weak.Acquire())
		{
			return;
		}
		// Converted here and not at posting time, so that the bytes live exactly as long as the
		// call of Completion. A game that wants the text later has to copy it.
		const FCallbackText Converted(Text, true);
		TInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		// Member selects the field to fill, which lets one template serve LobbyId of the send info
		// and InviteId of the reject info.
		Info.*Member = Converted.Get();
		Completion(&Info);
	}));
}

// The counterpart of PostTextCallback for the query's info, which carries a user id instead of a
// text and so needs no conversion.
void PostQueryCallback(const TWeakRef<FLobbyClient>& Weak, const TStrongPtr<IPlatformInterface>& Platform,
	QNV_Lobby_OnQueryInvitesCallback Completion, void* ClientData, QNV_EResult Result, QNV_ProductUserId LocalUserId)
{
	if (!Platform || !Completion)
	{
		return;
	}
	PostToCallbackQueue(*Platform, TCallable<void()>([Weak, Completion, ClientData, Result, LocalUserId] {
		if (!Weak.Acquire())
		{
			return;
		}
		QNV_Lobby_QueryInvitesCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = LocalUserId;
		Completion(&Info);
	}));
}
} // namespace

// The condition for fetching an invite's lobby. OnQueriedInvites filters by it, and
// ProcessLobbyInvite answers QNV_InvalidParameters without it.
bool FLobbyInvite::IsComplete() const
{
	return !Payload.InviteId.IsEmpty() && IsValidProductUserId(From) && IsValidProductUserId(To);
}

// ---- The store ----

TArray<const FReceivedLobbyInvite*> FLobbyClient::GetUserInvitesById(QNV_ProductUserId Recipient, const FString& InviteId) const
{
	// The pointers lead into ReceivedInvites and hold only until the store changes. Copy an invite
	// before any call that may add or remove one.
	TArray<const FReceivedLobbyInvite*> Found;
	const THashMap<FString, TArray<FReceivedLobbyInvite>>* Invites = ReceivedInvites.Find(Recipient);
	// The store has two levels, recipient first and invite id second. A miss on either level gives
	// an empty result.
	const TArray<FReceivedLobbyInvite>* Entry = Invites ? Invites->Find(InviteId) : nullptr;
	if (Entry)
	{
		for (const FReceivedLobbyInvite& Invite : *Entry)
		{
			Found.Add(&Invite);
		}
	}
	return Found;
}

// Searches all local users for one id, which is needed where the caller names no user. The
// pointers have the same short life as those of GetUserInvitesById.
TArray<const FReceivedLobbyInvite*> FLobbyClient::CollectInvitesById(const FString& InviteId) const
{
	TArray<const FReceivedLobbyInvite*> Found;
	for (const auto& User : ReceivedInvites)
	{
		for (const FReceivedLobbyInvite* Invite : GetUserInvitesById(User.Key, InviteId))
		{
			Found.Add(Invite);
		}
	}
	return Found;
}

// Returns the first match, which is enough because StoreFetchedInvite keeps at most one invite per
// sender. The pointer leads into the store.
const FReceivedLobbyInvite* FLobbyClient::FindInviteBySender(QNV_ProductUserId Recipient, QNV_ProductUserId Sender) const
{
	if (const THashMap<FString, TArray<FReceivedLobbyInvite>>* Invites = ReceivedInvites.Find(Recipient))
	{
		for (const auto& Entry : *Invites)
		{
			for (const FReceivedLobbyInvite& Invite : Entry.Value)
			{
				if (Invite.SenderId == Sender)
				{
					return &Invite;
				}
			}
		}
	}
	return nullptr;
}

// Removes by lobby and not by invite id, so invites from several senders to the same lobby go
// together. With entries a holding lobby X and b holding lobby Y, removing X drops entry a, leaves
// b and publishes one removal.
void FLobbyClient::RemoveInvitesForLobby(QNV_ProductUserId Recipient, const FString& LobbyId)
{
	THashMap<FString, TArray<FReceivedLobbyInvite>>* Invites = ReceivedInvites.Find(Recipient);
	if (!Invites)
	{
		return;
	}
	// Collected during the walk and published at the end, so a listener that reads the store finds
	// it already updated.
	TArray<QNV_ProductUserId> Senders;
	// Entries cannot be removed from the map while the loop walks it, so the empty ones are noted
	// and removed afterwards.
	TArray<FString> Emptied;
	for (auto& Entry : *Invites)
	{
		TArray<FReceivedLobbyInvite> Kept;
		for (FReceivedLobbyInvite& Invite : Entry.Value)
		{
			// FString's equality folds ASCII letters.
			if (Invite.Details && Invite.Details->GetLobbyId() == LobbyId)
			{
				Senders.Add(Invite.SenderId);
			}
			else
			{
				// Invites without details also land here, since their lobby cannot be compared.
				Kept.Add(std::move(Invite));
			}
		}
		Entry.Value = std::move(Kept);
		// An entry with no invites left must not stay in the map, so that a key in the store means
		// that an invite is held.
		if (Entry.Value.Num() == 0)
		{
			Emptied.Add(Entry.Key);
		}
	}
	for (const FString& Id : Emptied)
	{
		Invites->Remove(Id);
	}
	const TWeakRef<IPlatformInterface> Platform(GetPlatform());
	for (const QNV_ProductUserId Sender : Senders)
	{
		PublishInviteRemoved(Platform, Sender, Recipient);
	}
}

// Tells the platform's broker, which is separate from the LobbyInviteReceived subscribers that
// HandleInviteMessage calls. Every invite stored by StoreFetchedInvite passes through here.
void FLobbyClient::PublishInviteReceivedEvent(const FReceivedLobbyInvite& Invite)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (!Broker)
	{
		return;
	}
	// A message is rebuilt from the stored invite, because invites from a query or from start-up
	// did not arrive as one. It carries the two users and the type, and its payload is left unset.
	FMessagingMessage Message;
	Message.FromId = Invite.SenderId;
	Message.ToId = Invite.LocalUserId;
	Message.MessageType = FString(LobbyInviteMessageType);
	PublishInviteReceived(*Broker, Invite.InviteId, Message, Invite.LocalUserId);
}

// ---- Processing one invite ----

void FLobbyClient::ProcessLobbyInvite(const FLobbyInvite& Invite, FLobbyInviteCompletion Completion, bool bPublishReplaced)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// With no platform or task manager there is neither a queue nor a task to carry an answer, so
	// Completion is not invoked.
	if (!Pinned || !Tasks)
	{
		return;
	}
	if (!Invite.IsComplete())
	{
		// Posted rather than invoked here, so the caller does not get its answer before this
		// function has returned.
		PostToCallbackQueue(*Pinned, TCallable<void()>([Completion = std::move(Completion)] { Completion.Invoke(QNV_InvalidParameters, nullptr); }));
		return;
	}
	FLobbyGetLobbyViaInviteRequest Request;
	Request.Deployment = Pinned->GetDeploymentId();
	Request.UserId = Invite.To;
	Request.InviteId = Invite.Payload.InviteId;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// The callback keeps copies of Invite and Completion, as the caller's objects may be gone when
	// the fetch ends. It can run more than once, because a retry notice comes through it before
	// the final answer.
	const auto Task = MakeBackendTask<FRetrieveInviteTask>(Pinned, std::move(Request),
		FRetrieveInviteTask::FCompletion([Weak, Invite, bPublishReplaced, Completion = std::move(Completion)](const FRetrieveInviteTask::FHolder& Holder) {
			const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
			const TStrongPtr<IPlatformInterface> Platform = Self ? Self->GetPlatform() : TStrongPtr<IPlatformInterface>();
			if (!Platform)
			{
				return;
			}
			// No model means a failure or a retry notice, and the holder's code is passed on. With
			// a model the deployment decides: a lobby of another deployment gives
			// QNV_Invalid_Deployment although the fetch itself worked.
			const Lobby::Schema::FSessionPublicData* Public = Holder.GetModel();
			// A lobby of another deployment is none of this platform's.
			const QNV_EResult Result = !Public ? Holder.GetResultCode()
				: Public->Deployment == Platform->GetDeploymentId() ? QNV_Success
																	: QNV_Invalid_Deployment;
			Self->RecordUsage(ProcessInviteApi, Result);
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVLobby, Log, u"Failed to retrieve invite details from invite id. Error=%s", *ResultCodeToString(Result));
				Completion.Invoke(Result, nullptr);
				return;
			}
			// A local copy, so the pointer given to Completion is valid only during that call. It
			// does not depend on what happens to the store meanwhile.
			const FReceivedLobbyInvite Stored = Self->StoreFetchedInvite(Invite, *Public, bPublishReplaced);
			Completion.Invoke(QNV_Success, &Stored);
		}),
		u"LobbyRetrieveInviteTask");
	// The task runs with the recipient's authorization, matching the user id in the request.
	Tasks->AddProductUserAuthTask(Invite.To, Task);
}

// Replaces any invite from the same sender, adds the new one and publishes it. If the sender's
// invite a is held and b arrives, a goes and b is added; if a itself is processed again, it is
// replaced by its fresh copy and the count stays 1.
FReceivedLobbyInvite FLobbyClient::StoreFetchedInvite(const FLobbyInvite& Invite, const Lobby::Schema::FSessionPublicData& Public, bool bPublishReplaced)
{
	// The details are built from a full lobby document, so the public data is wrapped in one with
	// its other parts left at their defaults.
	Lobby::Schema::FLobbyInfoFrame Document;
	Document.PublicData = Public;
	FReceivedLobbyInvite Stored;
	Stored.InviteId = Invite.Payload.InviteId;
	Stored.Details = MakeLobbyDetailsFromDocument(Document);
	Stored.LocalUserId = Invite.To;
	Stored.SenderId = Invite.From;
	Stored.FromDisplayName = Invite.Payload.FromDisplayName;
	// Inserted before the search so that the reference exists for a first invite too. No other
	// recipient is added below, so the outer map does not move under the reference.
	THashMap<FString, TArray<FReceivedLobbyInvite>>& Invites = *ReceivedInvites.GetOrInsert(Invite.To);
	if (const FReceivedLobbyInvite* Older = FindInviteBySender(Invite.To, Invite.From))
	{
		// The older invite's whole entry goes: one recipient holds one invite per sender.
		const FString OlderId = Older->InviteId;
		// Older points into the entry about to be removed, so both its id and the whole entry are
		// copied first. The copy is what the removal events are read from.
		const TArray<FReceivedLobbyInvite> Replaced = *Invites.Find(OlderId);
		Invites.Remove(OlderId);
		// True only for invites that arrive as messages. The query and the start-up path replace
		// without a removal event.
		if (bPublishReplaced)
		{
			const TWeakRef<IPlatformInterface> Platform(GetPlatform());
			for (const FReceivedLobbyInvite& Gone : Replaced)
			{
				PublishInviteRemoved(Platform, Gone.SenderId, Gone.LocalUserId);
			}
		}
	}
	// Added after the old entry is gone: with an unchanged invite id the removal would otherwise
	// take the new invite along.
	Invites.GetOrInsert(Stored.InviteId)->Add(Stored);
	PublishInviteReceivedEvent(Stored);
	return Stored;
}

// ---- The interface ----

void FLobbyClient::SendInvite(const QNV_Lobby_SendInviteOptions& Options, void* ClientData, QNV_Lobby_OnSendInviteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// The id is read only for version 1, as the layout of another version is unknown here. It is
	// read before the version check because the refusal's callback reports it too.
	const FString LobbyId = Utf8ToFString(Options.ApiVersion == 1 ? Options.LobbyId : nullptr);
	// Captures by reference, so it serves only the refusals inside this call. The request's answer
	// below posts through its own copies.
	const auto Post = [&](QNV_EResult Result) {
		PostTextCallback(Weak, Pinned, Completion, ClientData, Result, LobbyId, &QNV_Lobby_SendInviteCallbackInfo::LobbyId);
	};
	if (!CheckApiVersion(SendInviteApi, Options.ApiVersion, QNV_LOBBY_SENDINVITE_API_LATEST))
	{
		Post(QNV_IncompatibleVersion);
		return;
	}
	if (LobbyId.IsEmpty())
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_SendInviteOptions.LobbyId reason: cannot be null or empty");
		RecordInvalidUsage(SendInviteApi);
		Post(QNV_InvalidParameters);
		return;
	}
	if (!IsValidProductUserId(Options.TargetUserId))
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_SendInviteOptions.TargetUserId reason: is not a valid Product User ID");
		RecordInvalidUsage(SendInviteApi);
		Post(QNV_InvalidParameters);
		return;
	}
	// The login check's own code goes to the game, so a user who is not logged in can be told from
	// a bad argument.
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_SendInviteOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(SendInviteApi);
		Post(Login);
		return;
	}
	const TStrongPtr<FLobbyDetails> Record = FindLobby(Options.LocalUserId, LobbyId);
	// The first reason that applies wins. A target who is already a member of a lobby without
	// invites gives QNV_InvalidParameters, not QNV_AccessDenied. The throttle comes last, so it is
	// consulted only for a request that would otherwise go out.
	const QNV_EResult Refusal = !Record                                   ? QNV_NotFound
		: Record->IsMember(Options.TargetUserId)                          ? QNV_InvalidParameters
		: !Record->GetSettings().bAllowInvites                            ? QNV_AccessDenied
		: InvitesInFlight.GetOrInsert(Options.LocalUserId)->Contains(Options.TargetUserId) ? QNV_AlreadyPending
		: !CheckThrottle(u"SendLobbyInvite", true)                        ? QNV_TooManyRequests
																		  : QNV_Success;
	if (Refusal != QNV_Success)
	{
		// These two depend on timing and are recorded under their own code; the others count as
		// invalid use of the call.
		if (Refusal == QNV_AlreadyPending || Refusal == QNV_TooManyRequests)
		{
			RecordUsage(SendInviteApi, Refusal);
		}
		else
		{
			RecordInvalidUsage(SendInviteApi);
		}
		Post(Refusal);
		return;
	}
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const QNV_ProductUserId Target = Options.TargetUserId;
	// Marked before the request goes out, so that the answer's handler finds the mark to clear.
	// Until then, a second invite from this user to the same target is refused as already pending,
	// whichever lobby it is for.
	InvitesInFlight.GetOrInsert(LocalUserId)->Add(Target);
	// True makes this an invite; RejectInvite sends the same request type with false.
	const TStrongPtr<FLobbyInviteRequest> Request = MakeStrong<FLobbyInviteRequest>(true);
	// The lock is passed along only when the record has one; otherwise the field stays unset.
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	Request->LobbyId = LobbyId;
	Request->Puid = ProductUserIdToString(Target);
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, Target, LobbyId, ClientData, Completion](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// Cleared on any outcome, since a mark left after a failure would block that target from
		// then on. Find is used so that no empty set is created for a user without one.
		if (THashSet<QNV_ProductUserId>* Targets = Self->InvitesInFlight.Find(LocalUserId))
		{
			Targets->Remove(Target);
		}
		const QNV_EResult Result = ResultOf(Outcome);
		Self->RecordUsage(SendInviteApi, Result);
		PostTextCallback(Weak, Self->GetPlatform(), Completion, ClientData, Result, LobbyId, &QNV_Lobby_SendInviteCallbackInfo::LobbyId);
	});
}

void FLobbyClient::RejectInvite(const QNV_Lobby_RejectInviteOptions& Options, void* ClientData, QNV_Lobby_OnRejectInviteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString InviteId = Utf8ToFString(Options.ApiVersion == 1 ? Options.InviteId : nullptr);
	// As in SendInvite, for refusals only: it refers to locals of this call.
	const auto Post = [&](QNV_EResult Result) {
		PostTextCallback(Weak, Pinned, Completion, ClientData, Result, InviteId, &QNV_Lobby_RejectInviteCallbackInfo::InviteId);
	};
	if (!CheckApiVersion(RejectInviteApi, Options.ApiVersion, QNV_LOBBY_REJECTINVITE_API_LATEST))
	{
		Post(QNV_IncompatibleVersion);
		return;
	}
	if (InviteId.IsEmpty())
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_RejectInviteOptions.InviteId reason: cannot be null or empty");
		RecordInvalidUsage(RejectInviteApi);
		Post(QNV_InvalidParameters);
		return;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_RejectInviteOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(RejectInviteApi);
		Post(Login);
		return;
	}
	// Only the caller's own invites: the request goes out on the holder's connection and names the
	// holder, so another local user's invite is not the caller's to reject.
	const TArray<const FReceivedLobbyInvite*> Held = GetUserInvitesById(Options.LocalUserId, InviteId);
	// An invite held by another local user ends here as well, with the same QNV_NotFound as an
	// unknown id.
	if (Held.Num() == 0)
	{
		RecordInvalidUsage(RejectInviteApi);
		Post(QNV_NotFound);
		return;
	}
	if (!CheckThrottle(u"RejectLobbyInvite", true))
	{
		RecordUsage(RejectInviteApi, QNV_TooManyRequests);
		Post(QNV_TooManyRequests);
		return;
	}
	// Copied because the answer's handler removes the stored invite, while its sender is still
	// needed below. When an id holds several invites, the last one added is used.
	const FReceivedLobbyInvite Invite = *Held[Held.Num() - 1];
	const QNV_ProductUserId LocalUserId = Invite.LocalUserId;
	const FString LobbyId = Invite.Details ? Invite.Details->GetLobbyId() : FString();
	const TStrongPtr<FLobbyInviteRequest> Request = MakeStrong<FLobbyInviteRequest>(false);
	Request->LobbyId = LobbyId;
	// Names the rejecting user, where SendInvite puts the invited one.
	Request->Puid = ProductUserIdToString(LocalUserId);
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId, InviteId, ClientData, Completion](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// Whatever the service answered, the invites to that lobby are the user's no longer.
		Self->RemoveInvitesForLobby(LocalUserId, LobbyId);
		// Worked out after the removal on purpose: the result is only reported and does not decide
		// whether the invites go.
		const QNV_EResult Result = ResultOf(Outcome);
		Self->RecordUsage(RejectInviteApi, Result);
		PostTextCallback(Weak, Self->GetPlatform(), Completion, ClientData, Result, InviteId, &QNV_Lobby_RejectInviteCallbackInfo::InviteId);
	});
	// Called without waiting for the service's answer, whereas the store is cleaned and the
	// completion posted only when that answer comes.
	NotifyLobbyInviteRejected(LocalUserId, Invite.SenderId, LobbyId, InviteId);
}

void FLobbyClient::QueryInvites(const QNV_Lobby_QueryInvitesOptions& Options, void* ClientData, QNV_Lobby_OnQueryInvitesCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Any other version reports a null user in its refusal, since the field cannot be read from an
	// unknown layout.
	const QNV_ProductUserId LocalUserId = Options.ApiVersion == 1 ? Options.LocalUserId : nullptr;
	const auto Post = [&](QNV_EResult Result) { PostQueryCallback(Weak, Pinned, Completion, ClientData, Result, LocalUserId); };
	if (!CheckApiVersion(QueryInvitesApi, Options.ApiVersion, QNV_LOBBY_QUERYINVITES_API_LATEST))
	{
		Post(QNV_IncompatibleVersion);
		return;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(Pinned, LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_QueryInvitesOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(QueryInvitesApi);
		Post(Login);
		return;
	}
	// Tested before the pending check, so a throttled call reports QNV_TooManyRequests even while
	// another query runs.
	if (!CheckThrottle(u"QueryInvites", true))
	{
		RecordUsage(QueryInvitesApi, QNV_TooManyRequests);
		Post(QNV_TooManyRequests);
		return;
	}
	// One query at a time for the whole client, not per user: a second local user's query is
	// refused as well until the first has finished.
	if (QueryInvitesState.HasValue())
	{
		RecordUsage(QueryInvitesApi, QNV_AlreadyPending);
		Post(QNV_AlreadyPending);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// Holding a value is what marks the query as running, even while the array is empty. It is set
	// after the task manager test, so that early return leaves no query marked. OnQueriedInvites
	// fills in the ids.
	QueryInvitesState = TArray<FString>();
	FLobbyGetAllLobbyInvitesRequest Request;
	Request.Deployment = Pinned->GetDeploymentId();
	Request.UserId = LocalUserId;
	const auto Task = MakeBackendTask<FRetrieveAllInvitesTask>(Pinned, std::move(Request),
		FRetrieveAllInvitesTask::FCompletion([Weak, LocalUserId, ClientData, Completion](const FRetrieveAllInvitesTask::FHolder& Holder) {
			const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const Lobby::Schema::FInvitesList* List = Holder.GetModel();
			TArray<FLobbyInvite> Invites;
			if (List)
			{
				for (const Lobby::Schema::FLobbyInvite& Entry : List->Invites)
				{
					// Entries without a sender are skipped but still count in the number passed
					// on. Three listed with one lacking a sender gives a count of 3 and two
					// invites.
					if (Entry.FromAccountId.HasValue())
					{
						FLobbyInvite Invite;
						Invite.From = ProductUserIdFromString(Entry.FromAccountId.Get());
						Invite.To = ProductUserIdFromString(Entry.ToAccountId);
						Invite.Payload.InviteId = Entry.InviteId;
						Invites.Add(std::move(Invite));
					}
				}
			}
			const QNV_EResult Result = Holder.GetResultCode();
			// Only a failed fetch of the list is recorded here; the query as a whole is recorded
			// when it finishes.
			if (!List)
			{
				RecordApiUsageForResult(Self->GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(RetrieveInvitesApi), Result);
			}
			// Having a list counts as success. Without one, the holder's code goes on, which may
			// be a retry notice with the final answer still to come.
			Self->OnQueriedInvites(LocalUserId, List ? QNV_Success : Result, List ? List->Invites.Num() : 0, Invites, ClientData, Completion);
		}),
		u"LobbyRetrieveAllInvitesTask");
	Tasks->AddProductUserAuthTask(LocalUserId, Task);
}

// Drops held invites that are no longer listed, then resolves each complete listed one. The query
// finishes when the last of them has been answered.
void FLobbyClient::OnQueriedInvites(QNV_ProductUserId LocalUserId, QNV_EResult Result, int32 NumListed, const TArray<FLobbyInvite>& Invites,
	void* ClientData, QNV_Lobby_OnQueryInvitesCallback Completion)
{
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Uses this directly, so it may run only while the client is alive. The completion below pins
	// the client through Weak before calling its copy of Finish.
	const auto Finish = [this, Weak, LocalUserId, ClientData, Completion](QNV_EResult Final) {
		// After a retry notice the state must stay set, or a second query could start before the
		// first has its final answer.
		if (Final != QNV_OperationWillRetry)
		{
			QueryInvitesState.Unset();
		}
		RecordUsage(QueryInvitesApi, Final);
		PostQueryCallback(Weak, GetPlatform(), Completion, ClientData, Final, LocalUserId);
	};
	if (Result != QNV_Success)
	{
		// A retry notice reaches the game as it is; the query stays running for the final answer.
		if (Result != QNV_OperationWillRetry)
		{
			QNV_LOG(LogQNVLobby, Log, u"Failed to retrieve invite details for user %s. Error=%s", *AbbreviateProductUserId(LocalUserId),
				*ResultCodeToString(Result));
		}
		Finish(Result);
		return;
	}
	if (NumListed == 0)
	{
		Finish(QNV_Success);
		return;
	}
	// Held invites the service no longer lists are gone.
	if (THashMap<FString, TArray<FReceivedLobbyInvite>>* Held = ReceivedInvites.Find(LocalUserId))
	{
		// Built from every listed invite, incomplete ones too, so an invite is not dropped just
		// because its listing lacks a valid user id.
		THashSet<FString> Listed;
		for (const FLobbyInvite& Invite : Invites)
		{
			Listed.Add(Invite.Payload.InviteId);
		}
		// Gathered first, because removing while walking the map would disturb the walk.
		TArray<FString> Stale;
		for (const auto& Entry : *Held)
		{
			if (!Listed.Contains(Entry.Key))
			{
				Stale.Add(Entry.Key);
			}
		}
		const TWeakRef<IPlatformInterface> Platform(GetPlatform());
		for (const FString& Id : Stale)
		{
			// Copied out because Remove destroys the entry whose senders the events still need.
			const TArray<FReceivedLobbyInvite> Removed = *Held->Find(Id);
			Held->Remove(Id);
			for (const FReceivedLobbyInvite& Gone : Removed)
			{
				PublishInviteRemoved(Platform, Gone.SenderId, Gone.LocalUserId);
			}
		}
	}
	// Pointers into Invites, which the caller keeps alive for this call. ProcessLobbyInvite copies
	// the invite, so nothing later relies on them.
	TArray<const FLobbyInvite*> Complete;
	for (const FLobbyInvite& Invite : Invites)
	{
		if (Invite.IsComplete())
		{
			Complete.Add(&Invite);
		}
	}
	// Differs from an empty list: none listed is a success, but two listed with neither usable is
	// reported as QNV_UnrecognizedResponse.
	if (Complete.Num() == 0)
	{
		Finish(QNV_UnrecognizedResponse);
		return;
	}
	// All ids go in before the first fetch starts. Adding them one by one in the loop below would
	// let an early answer empty the list and finish the query too soon.
	for (const FLobbyInvite* Invite : Complete)
	{
		QueryInvitesState.Get().Add(Invite->Payload.InviteId);
	}
	for (const FLobbyInvite* Invite : Complete)
	{
		const FString InviteId = Invite->Payload.InviteId;
		ProcessLobbyInvite(*Invite, [Weak, InviteId, Finish](QNV_EResult Processed, const FReceivedLobbyInvite*) {
			const TStrongPtr<FLobbyClient> Self = Weak.Acquire();
			// A retry notice does not count, as that invite's final answer is still due. No state
			// means that the query has already finished.
			if (!Self || Processed == QNV_OperationWillRetry || !Self->QueryInvitesState.HasValue())
			{
				return;
			}
			// Each invite counts once, whatever its lobby's fetch gave: the query succeeds without the
			// invites whose lobby could not be read.
			TArray<FString>& Waiting = Self->QueryInvitesState.Get();
			// Takes out one occurrence, so an id listed twice is waited for twice. From a and b,
			// the answer for a leaves b, and the answer for b empties the list and finishes the
			// query.
			Waiting.RemoveSingle(InviteId);
			if (Waiting.Num() == 0)
			{
				Finish(QNV_Success);
			}
		}, false);
	}
}

uint32 FLobbyClient::GetInviteCount(const QNV_Lobby_GetInviteCountOptions& Options) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_GetInviteCount";
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_GETINVITECOUNT_API_LATEST))
	{
		return 0;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_GetInviteCountOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(Function);
		return 0;
	}
	// Sums the invites in each entry rather than counting entries, because one id may hold
	// several. This keeps the count in step with the indexes that GetInviteIdByIndex accepts.
	uint32 Count = 0;
	if (const THashMap<FString, TArray<FReceivedLobbyInvite>>* Invites = ReceivedInvites.Find(Options.LocalUserId))
	{
		for (const auto& Entry : *Invites)
		{
			Count += static_cast<uint32>(Entry.Value.Num());
		}
	}
	return Count;
}

QNV_EResult FLobbyClient::GetInviteIdByIndex(const QNV_Lobby_GetInviteIdByIndexOptions& Options, char* OutBuffer, int32_t* InOutLength) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_GetInviteIdByIndex";
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_GETINVITEIDBYINDEX_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	if (const QNV_EResult Login = ValidateLoggedInProductUser(GetPlatform(), Options.LocalUserId); Login != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_GetInviteIdByIndexOptions.LocalUserId reason: is not a valid Product User ID, Result: %s",
			*ResultCodeToString(Login));
		RecordInvalidUsage(Function);
		return Login;
	}
	// Numbers the invites across all entries in the order of the walk. With entries of two and one
	// invites, indexes 0 and 1 fall in the first and index 2 in the second. Adding or removing an
	// invite may shift them.
	uint32 Index = 0;
	if (const THashMap<FString, TArray<FReceivedLobbyInvite>>* Invites = ReceivedInvites.Find(Options.LocalUserId))
	{
		for (const auto& Entry : *Invites)
		{
			for (const FReceivedLobbyInvite& Invite : Entry.Value)
			{
				if (Index++ == Options.Index)
				{
					// The buffer rules are those of CopyStringToCallerBuffer, and its result goes
					// back unchanged.
					return CopyStringToCallerBuffer(Invite.InviteId, OutBuffer, InOutLength, InviteIdLimit);
				}
			}
		}
	}
	// Reached for an index at or past the count, and also when the user has no entry in the store.
	return QNV_NotFound;
}

QNV_EResult FLobbyClient::CopyLobbyDetailsHandleByInviteId(const QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions& Options,
	QNV_HLobbyDetails* OutHandle) const
{
	constexpr const TCHAR* Function = u"QNV_Lobby_CopyLobbyDetailsHandleByInviteId";
	*OutHandle = nullptr;
	if (!CheckApiVersion(Function, Options.ApiVersion, QNV_LOBBY_COPYLOBBYDETAILSHANDLEBYINVITEID_API_LATEST))
	{
		return QNV_IncompatibleVersion;
	}
	const FString InviteId = Utf8ToFString(Options.InviteId);
	if (InviteId.IsEmpty())
	{
		QNV_LOG(LogQNVLobby, Error, u"Invalid parameter QNV_Lobby_CopyLobbyDetailsHandleByInviteIdOptions.InviteId reason: cannot be null or empty");
		RecordInvalidUsage(Function);
		return QNV_InvalidParameters;
	}
	// The options name no local user, so the invites of all of them are searched and no login
	// check is made.
	const TArray<const FReceivedLobbyInvite*> Found = CollectInvitesById(InviteId);
	if (Found.Num() == 0)
	{
		RecordInvalidUsage(Function);
		return QNV_NotFound;
	}
	*OutHandle = MakeLobbyDetailsHandle(Found[Found.Num() - 1]->Details);
	// When several invites share the id, the handle is made from the last one found.
	return QNV_Success;
}

// Returns the id to remove the subscription with, or 0 when the version is refused.
uint64 FLobbyClient::AddNotifyLobbyInviteReceived(
	const QNV_Lobby_AddNotifyLobbyInviteReceivedOptions& Options, void* ClientData, QNV_Lobby_OnLobbyInviteReceivedCallback Notification)
{
	if (!CheckApiVersion(u"QNV_Lobby_AddNotifyLobbyInviteReceived", Options.ApiVersion, QNV_LOBBY_ADDNOTIFYLOBBYINVITERECEIVED_API_LATEST))
	{
		return 0;
	}
	// ClientData is kept as a bare pointer, so what it points to must stay valid until the
	// subscription is removed.
	return LobbyInviteReceived.Add([ClientData, Notification](const QNV_Lobby_LobbyInviteReceivedCallbackInfo* Info) {
		// Subscribers share one info, so each gets a copy that carries its own ClientData. The
		// copy is shallow: its InviteId still points to the broadcaster's text and must not be
		// kept after the callback.
		QNV_Lobby_LobbyInviteReceivedCallbackInfo Copy = *Info;
		Copy.ClientData = ClientData;
		Notification(&Copy);
	});
}
} // namespace Zelk::Farlink
