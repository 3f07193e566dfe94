// Filling and refreshing the cache: the friends query and its summary merge, the block-list fetch,
// and the handlers of the friends service's pushed messages.
#include "Friends/FriendClient.h"

#include "AuthClient.h"
#include "Containers/HashSet.h"
#include "FriendsPayloads.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/TaskManager.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* QueryFriendsApiName = u"QNV_Friends_QueryFriends";

// The handle of an account-id text the service sent; null (with a Warning) for an empty text,
// which names no account.
QNV_ZelkAccountId ListedAccount(const FString& Text, const TCHAR* ListName)
{
	if (Text.IsEmpty())
	{
		QNV_LOG(LogQNVFriends, Warning, u"Skipped an entry of the %s without an account id", ListName);
		return nullptr;
	}
	return ZelkAccountIdFromString(Text);
}
} // namespace

QNV_EResult QueryFriendsTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FFriendGetSummaryRequest Params;
	Params.AccountId = GetLocalUserId();
	// A weak reference, so the pending callback neither keeps the task alive nor touches it once
	// it is gone. The downcast in the callback holds because the reference was made from this very
	// object.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FFriendGetSummaryRequest::FHolder&)> OnDone([WeakThis](FFriendGetSummaryRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryFriendsTask&>(*Task).OnResult(Holder);
		}
	});
	// Pinned is tested first, so Build is never handed a null platform. A platform that is gone
	// ends the task with the same code as a failed Build.
	if (!Pinned || !FFriendGetSummaryRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void QueryFriendsTask::OnResult(FFriendGetSummaryRequest::FHolder& Holder)
{
	// True means the task has ended or will try again, so there is nothing to deliver yet. The
	// model is dereferenced only after this test.
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// Index 0 carries the summary and index 1 an error code; OnQueryFriendsComplete tells them
	// apart by that index. The result is stored before the state becomes Succeeded, so whatever
	// reacts to that state finds it in place.
	Result = FResult(TOneOfIndex<0>{}, std::move(*Holder.GetModel()));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

QNV_EResult QueryBlockListTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	FFriendGetBlockListRequest Params;
	Params.AccountId = GetLocalUserId();
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FFriendGetBlockListRequest::FHolder&)> OnDone([WeakThis](FFriendGetBlockListRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryBlockListTask&>(*Task).OnResult(Holder);
		}
	});
	if (!Pinned || !FFriendGetBlockListRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	return QNV_Success;
}

void QueryBlockListTask::OnResult(FFriendGetBlockListRequest::FHolder& Holder)
{
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	TArray<FString> Ids;
	Ids.Reserve(Holder.GetModel()->Num());
	// The id texts are moved out, which uses up the holder's model. Empty texts are kept at this
	// stage; OnQueryBlockListComplete drops them through ListedAccount.
	for (Friend::Schema::FBlockListEntry& Entry : *Holder.GetModel())
	{
		Ids.Add(std::move(Entry.AccountId));
	}
	Result = FResult(TOneOfIndex<0>{}, std::move(Ids));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

void FFriendClient::QueryFriends(const QNV_Friends_QueryFriendsOptions& Options, void* ClientData, QNV_Friends_OnQueryFriendsCallback Completion)
{
	// Read ahead of the version check because the completion info carries it on every path, the
	// refusals included.
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	// Captures by value, since a copy outlives this call inside the queued task. Info lives on the
	// stack, so the application's function may use the pointer only until it returns.
	const auto Complete = [ClientData, Completion, LocalUserId](QNV_EResult Code) {
		const QNV_Friends_QueryFriendsCallbackInfo Info{Code, ClientData, LocalUserId};
		Completion(&Info);
	};
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVFriends, QueryFriendsApiName, Options.ApiVersion);
		RecordUsage(QueryFriendsApiName, static_cast<int32>(EApiUsageKind::InvalidUsage));
		Complete(QNV_IncompatibleVersion);
		return;
	}
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId);
	if (Valid != QNV_Success)
	{
		RecordUsage(QueryFriendsApiName, static_cast<int32>(EApiUsageKind::InvalidUsage));
		Complete(Valid);
		return;
	}
	// Comes last, so a call refused for its version or its account never reaches the throttle. All
	// three refusals complete inside this call, while an accepted query completes from its task.
	if (!CheckThrottle(FString(u"QueryFriends"), true))
	{
		RecordUsage(QueryFriendsApiName, static_cast<int32>(EApiUsageKind::Throttled));
		Complete(QNV_TooManyRequests);
		return;
	}
	QueryFriendsForUser(LocalUserId, FFriendsResultCompletion(Complete));
}

void FFriendClient::QueryFriendsForUser(QNV_ZelkAccountId LocalUserId, FFriendsResultCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	// The task holds the client weakly, so a query still in flight does not prolong the client's
	// life. LocalUserId travels along to tell the completion whose cache to merge into.
	Tasks->AddUserAuthTask(LocalUserId, MakeBackendTask<QueryFriendsTask>(Pinned, LocalUserId,
		QueryFriendsTask::FCompletion([WeakSelf = Self, LocalUserId, Done = std::move(Completion)](const QueryFriendsTask::FResult& Result) {
			if (const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire())
			{
				Client->OnQueryFriendsComplete(LocalUserId, Result, Done);
			}
		})));
}

// Merges a summary into the account's cache: the block list is replaced, each listed account gets
// its status, and accounts cached before but no longer listed become NotFriends. For example, with
// A, B and C cached and a summary that lists friend B and incoming invite D, Listed is B and D, so
// A and C are cleared.
void FFriendClient::OnQueryFriendsComplete(QNV_ZelkAccountId LocalUserId, const QueryFriendsTask::FResult& Result,
	const FFriendsResultCompletion& Completion)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		RecordUsageForResult(QueryFriendsApiName, *Code);
		Completion.Invoke(*Code);
		return;
	}
	RecordUsage(QueryFriendsApiName, static_cast<int32>(EApiUsageKind::Success));
	// Held while the merge runs: a subscriber may log the account out meanwhile.
	TStrongPtr<FFriendsUserState> Held;
	if (const TStrongPtr<FFriendsUserState>* Existing = UserStates.Find(LocalUserId))
	{
		Held = *Existing;
	}
	if (!Held)
	{
		// The account logged out while the query ran: its friends are not brought back.
		Completion.Invoke(QNV_Success);
		return;
	}
	FFriendsUserState& State = *Held;
	const Friend::Schema::FGetSummaryExtractedResult200& Summary = *Result.GetIf<0>();
	// Read before the flag is set at the end, so the first summary fills the cache without
	// notifying. Pushed messages do not look at this flag and notify even before a query.
	const bool bNotify = State.bFriendsQueried;
	// A copy, because the SetFriendStatus calls below can change FriendOrder while the last loop
	// walks it. Taken before the merge, it names just the accounts that were cached beforehand.
	const TArray<QNV_ZelkAccountId> Stale = State.FriendOrder;
	THashSet<QNV_ZelkAccountId> Listed;
	const int32 Incoming = Summary.Incoming.HasValue() ? Summary.Incoming.Get().Num() : 0;
	const int32 Outgoing = Summary.Outgoing.HasValue() ? Summary.Outgoing.Get().Num() : 0;
	// Sized as if each entry named a different account: 10 friends, 2 outgoing invites and no
	// incoming list reserve 12.
	State.Friends.Reserve(Summary.Friends.Num() + Incoming + Outgoing);
	Listed.Reserve(Summary.Friends.Num() + Incoming + Outgoing);

	// Replaced before any status is written, so a subscriber notified during the merge already
	// finds the new block list. A summary without a block list leaves it empty, and it still
	// counts as fetched.
	State.BlockList.Reset();
	if (Summary.BlockList.HasValue())
	{
		for (const Friend::Schema::FBlockListEntry& Entry : Summary.BlockList.Get())
		{
			if (const QNV_ZelkAccountId Blocked = ListedAccount(Entry.AccountId, u"block list"))
			{
				State.BlockList.Add(Blocked);
			}
		}
	}
	State.bBlockListFetched = true;

	for (const Friend::Schema::FFriendSummaryEntry& Item : Summary.Friends)
	{
		const QNV_ZelkAccountId Target = ListedAccount(Item.AccountId, u"friends summary");
		if (!Target)
		{
			continue;
		}
		// State is passed so that the writes stay in the held object. If a subscriber logged the
		// account out midway, a lookup by id would make a fresh state for it. The returned entry
		// is used at once, before the next call can change the map.
		if (FFriendEntry* Entry = SetFriendStatus(LocalUserId, Target, QNV_FS_Friends, bNotify, &State))
		{
			Entry->Nickname = Item.Nickname;
		}
		// Added whatever SetFriendStatus returned, so that the last loop does not clear an account
		// the summary names.
		Listed.Add(Target);
	}
	const auto MergeInvites = [&](const TMaybe<TArray<Friend::Schema::FFriendInvite>>& Invites, QNV_EFriendshipStatus Status) {
		if (!Invites.HasValue())
		{
			return;
		}
		for (const Friend::Schema::FFriendInvite& Item : Invites.Get())
		{
			if (const QNV_ZelkAccountId Target = ListedAccount(Item.AccountId, u"friends summary"))
			{
				SetFriendStatus(LocalUserId, Target, Status, bNotify, &State);
				Listed.Add(Target);
			}
		}
	};
	// The order matters for an account in more than one list, as the later call sets the status:
	// one in both invite lists ends as IncomingInvite.
	MergeInvites(Summary.Outgoing, QNV_FS_OutgoingInvite);
	MergeInvites(Summary.Incoming, QNV_FS_IncomingInvite);
	for (const QNV_ZelkAccountId Target : Stale)
	{
		if (!Listed.Contains(Target))
		{
			SetFriendStatus(LocalUserId, Target, QNV_FS_NotFriends, bNotify, &State);
		}
	}
	// Set after the merge and before Completion, so code run from Completion sees the account as
	// queried.
	State.bFriendsQueried = true;
	Completion.Invoke(QNV_Success);
}

void FFriendClient::QueryBlockList(QNV_ZelkAccountId LocalUserId, FFriendsResultCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Checked here because other components call this directly, with no export or throttle in
	// front. QueryFriendsForUser has no such check and leaves it to its callers.
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(Pinned, LocalUserId);
	if (Valid != QNV_Success)
	{
		Completion.Invoke(Valid);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		return;
	}
	Tasks->AddUserAuthTask(LocalUserId, MakeBackendTask<QueryBlockListTask>(Pinned, LocalUserId,
		QueryBlockListTask::FCompletion([WeakSelf = Self, LocalUserId, Done = std::move(Completion)](const QueryBlockListTask::FResult& Result) {
			if (const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire())
			{
				Client->OnQueryBlockListComplete(LocalUserId, Result, Done);
			}
		})));
}

void FFriendClient::OnQueryBlockListComplete(QNV_ZelkAccountId LocalUserId, const QueryBlockListTask::FResult& Result,
	const FFriendsResultCompletion& Completion)
{
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		Completion.Invoke(*Code);
		return;
	}
	// A pointer into the map is enough here: the loop below makes no SetFriendStatus call, so no
	// subscriber to status changes can log the account out during it, unlike in
	// OnQueryFriendsComplete.
	TStrongPtr<FFriendsUserState>* State = UserStates.Find(LocalUserId);
	if (!State)
	{
		// The account logged out while the fetch ran.
		Completion.Invoke(QNV_Success);
		return;
	}
	(*State)->BlockList.Reset();
	// An empty list is a valid answer: the flag is still set afterwards, and IsBlocked can then
	// say false for a target instead of leaving it unset.
	for (const FString& Text : *Result.GetIf<0>())
	{
		if (const QNV_ZelkAccountId Blocked = ListedAccount(Text, u"block list"))
		{
			(*State)->BlockList.Add(Blocked);
		}
	}
	(*State)->bBlockListFetched = true;
	Completion.Invoke(QNV_Success);
}

// Added and updated messages are handled alike, so an update for an account not cached yet makes
// it a friend. bUpdated only selects the log text.
void FFriendClient::OnFriendEntryWritten(const FMessagingMessage& Message, bool bUpdated)
{
	FFriendEntryPayload Payload;
	if (!ReadFriendEntryPayload(Message.Payload.GetBytes(), Payload))
	{
		if (bUpdated)
		{
			QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize FriendUpdated update message. Message=[%s]", u"<Redacted>");
		}
		else
		{
			QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize FriendAdded update message. Message=[%s]", u"<Redacted>");
		}
		return;
	}
	if (FFriendEntry* Entry = SetFriendStatus(Message.ToAccount(), ZelkAccountIdFromString(Payload.AccountId), QNV_FS_Friends, true))
	{
		// A payload whose nickname is null or absent clears the cached one.
		Entry->Nickname = std::move(Payload.Nickname);
	}
}

void FFriendClient::OnFriendEntryAdded(const FMessagingMessage& Message)
{
	OnFriendEntryWritten(Message, false);
}

void FFriendClient::OnFriendEntryUpdated(const FMessagingMessage& Message)
{
	OnFriendEntryWritten(Message, true);
}

void FFriendClient::OnFriendEntryRemoved(const FMessagingMessage& Message)
{
	FString AccountId;
	if (!ReadAccountIdPayload(Message.Payload.GetBytes(), AccountId))
	{
		QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize FriendRemoved update message. Message=[%s]", u"<Redacted>");
		return;
	}
	SetFriendStatus(Message.ToAccount(), ZelkAccountIdFromString(AccountId), QNV_FS_NotFriends, true);
}

void FFriendClient::OnFriendInviteEntryAdded(const FMessagingMessage& Message)
{
	FFriendInvitePayload Payload;
	if (!ReadInviteAddedPayload(Message.Payload.GetBytes(), Payload))
	{
		QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize InviteAdded update message. Message=[%s]", u"<Redacted>");
		return;
	}
	// Status can only be one of the two invite values here, since ReadDirection refuses any other
	// text.
	SetFriendStatus(Message.ToAccount(), ZelkAccountIdFromString(Payload.AccountId), Payload.Status, true);
}

void FFriendClient::OnFriendInviteEntryRemoved(const FMessagingMessage& Message)
{
	FFriendInvitePayload Payload;
	if (!ReadInviteRemovedPayload(Message.Payload.GetBytes(), Payload))
	{
		QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize InviteRemoved update message. Message=[%s]", u"<Redacted>");
		return;
	}
	const QNV_ZelkAccountId LocalUserId = Message.ToAccount();
	const QNV_ZelkAccountId Target = ZelkAccountIdFromString(Payload.AccountId);
	const QNV_EFriendshipStatus Current = GetFriendshipStatus(LocalUserId, Target);
	// Only a cached invite is cleared, in whichever direction it is cached. If the friend-added
	// message arrived first, the status is already Friends, and clearing it would lose the new
	// friend; that case goes to the query below.
	if (Current == QNV_FS_OutgoingInvite || Current == QNV_FS_IncomingInvite)
	{
		SetFriendStatus(LocalUserId, Target, QNV_FS_NotFriends, true);
		return;
	}
	QNV_LOG(LogQNVFriends, Display,
		u"Received friend invite removed message without having a record of the invite. Performing friends query to synchronize");
	// Nobody waits for this query, hence the empty completion. It skips the version, login and
	// throttle checks of QueryFriends, yet OnQueryFriendsComplete records its usage under the same
	// API name.
	QueryFriendsForUser(LocalUserId, FFriendsResultCompletion([](QNV_EResult) {}));
}

void FFriendClient::OnBlockListEntryAdded(const FMessagingMessage& Message)
{
	OnBlockListMessage(Message, true);
}

void FFriendClient::OnBlockListEntryRemoved(const FMessagingMessage& Message)
{
	OnBlockListMessage(Message, false);
}

void FFriendClient::OnBlockListMessage(const FMessagingMessage& Message, bool bAdded)
{
	FString AccountId;
	if (!ReadAccountIdPayload(Message.Payload.GetBytes(), AccountId))
	{
		if (bAdded)
		{
			QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize BlockListEntryAdded message. Message=[%s]", u"<Redacted>");
		}
		else
		{
			QNV_LOG(LogQNVFriends, Warning, u"Failed to deserialize BlockListEntryRemoved message. Message=[%s]", u"<Redacted>");
		}
		return;
	}
	const QNV_ZelkAccountId LocalUserId = Message.ToAccount();
	const QNV_ZelkAccountId Target = ZelkAccountIdFromString(AccountId);
	if (bAdded)
	{
		QNV_LOG(LogQNVFriends, Log, u"AddBlockListEntry. LocalUserId: %s, TargetUserId: %s", *AbbreviateZelkAccountId(LocalUserId),
			*AbbreviateZelkAccountId(Target));
	}
	else
	{
		QNV_LOG(LogQNVFriends, Log, u"RemoveBlockListEntry. LocalUserId: %s, TargetUserId: %s", *AbbreviateZelkAccountId(LocalUserId),
			*AbbreviateZelkAccountId(Target));
	}
	// Makes the state if the account has none, but leaves bBlockListFetched alone: one message
	// does not show the whole list, so other targets stay unknown. The reference is not used after
	// the publish below, whose listeners may change the states.
	TArray<QNV_ZelkAccountId>& BlockList = FindOrAddFriendsUserState(LocalUserId).BlockList;
	if (bAdded)
	{
		// A repeated message adds no second entry. A fetched list is stored as sent, so duplicates
		// can still come from there, which is why the removal below loops.
		BlockList.AddUnique(Target);
	}
	else
	{
		// Each removal moves the last element into the freed place.
		for (int32 Index = BlockList.Find(Target); Index != -1; Index = BlockList.Find(Target))
		{
			// Removing B from A, B, C, D gives A, D, C. From B, A, B the first pass leaves B, A
			// and the second leaves A. A target in last place is copied onto itself and then
			// dropped.
			BlockList[Index] = BlockList[BlockList.Num() - 1];
			BlockList.RemoveAt(BlockList.Num() - 1);
		}
	}
	// Published after the list has changed, so a listener that asks IsBlocked gets the new answer.
	// It goes out even when the list already matched the message.
	PublishBlockListChanged(LocalUserId, Target, bAdded ? 1 : 0);
}
} // namespace Zelk::Farlink
