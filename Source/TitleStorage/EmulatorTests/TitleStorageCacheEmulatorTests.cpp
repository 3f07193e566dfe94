// The title storage client's cache against the emulator: DeleteCache, and a platform without a
// cache directory. One scenario per process.
#include "TitleStorageEmulatorSupport.h"

#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

TEST(TitleStorageCacheAgainstEmulator, DeleteCacheEmptiesTheCacheOnALaterTickAndLeavesTheRegistry)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const std::vector<uint8> Bytes(10, 'c');
		for (const char* Name : {"old.bin", "kept/deep.bin"})
		{
			WriteFileBytes(*Running.Platform, CachePathOf(Running, Name), Bytes);
		}
		const QNV_TitleStorage_DeleteCacheOptions Options{1, nullptr};
		FDone Deleted;
		EXPECT_EQ(QNV_TitleStorage_DeleteCache(TitleOf(Running), &Options, &Deleted, &OnDeleteCache), QNV_Success);
		EXPECT_TRUE(Deleted.Results.empty());
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Deleted.IsFinal(); }));
		EXPECT_EQ(Deleted.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "old.bin")));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "kept/deep.bin")));
		const std::string Directory = Utf8Of(GetTitleStorageCacheDirectory(*Running.Platform));
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return FileExists(Running, Directory + "/__cache_registry"); }));
		EXPECT_TRUE(FileExists(Running, Directory + "/__cache_registry_lock"));
		StopPlatform(Running);
	});
}

TEST(TitleStorageCacheAgainstEmulator, WithoutACacheDirectoryDeleteCacheIsRefusedWithoutACallback)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(false, std::string(), false);
		const QNV_TitleStorage_DeleteCacheOptions Options{1, nullptr};
		FDone Deleted;
		EXPECT_EQ(QNV_TitleStorage_DeleteCache(TitleOf(Running), &Options, &Deleted, &OnDeleteCache), QNV_CacheDirectoryMissing);
		for (int32 Tick = 0; Tick < 10; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Deleted.Results.empty()) << "a refused DeleteCache never calls back";
		StopPlatform(Running);
	});
}
