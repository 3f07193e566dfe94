// A LibRtc thread's BlockingCall never leaves its caller waiting: it answers at once when the
// thread does not run, and every caller waiting when the thread stops is woken, told truly whether
// its task ran. An unhurried task keeps its place among the others and always runs: on an idle
// thread at once, after work within the thread's bound even when nothing else comes, and when the
// thread stops. Each wait here has a bound, so that a caller left waiting fails the case instead of
// holding the program.
#include "RtcThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace LibRtc;

namespace
{
constexpr auto CallerBound = std::chrono::seconds(30);

std::unique_ptr<Thread> StartedThread(const char* Name)
{
	std::unique_ptr<Thread> Started = Thread::Create();
	Started->SetName(Name);
	EXPECT_TRUE(Started->Start());
	return Started;
}

// Runs Work on a detached thread of its own, its result in the future: a caller left waiting
// fails the case (the future's wait runs out) rather than holding the program.
template <typename TWork>
auto OnOwnThread(TWork Work) -> std::future<decltype(Work())>
{
	auto Result = std::make_shared<std::promise<decltype(Work())>>();
	std::future<decltype(Work())> Future = Result->get_future();
	std::thread([Result, Work = std::move(Work)]() mutable { Result->set_value(Work()); }).detach();
	return Future;
}

// One BlockingCall made from a thread of its own: what it answered, and whether its task ran.
class FCaller
{
public:
	void Call(Thread& Target)
	{
		Answer = OnOwnThread([Ran = bRan, &Target] { return Target.BlockingCall([Ran] { Ran->store(true); }); });
	}
	// False when the call did not return within the bound.
	bool Returned() { return Answer.wait_for(CallerBound) == std::future_status::ready; }
	bool Answered() { return Answer.get(); }
	bool Ran() const { return bRan->load(); }

private:
	std::shared_ptr<std::atomic<bool>> bRan = std::make_shared<std::atomic<bool>>(false);
	std::future<bool> Answer;
};

// Parks Target on a task until the returned promise is set (or dropped).
std::promise<void> Park(Thread& Target, std::promise<void>& Parked)
{
	std::promise<void> Release;
	EXPECT_TRUE(Target.PostTask([&Parked, Released = Release.get_future().share()] {
		Parked.set_value();
		Released.wait_for(CallerBound);
	}));
	return Release;
}

TEST(RtcThreadConcurrency, ACallToAThreadThatDoesNotRunAnswersFalseAndReleasesTheTask)
{
	struct FCase
	{
		const char* Name;
		bool bStartThenStop;
	};
	for (const FCase& Case : {FCase{"never started", false}, FCase{"stopped", true}})
	{
		SCOPED_TRACE(Case.Name);
		std::unique_ptr<Thread> Target = Thread::Create();
		if (Case.bStartThenStop)
		{
			ASSERT_TRUE(Target->Start());
			Target->Stop();
		}
		auto Owned = std::make_shared<int>(1);
		bool bRan = false;
		EXPECT_FALSE(Target->BlockingCall([Owned, &bRan] { bRan = true; }));
		EXPECT_FALSE(bRan);
		EXPECT_EQ(Owned.use_count(), 1);
	}
}

TEST(RtcThreadConcurrency, ACallFromTheThreadItselfRunsAtOnce)
{
	std::unique_ptr<Thread> Target = StartedThread("BlockingSelf");
	bool bInnerRan = false;
	bool bInnerAnswer = false;
	ASSERT_TRUE(Target->BlockingCall([&] { bInnerAnswer = Target->BlockingCall([&] { bInnerRan = Target->IsCurrent(); }); }));
	EXPECT_TRUE(bInnerAnswer);
	EXPECT_TRUE(bInnerRan);
}

// Callers waiting behind a parked task when Stop comes: Stop runs what was queued and refuses the
// rest, and each caller is woken, told truly whether its task ran.
TEST(RtcThreadConcurrency, StoppingWithCallsQueuedWakesEveryCaller)
{
	std::unique_ptr<Thread> Target = StartedThread("BlockingQueued");
	std::promise<void> Parked;
	std::promise<void> Release = Park(*Target, Parked);
	ASSERT_EQ(Parked.get_future().wait_for(CallerBound), std::future_status::ready);
	FCaller Callers[8];
	for (FCaller& Caller : Callers)
	{
		Caller.Call(*Target);
	}
	std::jthread Stopper([&Target] { Target->Stop(); });
	Release.set_value();
	for (FCaller& Caller : Callers)
	{
		ASSERT_TRUE(Caller.Returned()) << "a caller was left waiting";
		EXPECT_EQ(Caller.Answered(), Caller.Ran());
	}
}

// Callers keep calling while the thread stops: every call returns, true exactly when its task ran.
// An owner may destroy its thread as soon as a task it waits for has run: the poster of that task
// is out of the thread's state by then (a poster that signalled after letting go of the lock would
// still touch the condition variable being destroyed).
TEST(RtcThreadConcurrency, AThreadMayBeDestroyedOnceAPostedTaskHasRun)
{
	for (int Round = 0; Round < 200; ++Round)
	{
		SCOPED_TRACE(Round);
		std::unique_ptr<Thread> Target = StartedThread("DestroyAfterRun");
		std::promise<void> Ran;
		std::thread Poster([&Target, &Ran] { EXPECT_TRUE(Target->PostTask([&Ran] { Ran.set_value(); })); });
		ASSERT_EQ(Ran.get_future().wait_for(CallerBound), std::future_status::ready);
		Target.reset();
		Poster.join();
	}
}

TEST(RtcThreadConcurrency, CallsRacingStopAllReturnAndTellWhetherTheirTaskRan)
{
	for (int Round = 0; Round < 20; ++Round)
	{
		SCOPED_TRACE(Round);
		std::shared_ptr<Thread> Target = StartedThread("BlockingRace");
		auto bGo = std::make_shared<std::atomic<bool>>(false);
		std::vector<std::future<std::pair<int, int>>> Results;
		for (int Index = 0; Index < 4; ++Index)
		{
			Results.push_back(OnOwnThread([Target, bGo] {
				int Answered = 0;
				int Ran = 0;
				while (!bGo->load())
				{
					std::this_thread::yield();
				}
				for (;;)
				{
					auto bRan = std::make_shared<bool>(false);
					const bool bAnswer = Target->BlockingCall([bRan] { *bRan = true; });
					Answered += bAnswer ? 1 : 0;
					Ran += *bRan ? 1 : 0;
					if (!bAnswer)
					{
						return std::pair(Answered, Ran);
					}
				}
			}));
		}
		bGo->store(true);
		Target->Stop();
		for (std::future<std::pair<int, int>>& Result : Results)
		{
			ASSERT_EQ(Result.wait_for(CallerBound), std::future_status::ready) << "a caller was left waiting";
			const auto [Answered, Ran] = Result.get();
			EXPECT_EQ(Answered, Ran);
		}
	}
}
// Tasks posted both ways from two threads at once run in the order each thread posted them.
TEST(RtcThreadConcurrency, UnhurriedTasksKeepTheirPlaceAmongTheOthers)
{
	std::unique_ptr<Thread> Target = StartedThread("UnhurriedOrder");
	constexpr int PerPoster = 2000;
	std::vector<int> Ran[2];
	std::promise<void> Done;
	std::atomic<int> Left{2 * PerPoster};
	auto Poster = [&](int Which) {
		for (int Index = 0; Index < PerPoster; ++Index)
		{
			TCallable<void()> Task = [&, Which, Index] {
				Ran[Which].push_back(Index);
				if (Left.fetch_sub(1) == 1)
				{
					Done.set_value();
				}
			};
			// Runs of either kind, of varying lengths.
			EXPECT_TRUE(Index % 7 < 3 ? Target->PostUnhurriedTask(std::move(Task)) : Target->PostTask(std::move(Task)));
		}
	};
	std::thread First(Poster, 0);
	std::thread Second(Poster, 1);
	First.join();
	Second.join();
	ASSERT_EQ(Done.get_future().wait_for(CallerBound), std::future_status::ready);
	for (const std::vector<int>& Order : Ran)
	{
		ASSERT_EQ(Order.size(), static_cast<size_t>(PerPoster));
		for (int Index = 0; Index < PerPoster; ++Index)
		{
			ASSERT_EQ(Order[Index], Index);
		}
	}
}

// An unhurried task is never left waiting for a task that may not come: an idle thread is woken
// for it, and a thread that just worked (and so waits with a bound) runs it by that bound, whether
// it came from another thread or from the thread's own last task; a thread that stops runs it.
TEST(RtcThreadConcurrency, AnUnhurriedTaskRunsWithoutAnyOtherTask)
{
	enum class EWhen
	{
		Idle,
		AfterWorkFromAnotherThread,
		AfterWorkFromTheThreadItself,
		BeforeStop,
	};
	for (EWhen When : {EWhen::Idle, EWhen::AfterWorkFromAnotherThread, EWhen::AfterWorkFromTheThreadItself, EWhen::BeforeStop})
	{
		SCOPED_TRACE(static_cast<int>(When));
		for (int Round = 0; Round < 50; ++Round)
		{
			SCOPED_TRACE(Round);
			std::unique_ptr<Thread> Target = StartedThread("Unhurried");
			if (When != EWhen::Idle)
			{
				// Unhurried work lately, then a task: the thread's next wait is the bounded one.
				std::promise<void> Worked;
				ASSERT_TRUE(Target->PostUnhurriedTask([] {}));
				ASSERT_TRUE(Target->PostTask([&] { Worked.set_value(); }));
				ASSERT_EQ(Worked.get_future().wait_for(CallerBound), std::future_status::ready);
			}
			std::promise<void> Ran;
			if (When == EWhen::AfterWorkFromTheThreadItself)
			{
				ASSERT_TRUE(Target->PostTask([&] { EXPECT_TRUE(Target->PostUnhurriedTask([&] { Ran.set_value(); })); }));
			}
			else
			{
				ASSERT_TRUE(Target->PostUnhurriedTask([&] { Ran.set_value(); }));
			}
			if (When == EWhen::BeforeStop)
			{
				Target->Stop();
			}
			ASSERT_EQ(Ran.get_future().wait_for(CallerBound), std::future_status::ready);
		}
	}
}
} // namespace
