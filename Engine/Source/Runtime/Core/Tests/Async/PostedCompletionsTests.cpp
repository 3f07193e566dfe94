/*
 * Checks how finished work is handed back to callers: posted to the platform's completion queues
 * and run on a later drain, passed on to an integrated platform, continued on a request's owner,
 * or published to listeners by event type. Fake platform objects stand in for the real ones and
 * record what they are asked. Posted callables run only when a test drains the task manager, while
 * forwarding, continuations and publishing act within the call. Many tests drop an owner part way,
 * since the code under test holds owners weakly and must then do nothing.
 */
#include "Async/PostedCompletions.h"

#include "FakePlatformFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
	// Gives each test its own platform, so queues and recorded requests start out empty.
	class FPostedCompletions : public ::testing::Test
	{
	protected:
		TStrongPtr<FFakePlatformFrame> Platform = MakeStrong<FFakePlatformFrame>();

		// Runs what is waiting and returns how many callables ran. One visit drains one queue of
		// the pair, so two are needed to reach work that was posted after producers moved to the
		// other queue.
		int32 Drain()
		{
			int32 Ran = 0;
			for (int32 Visit = 0; Visit < 2; ++Visit)
			{
				Ran += Platform->TaskManager.DrainCompletions();
			}
			return Ran;
		}
	};

	using FStringsResult = FBackendResult<std::vector<std::string>>;
}

TEST_F(FPostedCompletions, PostedCallableRunsOnTheDrainNotInThePost)
{
	int32 Runs = 0;
	TCallable<void()> Callable([&Runs]() { ++Runs; });
	PostToCallbackQueue(*Platform, std::move(Callable));
	// The post takes the callable over and leaves the caller's variable unset.
	EXPECT_FALSE(Callable.IsSet());
	EXPECT_EQ(Runs, 0);
	EXPECT_EQ(Drain(), 1);
	EXPECT_EQ(Runs, 1);
}

TEST_F(FPostedCompletions, PostGoesToTheQueueProducersCurrentlyUse)
{
	FCompletionQueues& Queues = Platform->TaskManager.Queues;
	PostToCallbackQueue(*Platform, []() {});
	EXPECT_FALSE(Queues.GetQueue(0).IsEmpty());
	// Queue 1 is idle, so this call moves producers there and names queue 0 as the one to drain;
	// the next post must therefore land in queue 1.
	EXPECT_EQ(Queues.SelectQueueToDrain(), 0);
	ASSERT_EQ(Queues.GetActiveIndex(), 1);
	PostToCallbackQueue(*Platform, []() {});
	EXPECT_FALSE(Queues.GetQueue(1).IsEmpty());
}

TEST_F(FPostedCompletions, CallablePostedFromARunningCallableRunsOnALaterDrain)
{
	std::vector<int32> Ran;
	PostToCallbackQueue(*Platform, [&]() {
		Ran.push_back(1);
		PostToCallbackQueue(*Platform, [&]() { Ran.push_back(2); });
	});
	// This visit moves producers to queue 1 and then drains queue 0. The inner post lands in queue
	// 1, so exactly one callable runs now and the second waits for the next drain.
	EXPECT_EQ(Platform->TaskManager.DrainCompletions(), 1);
	EXPECT_EQ(Ran, std::vector<int32>{1});
	Drain();
	EXPECT_EQ(Ran, (std::vector<int32>{1, 2}));
}

TEST_F(FPostedCompletions, ResultCodeReachesTheCompletionLater)
{
	// -1 is a marker for "not called yet", distinct from the 13 that is posted.
	int32 Seen = -1;
	PostCallbackWithResult(*Platform, [&Seen](int32 Result) { Seen = Result; }, 13);
	EXPECT_EQ(Seen, -1);
	Drain();
	EXPECT_EQ(Seen, 13);
}

TEST_F(FPostedCompletions, BackendResultIsCopiedAtPostTime)
{
	FStringsResult Result(FStringsResult::FResultUnion(std::vector<std::string>{"a", "b"}));
	std::vector<std::string> Seen;
	PostCallbackWithOneOf<FStringsResult>(*Platform, [&Seen](const FStringsResult& Delivered) { Seen = *Delivered.Result.GetIf<0>(); }, Result);
	// Changes the caller's result between post and drain; a completion that merely referred to it
	// would see three strings.
	Result.Result.GetIf<0>()->push_back("changed after the post");
	Drain();
	EXPECT_EQ(Seen, (std::vector<std::string>{"a", "b"}));
}

TEST_F(FPostedCompletions, ResultAdapterReportsNotImplementedAsSuccess)
{
	struct FCase
	{
		int32 Given;
		int32 Delivered;
	};
	// Only NotImplemented is translated; other codes, including the plain error 3 and the retry
	// code, arrive unchanged.
	const FCase Cases[] = {
		{CompletionResultCode::NotImplemented, CompletionResultCode::Success},
		{CompletionResultCode::Success, CompletionResultCode::Success},
		{3, 3},
		{CompletionResultCode::OperationWillRetry, CompletionResultCode::OperationWillRetry},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Given);
		int32 Seen = -1;
		FResultAdapter Adapter(TCallable<void(int32)>([&Seen](int32 Result) { Seen = Result; }));
		// The adapter is copied into a callable, as happens when it is passed on as a completion;
		// the copy must still reach the same inner callable.
		TCallable<void(int32)> Copy(Adapter);
		Copy.Invoke(Case.Given);
		EXPECT_EQ(Seen, Case.Delivered);
	}
}

namespace
{
	// A request's owner that keeps the caller's completion, as a backend task does.
	struct FRequestOwner
	{
		TCallable<void(const FStringsResult&)> Completion;
	};
}

TEST_F(FPostedCompletions, RetryNoticeIsPostedOnlyForOperationWillRetry)
{
	struct FCase
	{
		const char* Name;
		FStringsResult Result;
		bool bPosted;
	};
	const FCase Cases[] = {
		{"success payload", FStringsResult(FStringsResult::FResultUnion(std::vector<std::string>{})), false},
		{"other error", FStringsResult(FStringsResult::FResultUnion(TOneOfIndex<1>{}, 5)), false},
		{"will retry", FStringsResult(FStringsResult::FResultUnion(TOneOfIndex<1>{}, CompletionResultCode::OperationWillRetry)), true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<int32> Seen;
		TStrongPtr<FRequestOwner> Owner = MakeStrong<FRequestOwner>();
		// Reads the error alternative, which a success payload does not have, so this completion
		// relies on the notice being sent for the retry error alone.
		Owner->Completion = [&Seen](const FStringsResult& Delivered) { Seen.push_back(*Delivered.Result.GetIf<1>()); };
		// Points at the Completion member but shares the lifetime of its owner, so it can be
		// acquired only while the request itself is alive.
		TWeakRef<TCallable<void(const FStringsResult&)>> Completion(TWeakRef<FRequestOwner>(Owner), &Owner->Completion);

		EXPECT_EQ(PostRetryNotice(*Platform, Case.Result, Completion), Case.bPosted);
		EXPECT_TRUE(Seen.empty());
		EXPECT_EQ(Drain(), Case.bPosted ? 1 : 0);
		EXPECT_EQ(Seen, Case.bPosted ? std::vector<int32>{CompletionResultCode::OperationWillRetry} : std::vector<int32>{});
		EXPECT_TRUE(Owner->Completion.IsSet()) << "the completion stays for the final result";
	}
}

TEST_F(FPostedCompletions, RetryNoticeDoesNothingOnceTheRequestOwnerIsGone)
{
	int32 Calls = 0;
	TStrongPtr<FRequestOwner> Owner = MakeStrong<FRequestOwner>();
	Owner->Completion = [&Calls](const FStringsResult&) { ++Calls; };
	TWeakRef<TCallable<void(const FStringsResult&)>> Completion(TWeakRef<FRequestOwner>(Owner), &Owner->Completion);
	const FStringsResult WillRetry(FStringsResult::FResultUnion(TOneOfIndex<1>{}, CompletionResultCode::OperationWillRetry));

	// The notice carries just the weak reference, so wrapping it in a callable needs no heap
	// block.
	EXPECT_FALSE(TCallable<void()>(TRetryNotice<FStringsResult>(Completion)).IsOnHeap()) << "a notice is small enough to stay inline";
	ASSERT_TRUE(PostRetryNotice(*Platform, WillRetry, Completion));
	// The owner goes away after the post and before the drain. The queued notice still runs, so
	// the drain counts 1, but it finds no completion to call.
	Owner.Reset();
	EXPECT_EQ(Drain(), 1);
	EXPECT_EQ(Calls, 0);
}

namespace
{
	struct FStep
	{
		int32 Value;
	};

	struct FContinuingOwner
	{
		void Continue(TStrongPtr<FContinuingOwner> Pinned, FStep&& State, TCallable<void(bool)>&& OnDone)
		{
			// Records that the strong pointer passed in is to this very object, which keeps it
			// alive for the length of the call.
			bPinnedWhileRunning = Pinned.Get() == this;
			SeenState = State.Value;
			// Passes false so the test can tell this call from the continuation's own, which
			// reports true when the result is a failure.
			OnDone.Invoke(false);
		}
		bool bPinnedWhileRunning = false;
		int32 SeenState = 0;
	};

	using FContinuation = TOwnerPinningContinuation<FContinuingOwner, FStep, &FContinuingOwner::Continue>;
}

TEST(OwnerPinningContinuation, FailsEndsOrContinuesByResultAndIgnoresAGoneOwner)
{
	struct FCase
	{
		const char* Name;
		int32 Result;
		bool bOwnerAlive;
		std::vector<bool> DoneCalls;
		int32 SeenState;
	};
	// A failure calls OnDone with true and skips Continue, so SeenState stays 0; success calls
	// Continue, which stores 42 and reports false. With the owner gone, neither happens, whatever
	// the result.
	const FCase Cases[] = {
		{"failure ends the request", 3, true, {true}, 0},
		{"success hands on to the next step", CompletionResultCode::Success, true, {false}, 42},
		{"owner gone: nothing", CompletionResultCode::Success, false, {}, 0},
		{"owner gone, failure: nothing", 3, false, {}, 0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		TStrongPtr<FContinuingOwner> Owner = MakeStrong<FContinuingOwner>();
		std::vector<bool> DoneCalls;
		TCallable<void(int32)> Continuation(FContinuation(TWeakRef<FContinuingOwner>(Owner), FStep{42}, [&DoneCalls](bool bValue) { DoneCalls.push_back(bValue); }));
		// Weak owner, state and completion together are too big for the callable's inline storage,
		// unlike the retry notice.
		EXPECT_TRUE(Continuation.IsOnHeap());
		FContinuingOwner* Raw = Owner.Get();
		TWeakRef<FContinuingOwner> Watch(Owner);
		if (!Case.bOwnerAlive)
		{
			// Drops the only strong pointer; the continuation's weak one must not have kept the
			// owner alive.
			Owner.Reset();
		}
		Continuation.Invoke(Case.Result);
		EXPECT_EQ(DoneCalls, Case.DoneCalls);
		if (Case.bOwnerAlive)
		{
			// The raw pointer is read only in cases where Owner still holds the object.
			EXPECT_EQ(Raw->SeenState, Case.SeenState);
			// SeenState is non-zero only if Continue ran, so the pin is expected exactly then.
			EXPECT_EQ(Raw->bPinnedWhileRunning, Case.SeenState != 0);
		}
	}
}

namespace
{
	class FForwarding : public FPostedCompletions
	{
	protected:
		TStrongPtr<FFakeIntegratedPlatformRequests> Requests = MakeStrong<FFakeIntegratedPlatformRequests>();

		// An integrated platform under id 7 that is in charge of every request.
		void AddIntegratedPlatform(bool bTakesRequests)
		{
			TStrongPtr<FFakeIntegratedPlatform> Integrated = MakeStrong<FFakeIntegratedPlatform>();
			if (bTakesRequests)
			{
				// Without this the integrated platform is registered and in charge but offers no
				// request interface.
				Integrated->Requests = Requests;
			}
			Platform->IntegratedPlatforms[7] = Integrated;
			Platform->IntegratedPlatformInCharge = uint64(7);
		}

		FIntegratedPlatformRequest Source()
		{
			FIntegratedPlatformRequest Request;
			Request.Subject = 0xABCD;
			// The three alternatives have the same type, so only the index tells them apart. The
			// route starts as alternative 0 and must arrive as alternative 2.
			Request.Route = TOneOf<uint64, uint64, uint64>(TOneOfIndex<0>{}, 5);
			return Request;
		}
	};
}

TEST_F(FForwarding, WithoutAnIntegratedPlatformTakingRequestsCompletesAtOnceWithSuccess)
{
	struct FCase
	{
		const char* Name;
		bool bRegistered;
		bool bTakesRequests;
	};
	// The order matters: the fixture lives through both cases, so the one with nothing registered
	// has to come first.
	const FCase Cases[] = {
		{"none in charge", false, false},
		{"integrated platform without request interface", true, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		if (Case.bRegistered)
		{
			AddIntegratedPlatform(Case.bTakesRequests);
		}
		int32 Seen = -1;
		ForwardToIntegratedPlatform(*Platform, Source(), 99, [&Seen](int32 Result) { Seen = Result; });
		// No drain comes before this check: with nobody to take the request, the completion is
		// called inside the forwarding call.
		EXPECT_EQ(Seen, CompletionResultCode::Success);
		EXPECT_EQ(Platform->LastAskedSubject, 0xABCDu);
		EXPECT_EQ(Platform->LastAskedArgument, 99u);
		ASSERT_TRUE(Platform->LastIntegratedPlatformId.HasValue());
		EXPECT_EQ(Platform->LastIntegratedPlatformId.Get(), Case.bRegistered ? 7u : 0u) << "no answer asks for id 0";
		EXPECT_TRUE(Requests->Submitted.empty());
	}
}

TEST_F(FForwarding, IntegratedPlatformGetsTheRequestAndCompletesItLater)
{
	AddIntegratedPlatform(true);
	struct FCase
	{
		int32 Answer;
		int32 Delivered;
	};
	const FCase Cases[] = {
		{CompletionResultCode::NotImplemented, CompletionResultCode::Success},
		{3, 3},
		{CompletionResultCode::Success, CompletionResultCode::Success},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Answer);
		// The fake keeps requests from one case to the next; clearing them makes entry 0 the one
		// this case submits.
		Requests->Submitted.clear();
		int32 Seen = -1;
		ForwardToIntegratedPlatform(*Platform, Source(), 99, [&Seen](int32 Result) { Seen = Result; });
		EXPECT_EQ(Seen, -1);
		ASSERT_EQ(Requests->Submitted.size(), 1u);
		const FFakeIntegratedPlatformRequests::FSubmitted& Submitted = Requests->Submitted[0];
		EXPECT_EQ(Submitted.Request.Subject, 0xABCDu);
		EXPECT_EQ(Submitted.Request.Route.ActiveIndex(), 2);
		EXPECT_EQ(Submitted.Argument, 99u);
		EXPECT_EQ(Submitted.Flags, 0u);

		// The completion runs inside this call, not on a drain, and its answer goes through the
		// same translation of NotImplemented to Success as the result adapter.
		Requests->Complete(0, Case.Answer);
		EXPECT_EQ(Seen, Case.Delivered);
	}
}

namespace
{
	struct FInviteEvent
	{
		int32 InviteId;
	};
	struct FLocaleEvent
	{
		int32 Unused;
	};

	class FPublishing : public FPostedCompletions
	{
	protected:
		TStrongPtr<FFakeListenerRegistry> Registry = MakeStrong<FFakeListenerRegistry>();
		TStrongPtr<TFakeListenerList<FInviteEvent>> Invites = MakeStrong<TFakeListenerList<FInviteEvent>>();
		std::vector<int32> Seen;

		void SetUp() override
		{
			Platform->ListenerRegistry = Registry;
			// Lists are looked up by the event's type id. Only invite events get one, which leaves
			// locale events as the case without listeners.
			Registry->Lists[GetListenerEventTypeId<FInviteEvent>()] = Invites;
			for (int32 Listener = 0; Listener < 2; ++Listener)
			{
				// Packs event and listener into one number: invite 3 gives 30 from the first
				// listener and 31 from the second, so Seen shows who was called and in what order.
				Invites->Listeners.push_back([this, Listener](const FInviteEvent& Event) { Seen.push_back(Event.InviteId * 10 + Listener); });
			}
		}
	};
}

TEST_F(FPublishing, EventReachesEveryListenerOfItsType)
{
	EXPECT_EQ(PublishListenerEvent(TWeakRef<IPlatformFrame>(Platform), FInviteEvent{3}), 2);
	EXPECT_EQ(Seen, (std::vector<int32>{30, 31}));
	EXPECT_EQ(PublishListenerEvent(TWeakRef<IPlatformFrame>(Platform), FLocaleEvent{0}), 0) << "no list for this type";
}

TEST_F(FPublishing, NothingIsPublishedOnceThePlatformIsGone)
{
	TWeakRef<IPlatformFrame> Weak(Platform);
	// The fixture still holds the registry and the listeners, so it is the missing platform alone
	// that stops the event.
	Platform.Reset();
	EXPECT_EQ(PublishListenerEvent(Weak, FInviteEvent{3}), 0);
	EXPECT_TRUE(Seen.empty());
}

TEST_F(FPublishing, PlatformWithoutRegistryPublishesNothing)
{
	// Takes the registry away from the platform only; the platform itself is still there to be
	// acquired.
	Platform->ListenerRegistry.Reset();
	EXPECT_EQ(PublishListenerEvent(TWeakRef<IPlatformFrame>(Platform), FInviteEvent{3}), 0);
	EXPECT_TRUE(Seen.empty());
}

// The id is the key into the registry's lists, so two types sharing one would send events to
// listeners of the wrong type, and an id that changed between calls would miss its list.
TEST(ListenerEventTypeId, EachTypeHasOneStableNonZeroId)
{
	const uint64 Invite = GetListenerEventTypeId<FInviteEvent>();
	const uint64 Locale = GetListenerEventTypeId<FLocaleEvent>();
	EXPECT_NE(Invite, 0u);
	EXPECT_NE(Locale, 0u);
	EXPECT_NE(Invite, Locale);
	EXPECT_EQ(GetListenerEventTypeId<FInviteEvent>(), Invite);
}
