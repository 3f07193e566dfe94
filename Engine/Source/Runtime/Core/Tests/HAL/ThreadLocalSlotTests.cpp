/*
 * Checks that a thread-local slot keeps a separate pointer for each thread between Create and
 * Delete, and that the record wrapper makes a record on a thread's first Get and passes it to
 * OnThreadExit when the thread ends. The record test reads global counters, which it sets to zero
 * before starting its threads.
 */
#include "HAL/ThreadLocalSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(ThreadLocalSlot, IsUnusableBeforeCreateAndAfterDelete)
{
	FThreadLocalSlot Slot;
	int Value = 0;
	// A store before Create must be dropped: the slot still reads null once it has been created.
	Slot.SetValue(&Value);
	EXPECT_FALSE(Slot.IsUsable());
	EXPECT_EQ(Slot.GetValue(), nullptr);

	ASSERT_TRUE(Slot.Create());
	EXPECT_EQ(Slot.GetValue(), nullptr);
	Slot.SetValue(&Value);
	EXPECT_EQ(Slot.GetValue(), &Value);

	Slot.Delete();
	EXPECT_FALSE(Slot.IsUsable());
	EXPECT_EQ(Slot.GetValue(), nullptr);
	Slot.Delete();
}

TEST(ThreadLocalSlotConcurrency, EachThreadSeesItsOwnValue)
{
	FThreadLocalSlot Slot;
	ASSERT_TRUE(Slot.Create());
	int MainValue = 1;
	int OtherValue = 2;
	Slot.SetValue(&MainValue);
	// Starts non-null, so the null expected below can only come from the other thread's read.
	void* SeenFirst = &MainValue;
	void* SeenAfterSet = nullptr;
	std::thread Other([&] {
		SeenFirst = Slot.GetValue();
		Slot.SetValue(&OtherValue);
		SeenAfterSet = Slot.GetValue();
	});
	Other.join();
	EXPECT_EQ(SeenFirst, nullptr);
	EXPECT_EQ(SeenAfterSet, &OtherValue);
	EXPECT_EQ(Slot.GetValue(), &MainValue);
	Slot.Delete();
}

namespace
{
std::atomic<int> GNumRecordsMade{0};
std::atomic<int> GNumThreadExits{0};

struct FCountingRecord
{
	int Uses = 0;
	FCountingRecord() { ++GNumRecordsMade; }
	// Adds Uses instead of one, so the total shows which records were released: 1 for the first
	// thread, then 1 + 10 = 11.
	static void OnThreadExit(FCountingRecord& Record) { GNumThreadExits += Record.Uses; }
};
} // namespace

TEST(ThreadLocalRecordConcurrency, MakesOneRecordPerThreadAndReleasesItWhenTheThreadEnds)
{
	TThreadLocalRecord<FCountingRecord> Record;
	ASSERT_TRUE(Record.Create());
	GNumRecordsMade = 0;
	GNumThreadExits = 0;
	FCountingRecord* FirstRecord = nullptr;
	std::thread First([&] {
		FirstRecord = Record.Get();
		FirstRecord->Uses = 1;
		EXPECT_EQ(Record.Get(), FirstRecord);
	});
	First.join();
	EXPECT_EQ(GNumRecordsMade, 1);
	EXPECT_EQ(GNumThreadExits, 1);

	std::thread Second([&] { Record.Get()->Uses = 10; });
	Second.join();
	EXPECT_EQ(GNumRecordsMade, 2);
	EXPECT_EQ(GNumThreadExits, 11);
	Record.Delete();
}

TEST(ThreadLocalRecord, GivesNoRecordWhileTheSlotIsUnusable)
{
	TThreadLocalRecord<FCountingRecord> Record;
	EXPECT_EQ(Record.Get(), nullptr);
}
