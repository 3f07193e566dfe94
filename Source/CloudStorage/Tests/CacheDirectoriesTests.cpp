// The cache layout and the directory check on platforms with a cache directory: both message sets,
// the directories made, the layout for names with "/", and the refusal of path segments that would
// pick another directory.
#include "CloudStorage/CacheDirectories.h"

#include "HAL/FileManager.h"
#include "HAL/LinuxSandbox.h"

#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

using namespace Zelk::Farlink;
using namespace PlatformTest;

namespace
{
// Narrows each unit to one byte, which is right for the ASCII paths and names compared here.
std::string Utf8(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out += static_cast<char>(Text[Index]);
	}
	return Out;
}

class CacheDirectories : public ::testing::Test
{
protected:
	// Creates no platform, because the tests need different cache directories and sandbox names.
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
		{
			GTEST_SKIP() << "the account-id registry of this process is gone";
		}
		Root = QNVTestTempDirectory() + "/CacheDirectories";
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
	}

	// A null CacheDirectory is allowed and gives a platform without a cache. The caller checks the
	// pointer and releases the platform itself.
	TStrongPtr<FZelkGamesPlatform> MakePlatform(const char* CacheDirectory, const char* SandboxId = "sandbox-1")
	{
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
		Options.CacheDirectory = CacheDirectory;
		Options.SandboxId = SandboxId;
		return Create(Options);
	}

	FScopedTestConfig Config;
	std::string Root;
	QNV_ProductUserId User = nullptr;
};
} // namespace

TEST_F(CacheDirectories, LayoutHoldsForNamesWithSlashes)
{
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform(Root.c_str());
	ASSERT_TRUE(Platform);
	const std::string Title = Root + "/titlestorage";
	const std::string Data = Root + "/datastorage";
	const std::string UserText = "0002aaaabbbbccccddddeeeeffff0000";
	struct FCase
	{
		FString Actual;
		std::string Expected;
	};
	// Scratch sits above the sandbox, not below it: titlestorage/scratch/sandbox-1 beside
	// titlestorage/sandbox-1. Player data adds the user's id after the sandbox. Slashes in a file
	// name become subdirectories, so "levels/one.pak" ends in levels/one.pak under either tree.
	const FCase Cases[] = {
		{GetStorageClientDirectory(*Platform, EStorageClientKind::TitleStorage), Title},
		{GetStorageClientScratchDirectory(*Platform, EStorageClientKind::TitleStorage), Title + "/scratch"},
		{GetTitleStorageCacheDirectory(*Platform), Title + "/sandbox-1"},
		{GetTitleStorageScratchDirectory(*Platform), Title + "/scratch/sandbox-1"},
		{GetTitleStorageCachePath(*Platform, FString(u"levels/one.pak")), Title + "/sandbox-1/levels/one.pak"},
		{GetTitleStorageScratchPath(*Platform, FString(u"levels/one.pak")), Title + "/scratch/sandbox-1/levels/one.pak"},
		{GetStorageClientDirectory(*Platform, EStorageClientKind::PlayerDataStorage), Data},
		{GetStorageClientScratchDirectory(*Platform, EStorageClientKind::PlayerDataStorage), Data + "/scratch"},
		{GetPlayerDataStorageCacheDirectory(*Platform, User), Data + "/sandbox-1/" + UserText},
		{GetPlayerDataStorageScratchDirectory(*Platform, User), Data + "/scratch/sandbox-1/" + UserText},
		{GetPlayerDataStorageCachePath(*Platform, User, FString(u"saves/a/b.sav")), Data + "/sandbox-1/" + UserText + "/saves/a/b.sav"},
		{GetPlayerDataStorageScratchPath(*Platform, User, FString(u"saves/a/b.sav")),
			Data + "/scratch/sandbox-1/" + UserText + "/saves/a/b.sav"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Utf8(Case.Actual), Case.Expected);
	}
	ReleasePlatform(Platform);
}

// A segment that is not one plain directory name would put the copy somewhere else: refused.
TEST_F(CacheDirectories, SegmentsThatLeaveTheirDirectoryAreRefused)
{
	// Each name has a segment that is empty, "." or "..", or contains a backslash. "/abs", "a//b"
	// and "a/" are refused for the empty segment before, between or after their slashes.
	for (const char16_t* Name : {u"", u".", u"..", u"../x", u"a/../../b", u"/abs", u"a//b", u"a/", u"a\\b", u"./a"})
	{
		SCOPED_TRACE(Utf8(FString(Name)));
		EXPECT_FALSE(IsPlainRelativePath(FString(Name)));
	}
	// Dots matter only when they make up the whole segment, so "..a" and "x..y" are plain names.
	for (const char16_t* Name : {u"a", u"a.b", u"..a", u"a/b/c", u"x..y/z"})
	{
		SCOPED_TRACE(Utf8(FString(Name)));
		EXPECT_TRUE(IsPlainRelativePath(FString(Name)));
	}
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform(Root.c_str());
	ASSERT_TRUE(Platform);
	// Refusal shows as an empty path, which callers must check before using it.
	EXPECT_TRUE(GetTitleStorageCachePath(*Platform, FString(u"../../escape")).IsEmpty());
	// This name would resolve to a place inside the user's directory, yet it is refused: a ".."
	// segment is not worked out, only rejected.
	EXPECT_TRUE(GetPlayerDataStorageScratchPath(*Platform, User, FString(u"a/../b")).IsEmpty());
	// The user's id is a path segment too. With ".." the copy would land in datastorage/a.sav,
	// outside the sandbox's directory.
	const QNV_ProductUserId Climbing = ProductUserIdFromString(u"..");
	EXPECT_TRUE(GetPlayerDataStorageCachePath(*Platform, Climbing, FString(u"a.sav")).IsEmpty());
	ReleasePlatform(Platform);
}

// A sandbox named as the scratch tree names no directory: its cache would otherwise be the parent of
// every sandbox's scratch copies (and its registry and clearing would reach them). Another case of
// the letters is another directory on the disk, and names one.
TEST_F(CacheDirectories, ASandboxNamedScratchNamesNoDirectory)
{
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform(Root.c_str(), "scratch");
	ASSERT_TRUE(Platform);
	// The scratch getters are empty as well, so neither tree can be used under this sandbox name.
	for (const FString& Path : {GetTitleStorageCacheDirectory(*Platform), GetTitleStorageScratchDirectory(*Platform),
			 GetTitleStorageCachePath(*Platform, FString(u"a.pak")), GetPlayerDataStorageCacheDirectory(*Platform, User),
			 GetPlayerDataStorageScratchPath(*Platform, User, FString(u"a.sav"))})
	{
		EXPECT_TRUE(Path.IsEmpty()) << Utf8(Path);
	}
	ReleasePlatform(Platform);
	// The comparison with the reserved name regards letter case, so "Scratch" passes.
	Platform = MakePlatform(Root.c_str(), "Scratch");
	ASSERT_TRUE(Platform);
	EXPECT_EQ(Utf8(GetTitleStorageCacheDirectory(*Platform)), Root + "/titlestorage/Scratch");
	ReleasePlatform(Platform);
}

// The game's absolute cache directory is used as it gives it: the copies are there on the disk, not
// beneath the library's data directory. Paths the library derives elsewhere, an absolute path no
// game named, and a path that climbs out of the named one keep their place in the library's own
// directory. (A named directory stays named for the process: the sibling below is never named.)
TEST_F(CacheDirectories, AnAbsoluteCacheDirectoryIsUsedAsGiven)
{
	const std::string Cache = Root + "/as-given";
	std::error_code Ignored;
	std::filesystem::remove_all(Cache, Ignored);
	// The trailing slash must not show up doubled in the paths expected below.
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform((Cache + "/").c_str());
	ASSERT_TRUE(Platform);
	EXPECT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::TitleStorage), QNV_Success);
	// Asked through std::filesystem, which bypasses the library's own mapping and so proves where
	// the directory really is.
	EXPECT_TRUE(std::filesystem::is_directory(Cache + "/titlestorage/scratch"));
	ASSERT_TRUE(Platform->GetFilesystem().CreateEmptyFile(GetTitleStorageCachePath(*Platform, FString(u"maps/a.pak"))));
	EXPECT_TRUE(std::filesystem::is_regular_file(Cache + "/titlestorage/sandbox-1/maps/a.pak"));
	// Checks the mapping alone: this file is not created, and the path comes back unchanged.
	EXPECT_EQ(Utf8(FFileManager::Get().ToExternalWritePath(*GetTitleStorageCachePath(*Platform, FString(u"a.pak")))),
		Cache + "/titlestorage/sandbox-1/a.pak");
	const std::string LibraryRoot = Utf8(GetLinuxSandboxRoot());
	// The third path begins with the named directory as text but climbs out of it, so comparing
	// prefixes alone would wrongly accept it.
	for (const std::string& Elsewhere : {std::string("Saved/Logs/x.log"), std::string("/qnv-never-named/x"), Cache + "/../x"})
	{
		FString Wide;
		Wide.AppendAnsiChars(Elsewhere.c_str(), static_cast<int32>(Elsewhere.size()));
		// rfind with position 0 matches only at the start, so the result 0 means the path begins
		// with the library's root.
		EXPECT_EQ(Utf8(FFileManager::Get().ToExternalWritePath(*Wide)).rfind(LibraryRoot + "/", 0), 0u) << Elsewhere;
	}
	ReleasePlatform(Platform);
	// Only an absolute path below the root, without "." or ".." segments, can be named. "/" is
	// refused, since naming it would cover every absolute path.
	for (const char16_t* Refused : {u"relative/dir", u"/", u"/a/../b", u"/a/./b", u""})
	{
		EXPECT_FALSE(AddLinuxDirectoryUsedAsGiven(Refused)) << Utf8(FString(Refused));
	}
	EXPECT_FALSE(AddLinuxDirectoryUsedAsGiven(nullptr));
}

TEST_F(CacheDirectories, EnsureMakesBothDirectoriesOnceAndStartsTheRegistryForTitles)
{
	// The "Created" lines are logged at VeryVerbose, so both categories are opened up to that
	// level.
	FScopedVerbosity TitleLevel(LogQNVTitleStorage, EVerbosity::VeryVerbose);
	FScopedVerbosity DataLevel(LogQNVPlayerDataStorage, EVerbosity::VeryVerbose);
	const std::string Cache = Root + "/ensure";
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform(Cache.c_str());
	ASSERT_TRUE(Platform);
	// From nothing, whatever an earlier run left.
	const FString OnDisk = FFileManager::Get().ToExternalWritePath(*Platform->GetCacheDirectory());
	std::error_code Ignored;
	// The directories must be absent, or the first call would create nothing and log no "Created"
	// line.
	std::filesystem::remove_all(Utf8(OnDisk), Ignored);
	int RegistryStarts = 0;
	const TCallable<void()> Start = [&RegistryStarts] { ++RegistryStarts; };
	{
		FCapturedLogLines Log;
		EXPECT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::TitleStorage, Start), QNV_Success);
		EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: VeryVerbose: Created cache directory. Directory=[" + Cache + "/titlestorage]"))
			<< Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: VeryVerbose: Created scratch file directory. Directory=[" + Cache + "/titlestorage/scratch]"));
		EXPECT_TRUE(Platform->GetFilesystem().DirectoryExists(GetStorageClientScratchDirectory(*Platform, EStorageClientKind::TitleStorage)));
	}
	{
		FCapturedLogLines Log;
		// A new capture sees only this call. Both directories exist now, so it succeeds without
		// logging a creation.
		EXPECT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::TitleStorage, Start), QNV_Success);
		EXPECT_FALSE(Log.HasLineContaining("Created"));
	}
	EXPECT_EQ(RegistryStarts, 2) << "the client starts the registry only when it has none";
	{
		FCapturedLogLines Log;
		// Start is passed here too, but the count stays at 2: for player data the callback is not
		// run.
		EXPECT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::PlayerDataStorage, Start), QNV_Success);
		EXPECT_TRUE(Log.Contains("LogQNVPlayerDataStorage: VeryVerbose: Created cache directory. Directory=[" + Cache + "/datastorage]"));
		EXPECT_EQ(RegistryStarts, 2);
	}
	ReleasePlatform(Platform);
}

TEST_F(CacheDirectories, MissingAndUnmakeableDirectoriesGiveTheirResultsAndLines)
{
	struct FCase
	{
		EStorageClientKind Kind;
		const char* Line;
	};
	TStrongPtr<FZelkGamesPlatform> NoCache = MakePlatform(nullptr);
	ASSERT_TRUE(NoCache);
	// The two clients' messages differ in the letter case of "Directory", so each is compared with
	// its own text.
	const FCase Missing[] = {
		{EStorageClientKind::TitleStorage, "LogQNVTitleStorage: Error: Cache Directory is empty. Directory=[]"},
		{EStorageClientKind::PlayerDataStorage, "LogQNVPlayerDataStorage: Error: Cache directory is empty. Directory=[]"},
	};
	for (const FCase& Case : Missing)
	{
		FCapturedLogLines Log;
		// Without a cache directory the result is QNV_CacheDirectoryMissing; a directory that is
		// named but cannot be made gives QNV_CacheDirectoryInvalid further down.
		EXPECT_EQ(EnsureCacheDirectories(*NoCache, Case.Kind), QNV_CacheDirectoryMissing);
		EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
	}
	ReleasePlatform(NoCache);

	// A file where the client directory should be: it cannot be made.
	const std::string Blocked = Root + "/blocked";
	TStrongPtr<FZelkGamesPlatform> Platform = MakePlatform(Blocked.c_str());
	ASSERT_TRUE(Platform);
	// An empty file takes the name titlestorage, so no directory of that name can be made there.
	ASSERT_TRUE(Platform->GetFilesystem().CreateEmptyFile(GetStorageClientDirectory(*Platform, EStorageClientKind::TitleStorage)));
	FCapturedLogLines Log;
	int RegistryStarts = 0;
	// The steps go in order: client directory, scratch directory, then the registry callback.
	// Failing at the first ends the call, so no line mentions scratch and the callback count stays
	// 0.
	EXPECT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::TitleStorage, [&RegistryStarts] { ++RegistryStarts; }),
		QNV_CacheDirectoryInvalid);
	EXPECT_TRUE(Log.Contains("LogQNVTitleStorage: Error: Unable to create cache directory. Directory=[" + Blocked + "/titlestorage]"))
		<< Log.Text();
	EXPECT_FALSE(Log.HasLineContaining("scratch")) << "the scratch directory is not attempted";
	EXPECT_EQ(RegistryStarts, 0);
	ReleasePlatform(Platform);
}
