/*
 * Exercises the platform file layer against real files in a sandbox: path lookup, file handles,
 * directory walks, copies, mappings and async reads. Tests put files straight into the Cooked,
 * Library or Documents location, act through File with relative paths, and then look at the disk
 * again without going through File. Reads search Cooked, then Library, then Documents, while
 * writes go to Documents unless SetUseDocumentsForWrite(false) sends them to Library. Handles,
 * regions and requests returned by File belong to the test, which deletes them. The later tests
 * cover descriptor slots, which are kept per thread, and handles used from several threads.
 */
#include "HAL/AsyncReadFile.h"
#include "HAL/Heap.h"
#include "HAL/MappedFile.h"
#include "SandboxFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using PlatformFile = FSandboxTest;

// The product alone repeats every 256 bytes; adding Index / 251 shifts later stretches, so data
// from a wrong offset is noticed. Index 44 gives 5764 & 0xFF = 132, while index 300 gives 39301 &
// 0xFF = 133.
std::string Pattern(size_t Size)
{
	std::string Bytes(Size, '\0');
	for (size_t Index = 0; Index < Size; ++Index)
	{
		Bytes[Index] = static_cast<char>((Index * 131 + Index / 251) & 0xFF);
	}
	return Bytes;
}

// Asks for Size() bytes from the current position, so the handle must still be at its start;
// otherwise the read runs past the end and fails.
std::string ReadAll(FFileHandle& Handle)
{
	std::string Bytes(static_cast<size_t>(Handle.Size()), '\0');
	EXPECT_TRUE(Handle.Read(reinterpret_cast<uint8*>(Bytes.data()), Handle.Size()));
	return Bytes;
}

struct FEntry
{
	std::string Path;
	bool bIsDirectory;
	// Orders by path alone, while equality also compares the directory flag, so an entry reported
	// with the wrong kind still fails a comparison.
	bool operator<(const FEntry& Other) const { return Path < Other.Path; }
	bool operator==(const FEntry& Other) const { return Path == Other.Path && bIsDirectory == Other.bIsDirectory; }
};

// The visitor accepts every entry, so the walk is expected to succeed. Sorting is needed because
// the system promises no order for directory entries.
std::vector<FEntry> List(FPlatformFile& File, const TCHAR* Directory, bool bRecursive)
{
	std::vector<FEntry> Entries;
	auto Visit = [&Entries](const TCHAR* Path, bool bIsDirectory)
	{
		Entries.push_back({Utf8Of(FString(Path)), bIsDirectory});
		return true;
	};
	if (bRecursive)
	{
		EXPECT_TRUE(File.IterateDirectoryRecursively(Directory, FDirectoryVisitorFunction(Visit)));
	}
	else
	{
		EXPECT_TRUE(File.IterateDirectory(Directory, FDirectoryVisitorFunction(Visit)));
	}
	std::sort(Entries.begin(), Entries.end());
	return Entries;
}

std::vector<std::string> Sorted(const TArray<FString>& Paths)
{
	std::vector<std::string> Out;
	for (const FString& Path : Paths)
	{
		Out.push_back(Utf8Of(Path));
	}
	std::sort(Out.begin(), Out.end());
	return Out;
}

TEST_F(PlatformFile, WritesLandUnderDocumentsAndReadBackFromThere)
{
	const std::string Bytes = Pattern(1000);
	// OpenWrite does not make missing parent directories; it returns null until CreateDirectory
	// has run.
	ASSERT_EQ(File->OpenWrite(u"Saved/Slot.sav"), nullptr) << "the directory does not exist yet";
	ASSERT_TRUE(File->CreateDirectory(u"Saved"));
	FFileHandle* Writer = File->OpenWrite(u"Saved/Slot.sav");
	ASSERT_NE(Writer, nullptr);
	EXPECT_TRUE(Writer->Write(reinterpret_cast<const uint8*>(Bytes.data()), static_cast<int64>(Bytes.size())));
	delete Writer;

	EXPECT_EQ(ReadWholeFile(Documents("Saved/Slot.sav")), Bytes);
	EXPECT_EQ(ModeOf(Documents("Saved/Slot.sav")), 0600);
	// A backslash in the path is accepted as a separator and finds the same file.
	EXPECT_TRUE(File->FileExists(u"Saved\\Slot.sav"));
	EXPECT_EQ(File->FileSize(u"Saved/Slot.sav"), 1000);
	FFileHandle* Reader = File->OpenRead(u"Saved/Slot.sav");
	ASSERT_NE(Reader, nullptr);
	EXPECT_EQ(ReadAll(*Reader), Bytes);
	delete Reader;

	File->SetUseDocumentsForWrite(false);
	// Saved exists so far under Documents alone, so it has to be made again now that writes go to
	// Library.
	ASSERT_TRUE(File->CreateDirectory(u"Saved"));
	// Opening for write creates the file, and deleting the handle at once leaves it there empty
	// for the mode check.
	delete File->OpenWrite(u"Saved/Other.sav");
	EXPECT_EQ(ModeOf(Library("Saved/Other.sav")), 0600);
	EXPECT_EQ(Utf8Of(File->ToExternalWritePath(u"Saved\\Other.sav")), Library("Saved/Other.sav"));
}

TEST_F(PlatformFile, TheReadLocationIsSearchedBeforeLibraryAndDocuments)
{
	// The contents are 6, 8 and 11 bytes long, so a size alone tells which location answered. The
	// cooked name is in lower case although the request is not.
	WriteWholeFile(Cooked("data/table.csv"), "cooked");
	WriteWholeFile(Library("Data/Table.csv"), "library!");
	WriteWholeFile(Documents("Data/Table.csv"), "documents!!");
	WriteWholeFile(Documents("Data/Only.csv"), "doc");

	EXPECT_EQ(File->FileSize(u"Data/Table.csv"), 6);
	FFileHandle* Reader = File->OpenRead(u"Data/Table.csv");
	ASSERT_NE(Reader, nullptr);
	EXPECT_EQ(ReadAll(*Reader), "cooked");
	delete Reader;
	EXPECT_EQ(Utf8Of(File->ToExternalReadPath(u"Data/Table.csv")), Cooked("data/table.csv"));

	// Without the cooked copy the next hit is Library with 8 bytes, ahead of the 11 in Documents.
	std::filesystem::remove(Cooked("data/table.csv"));
	EXPECT_EQ(File->FileSize(u"Data/Table.csv"), 8);
	EXPECT_EQ(File->FileSize(u"Data/Only.csv"), 3);
	EXPECT_EQ(Utf8Of(File->ToExternalReadPath(u"Data/Only.csv")), Documents("Data/Only.csv"));
}

TEST_F(PlatformFile, StatAnswersForFilesDirectoriesAndMissingPaths)
{
	WriteWholeFile(Documents("Dir/file.txt"), "12345");

	// A directory counts as existing for DirectoryExists but not for FileExists, and its size is
	// -1, the same answer as for a missing path.
	EXPECT_EQ(File->FileSize(u"Dir"), -1);
	EXPECT_FALSE(File->FileExists(u"Dir"));
	EXPECT_TRUE(File->DirectoryExists(u"Dir"));
	EXPECT_FALSE(File->DirectoryExists(u"Dir/file.txt"));

	const FFileStatData Directory = File->GetStatData(u"Dir");
	EXPECT_TRUE(Directory.bIsValid);
	EXPECT_TRUE(Directory.bIsDirectory);
	EXPECT_EQ(Directory.FileSize, -1);

	const FFileStatData Regular = File->GetStatData(u"Dir/file.txt");
	EXPECT_TRUE(Regular.bIsValid);
	EXPECT_FALSE(Regular.bIsDirectory);
	EXPECT_FALSE(Regular.bIsReadOnly);
	EXPECT_EQ(Regular.FileSize, 5);
	EXPECT_GT(Regular.ModificationTime, FCalendarTime::UnixEpoch);

	// A missing path gives a full set of defaults: invalid, both flags false, size -1 and a
	// default time.
	const FFileStatData Missing = File->GetStatData(u"Dir/missing.txt");
	EXPECT_FALSE(Missing.bIsValid);
	EXPECT_FALSE(Missing.bIsDirectory);
	EXPECT_FALSE(Missing.bIsReadOnly);
	EXPECT_EQ(Missing.FileSize, -1);
	EXPECT_EQ(Missing.ModificationTime, FCalendarTime());
	EXPECT_EQ(File->FileSize(u"Dir/missing.txt"), -1);
	EXPECT_EQ(File->GetTimeStamp(u"Dir/missing.txt"), FCalendarTime());
	EXPECT_EQ(File->OpenRead(u"Dir/missing.txt"), nullptr);
}

TEST_F(PlatformFile, ReadOnlyFlagIsTheOwnerWriteBitAtTheReadLocation)
{
	WriteWholeFile(Cooked("config.ini"), "x");
	ASSERT_TRUE(File->SetReadOnly(u"Config.ini", true));
	// 0200 is the owner's write permission. The call named Config.ini, yet the bit changes on the
	// lower-case cooked file, because the flag is set where reads find the file.
	EXPECT_EQ(ModeOf(Cooked("config.ini")) & 0200, 0);
	EXPECT_TRUE(File->IsReadOnly(u"Config.ini"));
	EXPECT_TRUE(File->GetStatData(u"Config.ini").bIsReadOnly);
	ASSERT_TRUE(File->SetReadOnly(u"Config.ini", false));
	EXPECT_FALSE(File->IsReadOnly(u"Config.ini"));

	EXPECT_FALSE(File->IsReadOnly(u"missing.ini"));
	EXPECT_FALSE(File->SetReadOnly(u"missing.ini", true));
}

TEST_F(PlatformFile, DeletionTouchesOnlyTheWriteLocations)
{
	WriteWholeFile(Cooked("a.txt"), "c");
	WriteWholeFile(Library("A.txt"), "l");
	WriteWholeFile(Documents("A.txt"), "d");
	// One call removes the copies at both write locations. The second call returns false although
	// the cooked copy is still there to be read.
	EXPECT_TRUE(File->DeleteFile(u"A.txt"));
	EXPECT_FALSE(std::filesystem::exists(Library("A.txt")));
	EXPECT_FALSE(std::filesystem::exists(Documents("A.txt")));
	EXPECT_TRUE(std::filesystem::exists(Cooked("a.txt")));
	EXPECT_FALSE(File->DeleteFile(u"A.txt"));

	std::filesystem::create_directories(Documents("OnlyHere"));
	EXPECT_TRUE(File->DeleteDirectory(u"OnlyHere"));
	EXPECT_FALSE(File->DeleteDirectory(u"OnlyHere"));
	WriteWholeFile(Documents("Full/x"), "x");
	// A directory that still holds a file is refused, so a tree needs the recursive delete.
	EXPECT_FALSE(File->DeleteDirectory(u"Full"));
}

TEST_F(PlatformFile, MoveTakesTheFirstExistingSourceToTheWriteLocation)
{
	WriteWholeFile(Library("From.bin"), "library");
	// The destination comes first and the source second. The source is found in Library, but the
	// result lands in Documents, the current write location.
	ASSERT_TRUE(File->MoveFile(u"To.bin", u"From.bin"));
	EXPECT_EQ(ReadWholeFile(Documents("To.bin")), "library");
	EXPECT_FALSE(std::filesystem::exists(Library("From.bin")));
	EXPECT_FALSE(File->MoveFile(u"To2.bin", u"From.bin"));
}

TEST_F(PlatformFile, TimeStampsRoundTripInWholeSecondsPast2038)
{
	WriteWholeFile(Documents("t.bin"), "t");
	// The 250 milliseconds are dropped on the way to disk, so 12:30:15.250 reads back as 12:30:15.
	// A signed 32-bit count of seconds ends in January 2038, so this date needs a wider one.
	const FCalendarTime When(2040, 2, 29, 12, 30, 15, 250);
	File->SetTimeStamp(u"t.bin", When);
	const FCalendarTime Whole(2040, 2, 29, 12, 30, 15);
	EXPECT_EQ(File->GetTimeStamp(u"t.bin"), Whole);
	EXPECT_EQ(File->GetStatData(u"t.bin").ModificationTime, Whole);
	FCalendarTime A, B;
	// Each path is answered by itself: the missing one gives a default time without spoiling the
	// other.
	File->GetTimeStampPair(u"t.bin", u"missing", A, B);
	EXPECT_EQ(A, Whole);
	EXPECT_EQ(B, FCalendarTime());

	// Nothing happens for a file at neither write location.
	WriteWholeFile(Cooked("c.bin"), "c");
	const FCalendarTime Before = File->GetTimeStamp(u"c.bin");
	File->SetTimeStamp(u"c.bin", When);
	EXPECT_EQ(File->GetTimeStamp(u"c.bin"), Before);
}

TEST_F(PlatformFile, WriteHandlesTruncateOrAppendAndUseTheSystemPosition)
{
	WriteWholeFile(Documents("log.txt"), "0123456789");
	// The first flag appends, so the position starts at 10; the second allows reading, which the
	// Seek and Read calls below rely on.
	FFileHandle* Appender = File->OpenWrite(u"log.txt", true, true);
	ASSERT_NE(Appender, nullptr);
	EXPECT_EQ(Appender->Tell(), 10);
	EXPECT_TRUE(Appender->Write(reinterpret_cast<const uint8*>("ab"), 2));
	EXPECT_EQ(Appender->Size(), 12);
	EXPECT_EQ(Appender->Tell(), 12);
	// Reads and writes share one position: seeking to 3 yields "345", and from 10 just two of the
	// twelve bytes are left, so asking for three fails.
	EXPECT_TRUE(Appender->Seek(3));
	uint8 Three[3];
	EXPECT_TRUE(Appender->Read(Three, 3));
	EXPECT_EQ(std::memcmp(Three, "345", 3), 0);
	ASSERT_TRUE(Appender->Seek(10));
	EXPECT_FALSE(Appender->Read(Three, 3)) << "only \"ab\" remains: a short read fails";
	EXPECT_TRUE(Appender->Truncate(4));
	EXPECT_EQ(Appender->Size(), 4);
	EXPECT_TRUE(Appender->Flush(true));
	EXPECT_TRUE(Appender->Flush());
	delete Appender;
	EXPECT_EQ(ReadWholeFile(Documents("log.txt")), "0123");

	// Without the append flag the four remaining bytes are cut off on opening, before anything is
	// written.
	FFileHandle* Writer = File->OpenWrite(u"log.txt");
	ASSERT_NE(Writer, nullptr);
	EXPECT_EQ(Writer->Size(), 0);
	uint8 One;
	EXPECT_FALSE(Writer->Read(&One, 1)) << "opened without read access";
	delete Writer;
	EXPECT_EQ(ReadWholeFile(Documents("log.txt")), "");
}

TEST_F(PlatformFile, TransfersLargerThanOnePieceRoundTrip)
{
	// This is 3145851 bytes, three times 1048576 plus 123, so the last stretch is a partial one.
	// Pattern makes swapped or repeated stretches visible.
	const std::string Bytes = Pattern(3 * 1048576 + 123);
	FFileHandle* Writer = File->OpenWrite(u"big.bin");
	ASSERT_NE(Writer, nullptr);
	EXPECT_TRUE(Writer->Write(reinterpret_cast<const uint8*>(Bytes.data()), static_cast<int64>(Bytes.size())));
	EXPECT_EQ(Writer->Tell(), static_cast<int64>(Bytes.size()));
	delete Writer;

	FFileHandle* Reader = File->OpenRead(u"big.bin");
	ASSERT_NE(Reader, nullptr);
	EXPECT_EQ(Reader->Size(), static_cast<int64>(Bytes.size()));
	EXPECT_EQ(ReadAll(*Reader), Bytes);
	EXPECT_EQ(Reader->Tell(), static_cast<int64>(Bytes.size()));
	delete Reader;
}

TEST_F(PlatformFile, ReadHandlesKeepTheirOwnPositionWithinTheFile)
{
	WriteWholeFile(Documents("r.bin"), "abcdefghij");
	FFileHandle* Reader = File->OpenRead(u"r.bin", true);
	ASSERT_NE(Reader, nullptr);

	struct FSeekCase
	{
		bool bFromEnd;
		int64 Argument;
		int64 Expected;
	};
	// The file has ten bytes and seeks stay within 0 to 9, the index of the last byte. Seek(10)
	// and Seek(1000) both give 9. From the end, 0 gives 9 and -3 gives 6, while 10 and -50 both
	// end at 0.
	const FSeekCase Cases[] = {
		{false, 4, 4},
		{false, 10, 9},
		{false, 1000, 9},
		{true, 0, 9},
		{true, -3, 6},
		{true, 10, 0},
		{true, -50, 0},
	};
	for (const FSeekCase& Case : Cases)
	{
		EXPECT_TRUE(Case.bFromEnd ? Reader->SeekFromEnd(Case.Argument) : Reader->Seek(Case.Argument));
		EXPECT_EQ(Reader->Tell(), Case.Expected) << Case.bFromEnd << " " << Case.Argument;
	}

	// From 7 three bytes remain, so four fail and three succeed. The successful read ends at 10, a
	// position Seek itself does not give.
	ASSERT_TRUE(Reader->Seek(7));
	uint8 Bytes[4] = {};
	EXPECT_FALSE(Reader->Read(Bytes, 4));
	EXPECT_EQ(Reader->Tell(), 7) << "a failed read leaves the position";
	EXPECT_TRUE(Reader->Read(Bytes, 3));
	EXPECT_EQ(std::memcmp(Bytes, "hij", 3), 0);
	EXPECT_EQ(Reader->Tell(), 10);

	// The file was opened with true as the second argument, yet a read handle still refuses every
	// call that would change or flush it.
	EXPECT_FALSE(Reader->Write(Bytes, 1));
	EXPECT_FALSE(Reader->Flush());
	EXPECT_FALSE(Reader->Truncate(0));
	delete Reader;
	EXPECT_EQ(ReadWholeFile(Documents("r.bin")), "abcdefghij");

	WriteWholeFile(Documents("empty.bin"), "");
	FFileHandle* Empty = File->OpenRead(u"empty.bin");
	ASSERT_NE(Empty, nullptr);
	// An empty file has no last byte to clamp to, so the position is 0, and a read of zero bytes
	// succeeds.
	EXPECT_TRUE(Empty->Seek(0));
	EXPECT_EQ(Empty->Tell(), 0);
	EXPECT_TRUE(Empty->Read(Bytes, 0));
	delete Empty;
}

// One more read handle than the thread's table holds: the oldest handle lost its descriptor and
// reopens on its next read, taking the slot of the least recently used other handle.
TEST_F(PlatformFile, ReadingAnEvictedHandleReopensItAndClosesTheLeastRecentlyUsed)
{
	constexpr int32 Count = FLinuxFileHandle::SlotsPerThread + 1;
	std::vector<FLinuxFileHandle*> Handles;
	for (int32 Index = 0; Index < Count; ++Index)
	{
		const std::string Name = "h" + std::to_string(Index);
		// Each file contains its own name, so the bytes read tell which file a handle really
		// reached.
		WriteWholeFile(Documents(Name), Name);
		Handles.push_back(static_cast<FLinuxFileHandle*>(File->OpenRead(*FStringOf(Name))));
		ASSERT_NE(Handles.back(), nullptr);
	}
	FLinuxFileHandle* Oldest = Handles[0];
	FLinuxFileHandle* Second = Handles[1];
	FLinuxFileHandle* Newest = Handles[Count - 1];
	// An evicted handle keeps its old slot index, so the index alone does not prove ownership; the
	// slot's owner must be compared with the handle id.
	EXPECT_EQ(Newest->GetSlotIndex(), Oldest->GetSlotIndex());
	EXPECT_EQ(FLinuxFileHandle::SlotOwnerOnThisThread(Newest->GetSlotIndex()), Newest->GetHandleId());
	// The number is noted while the descriptor is open, because the test later asks the system
	// whether that very number was closed. F_GETFD fails with -1 on a closed one.
	const int32 SecondDescriptor = Second->GetDescriptor();
	ASSERT_NE(fcntl(SecondDescriptor, F_GETFD), -1);
	EXPECT_NE(FLinuxFileHandle::SlotOwnerOnThisThread(Oldest->GetSlotIndex()), Oldest->GetHandleId());

	uint8 Bytes[2] = {};
	// The newest handle took slot 0's place from the oldest one, which leaves Second as the least
	// recently used owner, so this read takes its slot.
	ASSERT_TRUE(Oldest->Read(Bytes, 2));
	EXPECT_EQ(std::memcmp(Bytes, "h0", 2), 0);
	EXPECT_EQ(Oldest->GetSlotIndex(), Second->GetSlotIndex());
	EXPECT_EQ(FLinuxFileHandle::SlotOwnerOnThisThread(Oldest->GetSlotIndex()), Oldest->GetHandleId());
	// This holds if the file is reopened before the victim is closed. In the other order, open
	// could hand out the number just freed, and fcntl would succeed.
	EXPECT_EQ(fcntl(SecondDescriptor, F_GETFD), -1) << "the second handle's descriptor was closed";
	EXPECT_NE(FLinuxFileHandle::SlotOwnerOnThisThread(Second->GetSlotIndex()), Second->GetHandleId());

	// Every handle still reads its own file, whatever was evicted along the way.
	for (int32 Index = Count - 1; Index >= 0; --Index)
	{
		const std::string Expected = "h" + std::to_string(Index);
		std::string Read(Expected.size(), '\0');
		ASSERT_TRUE(Handles[Index]->Seek(0));
		ASSERT_TRUE(Handles[Index]->Read(reinterpret_cast<uint8*>(Read.data()), static_cast<int64>(Read.size())));
		EXPECT_EQ(Read, Expected);
	}
	for (FLinuxFileHandle* Handle : Handles)
	{
		delete Handle;
	}
	// An owner of 0 marks a free slot. Deleting evicted handles as well as owners must leave the
	// whole table of this thread free.
	for (int32 Index = 0; Index < FLinuxFileHandle::SlotsPerThread; ++Index)
	{
		EXPECT_EQ(FLinuxFileHandle::SlotOwnerOnThisThread(Index), 0);
	}
}

TEST_F(PlatformFile, IterationOffersEveryEntryOnce)
{
	WriteWholeFile(Documents("Tree/a.txt"), "a");
	WriteWholeFile(Documents("Tree/b.dat"), "bb");
	WriteWholeFile(Documents("Tree/Sub/c.txt"), "ccc");
	std::filesystem::create_directories(Documents("Tree/Empty"));

	const std::vector<FEntry> Flat = List(*File, u"Tree", false);
	// Paths come back with the directory asked for in front. The order is by byte value, so
	// capitals sort first: Tree/Sub stands before Tree/a.txt.
	const std::vector<FEntry> ExpectedFlat = {{"Tree/Empty", true}, {"Tree/Sub", true}, {"Tree/a.txt", false}, {"Tree/b.dat", false}};
	EXPECT_EQ(Flat, ExpectedFlat);

	const std::vector<FEntry> Deep = List(*File, u"Tree", true);
	std::vector<FEntry> ExpectedDeep = ExpectedFlat;
	ExpectedDeep.push_back({"Tree/Sub/c.txt", false});
	std::sort(ExpectedDeep.begin(), ExpectedDeep.end());
	EXPECT_EQ(Deep, ExpectedDeep);

	std::vector<std::pair<std::string, int64>> Sizes;
	// The request uses a backslash, but the path handed to the visitor has forward slashes.
	EXPECT_TRUE(File->IterateDirectoryStatRecursively(u"Tree\\Sub", FDirectoryStatVisitorFunction(
		[&Sizes](const TCHAR* Path, const FFileStatData& Stat)
		{
			Sizes.emplace_back(Utf8Of(FString(Path)), Stat.FileSize);
			return true;
		})));
	const std::vector<std::pair<std::string, int64>> ExpectedSizes = {{"Tree/Sub/c.txt", 3}};
	EXPECT_EQ(Sizes, ExpectedSizes);

	TArray<FString> Found;
	File->FindFiles(Found, u"Tree", u".txt");
	EXPECT_EQ(Sorted(Found), (std::vector<std::string>{"Tree/a.txt"}));
	// Emptied between searches so that each expectation sees the results of one call.
	Found.SetNum(0);
	File->FindFilesRecursively(Found, u"Tree", u".txt");
	EXPECT_EQ(Sorted(Found), (std::vector<std::string>{"Tree/Sub/c.txt", "Tree/a.txt"}));
	Found.SetNum(0);
	// An empty extension matches both files, but the directories Empty and Sub are still left out.
	File->FindFiles(Found, u"Tree", u"");
	EXPECT_EQ(Sorted(Found), (std::vector<std::string>{"Tree/a.txt", "Tree/b.dat"}));
}

TEST_F(PlatformFile, AVisitorsAnswerDoesNotStopAFlatWalk)
{
	WriteWholeFile(Documents("Two/1"), "");
	WriteWholeFile(Documents("Two/2"), "");
	int32 Calls = 0;
	const bool bResult = File->IterateDirectory(u"Two", FDirectoryVisitorFunction([&Calls](const TCHAR*, bool)
		{
			// Answers false for the first entry and true for the second. Both are visited, and the
			// walk returns the last answer, so the early false is lost.
			return ++Calls != 1;
		}));
	EXPECT_EQ(Calls, 2);
	EXPECT_TRUE(bResult) << "the answer for the last entry";

	std::filesystem::create_directories(Documents("None"));
	// With no entries the visitor is not asked, so its false does not matter and the walk
	// succeeds; a missing directory fails even with a willing visitor.
	EXPECT_TRUE(File->IterateDirectory(u"None", FDirectoryVisitorFunction([](const TCHAR*, bool) { return false; })));
	EXPECT_FALSE(File->IterateDirectory(u"Missing", FDirectoryVisitorFunction([](const TCHAR*, bool) { return true; })));

	// An empty directory lists the bundle.
	EXPECT_EQ(List(*File, u"", false), (std::vector<FEntry>{{"cookeddata", true}}));
}

TEST_F(PlatformFile, ARecursiveWalkStopsAfterTheLevelWhereTheVisitorSaidNo)
{
	WriteWholeFile(Documents("Top/stop"), "");
	WriteWholeFile(Documents("Top/Below/never"), "");
	std::vector<std::string> Seen;
	const bool bResult = File->IterateDirectoryRecursively(u"Top", FDirectoryVisitorFunction(
		[&Seen](const TCHAR* Path, bool)
		{
			Seen.push_back(Utf8Of(FString(Path)));
			// Refuses at "stop", which lies beside Below. The current level is finished, so both
			// are seen in whichever order they come, but the walk does not go down to Below/never.
			return Seen.back() != "Top/stop";
		}));
	EXPECT_FALSE(bResult);
	std::sort(Seen.begin(), Seen.end());
	EXPECT_EQ(Seen, (std::vector<std::string>{"Top/Below", "Top/stop"}));
}

TEST_F(PlatformFile, DirectoryTreesAreCreatedCopiedAndDeleted)
{
	// Makes the missing parents too, and accepts a trailing slash.
	ASSERT_TRUE(File->CreateDirectoryTree(u"A/B/C/"));
	EXPECT_TRUE(std::filesystem::is_directory(Documents("A/B/C")));

	WriteWholeFile(Documents("A/one.txt"), "one");
	WriteWholeFile(Documents("A/B/two.txt"), "two");
	// The source lacks the owner's write bit. The copy is expected to add it: 0500 | 0200 = 0700.
	chmod(Documents("A/B/two.txt").c_str(), 0500);
	ASSERT_TRUE(File->CopyDirectoryTree(u"Copy", u"A", false));
	EXPECT_EQ(ReadWholeFile(Documents("Copy/one.txt")), "one");
	EXPECT_EQ(ReadWholeFile(Documents("Copy/B/two.txt")), "two");
	EXPECT_TRUE(std::filesystem::is_directory(Documents("Copy/B/C")));
	// The copy keeps the owner's bits, always writable, and never opens up to others.
	EXPECT_EQ(ModeOf(Documents("Copy/B/two.txt")), 0700);

	// The new text is longer than the copy made before, so the second call, with its last argument
	// true, must replace the existing file.
	WriteWholeFile(Documents("A/one.txt"), "ONE!");
	ASSERT_TRUE(File->CopyDirectoryTree(u"Copy", u"A", true));
	EXPECT_EQ(ReadWholeFile(Documents("Copy/one.txt")), "ONE!");
	EXPECT_FALSE(File->CopyDirectoryTree(u"Copy", u"NoSource", true));

	EXPECT_TRUE(File->DeleteDirectoryRecursively(u"A"));
	EXPECT_FALSE(std::filesystem::exists(Documents("A")));
}

TEST_F(PlatformFile, CopyFileReportsWhetherTheCopyHappened)
{
	const std::string Bytes = Pattern(1048576 + 17);
	WriteWholeFile(Cooked("src.bin"), Bytes);
	// The source may be read by group and others; the copy must come out as 0600, with those bits
	// gone.
	chmod(Cooked("src.bin").c_str(), 0644);
	ASSERT_TRUE(File->CopyFile(u"dst.bin", u"Src.bin"));
	EXPECT_EQ(ReadWholeFile(Documents("dst.bin")), Bytes);
	EXPECT_EQ(ModeOf(Documents("dst.bin")), 0600);

	EXPECT_FALSE(File->CopyFile(u"x.bin", u"missing.bin"));
	// The target's directory is not created on the way, so the copy fails.
	EXPECT_FALSE(File->CopyFile(u"NoDir/x.bin", u"Src.bin"));
	EXPECT_FALSE(std::filesystem::exists(Documents("x.bin")));
}

TEST_F(PlatformFile, MappedRegionsShowTheFileBytes)
{
	const std::string Bytes = Pattern(10000);
	WriteWholeFile(Documents("map.bin"), Bytes);
	FMappedFileHandle* Mapped = File->OpenMapped(u"map.bin");
	ASSERT_NE(Mapped, nullptr);
	EXPECT_EQ(Mapped->GetFileSize(), 10000);

	struct FCase
	{
		int64 Offset;
		int64 Bytes;
		int64 ExpectedSize;
	};
	// Whole file (its last page only partly used), an unaligned middle, the tail, and past the end.
	const FCase Cases[] = {{0, INT64_MAX, 10000}, {5000, 100, 100}, {9990, 50, 10}, {10000, 5, 0}};
	for (const FCase& Case : Cases)
	{
		FMappedFileRegion* Region = Mapped->MapRegion(Case.Offset, Case.Bytes);
		ASSERT_NE(Region, nullptr) << Case.Offset;
		ASSERT_EQ(Region->GetMappedSize(), Case.ExpectedSize);
		if (Case.ExpectedSize > 0)
		{
			// mmap needs a page-aligned file offset, and 5000 is not one, so the region's pointer
			// has to lie inside the mapping, at the byte asked for.
			EXPECT_EQ(std::memcmp(Region->GetMappedPtr(), Bytes.data() + Case.Offset, static_cast<size_t>(Case.ExpectedSize)), 0);
		}
		Region->Preload();
		// Each region is deleted before the next is mapped and before the handle that made it.
		delete Region;
	}
	EXPECT_EQ(Mapped->MapRegion(10001, 1), nullptr);
	EXPECT_EQ(Mapped->MapRegion(-1, 1), nullptr);
	delete Mapped;
	EXPECT_EQ(File->OpenMapped(u"missing.bin"), nullptr);
}

TEST_F(PlatformFile, AsyncRequestsCompleteBeforeTheyReturn)
{
	const std::string Bytes = Pattern(5000);
	WriteWholeFile(Documents("async.bin"), Bytes);
	FAsyncReadFileHandle* Async = File->OpenAsyncRead(u"async.bin");

	int32 Callbacks = 0;
	IAsyncReadRequest* Size = Async->SizeRequest(FAsyncFileCallback([&Callbacks](bool bCancelled, IAsyncReadRequest*)
		{
			EXPECT_FALSE(bCancelled);
			++Callbacks;
		}));
	// The callback has already run when SizeRequest returns, so the count can be checked without
	// waiting.
	EXPECT_EQ(Callbacks, 1);
	EXPECT_TRUE(Size->PollCompletion());
	EXPECT_TRUE(Size->WaitCompletion(1.0f));
	EXPECT_EQ(Size->GetSizeResults(), 5000);
	delete Size;

	IAsyncReadRequest* Read = Async->ReadRequest(100, 200);
	// The caller takes over this memory and frees it with FHeap::Free, separately from deleting
	// the request.
	uint8* Memory = Read->GetReadResults();
	ASSERT_NE(Memory, nullptr);
	EXPECT_EQ(std::memcmp(Memory, Bytes.data() + 100, 200), 0);
	FHeap::Free(Memory);
	delete Read;

	uint8 UserMemory[10];
	// INT64_MAX stands for the rest of the file, here 10 bytes. Adding it to 4990 would overflow,
	// so the end cannot be found by a plain sum. The bytes go into the caller's buffer, which is
	// on the stack and must not be freed.
	IAsyncReadRequest* ToUser = Async->ReadRequest(4990, INT64_MAX, 0, FAsyncFileCallback(), UserMemory);
	EXPECT_EQ(ToUser->GetReadResults(), UserMemory);
	EXPECT_EQ(std::memcmp(UserMemory, Bytes.data() + 4990, 10), 0);
	delete ToUser;

	// An explicit size is not shortened: 4990 + 20 is 5010, past the 5000 bytes, so the request is
	// cancelled and has no memory.
	IAsyncReadRequest* PastEnd = Async->ReadRequest(4990, 20);
	EXPECT_TRUE(PastEnd->WasCancelled());
	EXPECT_EQ(PastEnd->GetReadResults(), nullptr);
	delete PastEnd;
	delete Async;

	// Opening a missing file still gives a handle; the failure shows in its requests, as size -1
	// or as a cancelled read.
	FAsyncReadFileHandle* Missing = File->OpenAsyncRead(u"missing.bin");
	IAsyncReadRequest* MissingSize = Missing->SizeRequest();
	EXPECT_EQ(MissingSize->GetSizeResults(), -1);
	IAsyncReadRequest* MissingRead = Missing->ReadRequest(0, 10);
	EXPECT_TRUE(MissingRead->WasCancelled());
	delete MissingSize;
	delete MissingRead;
	delete Missing;
}

TEST_F(PlatformFile, APrecacheServesCoveredReadsWithoutTheFile)
{
	const std::string Bytes = Pattern(4096);
	WriteWholeFile(Documents("pre.bin"), Bytes);
	FAsyncReadFileHandle* Async = File->OpenAsyncRead(u"pre.bin");
	// Holds bytes 1000 to 2999 for later reads through the same async handle.
	IAsyncReadRequest* Precache = Async->ReadRequest(1000, 2000, IAsyncReadRequest::PrecacheFlag);
	ASSERT_FALSE(Precache->WasCancelled());
	EXPECT_EQ(Precache->GetReadResults(), nullptr) << "a precache keeps its memory";
	// With the file gone, a read that succeeds from here on must have come from the precached
	// bytes.
	std::filesystem::remove(Documents("pre.bin"));

	IAsyncReadRequest* Covered = Async->ReadRequest(1500, 100);
	uint8* Memory = Covered->GetReadResults();
	ASSERT_NE(Memory, nullptr);
	EXPECT_EQ(std::memcmp(Memory, Bytes.data() + 1500, 100), 0);
	FHeap::Free(Memory);
	delete Covered;

	// Bytes 2900 to 3099 overlap the precache but run past 2999. Partial cover is not enough, so
	// the read needs the file.
	IAsyncReadRequest* Outside = Async->ReadRequest(2900, 200);
	EXPECT_TRUE(Outside->WasCancelled()) << "not covered, and the file is gone";
	delete Outside;

	delete Precache;
	// The same range succeeded a moment ago; deleting the precache request gave up its memory, so
	// now it is cancelled.
	IAsyncReadRequest* AfterPrecache = Async->ReadRequest(1500, 100);
	EXPECT_TRUE(AfterPrecache->WasCancelled());
	delete AfterPrecache;
	delete Async;
}

using PlatformFileConcurrency = FSandboxTest;

// A read handle taken to another thread reopens its file there and never uses the first
// thread's descriptor; back home it still reads.
TEST_F(PlatformFileConcurrency, AReadHandleWorksOnAnotherThread)
{
	WriteWholeFile(Documents("shared.bin"), "0123456789");
	FFileHandle* Reader = File->OpenRead(u"shared.bin");
	ASSERT_NE(Reader, nullptr);
	uint8 Bytes[4] = {};
	// Joined at once, so the two threads do not use the handle at the same time.
	std::thread([Reader, &Bytes]
		{
			EXPECT_TRUE(Reader->Seek(2));
			EXPECT_TRUE(Reader->Read(Bytes, 4));
		})
		.join();
	EXPECT_EQ(std::memcmp(Bytes, "2345", 4), 0);
	// The position belongs to the handle and not to the thread: the other thread read 2 to 5, so
	// this read goes on at 6.
	EXPECT_TRUE(Reader->Read(Bytes, 4));
	EXPECT_EQ(std::memcmp(Bytes, "6789", 4), 0);
	delete Reader;
}

TEST_F(PlatformFileConcurrency, HandleIdsStayUniqueAcrossThreads)
{
	WriteWholeFile(Documents("ids.bin"), "x");
	constexpr int32 NumThreads = 4;
	constexpr int32 PerThread = 50;
	std::vector<int32> Ids[NumThreads];
	std::vector<std::thread> Threads;
	for (int32 Thread = 0; Thread < NumThreads; ++Thread)
	{
		Threads.emplace_back([this, &Ids, Thread]
			{
				// Handles stay open until the thread has made its 50, so the ids compared belong
				// to handles that were alive together. Each is deleted on the thread that opened
				// it.
				std::vector<FFileHandle*> Open;
				for (int32 Index = 0; Index < PerThread; ++Index)
				{
					FLinuxFileHandle* Handle = static_cast<FLinuxFileHandle*>(File->OpenRead(u"ids.bin"));
					// A failed ASSERT returns from this lambda alone; the other threads carry on.
					ASSERT_NE(Handle, nullptr);
					Ids[Thread].push_back(Handle->GetHandleId());
					Open.push_back(Handle);
				}
				for (FFileHandle* Handle : Open)
				{
					delete Handle;
				}
			});
	}
	for (std::thread& Thread : Threads)
	{
		Thread.join();
	}
	std::set<int32> Unique;
	for (const std::vector<int32>& PerThreadIds : Ids)
	{
		Unique.insert(PerThreadIds.begin(), PerThreadIds.end());
	}
	// A set drops duplicates, so it reaches 4 * 50 = 200 only if no two handles shared an id.
	EXPECT_EQ(Unique.size(), static_cast<size_t>(NumThreads * PerThread));
	// 0 is what an unowned slot reports, so a handle with that id would seem to own free slots.
	EXPECT_EQ(Unique.count(0), 0u);
}
} // namespace
