// The clearing passes on a temporary tree through a fake client: the summary table of the four
// passes, the age rule's whole days, names the rule leaves alone, the registry's files surviving
// every pass, and a client gone mid-pass.
#include "CloudStorage/CacheClearing.h"

#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "HAL/FileManager.h"
#include "Misc/SdkClock.h"
#include "Platform/Filesystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

using namespace Zelk::Farlink;

namespace
{
// Ticks of 100 nanoseconds: 86400 seconds times 10,000,000 gives 864000000000, so an hour is
// 36000000000. The registry's records are set in the same unit.
constexpr int64 Day = 864000000000LL;
constexpr int64 Hour = Day / 24;

// Widens one char at a time, which holds for ASCII text such as the file names used here.
FString Text(const std::string& Value)
{
	FString Out;
	for (char Unit : Value)
	{
		Out += static_cast<TCHAR>(Unit);
	}
	return Out;
}

// Both sets are searched with the lower-cased name, so their entries must be written in lower
// case: a question about "LISTED2.sav" finds "listed2.sav", while an entry "LISTED2.sav" would
// match nothing.
class FFakeClient final : public IStorageCacheSeam
{
public:
	bool IsTransferInProgress(const FString& Filename) const override { return Transfers.count(Lower(Filename)) != 0; }
	bool IsListedInMetadata(QNV_ProductUserId, const FString& Filename) const override { return Listed.count(Lower(Filename)) != 0; }
	int32 GetUnusedCachedFileDaysToLive() const override { return 7; }
	FTitleStorageCacheRegistry* GetCacheRegistry() const override { return Registry; }

	// Folds A to Z by adding 32 ('A', 65, becomes 'a', 97); other units are only narrowed to char.
	static std::string Lower(const FString& Name)
	{
		std::string Out;
		for (int32 Index = 0; Index < Name.Len(); ++Index)
		{
			const TCHAR Unit = Name[Index];
			Out += static_cast<char>(Unit >= u'A' && Unit <= u'Z' ? Unit + 32 : Unit);
		}
		return Out;
	}

	std::set<std::string> Transfers;
	std::set<std::string> Listed;
	FTitleStorageCacheRegistry* Registry = nullptr;
};

class CacheClearingConcurrency : public ::testing::Test
{
protected:
	// Each test gets a directory under its own name, emptied here of what an earlier run left.
	// std::filesystem knows nothing of the file manager's mapping, so the path is converted to its
	// place on the disk first.
	void SetUp() override
	{
		Root = Text(QNVTestTempDirectory() + "/CacheClearing/" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
		const FString OnDisk = FFileManager::Get().ToExternalWritePath(*Root);
		std::string Path;
		for (int32 Index = 0; Index < OnDisk.Len(); ++Index)
		{
			Path += static_cast<char>(OnDisk[Index]);
		}
		std::error_code Ignored;
		std::filesystem::remove_all(Path, Ignored);
		Client = MakeStrong<FFakeClient>();
	}

	// The cache and scratch trees lie side by side, so a walk over one does not meet the files of
	// the other.
	FString Cache() const { return Root + FString(u"/sandbox-1"); }
	FString Scratch() const { return Root + FString(u"/scratch/sandbox-1"); }

	// A failing ASSERT_TRUE leaves only this helper; the calling test goes on. Names such as
	// "dir/listed3.sav" rely on CreateEmptyFile to make the missing parent directory.
	void Put(const FString& Directory, const char* Name) { ASSERT_TRUE(Files.CreateEmptyFile(Directory + FString(u"/") + Text(Name))); }
	bool Has(const FString& Directory, const char* Name) { return Files.FileExists(Directory + FString(u"/") + Text(Name)); }

	// Runs a whole pass before returning, so the caller can look at the files straight away.
	// bCheck true judges each file by the client's rule; false is the DeleteCache pass.
	void RunPass(EStorageClientKind Kind, bool bCheck)
	{
		FCacheClearingOptions Options;
		Options.Kind = Kind;
		Options.Files = &Files;
		Options.Client = TStrongPtr<IStorageCacheSeam>(Client);
		Options.CacheDir = Cache();
		Options.ScratchDir = Scratch();
		Options.bCheck = bCheck;
		int Finished = 0;
		// One sum checks both count and result: a single success gives 1, two successes give 2,
		// and any failure adds 100.
		Options.OnPassFinished = [&Finished](QNV_EResult Result) { Finished += Result == QNV_Success ? 1 : 100; };
		FStorageCacheClearing Pass(std::move(Options));
		Pass.RunPass();
		EXPECT_EQ(Finished, 1);
		EXPECT_FALSE(Pass.IsRunning());
	}

	FDefaultFilesystem Files;
	FString Root;
	TStrongPtr<FFakeClient> Client;
};
} // namespace

TEST_F(CacheClearingConcurrency, TitlePassesFollowTheAgeRuleAndKeepTheRegistryFiles)
{
	// Held by pointer so that the test can destroy the registry partway through, before the checks
	// on its files.
	auto RegistryOwner = std::make_unique<FTitleStorageCacheRegistry>(Files, Cache());
	FTitleStorageCacheRegistry& Registry = *RegistryOwner;
	Client->Registry = &Registry;
	const int64 Now = CachedUtcNowTicks();
	// Ages count in whole days against the client's limit of 7: 7 days 23 hours is 7, not more
	// than 7, and stays; 8 days 1 hour is 8 and goes.
	Registry.SetLastUsed(Text("fresh.pak"), Now - 7 * Day - 23 * Hour);
	Registry.SetLastUsed(Text("old.pak"), Now - 8 * Day - Hour);
	Registry.SetLastUsed(Text("future.pak"), Now + Day);
	Registry.SetLastUsed(Text("levels/deep.pak"), Now);
	// "unrecorded.pak" and the last two names have no record. The first is deleted for that, while
	// the other two stay because the rule does not accept their names at all.
	for (const char* Name : {"fresh.pak", "old.pak", "future.pak", "unrecorded.pak", "levels/deep.pak", "with space.pak",
			 "a23456789012345678901234567890123456789012345678901234567890123.pak"})
	{
		Put(Cache(), Name);
	}
	Put(Scratch(), "running.pak");
	Put(Scratch(), "stale.pak");
	Client->Transfers = {"running.pak"};

	RunPass(EStorageClientKind::TitleStorage, true);
	EXPECT_TRUE(Has(Cache(), "fresh.pak")) << "7 whole days, not more than 7";
	EXPECT_FALSE(Has(Cache(), "old.pak"));
	// The record goes together with the file.
	EXPECT_FALSE(Registry.GetLastUsedTicks(Text("old.pak")).HasValue());
	EXPECT_FALSE(Has(Cache(), "future.pak")) << "a record in the future";
	EXPECT_FALSE(Has(Cache(), "unrecorded.pak"));
	EXPECT_TRUE(Has(Cache(), "levels/deep.pak")) << "matched under its full name";
	EXPECT_TRUE(Has(Cache(), "with space.pak")) << "a name the rule refuses is left alone";
	EXPECT_TRUE(Has(Cache(), "a23456789012345678901234567890123456789012345678901234567890123.pak"));
	EXPECT_TRUE(Has(Scratch(), "running.pak"));
	EXPECT_FALSE(Has(Scratch(), "stale.pak"));
	// No test line sets this value, so a positive one comes from the pass itself.
	EXPECT_GT(Registry.GetLastClearTicks(), 0);

	// DeleteCache: every cached copy goes, a running transfer's scratch copy stays.
	Put(Scratch(), "stale.pak");
	RunPass(EStorageClientKind::TitleStorage, false);
	EXPECT_FALSE(Has(Cache(), "fresh.pak"));
	EXPECT_FALSE(Has(Cache(), "levels/deep.pak"));
	EXPECT_TRUE(Has(Scratch(), "running.pak"));
	EXPECT_FALSE(Has(Scratch(), "stale.pak"));

	// The registry's three files survive every pass (its thread stopped, so none of its saves
	// renames them meanwhile), whatever the letter case.
	Client->Registry = nullptr;
	// The client holds a plain pointer, so it is cleared before the registry is destroyed. The
	// reference Registry must not be used from here on.
	RegistryOwner.reset();
	// Only the temp file and the upper-case copy are made by hand; "__cache_registry" and
	// "__cache_registry_lock" are already there from the registry's own life.
	Put(Cache(), "__cache_registry_temp");
	Put(Cache(), "old/__CACHE_REGISTRY");
	for (bool bCheck : {true, false})
	{
		RunPass(EStorageClientKind::TitleStorage, bCheck);
		EXPECT_TRUE(Has(Cache(), "__cache_registry"));
		EXPECT_TRUE(Has(Cache(), "__cache_registry_temp"));
		EXPECT_TRUE(Has(Cache(), "__cache_registry_lock"));
		EXPECT_TRUE(Has(Cache(), "old/__CACHE_REGISTRY"));
	}
}

TEST_F(CacheClearingConcurrency, PlayerDataPassesFollowTheListingAndDeleteCacheTakesAll)
{
	for (const char* Name : {"listed.sav", "LISTED2.sav", "gone.sav", "dir/listed3.sav"})
	{
		Put(Cache(), Name);
	}
	Put(Scratch(), "running.sav");
	Put(Scratch(), "stale.sav");
	// Written in lower case to suit the fake's lookup; the file on disk is "LISTED2.sav".
	Client->Listed = {"listed.sav", "listed2.sav", "dir/listed3.sav"};
	Client->Transfers = {"running.sav"};

	RunPass(EStorageClientKind::PlayerDataStorage, true);
	EXPECT_TRUE(Has(Cache(), "listed.sav"));
	EXPECT_TRUE(Has(Cache(), "LISTED2.sav")) << "names compare without regard to case";
	EXPECT_TRUE(Has(Cache(), "dir/listed3.sav"));
	EXPECT_FALSE(Has(Cache(), "gone.sav"));
	EXPECT_TRUE(Has(Scratch(), "running.sav"));
	EXPECT_FALSE(Has(Scratch(), "stale.sav"));

	// The listing and the transfer set are still filled, yet neither protects a file in this pass.
	RunPass(EStorageClientKind::PlayerDataStorage, false);
	EXPECT_FALSE(Has(Cache(), "listed.sav"));
	EXPECT_FALSE(Has(Cache(), "dir/listed3.sav"));
	EXPECT_FALSE(Has(Scratch(), "running.sav")) << "a player-data DeleteCache takes a running transfer's scratch copy too";
}

TEST_F(CacheClearingConcurrency, ClientGoneLeavesEveryFileAlone)
{
	Put(Cache(), "a.sav");
	Put(Scratch(), "b.sav");
	FCacheClearingOptions Options;
	Options.Kind = EStorageClientKind::PlayerDataStorage;
	Options.Files = &Files;
	Options.Client = TStrongPtr<IStorageCacheSeam>(Client);
	Options.CacheDir = Cache();
	Options.ScratchDir = Scratch();
	Options.bCheck = false;
	FStorageCacheClearing Pass(std::move(Options));
	// Drops the fixture's reference after the pass was built but before it runs. The pass must not
	// keep the client alive itself, or both files would be deleted as in the player-data
	// DeleteCache above.
	Client.Reset();
	Pass.RunPass();
	EXPECT_TRUE(Has(Cache(), "a.sav"));
	EXPECT_TRUE(Has(Scratch(), "b.sav"));
}
