/*
 * Exercises pooled and heap-backed platform objects, the list of pending asynchronous tasks and
 * string conversion in both directions. The object tests install the tracking allocator, open an
 * allocation counter and pair Create with Destroy, so the counts show where memory came from. The
 * task tests share one pending list for the whole process; each drains it first and checks at its
 * end that it is empty again.
 */
#include "HAL/PlatformGlue.h"

#include "ScopedAllocationCounter.h"
#include "TestText.h"
#include "TrackingAllocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Constructions minus destructions of FPooledThing. Zero after the Destroy loop shows that the
// destructors ran, and not merely that the slots went back.
int GLiveObjects = 0;

class FPooledThing : public FPlatformObject
{
public:
	static FPlatformObjectPool* ClassAllocator()
	{
		// A local static, so the pool is built on first use and shared by all objects of the
		// class. Its slot size is that of the complete object, payload included.
		static FPlatformObjectPool Pool(sizeof(FPooledThing));
		return &Pool;
	}

	explicit FPooledThing(int InValue)
		: Value(InValue)
	{
		++GLiveObjects;
	}
	~FPooledThing() override { --GLiveObjects; }

	int Value;
	char Payload[40] = {};
};

class FHeapThing : public FPlatformObject
{
public:
	FString Name = FString(QNV_TEXT("on the heap"));
};

void DrainTasks()
{
	// One call runs at most one task and a callback may ask to be retried, so the bound of 1000
	// calls ends the loop even if a task never completes.
	for (int Guard = 0; Guard < 1000 && FPlatformAsyncTask::NumPendingTasks() != 0; ++Guard)
	{
		FPlatformAsyncTask::ProcessAsyncTasks();
	}
	ASSERT_EQ(FPlatformAsyncTask::NumPendingTasks(), 0);
}

TEST(PlatformObject, PooledClassReusesFreedObjects)
{
	FTrackingAllocator::Install();
	// The first allocation takes a block of 32 objects at once.
	std::vector<FPooledThing*> Objects;
	{
		FScopedAllocationCounter Counter;
		for (int Index = 0; Index < FPlatformObjectPool::SlotsPerBlock; ++Index)
		{
			Objects.push_back(FPlatformObject::Create<FPooledThing>(Index));
		}
		// Zero passes too, because the static pool may still hold free slots from an earlier use
		// in the process.
		EXPECT_LE(Counter.NumAllocations(), 1u);
	}
	for (FPooledThing* Object : Objects)
	{
		EXPECT_EQ(Object->GetAllocatorPtr(), FPooledThing::ClassAllocator());
		FPlatformObject::Destroy(Object);
	}
	EXPECT_EQ(GLiveObjects, 0);

	FScopedAllocationCounter Counter;
	// Each round gives its object back before the next one asks, so a single free slot serves all
	// 500 rounds.
	for (int Round = 0; Round < 500; ++Round)
	{
		FPooledThing* Object = FPlatformObject::Create<FPooledThing>(Round);
		EXPECT_EQ(Object->Value, Round);
		EXPECT_EQ(Object->Payload[0], 0) << "pooled memory comes back zeroed";
		Object->Payload[0] = 'x';
		FPlatformObject::Destroy(Object);
	}
	EXPECT_EQ(Counter.NumAllocations(), 0u);
	EXPECT_EQ(Counter.NumReleases(), 0u);
}

TEST(PlatformObject, ClassWithoutPoolLivesOnTheHeap)
{
	FTrackingAllocator::Install();
	FScopedAllocationCounter Counter;
	FHeapThing* Object = FPlatformObject::Create<FHeapThing>();
	EXPECT_EQ(Object->GetAllocatorPtr(), nullptr);
	EXPECT_EQ(Utf8Of(Object->Name), "on the heap");
	FPlatformObject::Destroy(Object);
	FPlatformObject::Destroy(nullptr);
	EXPECT_EQ(Counter.NumReleases(), Counter.NumAllocations());
}

TEST(PlatformAsyncTask, OneTaskPerProcessingCall)
{
	DrainTasks();
	std::vector<int> Ran;
	FPlatformAsyncTask::ProcessAsyncTasks(); // an empty list does nothing
	FPlatformAsyncTask::CreateTaskWithCallback([&Ran] { Ran.push_back(1); return true; });
	FPlatformAsyncTask::CreateTaskWithCallback([&Ran] { Ran.push_back(2); return true; });
	EXPECT_TRUE(Ran.empty()) << "never inside the call that finished the task";
	FPlatformAsyncTask::ProcessAsyncTasks();
	EXPECT_EQ(Ran, std::vector<int>{1});
	FPlatformAsyncTask::ProcessAsyncTasks();
	EXPECT_EQ(Ran, (std::vector<int>{1, 2}));
	EXPECT_EQ(FPlatformAsyncTask::NumPendingTasks(), 0);
}

TEST(PlatformAsyncTask, CallbackAnsweringFalseIsRetriedAfterTheOthers)
{
	DrainTasks();
	std::vector<int> Ran;
	int Tries = 0;
	FPlatformAsyncTask::CreateTaskWithCallback([&] { Ran.push_back(1); return ++Tries == 2; });
	FPlatformAsyncTask::CreateTaskWithCallback(FPlatformAsyncTask::FGameThreadCallback()); // no callback
	FPlatformAsyncTask::CreateTaskWithCallback([&] { Ran.push_back(3); return true; });
	// Tries is 1 on the first run, which answers false, and 2 on the second, which answers true.
	// Four calls cover those two runs, the one of the last task and at most one turn for the task
	// without a callback.
	for (int Call = 0; Call < 4; ++Call)
	{
		FPlatformAsyncTask::ProcessAsyncTasks();
	}
	EXPECT_EQ(Ran, (std::vector<int>{1, 3, 1}));
	EXPECT_EQ(FPlatformAsyncTask::NumPendingTasks(), 0);
}

TEST(PlatformAsyncTask, UnfinishedTaskWaitsForFinishedTask)
{
	DrainTasks();
	bool bRan = false;
	const TStrongPtr<FPlatformAsyncTask> Task = FPlatformAsyncTask::Create();
	Task->SetGameThreadCallback([&bRan] { bRan = true; return true; });
	FPlatformAsyncTask::ProcessAsyncTasks();
	EXPECT_FALSE(bRan);
	EXPECT_EQ(FPlatformAsyncTask::NumPendingTasks(), 1);
	Task->FinishedTask();
	FPlatformAsyncTask::ProcessAsyncTasks();
	EXPECT_TRUE(bRan);
	EXPECT_EQ(FPlatformAsyncTask::NumPendingTasks(), 0);
}

TEST(PlatformString, ConvertsBothWays)
{
	EXPECT_EQ(MakePlatformString(static_cast<const TCHAR*>(nullptr)), "");
	EXPECT_EQ(MakePlatformString(FString()), "");
	// The last character takes two UTF-16 units but must become one four-byte UTF-8 sequence.
	EXPECT_EQ(MakePlatformString(QNV_TEXT("caf\u00e9 \U0001F600")), "caf\xc3\xa9 \xf0\x9f\x98\x80");
	EXPECT_TRUE(PlatformStringToFString(static_cast<const char*>(nullptr)).IsEmpty());
	EXPECT_TRUE(PlatformStringToFString(std::string()).IsEmpty());
	EXPECT_EQ(Utf8Of(PlatformStringToFString(std::string("caf\xc3\xa9"))), "caf\xc3\xa9");
	{
		const FAutoreleasePoolScope Scope;
		(void)Scope;
	}
}
} // namespace
