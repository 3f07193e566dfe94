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
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/Filesystem.h"
#include "PlatformTestSupport.h"
#include "TestSupport.h"
#include "qnv_platform.h"
#include "qnv_playerdatastorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>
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
// Each UTF-16 unit is cast to one char, so only ASCII text comes through unchanged. The section
// name and links compared in these tests are ASCII.
std::string Narrow(const FString& Text)
{
	std::string Out;
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		Out += static_cast<char>(Text[Index]);
	}
	return Out;
}

// The address of a record is passed as ClientData, so the record has to outlive the ticks in which
// the callback may still arrive. Its defaults differ from a good outcome: a Result of QNV_Success
// proves that the callback wrote it, and Calls shows a missing or a repeated callback.
struct FDeleteCacheRecord
{
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ProductUserId User = nullptr;
	void* ClientData = nullptr;
};

// Finds its record through ClientData alone, so it needs no global state. It adds to Calls instead
// of setting a flag, which lets a test tell one call from two.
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
// The component list expands this once per name, and for a name X it yields an override CreateX.
// The name is turned into text and compared: "PlayerDataStorage" is built by MakeStorage, while
// another name goes to the same method of Inner. A component added to the list is thus forwarded
// without a change here.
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
		// The component can be handed its own pointer only once a strong pointer owns it, so this
		// has to follow MakeStrong.
		Out->SetSelf(Out);
		return true;
	}

	// Makes the components other than PlayerDataStorage.
	FFakeComponentFactory Inner;
};

// Gives each test a platform of its own with an emptied cache directory, two users with product
// logins (User and Other) and one id without a login. Tests reach the same component in two ways:
// Client() for its C++ methods and Handle() for the C functions.
class PlayerDataStorageClientConcurrency : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// An existing registry is reused, and creation is tried only when there is none. When both
		// give nothing the test is skipped instead of failed. GTEST_SKIP leaves SetUp here, so
		// Platform stays null.
		if (!FAccountIdRegistry::Get() && !FAccountIdRegistry::Create())
		{
			GTEST_SKIP() << "the account-id registry of this process is gone";
		}
		// The options take a bare pointer into Root, so Root is a member and is not changed after
		// this line. A local string would leave the pointer dangling once SetUp returns.
		Root = QNVTestTempDirectory() + "/PlayerDataStorageClient";
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.EncryptionKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
		Options.CacheDirectory = Root.c_str();
		Options.SandboxId = "sandbox-1";
		Platform = Create(Options, std::make_unique<FStorageFactory>());
		// The lines below dereference Platform, so a refused creation has to end SetUp here.
		ASSERT_TRUE(Platform);
		std::error_code Ignored;
		// The path comes from the platform, so files left by an earlier run can be removed only
		// after it is created. The error_code overload reports a failed removal without throwing.
		std::filesystem::remove_all(Narrow(FFileManager::Get().ToExternalWritePath(*Platform->GetCacheDirectory())), Ignored);
		User = ProductUserIdFromString(u"0002aaaabbbbccccddddeeeeffff0000");
		Other = ProductUserIdFromString(u"0002ffffeeeeddddccccbbbbaaaa0000");
		// This id is valid but is not given to the fake connect client below. Calls with it
		// therefore fail with QNV_InvalidAuth, where a null id gives QNV_InvalidUser.
		NotLoggedIn = ProductUserIdFromString(u"0002999988887777666655554444aaaa");
		ComponentAs<FFakeConnectClient>(Platform->GetConnect())->SetProductUser(User, u"token-1", 3600.0);
		ComponentAs<FFakeConnectClient>(Platform->GetConnect())->SetProductUser(Other, u"token-2", 3600.0);
	}
	void TearDown() override
	{
		// GoogleTest runs TearDown even after a skipped or failed SetUp, so Platform can be null
		// here.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	FPlayerDataStorageClient& Client() const { return *ComponentAs<FPlayerDataStorageClient>(Platform->GetPlayerDataStorage()); }
	QNV_HPlayerDataStorage Handle() const { return static_cast<QNV_HPlayerDataStorage>(Platform->GetPlayerDataStorageInterface()); }

	// Reads one counter of the usage metric: the function name as recorded, and the kind of use. A
	// missing analytics component or metric reads as 0, so the counts above zero that the tests
	// expect also prove that the metric exists.
	uint32 Usage(const char16_t* Function, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::PlayerDataStorage) : nullptr;
		return Metric ? Metric->Count(FString(u"PlayerDataStorageClient"), FString(Function), Kind) : 0;
	}

	// Done is tested before the first tick, so a condition that already holds costs no tick. After
	// 60 seconds the result is false, which the callers turn into a failed assertion instead of a
	// hang. The deadline uses the steady clock, which a change of the system time does not move.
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
			// Lets other threads run between ticks instead of spinning through them.
			std::this_thread::yield();
		}
		return true;
	}

	// Builds a read request without starting a transfer. State is written directly, so a test can
	// place a request at the exact point it needs: running, waiting to retry or ended. The owner
	// goes into the request and into its file key.
	TStrongPtr<FPlayerDataStorageFileTransferRequest> Request(QNV_ProductUserId Owner, const char16_t* Name, int32 State)
	{
		TStrongPtr<FPlayerDataStorageReadFileRequest> Made = MakeStrong<FPlayerDataStorageReadFileRequest>();
		Made->LocalUserId = Owner;
		Made->FileKey.LocalUserId = Owner;
		Made->FileKey.Filename = FStorageFileName(FString(Name));
		Made->State = State;
		return Made;
	}

	// A record as a query answer makes it: with the metadata when Hash is set, links an hour long.
	FPlayerDataStorageFileMetadata Record(const char16_t* Name, int32 Size, const char* Hash, int64 LastModified) const
	{
		FPlayerDataStorageFileMetadata Made;
		Made.Key.LocalUserId = User;
		Made.Key.Filename = FStorageFileName(FString(Name));
		// The hash decides what kind of record this is. Without one, Size and LastModified are
		// ignored and the fields keep their defaults, as in an answer that brings links alone.
		Made.bIsComplete = Hash != nullptr;
		if (Hash)
		{
			Made.FileSizeBytes = Size;
			// Sizes of 44 or less give 0 instead of a negative number. Size 1044 gives 1000, 45
			// gives 1, and both 44 and 10 give 0.
			Made.UnencryptedSizeBytes = Size >= 45 ? Size - 44 : 0;
			Made.MD5Hash.AppendAnsiChars(Hash, static_cast<int32>(std::strlen(Hash)));
			Made.LastModified = LastModified;
		}
		Made.ReceivedAt = CachedUtcNowTicks();
		// A second is 10,000,000 ticks, so an hour is 3600 * 10,000,000 = 36,000,000,000 ticks.
		// That exceeds 32 bits, hence the LL on both factors.
		Made.ReadLink = {FString(u"https://links.invalid/read"), Made.ReceivedAt + 3600LL * 10000000LL};
		Made.WriteLink = {FString(u"https://links.invalid/write"), Made.ReceivedAt + 3600LL * 10000000LL};
		return Made;
	}

	// Returns null when the copy fails, because EXPECT_EQ records the failure and goes on; callers
	// check for null before they read. The caller owns the copy and has to release it.
	QNV_PlayerDataStorage_FileMetadata* CopyByName(QNV_ProductUserId Owner, const char* Name) const
	{
		const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions Options{1, Owner, Name};
		QNV_PlayerDataStorage_FileMetadata* Copy = nullptr;
		EXPECT_EQ(QNV_PlayerDataStorage_CopyFileMetadataByFilename(Handle(), &Options, &Copy), QNV_Success);
		return Copy;
	}

	// Walks the indexes from 0 until a copy is refused, which happens at the index equal to the
	// count. That last call is itself recorded as an invalid use, so a test that checks usage
	// counts has to allow for it.
	std::vector<std::string> Names(QNV_ProductUserId Owner) const
	{
		std::vector<std::string> Out;
		for (uint32_t Index = 0;; ++Index)
		{
			const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions Options{1, Owner, Index};
			QNV_PlayerDataStorage_FileMetadata* Copy = nullptr;
			if (QNV_PlayerDataStorage_CopyFileMetadataAtIndex(Handle(), &Options, &Copy) != QNV_Success)
			{
				return Out;
			}
			// The name is copied into a std::string before the release frees the text it points
			// to.
			Out.emplace_back(Copy->Filename);
			QNV_PlayerDataStorage_FileMetadata_Release(Copy);
		}
	}

	// Being a member, the configuration is in place before SetUp creates the platform, and being
	// declared before Platform it is destroyed after it. The 0 for reads is there to be ignored.
	// The 3600 seconds are the age limit that the link tests work against.
	FScopedTestConfig Config{u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"
							 u"[DataStorageClient]\nMaxSimultaneousReads=0\nMaxSimultaneousWrites=12\nAccessLinkDurationSeconds=3600\n"};
	std::string Root;
	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId Other = nullptr;
	QNV_ProductUserId NotLoggedIn = nullptr;
};
} // namespace

// A plain TEST without the fixture, because IsValidFileName is static and needs no platform. A row
// with a null Line checks the result alone.
TEST(PlayerDataStorageFileNameTest, TheRuleAsOneTable)
{
	struct FCase
	{
		// An owned string, since two of the rows are built from SixtyFour at run time.
		std::string Name;
		QNV_EResult Result;
		const char* Line;
	};
	// The parentheses matter: braces would select the initializer list and give the two characters
	// "@a". With 64 letters the name is at the limit and accepted, and one more letter gives 65
	// and QNV_PlayerDataStorage_FilenameLengthInvalid.
	const std::string SixtyFour(64, 'a');
	// The index in a message counts bytes from 0, so the space in "a b" is at 1. The byte 0xC3 is
	// -61 as a signed char and widens to 0xFFFFFFC3, which is why the expected text shows eight
	// digits. An empty name counts as invalid, not as a length error. Dots are refused where they
	// make up a whole segment, so "a..b/.c" passes.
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
		// A new capture for each row, so that a line logged for one name cannot satisfy the check
		// of the next.
		FCapturedLogLines Log;
		EXPECT_EQ(FPlayerDataStorageClient::IsValidFileName(Case.Name.c_str()), Case.Result);
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVPlayerDataStorage: Error: ") + Case.Line)) << Log.Text();
		}
	}
	FCapturedLogLines Log;
	// A null name gets the same answer as an empty one and is not dereferenced.
	EXPECT_EQ(FPlayerDataStorageClient::IsValidFileName(nullptr), QNV_PlayerDataStorage_FilenameInvalid);
}

// The values come from the fixture's Config. The 0 for reads is replaced by 5, while 12 and 3600
// are taken as written.
TEST_F(PlayerDataStorageClientConcurrency, NamesItsSectionAndReadsItsConfiguration)
{
	// This name is also the section that Config fills, "[DataStorageClient]". Were the two to
	// differ, the values checked below would not be read.
	EXPECT_EQ(Narrow(Client().GetName()), "DataStorageClient");
	EXPECT_EQ(Client().GetMaxSimultaneousReads(), 5) << "0 is ignored";
	EXPECT_EQ(Client().GetMaxSimultaneousWrites(), 12);
	EXPECT_EQ(Client().GetAccessLinkDurationSeconds(), 3600);
	EXPECT_EQ(Client().GetServiceNames().Num(), 1);
}

// One Record serves all the calls, so a stray callback from any of them would show in Calls. Six
// calls are refused but the usage count ends at 3, which matches the three table rows and leaves
// out the three calls with a null handle, null options or null callback.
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
	// Each row differs from the accepted options in one point: the version, a missing user, or a
	// user without a login. The result and the logged reason can therefore be put down to that
	// point.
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
	// A few ticks give a late callback its chance to arrive before Calls is checked.
	for (int Index = 0; Index < 3; ++Index)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Record.Calls, 0) << "a refusal never calls back";
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::InvalidUsage), 3u);
}

// Creates one file in the user's cache, one in the user's scratch directory and one in another
// user's cache, then deletes the first user's cache. The nested name "slots/a.sav" shows that
// subdirectories are emptied too.
TEST_F(PlayerDataStorageClientConcurrency, DeleteCacheEmptiesTheUsersDirectoriesAndCallsBackOnALaterTick)
{
	IFilesystem& Files = Platform->GetFilesystem();
	const FString Cached = GetPlayerDataStorageCachePath(*Platform, User, FString(u"slots/a.sav"));
	const FString Scratch = GetPlayerDataStorageScratchPath(*Platform, User, FString(u"b.sav"));
	// This file is the control: a deletion that reached beyond the user's own directories would
	// remove it as well.
	const FString OthersCopy = GetPlayerDataStorageCachePath(*Platform, Other, FString(u"a.sav"));
	for (const FString& Path : {Cached, Scratch, OthersCopy})
	{
		ASSERT_TRUE(Files.CreateEmptyFile(Path));
	}
	FDeleteCacheRecord Record;
	const QNV_PlayerDataStorage_DeleteCacheOptions Options{QNV_PLAYERDATASTORAGE_DELETECACHE_API_LATEST, User};
	ASSERT_EQ(QNV_PlayerDataStorage_DeleteCache(Handle(), &Options, &Record, &OnDeleteCache), QNV_Success);
	// Checked before the first tick: the call has reported that the deletion started, but its
	// callback has not run.
	EXPECT_EQ(Record.Calls, 0);
	// The files are looked at only after the callback, since before it the deletion may still be
	// under way.
	ASSERT_TRUE(TickUntil([&Record] { return Record.Calls != 0; }));
	EXPECT_EQ(Record.Result, QNV_Success);
	EXPECT_EQ(Record.User, User);
	EXPECT_EQ(Record.ClientData, &Record);
	EXPECT_FALSE(Files.FileExists(Cached));
	EXPECT_FALSE(Files.FileExists(Scratch));
	EXPECT_TRUE(Files.FileExists(OthersCopy)) << "only the user's own directories";
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_DeleteCache", EApiUsageKind::Success), 1u);
}

// Four requests are tracked and two of them have ended, so one tick leaves 2. A logout then
// removes the user's own request and leaves 1, and the second user's logout leaves 0.
TEST_F(PlayerDataStorageClientConcurrency, TickForgetsEndedTransfersAndALogoutCancelsOnlyThatUsers)
{
	// The test keeps its own pointers to these two requests, so their states can still be read
	// after the client has dropped them.
	const TStrongPtr<FPlayerDataStorageFileTransferRequest> Running = Request(User, u"Running.sav", QNV_PlayerDataStorage_RequestInProgress);
	// A request waiting to retry has not ended. The tick has to keep it, just like the one in
	// progress.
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

	// The first number is MaxFileSizeBytes, so the logout has to bring 100 back to 0 for User
	// while Other keeps 300.
	Client().SetThrottlingLimits(User, {100, 200, true});
	Client().SetThrottlingLimits(Other, {300, 400, true});
	Client().OnConnectLoginStatusChanged(User, 2, 0);
	EXPECT_EQ(Running->GetFileRequestState(), QNV_Canceled);
	EXPECT_EQ(Retrying->GetFileRequestState(), QNV_OperationWillRetry) << "another user's transfer goes on";
	// No tick runs between the logout and this check, so the logout itself stops tracking the
	// canceled request.
	EXPECT_EQ(Client().GetTrackedTransferCount(), 1) << "the other user's request is still tracked";
	EXPECT_TRUE(Client().IsTransferInProgress(FString(u"retrying.sav")));
	EXPECT_FALSE(Client().GetThrottlingLimits(User).bFolderThrottled);
	EXPECT_EQ(Client().GetThrottlingLimits(User).MaxFileSizeBytes, 0);
	EXPECT_TRUE(Client().GetThrottlingLimits(Other).bFolderThrottled) << "only the departing user's limits reset";
	EXPECT_EQ(Client().GetThrottlingLimits(Other).MaxFileSizeBytes, 300);

	// The other user's own logout still cancels its transfer, which it could not were it forgotten.
	Client().OnConnectLoginStatusChanged(Other, 2, 0);
	EXPECT_EQ(Retrying->GetFileRequestState(), QNV_Canceled);
	EXPECT_EQ(Client().GetTrackedTransferCount(), 0);
}

// Merges several answers for one user in turn. A record with metadata is stored whole. One with
// links alone updates the links of an entry that already has metadata, while an entry without
// metadata is replaced entirely. Later steps build on what the earlier ones left in the cache.
TEST_F(PlayerDataStorageClientConcurrency, AnswersMergeByNameAndAnIncompleteAnswerOnlyRefreshesLinks)
{
	const int64 Now = CachedUtcNowTicks();
	// Starts at -1 so that a count which was not written cannot pass for a real one.
	int32 Count = -1;
	// The records are given in the order b, A, dir/C, so the sorted list below cannot simply be
	// the order of arrival. dir/C.sav has no hash and is therefore incomplete, yet it counts and
	// is listed.
	EXPECT_EQ(Client().MergeQueryAnswer(User,
				  {Record(u"b.sav", 1044, "hash-b", Now - 10), Record(u"A.sav", 44, "hash-a", Now), Record(u"dir/C.sav", 0, nullptr, Now)},
				  {100, 200, true}, false, false, Count),
		QNV_Success);
	EXPECT_EQ(Count, 3);
	EXPECT_TRUE(Client().GetThrottlingLimits(User).bFolderThrottled);
	EXPECT_FALSE(Client().GetThrottlingLimits(Other).bFolderThrottled) << "one user's answer says nothing of another's folder";
	EXPECT_EQ(Names(User), (std::vector<std::string>{"A.sav", "b.sav", "dir/C.sav"})) << "sorted without regard to case";

	// Links only for b.sav: its metadata stays, its links change. Anything replaces dir/C.sav.
	FPlayerDataStorageFileMetadata LinksOnly = Record(u"B.SAV", 0, nullptr, Now);
	// A changed address in the read link makes it visible below which link the cache holds.
	LinksOnly.ReadLink.Url = FString(u"https://links.invalid/new-read");
	{
		FCapturedLogLines Log;
		// The merge returns QNV_NotFound with a count of 0 because no item brought usable
		// metadata. The new links are stored all the same, as the checks on b.sav show.
		EXPECT_EQ(Client().MergeQueryAnswer(User, {LinksOnly}, {}, false, true, Count), QNV_NotFound);
		EXPECT_EQ(Count, 0);
		EXPECT_TRUE(Log.Contains("LogQNVPlayerDataStorage: Warning: All returned metadata items were ignored.")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVPlayerDataStorage: Warning: Querying file failed, got 0 results."));
	}
	QNV_PlayerDataStorage_FileMetadata* Copy = CopyByName(User, "b.sav");
	ASSERT_NE(Copy, nullptr);
	// The values from the first answer: 1044 bytes as stored and 1044 - 44 = 1000 unencrypted. The
	// size of 0 in the links-only record must not overwrite them.
	EXPECT_EQ(Copy->FileSizeBytes, 1044u);
	EXPECT_EQ(Copy->UnencryptedSizeBytes, 1000u);
	EXPECT_STREQ(Copy->MD5Hash, "hash-b");
	EXPECT_STREQ(Copy->Filename, "b.sav") << "the name as cached";
	QNV_PlayerDataStorage_FileMetadata_Release(Copy);
	const TMaybe<FPlayerDataStorageFileMetadata> Cached = Client().GetCachedMetadata(User, FString(u"b.sav"));
	ASSERT_TRUE(Cached.HasValue()) << "a duration of 3600 s and unexpired links";
	EXPECT_EQ(Narrow(Cached.Get().ReadLink.Url), "https://links.invalid/new-read");
	// Here the cached entry is still incomplete, so the answer replaces everything, even the
	// spelling of the name. Compare b.sav above, which kept its cached spelling when "B.SAV" came
	// in.
	EXPECT_EQ(Client().MergeQueryAnswer(User, {Record(u"DIR/c.sav", 2000, "hash-c", Now)}, {}, false, true, Count), QNV_Success);
	Copy = CopyByName(User, "dir/c.sav");
	ASSERT_NE(Copy, nullptr);
	EXPECT_STREQ(Copy->Filename, "DIR/c.sav") << "an incomplete entry takes the whole answer";
	QNV_PlayerDataStorage_FileMetadata_Release(Copy);
	// The later answers passed {} as limits, which clears the flag that the first answer had set.
	EXPECT_FALSE(Client().GetThrottlingLimits(User).bFolderThrottled) << "every answer sets the limits";

	// The clearing pass sees the same names, and a logout forgets them.
	EXPECT_TRUE(Client().IsListedInMetadata(User, FString(u"a.SAV")));
	EXPECT_FALSE(Client().IsListedInMetadata(User, FString(u"d.sav")));
	EXPECT_FALSE(Client().IsListedInMetadata(Other, FString(u"a.sav")));
	Client().OnConnectLoginStatusChanged(User, 2, 0);
	EXPECT_FALSE(Client().IsListedInMetadata(User, FString(u"a.sav")));
}

// Checks the count and the two copy calls on a cache of two files, then adds up their usage
// counters. The order of the calls is free, but adding or removing one changes the totals at the
// end.
TEST_F(PlayerDataStorageClientConcurrency, CountAndCopyCallsAsOneTable)
{
	int32 Count = 0;
	ASSERT_EQ(Client().MergeQueryAnswer(User, {Record(u"save.dat", 1044, "h1", 0), Record(u"z.dat", 10, "h2", 0)}, {}, false, false, Count),
		QNV_Success);
	int32_t Counted = -1;
	const QNV_PlayerDataStorage_GetFileMetadataCountOptions CountOptions{1, User};
	EXPECT_EQ(QNV_PlayerDataStorage_GetFileMetadataCount(Handle(), &CountOptions, &Counted), QNV_Success);
	EXPECT_EQ(Counted, 2);
	const QNV_PlayerDataStorage_GetFileMetadataCountOptions OtherOptions{1, Other};
	EXPECT_EQ(QNV_PlayerDataStorage_GetFileMetadataCount(Handle(), &OtherOptions, &Counted), QNV_Success);
	// The same variable held 2 a moment ago, so the 0 was written by this call: a user without
	// answers gives success and zero, not an error.
	EXPECT_EQ(Counted, 0) << "a user never queried";
	EXPECT_EQ(QNV_PlayerDataStorage_GetFileMetadataCount(Handle(), &CountOptions, nullptr), QNV_InvalidParameters);

	struct FCase
	{
		const char* Name;
		QNV_ProductUserId Owner;
		uint32_t Index;
		QNV_EResult Result;
		const char* Line;
	};
	// The index is unsigned in the C interface, so -1 arrives as 4294967295 and is still reported
	// as negative. Index 2 is the first one past the end of two files. Errors and warnings are
	// mixed here, so each Line carries its own severity.
	const FCase AtIndex[] = {
		{"first", User, 0, QNV_Success, nullptr},
		{"-1", User, static_cast<uint32_t>(-1), QNV_NotFound,
			"Error: Invalid parameter QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions.Index reason: cannot be negative"},
		{"the count", User, 2, QNV_NotFound,
			"Warning: Attempted to copy file metadata with index bigger than number of files. RequestedIndex=[2], NumberOfFiles=[2]"},
		{"never queried", Other, 0, QNV_NotFound, "Warning: File metadata not found. RequestedIndex=[0]"},
		{"not logged in", NotLoggedIn, 0, QNV_InvalidAuth,
			"Error: Invalid parameter QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions.LocalUserId reason: is not logged in"},
	};
	for (const FCase& Case : AtIndex)
	{
		SCOPED_TRACE(Case.Name);
		FCapturedLogLines Log;
		const QNV_PlayerDataStorage_CopyFileMetadataAtIndexOptions Options{1, Case.Owner, Case.Index};
		QNV_PlayerDataStorage_FileMetadata* Copy = nullptr;
		EXPECT_EQ(QNV_PlayerDataStorage_CopyFileMetadataAtIndex(Handle(), &Options, &Copy), Case.Result);
		// A failed copy has to leave the pointer null, which makes the release at the end of the
		// loop harmless.
		EXPECT_EQ(Copy != nullptr, Case.Result == QNV_Success);
		if (Copy)
		{
			EXPECT_STREQ(Copy->Filename, "save.dat");
			// The copy carries its own version, 3, although the options were sent as version 1.
			EXPECT_EQ(Copy->ApiVersion, 3);
			// Ticks count from the start of year 1, which lies 719,162 days before the Unix epoch:
			// 719,162 * 86,400 = 62,135,596,800 seconds.
			EXPECT_EQ(Copy->LastModifiedTime, -62135596800LL) << "0 ticks";
		}
		if (Case.Line)
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVPlayerDataStorage: ") + Case.Line)) << Log.Text();
		}
		QNV_PlayerDataStorage_FileMetadata_Release(Copy);
	}

	// The lookup ignores case, so "SAVE.DAT" finds "save.dat". The name rule comes before the
	// lookup: "a/../z.dat" is refused although "z.dat" is in the cache.
	const struct
	{
		const char* Filename;
		QNV_EResult Result;
	} ByName[] = {
		{"SAVE.DAT", QNV_Success},
		{"missing.dat", QNV_NotFound},
		{"a b", QNV_PlayerDataStorage_FilenameInvalidChars},
		{"a/../z.dat", QNV_PlayerDataStorage_FilenameInvalid},
	};
	for (const auto& Case : ByName)
	{
		SCOPED_TRACE(Case.Filename);
		const QNV_PlayerDataStorage_CopyFileMetadataByFilenameOptions Options{1, User, Case.Filename};
		QNV_PlayerDataStorage_FileMetadata* Copy = nullptr;
		EXPECT_EQ(QNV_PlayerDataStorage_CopyFileMetadataByFilename(Handle(), &Options, &Copy), Case.Result);
		EXPECT_EQ(Copy != nullptr, Case.Result == QNV_Success);
		QNV_PlayerDataStorage_FileMetadata_Release(Copy);
	}
	QNV_PlayerDataStorage_FileMetadata_Release(nullptr);
	// By index, one row succeeds and four fail. By name three fail, and a missing file counts as
	// an invalid use there too. Of the three count calls, the one with a null output is not a
	// success, which leaves 2.
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_CopyFileMetadataAtIndex", EApiUsageKind::Success), 1u);
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_CopyFileMetadataAtIndex", EApiUsageKind::InvalidUsage), 4u);
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_CopyFileMetadataByFilename", EApiUsageKind::InvalidUsage), 3u);
	EXPECT_EQ(Usage(u"QNV_PlayerDataStorage_GetFileMetadataCount", EApiUsageKind::Success), 2u);
}

// Starts from a usable record and alters one property per row, so each refusal has a single cause.
TEST_F(PlayerDataStorageClientConcurrency, LinksAreUsableOnlyWhilePresentUnexpiredAndYoungerThanTheDuration)
{
	const int64 Now = CachedUtcNowTicks();
	// The last row expires two hours from now and is refused for its age alone: 3600 seconds
	// equals the configured duration, so the limit itself is already too old.
	const struct
	{
		const char* Name;
		int64 ReceivedAgo;
		int64 ExpiresIn;
		bool bReadLink;
		bool bUsable;
	} Cases[] = {
		{"fresh", 0, 600, true, true},
		{"expired", 0, -1, true, false},
		{"no read link", 0, 600, false, false},
		{"received an hour ago", 3600, 7200, true, false},
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FPlayerDataStorageFileMetadata Metadata = Record(u"a.sav", 100, "h", 0);
		Metadata.ReceivedAt = Now - Case.ReceivedAgo * 10000000LL;
		// Both links get the same expiry. For example, 600 seconds become 6,000,000,000 ticks
		// after Now, and -1 puts the expiry one second in the past.
		Metadata.ReadLink.ExpiresAt = Metadata.WriteLink.ExpiresAt = Now + Case.ExpiresIn * 10000000LL;
		if (!Case.bReadLink)
		{
			// An empty address on the read link is enough to make the pair unusable, although the
			// write link is still there.
			Metadata.ReadLink.Url = FString();
		}
		EXPECT_EQ(Client().AreLinksUsable(Metadata), Case.bUsable);
	}
}

namespace
{
struct FQueryDone
{
	int Calls = 0;
	QNV_EResult Result = QNV_UnexpectedError;
};

// Like OnDeleteCache, this finds its record through ClientData and counts the calls, so the test
// can wait for Calls to leave 0.
void QNV_CALL OnQueryDone(const QNV_PlayerDataStorage_QueryFileCallbackInfo* Info)
{
	FQueryDone& Done = *static_cast<FQueryDone*>(Info->ClientData);
	++Done.Calls;
	Done.Result = Info->ResultCode;
}
} // namespace

// The service routes on "deployment/<D>/private/<P>/<name>" with each "/" a separator: a product
// user id that holds one would name another folder, so the request is refused before anything is
// sent. (A deployment id never gets that far: the platform refuses it at creation.)
TEST_F(PlayerDataStorageClientConcurrency, AUserIdHoldingASlashRefusesTheRequest)
{
	// Valid options with the deployment id alone changed, so the refused creation can be put down
	// to the slash. The fixture's own platform stays up and is used for the rest of the test.
	QNV_Platform_Options Options = ValidPlatformOptions();
	Options.DeploymentId = "dep/other";
	EXPECT_FALSE(Create(Options, std::make_unique<FStorageFactory>()));

	const QNV_ProductUserId Slashed = ProductUserIdFromString(u"0002aaaabbbb/ccccddddeeeeffff00");
	// The id is given a login, so the query gets past the login check and is refused for its text.
	ComponentAs<FFakeConnectClient>(Platform->GetConnect())->SetProductUser(Slashed, u"token-3", 3600.0);
	FCapturedLogLines Lines;
	FQueryDone Done;
	const QNV_PlayerDataStorage_QueryFileOptions Query{1, Slashed, "save.dat"};
	QNV_PlayerDataStorage_QueryFile(Handle(), &Query, &Done, &OnQueryDone);
	// Unlike DeleteCache, this function returns nothing, so the refusal arrives through the
	// callback and the test has to tick for it.
	ASSERT_TRUE(TickUntil([&] { return Done.Calls > 0; }));
	EXPECT_EQ(Done.Result, QNV_InvalidParameters);
	EXPECT_TRUE(Lines.Contains(
		"LogQNVPlayerDataStorage: Error: Refused a storage request: the deployment id or the product user id is empty or holds \"/\", which would name another folder."))
		<< Lines.Text();
}
