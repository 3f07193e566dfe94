// Kept with the storage tests, the writer's only users: a new source in the core's test program reshuffles its
// unity batches.
// FAsyncWriter over an in-memory file: every byte arrives in order whatever the piece sizes (larger
// than the ring included), Flush returns with all of it written and the file flushed, bytes short of
// a block reach the file without a flush, small pieces reach the file in blocks, a flush with nothing
// new written leaves the file alone, and without threads each write goes straight through.
#include "Serialization/AsyncWriter.h"

#include "FakeFileArchives.h"
#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"
#include "ScenarioProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::vector<uint8> WrittenPattern(SIZE_T Size)
{
	std::vector<uint8> Bytes(Size);
	for (SIZE_T Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<uint8>((Index * 13 + Index / 509) & 0xFF);
	}
	return Bytes;
}
// An inner archive another thread may watch: the test waits on what has arrived.
class FWatchedArchive final : public FArchive
{
public:
	FWatchedArchive() { SetIsSaving(true); }
	void Serialize(void* Data, int64 Length) override
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		const uint8* Bytes = static_cast<const uint8*>(Data);
		Contents.insert(Contents.end(), Bytes, Bytes + Length);
		Arrived.notify_all();
	}
	bool WaitForBytes(SIZE_T Wanted)
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		return Arrived.wait_for(Lock, std::chrono::seconds(10), [this, Wanted] { return Contents.size() >= Wanted; });
	}
	std::vector<uint8> Snapshot()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		return Contents;
	}

private:
	std::mutex Mutex;
	std::condition_variable Arrived;
	std::vector<uint8> Contents;
};
} // namespace

TEST(AsyncWriterConcurrency, BytesShortOfABlockReachTheFileWithoutAFlush)
{
	// A log line, say: the thread is never woken for it, yet writes it soon after.
	FWatchedArchive File;
	FAsyncWriter Writer(File, GetDefaultThreadAffinityMask());
	const std::vector<uint8> Data = WrittenPattern(1000);
	Writer.Serialize(const_cast<uint8*>(Data.data()), 1000);
	ASSERT_TRUE(File.WaitForBytes(1000));
	EXPECT_EQ(File.Snapshot(), Data);
}

TEST(AsyncWriterConcurrency, SmallPiecesReachTheFileInBlocks)
{
	FFakeFileWriterArchive File(0, FString(u"/cache/out.bin"));
	const std::vector<uint8> Data = WrittenPattern(2 * 1024 * 1024);
	{
		FAsyncWriter Writer(File, GetDefaultThreadAffinityMask());
		for (SIZE_T Done = 0; Done < Data.size(); Done += 4096)
		{
			Writer.Serialize(const_cast<uint8*>(Data.data() + Done), 4096);
			// A caller between pieces (the game's next chunk): time enough for a woken thread to
			// take each piece alone, far less than a block's worth of its wait.
			std::this_thread::sleep_for(std::chrono::microseconds(50));
		}
		Writer.Flush();
	}
	EXPECT_EQ(File.Contents, Data);
	// The thread is woken by a block, not by each piece. Its 10 ms wait may still end before a
	// block is pending on a loaded machine, each time writing a short remainder, so the bound is
	// loose; a thread woken by every piece writes nearly one piece at a time.
	const SIZE_T Pieces = Data.size() / 4096;
	EXPECT_LT(File.Writes.size(), Pieces / 2);
}

TEST(AsyncWriterConcurrency, AFlushWithNothingNewWrittenLeavesTheFileAlone)
{
	FFakeFileWriterArchive File(0, FString(u"/cache/out.bin"));
	FAsyncWriter Writer(File, GetDefaultThreadAffinityMask());
	const std::vector<uint8> Data = WrittenPattern(1000);
	Writer.Serialize(const_cast<uint8*>(Data.data()), 1000);
	Writer.Flush();
	const int32 Flushed = File.FlushCount;
	EXPECT_GT(Flushed, 0);
	// A file's flush is a sync to the disk: a second one with nothing new would only repeat it.
	Writer.Flush();
	EXPECT_EQ(File.FlushCount, Flushed);
	Writer.Serialize(const_cast<uint8*>(Data.data()), 1000);
	Writer.Flush();
	EXPECT_GT(File.FlushCount, Flushed);
}

TEST(AsyncWriterConcurrency, PiecesOfEverySizeArriveInOrderAndFlushWritesAll)
{
	FFakeFileWriterArchive File(0, FString(u"/cache/out.bin"));
	const std::vector<uint8> Data = WrittenPattern(3 * 1024 * 1024);
	{
		FAsyncWriter Writer(File, GetDefaultThreadAffinityMask());
		ASSERT_TRUE(Writer.HasThread());
		SIZE_T Done = 0;
		for (SIZE_T Turn = 0; Done < Data.size(); ++Turn)
		{
			// 1 byte up to past the ring's 512 KiB, which then grows, with a remainder short of a block
			// pending before it.
			const SIZE_T Piece = std::min(Data.size() - Done,
				Turn % 11 == 10 ? SIZE_T(600000) : (Turn % 7 == 6 ? SIZE_T(200000) : 1 + (Turn * 977) % 30000));
			Writer.Serialize(const_cast<uint8*>(Data.data() + Done), static_cast<int64>(Piece));
			Done += Piece;
		}
		const int32 FlushesBefore = File.FlushCount;
		Writer.Flush();
		EXPECT_GT(File.FlushCount, FlushesBefore);
		File.Flush();
		EXPECT_EQ(File.Contents, Data) << "Flush returns once everything is in the file";
	}
	EXPECT_EQ(File.CloseCount, 0) << "the writer neither closes nor deletes its inner archive";
}

TEST(AsyncWriterTest, WithoutThreadsWritesGoStraightThrough)
{
	EXPECT_SCENARIO([] {
		FProcessCommandLine::Set(u"-nothreading");
		FFakeFileWriterArchive File(0, FString(u"/cache/out.bin"));
		FAsyncWriter Writer(File, GetDefaultThreadAffinityMask());
		EXPECT_FALSE(Writer.HasThread());
		const std::vector<uint8> Data = WrittenPattern(5000);
		Writer.Serialize(const_cast<uint8*>(Data.data()), 5000);
		File.Flush();
		EXPECT_EQ(File.Contents, Data);
	});
}
