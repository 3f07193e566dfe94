// The download of a title file into the cache against the emulator, as the body streams into the
// scratch copy: a large file is never held in memory much beyond a bounded part, and a transfer cut
// off mid-body leaves no part of itself in the cache, whether a retry then completes it or not. One
// scenario per process.
#include "TitleStorageEmulatorSupport.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

namespace
{
constexpr const char* LinkRoute = "/titlestorage/links/{linkId}";

// A read whose progress reports compare the bytes received so far with what the scratch copy holds
// on disk at that moment: the difference is what waits in memory for the copy.
struct FMeasuredRead : FRead
{
	const FEmulatorPlatform* Running = nullptr;
	std::string ScratchPath;
	int64 MostHeld = 0;
	int32 ReportsWhileScratchGrows = 0;
};

void QNV_CALL MeasureOnProgress(const QNV_TitleStorage_FileTransferProgressCallbackInfo* Info)
{
	FMeasuredRead& Read = *static_cast<FMeasuredRead*>(static_cast<FRead*>(Info->ClientData));
	OnReadProgress(Info);
	const std::unique_ptr<FArchive> Scratch = Read.Running->Platform->GetFilesystem().OpenReader(WideOf(Read.ScratchPath));
	if (!Scratch)
	{
		// The cached read's report, once the scratch copy was moved.
		return;
	}
	const int64 OnDisk = Scratch->TotalSize();
	Read.MostHeld = std::max(Read.MostHeld, static_cast<int64>(Info->BytesTransferred) - OnDisk);
	Read.ReportsWhileScratchGrows += OnDisk > 0 && Info->BytesTransferred < Info->TotalFileSizeBytes ? 1 : 0;
}

// Count answers that send the first CutAfter bytes of Stored and close the connection.
std::string CutAnswers(const std::vector<uint8>& Stored, size_t CutAfter, int32 Count)
{
	const std::string One =
		R"({"status":200,"action":"close_mid_body","cut_after":)" + std::to_string(CutAfter) + R"(,"body_base64":")" + Base64Of(Stored) + "\"}";
	std::string Answers = "[";
	for (int32 Index = 0; Index < Count; ++Index)
	{
		Answers += (Index > 0 ? "," : "") + One;
	}
	return Answers + "]";
}
} // namespace

TEST(TitleStorageDownloadsAgainstEmulator, ALargeDownloadIsWrittenAsItArrivesWithABoundedPartInMemory)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const std::vector<uint8> Content = Payload(4 * 1024 * 1024);
		const std::vector<uint8> Stored = Seed(Running, "large.pak", Content);

		FMeasuredRead Read;
		Read.Running = &Running;
		Read.ScratchPath = ScratchPathOf(Running, "large.pak");
		QNV_TitleStorage_ReadFileOptions Options = ReadOptions(nullptr, "large.pak", 1024 * 1024);
		Options.FileTransferProgressCallback = &MeasureOnProgress;
		StartRead(Running, Read, Options);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Read.IsFinal(); }));
		QNV_TitleStorageFileTransferRequest_Release(Read.Handle);

		EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_TRUE(Read.Delivered() == Content);
		EXPECT_TRUE(ReadFileBytes(*Running.Platform, CachePathOf(Running, "large.pak")) == Stored);
		// Received but not yet on disk, at any report: at most the transport's bounded buffer (half
		// a MiB, and a piece of it in flight), never the file.
		EXPECT_LT(Read.MostHeld, 1024 * 1024) << "of a " << Stored.size() << "-byte download";
		EXPECT_GE(Read.ReportsWhileScratchGrows, 4) << "the scratch copy grows while the transfer runs";
		StopPlatform(Running);
	});
}

TEST(TitleStorageDownloadsAgainstEmulator, ATransferCutMidBodyLeavesNoPartOfItselfInTheCache)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(false, RetryOn503("TitleStorageClient"));
		const std::vector<uint8> Old = Seed(Running, "cut.pak", Payload(300000));
		FRead First;
		ReadFile(Running, First, nullptr, "cut.pak", 65536);
		ASSERT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));

		// A newer version: the metadata's hash no longer matches the cached copy.
		const std::vector<uint8> Content = Payload(310000);
		const std::vector<uint8> Stored = Seed(Running, "cut.pak", Content);
		ASSERT_EQ(QueryFile(Running, nullptr, "cut.pak").Results, std::vector<QNV_EResult>({QNV_Success}));

		// Every attempt is cut off after most of the body: the read fails, the older copy stays as
		// it was, and nothing of the cut transfers is left behind.
		Script(Running, "GET", LinkRoute, CutAnswers(Stored, 200000, 4));
		FRead Cut;
		ReadFile(Running, Cut, nullptr, "cut.pak", 65536);
		ASSERT_EQ(Cut.Results.size(), 4u);
		EXPECT_EQ(std::count(Cut.Results.begin(), Cut.Results.end(), QNV_OperationWillRetry), 3);
		EXPECT_NE(Cut.Results.back(), QNV_Success);
		EXPECT_TRUE(Cut.Chunks.empty());
		EXPECT_TRUE(ReadFileBytes(*Running.Platform, CachePathOf(Running, "cut.pak")) == Old);
		EXPECT_FALSE(FileExists(Running, ScratchPathOf(Running, "cut.pak")));

		// One attempt cut off, the retry whole: the copy holds the new bytes once, not the cut
		// attempt's before them.
		Script(Running, "GET", LinkRoute, CutAnswers(Stored, 200000, 1));
		FRead Retried;
		ReadFile(Running, Retried, nullptr, "cut.pak", 65536);
		EXPECT_EQ(Retried.Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_TRUE(Retried.Delivered() == Content);
		EXPECT_TRUE(ReadFileBytes(*Running.Platform, CachePathOf(Running, "cut.pak")) == Stored);
		EXPECT_FALSE(FileExists(Running, ScratchPathOf(Running, "cut.pak")));
		StopPlatform(Running);
	});
}
