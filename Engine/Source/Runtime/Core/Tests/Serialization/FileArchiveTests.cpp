/*
 * Tests the buffering of file archives against fakes that hold the file in memory and record each
 * read, seek and write that reaches it. The reader fills a buffer of 1024 bytes and the writer
 * gathers up to 4096; larger transfers go past the buffer. The recorded calls show when the file
 * is really touched, which the data alone could not. Failure switches on the fakes then check that
 * errors mark the archive, what is logged, and that closing reports them.
 */
#include "ArchiveTestBytes.h"
#include "FakeFileArchives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace
{
std::vector<uint8> Sequence(int32 Count)
{
	std::vector<uint8> Bytes(static_cast<SIZE_T>(Count));
	for (int32 Index = 0; Index < Count; ++Index)
	{
		// Index / 256 keeps the pattern from repeating every 256 bytes: positions 0, 256 and 512
		// hold 0, 1 and 2, where Index * 7 alone would give 0 each time. A read that is off by a
		// multiple of 256 is thus noticed.
		Bytes[static_cast<SIZE_T>(Index)] = static_cast<uint8>(Index * 7 + Index / 256);
	}
	return Bytes;
}

// Offset + Count must lie within File; the comparison does no range check.
bool SameBytes(const uint8* Read, const std::vector<uint8>& File, int64 Offset, int64 Count)
{
	return std::memcmp(Read, File.data() + Offset, static_cast<SIZE_T>(Count)) == 0;
}
} // namespace

TEST(FileReaderArchive, SmallReadsComeFromOneBufferFill)
{
	const std::vector<uint8> File = Sequence(3000);
	FFakeFileReaderArchive Reader(File);
	EXPECT_TRUE(Reader.IsLoading());
	EXPECT_TRUE(Reader.IsPersistent());
	EXPECT_EQ(Reader.TotalSize(), 3000);
	EXPECT_TRUE(Reader.GetArchiveName() == FString(u"fake.bin"));

	uint8 Out[100];
	for (int32 Read = 0; Read < 10; ++Read)
	{
		// Ten reads of 100 end at 1000, still inside the first fill of 1024 bytes.
		Reader.Serialize(Out, 100);
		EXPECT_TRUE(SameBytes(Out, File, Read * 100, 100));
	}
	ASSERT_EQ(Reader.Reads.size(), 1u);
	EXPECT_EQ(Reader.Reads[0].Position, 0);
	EXPECT_EQ(Reader.Reads[0].Count, 1024);

	// Across the buffer's end: the rest of the buffer, then a refill at the end of the file's
	// buffered bytes.
	Reader.Serialize(Out, 100);
	// Of these 100 bytes, 24 come from the rest of the first buffer and 76 from the refill at
	// 1024.
	EXPECT_TRUE(SameBytes(Out, File, 1000, 100));
	ASSERT_EQ(Reader.Reads.size(), 2u);
	EXPECT_EQ(Reader.Reads[1].Position, 1024);
	EXPECT_FALSE(Reader.IsError());
}

TEST(FileReaderArchive, LargeReadsGoStraightToTheDestination)
{
	const std::vector<uint8> File = Sequence(5000);
	FFakeFileReaderArchive Reader(File);
	std::vector<uint8> Out(3000);
	Reader.Serialize(Out.data(), 10);
	// The first fill leaves 1014 bytes to copy, and the other 1976 go directly into Out.
	Reader.Serialize(Out.data() + 10, 2990);
	EXPECT_TRUE(SameBytes(Out.data(), File, 0, 3000));
	// One fill for the first 10 bytes; the rest of that buffer is copied, the remainder read whole.
	ASSERT_EQ(Reader.Reads.size(), 2u);
	EXPECT_EQ(Reader.Reads[1].Position, 1024);
	EXPECT_EQ(Reader.Reads[1].Count, 3000 - 1024);
	EXPECT_EQ(Reader.Tell(), 3000);
}

TEST(FileReaderArchive, SeeksInsideAndOutsideTheBuffer)
{
	const std::vector<uint8> File = Sequence(4000);
	FFakeFileReaderArchive Reader(File);
	uint8 Out[16];
	Reader.Serialize(Out, 4);

	// Inside the buffer: no read, the handle is kept at the buffer's end.
	Reader.Seek(500);
	// The handle has to stand at 1024 because the next refill carries on from the buffer's end,
	// not from the archive's position of 500.
	EXPECT_EQ(Reader.Seeks.back(), 1024);
	Reader.Serialize(Out, 16);
	EXPECT_TRUE(SameBytes(Out, File, 500, 16));
	EXPECT_EQ(Reader.Reads.size(), 1u);

	// Outside it: the next read goes directly to the file at the new position, even a small one.
	Reader.Seek(3000);
	EXPECT_EQ(Reader.Seeks.back(), 3000);
	Reader.Serialize(Out, 16);
	EXPECT_TRUE(SameBytes(Out, File, 3000, 16));
	ASSERT_EQ(Reader.Reads.size(), 2u);
	EXPECT_EQ(Reader.Reads[1].Count, 16);

	// After that, small reads are buffered again.
	Reader.Serialize(Out, 16);
	EXPECT_TRUE(SameBytes(Out, File, 3016, 16));
	ASSERT_EQ(Reader.Reads.size(), 3u);
	EXPECT_EQ(Reader.Reads[2].Position, 3016);
	// The fill is cut at the end of the file: 4000 - 3016 = 984 bytes instead of 1024.
	EXPECT_EQ(Reader.Reads[2].Count, 984);
}

TEST(FileReaderArchive, PrecacheAtAPositionInsideTheBufferReadsNothingAgain)
{
	const std::vector<uint8> File = Sequence(3000);
	FFakeFileReaderArchive Reader(File);
	uint8 Out[64];
	Reader.Serialize(Out, 10);
	// Position 10 lies in the buffer filled from 0 to 1024, so the call succeeds without a read.
	EXPECT_TRUE(Reader.Precache(10, 100));
	EXPECT_EQ(Reader.Reads.size(), 1u);
	Reader.Serialize(Out, 64);
	EXPECT_TRUE(SameBytes(Out, File, 10, 64));
}

TEST(FileReaderArchive, ReadPastTheEndFailsLogsAndReadsNothing)
{
	FFakeFileReaderArchive Reader(Sequence(14));
	uint8 Out[10];
	Reader.Serialize(Out, 10);
	// The marker shows whether the refused read wrote anything into the destination.
	std::memset(Out, 0xAB, sizeof(Out));
	FCapturedLogLines Captured;
	Reader.Serialize(Out, 10);
	EXPECT_EQ(Captured.Text(), "LogFileManager: Error: Requested read of 10 bytes when 4 bytes remain (file=fake.bin, size=14)\n");
	EXPECT_TRUE(Reader.IsError());
	EXPECT_EQ(Out[0], 0xAB);
	EXPECT_EQ(Reader.Tell(), 10);
	// Close answers false because of the earlier error, but still closes the file once.
	EXPECT_FALSE(Reader.Close());
	EXPECT_EQ(Reader.CloseCount, 1);
}

TEST(FileReaderArchive, FileCutShortUnderTheReaderFailsTheRead)
{
	{
		// A buffered read that finds nothing to buffer.
		FFakeFileReaderArchive Reader(Sequence(3000));
		// The reported size stays 3000 while nothing can be read, so the range check passes and
		// the failure appears only at the fill.
		Reader.ReadableEnd = 0;
		uint8 Out[8];
		FCapturedLogLines Captured;
		Reader.Serialize(Out, 8);
		const std::string Log = Captured.Text();
		EXPECT_TRUE(Reader.IsError());
		// The expected text stops before the system's error code, which the test leaves open. The
		// one failure is logged at three levels: the read, the fill and the request.
		EXPECT_NE(Log.find("LogFileManager: Warning: ReadFile failed: Count=1024 ReadCount=0 Error="), std::string::npos) << Log;
		EXPECT_NE(Log.find("LogFileManager: Warning: ReadFile failed during precaching for file fake.bin\n"), std::string::npos) << Log;
		EXPECT_NE(Log.find("LogFileManager: Error: ReadFile beyond EOF 0+8/3000 for file fake.bin\n"), std::string::npos) << Log;
	}
	{
		// A direct read that comes back short.
		FFakeFileReaderArchive Reader(Sequence(3000));
		// 2500 bytes exceed the buffer, so the read is direct. It is asked for in full and
		// delivers only 2000.
		Reader.ReadableEnd = 2000;
		std::vector<uint8> Out(2500);
		FCapturedLogLines Captured;
		Reader.Serialize(Out.data(), 2500);
		const std::string Log = Captured.Text();
		EXPECT_TRUE(Reader.IsError());
		EXPECT_NE(Log.find("LogFileManager: Warning: ReadFile failed: Count=2500 Length=2000 Error="), std::string::npos) << Log;
		EXPECT_NE(Log.find(" for file fake.bin\n"), std::string::npos) << Log;
	}
}

TEST(FileReaderArchive, FailedSeekFailsTheArchive)
{
	FFakeFileReaderArchive Reader(Sequence(3000));
	Reader.bFailSeeks = true;
	FCapturedLogLines Captured;
	Reader.Seek(2000);
	const std::string Log = Captured.Text();
	EXPECT_TRUE(Reader.IsError());
	// Finding the text at position 0 makes this a prefix test; what the system adds after it may
	// vary.
	EXPECT_EQ(Log.rfind("LogFileManager: Error: SetFilePointer on fake.bin Failed 2000/3000: ", 0), 0u) << Log;
	// The archive's position takes the requested value even though the file's seek failed.
	EXPECT_EQ(Reader.Tell(), 2000);
}

TEST(FileReaderArchive, EmptyFileReadsNothing)
{
	FFakeFileReaderArchive Reader(std::vector<uint8>{});
	EXPECT_TRUE(Reader.AtEnd());
	uint8 Out = 0;
	FCapturedLogLines Captured;
	Reader.Serialize(&Out, 1);
	EXPECT_TRUE(Reader.IsError());
	// The request is refused by size alone, before the file is touched.
	EXPECT_TRUE(Reader.Reads.empty());
}

TEST(FileWriterArchive, GathersSmallWritesAndPassesLargeOnes)
{
	std::vector<uint8> Expected;
	{
		FFakeFileWriterArchive Writer;
		EXPECT_TRUE(Writer.IsSaving());
		EXPECT_TRUE(Writer.IsPersistent());
		const std::vector<uint8> Small = Sequence(1000);
		for (int32 Round = 0; Round < 5; ++Round)
		{
			// Serialize takes a modifiable pointer because loading uses the same call; here the
			// data is only read, hence the cast.
			Writer.Serialize(const_cast<uint8*>(Small.data()), 1000);
			Expected.insert(Expected.end(), Small.begin(), Small.end());
		}
		// 5000 bytes so far: one full buffer of 4096 written, 904 gathered.
		EXPECT_EQ(Writer.Writes, (std::vector<int64>{4096}));
		// The position includes the 904 bytes still in the buffer.
		EXPECT_EQ(Writer.Tell(), 5000);

		const std::vector<uint8> Large = Sequence(6000);
		Writer.Serialize(const_cast<uint8*>(Large.data()), 6000);
		Expected.insert(Expected.end(), Large.begin(), Large.end());
		// The gathered 904 bytes must go out before the large block, or the file's order would be
		// wrong.
		EXPECT_EQ(Writer.Writes, (std::vector<int64>{4096, 904, 6000}));

		uint32 Tail = 0xDDCCBBAA;
		Writer << Tail;
		Expected.insert(Expected.end(), {0xAA, 0xBB, 0xCC, 0xDD});
		// Asking for the size writes out the four gathered bytes, so this has to come before
		// Contents is compared. The total is 5000 + 6000 + 4.
		EXPECT_EQ(Writer.TotalSize(), 11004);
		EXPECT_EQ(Writer.Contents, Expected);
		EXPECT_TRUE(Writer.Close());
		EXPECT_EQ(Writer.CloseCount, 1);
	}
}

TEST(FileWriterArchive, FlushWritesTheBufferThenFlushesTheFile)
{
	FFakeFileWriterArchive Writer;
	uint8 Byte = 1;
	Writer << Byte;
	EXPECT_TRUE(Writer.Contents.empty());
	Writer.Flush();
	EXPECT_EQ(Writer.Contents, (std::vector<uint8>{1}));
	EXPECT_EQ(Writer.FlushCount, 1);

	// Going back to 0 makes the next byte replace the first one, so the file stays one byte long.
	Writer.Seek(0);
	Byte = 2;
	Writer << Byte;
	Writer.Flush();
	EXPECT_EQ(Writer.Contents, (std::vector<uint8>{2}));
}

TEST(FileWriterArchive, FailuresFailTheArchiveAndAreReportedUnlessSilent)
{
	struct FCase
	{
		const char* Name;
		bool bFailWrites;
		bool bFailSeeks;
		bool bFailClose;
		int32 SmallWrite;
		const char* Message;
	};
	// 5000 bytes exceed the buffer and fail inside Serialize. Ten bytes are only gathered, so
	// their failure waits until Close flushes them. The last two rows write nothing and fail at
	// the seek or the close.
	const FCase Cases[] = {
		{"large write", true, false, false, 5000, "LogFileManager: Error: Error writing to file: fake.bin ("},
		{"buffer flush", true, false, false, 10, "LogFileManager: Error: Error flushing file: fake.bin ("},
		{"seek", false, true, false, 0, "LogFileManager: Error: Error seeking file: fake.bin ("},
		{"close", false, false, true, 0, "LogFileManager: Error: Error closing file: fake.bin ("},
	};
	// Silence affects only the log: with the flag set, the archive still ends in error and Close
	// still answers false.
	for (uint32 Flags : {0u, FFileWriterArchive::SilentWriteFlag})
	{
		for (const FCase& Case : Cases)
		{
			FFakeFileWriterArchive Writer(Flags);
			Writer.bFailWrites = Case.bFailWrites;
			Writer.bFailSeeks = Case.bFailSeeks;
			Writer.bFailClose = Case.bFailClose;
			std::vector<uint8> Data(static_cast<SIZE_T>(Case.SmallWrite));
			FCapturedLogLines Captured;
			Writer.Serialize(Data.data(), Case.SmallWrite);
			if (Case.bFailSeeks)
			{
				Writer.Seek(10);
			}
			EXPECT_FALSE(Writer.Close()) << Case.Name;
			const std::string Log = Captured.Text();
			EXPECT_TRUE(Writer.IsError()) << Case.Name;
			if (Flags == 0)
			{
				EXPECT_EQ(Log.rfind(Case.Message, 0), 0u) << Case.Name << ": " << Log;
			}
			else
			{
				EXPECT_TRUE(Log.empty()) << Case.Name << ": " << Log;
			}
			// Cleared so that the fake is no longer set to fail when it is destroyed at the end of
			// the iteration.
			Writer.bFailClose = false;
		}
	}
}
