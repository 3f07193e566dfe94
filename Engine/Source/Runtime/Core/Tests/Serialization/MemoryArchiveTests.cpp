/*
 * Checks the archives that read from and write to a byte array, plus a dummy file writer that only
 * counts. Each test builds a small array, runs an archive over it, then compares the bytes, the
 * position and the error flag. The failure tests also check that a refused operation leaves the
 * destination as it was. The name tests run both ways, through a writer and then a reader over the
 * same array.
 */
#include "ArchiveTestBytes.h"
#include "Logging/FatalError.h"
#include "Misc/InternedName.h"
#include "Serialization/ArchiveFileWriterDummy.h"
#include "Serialization/MemoryReader.h"
#include "Serialization/MemoryWriter.h"
#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Each call refills the one static buffer, and the returned string is its own copy up to the first
// zero, so an earlier result stays valid after a later call.
std::u16string ErrorHistory()
{
	static TCHAR Copy[ErrorHistoryUnits];
	CopyErrorHistory(Copy, ErrorHistoryUnits);
	return std::u16string(Copy);
}
} // namespace

TEST(MemoryReader, ReadPastTheEndFailsAndCopiesNothing)
{
	const TArray<uint8> Bytes = MakeBytes({1, 2, 3, 4, 5, 6});
	FMemoryReader Reader(Bytes);
	uint8 Head[2] = {};
	Reader.Serialize(Head, 2);

	uint8 Out[10];
	// The fill value makes a partial copy visible: 4 of the 10 requested bytes are still there,
	// and none of them may reach Out.
	std::memset(Out, 0xAB, sizeof(Out));
	Reader.Serialize(Out, 10);
	EXPECT_TRUE(Reader.IsError());
	for (uint8 Byte : Out)
	{
		EXPECT_EQ(Byte, 0xAB);
	}
	EXPECT_EQ(Reader.Tell(), 2);

	// Once failed, even a read that would fit does nothing.
	uint8 Next = 0;
	Reader.Serialize(&Next, 1);
	EXPECT_EQ(Next, 0);
	EXPECT_EQ(Reader.Tell(), 2);
}

TEST(MemoryReader, SizeLimitEndsTheStreamEarly)
{
	const TArray<uint8> Bytes = MakeBytes({1, 2, 3, 4, 5, 6});
	FMemoryReader Reader(Bytes);
	// The limit is below the array's 6 bytes, so the 5-byte read would fit the array and fails
	// only because of the limit.
	Reader.SetSizeLimit(4);
	EXPECT_EQ(Reader.TotalSize(), 4);
	uint8 Out[5] = {};
	Reader.Serialize(Out, 5);
	EXPECT_TRUE(Reader.IsError());
}

TEST(MemoryReader, SeekOutsideTheArrayFailsTheNextRead)
{
	const TArray<uint8> Bytes = MakeBytes({1, 2, 3, 4});
	// Covers a position before the start, one past the end position 4, and one where adding the
	// read length would overflow int64.
	for (int64 Position : {int64(-1), int64(5), INT64_MAX})
	{
		FMemoryReader Reader(Bytes);
		Reader.Seek(Position);
		uint8 Out = 0;
		Reader.Serialize(&Out, 1);
		EXPECT_TRUE(Reader.IsError()) << Position;
		EXPECT_EQ(Out, 0);
	}
}

TEST(MemoryReader, SetsItsDirectionAndName)
{
	const TArray<uint8> Bytes;
	FMemoryReader Reader(Bytes, true);
	EXPECT_TRUE(Reader.IsLoading());
	EXPECT_FALSE(Reader.IsSaving());
	EXPECT_TRUE(Reader.IsPersistent());
	EXPECT_TRUE(Reader.GetArchiveName() == FString(u"FMemoryReader"));
	EXPECT_TRUE(Reader.AtEnd());
}

TEST(MemoryWriter, OverwritesFromTheStartOrAppendsWithSetOffset)
{
	TArray<uint8> Bytes = MakeBytes({9, 9, 9});
	{
		// Without the append flag the writer starts at offset 0 but keeps the old contents, so one
		// byte turns 9, 9, 9 into 1, 9, 9.
		FMemoryWriter Writer(Bytes);
		uint8 Value = 1;
		Writer << Value;
	}
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{1, 9, 9}));
	{
		// The last argument starts the writer at offset 3, the current size. The low byte of
		// 0x0302 is stored first, giving 2, 3 and a total of 5.
		FMemoryWriter Writer(Bytes, true, true);
		EXPECT_TRUE(Writer.IsSaving());
		EXPECT_TRUE(Writer.IsPersistent());
		uint16 Value = 0x0302;
		Writer << Value;
		EXPECT_EQ(Writer.TotalSize(), 5);
	}
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{1, 9, 9, 2, 3}));
}

TEST(MemoryWriter, SeekPastTheEndLeavesZerosInTheGap)
{
	TArray<uint8> Bytes = MakeBytes({7});
	FMemoryWriter Writer(Bytes);
	// Index 4 is three bytes beyond the single existing one, so the write has to grow the array to
	// 5 and zero bytes 1 to 3.
	Writer.Seek(4);
	uint8 Value = 5;
	Writer << Value;
	EXPECT_EQ(ToVector(Bytes), (std::vector<int>{7, 0, 0, 0, 5}));
}

TEST(MemoryWriter, WriteReachingTwoGigabytesIsFatalAndWritesNothing)
{
	// A Fatal line reaches no device: it becomes the fatal report in the system log and the error
	// history, and the process goes on.
	const std::u16string Line = u"FMemoryWriter does not support data larger than 2GB. Archive name: SaveGame.";
	TArray<uint8> Bytes = MakeBytes({1, 2});
	FMemoryWriter Writer(Bytes, false, false, FInternedName::FromWide(u"SaveGame"));
	// 0x7FFFFFF0 plus the 16 bytes of Block is 0x80000000, one more than an int32 can hold. The
	// seek itself does not grow the array, which still has 2 bytes at the end.
	Writer.Seek(0x7FFFFFF0);
	uint8 Block[16] = {};
	FCapturedLogLines Captured;
	FStderrCapture SystemLog;
	Writer.Serialize(Block, sizeof(Block));
	const std::string Report = SystemLog.Finish();
	EXPECT_NE(Report.find("Fatal error: "), std::string::npos) << Report;
	EXPECT_NE(Report.find("\nFMemoryWriter does not support data larger than 2GB. Archive name: SaveGame.\n"), std::string::npos)
		<< Report;
	EXPECT_NE(ErrorHistory().find(u"\n" + Line + u"\n"), std::u16string::npos);
	EXPECT_TRUE(Captured.Lines().empty());
	EXPECT_TRUE(Writer.IsError());
	EXPECT_EQ(Bytes.Num(), 2);

	// One byte less than the limit is still refused; the limit is never reached.
	SetErrorHistory(u"");
	Writer.Seek(0x7FFFFFFE);
	FStderrCapture SystemLogAgain;
	Writer.Serialize(Block, 1);
	SystemLogAgain.Finish();
	EXPECT_NE(ErrorHistory().find(Line), std::u16string::npos);
	EXPECT_TRUE(Captured.Lines().empty());
	EXPECT_EQ(Bytes.Num(), 2);
}

TEST(MemoryArchive, NamesTravelAsTheirTextAndAreInternedAgain)
{
	TArray<uint8> Bytes;
	FInternedName Saved = FInternedName::FromWide(u"Archived_Name_12");
	{
		FMemoryWriter Writer(Bytes);
		Writer << Saved;
	}
	// A 4-byte length comes first, then the 16 characters of the name and a terminator.
	EXPECT_EQ(Bytes.Num(), 4 + 17);

	FMemoryReader Reader(Bytes);
	FInternedName Loaded;
	Reader << Loaded;
	EXPECT_FALSE(Reader.IsError());
	EXPECT_TRUE(Loaded == Saved);
	// The numeric suffix is held one higher than it is written, so _12 gives 13.
	EXPECT_EQ(Loaded.GetNumber(), 13);
}

TEST(MemoryArchive, NameThatFailsToLoadStaysAsItWas)
{
	// The length claims 9 characters but only one byte follows, so the string load inside the name
	// load is refused.
	const TArray<uint8> Bytes = MakeBytes({9, 0, 0, 0, 'a'});
	FMemoryReader Reader(Bytes);
	FInternedName Name = FInternedName::FromWide(u"Kept");
	{
		FCapturedLogLines Captured;
		Reader << Name;
	}
	EXPECT_TRUE(Reader.IsError());
	EXPECT_TRUE(Name == FInternedName::FromWide(u"Kept"));
}

TEST(ArchiveFileWriterDummy, CountsBytesWithoutStoringThem)
{
	FArchiveFileWriterDummy Dummy;
	uint64 Value = 1;
	Dummy << Value;
	// The null pointer is acceptable because this archive only advances its position: 8 bytes for
	// Value plus 100 makes 108.
	Dummy.Serialize(nullptr, 100);
	EXPECT_EQ(Dummy.Tell(), 108);
	Dummy.Seek(3);
	EXPECT_EQ(Dummy.Tell(), 3);
	EXPECT_TRUE(Dummy.GetArchiveName() == FString(u"FArchiveFileWriterDummy"));
}
