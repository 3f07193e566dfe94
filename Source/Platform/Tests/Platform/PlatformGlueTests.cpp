// The platform's file access on real files, its module support and how the platform hands both
// out. The file tests work in a directory of their own below the sandbox's write location and read
// the files behind it directly.
#include "PlatformTestSupport.h"

#include "HAL/FileManager.h"
#include "Misc/Paths.h"
#include "Platform/ExternalModuleSupport.h"
#include "Platform/Filesystem.h"
#include "TestText.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlatformTest;

namespace
{
// A file that cannot be opened reads as an empty string, so tests that care whether a file exists
// ask the disk separately.
std::string ReadWholeFile(const std::string& Path)
{
	std::ifstream File(Path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// A directory of the test's own, named relative to the sandbox as the components name theirs, and
// removed with everything in it afterwards.
class FDefaultFilesystemFiles : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The process id keeps parallel runs apart and the counter keeps the tests of one process
		// apart, so no test meets another's leftovers.
		static int Counter = 0;
		Directory = "PlatformGlueTests-" + std::to_string(getpid()) + "-" + std::to_string(++Counter);
		// Only the name is worked out here. The directory is not created, and the first test
		// relies on that.
		OnDisk = Utf8Of(FFileManager::Get().ToExternalWritePath(*FStringOf(Directory)));
		ASSERT_FALSE(OnDisk.empty()) << "the sandbox has no write location";
	}
	// Runs even when the assertion in SetUp failed; with OnDisk empty both calls find nothing and
	// their errors go to Ignored.
	void TearDown() override
	{
		std::error_code Ignored;
		for (const auto& Entry : std::filesystem::recursive_directory_iterator(OnDisk, Ignored))
		{
			// Deleting an entry needs write access to its directory, so the modes are opened up
			// first. The walk enters a directory only after this body has run for it, so the new
			// mode already applies to the descent.
			chmod(Entry.path().c_str(), Entry.is_directory() ? 0700 : 0600);
		}
		std::filesystem::remove_all(OnDisk, Ignored);
	}

	// The path as the file access takes it, and where that file is on disk.
	FString Path(const std::string& Relative) const { return FStringOf(Directory + "/" + Relative); }
	std::string Disk(const std::string& Relative) const { return OnDisk + "/" + Relative; }

	// Uses the standard library and not the class under test, so a fault there cannot hide in the
	// setup. The temporary stream is closed at the end of its statement, and the bytes are on disk
	// before the next line runs.
	void WriteOnDisk(const std::string& Relative, const std::string& Bytes) const
	{
		std::filesystem::create_directories(std::filesystem::path(Disk(Relative)).parent_path());
		std::ofstream(Disk(Relative), std::ios::binary) << Bytes;
	}

	FDefaultFilesystem Files;
	std::string Directory;
	std::string OnDisk;
};

// Collects the last part of each path, with "/" after directories. The set makes the comparison
// independent of the order in which the file system lists entries. Returning true keeps the walk
// going.
class FCollectingVisitor final : public FDirectoryVisitor
{
public:
	bool Visit(const TCHAR* Path, bool bIsDirectory) override
	{
		Seen.insert(Utf8Of(FPaths::GetFileNamePart(FString(Path))) + (bIsDirectory ? "/" : ""));
		return true;
	}
	std::set<std::string> Seen;
};
} // namespace

TEST_F(FDefaultFilesystemFiles, CreateEmptyFileMakesTheMissingDirectoriesAndTruncates)
{
	// Nothing exists yet, not even the test's own directory, so the call below has to make four
	// levels before the file.
	ASSERT_FALSE(std::filesystem::exists(OnDisk));
	EXPECT_TRUE(Files.CreateEmptyFile(Path("a/b/c/empty.bin")));
	EXPECT_TRUE(std::filesystem::is_directory(Disk("a/b/c")));
	ASSERT_TRUE(std::filesystem::is_regular_file(Disk("a/b/c/empty.bin")));
	EXPECT_EQ(std::filesystem::file_size(Disk("a/b/c/empty.bin")), 0u);
	EXPECT_TRUE(Files.FileExists(Path("a/b/c/empty.bin")));

	WriteOnDisk("full.bin", "some bytes that must go");
	EXPECT_TRUE(Files.CreateEmptyFile(Path("full.bin")));
	EXPECT_EQ(std::filesystem::file_size(Disk("full.bin")), 0u);

	// A directory in the way cannot become a file.
	std::filesystem::create_directories(Disk("taken"));
	EXPECT_FALSE(Files.CreateEmptyFile(Path("taken")));
}

// Success means that the file is gone afterwards, so deleting one that was never there also
// succeeds.
TEST_F(FDefaultFilesystemFiles, DeleteFileCountsAMissingFileAsDeleted)
{
	EXPECT_TRUE(Files.DeleteFile(Path("never-there.bin")));

	WriteOnDisk("locked.bin", "x");
	ASSERT_EQ(chmod(Disk("locked.bin").c_str(), 0400), 0);
	EXPECT_TRUE(Files.DeleteFile(Path("locked.bin"))) << "a read-only file is deleted too";
	EXPECT_FALSE(std::filesystem::exists(Disk("locked.bin")));
	EXPECT_FALSE(Files.FileExists(Path("locked.bin")));
}

// Move takes the destination first and the source second. Swapping them would still compile, as
// both are strings.
TEST_F(FDefaultFilesystemFiles, MoveReplacesAnExistingDestination)
{
	WriteOnDisk("incoming/new.bin", "new content");
	// The old content is longer than the new, so writing over it in place would leave a tail that
	// the comparison catches.
	WriteOnDisk("cache/current.bin", "old content, longer than the new");
	EXPECT_TRUE(Files.Move(Path("cache/current.bin"), Path("incoming/new.bin")));
	EXPECT_EQ(ReadWholeFile(Disk("cache/current.bin")), "new content");
	EXPECT_FALSE(std::filesystem::exists(Disk("incoming/new.bin")));

	// Into a directory that does not exist yet.
	WriteOnDisk("second.bin", "2");
	EXPECT_TRUE(Files.Move(Path("deeper/still/second.bin"), Path("second.bin")));
	EXPECT_EQ(ReadWholeFile(Disk("deeper/still/second.bin")), "2");
}

TEST_F(FDefaultFilesystemFiles, DirectoriesAreMadeWalkedAndToldApartFromFiles)
{
	EXPECT_FALSE(Files.DirectoryExists(Path("tree")));
	EXPECT_TRUE(Files.MakeDirectory(Path("tree/sub")));
	EXPECT_TRUE(Files.DirectoryExists(Path("tree/sub")));
	EXPECT_FALSE(Files.FileExists(Path("tree/sub"))) << "a directory is not a file";
	WriteOnDisk("tree/one.bin", "1");
	WriteOnDisk("tree/two.bin", "22");

	FCollectingVisitor Visitor;
	EXPECT_TRUE(Files.IterateDirectory(Path("tree"), Visitor));
	// The walk names the directory itself as "sub/" next to the two files.
	EXPECT_EQ(Visitor.Seen, (std::set<std::string>{"one.bin", "two.bin", "sub/"}));

	FCollectingVisitor Nothing;
	// A missing directory is reported as a failure, which sets it apart from an empty one, and the
	// visitor is not called.
	EXPECT_FALSE(Files.IterateDirectory(Path("no-such-tree"), Nothing));
	EXPECT_TRUE(Nothing.Seen.empty());
}

// The recursive walk sees every level, and offers a link to a directory as a file without going
// through it: a walk that deletes what it finds must not reach outside its tree.
TEST_F(FDefaultFilesystemFiles, RecursiveWalkOffersALinkAsAFileAndStaysInTheTree)
{
	WriteOnDisk("walk/top.bin", "1");
	WriteOnDisk("walk/sub/deeper/low.bin", "2");
	WriteOnDisk("outside/secret.bin", "3");
	// The link points to a sibling directory outside the walked tree. Had the walk followed it,
	// secret.bin would be in the set; had it been offered as a directory, the entry would read
	// "link/".
	std::filesystem::create_directory_symlink(Disk("outside"), Disk("walk/link"));

	FCollectingVisitor Visitor;
	EXPECT_TRUE(Files.VisitFilesRecursively(Path("walk"), Visitor));
	EXPECT_EQ(Visitor.Seen, (std::set<std::string>{"top.bin", "sub/", "deeper/", "low.bin", "link"}));

	FCollectingVisitor Nothing;
	EXPECT_FALSE(Files.VisitFilesRecursively(Path("no-such-walk"), Nothing));
}

// Writes over a longer, read-only file and reads the result back, once directly from disk and once
// through the reader. A missing file gives a null reader, not an empty one.
TEST_F(FDefaultFilesystemFiles, WriterAndReaderCarryTheBytes)
{
	EXPECT_EQ(Files.OpenReader(Path("missing.bin")), nullptr);

	WriteOnDisk("data/record.bin", "stale and long old bytes");
	ASSERT_EQ(chmod(Disk("data/record.bin").c_str(), 0400), 0);
	{
		// The block ends the writer's life before the file is read again, and Close reports
		// whether the bytes were written.
		std::unique_ptr<FArchive> Writer = Files.OpenWriter(Path("data/record.bin"));
		ASSERT_NE(Writer, nullptr) << "the writer clears the read-only flag first";
		char Bytes[] = "fresh";
		// The same Serialize call writes here and reads below; the kind of archive decides the
		// direction, which is why it takes a buffer that is not const.
		Writer->Serialize(Bytes, 5);
		EXPECT_TRUE(Writer->Close());
	}
	EXPECT_EQ(ReadWholeFile(Disk("data/record.bin")), "fresh");

	std::unique_ptr<FArchive> Reader = Files.OpenReader(Path("data/record.bin"));
	ASSERT_NE(Reader, nullptr);
	char Read[5] = {};
	Reader->Serialize(Read, 5);
	EXPECT_FALSE(Reader->IsError());
	EXPECT_EQ(std::string(Read, 5), "fresh");
}

// The rule is a leading "/" and nothing else, so the empty path and a leading backslash both count
// as relative.
TEST(FDefaultFilesystemTexts, OnlyAPathFromTheRootIsAbsolute)
{
	struct FCase
	{
		const char16_t* Path;
		bool bRelative;
	};
	const FCase Cases[] = {
		{u"", true},
		{u"/", false},
		{u"/var/cache/game", false},
		// Nothing expands "~": taken literally it would name a directory "~" below the current one.
		{u"~", true},
		{u"~/cache", true},
		{u"cache/files", true},
		{u"./cache", true},
		{u"\\cache", true},
	};
	FDefaultFilesystem Files;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Path)));
		EXPECT_EQ(Files.IsRelative(FString(Case.Path)), Case.bRelative);
	}
}

TEST(FDefaultFilesystemTexts, IsSetNeedsOneCharacter)
{
	FDefaultFilesystem Files;
	EXPECT_FALSE(Files.IsSet(FString()));
	EXPECT_TRUE(Files.IsSet(FString(u"x")));
	EXPECT_TRUE(Files.GetSpecialDirectories().GetUserDirectory().IsEmpty());
	// Comparing addresses shows that both calls return a reference to one object, so callers may
	// keep it while the file access lives.
	EXPECT_EQ(&Files.GetSpecialDirectories(), &Files.GetSpecialDirectories());
}

// The loading calls return null and each writes a report to stderr, while the support object still
// exists and says it is available.
TEST(GenericExternalModuleSupport, LoadsNothingAndNamesThePlatformInItsFailure)
{
	FGenericExternalModuleSupport Module;
	EXPECT_EQ(Module.GetStoreIntegration(), nullptr);
	const std::unique_ptr<IExternalModuleSupportObject> Support = Module.CreateSupportObject();
	ASSERT_NE(Support, nullptr);
	EXPECT_TRUE(Support->IsAvailable());

	// The capture must begin before the first call and is ended by GetCapturedStderr after the
	// last, so that it holds all four reports.
	testing::internal::CaptureStderr();
	// Starts out filled, so the check below proves that the failure text replaces the old content
	// and is not appended to it.
	FString Error(u"left over");
	// Its address serves as a library handle that is not null.
	int Placeholder = 0;
	EXPECT_EQ(Module.LoadLibraryWithError(FString(u"libstore.so"), Error), nullptr);
	EXPECT_EQ(Module.AddLibraryReference(FString(u"libstore.so")), nullptr);
	Module.FreeLibrary(&Placeholder);
	EXPECT_EQ(Module.GetLibraryExport(&Placeholder, FString(u"Entry")), nullptr);
	const std::string Output = testing::internal::GetCapturedStderr();
	EXPECT_EQ(Utf8Of(Error), "Linux_GenericFailure");

	// Each call writes its fatal report (the process goes on), in call order.
	std::string::size_type Position = 0;
	for (const char* Text : {"FPlatformProcess::GetDllHandle not implemented on this platform",
			 "FPlatformProcess::GetDllHandleReference not implemented on this platform",
			 "FPlatformProcess::FreeDllHandle not implemented on this platform",
			 "FPlatformProcess::GetDllExport not implemented on this platform"})
	{
		const std::string::size_type Found = Output.find(std::string("\n") + Text + "\n", Position);
		ASSERT_NE(Found, std::string::npos) << Text << " in " << Output;
		// Going on one character past the match leaves the newline that ends this line for the
		// next search, which needs it as its leading newline. It also forces the reports to appear
		// in call order.
		Position = Found + 1;
	}
}

// Without a factory of fakes the platform supplies its own defaults. Repeated calls return the
// same file access object, and with no store the identifier is "UNKNOWN" and the list of
// identifiers is empty.
TEST(PlatformGlue, ThePlatformHandsOutItsFileAccessAndAModuleWithoutAStore)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	IFilesystem& Files = Platform->GetFilesystem();
	EXPECT_NE(dynamic_cast<FDefaultFilesystem*>(&Files), nullptr);
	EXPECT_EQ(&Platform->GetFilesystem(), &Files);
	EXPECT_NE(dynamic_cast<FGenericExternalModuleSupport*>(Platform->GetExternalModuleSupport()), nullptr);
	EXPECT_EQ(Utf8Of(Platform->GetStoreIdentifierText()), "UNKNOWN");
	EXPECT_TRUE(Platform->GetStoreIdentifierTexts().IsEmpty());
	EXPECT_EQ(Utf8Of(Platform->GetPlatformName()), "Linux");
	ReleasePlatform(Platform);
}
