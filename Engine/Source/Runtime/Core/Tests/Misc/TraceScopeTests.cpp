/*
 * Installs a pair of recording hooks and checks which calls FTraceScope and the plain begin and
 * end functions make, in what order and on which thread. The hooks append to one global list,
 * which is emptied before each test, while the hooks are removed after it so that none stay
 * installed for the next.
 */
#include "Misc/TraceScope.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
struct FHookCall
{
	bool bBegin;
	const ANSICHAR* Name;
	std::thread::id Thread;
};

// Hooks run on whichever thread opens the scope, so appends take this lock. The tests read the
// list without it, after any worker has been joined.
std::mutex GCallsMutex;
std::vector<FHookCall> GCalls;

void RecordBegin(const ANSICHAR* Name)
{
	std::lock_guard<std::mutex> Lock(GCallsMutex);
	// Keeps the pointer and does not copy the text, so the tests compare addresses and the name
	// must stay alive.
	GCalls.push_back({true, Name, std::this_thread::get_id()});
}

void RecordEnd(const ANSICHAR* Name)
{
	std::lock_guard<std::mutex> Lock(GCallsMutex);
	GCalls.push_back({false, Name, std::this_thread::get_id()});
}

class TraceScopeTest : public testing::Test
{
protected:
	void SetUp() override { GCalls.clear(); }
	void TearDown() override { ClearTraceHooks(); }
};

constexpr const ANSICHAR* OuterName = "Zelk::Farlink::FAuthClient::Tick";
constexpr const ANSICHAR* InnerName = "Zelk::Farlink::FAuthClient::Init";
} // namespace

using TraceScope = TraceScopeTest;
using TraceScopeConcurrency = TraceScopeTest;

TEST_F(TraceScope, HooksReceiveTheSameNamePointerAtBeginAndEndInNestingOrder)
{
	InstallTraceHooks(&RecordBegin, &RecordEnd);
	{
		// Locals are destroyed in reverse order, so Inner ends before Outer: begin Outer, begin
		// Inner, end Inner, end Outer.
		FTraceScope Outer(OuterName);
		FTraceScope Inner(InnerName);
	}
	ASSERT_EQ(GCalls.size(), 4u);
	EXPECT_TRUE(GCalls[0].bBegin);
	EXPECT_EQ(GCalls[0].Name, OuterName);
	EXPECT_TRUE(GCalls[1].bBegin);
	EXPECT_EQ(GCalls[1].Name, InnerName);
	EXPECT_FALSE(GCalls[2].bBegin);
	EXPECT_EQ(GCalls[2].Name, InnerName);
	EXPECT_FALSE(GCalls[3].bBegin);
	EXPECT_EQ(GCalls[3].Name, OuterName);
}

TEST_F(TraceScope, NothingIsCalledWithoutHooksOrAfterThemAreCleared)
{
	BeginTraceScope(OuterName);
	EndTraceScope(OuterName);

	InstallTraceHooks(&RecordBegin, &RecordEnd);
	ClearTraceHooks();
	{
		FTraceScope Scope(OuterName);
	}
	EXPECT_TRUE(GCalls.empty());
}

TEST_F(TraceScope, AHalfPairOfHooksIsNotInstalled)
{
	// If the begin hook were accepted alone, this scope would leave one entry in GCalls; the
	// second half tries the end hook alone.
	InstallTraceHooks(&RecordBegin, nullptr);
	{
		FTraceScope Scope(OuterName);
	}
	InstallTraceHooks(nullptr, &RecordEnd);
	{
		FTraceScope Scope(OuterName);
	}
	EXPECT_TRUE(GCalls.empty());
}

TEST_F(TraceScopeConcurrency, HooksRunOnTheThreadOfTheTracedMethod)
{
	InstallTraceHooks(&RecordBegin, &RecordEnd);
	std::thread::id WorkerId;
	std::thread Worker([&] {
		WorkerId = std::this_thread::get_id();
		FTraceScope Scope(InnerName);
	});
	// Joining first makes both WorkerId and the recorded calls visible to this thread.
	Worker.join();
	ASSERT_EQ(GCalls.size(), 2u);
	EXPECT_EQ(GCalls[0].Thread, WorkerId);
	EXPECT_EQ(GCalls[1].Thread, WorkerId);
}
