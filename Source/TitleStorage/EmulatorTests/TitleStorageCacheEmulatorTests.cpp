// The title storage client's life against the emulator: a product user's logout, the periodic
// clearing of the cache driven by the registry's days, DeleteCache, and a platform without a cache
// directory. One scenario per process.
#include "TitleStorageEmulatorSupport.h"

#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

namespace
{
// A tick is 100 ns: 10,000,000 a second times 3,600 seconds.
constexpr int64 TicksPerHour = 36000000000LL;
constexpr int64 TicksPerDay = 24 * TicksPerHour;

// Writes a registry file by hand where the client will look for it, so a test can choose the ages.
// A failed ASSERT_TRUE leaves only this helper, not the calling test.
void WriteRegistry(const FEmulatorPlatform& Running, int64 LastClear, const FTitleCacheEntries& Entries)
{
	const FString Path = GetTitleStorageCacheDirectory(*Running.Platform) + FString(u"/") + FTitleStorageCacheRegistry::RegistryFileName();
	std::unique_ptr<FArchive> Writer = Running.Platform->GetFilesystem().OpenWriter(Path);
	ASSERT_TRUE(Writer);
	WriteRegistryFile(*Writer, LastClear, Entries);
	EXPECT_TRUE(Writer->Close());
}

// A read whose first progress report (the cached path's, made once the hash matched) deletes the
// cached copy before the read opens it, as a clearing pass with no record of the copy would.
struct FVanishingRead : FRead
{
	// Borrowed, and read by the callback: it and CopyPath must be set before the read starts.
	const FEmulatorPlatform* Running = nullptr;
	std::string CopyPath;
	bool bDeleted = false;
};

void QNV_CALL DeleteCopyOnProgress(const QNV_TitleStorage_FileTransferProgressCallbackInfo* Info)
{
	// The client data is taken back as an FRead pointer first and only then stepped down, so this
	// callback fits only reads that are an FVanishingRead.
	FVanishingRead& Read = *static_cast<FVanishingRead*>(static_cast<FRead*>(Info->ClientData));
	if (!Read.bDeleted)
	{
		// Set only when the deletion succeeded, so a failed one is tried again at the next report.
		// Once true it stays true, and the progress reports of the download that follows leave the
		// new copy alone.
		Read.bDeleted = Read.Running->Platform->GetFilesystem().DeleteFile(WideOf(Read.CopyPath));
	}
	OnReadProgress(Info);
}
} // namespace

// Two users each query one file, so the shared metadata holds two entries. One user's download is
// held open while the other's read starts, then the first logs out: both entries go, but only the
// first user's read is cancelled.
TEST(TitleStorageCacheAgainstEmulator, ALogoutEmptiesTheMetadataAndCancelsThatUsersReadsOnly)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const QNV_ProductUserId Leaving = LogIn(Running, "leaving");
		const QNV_ProductUserId Staying = LogIn(Running, "staying");
		Seed(Running, "a.bin", Payload(500));
		Seed(Running, "b.bin", Payload(600));
		EXPECT_EQ(QueryFile(Running, Leaving, "a.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(QueryFile(Running, Staying, "b.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		ASSERT_EQ(Count(Running), 2u);
		// The leaving user's download hangs until the logout cancels it.
		FTitleStorageFileKey Key;
		// Only the filename is set: the lookup names no user, as the entries are shared.
		Key.Filename = FStorageFileName(FString(u"a.bin"));
		const TMaybe<FTitleStorageFileMetadata> Cached = Client(Running).GetCachedMetadata(Key);
		ASSERT_TRUE(Cached.HasValue());
		const std::string Url = Utf8Of(Cached.Get().AccessLinkUrl);
		// Cuts the link's path out of the full URL, from the prefix up to the query. With the
		// prefix at 20 and the question mark at 60, substr takes 40 characters from 20.
		const std::string LinkPath = Url.substr(Url.find(LinkPrefix), Url.find('?') - Url.find(LinkPrefix));
		Script(Running, "GET", LinkPath, R"([{"status":200,"action":"hang"}])");

		FRead Cancelled;
		FRead Going;
		StartRead(Running, Cancelled, ReadOptions(Leaving, "a.bin", 100));
		// Waits until the emulator has logged the link's request, so the logout meets a download
		// in flight rather than one not yet begun.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !LoggedRequests(Running, LinkPath).empty(); }));
		StartRead(Running, Going, ReadOptions(Staying, "b.bin", 100));
		// The status change is reported straight to the storage client, from 2 to 0; no Connect
		// logout is made. The next check follows without a tick, so the metadata must be emptied
		// within this call.
		Client(Running).OnConnectLoginStatusChanged(Leaving, 2, 0);
		EXPECT_EQ(Count(Running), 0u) << "one cache for every user";
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Cancelled.IsFinal() && Going.IsFinal(); }));
		EXPECT_EQ(Cancelled.Results, std::vector<QNV_EResult>({QNV_Canceled}));
		// This read began before the metadata was emptied and must still deliver all 600 bytes.
		EXPECT_EQ(Going.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Going.Delivered(), Payload(600));
		EXPECT_EQ(QNV_TitleStorageFileTransferRequest_GetFileRequestState(Cancelled.Handle), QNV_Canceled);
		EXPECT_FALSE(FileExists(Running, ScratchPathOf(Running, "a.bin"))) << "a cancelled download leaves no scratch copy";
		QNV_TitleStorageFileTransferRequest_Release(Cancelled.Handle);
		QNV_TitleStorageFileTransferRequest_Release(Going.Handle);
		ResetEmulatorLog(Running);
		StopPlatform(Running);
	});
}

TEST(TitleStorageCacheAgainstEmulator, ThePeriodicClearingRunsOnceWhenDueAndDeleteCacheEmptiesTheCache)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		FTitleStorageClient& Storage = Client(Running);
		const std::vector<uint8> Bytes(10, 'c');
		for (const char* Name : {"old.bin", "young.bin", "kept/deep.bin"})
		{
			WriteFileBytes(*Running.Platform, CachePathOf(Running, Name), Bytes);
		}
		// Before the registry starts: a clearing three days ago, one file unused for eight days,
		// one for seven days and 23 hours.
		const int64 Now = CachedUtcNowTicks();
		// Keys are paths relative to the cache directory, subdirectory included, matching the
		// files written above.
		FTitleCacheEntries Entries;
		Entries.Put(FString(u"old.bin"), Now - 8 * TicksPerDay);
		// That is 191 hours against the 192 of old.bin. The pass below deletes the older and keeps
		// this one, which pins the age limit between them, with an hour to spare for the test's
		// own running time.
		Entries.Put(FString(u"young.bin"), Now - 7 * TicksPerDay - 23 * TicksPerHour);
		Entries.Put(FString(u"kept/deep.bin"), Now);
		// The last clearing lies 73 hours back, an hour beyond three days, so a new one is due as
		// soon as the registry is read.
		WriteRegistry(Running, Now - 3 * TicksPerDay - TicksPerHour, Entries);
		// An overdue registry is already on disk, yet ticks alone must not start the clearing.
		for (int32 Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_FALSE(Storage.GetClearingWorker().HasStarted()) << "no clearing before a read found the directories";

		// A read of a file the backend lacks still finds the directories, which starts the registry.
		FRead Missing;
		ReadFile(Running, Missing, nullptr, "missing.bin", 100);
		EXPECT_EQ(Missing.Results, std::vector<QNV_EResult>({QNV_NotFound}));
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			// Both conditions are needed: a worker that has not started is not running either, so
			// the second alone would end the wait too early.
			return Storage.GetClearingWorker().HasStarted() && !Storage.GetClearingWorker().IsRunning();
		}));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "old.bin")));
		EXPECT_TRUE(FileExists(Running, CachePathOf(Running, "young.bin")));
		EXPECT_TRUE(FileExists(Running, CachePathOf(Running, "kept/deep.bin")));

		// DeleteCache: every copy goes, the registry's files stay, the callback comes later.
		const QNV_TitleStorage_DeleteCacheOptions Options{1, nullptr};
		FDone Deleted;
		EXPECT_EQ(QNV_TitleStorage_DeleteCache(TitleOf(Running), &Options, &Deleted, &OnDeleteCache), QNV_Success);
		EXPECT_TRUE(Deleted.Results.empty());
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Deleted.IsFinal(); }));
		EXPECT_EQ(Deleted.Results, std::vector<QNV_EResult>({QNV_Success}));
		// The clearing pass spared this file and the next, so their absence now is the work of
		// DeleteCache, which does not look at age.
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "young.bin")));
		EXPECT_FALSE(FileExists(Running, CachePathOf(Running, "kept/deep.bin")));
		const std::string Directory = Utf8Of(GetTitleStorageCacheDirectory(*Running.Platform));
		EXPECT_TRUE(FileExists(Running, Directory + "/__cache_registry"));
		EXPECT_TRUE(FileExists(Running, Directory + "/__cache_registry_lock"));
		StopPlatform(Running);
	});
}

// The first read downloads the file and leaves a cached copy. The second loses that copy midway
// and must fall back to a download within the same read, so its caller sees a single success.
TEST(TitleStorageCacheAgainstEmulator, ACopyDeletedBetweenItsHashAndItsReadIsDownloadedAgain)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const std::vector<uint8> Content = Payload(3000);
		const std::vector<uint8> Stored = Seed(Running, "vanishing.bin", Content);
		FRead First;
		ReadFile(Running, First, nullptr, "vanishing.bin", 1000);
		ASSERT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));
		// The baseline: one link download so far, which the second read must raise to two.
		ASSERT_EQ(LinkGets(Running).size(), 1u);

		FVanishingRead Second;
		Second.Running = &Running;
		Second.CopyPath = CachePathOf(Running, "vanishing.bin");
		QNV_TitleStorage_ReadFileOptions Options = ReadOptions(nullptr, "vanishing.bin", 1000);
		// Replaces only the progress callback; DeleteCopyOnProgress passes each report on to
		// OnReadProgress, so the read's usual recording goes on.
		Options.FileTransferProgressCallback = &DeleteCopyOnProgress;
		StartRead(Running, Second, Options);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Second.IsFinal(); }));
		QNV_TitleStorageFileTransferRequest_Release(Second.Handle);
		EXPECT_TRUE(Second.bDeleted);
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>({QNV_Success}));
		// An exact match also shows that the failed attempt on the cached copy delivered no bytes
		// twice.
		EXPECT_EQ(Second.Delivered(), Content);
		EXPECT_TRUE(Second.AnyLastChunk());
		EXPECT_EQ(LinkGets(Running).size(), 2u) << "the vanished copy is fetched again";
		// The new cached copy is compared with what Seed returned, not with the content handed to
		// the reader.
		EXPECT_EQ(ReadFileBytes(*Running.Platform, CachePathOf(Running, "vanishing.bin")), Stored);
		StopPlatform(Running);
	});
}

// The two calls refuse in different ways: DeleteCache returns the error and leaves its callback
// unused, while the read returns no handle and reports the same error through its completion.
TEST(TitleStorageCacheAgainstEmulator, WithoutACacheDirectoryNothingIsCachedOrCleared)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(false, std::string(), false);
		const QNV_TitleStorage_DeleteCacheOptions Options{1, nullptr};
		FDone Deleted;
		EXPECT_EQ(QNV_TitleStorage_DeleteCache(TitleOf(Running), &Options, &Deleted, &OnDeleteCache), QNV_CacheDirectoryMissing);
		FRead Read;
		StartRead(Running, Read, ReadOptions(nullptr, "a.bin", 100));
		// With no handle there is nothing to release at the end of this test.
		EXPECT_EQ(Read.Handle, nullptr);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Read.IsFinal(); }));
		EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({QNV_CacheDirectoryMissing}));
		// These ticks give a wrongly queued DeleteCache callback the chance to arrive before the
		// check that none did.
		for (int32 Tick = 0; Tick < 10; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Deleted.Results.empty()) << "a refused DeleteCache never calls back";
		StopPlatform(Running);
	});
}
