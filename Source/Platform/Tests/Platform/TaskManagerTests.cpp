// The task manager inside a platform built with the fake components: which authorisation lets a
// task start, waits or cancels it, keys, the network and configuration rules, the budget and the
// completion queues. Tasks send fake requests that the test completes by hand; the wire is the
// emulator tests' business.
#include "FakeHttpRequest.h"
#include "FakePlatformComponents.h"
#include "PlatformTestSupport.h"
#include "Platform/TaskManager.h"
#include "SDKConfig/SDKConfigClient.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace PlatformTest;
using namespace PlatformFakes;

namespace
{
// Records what the task manager did with it; completes when the test finishes its request.
class FFakeTask final : public FBackendTask
{
public:
	explicit FFakeTask(const TStrongPtr<IPlatformInterface>& Platform, std::vector<QNV_EResult>* InDelivered = nullptr)
		: FBackendTask(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Platform, Platform.Get())))
		, Delivered(InDelivered)
	{
	}

	bool RequiresSdkConfig() const override { return bRequiresSdkConfig; }
	bool RequiresNetwork() const override { return bRequiresNetwork; }
	QNV_EResult CreateRequest() override
	{
		if (bFailCreate)
		{
			FinishWithResult(QNV_UnexpectedError);
			return QNV_UnexpectedError;
		}
		FakeRequest = FFakeHttpRequest::Make();
		Request = FakeRequest;
		const TWeakRef<FBackendTask> WeakThis = AsWeak();
		FakeRequest->OnProcessRequestComplete().BindLambda([WeakThis](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool bOk) {
			if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
			{
				if (bOk && !Task->WasCancelRequested())
				{
					Task->FinishRequest();
					Task->SetState(EBackendTaskState::Succeeded);
				}
				else
				{
					Task->FinishWithResult(QNV_NoConnection);
				}
			}
		});
		return QNV_Success;
	}
	void ProcessWithAuthorization(const FString& InAuthorization) override
	{
		if (GetState() != EBackendTaskState::Queued || !Request)
		{
			return;
		}
		SetState(EBackendTaskState::Running);
		Authorization = InAuthorization;
		++ProcessCalls;
		Request->ProcessRequest();
	}
	void TriggerCompletion() override
	{
		++TriggerCalls;
		const QNV_EResult Result = GetState() == EBackendTaskState::Cancelled ? QNV_Canceled
			: GetState() == EBackendTaskState::Succeeded                      ? QNV_Success
																			  : GetFailureResult().Get();
		if (Delivered)
		{
			std::vector<QNV_EResult>* Out = Delivered;
			PostToCallbackQueue(*GetOwner().Acquire(), [Out, Result] { Out->push_back(Result); });
		}
	}
	bool CompleteCancelled() override { return GetFailureResult().HasValue(); }
	const TCHAR* GetTaskName() const override { return u"FFakeTask"; }

	bool bRequiresSdkConfig = true;
	bool bRequiresNetwork = true;
	bool bFailCreate = false;
	TStrongPtr<FFakeHttpRequest> FakeRequest;
	FString Authorization;
	int32 ProcessCalls = 0;
	int32 TriggerCalls = 0;

private:
	std::vector<QNV_EResult>* Delivered;
};

QNV_ZelkAccountId Account(uintptr_t Value)
{
	return reinterpret_cast<QNV_ZelkAccountId>(Value);
}

QNV_ProductUserId ProductUser(uintptr_t Value)
{
	return reinterpret_cast<QNV_ProductUserId>(Value);
}

class TaskManagerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(Platform);
		Tasks = Platform->GetTaskManagerIfAny();
		ASSERT_NE(Tasks, nullptr);
		Auth = ComponentAs<FFakeAuthClient>(Platform->GetAuth());
		Connect = ComponentAs<FFakeConnectClient>(Platform->GetConnect());
		ASSERT_NE(Auth, nullptr);
		ASSERT_NE(Connect, nullptr);
	}
	void TearDown() override { ReleasePlatform(Platform); }

	TStrongPtr<FFakeTask> NewTask() { return MakeBackendTask<FFakeTask>(Shared(), &Delivered); }
	TStrongPtr<IPlatformInterface> Shared() const { return Platform->AsShared(); }
	// Enough ticks for every state to be visited at least once.
	void TickAll(int32 Count = 2)
	{
		for (int32 Index = 0; Index < Count; ++Index)
		{
			Platform->Tick();
		}
	}

	// Tasks a test leaves pending are dropped at release without the shutdown wait.
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<FFakeComponentFactory>());
	FTaskManager* Tasks = nullptr;
	FFakeAuthClient* Auth = nullptr;
	FFakeConnectClient* Connect = nullptr;
	std::vector<QNV_EResult> Delivered;
};

// What a user-auth task does by the account's token record.
TEST_F(TaskManagerTest, UserAuthTasksFollowTheTokenState)
{
	enum class EOutcome
	{
		Cancelled,
		Waits,
		Starts,
	};
	struct FCase
	{
		const char* Name;
		int32 TokenState; // -1: no record; 0: a record without token
		double Lifetime;
		EOutcome Outcome;
		int32 Refreshes;
	};
	const FCase Cases[] = {
		{"no record", -1, 3600.0, EOutcome::Cancelled, 0},
		{"record without token", 0, 3600.0, EOutcome::Waits, 0},
		{"valid", 1, 3600.0, EOutcome::Starts, 0},
		{"valid, refresh due", 3, 3600.0, EOutcome::Starts, 0},
		{"being refreshed", 2, 3600.0, EOutcome::Waits, 0},
		{"being exchanged", 4, 3600.0, EOutcome::Waits, 0},
		{"expired for good", 5, 3600.0, EOutcome::Cancelled, 0},
		{"valid without lifetime left: refreshed first", 1, 0.0, EOutcome::Waits, 1},
	};
	uintptr_t Next = 0x1000;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const QNV_ZelkAccountId Id = Account(Next += 0x10);
		if (Case.TokenState >= 0)
		{
			Auth->SetAccount(Id, Case.TokenState, u"tok-A", Case.Lifetime);
		}
		const int32 RefreshesBefore = Auth->RefreshCalls;
		Delivered.clear();
		const TStrongPtr<FFakeTask> Task = NewTask();
		Tasks->AddUserAuthTask(Id, Task);
		TickAll();
		EXPECT_EQ(Auth->RefreshCalls - RefreshesBefore, Case.Refreshes);
		switch (Case.Outcome)
		{
		case EOutcome::Cancelled:
			EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Canceled});
			EXPECT_EQ(Task->ProcessCalls, 0);
			break;
		case EOutcome::Waits:
			EXPECT_TRUE(Delivered.empty());
			EXPECT_EQ(Task->ProcessCalls, 0);
			EXPECT_TRUE(Tasks->HasPendingWork());
			Tasks->CancelAllTasks();
			TickAll();
			break;
		case EOutcome::Starts:
			EXPECT_EQ(Task->ProcessCalls, 1);
			EXPECT_EQ(Utf8Of(Task->Authorization), "Bearer tok-A");
			Task->FakeRequest->Complete(true);
			TickAll();
			EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Success});
			break;
		}
	}
}

TEST_F(TaskManagerTest, ProductUserTasksNeedAUsableLoginRecord)
{
	struct FCase
	{
		const char* Name;
		bool bRecord;
		const char16_t* Token;
		double Lifetime;
		bool bStarts;
	};
	const FCase Cases[] = {
		{"no record", false, u"", 0.0, false},
		{"empty token", true, u"", 60.0, false},
		{"no lifetime left", true, u"pu-token", 0.0, false},
		{"usable", true, u"pu-token", 60.0, true},
	};
	uintptr_t Next = 0x2000;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const QNV_ProductUserId Id = ProductUser(Next += 0x10);
		if (Case.bRecord)
		{
			Connect->SetProductUser(Id, Case.Token, Case.Lifetime);
		}
		Delivered.clear();
		const TStrongPtr<FFakeTask> Task = NewTask();
		Tasks->AddProductUserAuthTask(Id, Task);
		TickAll();
		if (Case.bStarts)
		{
			EXPECT_EQ(Utf8Of(Task->Authorization), "Bearer pu-token");
			Task->FakeRequest->Complete(true);
			TickAll();
			EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Success});
		}
		else
		{
			EXPECT_EQ(Task->ProcessCalls, 0);
			EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Canceled});
		}
	}
}

TEST_F(TaskManagerTest, ClientAuthTasksWaitForTheTokenAndFailWithTheGrant)
{
	const TStrongPtr<FFakeTask> First = NewTask();
	Tasks->AddClientAuthTask(First);
	TickAll();
	EXPECT_EQ(First->ProcessCalls, 0);

	Connect->SetClientAuthToken(EConnectTokenState::Valid, FString(u"client-token"));
	TickAll();
	EXPECT_EQ(Utf8Of(First->Authorization), "Bearer client-token");

	Connect->ClientAuth->State = EConnectTokenState::Pending;
	const TStrongPtr<FFakeTask> Second = NewTask();
	const TStrongPtr<FFakeTask> Keyed = NewTask();
	Tasks->AddClientAuthTask(Second);
	Tasks->AddClientAuthTask(Keyed, TMaybe<FInternedName>(FInternedName::FromAnsi("Grant")));
	Tasks->FailClientAuthTasks(QNV_InvalidAuth);
	TickAll();
	EXPECT_EQ(Second->ProcessCalls, 0);
	EXPECT_EQ(Delivered, (std::vector<QNV_EResult>{QNV_InvalidAuth, QNV_InvalidAuth}));
}

TEST_F(TaskManagerTest, TasksOfOneKeyNeverOverlapWhileUnkeyedOnesMay)
{
	Auth->SetAccount(Account(0x10), 1);
	const TMaybe<FInternedName> Key(FInternedName::FromAnsi("Profile"));
	const TStrongPtr<FFakeTask> KeyedA = NewTask();
	const TStrongPtr<FFakeTask> KeyedB = NewTask();
	Tasks->AddUserAuthTask(Account(0x10), KeyedA, Key);
	Tasks->AddUserAuthTask(Account(0x10), KeyedB, Key);
	const TStrongPtr<FFakeTask> PlainA = NewTask();
	const TStrongPtr<FFakeTask> PlainB = NewTask();
	Tasks->AddUserAuthTask(Account(0x10), PlainA);
	Tasks->AddUserAuthTask(Account(0x10), PlainB);
	TickAll(4);
	EXPECT_EQ(KeyedA->ProcessCalls, 1);
	EXPECT_EQ(KeyedB->ProcessCalls, 0);
	// Without a key both run at once, started on consecutive visits.
	EXPECT_EQ(PlainA->ProcessCalls, 1);
	EXPECT_EQ(PlainB->ProcessCalls, 1);
	EXPECT_LE(PlainA->GetStartTime(), PlainB->GetStartTime());

	KeyedA->FakeRequest->Complete(true);
	TickAll(4);
	EXPECT_EQ(KeyedB->ProcessCalls, 1);
	EXPECT_GE(KeyedB->GetStartTime(), KeyedA->GetStartTime());
}

TEST_F(TaskManagerTest, OfflineHoldsTasksThatNeedTheNetworkAndLetsOthersPass)
{
	Auth->SetAccount(Account(0x10), 1);
	ASSERT_EQ(Platform->SetNetworkStatus(QNV_NS_Offline), QNV_Success);
	const TStrongPtr<FFakeTask> Online = NewTask();
	const TStrongPtr<FFakeTask> Local = NewTask();
	Local->bRequiresNetwork = false;
	Tasks->AddUserAuthTask(Account(0x10), Online);
	Tasks->AddUserAuthTask(Account(0x10), Local);
	TickAll();
	EXPECT_EQ(Online->ProcessCalls, 0);
	EXPECT_EQ(Local->ProcessCalls, 1);

	ASSERT_EQ(Platform->SetNetworkStatus(QNV_NS_Online), QNV_Success);
	TickAll();
	EXPECT_EQ(Online->ProcessCalls, 1);
}

TEST_F(TaskManagerTest, BeforeTheConfigurationIsLoadedOnlyItsOwnTasksStart)
{
	Auth->SetAccount(Account(0x10), 1);
	FSDKConfigClient* SdkConfig = ComponentAs<FSDKConfigClient>(Platform->GetSDKConfig());
	ASSERT_NE(SdkConfig, nullptr);
	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::None);
	const TStrongPtr<FFakeTask> Service = NewTask();
	const TStrongPtr<FFakeTask> ConfigFetch = NewTask();
	ConfigFetch->bRequiresSdkConfig = false;
	Tasks->AddUserAuthTask(Account(0x10), Service);
	Tasks->AddUserAuthTask(Account(0x10), ConfigFetch);
	TickAll();
	EXPECT_EQ(Service->ProcessCalls, 0);
	EXPECT_EQ(ConfigFetch->ProcessCalls, 1);

	SdkConfig->SetConfigState(FSDKConfigClient::EConfigState::ProductApplied);
	TickAll();
	EXPECT_EQ(Service->ProcessCalls, 1);
}

TEST_F(TaskManagerTest, TheBudgetBoundsHowManyStatesOneTickVisits)
{
	// No limit: a tick runs the whole cycle and ends where it began.
	Tasks->TickBudgetSeconds = DBL_MAX;
	Platform->Tick();
	EXPECT_EQ(Tasks->GetCurrentState(), 0);

	// A spent budget: one state per tick.
	Tasks->TickBudgetSeconds = -1.0;
	for (int32 Expected = 1; Expected <= 6; ++Expected)
	{
		Platform->Tick();
		EXPECT_EQ(Tasks->GetCurrentState(), Expected);
	}
	// State 6 with an empty queue goes back to 0 after its one visit.
	Platform->Tick();
	EXPECT_EQ(Tasks->GetCurrentState(), 0);
}

TEST_F(TaskManagerTest, ACallablePostedByACallableRunsInALaterDrain)
{
	std::vector<int> Order;
	FTaskManager* Manager = Tasks;
	Tasks->PostToCallbackQueue([&Order, Manager] {
		Order.push_back(1);
		Manager->PostToCallbackQueue([&Order] { Order.push_back(2); });
	});
	Platform->Tick();
	EXPECT_EQ(Order, std::vector<int>{1});
	Platform->Tick();
	EXPECT_EQ(Order, (std::vector<int>{1, 2}));
}

TEST_F(TaskManagerTest, PendingWorkIgnoresUnauthorizedTasks)
{
	EXPECT_FALSE(Tasks->HasPendingWork());
	Tasks->AddUnauthorizedTask(NewTask());
	EXPECT_FALSE(Tasks->HasPendingWork());
	Tasks->AddUserAuthTask(Account(0x99), NewTask());
	EXPECT_TRUE(Tasks->HasPendingWork());
}

TEST_F(TaskManagerTest, CancellingInFlightDeliversCanceledOnce)
{
	Auth->SetAccount(Account(0x10), 1);
	const TStrongPtr<FFakeTask> Task = NewTask();
	Tasks->AddUserAuthTask(Account(0x10), Task);
	TickAll();
	ASSERT_EQ(Task->ProcessCalls, 1);
	Tasks->CancelAllTasks();
	// The cancelled request completes as a failure, which would read as a lost connection.
	Task->FakeRequest->Complete(false);
	TickAll(3);
	EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Canceled});
	EXPECT_EQ(Task->TriggerCalls, 1);
}

TEST_F(TaskManagerTest, AFailedRequestBuildCompletesWithItsOwnResult)
{
	Auth->SetAccount(Account(0x10), 1);
	const TStrongPtr<FFakeTask> Task = NewTask();
	Task->bFailCreate = true;
	Tasks->AddUserAuthTask(Account(0x10), Task);
	TickAll();
	EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_UnexpectedError});
}

// The authorised states skip their groups while no task waits in any of them: whatever emptied
// the groups (a start, a cancel for a missing login, CancelAllTasks), a task queued afterwards, in
// a group that exists already or a new one, keyed or not, still starts.
TEST_F(TaskManagerTest, AStateWhoseGroupsEmptiedStillStartsTasksQueuedLater)
{
	Auth->SetAccount(Account(0x10), 1);
	Connect->SetProductUser(ProductUser(0x20), u"pu-token", 60.0);
	using FQueue = void (*)(FTaskManager&, bool bUsable, const TStrongPtr<FFakeTask>&, const TMaybe<FInternedName>&);
	struct FCase
	{
		const char* Name;
		FQueue Queue;
		// Whether queueing for an identity without a login cancels the task on the next visit.
		bool bCancelsWithoutLogin;
	};
	const FCase Cases[] = {
		{"basic auth",
			[](FTaskManager& Manager, bool bUsable, const TStrongPtr<FFakeTask>& Task, const TMaybe<FInternedName>& Key) {
				Manager.AddBasicAuthTask(FString(bUsable ? u"Basic one" : u"Basic two"), Task, Key);
			},
			false},
		{"user auth",
			[](FTaskManager& Manager, bool bUsable, const TStrongPtr<FFakeTask>& Task, const TMaybe<FInternedName>& Key) {
				Manager.AddUserAuthTask(Account(bUsable ? 0x10 : 0x30), Task, Key);
			},
			true},
		{"product user",
			[](FTaskManager& Manager, bool bUsable, const TStrongPtr<FFakeTask>& Task, const TMaybe<FInternedName>& Key) {
				Manager.AddProductUserAuthTask(ProductUser(bUsable ? 0x20 : 0x40), Task, Key);
			},
			true},
	};
	for (const FCase& Case : Cases)
	{
		for (const bool bKeyed : {false, true})
		{
			SCOPED_TRACE(std::string(Case.Name) + (bKeyed ? ", keyed" : ""));
			const TMaybe<FInternedName> Key = bKeyed ? TMaybe<FInternedName>(FInternedName::FromAnsi("Waiting")) : TMaybe<FInternedName>();
			Delivered.clear();
			// Started: its group is empty again.
			const TStrongPtr<FFakeTask> Started = NewTask();
			Case.Queue(*Tasks, true, Started, Key);
			TickAll();
			ASSERT_EQ(Started->ProcessCalls, 1);
			Started->FakeRequest->Complete(true);
			if (Case.bCancelsWithoutLogin)
			{
				Case.Queue(*Tasks, false, NewTask(), Key);
			}
			TickAll();
			// Two waiting in groups that exist already, cancelled together.
			Case.Queue(*Tasks, true, NewTask(), Key);
			Case.Queue(*Tasks, false, NewTask(), Key);
			Tasks->CancelAllTasks();
			TickAll();
			const TStrongPtr<FFakeTask> Later = NewTask();
			Case.Queue(*Tasks, true, Later, Key);
			TickAll();
			EXPECT_EQ(Later->ProcessCalls, 1);
			Later->FakeRequest->Complete(true);
			TickAll();
			const size_t Cancelled = Case.bCancelsWithoutLogin ? 3 : 2;
			std::vector<QNV_EResult> Expected{QNV_Success};
			Expected.insert(Expected.end(), Cancelled, QNV_Canceled);
			Expected.push_back(QNV_Success);
			EXPECT_EQ(Delivered, Expected);
		}
	}
}

// An idle manager skips the task states and goes straight to the completions; a task queued in any
// list of an idle manager, keyed or not, still starts on the next tick, and its completion is still
// delivered once its request ends (a keyed task runs in a keyed list of its own).
TEST_F(TaskManagerTest, ATaskQueuedOnAnIdleManagerStartsAndCompletes)
{
	Connect->SetClientAuthToken(EConnectTokenState::Valid, FString(u"client-token"));
	using FQueue = void (*)(FTaskManager&, const TStrongPtr<FFakeTask>&, const TMaybe<FInternedName>&);
	struct FCase
	{
		const char* Name;
		FQueue Queue;
		// Unauthorised tasks send their own request: no authorisation is handed to them.
		bool bAuthorized;
	};
	const FCase Cases[] = {
		{"unauthorized",
			[](FTaskManager& Manager, const TStrongPtr<FFakeTask>& Task, const TMaybe<FInternedName>& Key) {
				Manager.AddUnauthorizedTask(Task, Key);
			},
			false},
		{"client auth",
			[](FTaskManager& Manager, const TStrongPtr<FFakeTask>& Task, const TMaybe<FInternedName>& Key) {
				Manager.AddClientAuthTask(Task, Key);
			},
			true},
	};
	for (const FCase& Case : Cases)
	{
		for (const bool bKeyed : {false, true})
		{
			SCOPED_TRACE(std::string(Case.Name) + (bKeyed ? ", keyed" : ""));
			const TMaybe<FInternedName> Key = bKeyed ? TMaybe<FInternedName>(FInternedName::FromAnsi("Idle")) : TMaybe<FInternedName>();
			Delivered.clear();
			TickAll();
			ASSERT_FALSE(Tasks->HasPendingWork());
			const TStrongPtr<FFakeTask> Task = NewTask();
			Task->bRequiresSdkConfig = false;
			Case.Queue(*Tasks, Task, Key);
			Platform->Tick();
			ASSERT_TRUE(Task->FakeRequest) << "started on the first tick";
			EXPECT_EQ(Task->ProcessCalls, Case.bAuthorized ? 1 : 0);
			if (!Case.bAuthorized)
			{
				Task->FakeRequest->ProcessRequest();
			}
			Task->FakeRequest->Complete(true);
			TickAll();
			EXPECT_EQ(Delivered, std::vector<QNV_EResult>{QNV_Success});
		}
	}
}

// One group per identity that ever queued a task would grow with every account, product user and
// credential a long session sees: a group goes once its last task has left it, whether the task
// started, its identity was gone, or everything was cancelled.
TEST_F(TaskManagerTest, GroupsOfIdentitiesThatAreGoneAreFreed)
{
	Auth->SetAccount(Account(0x10), 1);
	const TMaybe<FInternedName> Keyed(FInternedName::FromAnsi("Keyed"));
	for (uintptr_t Index = 0; Index < 50; ++Index)
	{
		// Accounts and product users without a login: cancelled on their first visit.
		Tasks->AddUserAuthTask(Account(0x1000 + 0x10 * Index), NewTask());
		Tasks->AddProductUserAuthTask(ProductUser(0x1000 + 0x10 * Index), NewTask(), Keyed);
		// Credentials used once.
		Tasks->AddBasicAuthTask(FString::Printf(u"Basic once-%d", static_cast<int32>(Index)), NewTask());
	}
	EXPECT_EQ(Tasks->GetNumGroups(), 150);
	// The basic-auth tasks start, the others are cancelled: every group is left empty and goes.
	TickAll();
	EXPECT_EQ(Tasks->GetNumGroups(), 0);
	EXPECT_EQ(std::count(Delivered.begin(), Delivered.end(), QNV_Canceled), 100);

	// Waiting groups stay while they hold a task, and go when everything is cancelled.
	Auth->SetAccount(Account(0x20), 2);
	Tasks->AddUserAuthTask(Account(0x20), NewTask(), Keyed);
	Tasks->AddBasicAuthTask(FString(u"Basic waiting"), NewTask(), Keyed);
	Tasks->AddUserAuthTask(Account(0x10), NewTask(), Keyed);
	TickAll();
	EXPECT_EQ(Tasks->GetNumGroups(), 2);
	Tasks->CancelAllTasks();
	EXPECT_EQ(Tasks->GetNumGroups(), 0);
	TickAll();
	EXPECT_EQ(Tasks->GetNumGroups(), 0);
}

TEST_F(TaskManagerTest, BasicAuthGroupsAreKeyedByTheExactText)
{
	class FTextTask final : public FBackendTaskWithText
	{
	public:
		FTextTask(const TStrongPtr<IPlatformInterface>& Platform, const FString& Text)
			: FBackendTaskWithText(TWeakRef<IPlatformFrame>(TStrongPtr<IPlatformFrame>(Platform, Platform.Get())), Text)
		{
		}
		QNV_EResult CreateRequest() override
		{
			Request = FFakeHttpRequest::Make();
			return QNV_Success;
		}
		void ProcessWithAuthorization(const FString& Text) override { Sent = Text; }
		void TriggerCompletion() override {}
		bool CompleteCancelled() override { return false; }
		const TCHAR* GetTaskName() const override { return u"FTextTask"; }
		FString Sent;
	};
	const TStrongPtr<FTextTask> Lower = MakeBackendTask<FTextTask>(Shared(), FString(u"Basic abc"));
	const TStrongPtr<FTextTask> Upper = MakeBackendTask<FTextTask>(Shared(), FString(u"Basic ABC"));
	Tasks->AddBasicAuthTask(Lower);
	Tasks->AddBasicAuthTask(Upper);
	Platform->Tick();
	// Two groups, each started on the same visit with its own credentials.
	EXPECT_EQ(Utf8Of(Lower->Sent), "Basic abc");
	EXPECT_EQ(Utf8Of(Upper->Sent), "Basic ABC");
}

// A started task's node moves from its group to the active list: the order, the counts and the
// group kind's waiting count must follow it, wherever in the list it was.
TEST_F(TaskManagerTest, ADetachedNodeMovesWithItsTaskAndTheCountsFollow)
{
	for (int32 Position = 0; Position < 3; ++Position)
	{
		SCOPED_TRACE(Position);
		int32 Waiting = 0;
		FTaskList Group(&Waiting);
		FTaskList Active;
		std::vector<TStrongPtr<FFakeTask>> Queued{NewTask(), NewTask(), NewTask()};
		for (const TStrongPtr<FFakeTask>& Task : Queued)
		{
			Group.Append(Task);
		}
		Active.Append(NewTask());
		FTaskList::FNode* Node = Group.GetHead();
		for (int32 Step = 0; Step < Position; ++Step)
		{
			Node = Node->Next;
		}
		Active.AppendNode(Group.Detach(Node));
		EXPECT_EQ(Group.Num(), 2);
		EXPECT_EQ(Waiting, 2);
		EXPECT_EQ(Active.Num(), 2);
		std::vector<FBackendTask*> Left;
		for (FTaskList::FNode* At = Group.GetHead(); At; At = At->Next)
		{
			Left.push_back(At->Task.Get());
		}
		std::vector<FBackendTask*> Expected;
		for (int32 Index = 0; Index < 3; ++Index)
		{
			if (Index != Position)
			{
				Expected.push_back(Queued[static_cast<size_t>(Index)].Get());
			}
		}
		EXPECT_EQ(Left, Expected);
		ASSERT_NE(Active.GetHead()->Next, nullptr);
		EXPECT_EQ(Active.GetHead()->Next->Task.Get(), Queued[static_cast<size_t>(Position)].Get());
		EXPECT_EQ(Active.GetHead()->Next->Next, nullptr);
		// The moved node is the list's tail: a later append goes after it.
		Active.Append(NewTask());
		EXPECT_EQ(Active.GetHead()->Next->Next->Previous, Active.GetHead()->Next);
	}
}

// The kept downcast answers for the component it is asked about, never for the one before:
// another component, none, or a new one made after the first was released.
TEST(ComponentCastTest, EachAskAnswersForTheComponentAskedAbout)
{
	TComponentCast<IAuthComponent> Cast;
	TStrongPtr<IComponent> First = MakeStrong<FFakeAuthClient>();
	const TStrongPtr<IComponent> Other = MakeStrong<FFakeP2PClient>(false);
	EXPECT_EQ(Cast.Of(First), dynamic_cast<IAuthComponent*>(First.Get()));
	EXPECT_EQ(Cast.Of(First), dynamic_cast<IAuthComponent*>(First.Get()));
	EXPECT_EQ(Cast.Of(Other), nullptr);
	EXPECT_EQ(Cast.Of(TStrongPtr<IComponent>()), nullptr);
	EXPECT_NE(Cast.Of(First), nullptr);
	// Released while the cast still names it, then replaced (the allocator may hand out the same
	// address again).
	First.Reset();
	for (int32 Round = 0; Round < 4; ++Round)
	{
		const TStrongPtr<IComponent> Replacement = Round % 2 == 0 ? TStrongPtr<IComponent>(MakeStrong<FFakeAuthClient>())
															: TStrongPtr<IComponent>(MakeStrong<FFakeP2PClient>(false));
		EXPECT_EQ(Cast.Of(Replacement), dynamic_cast<IAuthComponent*>(Replacement.Get())) << Round;
	}
}

TEST(TaskManagerConcurrency, CallablesFromThreeThreadsRunOnceInPostingOrderPerThread)
{
	FTaskManager Tasks;
	Tasks.TickBudgetSeconds = DBL_MAX;
	constexpr int32 PerThread = 2000;
	std::vector<std::vector<int32>> Seen(3);
	std::atomic<int32> Ready{0};
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < 3; ++Thread)
	{
		Threads.emplace_back([&, Thread] {
			++Ready;
			while (Ready.load() < 3)
			{
			}
			for (int32 Index = 0; Index < PerThread; ++Index)
			{
				Tasks.PostToCallbackQueue([&Seen, Thread, Index] { Seen[Thread].push_back(Index); });
			}
		});
	}
	int32 Total = 0;
	while (Total < 3 * PerThread)
	{
		Tasks.Tick(0.0f);
		Total = static_cast<int32>(Seen[0].size() + Seen[1].size() + Seen[2].size());
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	for (int32 Repeat = 0; Repeat < 3; ++Repeat)
	{
		Tasks.Tick(0.0f);
	}
	for (const std::vector<int32>& Order : Seen)
	{
		ASSERT_EQ(Order.size(), static_cast<size_t>(PerThread));
		for (int32 Index = 0; Index < PerThread; ++Index)
		{
			ASSERT_EQ(Order[Index], Index);
		}
	}
}
} // namespace
