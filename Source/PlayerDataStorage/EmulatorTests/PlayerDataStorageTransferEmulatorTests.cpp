// Player data storage's reads and writes through the C interface against the emulator: a write's
// one PUT on its signed link and the container the backend decodes with the user's key, the cached
// copy a read then takes without a download, a download when the object changed, retried and cut
// transfers, a tampered object, the refusals, and the transfer event after each success. One
// scenario per process.
#include "PlayerDataStorageTransferSupport.h"

#include "Hash/Md5.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

using namespace PlayerDataStorageEmulator;

namespace
{
// A read whose progress reports compare the bytes received so far with what the scratch copy holds
// on disk at that moment: the difference is what waits in memory for the copy.
struct FMeasuredTransfer : FTransfer
{
	std::string ScratchPath;
	int64 MostHeld = 0;
	int32 ReportsWhileScratchGrows = 0;
};

void QNV_CALL MeasureOnProgress(const QNV_PlayerDataStorage_FileTransferProgressCallbackInfo* Info)
{
	OnProgress(Info);
	FMeasuredTransfer& Transfer = *static_cast<FMeasuredTransfer*>(static_cast<FTransfer*>(Info->ClientData));
	std::error_code Missing;
	const uintmax_t OnDisk = std::filesystem::file_size(Transfer.ScratchPath, Missing);
	if (Missing)
	{
		// The cached read's report, once the scratch copy was moved.
		return;
	}
	Transfer.MostHeld = std::max(Transfer.MostHeld, static_cast<int64>(Info->BytesTransferred) - static_cast<int64>(OnDisk));
	Transfer.ReportsWhileScratchGrows += OnDisk > 0 && Info->BytesTransferred < Info->TotalFileSizeBytes ? 1 : 0;
}

void ExpectSignedLinkRequest(const FLoggedRequest& Sent)
{
	EXPECT_FALSE(Sent.HasHeader("Authorization"));
	for (const char* Default : {"X-Zelk-Correlation-ID", "X-QNV-Version"})
	{
		EXPECT_FALSE(Sent.HasHeader(Default)) << Default;
	}
	EXPECT_NE(Sent.Query.find("x-zelk-signature="), std::string::npos);
}
} // namespace

TEST(PlayerDataStorageTransfersAgainstEmulator, AWriteUploadsTheContainerAndTheNextReadTakesTheCachedCopy)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;
		const std::vector<uint8> Data = Payload(10000, 1);

		const FTransfer Written = Transfers.Write("saves/slot1", Data);
		EXPECT_EQ(Written.Done.Results, std::vector<QNV_EResult>({QNV_Success})) << Lines.Text();
		EXPECT_EQ(Written.Filename, "saves/slot1");
		const std::vector<FLoggedRequest> Puts = Transfers.LinkRequests("PUT");
		ASSERT_EQ(Puts.size(), 1u);
		EXPECT_EQ(Puts[0].Header("Content-Type"), "application/octet-stream");
		ExpectSignedLinkRequest(Puts[0]);
		const std::vector<uint8> Stored = Transfers.Object("saves/slot1");
		EXPECT_EQ(Stored.size(), 10044u);
		EXPECT_EQ(Transfers.Decoded(Stored), Data);
		// The uploaded container is the cached copy; the scratch copy is gone.
		EXPECT_EQ(FileBytes(Storage.CachePath("saves/slot1")), Stored);
		EXPECT_FALSE(std::filesystem::exists(Transfers.ScratchPath("saves/slot1")));
		const std::string Record = Storage.Copy("saves/slot1");
		EXPECT_EQ(Record.substr(0, Record.find('|', 12)), "saves/slot1|10044");
		EXPECT_EQ(Record.substr(Record.rfind('|')), "|10000");

		ClearRequestLog(Storage.Running);
		const FTransfer Read = Transfers.Read("saves/slot1");
		EXPECT_EQ(Read.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_TRUE(Transfers.LinkRequests("GET").empty()) << "the cached copy is the stored one";
		EXPECT_EQ(Read.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{10044, 10044}}));
		EXPECT_EQ(Read.Chunks, std::vector<uint32_t>({4096, 4096, 1808}));
		EXPECT_EQ(Read.LastFlags, std::vector<int>({0, 0, 1}));
		EXPECT_EQ(Read.Received, Data);

		// Another client replaces the object: a query learns its new hash, and the read downloads it.
		const std::vector<uint8> Newer = Payload(7000, 2);
		Transfers.SeedBytes("saves/slot1", Transfers.Encoded(Newer));
		EXPECT_EQ(Storage.QueryFile("saves/slot1").Final(), QNV_Success);
		ClearRequestLog(Storage.Running);
		const FTransfer Downloaded = Transfers.Read("saves/slot1", 65536);
		EXPECT_EQ(Downloaded.Done.Final(), QNV_Success);
		const std::vector<FLoggedRequest> Gets = Transfers.LinkRequests("GET");
		ASSERT_EQ(Gets.size(), 1u);
		ExpectSignedLinkRequest(Gets[0]);
		EXPECT_EQ(Downloaded.Received, Newer);
		EXPECT_EQ(Downloaded.Chunks, std::vector<uint32_t>({7000}));

		EXPECT_EQ(Transfers.TransferEvents(),
			std::vector<std::string>({"TransferStatus,TransferDurationSeconds,AverageSpeedKBytesPerSecond,TransferTotalSizeBytes,TransferLatencySeconds,TransferIsDownload status=0 size=10044 download=false",
				"TransferStatus,TransferDurationSeconds,AverageSpeedKBytesPerSecond,TransferTotalSizeBytes,TransferLatencySeconds,TransferIsDownload status=0 size=7044 download=true"}));
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_WriteFile", EApiUsageKind::Success), 1u);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_ReadFile", EApiUsageKind::Success), 2u);

		// Nothing secret or stored reached the log: tokens, link signatures, content.
		const std::string Text = Lines.Text();
		EXPECT_EQ(Text.find(AccessTokenOf(Storage.Running, Storage.User)), std::string::npos);
		for (const FLoggedRequest& Link : {Puts[0], Gets[0]})
		{
			const size_t At = Link.Query.find("x-zelk-signature=") + 17;
			EXPECT_EQ(Text.find(Link.Query.substr(At, Link.Query.find('&', At) - At)), std::string::npos);
		}
		EXPECT_EQ(Text.find(Base64Of(std::vector<uint8>(Data.begin(), Data.begin() + 30))), std::string::npos);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, ARetriedDownloadStartsItsCopyAfreshAndACutOneKeepsTheOldCopy)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage(RetryOn503("DataStorageClient"));
		FTransfers Transfers{Storage};
		const std::vector<uint8> First = Payload(3000, 3);
		Transfers.SeedBytes("r.sav", Transfers.Encoded(First));
		// The 503's own body arrives first; appended to, the copy would hold it before the file.
		Script(Storage.Running, "GET", "/datastorage/links/{linkId}", R"([{"status":503,"body":"busy, try again"}])");
		const FTransfer Retried = Transfers.Read("r.sav");
		EXPECT_EQ(Retried.Done.Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(Retried.Received, First);
		EXPECT_EQ(Transfers.LinkRequests("GET").size(), 2u);

		// A newer object whose body is cut on every attempt: the read fails, no scratch copy, the
		// old copy stays.
		const std::vector<uint8> OldCopy = FileBytes(Storage.CachePath("r.sav"));
		Transfers.SeedBytes("r.sav", Transfers.Encoded(Payload(3000, 4)));
		EXPECT_EQ(Storage.QueryFile("r.sav").Final(), QNV_Success);
		const std::string CutAnswer = R"({"status":200,"body":"0123456789abcdefghij","action":"close_mid_body","cut_after":10})";
		Script(Storage.Running, "GET", "/datastorage/links/{linkId}", "[" + CutAnswer + "," + CutAnswer + "," + CutAnswer + "," + CutAnswer + "]");
		const FTransfer Cut = Transfers.Read("r.sav");
		EXPECT_EQ(Cut.Done.Results.size(), 4u) << "the retries, then the final failure";
		EXPECT_NE(Cut.Done.Final(), QNV_Success);
		EXPECT_TRUE(Cut.Received.empty());
		EXPECT_FALSE(std::filesystem::exists(Transfers.ScratchPath("r.sav")));
		EXPECT_EQ(FileBytes(Storage.CachePath("r.sav")), OldCopy);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, ALargeDownloadIsWrittenAsItArrivesWithABoundedPartInMemory)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		const std::vector<uint8> Data = Payload(4 * 1024 * 1024, 16);
		const std::vector<uint8> Stored = Transfers.Encoded(Data);
		Transfers.SeedBytes("large.sav", Stored);

		FMeasuredTransfer Read;
		Read.ScratchPath = Transfers.ScratchPath("large.sav");
		const QNV_PlayerDataStorage_ReadFileOptions Options{1, Storage.User, "large.sav", 1024 * 1024, &OnReadData, &MeasureOnProgress};
		Transfers.Finish(Read, [&] { return QNV_PlayerDataStorage_ReadFile(Storage.Handle(), &Options, static_cast<FTransfer*>(&Read), &OnReadDone); });
		EXPECT_EQ(Read.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_TRUE(Read.Received == Data);
		EXPECT_TRUE(FileBytes(Storage.CachePath("large.sav")) == Stored);
		// Received but not yet on disk, at any report: at most the transport's bounded buffer (half
		// a MiB, and a piece of it in flight), never the file.
		EXPECT_LT(Read.MostHeld, 1024 * 1024) << "of a " << Stored.size() << "-byte download";
		EXPECT_GE(Read.ReportsWhileScratchGrows, 4) << "the scratch copy grows while the transfer runs";
		StopPlatform(Storage.Running);
	});
}

// A tampered object, or one whose header promises another length than it holds (the length lies
// outside the tag), fails as corrupted without its last chunk, and its cached copy is dropped.
TEST(PlayerDataStorageTransfersAgainstEmulator, ATamperedObjectFailsAsCorruptedAndTheNextReadDownloadsAgain)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		const std::vector<uint8> Data = Payload(9000, 5);
		const auto Altered = [&](const std::function<void(std::vector<uint8>&)>& Change) {
			std::vector<uint8> Bytes = Transfers.Encoded(Data);
			Change(Bytes);
			return Bytes;
		};
		const auto WithSize = [](int64 PayloadSize) {
			return [PayloadSize](std::vector<uint8>& Bytes) { std::memcpy(&Bytes[36], &PayloadSize, 8); };
		};
		const struct
		{
			const char* Name;
			std::vector<uint8> Stored;
		} Cases[] = {
			{"flipped ciphertext byte", Altered([](std::vector<uint8>& Bytes) { Bytes[44 + 4500] ^= 0x01; })},
			{"size shrunk below the ciphertext", Altered(WithSize(1000))},
			{"size shrunk to nothing", Altered(WithSize(0))},
		};
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			Transfers.SeedBytes("t.sav", Case.Stored);
			const FTransfer Read = Transfers.Read("t.sav", 4096);
			EXPECT_EQ(Read.Done.Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_FileCorrupted}));
			// The chunks before the last may have left; the last, which the tag vouches for, never does.
			EXPECT_LT(Read.Received.size(), Data.size());
			EXPECT_EQ(std::count(Read.LastFlags.begin(), Read.LastFlags.end(), 1), 0);
			EXPECT_FALSE(std::filesystem::exists(Storage.CachePath("t.sav")));
		}

		Transfers.SeedBytes("t.sav", Transfers.Encoded(Data));
		EXPECT_EQ(Storage.QueryFile("t.sav").Final(), QNV_Success);
		ClearRequestLog(Storage.Running);
		const FTransfer Again = Transfers.Read("t.sav", 4096);
		EXPECT_EQ(Again.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Transfers.LinkRequests("GET").size(), 1u);
		EXPECT_EQ(Again.Received, Data);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, RefusalsAndDataCallbackAnswers)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("d.sav", Transfers.Encoded(Payload(5000, 6)));
		struct FCase
		{
			const char* Label;
			int32_t Version;
			const char* Name;
			uint32_t Chunk;
			bool bDataCallback;
			QNV_EResult Expected;
		};
		const std::vector<FCase> Cases = {
			{"version 2", 2, "d.sav", 16, true, QNV_IncompatibleVersion},
			{"dot segment", 1, "a/./d.sav", 16, true, QNV_PlayerDataStorage_FilenameInvalid},
			{"chunk 0", 1, "d.sav", 0, true, QNV_InvalidParameters},
			{"chunk past int32", 1, "d.sav", 0x80000000u, true, QNV_InvalidParameters},
			{"no data callback", 1, "d.sav", 16, false, QNV_InvalidParameters},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Label);
			FTransfer Refused;
			QNV_HPlayerDataStorageFileTransferRequest Handle = nullptr;
			Transfers.Finish(Refused, [&] { return Handle = Transfers.StartRead(Refused, Case.Name, Case.Chunk, Case.Version, Case.bDataCallback); });
			EXPECT_EQ(Handle, nullptr);
			EXPECT_EQ(Refused.Done.Results, std::vector<QNV_EResult>({Case.Expected}));
		}
		// Counted by their results when delivered: the name's own result is a failure, the rest invalid usage.
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_ReadFile", EApiUsageKind::InvalidUsage), Cases.size() - 1);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_ReadFile", EApiUsageKind::Failure), 1u);

		// The data callback's answers, and a write callback claiming more than the buffer.
		for (const auto& [Answer, Expected] : {std::pair<int32_t, QNV_EResult>{QNV_RR_FailRequest, QNV_PlayerDataStorage_UserErrorFromDataCallback},
				 std::pair<int32_t, QNV_EResult>{QNV_RR_CancelRequest, QNV_Canceled}, std::pair<int32_t, QNV_EResult>{7, QNV_InvalidParameters}})
		{
			FTransfer Read;
			Read.ReadAnswer = Answer;
			Transfers.Finish(Read, [&] { return Transfers.StartRead(Read, "d.sav", 1024); });
			EXPECT_EQ(Read.Done.Results, std::vector<QNV_EResult>({Expected}));
			EXPECT_EQ(Read.Chunks.size(), 1u);
		}
		FCapturedLogLines Lines;
		FTransfer Overrun;
		Overrun.Source = Payload(100, 7);
		Overrun.Overrun = 1;
		Transfers.Finish(Overrun, [&] { return Transfers.StartWrite(Overrun, "o.sav", 100); });
		EXPECT_EQ(Overrun.Done.Results, std::vector<QNV_EResult>({QNV_LimitExceeded}));
		EXPECT_TRUE(Lines.Contains("LogQNVPlayerDataStorage: Warning: WriteData callback wrote too much data 101/100")) << Lines.Text();
		EXPECT_TRUE(Transfers.LinkRequests("PUT").empty());
		StopPlatform(Storage.Running);
	});
}

// The service answers a body larger than it takes with 413, whatever that answer's body holds:
// the write ends with the result of a file too large, not as an answer it cannot read.
TEST(PlayerDataStorageTransfersAgainstEmulator, AnUploadRefusedAsTooLargeEndsWithTheSizeResult)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		const std::string Limit = R"({"bytes":1000})";
		ControlCall(Storage.Running, "body-limit", &Limit);
		FTransfer Refused;
		Refused.Source = Payload(2000, 14);
		Transfers.Finish(Refused, [&] { return Transfers.StartWrite(Refused, "big.sav"); });
		EXPECT_EQ(Refused.Done.Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_FileSizeTooLarge}));
		EXPECT_EQ(Transfers.LinkRequests("PUT").size(), 1u);
		EXPECT_EQ(ControlCall(Storage.Running, "service/datastorage/files").find("big.sav"), std::string::npos);
		StopPlatform(Storage.Running);
	});
}

// The hash the cache records for a written file is what the service reports for the object it
// stored (the MD5 of the whole container, header included), whichever of the upload and the hash of
// the copy ends first.
TEST(PlayerDataStorageTransfersAgainstEmulator, AWrittenFilesRecordedHashIsThatOfTheStoredObject)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		struct FCase
		{
			const char* Name;
			size_t Size;
		};
		// Empty; a few pieces; past the writer's buffer of 512 KiB twice over.
		for (const FCase& Case : {FCase{"empty.sav", 0}, FCase{"small.sav", 5000}, FCase{"large.sav", 2 * 512 * 1024 + 333}})
		{
			SCOPED_TRACE(Case.Name);
			FTransfer Written;
			Written.Source = Payload(Case.Size, 21);
			Written.Pieces = {1, 4095, 0, 65536, 777};
			Transfers.Finish(Written, [&] { return Transfers.StartWrite(Written, Case.Name, 65536); });
			ASSERT_EQ(Written.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
			const std::vector<uint8> Stored = Transfers.Object(Case.Name);
			ASSERT_EQ(Stored.size(), Case.Size + 44);
			if (Case.Size > 0)
			{
				EXPECT_EQ(Transfers.Decoded(Stored), Written.Source);
			}
			FMd5Context Md5;
			Md5.Update(Stored.data(), Stored.size());
			uint8 Digest[FMd5Context::DigestSize];
			Md5.Final(Digest);
			std::string Hex;
			for (const uint8 Byte : Digest)
			{
				Hex += "0123456789ABCDEF"[Byte >> 4];
				Hex += "0123456789ABCDEF"[Byte & 0xF];
			}
			EXPECT_EQ(Storage.Copy(Case.Name), std::string(Case.Name) + "|" + std::to_string(Stored.size()) + "|" + Hex + "|" + std::to_string(Case.Size));
			EXPECT_EQ(FileBytes(Storage.CachePath(Case.Name)), Stored);
		}
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, TransfersAreBoundedPerUserAndOnePerFile)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage("[DataStorageClient]\nMaxSimultaneousReads=1\n");
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("a.sav", Transfers.Encoded(Payload(100, 8)));
		Transfers.SeedBytes("b.sav", Transfers.Encoded(Payload(100, 9)));
		FTransfer First;
		FTransfer Second;
		const QNV_HPlayerDataStorageFileTransferRequest FirstHandle = Transfers.StartRead(First, "a.sav");
		EXPECT_NE(FirstHandle, nullptr);
		EXPECT_EQ(Transfers.StartRead(Second, "b.sav"), nullptr);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return First.Done.IsFinal() && Second.Done.IsFinal(); }));
		EXPECT_EQ(Second.Done.Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(First.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		QNV_PlayerDataStorageFileTransferRequest_Release(FirstHandle);

		// Two writes of one file: both wait for the file's links, and the second then finds the
		// first at work on it. The first still uploads.
		FTransfer Writing;
		FTransfer Again;
		Writing.Source = Payload(50, 10);
		Again.Source = Payload(50, 11);
		const QNV_HPlayerDataStorageFileTransferRequest WritingHandle = Transfers.StartWrite(Writing, "w.sav");
		const QNV_HPlayerDataStorageFileTransferRequest AgainHandle = Transfers.StartWrite(Again, "W.SAV");
		ASSERT_NE(AgainHandle, nullptr);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Writing.Done.IsFinal() && Again.Done.IsFinal(); }));
		EXPECT_EQ(Again.Done.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(AgainHandle), QNV_AlreadyPending);
		EXPECT_EQ(Writing.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Transfers.Decoded(Transfers.Object("w.sav")), Writing.Source);
		QNV_PlayerDataStorageFileTransferRequest_Release(WritingHandle);
		QNV_PlayerDataStorageFileTransferRequest_Release(AgainHandle);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, AThrottledFolderAndExpiredLinksStopTransfersBeforeTheyStart)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("x.sav", Transfers.Encoded(Payload(100, 12)));
		ServiceCall(Storage.Running, "datastorage/links", R"({"expired":true})");
		// The links come expired: nothing is fetched with them.
		const FTransfer Stale = Transfers.Read("x.sav");
		EXPECT_EQ(Stale.Done.Results, std::vector<QNV_EResult>({QNV_UnexpectedError}));
		EXPECT_TRUE(Transfers.LinkRequests("GET").empty());

		ServiceCall(Storage.Running, "datastorage/links", R"({"expired":false})");
		ServiceCall(Storage.Running, "datastorage/throttling",
			"{\"deployment\":\"" + Storage.Deployment() + "\",\"user\":\"" + UserText(Storage.User) + "\",\"folderThrottled\":true}");
		// The answer's limits hold for the next calls.
		EXPECT_EQ(Storage.QueryFileList().Final(), QNV_Success);
		FTransfer Refused;
		Refused.Source = Payload(10, 13);
		Transfers.Finish(Refused, [&] { return Transfers.StartWrite(Refused, "y.sav"); });
		EXPECT_EQ(Refused.Done.Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_UserThrottled}));
		EXPECT_EQ(Transfers.Read("x.sav").Done.Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_UserThrottled}));
		EXPECT_EQ(Storage.Duplicate("x.sav", "z.sav").Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_UserThrottled}));
		EXPECT_TRUE(LoggedRequests(Storage.Running, Links).empty());
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, ACancelledDownloadEndsCancelledWithoutAScratchCopy)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("c.sav", Transfers.Encoded(Payload(2000, 14)));
		Script(Storage.Running, "GET", "/datastorage/links/{linkId}", R"([{"status":200,"body":"late","delay":30}])");
		FTransfer Cancelled;
		const QNV_HPlayerDataStorageFileTransferRequest Handle = Transfers.StartRead(Cancelled, "c.sav");
		// Cancelled once the GET is held by the emulator.
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] {
			return ControlCall(Storage.Running, "in-flight").find("\"GET /datastorage/links/{linkId}\": 1") != std::string::npos;
		}));
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_CancelRequest(Handle), QNV_Success);
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_CancelRequest(Handle), QNV_AlreadyPending);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Cancelled.Done.IsFinal(); }));
		EXPECT_EQ(Cancelled.Done.Results, std::vector<QNV_EResult>({QNV_Canceled}));
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_CancelRequest(Handle), QNV_AlreadyPending);
		EXPECT_FALSE(std::filesystem::exists(Transfers.ScratchPath("c.sav")));
		bool bCancelledEvent = false;
		for (const auto& Event : Transfers.Events())
		{
			if (Event.Name == FString(u"DEVERE.HTTP.Complete"))
			{
				for (const FEventAttribute& Attribute : Event.Attributes)
				{
					bCancelledEvent |= Attribute.Name == FString(u"StatusText") && Attribute.Value == FString(u"cancelled");
				}
			}
		}
		EXPECT_TRUE(bCancelledEvent);
		QNV_PlayerDataStorageFileTransferRequest_Release(Handle);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, ALogoutCancelsOnlyThatUsersTransfers)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		FOtherPlayer Other(Storage);
		const std::vector<uint8> Data = Payload(3000, 15);
		Transfers.SeedBytes("mine.sav", Transfers.Encoded(Data));
		Other.Transfers.SeedBytes("theirs.sav", Other.Transfers.Encoded(Data));

		FTransfer Mine;
		FTransfer Theirs;
		const QNV_HPlayerDataStorageFileTransferRequest MineHandle = Transfers.StartRead(Mine, "mine.sav");
		const QNV_HPlayerDataStorageFileTransferRequest TheirsHandle = Other.Transfers.StartRead(Theirs, "theirs.sav");
		// The library has no product-user logout through its interface: the hook as Connect calls it.
		Storage.Running.Platform->GetPlayerDataStorage()->OnConnectLoginStatusChanged(Storage.User, 2, 0);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Mine.Done.IsFinal() && Theirs.Done.IsFinal(); }));
		EXPECT_EQ(Mine.Done.Results, std::vector<QNV_EResult>({QNV_Canceled}));
		EXPECT_TRUE(Mine.Received.empty());
		EXPECT_EQ(Theirs.Done.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Theirs.Received, Data);
		QNV_PlayerDataStorageFileTransferRequest_Release(MineHandle);
		QNV_PlayerDataStorageFileTransferRequest_Release(TheirsHandle);
		Other.Forget();
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, AListingClearsTheCachedCopiesItNoLongerHolds)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		const std::vector<uint8> Data = Payload(500, 16);
		Transfers.SeedBytes("kept.sav", Transfers.Encoded(Data));
		EXPECT_EQ(Transfers.Read("kept.sav").Done.Final(), QNV_Success);
		std::filesystem::create_directories(std::filesystem::path(Storage.CachePath("gone/old.sav")).parent_path());
		std::ofstream(Storage.CachePath("gone/old.sav")) << "deleted elsewhere";
		EXPECT_EQ(Storage.QueryFileList().Final(), QNV_Success);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return !std::filesystem::exists(Storage.CachePath("gone/old.sav")); }));
		EXPECT_EQ(Transfers.Decoded(FileBytes(Storage.CachePath("kept.sav"))), Data);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, AfterPreShutdownTransfersEndSilentlyAndDeletesStillAnswer)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("r.sav", Transfers.Encoded(Payload(200, 17)));
		Transfers.SeedBytes("d.sav", Transfers.Encoded(Payload(200, 18)));
		FTransfer Read;
		FDone Deleted;
		const QNV_HPlayerDataStorageFileTransferRequest Handle = Transfers.StartRead(Read, "r.sav");
		Storage.StartDelete(Deleted, "d.sav");
		Storage.Running.Platform->GetPlayerDataStorage()->PreShutdown();
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] {
			const QNV_EResult State = QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(Handle);
			return Deleted.IsFinal() && State != QNV_PlayerDataStorage_RequestInProgress && State != QNV_OperationWillRetry;
		}));
		EXPECT_EQ(Deleted.Results, std::vector<QNV_EResult>({QNV_Success}));
		// Its data step refused the first chunk, and its completion was dropped.
		EXPECT_EQ(QNV_PlayerDataStorageFileTransferRequest_GetFileRequestState(Handle), QNV_PlayerDataStorage_UserErrorFromDataCallback);
		for (int Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Storage.Running.Handle);
		}
		EXPECT_TRUE(Read.Done.Results.empty());
		EXPECT_TRUE(Read.Received.empty());
		QNV_PlayerDataStorageFileTransferRequest_Release(Handle);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageTransfersAgainstEmulator, ADownloadTheCacheCannotTakeEndsWithoutAScratchCopy)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("blocked.sav", Transfers.Encoded(Payload(300, 19)));
		// A directory where the cached copy belongs: the downloaded copy cannot be moved there.
		std::filesystem::create_directories(Storage.CachePath("blocked.sav") + "/inside");
		FCapturedLogLines Lines;
		const FTransfer Read = Transfers.Read("blocked.sav");
		EXPECT_EQ(Read.Done.Results, std::vector<QNV_EResult>({QNV_CacheDirectoryInvalid}));
		EXPECT_TRUE(Read.Received.empty());
		EXPECT_EQ(Transfers.LinkRequests("GET").size(), 1u);
		EXPECT_FALSE(std::filesystem::exists(Transfers.ScratchPath("blocked.sav")));
		EXPECT_TRUE(Lines.Contains(
			"LogQNVPlayerDataStorage: Error: ReadFile: File was successfully downloaded but there was an error while copying data to cache directory."))
			<< Lines.Text();
		StopPlatform(Storage.Running);
	});
}
