// The title storage client's clearing passes while one of them runs on its thread: a pass is held
// as it lists one directory of the cache (the file layer under the platform waits there until the
// scenario lets it go), and meanwhile DeleteCache answers QNV_AlreadyPending without ever calling
// back, and the ticks that keep coming start no second periodic pass. One scenario per process.
#include "TitleStorageEmulatorSupport.h"

#include "HeldListingPlatformFile.h"
#include "ScopedFileManagerBinding.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

namespace
{
constexpr int64 DayTicks = 864000000000LL;
constexpr double MostHeldSeconds = 30.0;

int32 CountLinesWith(const FCapturedLogLines& Lines, const std::string& Text)
{
	const std::vector<std::string> All = Lines.Lines();
	return static_cast<int32>(std::count_if(All.begin(), All.end(), [&Text](const std::string& Line) { return Line.find(Text) != std::string::npos; }));
}

QNV_EResult StartDeleteCache(const FEmulatorPlatform& Running, FDone& Done)
{
	const QNV_TitleStorage_DeleteCacheOptions Options{1, nullptr};
	return QNV_TitleStorage_DeleteCache(TitleOf(Running), &Options, &Done, &OnDeleteCache);
}

void TickRepeatedly(const FEmulatorPlatform& Running, int32 Count)
{
	for (int32 Tick = 0; Tick < Count; ++Tick)
	{
		QNV_Platform_Tick(Running.Handle);
	}
}
} // namespace

TEST(TitleStorageClearingConcurrency, DeleteCacheWhileAPassRunsAnswersAlreadyPendingAndNeverCallsBack)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		// Bound before anything starts a thread that touches files (the registry's, the passes').
		FHeldListingPlatformFile Gate(FPlatformFile::GetPhysical(), FString(u"/held"));
		FScopedFileManagerBinding Binding(Gate);
		const std::vector<uint8> Bytes(10, 'c');
		for (const char* Name : {"held/copy.bin", "other.bin"})
		{
			WriteFileBytes(*Running.Platform, CachePathOf(Running, Name), Bytes);
		}

		FDone First;
		ASSERT_EQ(StartDeleteCache(Running, First), QNV_Success);
		ASSERT_TRUE(Gate.WaitUntilHeld(MostHeldSeconds));
		FDone Second;
		EXPECT_EQ(StartDeleteCache(Running, Second), QNV_AlreadyPending);
		TickRepeatedly(Running, 10);
		EXPECT_TRUE(First.Results.empty()) << "the pass is still held";

		Gate.Release();
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return First.IsFinal(); }));
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "held/copy.bin")));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "other.bin")));
		TickRepeatedly(Running, 10);
		EXPECT_TRUE(Second.Results.empty()) << "a refused DeleteCache never calls back";

		// Once the pass has ended, the next DeleteCache runs.
		FDone Third;
		EXPECT_EQ(StartDeleteCache(Running, Third), QNV_Success);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Third.IsFinal(); }));
		EXPECT_EQ(Third.Results, std::vector<QNV_EResult>({QNV_Success}));
		StopPlatform(Running);
	});
}

TEST(TitleStorageClearingConcurrency, ThePeriodicPassNeverRunsTwiceAtOnce)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		// Bound before anything starts a thread that touches files (the registry's, the passes').
		FHeldListingPlatformFile Gate(FPlatformFile::GetPhysical(), FString(u"/held"));
		FScopedFileManagerBinding Binding(Gate);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_Verbose), QNV_Success);
		FCapturedLogLines Lines;
		FTitleStorageClient& Storage = Client(Running);
		// A clearing long due, and a cached copy the registry has no record of.
		WriteFileBytes(*Running.Platform, CachePathOf(Running, "held/copy.bin"), std::vector<uint8>(10, 'h'));
		const FString RegistryPath =
			GetTitleStorageCacheDirectory(*Running.Platform) + FString(u"/") + FTitleStorageCacheRegistry::RegistryFileName();
		{
			std::unique_ptr<FArchive> Writer = Running.Platform->GetFilesystem().OpenWriter(RegistryPath);
			ASSERT_TRUE(Writer);
			WriteRegistryFile(*Writer, CachedUtcNowTicks() - 5 * DayTicks, FTitleCacheEntries());
			ASSERT_TRUE(Writer->Close());
		}

		// A read finds the directories and starts the registry; the pass starts on a later tick
		// and is held as it lists the directory of the unrecorded copy.
		FRead Missing;
		ReadFile(Running, Missing, nullptr, "missing.bin", 100);
		ASSERT_EQ(Missing.Results, std::vector<QNV_EResult>({QNV_NotFound}));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Gate.HeldCount() > 0; }));
		EXPECT_TRUE(Storage.GetClearingWorker().IsRunning());

		// Ticks keep coming while it runs, and the registry still says a clearing is due.
		TickRepeatedly(Running, 50);
		FDone Deleted;
		EXPECT_EQ(StartDeleteCache(Running, Deleted), QNV_AlreadyPending);
		EXPECT_EQ(CountLinesWith(Lines, "Clearing invalid cache. CacheDir=["), 1) << Lines.Text();
		EXPECT_EQ(Gate.HeldCount(), 1);

		Gate.Release();
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Storage.GetClearingWorker().IsRunning(); }));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "held/copy.bin")));
		TickRepeatedly(Running, 20);
		EXPECT_EQ(CountLinesWith(Lines, "Clearing invalid cache. CacheDir=["), 1);
		EXPECT_TRUE(Deleted.Results.empty()) << "a refused DeleteCache never calls back";
		StopPlatform(Running);
	});
}
