// FTaskManager: runs every backend task of a platform and carries every completion back to the
// game. Components queue a task under the kind of authorisation its request needs; on later ticks
// the task manager starts it once that authorisation is at hand, ticks it until it is done and has
// it deliver its result. Completions are callables that any thread may post; the task manager runs
// them on the ticking thread, in posting order, within its time budget per tick.
//
// One tick walks a cycle of seven states (0 unauthorised, 1 basic auth, 2 user auth, 3 client auth,
// 4 product-user auth, 5 active, 6 completion callables), each at most once, and resumes the next
// tick where the budget stopped it. At most one task starts per group per visit; tasks that share a
// key never run together.
//
// Owned by the platform, made by Init and deleted by Shutdown: deleting it frees every queued task
// and completion callable without running or cancelling any. Ticking thread only, except posting.
#pragma once

#include "Async/CompletionQueues.h"
#include "Async/PlatformFrame.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "Platform/PlatformInterface.h"
#include "Platform/NotifyRegistry.h"
#include "Services/BackendTask.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_platform.h"

#include <cstring>

namespace Zelk::Farlink
{
class IAuthComponent;
class IComponent;
class IPlatformInterface;
class ISDKConfigClient;

// A component's interface as the last look found it: the downcast costs as much as the rest of a
// visit to a group. It is cast again whenever another component (or none) is asked about; the
// weak reference keeps the cast component's control block from being reused by another object.
template <typename TInterface>
class TComponentCast
{
public:
	// Instantiated where IComponent and TInterface are complete.
	TInterface* Of(const TStrongPtr<IComponent>& Component)
	{
		// The same control block and object: the same live component (the caller holds it).
		if (Component.GetControlBlock() != Source.GetControlBlock() || Component.Get() != SourceObject)
		{
			Source = Component;
			SourceObject = Component.Get();
			Cast = dynamic_cast<TInterface*>(Component.Get());
		}
		return Cast;
	}

private:
	TWeakRef<IComponent> Source;
	IComponent* SourceObject = nullptr;
	TInterface* Cast = nullptr;
};

// The clock the task manager and the platform's tick read (monotonic seconds); tests inject theirs.
using FSecondsClock = double (*)();

// A list of tasks in queueing order: appended at the tail, visited from the head.
class FTaskList
{
public:
	struct FNode
	{
		TStrongPtr<FBackendTask> Task;
		FNode* Next = nullptr;
		FNode* Previous = nullptr;
	};

	FTaskList() = default;
	// A list that counts its tasks into Waiting as well (the count of every list of one kind).
	explicit FTaskList(int32* InWaiting)
		: Waiting(InWaiting)
	{
	}
	~FTaskList();
	FTaskList(const FTaskList&) = delete;
	FTaskList& operator=(const FTaskList&) = delete;

	void Append(TStrongPtr<FBackendTask> Task);
	// Frees the node and hands its task back.
	TStrongPtr<FBackendTask> Unlink(FNode* Node);
	// Takes the node (with its task) out of this list without freeing it, for AppendNode on
	// another: a task that moves from its group to the active tasks keeps its node.
	FNode* Detach(FNode* Node);
	// Appends a node that Detach took out of a list (this one or another).
	void AppendNode(FNode* Node);
	FNode* GetHead() const { return Head; }
	int32 Num() const { return Count; }
	bool IsEmpty() const { return Count == 0; }

private:
	FNode* Head = nullptr;
	FNode* Tail = nullptr;
	int32 Count = 0;
	int32* Waiting = nullptr;
};

// Authorisation texts are credentials: two that differ only in letter case are different keys.
struct FExactTextKeyTraits
{
	static uint32 Hash(const FString& Key) { return HashStringCaseless(Key); }
	static bool Equals(const FString& A, const FString& B)
	{
		return A.Len() == B.Len() && (A.Len() == 0 || std::memcmp(*A, *B, sizeof(TCHAR) * A.Len()) == 0);
	}
};

using FTaskListPtr = TStrongPtr<FTaskList>;
using FBasicAuthGroups = THashMap<FString, FTaskListPtr, FExactTextKeyTraits>;
using FUserAuthGroups = THashMap<QNV_ZelkAccountId, FTaskListPtr>;
using FProductUserGroups = THashMap<QNV_ProductUserId, FTaskListPtr>;

class FTaskManager : public ITaskManager
{
public:
	// Bits of the enable mask: which authorised states run.
	static constexpr uint8 UserAuthBit = 1;
	static constexpr uint8 ClientAuthBit = 2;
	static constexpr uint8 ProductUserBit = 4;

	FTaskManager() = default;
	virtual ~FTaskManager();
	FTaskManager(const FTaskManager&) = delete;
	FTaskManager& operator=(const FTaskManager&) = delete;

	FCompletionQueues& GetCompletionQueues() override { return Queues; }

	// Queueing; a set Key makes the task wait for every earlier task of that key.
	void AddUnauthorizedTask(TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());
	// Queued under its authorisation text, which is the "Authorization" value it is sent with.
	void AddBasicAuthTask(TStrongPtr<FBackendTaskWithText> Task, const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());
	// The same for a task that does not keep its authorisation text itself.
	void AddBasicAuthTask(const FString& Authorization, TStrongPtr<FBackendTask> Task,
		const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());
	void AddUserAuthTask(QNV_ZelkAccountId AccountId, TStrongPtr<FBackendTask> Task,
		const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());
	void AddClientAuthTask(TStrongPtr<FBackendTask> Task, const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());
	void AddProductUserAuthTask(QNV_ProductUserId UserId, TStrongPtr<FBackendTask> Task,
		const TMaybe<FInternedName>& Key = TMaybe<FInternedName>());

	// Any thread: the callable runs on a later visit to the completion state.
	void PostToCallbackQueue(TCallable<void()>&& Callback) { Queues.Push(std::move(Callback)); }

	void Tick(float DeltaSeconds);

	// Finishes every task waiting for the client token with Result; they complete on the next
	// visit to the active state.
	void FailClientAuthTasks(QNV_EResult Result);

	// Cancels every active task in place and every authorised task, moving those to the active
	// tasks; the unauthorised ones are left alone.
	virtual void CancelAllTasks();

	// Whether an active or authorised task or a completion callable is pending; unauthorised tasks
	// do not count.
	bool HasPendingWork() const;

	// The platform's shutdown: a Tick on the stack (a callable released the platform) returns once
	// the callable that runs has, and later Ticks do nothing. Nothing queued runs any more.
	void Stop() { bStopped = true; }

	// "Bearer " and the token; "Bearer " alone for an empty token.
	static FString MakeBearerAuthorization(const FString& AccessToken);

	int32 GetCurrentState() const { return CurrentState; }
	// The groups of authorisation texts, accounts and product users, keyed or not. A group goes
	// once its last task has left it (started or cancelled): one per identity that ever queued a
	// task would outlive the identity.
	int32 GetNumGroups() const;

	TWeakRef<IPlatformInterface> Platform;
	uint8 EnableMask = UserAuthBit | ClientAuthBit | ProductUserBit;
	// Seconds of work per tick; the largest double when unlimited.
	double TickBudgetSeconds = 0.0;
	// The platform's network status as last announced.
	QNV_ENetworkStatus NetworkStatus = QNV_NS_Online;
	// The subscription to the platform's network-status changes; 0 when none.
	FNotificationId NetworkStatusSubscription = 0;
	FSecondsClock Clock = nullptr;

private:
	template <typename TKey>
	using TKeyedGroups = THashMap<FInternedName, TStrongPtr<THashMap<TKey, FTaskListPtr>>>;

	double Now() const;
	bool IsBudgetSpent() const;
	void TickState();
	void TickUnauthorized();
	void TickBasicAuth();
	void TickUserAuth();
	void TickClientAuth();
	void TickProductUserAuth();
	void TickActive();
	void TickCallbacks();
	void TickActiveList(FTaskList& List, float DeltaSeconds);

	// Starts the first task of Group that may start, sending it with Authorization when set.
	void StartOne(FTaskList& Group, FTaskList& Target, const TMaybe<FString>& Authorization);
	// Cancels every task of Group and moves each to Target.
	static void CancelGroup(FTaskList& Group, FTaskList& Target);
	FTaskList::FNode* FindStartable(FTaskList& Group) const;
	// Whether the SDK configuration is fully loaded, asked of its component at most once per round
	// of the states, and only when a task that waits for it could start.
	bool IsSdkConfigLoaded() const;
	// The active list of a key, made on first use.
	FTaskList& KeyedActive(const FInternedName& Key);
	void UserAuthGroup(QNV_ZelkAccountId AccountId, FTaskList& Group, FTaskList& Target);
	void ProductUserGroup(QNV_ProductUserId UserId, FTaskList& Group, FTaskList& Target);
	// Hands each group of Groups that has tasks to StartGroup(key, group, ActiveTasks), then, for
	// each key of KeyedGroups whose active list is idle, each of that key's groups with that list;
	// then frees the groups left empty.
	template <typename TGroups, typename TStartGroup>
	void StartWaitingGroups(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups, TStartGroup&& StartGroup);

	// Frees every group of Groups, and of each keyed map of KeyedGroups, that holds no task.
	template <typename TGroups>
	static void FreeEmptyGroups(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups);

	// The list of Key in Map, made on first use counting into KeyedListTasks.
	FTaskList& ListOf(THashMap<FInternedName, FTaskListPtr>& Map, const FInternedName& Key);
	// Whether any task waits or runs in any list: without one every task state would only find
	// its lists empty.
	bool HoldsTasks() const;
	// Groups without a key, or Key's groups in KeyedGroups, made on first use.
	template <typename TGroups>
	static TGroups& GroupsOf(TGroups& Groups, THashMap<FInternedName, TStrongPtr<TGroups>>& KeyedGroups, const TMaybe<FInternedName>& Key);
	// The group of Key, made on first use counting into Waiting.
	template <typename TKey, typename TTraits>
	static FTaskList& GroupOf(THashMap<TKey, FTaskListPtr, TTraits>& Map, const TKey& Key, int32& Waiting);

	int32 CurrentState = 0;
	bool bStopped = false;
	double TickStart = 0.0;
	float ActiveDelta = 0.0f;
	mutable bool bSdkConfigLoaded = false;
	mutable bool bSdkConfigKnown = false;
	TComponentCast<IAuthComponent> AuthCast;
	mutable TComponentCast<const ISDKConfigClient> SdkConfigCast;
	// The tasks waiting in every group (keyed or not) of the basic-auth, user-auth and product-user
	// states: a state with none skips its walk over the groups, which outlive their last task (one
	// per account that ever queued one). Declared before the groups, which count into them until
	// they are destroyed.
	int32 BasicAuthWaiting = 0;
	int32 UserAuthWaiting = 0;
	int32 ProductUserWaiting = 0;
	// The tasks in every keyed list of the unauthorised, client-auth and active states, for the
	// same reason (an idle tick reads one count instead of walking the keys that were ever used).
	int32 KeyedListTasks = 0;

	FTaskList Unauthorized;
	FBasicAuthGroups BasicAuthGroups;
	FUserAuthGroups UserAuthGroups;
	FTaskList ClientAuthTasks;
	FProductUserGroups ProductUserGroups;
	FTaskList ActiveTasks;
	THashMap<FInternedName, FTaskListPtr> KeyedUnauthorized;
	THashMap<FInternedName, TStrongPtr<FBasicAuthGroups>> KeyedBasicAuthGroups;
	THashMap<FInternedName, TStrongPtr<FUserAuthGroups>> KeyedUserAuthGroups;
	THashMap<FInternedName, FTaskListPtr> KeyedClientAuthTasks;
	THashMap<FInternedName, TStrongPtr<FProductUserGroups>> KeyedProductUserGroups;
	THashMap<FInternedName, FTaskListPtr> KeyedActiveTasks;
	FCompletionQueues Queues;
};
// The platform's task manager as the frame's class; null for a null platform.
inline FTaskManager* TaskManagerOf(const TStrongPtr<IPlatformInterface>& Platform)
{
	return Platform ? dynamic_cast<FTaskManager*>(&Platform->GetTaskManager()) : nullptr;
}
} // namespace Zelk::Farlink
