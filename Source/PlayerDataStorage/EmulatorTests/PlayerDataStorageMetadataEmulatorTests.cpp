// Player data storage's metadata queries, deletes and copies through the C interface against the
// emulator, a product user logged in through Connect: the routes with their encoded segments and
// the user's token on the wire, the merge into the metadata the count and copy calls read, the
// refusals on a later tick with their usage counts, and the cached copy a delete removes. One
// scenario per process.
#include "PlayerDataStorageEmulatorSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace PlayerDataStorageEmulator;

namespace
{
constexpr const char* Access = "/datastorage/v2/access/";
constexpr const char16_t* QueryFileApi = u"QNV_PlayerDataStorage_QueryFile";

void ExpectServiceHeaders(const FStorage& Storage, const FLoggedRequest& Sent)
{
	EXPECT_EQ(Sent.Header("Authorization"), "Bearer " + AccessTokenOf(Storage.Running, Storage.User));
	for (const char* Default : {"X-Zelk-Correlation-ID", "User-Agent", "X-QNV-Version"})
	{
		EXPECT_TRUE(Sent.HasHeader(Default)) << Default;
	}
}
} // namespace

TEST(PlayerDataStorageMetadataAgainstEmulator, QueriesNameTheUsersFolderAndMergeTheAnswers)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		Storage.Seed("saves/profile", "0123456789");
		Storage.Seed("it's(1)!.sav", "x");
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FCapturedLogLines Lines;

		EXPECT_EQ(Storage.QueryFile("saves/profile").Results, std::vector<QNV_EResult>({QNV_Success}));
		std::vector<FLoggedRequest> Sent = LoggedRequests(Storage.Running, Access);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "GET");
		// The file name's "/" is a separator of the route; the folder's two parts likewise.
		EXPECT_EQ(Sent[0].Path, Access + Storage.Folder() + "/saves/profile");
		EXPECT_EQ(Sent[0].Query, "getDuration=3600&putDuration=3600&full=true");
		EXPECT_EQ(Sent[0].Header("Accept"), "application/json");
		ExpectServiceHeaders(Storage, Sent[0]);
		// Found ignoring letter case; the stored size is under the container's header, so no content.
		EXPECT_EQ(Storage.Copy("SAVES/PROFILE"), "saves/profile|10|781e5e245d69b566979b86e28d23f2c7|0");
		EXPECT_EQ(Storage.Count(), 1);

		// A name whose characters the route encodes reaches its file.
		EXPECT_EQ(Storage.QueryFile("it's(1)!.sav").Final(), QNV_Success);

		ClearRequestLog(Storage.Running);
		const FDone Listed = Storage.QueryFileList();
		EXPECT_EQ(Listed.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Listed.FileCount, 2u);
		EXPECT_EQ(Listed.User, Storage.User);
		Sent = LoggedRequests(Storage.Running, Access);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Path, Access + Storage.Folder() + "/");
		EXPECT_EQ(Sent[0].Query, "getDuration=3600&putDuration=3600&full=false");
		ExpectServiceHeaders(Storage, Sent[0]);
		// A listing without metadata refreshes links only: what the file query learnt stays.
		EXPECT_EQ(Storage.Count(), 2);
		EXPECT_EQ(Storage.Copy("saves/profile"), "saves/profile|10|781e5e245d69b566979b86e28d23f2c7|0");

		EXPECT_EQ(Storage.Usage(QueryFileApi, EApiUsageKind::Success), 2u);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_QueryFileList", EApiUsageKind::Success), 1u);
		const std::string Token = AccessTokenOf(Storage.Running, Storage.User);
		ASSERT_FALSE(Token.empty());
		EXPECT_EQ(Lines.Text().find(Token), std::string::npos);
		EXPECT_EQ(Lines.Text().find("x-zelk-signature="), std::string::npos);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, AFileWithLinksOnlyAndAnEmptyFolderAreNotFound)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FCapturedLogLines Lines;
		// The service answers a missing file with its upload link only.
		EXPECT_EQ(Storage.QueryFile("Save.dat").Results, std::vector<QNV_EResult>({QNV_NotFound}));
		EXPECT_TRUE(Lines.Contains("LogQNVPlayerDataStorage: Warning: All returned metadata items were ignored.")) << Lines.Text();
		EXPECT_TRUE(Lines.Contains("LogQNVPlayerDataStorage: Warning: Querying file failed, got 0 results.")) << Lines.Text();
		// Its entry is kept, incomplete, and counted.
		EXPECT_EQ(Storage.Count(), 1);
		EXPECT_EQ(Storage.Copy("save.dat"), "Save.dat|0||0");

		const FDone Listed = Storage.QueryFileList();
		EXPECT_EQ(Listed.Results, std::vector<QNV_EResult>({QNV_NotFound}));
		EXPECT_EQ(Listed.FileCount, 0u);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, RefusalsComeOnALaterTickAndAreCounted)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		const std::string Long(65, 'x');
		const std::string Longest(64, 'x');
		struct FCase
		{
			const char* Label;
			int32_t Version;
			const char* Name;
			QNV_EResult Expected;
		};
		// Names that fold into another path are refused with the empty-name result.
		const std::vector<FCase> Cases = {
			{"version 2", 2, "a", QNV_IncompatibleVersion},
			{"no name", 1, nullptr, QNV_PlayerDataStorage_FilenameInvalid},
			{"empty", 1, "", QNV_PlayerDataStorage_FilenameInvalid},
			{"leading slash", 1, "/a", QNV_PlayerDataStorage_FilenameInvalid},
			{"empty segment", 1, "a//b", QNV_PlayerDataStorage_FilenameInvalid},
			{"dot segment", 1, "a/./b", QNV_PlayerDataStorage_FilenameInvalid},
			{"dot-dot segment", 1, "a/../b", QNV_PlayerDataStorage_FilenameInvalid},
			{"trailing slash", 1, "a/", QNV_PlayerDataStorage_FilenameInvalid},
			{"space", 1, "a b", QNV_PlayerDataStorage_FilenameInvalidChars},
			{"65 bytes", 1, Long.c_str(), QNV_PlayerDataStorage_FilenameLengthInvalid},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Label);
			const FDone Done = Storage.Run([&](FDone& Into) { Storage.StartQueryFile(Into, Case.Name, Case.Version); });
			EXPECT_EQ(Done.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Done.User, Storage.User);
		}
		// Not a product user, and one known but not logged in here.
		const QNV_ProductUserId Unknown = reinterpret_cast<QNV_ProductUserId>(static_cast<uintptr_t>(0x10));
		EXPECT_EQ(Storage.Run([&](FDone& Into) { Storage.StartQueryFile(Into, "a", 1, Unknown); }).Final(), QNV_InvalidUser);
		const std::string Mapped = JsonMember(QnvAuth(Storage.Running, "map", R"({"provider":"openid","id":"other-)" + RunId() + "\"}"), u"user");
		const QNV_ProductUserId Other = QNV_ProductUserId_FromString(Mapped.c_str());
		EXPECT_EQ(Storage.Run([&](FDone& Into) { Storage.StartQueryFile(Into, "a", 1, Other); }).Final(), QNV_InvalidAuth);
		EXPECT_EQ(Storage.Usage(QueryFileApi, EApiUsageKind::InvalidUsage), Cases.size() + 2);
		EXPECT_TRUE(LoggedRequests(Storage.Running, Access).empty());

		// One query per name, ignoring letter case; the listing is a query of its own.
		FDone First;
		FDone Second;
		FDone Listing;
		Storage.StartQueryFile(First, "Save.dat");
		Storage.StartQueryFile(Second, "save.dat");
		Storage.StartQueryFileList(Listing);
		EXPECT_TRUE(First.Results.empty() && Second.Results.empty() && Listing.Results.empty());
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return First.IsFinal() && Second.IsFinal() && Listing.IsFinal(); }));
		EXPECT_EQ(Second.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		EXPECT_EQ(First.Final(), QNV_NotFound);
		EXPECT_EQ(Listing.Final(), QNV_NotFound);
		EXPECT_EQ(Storage.Usage(QueryFileApi, EApiUsageKind::Failure), 1u + 1u);
		// Once the first is done, the name may be queried again.
		EXPECT_EQ(Storage.QueryFile(Longest.c_str()).Final(), QNV_NotFound);

		// The C face: a null handle or options answers inside the call, a null callback not at all.
		FDone Null;
		const QNV_PlayerDataStorage_QueryFileOptions Options{1, Storage.User, "a"};
		QNV_PlayerDataStorage_QueryFile(nullptr, &Options, &Null, &OnDone<QNV_PlayerDataStorage_QueryFileCallbackInfo>);
		QNV_PlayerDataStorage_DeleteFile(Storage.Handle(), nullptr, &Null, &OnDone<QNV_PlayerDataStorage_DeleteFileCallbackInfo>);
		EXPECT_EQ(Null.Results, std::vector<QNV_EResult>({QNV_InvalidParameters, QNV_InvalidParameters}));
		EXPECT_EQ(Null.User, nullptr);
		QNV_PlayerDataStorage_QueryFile(Storage.Handle(), &Options, &Null, nullptr);
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [] { return false; }, 0.1) == false);
		EXPECT_EQ(Null.Results.size(), 2u);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, ADeleteRemovesTheFileItsEntryAndItsCachedCopy)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		Storage.Seed("slots/one.sav", "first");
		Storage.Seed("keep.sav", "second");
		ASSERT_EQ(Storage.QueryFileList().FileCount, 2u);
		for (const char* Name : {"slots/one.sav", "keep.sav"})
		{
			std::filesystem::create_directories(std::filesystem::path(Storage.CachePath(Name)).parent_path());
			std::ofstream(Storage.CachePath(Name)) << "cached";
		}
		ClearRequestLog(Storage.Running);

		FDone Deleting;
		FDone Again;
		Storage.StartDelete(Deleting, "slots/one.sav");
		Storage.StartDelete(Again, "SLOTS/ONE.SAV");
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Deleting.IsFinal() && Again.IsFinal(); }));
		EXPECT_EQ(Deleting.Results, std::vector<QNV_EResult>({QNV_Success}));
		EXPECT_EQ(Again.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Storage.Running, "/datastorage/");
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "DELETE");
		EXPECT_EQ(Sent[0].Path, "/datastorage/v1/data/" + Storage.Folder() + "/slots/one.sav");
		ExpectServiceHeaders(Storage, Sent[0]);
		EXPECT_EQ(Storage.Count(), 1);
		EXPECT_EQ(Storage.Copy("slots/one.sav"), "QNV_NotFound");
		EXPECT_FALSE(std::filesystem::exists(Storage.CachePath("slots/one.sav")));
		EXPECT_TRUE(std::filesystem::exists(Storage.CachePath("keep.sav")));

		// Gone from the service too: a second delete is the service's not-found, and changes nothing.
		EXPECT_EQ(Storage.Delete("slots/one.sav").Final(), QNV_NotFound);
		EXPECT_EQ(Storage.Count(), 1);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_DeleteFile", EApiUsageKind::Success), 1u);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, ADuplicateCopiesOnTheServiceByObjectPaths)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		Storage.Seed("a", "content");
		EXPECT_EQ(Storage.Duplicate("save.dat", "SAVE.DAT").Results, std::vector<QNV_EResult>({QNV_NoChange}));

		EXPECT_EQ(Storage.Duplicate("a", "b").Results, std::vector<QNV_EResult>({QNV_Success}));
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Storage.Running, "/datastorage/");
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "POST");
		EXPECT_EQ(Sent[0].Path, "/datastorage/v1/copy");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(Sent[0].Body, "{\"source\":\"" + Storage.Folder() + "/a\",\"target\":\"" + Storage.Folder() + "/b\",\"copyMetadata\":false}");
		ExpectServiceHeaders(Storage, Sent[0]);
		// The copy's metadata comes with the next query, not before.
		EXPECT_EQ(Storage.Count(), 0);
		EXPECT_EQ(Storage.QueryFile("b").Final(), QNV_Success);
		EXPECT_EQ(Storage.Copy("b"), "b|7|9a0364b9e99bb480dd25e1f0284c8555|0");

		// A delete of the destination holds it.
		FDone Deleting;
		FDone Copying;
		Storage.StartDelete(Deleting, "b");
		Storage.StartDuplicate(Copying, "a", "B");
		EXPECT_TRUE(TickUntil(Storage.Running.Handle, [&] { return Deleting.IsFinal() && Copying.IsFinal(); }));
		EXPECT_EQ(Copying.Results, std::vector<QNV_EResult>({QNV_AlreadyPending}));
		EXPECT_EQ(Deleting.Final(), QNV_Success);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_DuplicateFile", EApiUsageKind::InvalidUsage), 1u);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_DuplicateFile", EApiUsageKind::Failure), 1u);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, ARetriedQueryAnnouncesTheRetryThenSucceeds)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage(RetryOn503("DataStorageClient"));
		Storage.Seed("r.sav", "retry");
		Script(Storage.Running, "GET", "/datastorage/v2/access/deployment/{d}/private/{p}/{name*}", R"([{"status":503,"body":"busy"}])");
		EXPECT_EQ(Storage.QueryFile("r.sav").Results, std::vector<QNV_EResult>({QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(LoggedRequests(Storage.Running, Access).size(), 2u);
		StopPlatform(Storage.Running);
	});
}

TEST(PlayerDataStorageMetadataAgainstEmulator, CallsOverTheRateLimitAreRefusedAndCountedAsThrottled)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage("[RateLimiter.DataStorageClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		Storage.Seed("a", "content");
		EXPECT_EQ(Storage.QueryFile("a").Final(), QNV_Success);
		EXPECT_EQ(Storage.QueryFile("a").Results, std::vector<QNV_EResult>({QNV_TooManyRequests}));
		EXPECT_EQ(Storage.Usage(QueryFileApi, EApiUsageKind::Success), 1u);
		EXPECT_EQ(Storage.Usage(QueryFileApi, EApiUsageKind::Throttled), 1u);
		// Whatever the limit leaves to the other operations, a second call of each is over it, and
		// every refusal is counted under its own name.
		const std::vector<QNV_EResult> Deletes = {Storage.Delete("a").Final(), Storage.Delete("a").Final()};
		const std::vector<QNV_EResult> Copies = {Storage.Duplicate("a", "b").Final(), Storage.Duplicate("a", "b").Final()};
		EXPECT_EQ(Deletes[1], QNV_TooManyRequests);
		EXPECT_EQ(Copies[1], QNV_TooManyRequests);
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_DeleteFile", EApiUsageKind::Throttled),
			static_cast<uint32>(std::count(Deletes.begin(), Deletes.end(), QNV_TooManyRequests)));
		EXPECT_EQ(Storage.Usage(u"QNV_PlayerDataStorage_DuplicateFile", EApiUsageKind::Throttled),
			static_cast<uint32>(std::count(Copies.begin(), Copies.end(), QNV_TooManyRequests)));
		StopPlatform(Storage.Running);
	});
}
