/*
 * Checks the file manager's copy, move, delete, search, time stamp, directory and archive calls
 * against real files in a scratch sandbox, and the table of known file hashes that guards some
 * names. A test writes its input through std::filesystem paths, sets limits or failure counts on
 * the fault layer beneath the manager, calls the manager with engine-relative paths, then reads
 * the disk, the call counters or the captured log lines. Copy takes two routes, in pieces when a
 * progress callback is passed and through the platform otherwise, so many tests run both. The hash
 * table outlives a single test, so entries put there are removed again.
 */
#include "HAL/FileManager.h"

#include "CapturedLogLines.h"
#include "HAL/SandboxFixture.h"
#include "Hash/KnownFileHashes.h"
#include "Serialization/Archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The second term keeps the bytes from repeating every 256: byte 0 is 0, byte 256 is 7937 cut to
// 1, and byte 32768 is 129. A copy that repeats or swaps a piece therefore doesn't compare equal.
std::string Pattern(size_t Count)
{
	std::string Bytes(Count, '\0');
	for (size_t Index = 0; Index < Count; ++Index)
	{
		Bytes[Index] = static_cast<char>(Index * 31 + Index / 253);
	}
	return Bytes;
}

// For listings whose order is up to the platform. The comparison is by byte, so capitals come
// first: "Sub" sorts before "a.txt".
std::vector<std::string> Sorted(const TArray<FString>& Names)
{
	std::vector<std::string> Result;
	for (const FString& Name : Names)
	{
		Result.push_back(Utf8Of(Name));
	}
	std::sort(Result.begin(), Result.end());
	return Result;
}

// Keeps the order found, for tests where the order itself is the result.
std::vector<std::string> InOrder(const TArray<FString>& Names)
{
	std::vector<std::string> Result;
	for (const FString& Name : Names)
	{
		Result.push_back(Utf8Of(Name));
	}
	return Result;
}

// A file manager over a scratch sandbox: engine-relative paths land in Scratch.Documents().
class FileManager : public testing::Test
{
protected:
	FScratchFileLayer Scratch;
	// Bound to an object inside Scratch, so Scratch has to be declared first. In the limits and
	// failure counts set through it, 0 failures means none, a positive count is used up call by
	// call, and -1 means no byte limit or a failure on every call.
	FFaultyPlatformFile& Faults = *Scratch.Faults;
	FFileManager& Manager = FFileManager::Get();

	void Write(const std::string& Relative, const std::string& Bytes) { WriteWholeFile(Scratch.Documents(Relative), Bytes); }
	std::string Read(const std::string& Relative) const { return ReadWholeFile(Scratch.Documents(Relative)); }
	bool Exists(const std::string& Relative) const { return std::filesystem::exists(Scratch.Documents(Relative)); }
	// The names of the files directly in Documents, sorted: temporary files show up here.
	std::vector<std::string> FilesInDocuments() const
	{
		std::vector<std::string> Names;
		for (const auto& Entry : std::filesystem::directory_iterator(Scratch.Documents("")))
		{
			if (Entry.is_regular_file())
			{
				Names.push_back(Entry.path().filename().string());
			}
		}
		std::sort(Names.begin(), Names.end());
		return Names;
	}
};

// Records every fraction and answers false at the one given.
struct FProgressLog
{
	std::vector<float> Fractions;
	// No reported share is negative, so the default never cancels.
	float CancelAt = -1.0f;
	FCopyProgress Make()
	{
		// The callback holds a pointer to this log, so the log has to stay in place and outlive
		// the copy.
		return FCopyProgress([this](float Fraction) {
			Fractions.push_back(Fraction);
			// An exact float comparison: CancelAt must be a share that the copy really reports,
			// such as 0.65f.
			return Fraction != CancelAt;
		});
	}
};

TEST_F(FileManager, CopyOntoTheSourceItselfFailsAndLeavesItUntouched)
{
	Write("Data/Same.txt", "original");
	struct FCase
	{
		const TCHAR* Destination;
		bool bWithProgress;
	};
	// The destination is matched to the source by the file it leads to, not by its spelling: a
	// difference in case or a detour through parent directories is still the same file. Replacing
	// is allowed in these calls, so only that check can refuse them.
	const FCase Cases[] = {
		{u"Data/Same.txt", false},
		{u"Data/Same.txt", true},
		{u"DATA/same.TXT", true},
		// Another spelling the sandbox maps onto the same file.
		{u"../../../Data/Same.txt", false},
		{u"../../../Data/Same.txt", true},
	};
	for (const FCase& Case : Cases)
	{
		FProgressLog Log;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(Case.Destination, u"Data/Same.txt", true, false, false, Case.bWithProgress ? &Progress : nullptr),
			ECopyResult::CopyFail)
			<< Utf8Of(Case.Destination);
		// Opening the destination for writing before noticing the clash would have emptied the
		// only copy of the data.
		EXPECT_EQ(Read("Data/Same.txt"), "original");
	}
}

TEST_F(FileManager, CopyWithoutReplaceKeepsAnExistingDestination)
{
	Write("Source.txt", "new");
	Write("Target.txt", "old");
	// The third argument, false here, forbids replacing; the rule must hold on both copy routes.
	for (bool bWithProgress : {false, true})
	{
		FProgressLog Log;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Target.txt", u"Source.txt", false, false, false, bWithProgress ? &Progress : nullptr),
			ECopyResult::CopyFail);
		EXPECT_EQ(Read("Target.txt"), "old");
	}
	EXPECT_EQ(Manager.Copy(u"Target.txt", u"Source.txt", true), ECopyResult::CopyOk);
	EXPECT_EQ(Read("Target.txt"), "new");
}

TEST_F(FileManager, CopyWithProgressCopiesInPiecesAndReportsTheShareDoneBeforeEachPiece)
{
	const std::string Bytes = Pattern(100000);
	Write("Big.bin", Bytes);
	FProgressLog Log;
	FCopyProgress Progress = Log.Make();
	// Out/Deep doesn't exist yet, so the copy has to make it. Shares are cut down to whole
	// percents: 65536 of 100000 is reported as 0.65, not 0.66. The closing 1.0 follows the last
	// piece, which is 1696 bytes long.
	ASSERT_EQ(Manager.Copy(u"Out/Deep/Big.bin", u"Big.bin", true, false, false, &Progress), ECopyResult::CopyOk);
	EXPECT_EQ(Read("Out/Deep/Big.bin"), Bytes);
	// Pieces start at 0, 32768, 65536 and 98304 bytes of 100000.
	EXPECT_EQ(Log.Fractions, (std::vector<float>{0.0f, 0.32f, 0.65f, 0.98f, 1.0f}));
}

TEST_F(FileManager, CopyWithoutProgressMakesTheDirectory)
{
	Write("Plain.txt", "text");
	ASSERT_EQ(Manager.Copy(u"New/Dir/Plain.txt", u"Plain.txt"), ECopyResult::CopyOk);
	EXPECT_EQ(Read("New/Dir/Plain.txt"), "text");
}

TEST_F(FileManager, CancelledCopyRemovesTheDestinationItCreated)
{
	Write("Big.bin", Pattern(100000));
	// Cancels before the first piece, before the third, and after the last byte is copied. Even an
	// answer of false at 1.0 cancels the copy and costs the finished file.
	for (float CancelAt : {0.0f, 0.65f, 1.0f})
	{
		FProgressLog Log;
		Log.CancelAt = CancelAt;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Copy.bin", u"Big.bin", true, false, false, &Progress), ECopyResult::CopyCanceled);
		// The refused share is the last one logged: after an answer of false the callback isn't
		// asked again.
		EXPECT_EQ(Log.Fractions.back(), CancelAt);
		EXPECT_FALSE(Exists("Copy.bin")) << CancelAt;
	}
}

TEST_F(FileManager, ShortReadOrWriteFailsTheCopyAndRemovesTheDestinationItCreated)
{
	const std::string Bytes = Pattern(100000);
	Write("Big.bin", Bytes);
	struct FCase
	{
		int64 ReadableBytes;
		int64 WritableBytes;
	};
	// A limit of 40000 runs out inside the second piece, which covers bytes 32768 to 65535; 99999
	// loses just the final byte, so a check for "some bytes arrived" wouldn't be enough. The side
	// set to -1 is unlimited.
	for (const FCase& Case : {FCase{40000, -1}, FCase{-1, 40000}, FCase{99999, -1}, FCase{-1, 99999}})
	{
		Faults.ReadableBytes = Case.ReadableBytes;
		Faults.WritableBytes = Case.WritableBytes;
		FProgressLog Log;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Copy.bin", u"Big.bin", true, false, false, &Progress), ECopyResult::CopyFail)
			<< Case.ReadableBytes << " " << Case.WritableBytes;
		EXPECT_FALSE(Exists("Copy.bin"));
		EXPECT_EQ(Read("Big.bin"), Bytes);
	}
	// The platform's own copy fails the same way.
	Faults.ReadableBytes = -1;
	Faults.WritableBytes = 40000;
	// Without a progress callback the same byte limit has to surface as a failed copy.
	EXPECT_EQ(Manager.Copy(u"Copy.bin", u"Big.bin"), ECopyResult::CopyFail);
}

TEST_F(FileManager, FailedCopyLeavesADestinationThatWasThereBefore)
{
	Write("Big.bin", Pattern(100000));
	Write("Kept.bin", "before");
	// Removing the destination after a failure is right only when the copy created it; here the
	// file was there first.
	Faults.WritableBytes = 40000;
	FProgressLog Log;
	FCopyProgress Progress = Log.Make();
	EXPECT_EQ(Manager.Copy(u"Kept.bin", u"Big.bin", true, false, false, &Progress), ECopyResult::CopyFail);
	EXPECT_TRUE(Exists("Kept.bin"));
}

// Replacing copies into a temporary file beside the destination and renames it over it: until the
// copy is complete the old destination stays whole, and no temporary file is left either way.
TEST_F(FileManager, AFailedReplaceLeavesTheOldDestinationWholeAndNoTemporaryFile)
{
	const std::string Bytes = Pattern(100000);
	Write("Big.bin", Bytes);
	struct FCase
	{
		const char* Name;
		bool bWithProgress;
		int64 ReadableBytes;
		int64 WritableBytes;
		// One refusal is enough to fail the copy, so the rename that ends a replacement isn't
		// retried, unlike the one in Move.
		int32 MoveFailures;
		float CancelAt;
		ECopyResult Expected;
	};
	const FCase Cases[] = {
		{"short write", true, -1, 40000, 0, -1.0f, ECopyResult::CopyFail},
		{"short read", true, 40000, -1, 0, -1.0f, ECopyResult::CopyFail},
		{"cancelled half way", true, -1, -1, 0, 0.65f, ECopyResult::CopyCanceled},
		{"rename refused", true, -1, -1, 1, -1.0f, ECopyResult::CopyFail},
		{"short write, no progress", false, -1, 40000, 0, -1.0f, ECopyResult::CopyFail},
		{"short read, no progress", false, 40000, -1, 0, -1.0f, ECopyResult::CopyFail},
		{"rename refused, no progress", false, -1, -1, 1, -1.0f, ECopyResult::CopyFail},
	};
	for (const FCase& Case : Cases)
	{
		// Puts the old contents back, so that a round can't pass on what an earlier one left.
		Write("Kept.bin", "before");
		Faults.ReadableBytes = Case.ReadableBytes;
		Faults.WritableBytes = Case.WritableBytes;
		Faults.MoveFailures = Case.MoveFailures;
		FProgressLog Log;
		Log.CancelAt = Case.CancelAt;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Kept.bin", u"Big.bin", true, false, false, Case.bWithProgress ? &Progress : nullptr), Case.Expected)
			<< Case.Name;
		EXPECT_EQ(Read("Kept.bin"), "before") << Case.Name;
		// A leftover temporary file would lie beside Kept.bin and appear as a third name.
		EXPECT_EQ(FilesInDocuments(), (std::vector<std::string>{"Big.bin", "Kept.bin"})) << Case.Name;
	}

	// With the faults lifted the same calls must succeed, which shows that the failures above came
	// from the faults and that the temporary file also goes away on success.
	Faults.ReadableBytes = -1;
	Faults.WritableBytes = -1;
	Faults.MoveFailures = 0;
	for (const bool bWithProgress : {false, true})
	{
		Write("Kept.bin", "before");
		FProgressLog Log;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Kept.bin", u"Big.bin", true, false, false, bWithProgress ? &Progress : nullptr), ECopyResult::CopyOk);
		EXPECT_EQ(Read("Kept.bin"), Bytes) << bWithProgress;
		EXPECT_EQ(FilesInDocuments(), (std::vector<std::string>{"Big.bin", "Kept.bin"})) << bWithProgress;
	}
}

// Renaming would replace a read-only file whatever its mode (and whoever runs the process); the
// copy refuses it, as writing into it would. Asked to replace it even so, the copy with progress
// does.
TEST_F(FileManager, AReadOnlyDestinationIsReplacedOnlyWhenAskedTo)
{
	Write("Source.txt", "new");
	for (const bool bWithProgress : {false, true})
	{
		Write("Locked.txt", "old");
		// Only the owner's write bit is taken away; the file stays readable for the check below.
		std::filesystem::permissions(Scratch.Documents("Locked.txt"), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
		FProgressLog Log;
		FCopyProgress Progress = Log.Make();
		EXPECT_EQ(Manager.Copy(u"Locked.txt", u"Source.txt", true, false, false, bWithProgress ? &Progress : nullptr), ECopyResult::CopyFail)
			<< bWithProgress;
		EXPECT_EQ(Read("Locked.txt"), "old");
		if (bWithProgress)
		{
			// The fourth argument is what allows a read-only destination to be replaced; the third
			// alone isn't enough.
			EXPECT_EQ(Manager.Copy(u"Locked.txt", u"Source.txt", true, true, false, &Progress), ECopyResult::CopyOk);
			EXPECT_EQ(Read("Locked.txt"), "new");
		}
		// Gives the write bit back, or the next round's Write couldn't open the file.
		std::filesystem::permissions(Scratch.Documents("Locked.txt"), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
	}
}

TEST_F(FileManager, CopyOfAMissingSourceOrToAnUnwritableDestinationFails)
{
	Write("Source.txt", "x");
	FProgressLog Log;
	FCopyProgress Progress = Log.Make();
	EXPECT_EQ(Manager.Copy(u"Out.txt", u"Missing.txt", true, false, false, &Progress), ECopyResult::CopyFail);
	EXPECT_EQ(Manager.Copy(u"Out.txt", u"Missing.txt"), ECopyResult::CopyFail);
	// A failure on every open, because a single failed open is retried after the directory is made
	// and would then succeed.
	Faults.OpenWriteFailures = -1;
	EXPECT_EQ(Manager.Copy(u"Out.txt", u"Source.txt", true, false, false, &Progress), ECopyResult::CopyFail);
	EXPECT_FALSE(Exists("Out.txt"));
}

TEST_F(FileManager, AMoveThatKeepsFailingRetriesTenTimesThenLogsTheError)
{
	Write("From.txt", "payload");
	Faults.MoveFailures = -1;
	FCapturedLogLines Lines;
	EXPECT_FALSE(Manager.Move(u"To.txt", u"From.txt"));
	// One first attempt and ten retries, with one sleep before each retry: 11 calls and 10 sleeps.
	EXPECT_EQ(Faults.MoveCalls, 11);
	EXPECT_EQ(FScopedFileManagerBinding::SleepCount(), 10);

	// One warning for each retry still to come, then a single error once they are used up.
	std::vector<std::string> Expected(10,
		"LogFileManager: Warning: MoveFile was unable to move 'From.txt' to 'To.txt' (Error Code 16), retrying in .5s...");
	Expected.push_back("LogFileManager: Error: Error moving file 'From.txt' to 'To.txt'.");
	EXPECT_EQ(Lines.Lines(), Expected);
	EXPECT_EQ(Read("From.txt"), "payload");
}

TEST_F(FileManager, AMoveThatRecoversDuringTheRetriesSucceeds)
{
	Write("From.txt", "payload");
	// The first attempt and two retries fail and the third retry succeeds, giving three warnings
	// and the recovery line: four in all. The missing directory Sub is made on the way.
	Faults.MoveFailures = 3;
	FCapturedLogLines Lines;
	EXPECT_TRUE(Manager.Move(u"Sub/To.txt", u"From.txt"));
	EXPECT_EQ(Read("Sub/To.txt"), "payload");
	EXPECT_FALSE(Exists("From.txt"));
	ASSERT_EQ(Lines.Lines().size(), 4u);
	EXPECT_EQ(Lines.Lines().back(), "LogFileManager: Warning: MoveFile recovered during retry!");
}

TEST_F(FileManager, AMoveWithoutRetriesTriesOnceQuietly)
{
	Write("From.txt", "payload");
	Write("To.txt", "old");
	Faults.MoveFailures = -1;
	FCapturedLogLines Lines;
	// The last argument turns off both the retries and the logging, so a refused move shows only
	// in the result.
	EXPECT_FALSE(Manager.Move(u"To.txt", u"From.txt", true, false, false, true));
	EXPECT_EQ(Faults.MoveCalls, 1);
	EXPECT_EQ(FScopedFileManagerBinding::SleepCount(), 0);
	EXPECT_TRUE(Lines.Lines().empty());

	Faults.MoveFailures = 0;
	EXPECT_TRUE(Manager.Move(u"To.txt", u"From.txt", true, false, false, true));
	EXPECT_EQ(Read("To.txt"), "payload");
}

TEST_F(FileManager, AMoveWhoseDestinationCannotBeRemovedGivesUpAfterOneRetry)
{
	Write("From.txt", "new");
	Write("To.txt", "old");
	// Move deletes an existing destination before it renames. Both the deletion and its one retry
	// fail here, so the rename is never reached and the old file keeps its contents.
	Faults.DeleteFailures = 2;
	FCapturedLogLines Lines;
	EXPECT_FALSE(Manager.Move(u"To.txt", u"From.txt"));
	EXPECT_EQ(Faults.DeleteCalls, 2);
	EXPECT_EQ(Faults.MoveCalls, 0);
	EXPECT_EQ(Lines.Lines(), (std::vector<std::string>{
								 "LogFileManager: Warning: DeleteFile was unable to delete 'To.txt', retrying in .5s...",
								 "LogFileManager: Error: Error deleting file 'To.txt'.",
							 }));
	EXPECT_EQ(Read("To.txt"), "old");

	// Now only the first deletion fails; its retry works and the move goes on.
	Faults.DeleteFailures = 1;
	EXPECT_TRUE(Manager.Move(u"To.txt", u"From.txt"));
	EXPECT_TRUE(Lines.Contains("LogFileManager: Warning: DeleteFile recovered during retry!"));
	EXPECT_EQ(Read("To.txt"), "new");
}

TEST_F(FileManager, DeleteReportsMissingAndFailedDeletionsUnlessQuiet)
{
	struct FCase
	{
		bool bFileThere;
		int32 DeleteFailures;
		bool bRequireExists;
		bool bQuiet;
		bool bResult;
		// The one line expected in the log, or null when nothing may be logged.
		const char* Line;
	};
	// A missing file counts as deleted unless the caller requires it to exist. Quiet drops the log
	// line but leaves the result as it was.
	const FCase Cases[] = {
		{true, 0, true, false, true, nullptr},
		{false, 0, false, false, true, nullptr},
		{false, 0, true, false, false, "LogFileManager: Warning: Could not delete Gone.txt because it doesn't exist."},
		{false, 0, true, true, false, nullptr},
		{true, 1, false, false, false, "LogFileManager: Warning: Error deleting file: Gone.txt (Error Code 16)"},
		{true, 1, false, true, false, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		if (Case.bFileThere)
		{
			Write("Gone.txt", "x");
		}
		Faults.DeleteFailures = Case.DeleteFailures;
		FCapturedLogLines Lines;
		EXPECT_EQ(Manager.Delete(u"Gone.txt", Case.bRequireExists, false, Case.bQuiet), Case.bResult);
		EXPECT_EQ(Lines.Lines(), Case.Line ? std::vector<std::string>{Case.Line} : std::vector<std::string>{});
		// The file may remain only where it was there and its deletion failed.
		EXPECT_EQ(Exists("Gone.txt"), Case.bFileThere && !Case.bResult);
		// Clears what a failed deletion left behind, directly on disk and past the fault layer, so
		// that the next row starts without the file.
		std::filesystem::remove(Scratch.Documents("Gone.txt"));
	}
}

TEST_F(FileManager, GuardedFilesAreNeitherWrittenNorDeleted)
{
	Write("Guarded.pak", "shipped");
	// Entries are keyed by the bare name in lower case. The deletion below spells it
	// Dir/../GUARDED.pak and is still caught, through its last component and whatever its case.
	GetKnownFileHashes().Put(FString(u"guarded.pak"), FKnownFileHash{});
	FCapturedLogLines Lines;
	EXPECT_FALSE(Manager.Delete(u"Dir/../GUARDED.pak"));
	std::unique_ptr<FArchive> Writer(Manager.CreateFileWriter(u"Guarded.pak"));
	ASSERT_NE(Writer, nullptr);
	EXPECT_TRUE(Writer->IsSaving());
	EXPECT_TRUE(Writer->GetArchiveName() == FString(u"FArchiveFileWriterDummy"));
	uint8 Bytes[4] = {1, 2, 3, 4};
	Writer->Serialize(Bytes, 4);
	EXPECT_EQ(Writer->Tell(), 4);
	Writer.reset();
	// The table is shared by the whole process; an entry left here would guard the name in later
	// tests too. Once it is gone, the deletion at the end succeeds.
	GetKnownFileHashes().Remove(FString(u"guarded.pak"));

	EXPECT_EQ(Read("Guarded.pak"), "shipped");
	EXPECT_EQ(Lines.Lines(), (std::vector<std::string>{
								 "LogFileManager: Log: Can't delete signed game file: Dir/../GUARDED.pak",
								 "LogFileManager: Log: Can't write to signed game file: Guarded.pak",
							 }));
	EXPECT_TRUE(Manager.Delete(u"Guarded.pak"));
}

TEST_F(FileManager, FindFilesListsBareNamesMatchingTheWildcard)
{
	for (const char* Name : {"Dir/a.txt", "Dir/b.TXT", "Dir/c.ini", "Dir/noext", "Dir/Sub/d.txt"})
	{
		Write(Name, "x");
	}
	struct FCase
	{
		const TCHAR* Wildcard;
		bool bFiles;
		bool bDirectories;
		std::vector<std::string> Expected;
	};
	// Wildcards ignore case, so *.txt finds b.TXT, and *.* also takes noext, which has no dot.
	// Sub/d.txt is in no result because the search stays in one directory, and a missing directory
	// gives an empty list rather than an error.
	const FCase Cases[] = {
		{u"Dir/*.*", true, false, {"a.txt", "b.TXT", "c.ini", "noext"}},
		{u"Dir\\*", true, false, {"a.txt", "b.TXT", "c.ini", "noext"}},
		{u"Dir/*.txt", true, false, {"a.txt", "b.TXT"}},
		{u"Dir/?.ini", true, false, {"c.ini"}},
		{u"Dir/*", false, true, {"Sub"}},
		{u"Dir/*", true, true, {"Sub", "a.txt", "b.TXT", "c.ini", "noext"}},
		{u"Missing/*", true, true, {}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Found;
		Manager.FindFiles(Found, Case.Wildcard, Case.bFiles, Case.bDirectories);
		EXPECT_EQ(Sorted(Found), Case.Expected) << Utf8Of(Case.Wildcard);
	}
}

TEST_F(FileManager, FindFilesByExtensionBuildsTheWildcard)
{
	for (const char* Name : {"Dir/a.txt", "Dir/b.ini", "Dir/ctxt", "Dir/Sub/d.txt"})
	{
		Write(Name, "x");
	}
	struct FCase
	{
		const TCHAR* Directory;
		const TCHAR* Extension;
		std::vector<std::string> Expected;
	};
	// A plain extension gets a dot and a star put before it, so "txt" and ".txt" both miss ctxt.
	// One that already has a star is used as it stands, so "*txt" finds ctxt.
	const FCase Cases[] = {
		{u"Dir", u"txt", {"a.txt"}},
		{u"Dir/", u".txt", {"a.txt"}},
		{u"Dir", u"", {"a.txt", "b.ini", "ctxt"}},
		{u"Dir", u"*txt", {"a.txt", "ctxt"}},
		{u"", u"txt", {}},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Found;
		Manager.FindFiles(Found, Case.Directory, Case.Extension);
		EXPECT_EQ(Sorted(Found), Case.Expected) << Utf8Of(Case.Directory) << " " << Utf8Of(Case.Extension);
	}
}

TEST_F(FileManager, FindFilesRecursiveGoesDepthFirstAndGivesJoinedPaths)
{
	// No directory holds more than one match or more than one subdirectory, so the expected order
	// doesn't depend on how the platform lists siblings.
	for (const char* Name : {"Tree/a.txt", "Tree/One/b.txt", "Tree/One/Deep/c.txt", "Tree/One/skip.ini"})
	{
		Write(Name, "x");
	}
	TArray<FString> Found;
	// Must be gone afterwards: the search clears the array unless told otherwise.
	Found.Add(FString(u"stale"));
	Manager.FindFilesRecursive(Found, u"Tree", u"*.txt", true, false);
	EXPECT_EQ(InOrder(Found), (std::vector<std::string>{"Tree/a.txt", "Tree/One/b.txt", "Tree/One/Deep/c.txt"}));

	// The final false keeps the earlier results, so the two directories land behind the three
	// files, at indices 3 and 4.
	Manager.FindFilesRecursive(Found, u"Tree", u"*", false, true, false);
	EXPECT_EQ(InOrder(Found).size(), 5u);
	EXPECT_EQ(InOrder(Found)[3], "Tree/One");
	EXPECT_EQ(InOrder(Found)[4], "Tree/One/Deep");
}

TEST_F(FileManager, MissingFilesHaveNoAgeAndTakeNoTimeStamp)
{
	EXPECT_EQ(Manager.GetFileAgeSeconds(u"Missing.txt"), -1.0);
	EXPECT_FALSE(Manager.SetTimeStamp(u"Missing.txt", FCalendarTime(637000000000000000)));

	Write("Here.txt", "x");
	// The exact age depends on when the test runs, so only its sign is checked.
	EXPECT_GE(Manager.GetFileAgeSeconds(u"Here.txt"), 0.0);
	const FCalendarTime Stamp(637000000000000000);
	EXPECT_TRUE(Manager.SetTimeStamp(u"Here.txt", Stamp));
	EXPECT_EQ(Manager.GetTimeStamp(u"Here.txt").GetTicks(), Stamp.GetTicks());
}

TEST_F(FileManager, DeleteDirectoryOfAMissingDirectorySucceedsUnlessRequired)
{
	EXPECT_TRUE(Manager.DeleteDirectory(u"Nowhere"));
	EXPECT_FALSE(Manager.DeleteDirectory(u"Nowhere", true));
	Write("Full/Sub/a.txt", "x");
	// Without the last argument a directory that still has contents is refused; with it the whole
	// tree goes.
	EXPECT_FALSE(Manager.DeleteDirectory(u"Full", true, false));
	EXPECT_TRUE(Manager.DeleteDirectory(u"Full", true, true));
	EXPECT_FALSE(Manager.DirectoryExists(u"Full"));
	EXPECT_TRUE(Manager.MakeDirectory(u"Made/Deep/Er", true));
	EXPECT_TRUE(Manager.DirectoryExists(u"Made/Deep/Er"));
}

TEST_F(FileManager, WriterAndReaderCarryDataThroughARealFile)
{
	{
		std::unique_ptr<FArchive> Writer(Manager.CreateFileWriter(u"New/Dir/Data.bin"));
		ASSERT_NE(Writer, nullptr);
		EXPECT_TRUE(Writer->IsSaving() && Writer->IsPersistent());
		for (int32 Value = 0; Value < 3000; ++Value)
		{
			// The stream operator takes a reference, since the same call also loads, so it gets a
			// copy rather than the loop counter.
			int32 Copy = Value;
			*Writer << Copy;
		}
		std::string Large = Pattern(10000);
		Writer->Serialize(Large.data(), static_cast<int64>(Large.size()));
		// 3000 values of 4 bytes and 10000 bytes of pattern make 22000, counted while the writer
		// is still open.
		EXPECT_EQ(Writer->TotalSize(), 22000);
		// Deleting the writer closes the file.
	}
	std::unique_ptr<FArchive> Reader(Manager.CreateFileReader(u"New/Dir/Data.bin"));
	ASSERT_NE(Reader, nullptr);
	EXPECT_TRUE(Reader->IsLoading() && Reader->IsPersistent());
	ASSERT_EQ(Reader->TotalSize(), 22000);
	// Offset 11996 is the last number. Reading it leaves the position at 12000, where the pattern
	// starts, so the block below is read without another seek.
	Reader->Seek(4 * 2999);
	int32 Value = 0;
	*Reader << Value;
	EXPECT_EQ(Value, 2999);
	std::string Large(10000, '\0');
	Reader->Serialize(Large.data(), 10000);
	EXPECT_EQ(Large, Pattern(10000));
	// Seeks backwards after a large read: offset 8 is the third number, which is 2.
	Reader->Seek(8);
	*Reader << Value;
	EXPECT_EQ(Value, 2);
	EXPECT_TRUE(Reader->Close());
}

TEST_F(FileManager, WriterAppendsAndFailsOnAShortWrite)
{
	Write("Log.txt", "abc");
	{
		std::unique_ptr<FArchive> Writer(Manager.CreateFileWriter(u"Log.txt", EFileWrite::Append));
		ASSERT_NE(Writer, nullptr);
		Writer->Serialize(const_cast<char*>("def"), 3);
	}
	EXPECT_EQ(Read("Log.txt"), "abcdef");

	// Two bytes fit and three are written. Serialize returns nothing, so the short write is
	// reported by Close.
	Faults.WritableBytes = 2;
	std::unique_ptr<FArchive> Writer(Manager.CreateFileWriter(u"Log.txt", EFileWrite::Silent));
	ASSERT_NE(Writer, nullptr);
	Writer->Serialize(const_cast<char*>("xyz"), 3);
	EXPECT_FALSE(Writer->Close());
}

TEST_F(FileManager, OpeningFailuresGiveNull)
{
	EXPECT_EQ(Manager.CreateFileReader(u"Missing.bin"), nullptr);
	EXPECT_EQ(Manager.CreateFileReader(u"Missing.bin", EFileRead::NoFail), nullptr);
	// Both the first open and the retry after making the directory fail, so no writer comes back.
	Faults.OpenWriteFailures = 2;
	EXPECT_EQ(Manager.CreateFileWriter(u"Dir/Out.bin"), nullptr);
	// One failed open is retried after making the directory.
	Faults.OpenWriteFailures = 1;
	std::unique_ptr<FArchive> Writer(Manager.CreateFileWriter(u"Dir/Out.bin"));
	EXPECT_NE(Writer, nullptr);
}

TEST_F(FileManager, APathSharingNoDirectoryWithTheRootIsOnlyNormalised)
{
	// Backslashes become slashes and nothing else changes; no chain of parent directories is put
	// in front.
	EXPECT_EQ(Utf8Of(Manager.ConvertToRelativePath(u"/elsewhere\\dir\\file.txt")), "/elsewhere/dir/file.txt");
}

TEST(KnownFileHashes, LookUpTheLastComponentIgnoringCase)
{
	EXPECT_FALSE(LookupFileSha1(u"Anything.pak"));
	FKnownFileHash Hash;
	for (int32 Index = 0; Index < FSha1Context::DigestSize; ++Index)
	{
		// Byte 0 holds 1 and byte 19 holds 20, so checking both ends shows that the whole digest
		// was copied out.
		Hash.Bytes[Index] = static_cast<uint8>(Index + 1);
	}
	GetKnownFileHashes().Put(FString(u"data.pak"), Hash);
	uint8 Out[FSha1Context::DigestSize] = {};
	EXPECT_TRUE(LookupFileSha1(u"../../../Content\\Paks/DATA.Pak", Out));
	EXPECT_EQ(Out[0], 1);
	EXPECT_EQ(Out[19], 20);
	// The output buffer may be left out when only the presence of an entry matters.
	EXPECT_TRUE(LookupFileSha1(u"data.pak"));
	// The last component is "other" here; a known name used as a directory doesn't count.
	EXPECT_FALSE(LookupFileSha1(u"data.pak/other"));
	GetKnownFileHashes().Remove(FString(u"data.pak"));
	EXPECT_FALSE(LookupFileSha1(u"data.pak"));
}
} // namespace
