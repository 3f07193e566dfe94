// What the data-storage backend refuses, through the C interface: the folder's announced limits,
// held per player, the library's own checks before an upload and the backend's refusal of what got
// past them, names the backend does not store, and a locked file. One scenario per process.
#include "PlayerDataStorageTransferSupport.h"

#include <string>
#include <vector>

using namespace PlayerDataStorageEmulator;

namespace
{
void SetLimits(const FStorage& Storage, const std::string& Members)
{
	ServiceCall(Storage.Running, "datastorage/throttling",
		"{\"deployment\":\"" + Storage.Deployment() + "\",\"user\":\"" + UserText(Storage.User) + "\"," + Members + "}");
}
} // namespace

// One player's folder limits hold for that player only: another's reads and writes take their own
// folder's, and the first player's logout resets only the first player's.
TEST(PlayerDataStorageLimitsAgainstEmulator, FolderLimitsHoldForTheirOwnPlayerOnly)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		FOtherPlayer Other(Storage);
		const std::vector<uint8> Data = Payload(500, 21);
		Other.Transfers.SeedBytes("theirs.sav", Other.Transfers.Encoded(Payload(10, 22)));
		// The other player knows its file, and its own folder's limits, before the first player's answer.
		EXPECT_EQ(Other.Storage.QueryFile("theirs.sav").Final(), QNV_Success);

		SetLimits(Storage, R"("folderThrottled":true,"maxFileSizeBytes":100)");
		EXPECT_EQ(Storage.QueryFileList().Final(), QNV_NotFound);
		EXPECT_EQ(Transfers.Write("mine.sav", Data).Done.Results, std::vector<QNV_EResult>({QNV_PlayerDataStorage_UserThrottled}));

		const FTransfer Written = Other.Transfers.Write("theirs.sav", Data);
		EXPECT_EQ(Written.Done.Results, std::vector<QNV_EResult>({QNV_Success})) << "neither the throttling nor the size limit is theirs";
		EXPECT_EQ(Other.Transfers.Read("theirs.sav").Received, Data);
		Other.Forget();
		StopPlatform(Storage.Running);
	});
}

// Limits the library learns with the write's own query stop it before the upload, with the
// game's results for them; a limit the library cannot see (the folder's file count) is the
// backend's refusal of the upload, and nothing is stored.
TEST(PlayerDataStorageLimitsAgainstEmulator, UploadsPastTheFoldersLimitsAreRefused)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		Transfers.SeedBytes("kept.sav", Transfers.Encoded(Payload(10, 31)));
		const struct
		{
			const char* Limits;
			const char* Name;
			size_t Size;
			QNV_EResult Expected;
			size_t Uploads;
		} Cases[] = {
			{R"("maxFileSizeBytes":100)", "large.sav", 5000, QNV_PlayerDataStorage_FileSizeTooLarge, 0},
			{R"("maxFileCount":1)", "one-too-many.sav", 10, QNV_LimitExceeded, 1},
			{R"("maxFileCount":1)", "kept.sav", 10, QNV_Success, 1},
			// Learnt with the write's own query: the upload would be refused.
			{R"("folderThrottled":true)", "throttled.sav", 10, QNV_PlayerDataStorage_UserThrottled, 0},
		};
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			SetLimits(Storage, Case.Limits);
			ClearRequestLog(Storage.Running);
			const std::vector<uint8> Data = Payload(Case.Size, 32);
			EXPECT_EQ(Transfers.Write(Case.Name, Data).Done.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Transfers.LinkRequests("PUT").size(), Case.Uploads);
			const std::string Listing = ControlCall(Storage.Running, "service/datastorage/files");
			EXPECT_EQ(Listing.find(Storage.Folder() + "/" + Case.Name) != std::string::npos, std::string(Case.Name) == "kept.sav") << Listing;
		}
		StopPlatform(Storage.Running);
	});
}

// Names the backend would refuse never leave: the library's own rule refuses them first.
TEST(PlayerDataStorageLimitsAgainstEmulator, NamesTheBackendRefusesAreRefusedBeforeTheyLeave)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		FTransfers Transfers{Storage};
		const std::string Long(5000, 'n');
		const struct
		{
			std::string Name;
			QNV_EResult Expected;
		} Cases[] = {
			{Long, QNV_PlayerDataStorage_FilenameLengthInvalid},
			{"tab\there", QNV_PlayerDataStorage_FilenameInvalidChars},
			{"del\x7f", QNV_PlayerDataStorage_FilenameInvalidChars},
		};
		for (const auto& Case : Cases)
		{
			SCOPED_TRACE(Case.Name.substr(0, 10));
			EXPECT_EQ(Storage.QueryFile(Case.Name.c_str()).Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Transfers.Write(Case.Name.c_str(), Payload(10, 33)).Done.Results, std::vector<QNV_EResult>({Case.Expected}));
			EXPECT_EQ(Storage.Delete(Case.Name.c_str()).Results, std::vector<QNV_EResult>({Case.Expected}));
		}
		EXPECT_TRUE(LoggedRequests(Storage.Running, "/datastorage/").empty());
		StopPlatform(Storage.Running);
	});
}

// A delete of, or a copy onto, a file another holder has locked ends as the backend's refusal of
// access; with the lock neither changes anything.
TEST(PlayerDataStorageLimitsAgainstEmulator, ALockedFileRefusesDeleteAndCopyAsAccessDenied)
{
	EXPECT_SCENARIO([] {
		FStorage Storage = StartStorage();
		Storage.Seed("source.sav", "source");
		ServiceCall(Storage.Running, "datastorage/seed",
			"{\"deployment\":\"" + Storage.Deployment() + "\",\"user\":\"" + UserText(Storage.User)
				+ "\",\"name\":\"locked.sav\",\"text\":\"held\",\"lock\":\"other-holder\"}");
		EXPECT_EQ(Storage.Delete("locked.sav").Results, std::vector<QNV_EResult>({QNV_AccessDenied}));
		EXPECT_EQ(Storage.Duplicate("source.sav", "locked.sav").Results, std::vector<QNV_EResult>({QNV_AccessDenied}));
		const std::string Listing = ControlCall(Storage.Running, "service/datastorage/files");
		EXPECT_NE(Listing.find("\"text\": \"held\""), std::string::npos) << Listing;
		StopPlatform(Storage.Running);
	});
}
