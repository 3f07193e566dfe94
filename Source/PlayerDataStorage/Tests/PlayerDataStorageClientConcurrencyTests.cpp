// The player data storage component on a platform of fakes with a cache directory: the file-name
// rule as one table, its configuration, DeleteCache through the C interface (refusals inside the
// call, counted; a started deletion completing on a later tick), the tick forgetting ended
// transfers, and a logout cancelling only that user's transfers.
#include "PlayerDataStorage/PlayerDataStorageClient.h"

#include "CloudStorage/CacheDirectories.h"

#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "HAL/FileManager.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/Filesystem.h"
#include "PlatformTestSupport.h"
#include "TestSupport.h"
#include "qnv_platform.h"
#include "qnv_playerdatastorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

using namespace Zelk::Farlink;
using namespace PlatformTest;
using namespace PlatformFakes;

namespace
{
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out += static_cast<char>(Text[Index]);
	}
	return Out;
}

struct FDeleteCacheRecord
{
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId User = nullptr;
	void* ClientData = nullptr;
};

void QNV_CALL OnDeleteCache(const QNV_PlayerDataStorage_DeleteCacheCallbackInfo* Info)
{
	FDeleteCacheRecord& Record = *static_cast<FDeleteCacheRecord*>(Info->ClientData);
	++Record.Calls;
	Record.Result = Info->ResultCode;
	Record.User = Info->LocalUserId;
	Record.ClientData = Info->ClientData;
}

// The fakes, with this module's component in place of the frame's stand-in (this program links the
// module plainly, without its registration).
class FStorageFactory final : public IComponentFactory
{
public:
#define QNV_FORWARD_CREATE(Name)                                                                                      \
	bool Create##Name(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override          \
	{                                                                                                                 \
		return std::string_view(#Name) == "PlayerDataStorage" ? MakeStorage(Out) : Inner.Create##Name(Platform, Out); \
	}
	QNV_PLATFORM_FACTORY_COMPONENTS(QNV_FORWARD_CREATE)
#undef QNV_FORWARD_CREATE

private:
	static bool MakeStorage(TStrongPtr<IComponent>& Out)
	{
		Out = MakeStrong<FPlayerDataStorageClient>();
		Out->SetSelf(Out);
		return true;
	}

	FFakeComponentFactory Inner;
};

class PlayerDataStorageClientConcurrency : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
		{
			GTEST_SKIP() << "the account-id registry of this process is gone";
		}
		Root = QNVTestTempDirectory() + "/PlayerDataStorageClient";
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
		Options.CacheDirectory = Root.c_str();
		Options.SandboxId = "sandbox-1";
		Platform = Create(Options, std::make_unique<FStorageFactory>());
		ASSERT_TRUE(Platform);
		std::error_code Ignored;
		std::filesystem::remove_all(Narrow(FFileManager::Get().ToExternalWritePath(*Platform->GetCacheDirectory())), Ignored);
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
		Other = ProductUserIdFromString(u"0002ffffeeeeddddccccbbbbaaaa0000");
		NotLoggedIn = ProductUserIdFromString(u"0002999988887777666655554444aaaa");
		ComponentAs<FFakeConnectClient>(Platform->GetConnect())->SetProductUser(User, u"token-1", 3600.0);
		ComponentAs<FFakeConnectClient>(Platform->GetConnect())->SetProductUser(Other, u"token-2", 3600.0);
	}
	void TearDown() override
	{
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	FPlayerDataStorageClient& Client() const { return *ComponentAs<FPlayerDataStorageClient>(Platform->GetPlayerDataStorage()); }
	QNV_HPlayerDataStorage Handle() const { return static_cast<QNV_HPlayerDataStorage>(Platform->GetPlayerDataStorageInterface()); }

	uint32 Usage(const char16_t* Function, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? Analytics->FindUsageMetric(FString(u"PlayerDataStorageClient")) : nullptr;
		return Metric ? Metric->Count(FString(Function), Kind) : 0;
	}

	template <typename TDone>
	bool TickUntil(TDone Done)
	{
		const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		while (!Done())
		{
			if (std::chrono::steady_clock::now() > Deadline)
			{
				return false;
			}
			Platform->Tick();
			std::this_thread::yield();
		}
		return true;
	}

	TStrongPtr<FPlayerDataStorageFileTransferRequest> Request(QNV_ProductUserId Owner, const char16_t* Name, int32 State)
	{
		TStrongPtr<FPlayerDataStorageReadFileRequest> Made = MakeStrong<FPlayerDataStorageReadFileRequest>();
		Made->LocalUserId = Owner;
		Made->FileKey.LocalUserId = Owner;
		Made->FileKey.Filename = FStorageFileName(FString(Name));
		Made->State = State;
		return Made;
	}

	FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"
							 u"[DataStorageClient]\nMaxSimultaneousReads=0\nMaxSimultaneousWrites=12\nAccessLinkDurationSeconds=0\n"};
	std::string Root;
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId Other = nullptr;
	QNV_ProductUserId NotLoggedIn = nullptr;
};
} // namespace

TEST(PlayerDataStorageFileNameTest, TheRuleAsOneTable)
{
	struct FCase
	{
		std::string Name;
		QNV_EResult Result;
		const char* Line;
	};
	const std::string SixtyFour(64, 'a');
	const FCase Cases[] = {
		{SixtyFour, QNV_Success, nullptr},
		{SixtyFour + "a", QNV_PlayerDataStorage_FilenameLengthInvalid, "File name or tag name is too long (exceeds 64)."},
		{"/a", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"a/b", QNV_Success, nullptr},
		{"Save-1_(x)!'.dat", QNV_Success, nullptr},
		{"a b", QNV_PlayerDataStorage_FilenameInvalidChars, "File name or tag name contains invalid code point '0x20' at index '1'."},
		{"a\xC3\xA9", QNV_PlayerDataStorage_FilenameInvalidChars, "File name or tag name contains invalid code point '0xFFFFFFC3' at index '1'."},
		// Segments the file layer would fold: one name would reach another's local copy.
		{"a//b", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"a/./b", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"a/../b", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"..", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"a/", QNV_PlayerDataStorage_FilenameInvalid, "File name or tag name is empty or invalid."},
		{"a..b/.c", QNV_Success, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(FPlayerDataStorageClient::IsValidFileName(Case.Name.c_str()), Case.Result);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVPlayerDataStorage: Error: ") + Case.Line)) << Log.Text();
		}
	}
	FCapturedLogLines Log;
	EXPECT_EQ(FPlayerDataStorageClient::IsValidFileName(nullptr), QNV_PlayerDataStorage_FilenameInvalid);
}

TEST_F(PlayerDataStorageClientConcurrency, NamesItsSectionAndReadsItsConfiguration)
{
	EXPECT_EQ(Narrow(Client().GetName()), "DataStorageClient");
	EXPECT_EQ(Client().GetMaxSimultaneousReads(), 5) << "0 is ignored";
	EXPECT_EQ(Client().GetMaxSimultaneousWrites(), 12);
	EXPECT_EQ(Client().GetAccessLinkDurationSeconds(), 0);
	EXPECT_EQ(Client().GetServiceNames().Num(), 1);
}

TEST_F(PlayerDataStorageClientConcurrency, DeleteCacheRefusalsAreAnsweredInsideTheCallAndCounted)
{
	FDeleteCacheRecord Record;
	const QNV_PlayerDataStorage_DeleteCacheOptions Good{QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST, User};
	EXPECT_EQ(QNV_PlayerDataStorage_DeleteCache(nullptr, &Good, &Record, &OnDeleteCache), QNV_InvalidParameters);
	EXPECT_EQ(QNV_PlayerDataStorage_DeleteCache(Handle(), nullptr, &Record, &OnDeleteCache), QNV_InvalidParameters);
	EXPECT_EQ(QNV_PlayerDataStorage_DeleteCache(Handle(), &Good, &Record, nullptr), QNV_InvalidParameters);
	struct FCase
	{
		const char* Name;
		QNV_PlayerDataStorage_DeleteCacheOptions Options;
		QNV_EResult Result;
		const char* Line;
	};
	const FCase Cases[] = {
		{"version 2", {2, User}, QNV_IncompatibleVersion,
			"Incompatible QNV_PlayerDataStorage_DeleteCache version specified (2), expected range (1 to 1)"},
		{"no user", {1, nullptr}, QNV_InvalidUser,
			"Invalid parameter QNV_PlayerDataStorage_DeleteCacheOptions.LocalUserId reason: is not a valid account id"},
		{"not logged in", {1, NotLoggedIn}, QNV_InvalidAuth,
			"Invalid parameter QNV_PlayerDataStorage_DeleteCacheOptions.LocalUserId reason: is not logged in"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		EXPECT_EQ(QNV_PlayerDataStorage_DeleteCache(Handle(), &Case.Options, &Record, &OnDeleteCache), Case.Result);
		EXPECT_TRUE(Log.Contains(std::string("LogQNVPlayerDataStorage: Error: ") + Case.Line)) << Log.Text();
	}
	for (int Index = 0; Index < 3; ++Index)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Record.Calls, 0) << "a refusal never calls back";
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::InvalidUsage), 3u);
}

TEST_F(PlayerDataStorageClientConcurrency, DeleteCacheEmptiesTheUsersDirectoriesAndCallsBackOnALaterTick)
{
	IFilesystem& Files = Platform->GetFilesystem();
	const FString Cached = GetPlayerDataStorageCachePath(*Platform, User, FString(u"slots/a.sav"));
	const FString Scratch = GetPlayerDataStorageScratchPath(*Platform, User, FString(u"b.sav"));
	const FString OthersCopy = GetPlayerDataStorageCachePath(*Platform, Other, FString(u"a.sav"));
	for (const FString& Path : {Cached, Scratch, OthersCopy})
	{
		ASSERT_TRUE(Files.CreateEmptyFile(Path));
	}
	FDeleteCacheRecord Record;
	const QNV_PlayerDataStorage_DeleteCacheOptions Options{QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST, User};
	ASSERT_EQ(QNV_PlayerDataStorage_DeleteCache(Handle(), &Options, &Record, &OnDeleteCache), QNV_Success);
	EXPECT_EQ(Record.Calls, 0);
	ASSERT_TRUE(TickUntil([&Record] { return Record.Calls != 0; }));
	EXPECT_EQ(Record.Result, QNV_Success);
	EXPECT_EQ(Record.User, User);
	EXPECT_EQ(Record.ClientData, &Record);
	EXPECT_FALSE(Files.FileExists(Cached));
	EXPECT_FALSE(Files.FileExists(Scratch));
	EXPECT_TRUE(Files.FileExists(OthersCopy)) << "only the user's own directories";
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::Success), 1u);
}

TEST_F(PlayerDataStorageClientConcurrency, TickForgetsEndedTransfersAndALogoutCancelsOnlyThatUsers)
{
	const TStrongPtr<FPlayerDataStorageFileTransferRequest> Running = Request(User, u"Running.sav", QNV_PlayerDataStorage_RequestInProgress);
	const TStrongPtr<FPlayerDataStorageFileTransferRequest> Retrying = Request(Other, u"retrying.sav", QNV_OperationWillRetry);
	for (const int32 Ended : {static_cast<int32>(QNV_Canceled), static_cast<int32>(QNV_Success)})
	{
		Client().TrackTransferRequest(Request(User, u"ended.sav", Ended));
	}
	Client().TrackTransferRequest(Running);
	Client().TrackTransferRequest(Retrying);
	Platform->Tick();
	EXPECT_EQ(Client().GetTrackedTransferCount(), 2);
	EXPECT_TRUE(Client().IsTransferInProgress(FString(u"running.SAV"))) << "names compare without regard to case";

	Client().SetThrottlingLimits({100, 200, true});
	Client().OnConnectLoginStatusChanged(User, 2, 0);
	EXPECT_EQ(Running->GetFileRequestState(), QNV_Canceled);
	EXPECT_EQ(Retrying->GetFileRequestState(), QNV_OperationWillRetry) << "another user's transfer goes on";
	EXPECT_EQ(Client().GetTrackedTransferCount(), 0) << "every user's requests are forgotten";
	EXPECT_FALSE(Client().GetThrottlingLimits().bFolderThrottled);
}

TEST_F(PlayerDataStorageClientConcurrency, TheListingAnswersTheClearingPassWithoutRegardToCase)
{
	TArray<FString> Names;
	for (const char16_t* Name : {u"b.sav", u"A.sav", u"dir/C.sav"})
	{
		Names.Add(FString(Name));
	}
	Client().SetListedFiles(User, Names);
	for (const char16_t* Name : {u"a.SAV", u"B.sav", u"DIR/c.sav"})
	{
		EXPECT_TRUE(Client().IsListedInMetadata(User, FString(Name))) << Narrow(FString(Name));
	}
	EXPECT_FALSE(Client().IsListedInMetadata(User, FString(u"d.sav")));
	EXPECT_FALSE(Client().IsListedInMetadata(Other, FString(u"a.sav")));
	Client().OnConnectLoginStatusChanged(User, 2, 0);
	EXPECT_FALSE(Client().IsListedInMetadata(User, FString(u"a.sav"))) << "a logout forgets the user's metadata";
}
