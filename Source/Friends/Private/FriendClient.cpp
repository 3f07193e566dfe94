// The component frame, the cache and its one write, the reads, the notifications and the login hook.
#include "Friends/FriendClient.h"

#include "Async/PostedCompletions.h"
#include "AuthClient.h"
#include "Logging/CoreLogChannels.h"
#include "Messaging/MessagingTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ForwardingExports.h"
#include "Platform/StubComponents.h"
#include "Platform/SubscriptionBroker.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
void LogVersionError(const TCHAR* Function, int32 Version)
{
	LogIncompatibleApiVersion(LogQNVFriends, Function, Version);
}
} // namespace

// The position links three arrays: the type here, the handler in Methods of
// RegisterMessageHandlers and the id in MessageHandlerIds. Changing the order or the count means
// changing all of them.
const TCHAR* const FFriendClient::MessageTypes[7] = {
	u"friends.v1.FRIEND_ENTRY_ADDED",
	u"friends.v1.FRIEND_ENTRY_UPDATED",
	u"friends.v1.FRIEND_ENTRY_REMOVED",
	u"friends.v1.FRIEND_INVITE_ENTRY_ADDED",
	u"friends.v1.FRIEND_INVITE_ENTRY_REMOVED",
	u"friends.v1.BLOCK_LIST_ENTRY_ADDED",
	u"friends.v1.BLOCK_LIST_ENTRY_REMOVED",
};

FFriendClient::FFriendClient()
{
	AddService(u"Friend", u"FriendZelkId");
}

// The handlers stay registered: the messaging component goes with the same platform.
FFriendClient::~FFriendClient() = default;

bool FFriendClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FFriendClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares ownership with the component pointer but points to the derived type. Callbacks copy
	// Self and acquire it when they run, so it must be set before anything is posted or
	// registered.
	Self = TStrongPtr<FFriendClient>(Shared, static_cast<FFriendClient*>(Shared.Get()));
	return true;
}

void FFriendClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FFriendClient::Shutdown");
}

void FFriendClient::Tick(float)
{
	FTraceScope Scope("Zelk::Farlink::FFriendClient::Tick");
}

// Kind arrives as a plain integer because the action rows store it that way; the -1 of a row must
// not get here.
void FFriendClient::RecordUsage(const TCHAR* ApiName, int32 Kind)
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Friends, FString(UsageComponentName), FString(ApiName), static_cast<EApiUsageKind>(Kind));
}

// Leaves the choice of the usage kind to the shared mapping of result codes, where RecordUsage
// takes it from the caller.
void FFriendClient::RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result)
{
	RecordApiUsageForResult(GetPlatform(), EApiUsageOwner::Friends, FString(UsageComponentName), FString(ApiName), Result);
}

// The state sits behind its own pointer, so the reference survives changes to the map itself, but
// not the logout that drops the account's state.
FFriendsUserState& FFriendClient::FindOrAddFriendsUserState(QNV_ZelkAccountId LocalUserId)
{
	if (TStrongPtr<FFriendsUserState>* Existing = UserStates.Find(LocalUserId))
	{
		return **Existing;
	}
	return **UserStates.Put(LocalUserId, MakeStrong<FFriendsUserState>());
}

// Returns null for an unknown account and does not create a state, so a read leaves no trace and
// IsBlocked can tell "unknown account" from "empty list".
const FFriendsUserState* FFriendClient::FindFriendsUserState(QNV_ZelkAccountId LocalUserId) const
{
	const TStrongPtr<FFriendsUserState>* Existing = UserStates.Find(LocalUserId);
	return Existing ? Existing->Get() : nullptr;
}

// Keeps Friends and FriendOrder in step: a target is in both or in neither, and QNV_FS_NotFriends
// is stored as absence. A caller that already holds the account's state passes it as State and
// saves the lookup. Returns the entry, or null after a removal or when a subscriber removed it
// meanwhile.
FFriendEntry* FFriendClient::SetFriendStatus(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, QNV_EFriendshipStatus NewStatus,
	bool bNotify, FFriendsUserState* State)
{
	// The value for a target without an entry, so adding one counts as a change from not friends,
	// and removing an absent one as no change.
	QNV_EFriendshipStatus Previous = QNV_FS_NotFriends;
	FFriendEntry* Result = nullptr;
	if (NewStatus != QNV_FS_NotFriends)
	{
		FFriendsUserState& Target = State ? *State : FindOrAddFriendsUserState(LocalUserId);
		if (FFriendEntry* Entry = Target.Friends.Find(TargetUserId))
		{
			Previous = Entry->Status;
			Entry->Status = NewStatus;
			Result = Entry;
		}
		else
		{
			// Added only together with a new entry, so a status change keeps the target's index
			// and does not list it twice.
			Target.FriendOrder.Add(TargetUserId);
			FFriendEntry Added;
			Added.Status = NewStatus;
			Result = Target.Friends.Put(TargetUserId, std::move(Added));
		}
	}
	else
	{
		// A removal looks the state up without creating one; an account without state has nothing
		// to remove.
		if (!State)
		{
			const TStrongPtr<FFriendsUserState>* Existing = UserStates.Find(LocalUserId);
			State = Existing ? Existing->Get() : nullptr;
		}
		if (State)
		{
			if (const FFriendEntry* Entry = State->Friends.Find(TargetUserId))
			{
				// Read before the removal, which invalidates Entry.
				Previous = Entry->Status;
				State->Friends.Remove(TargetUserId);
			}
			State->FriendOrder.RemoveSingle(TargetUserId);
			// Sent even if there was no entry, because it comes before the check for a change; the
			// null entry tells listeners that the friend is gone. Subscribers to status updates
			// hear only of real changes.
			PublishFriendInfo(LocalUserId, TargetUserId, nullptr, nullptr);
		}
	}
	// Setting an incoming invite (2) on an entry that is already 2 ends here with the entry: no
	// fetch and no notification. Going from 2 to 3 continues.
	if (NewStatus == Previous)
	{
		return Result;
	}
	if (NewStatus != QNV_FS_NotFriends)
	{
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			// Posted instead of called, so the query starts after the current caller is done with
			// the cache. Only ids and a weak pointer are captured, since the entry or the client
			// may be gone by then.
			PostToCallbackQueue(*Pinned, TCallable<void()>([WeakSelf = Self, LocalUserId, TargetUserId] {
				if (const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire())
				{
					Client->FetchFriendUserInfo(LocalUserId, TargetUserId);
				}
			}));
		}
	}
	if (bNotify)
	{
		// The entry pointer is handed back before any subscriber runs: a subscriber may change the
		// cache, so the caller reads it again when it needs it after this call.
		FriendsUpdateSubscriptions.Broadcast(LocalUserId, TargetUserId, Previous, NewStatus);
		// The earlier pointer may dangle if a subscriber removed the friend or logged the account
		// out, so both the state and the entry are looked up again from the map. State is not
		// reused for the same reason.
		if (NewStatus != QNV_FS_NotFriends)
		{
			const TStrongPtr<FFriendsUserState>* Now = UserStates.Find(LocalUserId);
			Result = Now ? (*Now)->Friends.Find(TargetUserId) : nullptr;
		}
	}
	return Result;
}

// Asks for the target's user information and publishes it together with the cached entry. Each
// missing piece, be it the platform, a logged-in account or the user info component, ends the
// attempt silently.
void FFriendClient::FetchFriendUserInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const FAuthClient* Auth = dynamic_cast<const FAuthClient*>(Pinned->GetAuth().Get());
	// The query is made in the name of the first logged-in account, which need not be LocalUserId;
	// the result is still published for LocalUserId.
	const QNV_ZelkAccountId Asking = Auth ? Auth->GetLoggedInAccountByIndex(0) : nullptr;
	if (!Asking)
	{
		return;
	}
	const TStrongPtr<IComponent> UserInfoComponent = Pinned->GetUserInfo();
	IUserInfoComponent* UserInfo = dynamic_cast<IUserInfoComponent*>(UserInfoComponent.Get());
	if (!UserInfo)
	{
		return;
	}
	UserInfo->QueryUserInfoIfNeeded(Asking, TargetUserId,
		FUserInfoCompletion([WeakSelf = Self, LocalUserId, TargetUserId](QNV_EResult Code, const FUserAccountInfo* Record) {
			const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire();
			if (Code != QNV_Success || !Record || !Client)
			{
				return;
			}
			const TStrongPtr<FFriendsUserState>* State = Client->UserStates.Find(LocalUserId);
			// Looked up only now, because the friend may have been removed or the account logged
			// out while the query ran; a removed friend must not be announced again.
			const FFriendEntry* Entry = State ? (*State)->Friends.Find(TargetUserId) : nullptr;
			if (Entry)
			{
				Client->PublishFriendInfo(LocalUserId, TargetUserId, Entry, Record);
			}
		}));
}

// Entry and UserInfo are both null for a removal and both set after a successful fetch. Entry
// points into the cache, so a listener that wants to keep the data has to copy it.
void FFriendClient::PublishFriendInfo(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const FFriendEntry* Entry,
	const FUserAccountInfo* UserInfo)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>())
	{
		Broker->Broadcast(FFriendInfoEvent{LocalUserId, TargetUserId, Entry, UserInfo});
	}
}

void FFriendClient::PublishBlockListChanged(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, uint8 Blocked)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>())
	{
		Broker->Broadcast(FBlockListChangedEvent{LocalUserId, TargetUserId, Blocked});
	}
}

// Counts every cached relation, pending invites in both directions included, not just accepted
// friends.
int32 FFriendClient::GetFriendsCount(const QNV_Friends_GetFriendsCountOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		LogVersionError(u"QNV_Friends_GetFriendsCount", Options.ApiVersion);
		return 0;
	}
	return GetFriendEntryCount(Options.LocalUserId);
}

// Indexes follow the order in which the targets entered the cache. A removal shifts the later ones
// down: with three entries, removing index 1 moves the third from 2 to 1, so an application must
// not keep indexes across updates.
QNV_ZelkAccountId FFriendClient::GetFriendAtIndex(const QNV_Friends_GetFriendAtIndexOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		LogVersionError(u"QNV_Friends_GetFriendAtIndex", Options.ApiVersion);
		return nullptr;
	}
	const FFriendsUserState* State = FindFriendsUserState(Options.LocalUserId);
	// Covers an unknown account, a negative index and one at or past the count, all answered with
	// null.
	if (!State || Options.Index < 0 || Options.Index >= State->FriendOrder.Num())
	{
		return nullptr;
	}
	return State->FriendOrder[Options.Index];
}

// A wrong version gives the same answer as a stranger; only the log line tells them apart.
QNV_EFriendshipStatus FFriendClient::GetStatus(const QNV_Friends_GetStatusOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		LogVersionError(u"QNV_Friends_GetStatus", Options.ApiVersion);
		return QNV_FS_NotFriends;
	}
	return GetFriendshipStatus(Options.LocalUserId, Options.TargetUserId);
}

// Returns 0 for a wrong version, the id that RemoveNotifyFriendsUpdate rejects. ClientData is
// stored as a raw pointer and has to stay valid until the notification is removed.
uint64 FFriendClient::AddNotifyFriendsUpdate(const QNV_Friends_AddNotifyFriendsUpdateOptions& Options, void* ClientData,
	QNV_Friends_OnFriendsUpdateCallback Notification)
{
	if (Options.ApiVersion != 1)
	{
		LogVersionError(u"QNV_Friends_AddNotifyFriendsUpdate", Options.ApiVersion);
		return 0;
	}
	return FriendsUpdateSubscriptions.Add(FFriendsUpdateHandler([ClientData, Notification](QNV_ZelkAccountId LocalUserId,
		QNV_ZelkAccountId TargetUserId, QNV_EFriendshipStatus Previous, QNV_EFriendshipStatus Current) {
		// Built anew for each subscriber call and gone afterwards, so the application must copy
		// what it keeps.
		const QNV_Friends_FriendsUpdateCallbackInfo Info{ClientData, LocalUserId, TargetUserId, Previous, Current};
		Notification(&Info);
	}));
}

void FFriendClient::RemoveNotifyFriendsUpdate(uint64 NotificationId)
{
	if (NotificationId == 0)
	{
		QNV_LOG(LogQNVFriends, Warning, u"Attempted to remove a handler with an invalid notification id.");
		return;
	}
	// Catches an id that was already removed or never given out; the call then only warns.
	if (!FriendsUpdateSubscriptions.Contains(NotificationId))
	{
		QNV_LOG(LogQNVFriends, Warning, u"Attempted to close a listener for friends updates that was not bound. NotificationId=[%lld]",
			static_cast<long long>(NotificationId));
		return;
	}
	QNV_LOG(LogQNVFriends, Log, u"Successfully closed a listener.");
	FriendsUpdateSubscriptions.Remove(NotificationId);
}

int32 FFriendClient::GetFriendEntryCount(QNV_ZelkAccountId LocalUserId) const
{
	const FFriendsUserState* State = FindFriendsUserState(LocalUserId);
	return State ? State->FriendOrder.Num() : 0;
}

// The common read behind GetStatus and the precondition check of the invite actions; an unknown
// account and an unknown target both read as not friends.
QNV_EFriendshipStatus FFriendClient::GetFriendshipStatus(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const
{
	const FFriendsUserState* State = FindFriendsUserState(LocalUserId);
	const FFriendEntry* Entry = State ? State->Friends.Find(TargetUserId) : nullptr;
	return Entry ? Entry->Status : QNV_FS_NotFriends;
}

// Leaves Nickname as it was when there is no entry or no nickname, so the caller's initial value
// stands as the answer.
void FFriendClient::FillFriendNickname(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, const char*& Nickname) const
{
	const FFriendsUserState* State = FindFriendsUserState(LocalUserId);
	const FFriendEntry* Entry = State ? State->Friends.Find(TargetUserId) : nullptr;
	if (!Entry || !Entry->Nickname.HasValue() || Entry->Nickname.Get().IsEmpty())
	{
		return;
	}
	const FWideToUtf8 Utf8(*Entry->Nickname.Get());
	// The converted text dies with Utf8, so a copy is handed out, which the caller then owns.
	Nickname = SdkStrDup(reinterpret_cast<const char*>(Utf8.Get()));
}

// Status 2 sets an account up and 0 tears it down; other values change nothing.
void FFriendClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue Current)
{
	if (Current == 2)
	{
		// A repeated login finds the existing state, so its cache and handler ids survive and
		// RegisterMessageHandlers can replace the old handlers.
		FFriendsUserState& State = FindOrAddFriendsUserState(AccountId);
		RegisterMessageHandlers(AccountId, State);
		// The result is ignored on purpose: until a list has arrived, IsBlocked answers "unknown"
		// for targets that are not listed.
		QueryBlockList(AccountId, FFriendsResultCompletion([](QNV_EResult) {}));
		return;
	}
	if (Current != 0)
	{
		return;
	}
	TStrongPtr<FFriendsUserState> State;
	if (TStrongPtr<FFriendsUserState>* Existing = UserStates.Find(AccountId))
	{
		// Taken out of the map first, so lookups already treat the account as unknown while the
		// local pointer keeps the handler ids alive for the removal below. The cached friends go
		// without update notifications.
		State = std::move(*Existing);
		UserStates.Remove(AccountId);
	}
	if (!State)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> MessagingComponent = Pinned ? Pinned->GetZelkMessaging() : TStrongPtr<IComponent>();
	if (FMessagingComponent* Messaging = dynamic_cast<FMessagingComponent*>(MessagingComponent.Get()))
	{
		for (uint64& Id : State->MessageHandlerIds)
		{
			Messaging->RemoveMessageHandler(&Id);
		}
	}
}

// Subscribes the account to the seven message types. Without a messaging component nothing is
// registered and the cache gets no pushed changes.
void FFriendClient::RegisterMessageHandlers(QNV_ZelkAccountId AccountId, FFriendsUserState& State)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> MessagingComponent = Pinned ? Pinned->GetZelkMessaging() : TStrongPtr<IComponent>();
	FMessagingComponent* Messaging = dynamic_cast<FMessagingComponent*>(MessagingComponent.Get());
	if (!Messaging)
	{
		return;
	}
	using FHandlerMethod = void (FFriendClient::*)(const FMessagingMessage&);
	// Same order as MessageTypes: index 3, for example, pairs FRIEND_INVITE_ENTRY_ADDED with
	// OnFriendInviteEntryAdded. A swapped pair would still compile but send messages to the wrong
	// handler.
	static constexpr FHandlerMethod Methods[7] = {
		&FFriendClient::OnFriendEntryAdded,
		&FFriendClient::OnFriendEntryUpdated,
		&FFriendClient::OnFriendEntryRemoved,
		&FFriendClient::OnFriendInviteEntryAdded,
		&FFriendClient::OnFriendInviteEntryRemoved,
		&FFriendClient::OnBlockListEntryAdded,
		&FFriendClient::OnBlockListEntryRemoved,
	};
	for (int32 Index = 0; Index < 7; ++Index)
	{
		// A second login of the same account replaces its handlers rather than doubling them.
		if (State.MessageHandlerIds[Index] != 0)
		{
			Messaging->RemoveMessageHandler(&State.MessageHandlerIds[Index]);
		}
		const FHandlerMethod Method = Methods[Index];
		// The id is kept for the logout and for a later login. The weak pointer matters because
		// the destructor leaves the handlers registered: a message arriving after that finds no
		// client and is dropped.
		State.MessageHandlerIds[Index] = Messaging->AddMessageHandler(AccountId, FString(MessageTypes[Index]),
			FMessagingHandler([WeakSelf = Self, Method](const FMessagingMessage& Message) {
				if (const TStrongPtr<FFriendClient> Client = WeakSelf.Acquire())
				{
					((*Client).*Method)(Message);
				}
			}));
	}
}

// Has three answers: blocked, not blocked, or empty when it cannot tell. Callers must treat empty
// as its own case, not as "not blocked".
TMaybe<bool> FFriendClient::IsBlocked(QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId) const
{
	if (!IsValidZelkAccountId(LocalUserId) || !IsValidZelkAccountId(TargetUserId))
	{
		QNV_LOG(LogQNVFriends, Error, u"Specified local user id or target user id is invalid");
		return TMaybe<bool>();
	}
	const FFriendsUserState* State = FindFriendsUserState(LocalUserId);
	if (!State)
	{
		QNV_LOG(LogQNVFriends, Error, u"Specified local user id not found (%s)", *AbbreviateZelkAccountId(LocalUserId));
		return TMaybe<bool>();
	}
	// Checked before bBlockListFetched, since a listed target is known to be blocked even if the
	// full list has not arrived.
	if (State->BlockList.Contains(TargetUserId))
	{
		return TMaybe<bool>(true);
	}
	// Until the list arrived once, "not listed" says nothing: the sender may well be blocked.
	return State->bBlockListFetched ? TMaybe<bool>(false) : TMaybe<bool>();
}
} // namespace Zelk::Farlink
