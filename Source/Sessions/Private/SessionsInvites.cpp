// Received invites: pushed ones and the one the process was started with, each resolved into the
// session it names and kept for its recipient.
#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/InviteEvents.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"

#include <utility>

namespace Zelk::Farlink
{
// The sender's display name is not required. RetrieveSessionInvite answers QNV_InvalidParameters
// when this is false, and StartInviteQuery uses it to drop listed entries it cannot resolve.
bool FSessionInviteInfo::IsValid() const
{
	return !Payload.InviteId.IsEmpty() && IsValidProductUserId(Sender) && IsValidProductUserId(Recipient);
}

// Turns a pushed message into a stored invite in two steps: the payload gives the invite id, then
// RetrieveSessionInvite asks the backend for the session behind it. Subscribers hear of the invite
// after that second step succeeds, so a payload that cannot be read ends here with a failure entry
// in the usage metric.
void FSessionsClient::HandleInviteMessage(const FMessagingMessage& Message)
{
	FSessionInviteInfo Info;
	const bool bRead = ParseInvitePayload(Message.Payload.GetBytes(), Info.Payload);
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::SessionInviteMessages, FString(ComponentName), FString(u"SessionInviteParsing"),
		bRead ? EApiUsageKind::Success : EApiUsageKind::Failure);
	if (!bRead)
	{
		return;
	}
	// The two user ids come from the message envelope, not from the parsed payload.
	Info.Sender = static_cast<QNV_ProductUserId>(Message.FromId);
	Info.Recipient = static_cast<QNV_ProductUserId>(Message.ToId);
	// The answer arrives later, when the client may already be gone, so the lambda holds a weak
	// reference and acquires it before use.
	RetrieveSessionInvite(Info, [Weak = SelfWeak](QNV_EResult Result, const FSessionInvite* Invite) {
		const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
		if (Self && Result == QNV_Success && Invite)
		{
			Self->NotifyInviteReceived(Invite->Recipient, Invite->Sender, Invite->InviteId);
		}
	});
}

// Shared path for pushed invites, the startup invite and invite queries. It fetches the session an
// invite names, stores the result in place of an older invite from the same sender, announces it
// through the broker, and then runs the continuation. The continuation gets a null invite with any
// result other than success.
void FSessionsClient::RetrieveSessionInvite(const FSessionInviteInfo& Info, FInviteContinuation&& Continuation)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	if (!Info.IsValid())
	{
		// Posted rather than invoked here, so that the caller has returned before its continuation
		// runs, as with an answer from the backend.
		PostToCallbackQueue(*Pinned, TCallable<void()>([Continuation = std::move(Continuation)] { Continuation.Invoke(QNV_InvalidParameters, nullptr); }));
		return;
	}
	FSessionsGetSessionViaInviteRequest Request;
	Request.UserId = Info.Recipient;
	Request.InviteId = Info.Payload.InviteId;
	// Info is captured by value because the caller's object is usually a local that is gone by the
	// time the task completes.
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FSessionRetrieveInviteTask::FCompletion([Weak = SelfWeak, Info, Continuation = std::move(Continuation)](
													const FSessionRetrieveInviteTask::FHolder& Holder) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const FSessionModel* Model = Holder.GetModel();
			// A missing model covers QNV_OperationWillRetry as well as final failures, so
			// continuations can see that code and must decide for themselves whether to wait for a
			// later answer.
			if (!Model)
			{
				const QNV_EResult Result = Holder.GetResultCode();
				QNV_LOG(LogQNVSessions, Log, u"Failed to retrieve invite details from invite id. Error=%s", *ResultCodeToString(Result));
				Self->RecordUsage(u"QNV_Sessions_ProcessSessionInvite", Result);
				Continuation.Invoke(Result, nullptr);
				return;
			}
			Self->RecordUsage(u"QNV_Sessions_ProcessSessionInvite", QNV_Success);
			FSessionInvite Invite;
			Invite.InviteId = Info.Payload.InviteId;
			Invite.Sender = Info.Sender;
			Invite.Recipient = Info.Recipient;
			Invite.SenderName = Info.Payload.FromDisplayName;
			ApplySessionModel(*Model, Invite.Session);
			// A recipient keeps one invite per sender: if B invited A with id 1 and then with id
			// 2, id 1 is removed, with its removal event, before id 2 is stored.
			if (const FSessionInvite* Older = Self->FindInviteFromSender(Info.Recipient, Info.Sender))
			{
				// The id is copied because Older points at the stored invite, which RemoveInvite
				// erases while still using the id it was given.
				Self->RemoveInvite(Info.Recipient, FString(Older->InviteId));
			}
			// Stored before the broker event and the continuation, so that a listener reacting to
			// either can already look the invite up.
			Self->StoreInvite(Invite);
			if (const TStrongPtr<IPlatformInterface> Platform = Self->GetPlatform())
			{
				if (const TStrongPtr<FSubscriptionBroker> Broker = Platform->GetSubscriptionBroker())
				{
					// The message is rebuilt from Info, since an invite that came from a query or
					// the command line had no pushed message. Its payload stays unset; the invite
					// id is passed separately.
					FMessagingMessage Message;
					Message.FromId = Info.Sender;
					Message.ToId = Info.Recipient;
					Message.MessageType = FString(InviteMessageType);
					PublishInviteReceived(*Broker, Invite.InviteId, Message, Info.Recipient);
				}
			}
			// Invite is a local of this completion, so the pointer is good only during the call; a
			// continuation that needs the data later must copy it.
			Continuation.Invoke(QNV_Success, &Invite);
		}));
	QueueBackendTask(Info.Recipient, Task);
}

// Does nothing, and publishes nothing, when the user has no invites or the id is unknown, so the
// removal event goes out once per invite actually erased.
void FSessionsClient::RemoveInvite(QNV_ProductUserId LocalUserId, const FString& InviteId)
{
	THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(LocalUserId);
	const FSessionInvite* Invite = Invites ? Invites->Find(InviteId) : nullptr;
	if (!Invite)
	{
		return;
	}
	// Read before the erase, because Invite points into the map and dangles once the entry is
	// removed.
	const QNV_ProductUserId Sender = Invite->Sender;
	Invites->Remove(InviteId);
	PublishInviteRemoved(TWeakRef<IPlatformInterface>(GetPlatform()), Sender, LocalUserId);
}

// Resolves the invite the process was started with, once its recipient is the given user. For
// another user the pending invite is left in place, so a later call with the right id can still
// pick it up.
void FSessionsClient::ResolveStartupInvite(QNV_ProductUserId UserId)
{
	if (!PendingStartupInvite.HasValue() || !PendingStartupInvite.Get().IsValid() || PendingStartupInvite.Get().ToUserId != UserId)
	{
		return;
	}
	const FSessionCommandlineInvite& Pending = PendingStartupInvite.Get();
	FSessionInviteInfo Info;
	Info.Sender = Pending.FromUserId;
	Info.Recipient = Pending.ToUserId;
	// Only the id is carried over, so the stored invite has no sender name from this path.
	Info.Payload.InviteId = Pending.Payload.InviteId;
	RetrieveSessionInvite(Info, [Weak = SelfWeak](QNV_EResult Result, const FSessionInvite* Invite) {
		const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// Cleared on whatever answer comes first, success or not, so a later call does not resolve
		// the same invite again.
		Self->PendingStartupInvite.Unset();
		if (Result != QNV_Success || !Invite)
		{
			// A retry code is not final, so it is not logged as a failure; the continuation is
			// still held by the task for the next answer.
			if (Result != QNV_OperationWillRetry)
			{
				QNV_LOG(LogQNVSessions, Warning, u"Failed to resolve the command line invite %s", *ResultCodeToString(Result));
			}
			return;
		}
		// Reported as accepted, not as received: the user already chose this invite by starting
		// the process with it.
		Self->NotifyInviteAccepted(Invite->Recipient, Invite->Sender, Invite->Session.SessionId, Invite->InviteId);
	});
}
} // namespace Zelk::Farlink

namespace Zelk::Farlink
{
// Forwards an accept made in the UI to the subscribers. With none registered nobody could act on
// it, so a join result of QNV_NotImplemented is broadcast for the session instead.
void FSessionsClient::OnSessionInviteAccepted(
	QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FString& SessionId, const FString& InviteId)
{
	if (HasInviteAcceptedSubscribers())
	{
		NotifyInviteAccepted(LocalUserId, TargetUserId, SessionId, InviteId);
		return;
	}
	QNV_LOG(LogQNVSessions, Warning,
		u"Invite accepted rejected. QNV_Sessions_AddNotifySessionInviteAccepted must be called to support this UI event.");
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The conditional keeps a missing platform from being dereferenced; it yields an empty broker
	// pointer and the broadcast is skipped.
	if (const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>())
	{
		Broker->Broadcast(FSessionJoinResultEvent{SessionId, QNV_NotImplemented});
	}
}

// Looks up the session by id before telling subscribers, who receive just the user and the UI
// event id. Failures are acknowledged to the UI under that same event id: QNV_NotImplemented
// without subscribers, otherwise the lookup's result.
void FSessionsClient::OnJoinSessionAccepted(QNV_ProductUserId LocalUserId, const FString& SessionId, uint64 UiEventId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!HasJoinAcceptedSubscribers())
	{
		QNV_LOG(LogQNVSessions, Warning,
			u"Join accepted rejected. QNV_Sessions_AddNotifyJoinSessionAccepted must be called to support this UI event.");
		if (Pinned)
		{
			PublishUiEventAcknowledged(*Pinned, UiEventId, QNV_NotImplemented);
		}
		return;
	}
	if (!Pinned)
	{
		return;
	}
	FSessionsGetSessionRequest Request;
	Request.SessionId = SessionId;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FFindSessionByIdTask::FCompletion([Weak = SelfWeak, LocalUserId, UiEventId](const FFindSessionByIdTask::FHolder& Holder) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			const QNV_EResult Result = Holder.GetResultCode();
			// On a retry the event is left unacknowledged, because the completion runs again with
			// the real outcome.
			if (!Self || Result == QNV_OperationWillRetry)
			{
				return;
			}
			const FSessionDocument* Document = Holder.GetModel();
			if (!Document)
			{
				if (const TStrongPtr<IPlatformInterface> Platform = Self->GetPlatform())
				{
					// A session the user may not see is reported as not found; other codes pass
					// through unchanged.
					PublishUiEventAcknowledged(*Platform, UiEventId, Result == QNV_Sessions_NotAllowed ? QNV_NotFound : Result);
				}
				return;
			}
			const TStrongPtr<FSessionDetails> Details = MakeStrong<FSessionDetails>();
			ApplySessionModel(Document->publicData, *Details);
			// Must come before the notification: subscribers are handed only UiEventId and need
			// the details already stored under it.
			Self->StoreUiEventSession(LocalUserId, UiEventId, Details);
			Self->NotifyJoinAccepted(LocalUserId, UiEventId);
		}));
	QueueBackendTask(LocalUserId, Task);
}
} // namespace Zelk::Farlink

namespace Zelk::Farlink
{
// Sends an invite to the session in Record. The request copies what it needs from Record, so the
// caller need not keep it alive until Completion runs; ClientData is handed back untouched.
void FSessionsClient::SendInviteToUser(QNV_ProductUserId LocalUserId, QNV_ProductUserId TargetUserId, const FActiveSessionDetails& Record,
	void* ClientData, QNV_Sessions_OnSendInviteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	FSessionsInvitePlayerRequest Request;
	Request.SessionId = Record.Details.SessionId;
	Request.From = LocalUserId;
	Request.To = TargetUserId;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FSessionSendInviteTask::FCompletion([Weak = SelfWeak, ClientData, Completion](const FSessionSendInviteTask::FHolder& Holder) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			const QNV_EResult Result = Holder.GetResultCode();
			Self->RecordUsage(u"QNV_Sessions_SendInvite", Result);
			const QNV_Sessions_SendInviteCallbackInfo Info{Result, ClientData};
			Completion(&Info);
		}));
	QueueBackendTask(LocalUserId, Task);
}

// Declines an invite at the backend and drops the local copy only if that succeeds, so after a
// failure the invite is still there to be rejected again.
void FSessionsClient::RejectInviteRecord(const FSessionInvite& Invite, void* ClientData, QNV_Sessions_OnRejectInviteCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The route names the session the invite is to; the invite's own id names no session there.
	FSessionsDeclineInviteRequest Request;
	Request.SessionId = Invite.Session.SessionId;
	Request.UserId = Invite.Recipient;
	// Copied out of Invite because the reference may point at a stored entry that is gone when the
	// answer arrives.
	const QNV_ProductUserId LocalUserId = Invite.Recipient;
	const FString InviteId = Invite.InviteId;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FSessionRejectInviteTask::FCompletion(
			[Weak = SelfWeak, LocalUserId, InviteId, ClientData, Completion](const FSessionRejectInviteTask::FHolder& Holder) {
				const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
				if (!Self)
				{
					return;
				}
				const QNV_EResult Result = Holder.GetResultCode();
				// A query may have removed the invite meanwhile.
				if (Result == QNV_Success && Self->FindInvite(LocalUserId, InviteId))
				{
					Self->RemoveInvite(LocalUserId, InviteId);
				}
				Self->RecordUsage(u"QNV_Sessions_RejectInvite", Result);
				const QNV_Sessions_RejectInviteCallbackInfo Info{Result, ClientData};
				Completion(&Info);
			}));
	QueueBackendTask(LocalUserId, Task);
}

// Common exit for the answers StartInviteQuery handles: records the result, then posts the
// caller's callback to the queue instead of running it inside the task's completion.
void FSessionsClient::FinishInviteQuery(
	QNV_EResult Result, QNV_ProductUserId LocalUserId, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion)
{
	RecordUsage(u"QNV_Sessions_QueryInvites", Result);
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Completion, ClientData, Result, LocalUserId] {
		// Tested again when the posted call runs, since the client can be destroyed between
		// posting and running; the callback is then dropped.
		if (!Weak.Acquire())
		{
			return;
		}
		const QNV_Sessions_QueryInvitesCallbackInfo Info{Result, ClientData, LocalUserId};
		Completion(&Info);
	}));
}

// Runs in two stages. One request lists the user's invites, then RetrieveSessionInvite resolves
// each usable one. PendingInviteQuery holds the ids still unanswered, and the query finishes when
// it runs empty.
void FSessionsClient::StartInviteQuery(QNV_ProductUserId LocalUserId, void* ClientData, QNV_Sessions_OnQueryInvitesCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// Set before the request is queued, because the completion adds ids to this list and later
	// answers take a missing list to mean the query is over.
	PendingInviteQuery = TArray<FString>();
	FSessionsGetAllInvitesRequest Request;
	Request.UserId = LocalUserId;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FSessionRetrieveAllInvitesTask::FCompletion(
			[Weak = SelfWeak, LocalUserId, ClientData, Completion](const FSessionRetrieveAllInvitesTask::FHolder& Holder) {
				const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
				if (!Self)
				{
					return;
				}
				const FSessionInviteList* Answer = Holder.GetModel();
				if (!Answer)
				{
					const QNV_EResult Failure = Holder.GetResultCode();
					Self->RecordUsage(u"QNV_Sessions_RetrieveInvites", Failure);
					// On a retry the list stays set, since the same completion will run again and
					// fill it through Get().
					if (Failure != QNV_OperationWillRetry)
					{
						QNV_LOG(LogQNVSessions, Log, u"Failed to retrieve invite details for user %s. Error=%s",
							*AbbreviateProductUserId(LocalUserId), *ResultCodeToString(Failure));
						Self->PendingInviteQuery.Unset();
					}
					return Self->FinishInviteQuery(Failure, LocalUserId, ClientData, Completion);
				}
				if (Answer->invites.Num() == 0)
				{
					Self->PendingInviteQuery.Unset();
					return Self->FinishInviteQuery(QNV_Success, LocalUserId, ClientData, Completion);
				}
				// Stored invites the service no longer lists are gone.
				TArray<FString> Stale;
				// Ids are gathered first and removed afterwards, because RemoveInvite erases from
				// the map being walked here. With A and B stored and B and C listed, Stale holds
				// just A; C is fetched further down.
				if (const THashMap<FString, FSessionInvite>* Stored = Self->ReceivedInvites.Find(LocalUserId))
				{
					for (const auto& Entry : *Stored)
					{
						bool bListed = false;
						for (const FSessionInviteModel& Listed : Answer->invites)
						{
							bListed = bListed || Listed.inviteId == Entry.Value.InviteId;
						}
						if (!bListed)
						{
							Stale.Add(Entry.Value.InviteId);
						}
					}
				}
				for (const FString& InviteId : Stale)
				{
					Self->RemoveInvite(LocalUserId, InviteId);
				}
				TArray<FSessionInviteInfo> Valid;
				for (const FSessionInviteModel& Listed : Answer->invites)
				{
					FSessionInviteInfo Info;
					Info.Payload.InviteId = Listed.inviteId;
					// The sender is optional in the answer. Without one Info.Sender keeps its
					// default, and IsValid decides below whether the entry is kept.
					if (Listed.fromAccountId.HasValue() && !Listed.fromAccountId.Get().IsEmpty())
					{
						Info.Sender = ProductUserIdFromString(Listed.fromAccountId.Get());
					}
					if (!Listed.toAccountId.IsEmpty())
					{
						Info.Recipient = ProductUserIdFromString(Listed.toAccountId);
					}
					if (Info.IsValid())
					{
						Valid.Add(std::move(Info));
					}
				}
				// The service listed invites but none had usable ids, which is reported as a bad
				// response and not as an empty result.
				if (Valid.Num() == 0)
				{
					Self->PendingInviteQuery.Unset();
					return Self->FinishInviteQuery(QNV_UnrecognizedResponse, LocalUserId, ClientData, Completion);
				}
				// The whole list is filled before the first retrieval starts. Otherwise an early
				// answer could empty it and finish the query while other invites were still to be
				// requested.
				for (const FSessionInviteInfo& Info : Valid)
				{
					Self->PendingInviteQuery.Get().Add(Info.Payload.InviteId);
				}
				for (const FSessionInviteInfo& Info : Valid)
				{
					Self->RetrieveSessionInvite(Info, [Weak, InviteId = Info.Payload.InviteId, LocalUserId, ClientData, Completion](
														  QNV_EResult Result, const FSessionInvite*) {
						const TStrongPtr<FSessionsClient> Client = Weak.Acquire();
						// A retry leaves the id pending until its final answer. A missing list
						// means the query has already finished, so late answers must not complete
						// it again.
						if (!Client || Result == QNV_OperationWillRetry || !Client->PendingInviteQuery.HasValue())
						{
							return;
						}
						TArray<FString>& Pending = Client->PendingInviteQuery.Get();
						// A failed retrieval counts as answered too. With A and B pending, an
						// error for A leaves B, and B's answer empties the list and finishes with
						// QNV_Success.
						for (int32 Index = 0; Index < Pending.Num(); ++Index)
						{
							if (Pending[Index] == InviteId)
							{
								Pending.RemoveAt(Index);
								// One entry goes per answer, so an id listed twice waits for both
								// of its answers.
								break;
							}
						}
						if (Pending.Num() == 0)
						{
							// Unset before finishing, so that the list no longer marks a query as
							// running when the caller's callback is posted.
							Client->PendingInviteQuery.Unset();
							Client->FinishInviteQuery(QNV_Success, LocalUserId, ClientData, Completion);
						}
					});
				}
			}));
	QueueBackendTask(LocalUserId, Task);
}
} // namespace Zelk::Farlink
