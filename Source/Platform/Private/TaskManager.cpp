/*
 * Sorts backend tasks into lists by the authorisation they need, starts them when it is at hand,
 * and ticks them until they are done. The work is a ring of seven states: five start waiting
 * tasks, one ticks the active lists, and one drains a completion queue. Cancelled tasks go through
 * the active lists too, because completions are triggered there. Tasks added with a key have lists
 * of their own, and a key whose active list is not empty is passed over. A spent budget stops the
 * ring between states, and CurrentState keeps the place for the next tick.
 */
#include "Platform/TaskManager.h"

#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

#include <cfloat>
#include <type_traits>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 NumStates = 7;

IConnectComponent* ConnectOf(const TStrongPtr<IComponent>& Component)
{
	return dynamic_cast<IConnectComponent*>(Component.Get());
}
} // namespace

FTaskList::~FTaskList()
{
	// Unlinking each node, not just deleting it, keeps the shared Waiting counter right. That
	// counter must therefore outlive the list.
	while (Head)
	{
		Unlink(Head);
	}
}

void FTaskList::Append(TStrongPtr<FBackendTask> Task)
{
	FNode* Node = new FNode;
	Node->Task = std::move(Task);
	AppendNode(Node);
}

// Takes ownership of a node that is in no list. Waiting, when set, is a counter shared by several
// lists, so their total is known without walking them.
void FTaskList::AppendNode(FNode* Node)
{
	Node->Next = nullptr;
	Node->Previous = Tail;
	if (Tail)
	{
		Tail->Next = Node;
	}
	else
	{
		Head = Node;
	}
	Tail = Node;
	++Count;
	if (Waiting)
	{
		++*Waiting;
	}
}

// Takes the node out without freeing it; the caller must append it elsewhere or delete it. A
// missing neighbour means the node was at an end, so Head or Tail is moved instead. The node must
// belong to this list, or the ends and counters of the wrong list change.
FTaskList::FNode* FTaskList::Detach(FNode* Node)
{
	(Node->Previous ? Node->Previous->Next : Head) = Node->Next;
	(Node->Next ? Node->Next->Previous : Tail) = Node->Previous;
	Node->Next = nullptr;
	Node->Previous = nullptr;
	--Count;
	if (Waiting)
	{
		--*Waiting;
	}
	return Node;
}

TStrongPtr<FBackendTask> FTaskList::Unlink(FNode* Node)
{
	Detach(Node);
	// The reference is moved out before the node is deleted, so the task lives on in the returned
	// pointer.
	TStrongPtr<FBackendTask> Task = std::move(Node->Task);
	delete Node;
	return Task;
}

FTaskManager::~FTaskManager() = default;

double FTaskManager::Now() const
{
	return Clock ? Clock() : MonotonicSeconds();
}

bool FTaskManager::IsBudgetSpent() const
{
	// Without a limit no clock read is needed: an idle tick would otherwise read it once per state.
	return TickBudgetSeconds != DBL_MAX && TickBudgetSeconds <= Now() - TickStart;
}

// Makes the list on first use. It is held by pointer, so the returned reference stays good when
// the map grows, as long as the entry is not removed. All lists made here share KeyedListTasks,
// the active ones included.
FTaskList& FTaskManager::ListOf(THashMap<FInternedName, FTaskListPtr>& Map, const FInternedName& Key)
{
	FTaskListPtr* List = Map.GetOrInsert(Key);
	if (!*List)
	{
		*List = MakeStrong<FTaskList>(&KeyedListTasks);
	}
	return **List;
}

template <typename TKey, typename TTraits>
FTaskList& FTaskManager::GroupOf(THashMap<TKey, FTaskListPtr, TTraits>& Map, const TKey& Key, int32& Waiting)
{
	// Groups with and without a key are given the same counter by the callers, so one zero test
	// covers both.
	FTaskListPtr* List = Map.GetOrInsert(Key);
	if (!*List)
	{
		*List = MakeStrong<FTaskList>(&Waiting);
	}
	return **List;
}

template <typename TGroups>
TGroups& FTaskManager::GroupsOf(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups, const TMaybe<FInternedName>& Key)
{
	// Tasks without a key share one map of groups, while each key has a whole map of its own.
	if (!Key.HasValue())
	{
		return Groups;
	}
	TStrongPtr<TGroups>* Keyed = KeyedGroups.GetOrInsert(Key.Get());
	if (!*Keyed)
	{
		*Keyed = MakeStrong<TGroups>();
	}
	return **Keyed;
}

FTaskList& FTaskManager::KeyedActive(const FInternedName& Key)
{
	return ListOf(KeyedActiveTasks, Key);
}

void FTaskManager::AddUnauthorizedTask(TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key)
{
	(Key.HasValue() ? ListOf(KeyedUnauthorized, Key.Get()) : Unauthorized).Append(std::move(Task));
}

void FTaskManager::AddBasicAuthTask(TStrongPtr<FBackendTaskWithText> Task, const TMaybe<FInternedName>& Key)
{
	// The text is read before the call that moves Task away; as arguments of one call the two
	// could be evaluated in either order.
	const FString Text = Task->GetText();
	AddBasicAuthTask(Text, std::move(Task), Key);
}

void FTaskManager::AddBasicAuthTask(const FString& Text, TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key)
{
	GroupOf(GroupsOf(BasicAuthGroups, KeyedBasicAuthGroups, Key), Text, BasicAuthWaiting).Append(std::move(Task));
}

void FTaskManager::AddUserAuthTask(QNV_ZelkAccountId AccountId, TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key)
{
	GroupOf(GroupsOf(UserAuthGroups, KeyedUserAuthGroups, Key), AccountId, UserAuthWaiting).Append(std::move(Task));
}

void FTaskManager::AddClientAuthTask(TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key)
{
	(Key.HasValue() ? ListOf(KeyedClientAuthTasks, Key.Get()) : ClientAuthTasks).Append(std::move(Task));
}

void FTaskManager::AddProductUserAuthTask(QNV_ProductUserId UserId, TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key)
{
	GroupOf(GroupsOf(ProductUserGroups, KeyedProductUserGroups, Key), UserId, ProductUserWaiting).Append(std::move(Task));
}

// Runs states until the ring is back at the one it started from, the budget is spent or the
// manager is stopped. The test comes after the work, so at least one state runs even when the
// budget is already gone.
void FTaskManager::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::Tick");
	if (bStopped)
	{
		return;
	}
	TickStart = TickBudgetSeconds != DBL_MAX ? Now() : 0.0;
	// Deltas add up until the active state uses them. If the budget keeps two ticks of 0.25 from
	// reaching it, the next tick with 0.25 hands the tasks 0.75.
	ActiveDelta += DeltaSeconds;
	const int32 StartState = CurrentState;
	// Only a tick at the start of the ring may take the shortcut. With a budget of 0 it is not
	// taken, as there each tick is meant to do one state.
	if (StartState == 0 && TickBudgetSeconds > 0.0 && !HoldsTasks())
	{
		// Nothing waits and nothing runs: a walk through the task states would find every list
		// empty, and takes no time worth a budget, so the tick goes straight to the completions
		// with what those states leave behind (the configuration asked afresh, no delta kept).
		bSdkConfigKnown = false;
		ActiveDelta = 0.0f;
		CurrentState = NumStates - 1;
	}
	do
	{
		FTraceScope StateScope("Zelk::Farlink::FTaskManager::TickCurrentState");
		TickState();
	} while (CurrentState != StartState && !IsBudgetSpent() && !bStopped);
}

// Runs one state and moves on by one. A state whose enable bit is clear is passed over, and its
// tasks stay in their lists.
void FTaskManager::TickState()
{
	switch (CurrentState)
	{
	case 0:
		TickUnauthorized();
		break;
	case 1:
		TickBasicAuth();
		break;
	case 2:
		if (EnableMask & UserAuthBit)
		{
			TickUserAuth();
		}
		break;
	case 3:
		if (EnableMask & ClientAuthBit)
		{
			TickClientAuth();
		}
		break;
	case 4:
		if (EnableMask & ProductUserBit)
		{
			TickProductUserAuth();
		}
		break;
	case 5:
		TickActive();
		break;
	default:
		// The completion state advances (or stays) on its own.
		TickCallbacks();
		return;
	}
	CurrentState = (CurrentState + 1) % NumStates;
}

// Returns the first task that can start, not simply the first. Offline, with a task that needs the
// network ahead of one that does not, the second is returned, so a blocked task holds nobody up.
FTaskList::FNode* FTaskManager::FindStartable(FTaskList& Group) const
{
	for (FTaskList::FNode* Node = Group.GetHead(); Node; Node = Node->Next)
	{
		FBackendTask& Task = *Node->Task;
		if (NetworkStatus != QNV_NS_Online && Task.RequiresNetwork())
		{
			continue;
		}
		if (!Task.RequiresSdkConfig() || IsSdkConfigLoaded())
		{
			return Node;
		}
	}
	return nullptr;
}

// Looks the configuration up once and keeps the answer until bSdkConfigKnown is cleared. A missing
// platform or component counts as not loaded, so tasks that need it wait.
bool FTaskManager::IsSdkConfigLoaded() const
{
	if (!bSdkConfigKnown)
	{
		const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
		const TStrongPtr<IComponent> SdkConfig = Pinned ? Pinned->GetSDKConfig() : TStrongPtr<IComponent>();
		const ISDKConfigClient* Config = SdkConfigCast.Of(SdkConfig);
		bSdkConfigLoaded = Config && Config->IsConfigReady();
		bSdkConfigKnown = true;
	}
	return bSdkConfigLoaded;
}

// Starts at most one task of the group and moves it to Target. An unset Authorization means
// nothing is sent from here. A task whose request cannot be built is cancelled but still moved, so
// that the active state reports it.
void FTaskManager::StartOne(FTaskList& Group, FTaskList& Target, const TMaybe<FString>& Authorization)
{
	FTaskList::FNode* Node = FindStartable(Group);
	if (!Node)
	{
		return;
	}
	// The node moves with its task: a start neither frees nor allocates one. Out of every list
	// while it builds and sends its request, as before.
	Group.Detach(Node);
	// A reference of its own keeps the task alive through the calls below, whatever they run.
	const TStrongPtr<FBackendTask> Task = Node->Task;
	Task->SetStartTime(Now());
	if (Task->CreateRequest() != QNV_Success)
	{
		Task->Cancel();
	}
	else if (Authorization.HasValue())
	{
		Task->ProcessWithAuthorization(Authorization.Get());
	}
	Target.AppendNode(Node);
}

// Cancels the waiting tasks and hands them to an active list, where their completions are
// triggered. The head is read afresh in each round because unlinking frees the node.
void FTaskManager::CancelGroup(FTaskList& Group, FTaskList& Target)
{
	while (FTaskList::FNode* Node = Group.GetHead())
	{
		TStrongPtr<FBackendTask> Task = Group.Unlink(Node);
		Task->Cancel();
		Target.Append(std::move(Task));
	}
}

void FTaskManager::TickUnauthorized()
{
	// The configuration's state is asked afresh in each round, when a task first needs it: an idle
	// tick asks nothing.
	bSdkConfigKnown = false;

	// The unauthorised state starts its task and leaves the sending to the task's own request.
	const TMaybe<FString> None;
	if (!Unauthorized.IsEmpty())
	{
		StartOne(Unauthorized, ActiveTasks, None);
	}
	for (auto& Entry : KeyedUnauthorized)
	{
		if (!Entry.Value->IsEmpty())
		{
			// KeyedActive may add an entry, but to a different map from the one being walked.
			FTaskList& Active = KeyedActive(Entry.Key);
			// One task per key at a time: the next waits until the active state has unlinked the
			// one before.
			if (Active.IsEmpty())
			{
				StartOne(*Entry.Value, Active, None);
			}
		}
	}
}

template <typename TGroups>
void FTaskManager::FreeEmptyGroups(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups)
{
	// One empty group at a time, the walk left as soon as it is removed: no list of keys is built,
	// and a group empties about once per request.
	const auto FreeIn = [](TGroups& Map) {
		for (bool bRemoved = true; bRemoved;)
		{
			bRemoved = false;
			for (auto& Entry : Map)
			{
				if (Entry.Value->IsEmpty())
				{
					// Copied, because removing the entry destroys the key that Entry refers to.
					const auto Key = Entry.Key;
					Map.Remove(Key);
					bRemoved = true;
					break;
				}
			}
		}
	};
	FreeIn(Groups);
	for (auto& Keyed : KeyedGroups)
	{
		FreeIn(*Keyed.Value);
	}
}

int32 FTaskManager::GetNumGroups() const
{
	int32 Count = BasicAuthGroups.Num() + UserAuthGroups.Num() + ProductUserGroups.Num();
	for (const auto& Keyed : KeyedBasicAuthGroups)
	{
		Count += Keyed.Value->Num();
	}
	for (const auto& Keyed : KeyedUserAuthGroups)
	{
		Count += Keyed.Value->Num();
	}
	for (const auto& Keyed : KeyedProductUserGroups)
	{
		Count += Keyed.Value->Num();
	}
	return Count;
}

// Calls StartGroup for each group with waiting tasks. Tasks without a key go to ActiveTasks
// however many run there; groups under a key are passed over while that key's active list holds
// anything.
template <typename TGroups, typename TStartGroup>
void FTaskManager::StartWaitingGroups(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups, TStartGroup&& StartGroup)
{
	for (auto& Entry : Groups)
	{
		if (!Entry.Value->IsEmpty())
		{
			StartGroup(Entry.Key, *Entry.Value, ActiveTasks);
		}
	}
	for (auto& Keyed : KeyedGroups)
	{
		FTaskList& Active = KeyedActive(Keyed.Key);
		if (!Active.IsEmpty())
		{
			continue;
		}
		for (auto& Entry : *Keyed.Value)
		{
			if (!Entry.Value->IsEmpty())
			{
				StartGroup(Entry.Key, *Entry.Value, Active);
			}
		}
	}
	// Emptied groups are removed only after the walks, since removing one during them would pull
	// the entry from under the loop.
	FreeEmptyGroups(Groups, KeyedGroups);
}

void FTaskManager::TickBasicAuth()
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickBasicAuthTasks");
	if (BasicAuthWaiting == 0)
	{
		return;
	}
	StartWaitingGroups(BasicAuthGroups, KeyedBasicAuthGroups, [this](const FString& Authorization, FTaskList& Group, FTaskList& Target) {
		StartOne(Group, Target, TMaybe<FString>(Authorization));
	});
}

// Decides by the account's token whether the group starts a task, waits or is cancelled. An
// account without a token record cancels its tasks, while a record without an access token only
// makes them wait.
void FTaskManager::UserAuthGroup(QNV_ZelkAccountId AccountId, FTaskList& Group, FTaskList& Target)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IComponent> AuthComponent = Pinned ? Pinned->GetAuth() : TStrongPtr<IComponent>();
	IAuthComponent* Auth = AuthCast.Of(AuthComponent);
	// Read in place: this runs on every tick while the account's tasks wait.
	IAuthComponent::FUserTokenView Token;
	if (!Auth || !Auth->FindUserToken(AccountId, Token))
	{
		CancelGroup(Group, Target);
		return;
	}
	if (!Token.AccessToken)
	{
		return;
	}
	// A state 1 token with no lifetime left is refreshed first. The view points into the
	// component's data, so it is fetched again afterwards, and the switch acts on the state the
	// refresh left behind.
	if (Token.State == 1 && Token.RemainingLifetime <= 0.0)
	{
		Auth->RefreshUserToken(AccountId);
		if (!Auth->FindUserToken(AccountId, Token) || !Token.AccessToken)
		{
			return;
		}
	}
	switch (Token.State)
	{
	case 1:
	case 3:
		// The header is built from a copy of the token text, so nothing from the view is needed
		// once the request starts.
		StartOne(Group, Target, TMaybe<FString>(MakeBearerAuthorization(*Token.AccessToken)));
		break;
	case 5:
		CancelGroup(Group, Target);
		break;
	default:
		// Being refreshed or exchanged: the tasks wait.
		break;
	}
}

void FTaskManager::TickUserAuth()
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickUserAuthTasks");
	if (UserAuthWaiting == 0)
	{
		return;
	}
	StartWaitingGroups(UserAuthGroups, KeyedUserAuthGroups, [this](QNV_ZelkAccountId AccountId, FTaskList& Group, FTaskList& Target) {
		UserAuthGroup(AccountId, Group, Target);
	});
}

// One client token serves all these tasks, so the header is built once for the whole pass. Until
// there is a valid record the tasks wait; FailClientAuthTasks ends them if the grant fails.
void FTaskManager::TickClientAuth()
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickConnectClientAuthTasks");
	// Without a waiting task the client's record (a copy with its token) is not read.
	bool bAnyWaiting = !ClientAuthTasks.IsEmpty();
	for (auto& Entry : KeyedClientAuthTasks)
	{
		bAnyWaiting = bAnyWaiting || !Entry.Value->IsEmpty();
	}
	if (!bAnyWaiting)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IComponent> ConnectComponent = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
	const IConnectComponent* Connect = ConnectOf(ConnectComponent);
	if (!Connect)
	{
		return;
	}
	const TStrongPtr<FConnectAuthToken> Record = Connect->GetClientAuthToken();
	if (!Record || Record->State != EConnectTokenState::Valid)
	{
		return;
	}
	const TMaybe<FString> Authorization(MakeBearerAuthorization(Record->Fields.AccessToken));
	if (!ClientAuthTasks.IsEmpty())
	{
		StartOne(ClientAuthTasks, ActiveTasks, Authorization);
	}
	for (auto& Entry : KeyedClientAuthTasks)
	{
		if (!Entry.Value->IsEmpty())
		{
			FTaskList& Active = KeyedActive(Entry.Key);
			if (Active.IsEmpty())
			{
				StartOne(*Entry.Value, Active, Authorization);
			}
		}
	}
}

void FTaskManager::ProductUserGroup(QNV_ProductUserId UserId, FTaskList& Group, FTaskList& Target)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	const TStrongPtr<IComponent> ConnectComponent = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
	const IConnectComponent* Connect = ConnectOf(ConnectComponent);
	const auto IsUsable = [&](const TStrongPtr<FConnectUserAuthToken>& Record) { return Record && Record->HasTimeLeft(); };
	// Unlike an account token, a product user's record is not refreshed here: one that is missing
	// or has run out cancels the group.
	if (!Connect || !IsUsable(Connect->FindLoggedInUser(UserId)))
	{
		CancelGroup(Group, Target);
		return;
	}
	FTaskList::FNode* Node = FindStartable(Group);
	if (!Node)
	{
		return;
	}
	Group.Detach(Node);
	const TStrongPtr<FBackendTask> Task = Node->Task;
	Task->SetStartTime(Now());
	// The record is read again: building the request may have run code that logged the user out.
	const TStrongPtr<FConnectUserAuthToken> Record = Connect->FindLoggedInUser(UserId);
	if (IsUsable(Record) && Task->CreateRequest() == QNV_Success)
	{
		Task->ProcessWithAuthorization(MakeBearerAuthorization(Record->Fields.AccessToken));
	}
	else
	{
		Task->Cancel();
	}
	Target.AppendNode(Node);
}

void FTaskManager::TickProductUserAuth()
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickConnectAuthTasks");
	if (ProductUserWaiting == 0)
	{
		return;
	}
	StartWaitingGroups(ProductUserGroups, KeyedProductUserGroups, [this](QNV_ProductUserId UserId, FTaskList& Group, FTaskList& Target) {
		ProductUserGroup(UserId, Group, Target);
	});
}

// Ticks each task that is not done, and reports it in the same pass if that finished it. Tasks
// that arrive done, such as cancelled ones, are reported without a tick.
void FTaskManager::TickActiveList(FTaskList& List, float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickActiveTasksList");
	FTaskList::FNode* Node = List.GetHead();
	while (Node)
	{
		// Read first, because Unlink below deletes the node.
		FTaskList::FNode* const Next = Node->Next;
		FBackendTask& Task = *Node->Task;
		if (!Task.IsDone())
		{
			Task.Tick(DeltaSeconds);
		}
		if (Task.IsDone())
		{
			Task.TriggerCompletion();
			List.Unlink(Node);
		}
		Node = Next;
	}
}

void FTaskManager::TickActive()
{
	FTraceScope Scope("Zelk::Farlink::FTaskManager::TickActiveTasks");
	TickActiveList(ActiveTasks, ActiveDelta);
	for (auto& Entry : KeyedActiveTasks)
	{
		TickActiveList(*Entry.Value, ActiveDelta);
	}
	// Cleared after all lists have had the same delta, so no time is counted twice.
	ActiveDelta = 0.0f;
}

// Drains one queue and returns to state 0 only when it is empty. At least one waiting callback
// runs before the budget is looked at, so completions get on even under a tiny budget.
void FTaskManager::TickCallbacks()
{
	FCallbackQueue& Queue = Queues.GetQueue(Queues.SelectQueueToDrain());
	while (Queue.ConsumeOne())
	{
		if (bStopped)
		{
			// The callable released the platform: what is still queued goes with it, unrun.
			return;
		}
		if (IsBudgetSpent())
		{
			// The next tick goes on with this queue before producers are switched again.
			return;
		}
	}
	CurrentState = 0;
}

// Ends the tasks that wait for the client token with Result, keyed or not, and puts them all in
// ActiveTasks, from where they are reported.
void FTaskManager::FailClientAuthTasks(QNV_EResult Result)
{
	const auto FailAll = [&](FTaskList& List) {
		while (FTaskList::FNode* Node = List.GetHead())
		{
			TStrongPtr<FBackendTask> Task = List.Unlink(Node);
			Task->FinishWithResult(Result);
			ActiveTasks.Append(std::move(Task));
		}
	};
	FailAll(ClientAuthTasks);
	for (auto& Entry : KeyedClientAuthTasks)
	{
		FailAll(*Entry.Value);
	}
}

void FTaskManager::CancelAllTasks()
{
	const auto CancelInPlace = [](FTaskList& List) {
		for (FTaskList::FNode* Node = List.GetHead(); Node; Node = Node->Next)
		{
			// Pinned: a request that completes inside Cancel must not free the task under us.
			const TStrongPtr<FBackendTask> Task = Node->Task;
			Task->Cancel();
		}
	};
	// Running tasks are cancelled before the waiting ones are moved in; the other way round, the
	// moved tasks would be cancelled twice.
	CancelInPlace(ActiveTasks);
	for (auto& Entry : KeyedActiveTasks)
	{
		CancelInPlace(*Entry.Value);
	}
	const auto CancelGroups = [this](auto& Groups) {
		for (auto& Entry : Groups)
		{
			CancelGroup(*Entry.Value, ActiveTasks);
		}
	};
	CancelGroups(BasicAuthGroups);
	CancelGroups(UserAuthGroups);
	CancelGroup(ClientAuthTasks, ActiveTasks);
	CancelGroups(ProductUserGroups);
	for (auto& Keyed : KeyedBasicAuthGroups)
	{
		CancelGroups(*Keyed.Value);
	}
	for (auto& Keyed : KeyedUserAuthGroups)
	{
		CancelGroups(*Keyed.Value);
	}
	// This map leads from a key straight to a list, as a group map does, so it needs no outer
	// loop.
	CancelGroups(KeyedClientAuthTasks);
	for (auto& Keyed : KeyedProductUserGroups)
	{
		CancelGroups(*Keyed.Value);
	}
	FreeEmptyGroups(BasicAuthGroups, KeyedBasicAuthGroups);
	FreeEmptyGroups(UserAuthGroups, KeyedUserAuthGroups);
	FreeEmptyGroups(ProductUserGroups, KeyedProductUserGroups);
}

// Answers from counters and list heads without walking any map, as Tick asks this when idle.
// KeyedListTasks covers every keyed list made by ListOf.
bool FTaskManager::HoldsTasks() const
{
	return !Unauthorized.IsEmpty() || !ClientAuthTasks.IsEmpty() || !ActiveTasks.IsEmpty() || BasicAuthWaiting != 0 || UserAuthWaiting != 0
		|| ProductUserWaiting != 0 || KeyedListTasks != 0;
}

bool FTaskManager::HasPendingWork() const
{
	const auto AnyList = [](const auto& Groups) {
		for (const auto& Entry : Groups)
		{
			if (!Entry.Value->IsEmpty())
			{
				return true;
			}
		}
		return false;
	};
	const auto AnyKeyed = [&](const auto& Keyed) {
		for (const auto& Entry : Keyed)
		{
			if (AnyList(*Entry.Value))
			{
				return true;
			}
		}
		return false;
	};
	if (!ActiveTasks.IsEmpty() || AnyList(KeyedActiveTasks))
	{
		return true;
	}
	if (AnyList(BasicAuthGroups) || AnyList(UserAuthGroups) || !ClientAuthTasks.IsEmpty() || AnyList(ProductUserGroups))
	{
		return true;
	}
	if (AnyKeyed(KeyedBasicAuthGroups) || AnyKeyed(KeyedUserAuthGroups) || AnyList(KeyedClientAuthTasks)
		|| AnyKeyed(KeyedProductUserGroups))
	{
		return true;
	}
	FCompletionQueues& Mutable = const_cast<FCompletionQueues&>(Queues);
	// A completion still queued counts as work, even when the lists are empty.
	return !Mutable.IsIdle(0) || !Mutable.IsIdle(1);
}

FString FTaskManager::MakeBearerAuthorization(const FString& AccessToken)
{
	// Sized once: growing the prefix's block by the token meant a second allocation and a copy.
	static constexpr TCHAR Prefix[] = u"Bearer ";
	// The array counts its terminator, so 8 - 1 gives 7. For a token of 20 characters 28 are
	// reserved: 7, 20 and the terminator.
	constexpr int32 PrefixLength = static_cast<int32>(sizeof(Prefix) / sizeof(TCHAR)) - 1;
	FString Text;
	Text.GetCharArray().Reserve(PrefixLength + AccessToken.Len() + 1);
	Text.AppendChars(Prefix, PrefixLength);
	Text.AppendChars(*AccessToken, AccessToken.Len());
	return Text;
}
} // namespace Zelk::Farlink
