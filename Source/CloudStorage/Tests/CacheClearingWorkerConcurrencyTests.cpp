// When the storage clients' clearing passes start and what reaches the application at their end, on
// platforms with a cache directory and a fake client: DeleteCache completes on a later tick, counted
// and logged, only while the client lives; a second one while a pass runs is refused; the title
// automatic pass is judged by the registry and runs once in a client's life.
#include "CloudStorage/CacheClearingWorker.h"

#include "CloudStorage/TitleStorageCacheRegistry.h"
#include "HAL/FileManager.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "Platform/Filesystem.h"

#include "CapturedLogLines.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

using namespace Zelk::Farlink;
using namespace PlatformTest;

namespace
{
constexpr int64 OneDay = 864000000000LL;

// Keeps the low byte of each unit, enough for the ASCII paths of these tests.
std::string PathText(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out += static_cast<char>(Text[Index]);
	}
	return Out;
}

// A client whose transfer question can be held open, so that a pass stays running on demand.
class FGatedClient final : public IStorageCacheSeam
{
public:
	// Called by the running pass. It reports that it was asked, then blocks while the hold is on;
	// the wait gives up the mutex, so Release can get in. With no hold it answers false at once,
	// meaning no transfer protects the file.
	bool IsTransferInProgress(const FString&) const override
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		bAsked = true;
		Changed.notify_all();
		Changed.wait(Lock, [this] { return !bHold; });
		return false;
	}
	// Nothing is ever listed, so a player-data pass after a listing deletes each cached file it
	// judges.
	bool IsListedInMetadata(QNV_ProductUserId, const FString&) const override { return false; }
	int32 GetUnusedCachedFileDaysToLive() const override { return 7; }
	FTitleStorageCacheRegistry* GetCacheRegistry() const override { return Registry; }

	// Call this before the pass starts. Clearing bAsked matters too, since a question from an
	// earlier pass would otherwise let WaitUntilAsked return too soon.
	void Hold()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bHold = true;
		bAsked = false;
	}
	// Returns once the pass is inside its transfer question. It has no time limit, so the test
	// must first put down a scratch file for the pass to ask about.
	void WaitUntilAsked()
	{
		std::unique_lock<std::mutex> Lock(Mutex);
		Changed.wait(Lock, [this] { return bAsked; });
	}
	// Has to come before any wait for the pass, which cannot end while its question is held.
	void Release()
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bHold = false;
		Changed.notify_all();
	}

	// Not owned: the test that sets it keeps the registry alive while passes can use it.
	FTitleStorageCacheRegistry* Registry = nullptr;

private:
	mutable std::mutex Mutex;
	mutable std::condition_variable Changed;
	mutable bool bAsked = false;
	bool bHold = false;
};

class CacheClearingWorkerConcurrency : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
		{
			// GTEST_SKIP returns from SetUp, so Platform stays empty, which is why TearDown tests
			// it before releasing.
			GTEST_SKIP() << "the account-id registry of this process is gone";
		}
		Root = QNVTestTempDirectory() + "/CacheClearingWorker/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
		Options.CacheDirectory = Root.c_str();
		Options.SandboxId = "sandbox-1";
		Platform = Create(Options);
		ASSERT_TRUE(Platform);
		std::error_code Ignored;
		// Done after the platform exists because the directory is asked from the platform itself.
		// Each test thus starts without files from an earlier run.
		std::filesystem::remove_all(PathText(FFileManager::Get().ToExternalWritePath(*Platform->GetCacheDirectory())), Ignored);
		Client = MakeStrong<FGatedClient>();
	}
	void TearDown() override
	{
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	void Put(const FString& Path) { ASSERT_TRUE(Platform->GetFilesystem().CreateEmptyFile(Path)); }
	bool Has(const FString& Path) { return Platform->GetFilesystem().FileExists(Path); }

	// Ticks until Done holds; a bound only against a hang.
	template <typename TDone>
	bool TickUntil(TDone Done)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// Done is asked before the first tick, so a condition that already holds costs no tick.
		while (!Done())
		{
			if (std::chrono::steady_clock::now() > Deadline)
			{
				return false;
			}
			// Completions are delivered from here, on the test's own thread.
			Platform->Tick();
			std::this_thread::yield();
		}
		return true;
	}

	// Gives 0 when there is no analytics component or no metric for the owner, so an expected 0
	// cannot tell "not counted" from "nothing to count with". The tests that expect 1 show that
	// the lookup works.
	uint32 Usage(const char16_t* Component, const char16_t* Function, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const EApiUsageOwner Owner =
			FString(Component) == FString(u"TitleStorageClient") ? EApiUsageOwner::TitleStorage : EApiUsageOwner::PlayerDataStorage;
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, Owner) : nullptr;
		return Metric ? Metric->Count(FString(Component), FString(Function), Kind) : 0;
	}

	// Declared ahead of Platform: it takes effect before SetUp creates the platform and, as
	// members are destroyed in reverse order, outlasts it.
	FScopedTestConfig Config{NoShutdownWaitConfig};
	std::string Root;
	QNV_ProductUserId User = nullptr;
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FGatedClient> Client;
};
} // namespace

TEST_F(CacheClearingWorkerConcurrency, PlayerDataDeleteCacheCompletesOnALaterTickCountedAndLogged)
{
	// The lines checked below are logged at Verbose and would not appear at a quieter level.
	FScopedVerbosity Level(LogQNVPlayerDataStorage, EVerbosity::Verbose);
	const FString Cached = GetPlayerDataStorageCachePath(*Platform, User, FString(u"dir/a.sav"));
	const FString Scratch = GetPlayerDataStorageScratchPath(*Platform, User, FString(u"b.sav"));
	Put(Cached);
	Put(Scratch);
	FStorageCacheClearingWorker Worker(EStorageClientKind::PlayerDataStorage);
	std::atomic<int> Delivered{0};
	std::atomic<QNV_EResult> DeliveredResult{QNV_UnexpectedError};
	FCapturedLogLines Log;
	const QNV_EResult Started = Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), User,
		[&Delivered, &DeliveredResult](QNV_EResult Result) {
			DeliveredResult = Result;
			++Delivered;
		});
	ASSERT_EQ(Started, QNV_Success);
	EXPECT_TRUE(Log.HasLineContaining("LogQNVPlayerDataStorage: Verbose: Clearing all caches. CacheDir=[")) << Log.Text();
	// Waits for the work on the files only. The completion is still queued afterwards, so
	// Delivered is 0 while both files are already gone.
	Worker.WaitForPass();
	EXPECT_EQ(Delivered.load(), 0) << "the completion waits for a tick";
	EXPECT_FALSE(Has(Cached));
	EXPECT_FALSE(Has(Scratch));
	ASSERT_TRUE(TickUntil([&Delivered] { return Delivered.load() != 0; }));
	EXPECT_EQ(DeliveredResult.load(), QNV_Success);
	EXPECT_TRUE(Log.Contains("LogQNVPlayerDataStorage: Verbose: Deleting cache succeeded.")) << Log.Text();
	EXPECT_EQ(Usage(u"PlayerDataStorageClient", u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::Success), 1u);
	// Extra ticks would bring out a second delivery of the same completion.
	for (int Index = 0; Index < 5; ++Index)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Delivered.load(), 1);
}

TEST_F(CacheClearingWorkerConcurrency, ASecondDeleteCacheWhileAPassRunsIsRefusedAndPostsNothing)
{
	FStorageCacheClearingWorker Worker(EStorageClientKind::TitleStorage);
	int StartedRegistry = 0;
	const TCallable<void()> StartRegistry = [&StartedRegistry] { ++StartedRegistry; };
	// The pass asks about transfers for scratch files, so without this one the gate would not be
	// reached and WaitUntilAsked would hang.
	Put(GetTitleStorageScratchPath(*Platform, FString(u"held.pak")));
	std::atomic<int> Delivered{0};
	// The order is hold, start, wait until asked: only then is the first pass certain to be
	// running when the second call comes.
	Client->Hold();
	ASSERT_EQ(Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), nullptr,
				  [&Delivered](QNV_EResult) { ++Delivered; }, StartRegistry),
		QNV_Success);
	Client->WaitUntilAsked();
	// Adds 100 instead of 1, so a completion wrongly posted for the refused call would show in the
	// final count.
	EXPECT_EQ(Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), nullptr,
				  [&Delivered](QNV_EResult) { Delivered += 100; }, StartRegistry),
		QNV_AlreadyPending);
	Client->Release();
	ASSERT_TRUE(TickUntil([&Delivered] { return Delivered.load() != 0; }));
	Worker.WaitForPass();
	for (int Index = 0; Index < 5; ++Index)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Delivered.load(), 1) << "the refused call posts nothing";
	EXPECT_EQ(Usage(u"TitleStorageClient", u"QNV_TitleStorage_DeleteCache", EApiUsageKind::Success), 1u);
	// The callback runs for the refused call as well, so the directory check comes before the
	// check for a running pass.
	EXPECT_EQ(StartedRegistry, 2) << "both calls checked the directories first";

	// A finished pass does not hold off the next.
	EXPECT_EQ(Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), nullptr,
				  [&Delivered](QNV_EResult) { ++Delivered; }),
		QNV_Success);
	// Counts on from the 1 of the first pass, so 2 means the new pass delivered exactly once.
	ASSERT_TRUE(TickUntil([&Delivered] { return Delivered.load() == 2; }));
}

TEST_F(CacheClearingWorkerConcurrency, ACompletionFindingItsClientGoneIsDropped)
{
	FStorageCacheClearingWorker Worker(EStorageClientKind::PlayerDataStorage);
	std::atomic<int> Delivered{0};
	ASSERT_EQ(Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), User, [&Delivered](QNV_EResult) { ++Delivered; }),
		QNV_Success);
	Worker.WaitForPass();
	// The order matters: the pass has finished with the client living, and only the queued
	// completion finds it gone. That completion is neither delivered nor counted as a success.
	Client.Reset();
	for (int Index = 0; Index < 10; ++Index)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Delivered.load(), 0);
	EXPECT_EQ(Usage(u"PlayerDataStorageClient", u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::Success), 0u);
}

TEST_F(CacheClearingWorkerConcurrency, TitleAutomaticPassIsJudgedByTheRegistryAndRunsOncePerLife)
{
	// The directories are made before the registry is created in them.
	ASSERT_EQ(EnsureCacheDirectories(*Platform, EStorageClientKind::TitleStorage), QNV_Success);
	std::unique_ptr<FTitleStorageCacheRegistry> Registry = FTitleStorageCacheRegistry::Create(*Platform);
	ASSERT_TRUE(Registry);
	ASSERT_TRUE(Registry->IsReady());
	Client->Registry = Registry.get();
	// Has no record in the registry, so any checking pass deletes it. Its presence after the wait
	// therefore tells whether a pass ran.
	const FString Unrecorded = GetTitleStorageCachePath(*Platform, FString(u"unrecorded.pak"));
	const int64 Now = CachedUtcNowTicks();
	struct FCase
	{
		const char* Name;
		int64 LastClear;
		bool bRuns;
	};
	// The limit handed to TickAutomatic is 2 and the age counts in whole days: two and a half days
	// count as 2 and start nothing, three days do. A time in the future also starts a pass.
	const FCase Cases[] = {
		{"cleared two days and some hours ago", Now - 2 * OneDay - OneDay / 2, false},
		{"cleared three days ago", Now - 3 * OneDay, true},
		{"cleared in the future", Now + OneDay, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Put(Unrecorded);
		Registry->SetLastClear(Case.LastClear);
		// A new worker for each case, because one that has run a pass would refuse the next case
		// whatever the registry says.
		FStorageCacheClearingWorker Worker(EStorageClientKind::TitleStorage);
		Worker.TickAutomatic(*Platform, TStrongPtr<IStorageCacheSeam>(Client), Registry.get(), 2);
		EXPECT_EQ(Worker.HasStarted(), Case.bRuns);
		// Also called when no pass was started, and then returns without waiting.
		Worker.WaitForPass();
		EXPECT_EQ(Has(Unrecorded), !Case.bRuns);
		if (Case.bRuns)
		{
			EXPECT_GE(Registry->GetLastClearTicks(), Now) << "the pass sets the last clearing";
			// However long ago that seems later, the pass does not run again in this life.
			Registry->SetLastClear(0);
			Put(Unrecorded);
			Worker.TickAutomatic(*Platform, TStrongPtr<IStorageCacheSeam>(Client), Registry.get(), 2);
			Worker.WaitForPass();
			EXPECT_TRUE(Has(Unrecorded));
		}
	}

	// After a DeleteCache in this life, no automatic pass either.
	FStorageCacheClearingWorker Worker(EStorageClientKind::TitleStorage);
	ASSERT_EQ(Worker.StartDeleteCache(*Platform, TStrongPtr<IStorageCacheSeam>(Client), nullptr, [](QNV_EResult) {}), QNV_Success);
	Worker.WaitForPass();
	// Again makes a pass due by age. The file put back next would be deleted if the earlier
	// DeleteCache did not count as this life's pass.
	Registry->SetLastClear(0);
	Put(Unrecorded);
	Worker.TickAutomatic(*Platform, TStrongPtr<IStorageCacheSeam>(Client), Registry.get(), 2);
	Worker.WaitForPass();
	EXPECT_TRUE(Has(Unrecorded));
	// The registry is a local and is destroyed when the test returns, while the client lives on in
	// the fixture.
	Client->Registry = nullptr;
}

TEST_F(CacheClearingWorkerConcurrency, PlayerDataPassAfterAListingWantsAValidUser)
{
	FScopedVerbosity Level(LogQNVPlayerDataStorage, EVerbosity::Verbose);
	FStorageCacheClearingWorker Worker(EStorageClientKind::PlayerDataStorage);
	FCapturedLogLines Log;
	// A null user is turned away with a warning and leaves the worker unstarted, so the same
	// worker can still run the pass for the valid user below.
	Worker.StartAfterListing(*Platform, TStrongPtr<IStorageCacheSeam>(Client), nullptr);
	EXPECT_FALSE(Worker.HasStarted());
	EXPECT_TRUE(Log.HasLineContaining("LogQNVPlayerDataStorage: Warning: Tried to clear invalid cache for an invalid user. UserId=["))
		<< Log.Text();

	const FString Unlisted = GetPlayerDataStorageCachePath(*Platform, User, FString(u"unlisted.sav"));
	Put(Unlisted);
	Worker.StartAfterListing(*Platform, TStrongPtr<IStorageCacheSeam>(Client), User);
	ASSERT_TRUE(Worker.HasStarted());
	Worker.WaitForPass();
	// The fake client lists no file, so the pass takes this one as no longer wanted.
	EXPECT_FALSE(Has(Unlisted));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVPlayerDataStorage: Verbose: Clearing invalid cache. CacheDir=["));
}

TEST_F(CacheClearingWorkerConcurrency, AStopMidPassLeavesTheRestAndStillFinishes)
{
	const FString Held = GetTitleStorageScratchPath(*Platform, FString(u"held.pak"));
	// Gives the pass a scratch file to ask about, and so a point where it can be held.
	Put(Held);
	std::atomic<int> Finished{0};
	FCacheClearingOptions Options;
	Options.Kind = EStorageClientKind::TitleStorage;
	Options.Files = &Platform->GetFilesystem();
	Options.Client = TStrongPtr<IStorageCacheSeam>(Client);
	Options.CacheDir = GetTitleStorageCacheDirectory(*Platform);
	Options.ScratchDir = GetTitleStorageScratchDirectory(*Platform);
	Options.bCheck = false;
	Options.OnPassFinished = [&Finished](QNV_EResult Result) { Finished += Result == QNV_Success ? 1 : 100; };
	FStorageCacheClearing Pass(std::move(Options));
	Client->Hold();
	ASSERT_TRUE(Pass.Start());
	Client->WaitUntilAsked();
	// Set while the pass is blocked in its question about the held file. The answer it then gets
	// is "no transfer", which would normally let the file be deleted, so its survival shows that
	// the stop is looked at after the answer.
	Pass.Stop();
	Client->Release();
	// Comes after Release, since the pass could not end while held.
	Pass.Wait();
	EXPECT_TRUE(Has(Held)) << "a file judged after the stop stays";
	// A stopped pass still reports success, once: 1 is a single success, and any other result
	// would add 100.
	EXPECT_EQ(Finished.load(), 1);
	EXPECT_FALSE(Pass.IsRunning());
}
