// QNV_TitleStorage_ReadFile through the C interface against the emulator, title containers seeded
// through the emulator's codec: the first read (metadata query, download into the cache, chunks,
// the transfer event) and the cached read after it, retries, the containers that must not read,
// the call's refusals, that no log line gives away a token or a link's secret, and that the
// library's shutdown leaves no thread of the cache reads behind. One scenario per process.
#include "ThreadWakeups.h"
#include "TitleStorageEmulatorSupport.h"

#include <cstring>
#include <string>
#include <vector>

using namespace TitleStorageEmulatorSupport;

namespace
{
std::string LinkSecret(const FLoggedRequest& Get)
{
	// Returns the value of the signature parameter, from after its "=" up to the next "&", or an
	// empty string when the query has none.
	const size_t At = Get.Query.find("x-zelk-signature=");
	if (At == std::string::npos)
	{
		return std::string();
	}
	// The searched name is 17 characters long with its "=". When the signature is the last
	// parameter, find gives npos and the count becomes huge, which substr cuts down to the end of
	// the query.
	const size_t Start = At + 17;
	return Get.Query.substr(Start, Get.Query.find('&', Start) - Start);
}
} // namespace

TEST(TitleStorageReadsAgainstEmulator, AFirstReadDownloadsIntoTheCacheAndASecondReadsTheCacheAlone)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		// The most talkative level, set before the capture and the login, so that the search for
		// secrets at the end covers the detailed lines too.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;
		const QNV_ProductUserId User = LogIn(Running, "reader");
		const std::vector<uint8> Content = Payload(2500);
		// Seed returns the container as the backend stores it, header and ciphertext. Content is
		// what the game must get, Stored is what must travel and lie in the cache.
		const std::vector<uint8> Stored = Seed(Running, "levels/one.bin", Content);

		FRead First;
		ReadFile(Running, First, User, "levels/one.bin", 1000);
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(First.Filename, "levels/one.bin");
		// 2500 bytes in pieces of 1000 give 1000, 1000 and 500. Only the third may carry the
		// last-chunk mark, while the total is the whole payload from the first chunk on.
		ASSERT_EQ(First.Chunks.size(), 3u);
		EXPECT_EQ(First.Chunks[2].Bytes.size(), 500u);
		EXPECT_EQ((std::vector<bool>{First.Chunks[0].bLast, First.Chunks[1].bLast, First.Chunks[2].bLast}),
			(std::vector<bool>{false, false, true}));
		EXPECT_EQ(First.Chunks[0].Total, 2500u);
		EXPECT_EQ(First.Delivered(), Content);
		EXPECT_FALSE(First.Progress.empty());
		EXPECT_EQ(LoggedRequests(Running, MatchPath).size(), 1u);
		const std::vector<FLoggedRequest> Gets = LinkGets(Running);
		ASSERT_EQ(Gets.size(), 1u);
		EXPECT_EQ(Gets[0].Method, "GET");
		// The link carries its own signature in its query, so the download must go out without the
		// headers that belong to calls to the service itself, above all the one with the user's
		// token.
		for (const char* Absent : {"Authorization", "X-Zelk-Correlation-ID", "X-QNV-Version"})
		{
			EXPECT_FALSE(Gets[0].HasHeader(Absent)) << Absent;
		}
		EXPECT_EQ(ReadFileBytes(*Running.Platform, CachePathOf(Running, "levels/one.bin")), Stored) << "the served bytes, unchanged";
		EXPECT_FALSE(FileExists(Running, ScratchPathOf(Running, "levels/one.bin"))) << "the scratch copy was moved";
		const std::vector<FRecordingAnalytics::FEvent>& Recorded = Events(Running);
		const auto Transfer = std::find_if(Recorded.begin(), Recorded.end(),
			[](const FRecordingAnalytics::FEvent& Event) { return Event.Name == FString(u"TitleStorageTransferResults"); });
		ASSERT_NE(Transfer, Recorded.end());
		std::vector<std::string> Names;
		// Bounded by the event's own attribute count as well, so an event with too few attributes
		// fails the comparison of names below instead of being read past its end. Attributes after
		// the fifth are not compared.
		for (int32 Index = 0; Index < 5 && Index < Transfer->Attributes.Num(); ++Index)
		{
			Names.push_back(Utf8Of(Transfer->Attributes[Index].Name));
		}
		EXPECT_EQ(Names, (std::vector<std::string>{"TransferStatus", "TransferDurationSeconds", "AverageSpeedKBytesPerSecond",
							 "TransferTotalSizeBytes", "TransferLatencySeconds"}));
		// Index 3 is TransferTotalSizeBytes. It counts the container's bytes as downloaded, header
		// included, and not the 2500 bytes of the payload.
		EXPECT_EQ(Utf8Of(Transfer->Attributes[3].Value), std::to_string(Stored.size()));

		// The second read: the copy's MD5 (upper case) matches the backend's (lower case).
		FRead Second;
		// A chunk length of 4096 is above the payload's 2500 bytes, unlike in the first read. The
		// length is a matter of each read and not of the cached copy.
		ReadFile(Running, Second, User, "levels/one.bin", 4096);
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Second.Delivered(), Content);
		EXPECT_EQ(LinkGets(Running).size(), 1u) << "no download";
		// Without a download the progress is reported once, already complete, and in container
		// bytes like the transfer's size.
		EXPECT_EQ(Second.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{Stored.size(), Stored.size()}}));
		// The registry records the use on its own thread.
		int64 LastClear = 0;
		FTitleCacheEntries Entries;
		// Taken after the read has ended, when the use may already be recorded, so the bound is
		// set a little into the past.
		const int64 Before = CachedUtcNowTicks() - 10000000;
		EXPECT_TRUE(TickUntil(Running.Handle, [&] {
			// Emptied on each poll, so an entry found by an earlier poll cannot stand in for what
			// the registry holds now. A registry that cannot be read counts as not yet recorded.
			Entries.Clear();
			const int64* Used = ReadRegistry(Running, LastClear, Entries) ? Entries.Find(FString(u"levels/one.bin")) : nullptr;
			return Used && *Used >= Before;
		}, 1.0));

		// Nothing of the tokens or the link's secret reached a log line.
		const std::string Secret = LinkSecret(Gets[0]);
		// An empty secret would be found at position 0 of any text and fail the next check for the
		// wrong reason, so a link without a signature ends the scenario here.
		ASSERT_FALSE(Secret.empty());
		const std::string Text = Lines.Text();
		EXPECT_EQ(Text.find(Secret), std::string::npos);
		for (const std::string& Token : IssuedTokens(Running))
		{
			EXPECT_EQ(Text.find(Token), std::string::npos) << "a token in the log";
		}
		// Must come before the look at the threads: while the platform runs, a cache reader's
		// thread may rightly exist.
		StopPlatform(Running);
		// The application may unload the library once it is shut down: no thread of it may sleep on.
		for (const FThreadWakeups& Thread : ReadThreadWakeups())
		{
			// rfind with position 0 can match only at the start, so a result of 0 means that the
			// thread's name begins with this prefix.
			EXPECT_NE(Thread.Name.rfind("FAsyncReader_", 0), 0u) << "a cache reader's thread outlived the shutdown";
		}
	});
}

TEST(TitleStorageReadsAgainstEmulator, ALinkAnswered503IsRetriedIntoAWholeCopy)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(false, RetryOn503("TitleStorageClient"));
		// 70000 bytes in pieces of 65536 make two chunks, 65536 and 4464, so the retried read also
		// has to join its pieces correctly.
		const std::vector<uint8> Content = Payload(70000);
		const std::vector<uint8> Stored = Seed(Running, "big.bin", Content);
		// One scripted answer, used up by the first download. The second request for the link gets
		// the seeded file.
		Script(Running, "GET", "/titlestorage/links/{linkId}", R"([{"status":503,"body":"busy"}])");
		FRead Read;
		ReadFile(Running, Read, nullptr, "big.bin", 65536);
		// The game hears of the retry through the same completion callback. Only the second result
		// is final, so a handler must not take the first call for the end of the read.
		EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(Read.Delivered(), Content);
		// The whole container and nothing else: the body of the 503 answer must not end up in the
		// cached copy.
		EXPECT_EQ(ReadFileBytes(*Running.Platform, CachePathOf(Running, "big.bin")), Stored);
		EXPECT_EQ(LinkGets(Running).size(), 2u);
		StopPlatform(Running);
	});
}

// A copy that does not decrypt, or whose header promises another length than the file holds (the
// length lies outside the tag), gives the game no last chunk and is dropped from the cache.
TEST(TitleStorageReadsAgainstEmulator, ADamagedCopyEndsCorruptedWithoutItsLastChunkAndIsDropped)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		const std::vector<uint8> Content = Payload(3000);
		struct FCase
		{
			const char* Name;
			std::vector<uint8> Stored;
		};
		std::vector<uint8> Flipped = Seed(Running, "flipped.bin", Content);
		// The header takes 42 bytes, so this is byte 2000 of the payload, the first byte of the
		// third chunk at 1000 bytes a chunk. One changed bit there is enough for the tag to fail.
		Flipped[42 + 2000] ^= 0x01;
		const auto WithSize = [&](const char* Name, int64 PayloadSize) {
			std::vector<uint8> Bytes = Seed(Running, Name, Content);
			// PayloadSize lies at offset 34 as eight little-endian bytes, so the copy relies on a
			// little-endian host. With 3000 bytes of ciphertext in the file, a promise of 1000 or
			// 0 is a size mismatch. Unchecked, the file would pass for a shorter or an empty one.
			std::memcpy(&Bytes[34], &PayloadSize, 8);
			return Bytes;
		};
		const std::vector<FCase> Cases = {
			{"other-key.bin", Seed(Running, "other-key.bin", Content, OtherKeyHex)},
			{"flipped.bin", Flipped},
			{"shrunk.bin", WithSize("shrunk.bin", 1000)},
			{"emptied.bin", WithSize("emptied.bin", 0)},
		};
		// Altered copies are served as stored: the backend's hash is of those bytes.
		for (const FCase& Case : Cases)
		{
			ServiceCall(Running, "titlestorage/replace",
				"{\"deployment\":\"" + std::string(Deployment) + "\",\"name\":\"" + Case.Name + "\",\"base64\":\"" + Base64Of(Case.Stored) + "\"}");
		}
		for (const FCase& Case : Cases)
		{
			FRead Read;
			ReadFile(Running, Read, nullptr, Case.Name, 1000);
			// The hash matches the altered bytes, so the download itself succeeds and only reading
			// the container can find the damage.
			EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({QNV_TitleStorage_FileCorrupted})) << Case.Name;
			EXPECT_FALSE(Read.AnyLastChunk()) << Case.Name;
			// Less than the whole, and not nothing: the tag covers the whole payload and can be
			// judged only at its end, when earlier chunks may already have reached the game.
			EXPECT_LT(Read.Delivered().size(), Content.size()) << Case.Name;
			EXPECT_FALSE(FileExists(Running, CachePathOf(Running, Case.Name))) << Case.Name;
			int64 LastClear = 0;
			FTitleCacheEntries Entries;
			// The registry works on its own thread, so the entry's removal is waited for. The
			// registry must have been read for a missing entry to count as removed.
			EXPECT_TRUE(TickUntil(Running.Handle, [&] {
				Entries.Clear();
				return ReadRegistry(Running, LastClear, Entries) && !Entries.Find(WideOf(Case.Name));
			}, 2.0)) << Case.Name;
		}
		StopPlatform(Running);
	});
}

TEST(TitleStorageReadsAgainstEmulator, ContainerHeadersDecideTheRead)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		// An empty file's container cut to the 42 bytes of the fixed header, then given 5 as the
		// low byte of its PayloadSize. The file ends where five bytes are announced, which the
		// header reader judges an InputError and the game sees as QNV_UnexpectedError.
		std::vector<uint8> Truncated = Seed(Running, "truncated.bin", std::vector<uint8>());
		Truncated.resize(42);
		Truncated[34] = 5;
		struct FCase
		{
			const char* Name;
			std::vector<uint8> Content;
			std::string Key;
			std::string Extra;
			QNV_EResult Expected;
			size_t Chunks;
		};
		// With a header of 50 bytes the payload starts eight bytes later and the extra ones are
		// skipped. Version 2 is told apart as newer, while version 0 falls to the general input
		// error. A file of 41 bytes is one short of the fixed header and counts as corrupted, as
		// does one of none.
		const std::vector<FCase> Cases = {
			{"padded.bin", Payload(100), AppKeyHex, "\"headerSize\":50", QNV_Success, 1},
			{"empty.bin", {}, AppKeyHex, "", QNV_Success, 0},
			{"newer.bin", Payload(10), AppKeyHex, "\"version\":2", QNV_TitleStorage_FileHeaderHasNewerVersion, 0},
			{"ancient.bin", Payload(10), AppKeyHex, "\"version\":0", QNV_UnexpectedError, 0},
			{"short.bin", std::vector<uint8>(41, 'x'), "", "", QNV_TitleStorage_FileCorrupted, 0},
			{"nothing.bin", {}, "", "", QNV_TitleStorage_FileCorrupted, 0},
			{"truncated.bin", Truncated, "", "", QNV_UnexpectedError, 0},
		};
		for (const FCase& Case : Cases)
		{
			if (std::string(Case.Name) != "truncated.bin")
			{
				Seed(Running, Case.Name, Case.Content, Case.Key, Case.Extra);
			}
			else
			{
				Seed(Running, Case.Name, Case.Content, "");
			}
			FRead Read;
			ReadFile(Running, Read, nullptr, Case.Name, 4096);
			EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({Case.Expected})) << Case.Name;
			// An empty file succeeds with no chunk at all, so the game learns of its end from the
			// completion callback alone and not from a last chunk.
			EXPECT_EQ(Read.Chunks.size(), Case.Chunks) << Case.Name;
			if (Case.Expected == QNV_Success)
			{
				EXPECT_EQ(Read.Delivered(), Case.Content) << Case.Name;
			}
		}
		StopPlatform(Running);
	});
}

TEST(TitleStorageReadsAgainstEmulator, TheDataCallbackSteersTheRead)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		Seed(Running, "steer.bin", Payload(2500));
		struct FCase
		{
			QNV_TitleStorage_EReadDataResult Answer;
			QNV_EResult Expected;
		};
		// The third case answers with 0, which the read must refuse as an invalid parameter
		// instead of going on as if told to continue.
		for (const FCase& Case : {FCase{QNV_TS_RR_CancelRequest, QNV_Canceled}, FCase{QNV_TS_RR_FailRequest, QNV_TitleStorage_UserErrorFromDataCallback},
				 FCase{static_cast<QNV_TitleStorage_EReadDataResult>(0), QNV_InvalidParameters}})
		{
			FRead Read;
			Read.Answer = Case.Answer;
			// Counted from 0: the second chunk gets the answer. The file would give three chunks
			// of 1000, 1000 and 500, so two recorded chunks show that the third was held back.
			Read.AnswerAt = 1;
			ReadFile(Running, Read, nullptr, "steer.bin", 1000);
			EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({Case.Expected})) << Case.Answer;
			EXPECT_EQ(Read.Chunks.size(), 2u) << "no chunk after the answer";
		}
		// A file the backend does not list.
		FRead Missing;
		ReadFile(Running, Missing, nullptr, "missing.bin", 1000);
		EXPECT_EQ(Missing.Results, std::vector<QNV_EResult>({QNV_NotFound}));
		StopPlatform(Running);
	});
}

TEST(TitleStorageReadsAgainstEmulator, RefusedReadsReturnNoHandleAndCompleteOnALaterTick)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform();
		FCapturedLogLines Lines;
		// One byte above the limit of 64. It is kept in a variable that outlives Cases, whose
		// options are built from its c_str().
		const std::string TooLong(65, 'n');
		struct FCase
		{
			QNV_TitleStorage_ReadFileOptions Options;
			QNV_EResult Expected;
			const char* Line;
		};
		QNV_TitleStorage_ReadFileOptions NoData = ReadOptions(nullptr, "a.bin", 10);
		NoData.ReadFileDataCallback = nullptr;
		QNV_TitleStorage_ReadFileOptions Version = ReadOptions(nullptr, "a.bin", 10);
		Version.ApiVersion = 2;
		const std::vector<FCase> Cases = {
			{Version, QNV_IncompatibleVersion, "Incompatible QNV_TitleStorage_ReadFile version"},
			{ReadOptions(nullptr, "a b", 10), QNV_InvalidParameters, "ReadFileOptions.Filename reason: is not a valid filename"},
			{ReadOptions(nullptr, TooLong.c_str(), 10), QNV_InvalidParameters, "File name is too long (exceeds 64)."},
			{ReadOptions(nullptr, "a.bin", 0), QNV_InvalidParameters, "ReadChunkLengthBytes reason: cannot be set to 0"},
			{ReadOptions(nullptr, "a.bin", 2147483648u), QNV_InvalidParameters, "ReadChunkLengthBytes reason: cannot be above 2147483647"},
			{NoData, QNV_InvalidParameters, "ReadFileDataCallback reason: cannot be null"},
		};
		// Each refusal is checked in two steps: straight after the call there is no handle and no
		// result yet, and the result arrives once the platform ticks. A game may therefore rely on
		// its callback not running inside the call.
		for (const FCase& Case : Cases)
		{
			FRead Read;
			StartRead(Running, Read, Case.Options);
			EXPECT_EQ(Read.Handle, nullptr) << Case.Line;
			EXPECT_TRUE(Read.Results.empty()) << Case.Line;
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Read.IsFinal(); })) << Case.Line;
			EXPECT_EQ(Read.Results, std::vector<QNV_EResult>({Case.Expected})) << Case.Line;
			EXPECT_TRUE(Lines.HasLineContaining(Case.Line)) << Case.Line;
		}
		// The options are judged before anything is sent, so none of these reads may have reached
		// the backend.
		EXPECT_TRUE(LoggedRequests(Running, "/titlestorage/").empty());
		StopPlatform(Running);
	});
}

TEST(TitleStorageReadsAgainstEmulator, ReadsAreBoundedAndRefusedWhileTheGameCannotTakeThem)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartTitlePlatform(false, "[TitleStorageClient]\nMaxSimultaneousReads=2\n");
		for (const char* Name : {"a.bin", "b.bin", "c.bin"})
		{
			Seed(Running, Name, Payload(300));
		}
		// A copy one byte short of the stored size is downloaded again.
		FRead Whole;
		ReadFile(Running, Whole, nullptr, "c.bin", 1000);
		ASSERT_EQ(Whole.Results, std::vector<QNV_EResult>({QNV_Success}));
		std::vector<uint8> Short = ReadFileBytes(*Running.Platform, CachePathOf(Running, "c.bin"));
		Short.pop_back();
		WriteFileBytes(*Running.Platform, CachePathOf(Running, "c.bin"), Short);
		FRead Again;
		ReadFile(Running, Again, nullptr, "c.bin", 1000);
		EXPECT_EQ(Again.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Again.Delivered(), Payload(300));
		// One download for the first read and one for the copy that was cut short.
		EXPECT_EQ(LinkGets(Running).size(), 2u);

		// Two reads whose downloads hang fill the two places; a third is refused.
		Script(Running, "GET", "/titlestorage/links/{linkId}", R"([{"status":200,"action":"hang"},{"status":200,"action":"hang"}])");
		FRead First;
		FRead Second;
		FRead Third;
		StartRead(Running, First, ReadOptions(nullptr, "a.bin", 100));
		StartRead(Running, Second, ReadOptions(nullptr, "b.bin", 100));
		// Four link requests are the two from before and the two that hang. Waiting for them makes
		// sure that both places are taken by running downloads before the third read starts.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return LinkGets(Running).size() == 4u; }));
		// c.bin lies whole in the cache, yet its read is refused: the limit counts reads, whether
		// or not they would need a download.
		StartRead(Running, Third, ReadOptions(nullptr, "c.bin", 100));
		EXPECT_EQ(Third.Handle, nullptr);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Third.IsFinal(); }));
		EXPECT_EQ(Third.Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		// Cancelled, they end as such and free their places.
		EXPECT_EQ(QNV_TitleStorageFileTransferRequest_CancelRequest(First.Handle), QNV_Success);
		EXPECT_EQ(QNV_TitleStorageFileTransferRequest_CancelRequest(Second.Handle), QNV_Success);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return First.IsFinal() && Second.IsFinal(); }));
		EXPECT_EQ(First.Results, std::vector<QNV_EResult>({QNV_Canceled}));
		EXPECT_FALSE(FileExists(Running, ScratchPathOf(Running, "a.bin")));
		QNV_TitleStorageFileTransferRequest_Release(First.Handle);
		QNV_TitleStorageFileTransferRequest_Release(Second.Handle);

		// Links already expired: the read asks again, then finds nothing it may use.
		ServiceCall(Running, "titlestorage/links", R"({"expired":true})");
		// The query leaves an expired link in the metadata cache before the requests are counted,
		// so the one request more below is the read's own second attempt. b.bin has no cached copy
		// to fall back on, as its download was cancelled.
		EXPECT_EQ(QueryFile(Running, nullptr, "b.bin").Results, std::vector<QNV_EResult>({QNV_Success}));
		const size_t Asked = LoggedRequests(Running, MatchPath).size();
		FRead Expired;
		ReadFile(Running, Expired, nullptr, "b.bin", 100);
		EXPECT_EQ(Expired.Results, std::vector<QNV_EResult>({QNV_NotFound}));
		EXPECT_EQ(LoggedRequests(Running, MatchPath).size(), Asked + 1);

		// Suspended, then shutting down: refused, and after the shutdown began nothing reaches the game.
		EXPECT_EQ(QNV_Platform_SetApplicationStatus(Running.Handle, QNV_AS_BackgroundSuspended), QNV_Success);
		FRead Suspended;
		ReadFile(Running, Suspended, nullptr, "c.bin", 100);
		EXPECT_EQ(Suspended.Results, std::vector<QNV_EResult>({QNV_InvalidState}));
		// Back in the foreground, so that the next refusal can come only from the shutdown and not
		// from the suspension.
		EXPECT_EQ(QNV_Platform_SetApplicationStatus(Running.Handle, QNV_AS_Foreground), QNV_Success);
		// Called directly, so the component is shutting down while the platform still ticks.
		Client(Running).PreShutdown();
		FRead Late;
		StartRead(Running, Late, ReadOptions(nullptr, "c.bin", 100));
		EXPECT_EQ(Late.Handle, nullptr);
		// There is no event to wait for when nothing may happen, so a fixed number of ticks gives
		// a wrong callback the chance to show itself.
		for (int32 Tick = 0; Tick < 20; ++Tick)
		{
			QNV_Platform_Tick(Running.Handle);
		}
		EXPECT_TRUE(Late.Results.empty());
		ResetEmulatorLog(Running);
		StopPlatform(Running);
	});
}
