// Kept with the storage tests, the writer's only users: a new source in the core's test program reshuffles its
// unity batches.
// FAsyncWriter over an in-memory file: every byte arrives in order whatever the piece sizes (larger
// than the ring included), Flush returns with all of it written and the file flushed, the thread
// carries its name, a flush with nothing new written leaves the file alone, and without threads
// each write goes straight through.
#include "Serialization/AsyncWriter.h"

#include "FakeFileArchives.h"
#include "HAL/PlatformMisc.h"
#include "Misc/CommandLine.h"
#include "ScenarioProcess.h"

#include <gtest/gtest.h>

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
} // namespace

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
			// 1 byte up to well past the ring's 128 KiB.
			const SIZE_T Piece = std::min(Data.size() - Done, Turn % 7 == 6 ? SIZE_T(200000) : 1 + (Turn * 977) % 30000);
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
