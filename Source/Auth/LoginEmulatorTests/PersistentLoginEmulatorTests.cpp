// The persistent login against the backend emulator: a grant holding "offline_access" leaves a
// sealed item in the private store, a later process logs in with it, the backend's answers decide
// whether it stays, and QNV_Auth_DeletePersistentAuth removes it and revokes its token. The
// scenarios of one test share a user data directory, so each later process finds what the earlier
// one stored.
#include "EmulatorFetch.h"
#include "JsonKeychainTokenStore.h"
#include "LoginEmulatorSupport.h"
#include "PersistentAuthSupport.h"


#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace LoginEmulatorSupport;
using namespace Zelk::Farlink;

namespace
{
// The data directory the test's processes share, removed when the test ends. The test's process
// chooses it; the scenario processes it starts inherit it, with the id it ends in.
struct FSharedDataHome
{
	FSharedDataHome()
	{
		const char* Tmp = std::getenv("QNV_TEST_TMP");
		const std::string Base = std::string(Tmp ? Tmp : "/tmp") + "/login-data-shared-";
		const char* Current = std::getenv("XDG_DATA_HOME");
		const bool bInherited = Current && std::string(Current).rfind(Base, 0) == 0;
		if (!bInherited)
		{
			// Named by the test process's id, which an earlier process may have had and left behind.
			std::error_code Ignored;
			std::filesystem::remove_all(Base + std::to_string(getpid()), Ignored);
		}
		Root = UsePrivateDataHome(bInherited ? std::string(Current) : Base + std::to_string(getpid()));
		Id = Root.substr(Base.size());
	}
	~FSharedDataHome()
	{
		std::error_code Ignored;
		std::filesystem::remove_all(Root, Ignored);
		unsetenv("XDG_DATA_HOME");
	}
	std::string Root;
	std::string Id;
};

std::string KeychainDirectory()
{
	return std::string(std::getenv("XDG_DATA_HOME")) + "/qnvsdk/Library/Keychain";
}

uint32_t ModeOf(const std::string& Path)
{
	struct stat Status;
	return stat(Path.c_str(), &Status) == 0 ? (Status.st_mode & 0777) : 0xFFFFFFFF;
}

// The whole life of a persistent login with the account service's own tokens, which it rotates at
// every refresh: log in with "offline_access", refresh, release, start again, log in persistently.
TEST(PersistentLoginAgainstEmulator, TheRotatedRefreshTokenIsKeptAndALaterProcessLogsInWithIt)
{
	FSharedDataHome DataHome;
	const std::string Names = "persist-" + DataHome.Id;
	EXPECT_SCENARIO([&] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		AccountService(Running, "reset", "{}");
		// The service grants offline access; the first account's grant lives long.
		AccountService(Running, "grants/answer", "{\"scope\": \"" + OfflineScope + "\", \"expires_in\": 7200}");
		FLoginRecorder Recorder;
		LogInAccount(Running, Recorder, Names + "-other");
		const FCopiedToken Other = CopyToken(Running, Recorder.Account);
		std::string Stored;
		EXPECT_EQ(StoredToken(Stored), QNV_Success);
		EXPECT_EQ(Stored, Other.Refresh);

		const std::string Directory = KeychainDirectory();
		EXPECT_EQ(ModeOf(Directory), 0700u);
		EXPECT_EQ(ModeOf(Directory + "/key"), 0600u);
		std::vector<std::string> Items;
		for (const std::filesystem::directory_entry& Entry : std::filesystem::directory_iterator(Directory))
		{
			if (Entry.path().filename() != "key")
			{
				Items.push_back(Entry.path().string());
			}
		}
		ASSERT_EQ(Items.size(), 1u);
		EXPECT_EQ(ModeOf(Items[0]), 0600u);
		std::ifstream File(Items[0], std::ios::binary);
		const std::string Bytes((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
		EXPECT_EQ(Bytes.find(Other.Refresh), std::string::npos);
		EXPECT_EQ(Bytes.find("accessToken"), std::string::npos);

		// A newer grant replaces the item; its token lives 7 seconds, so it is refreshed soon.
		AccountService(Running, "grants/answer", R"({"expires_in": 7})");
		FLoginRecorder Player;
		LogInAccount(Running, Player, Names);
		const FCopiedToken First = CopyToken(Running, Player.Account);
		EXPECT_EQ(StoredToken(Stored), QNV_Success);
		EXPECT_EQ(Stored, First.Refresh);

		AccountService(Running, "grants/answer", R"({"expires_in": 7200})");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return CopyToken(Running, Player.Account).Access != First.Access; }, 20.0));
		const FCopiedToken Renewed = CopyToken(Running, Player.Account);
		ASSERT_NE(Renewed.Refresh, First.Refresh) << "the service rotates refresh tokens";
		// The refresh rotated the kept token: the kept one becomes the new one (once the refresh's
		// listeners ran, a tick later), the spent one is gone.
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return StoredToken(Stored) == QNV_Success && Stored == Renewed.Refresh; }, 5.0));
		EXPECT_EQ(Stored, Renewed.Refresh);
		EXPECT_FALSE(Log.HasLineContaining(Renewed.Refresh));
		StopPlatform(Running);
	});

	// A new platform in a new process logs in with the kept token; the answer's rotated token is
	// kept in turn. Then a refused grant of 1005 keeps the item, one of 1003 deletes it.
	EXPECT_SCENARIO([&] {
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		// What the first process kept: the token its refresh rotated in.
		std::string Kept;
		ASSERT_EQ(StoredToken(Kept), QNV_Success);
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_PersistentAuth, nullptr, nullptr)));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_EQ(Grants[0].Body, "grant_type=refresh_token&scope=offline_access+openid&refresh_token=" + Kept + "&deployment_id=deployment-1");
		const FCopiedToken Now = CopyToken(Running, Recorder.Account);
		EXPECT_NE(Now.Refresh, Kept);
		std::string Stored;
		EXPECT_EQ(StoredToken(Stored), QNV_Success);
		EXPECT_EQ(Stored, Now.Refresh);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		Script(Running, "POST", TokenPath, "[" + ErrorAnswer(400, "errors.com.zelkgames.common.authentication.authentication_failed") + "]");
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_PersistentAuth, nullptr, nullptr)));
		EXPECT_EQ(Recorder.LoginResult, QNV_Auth_AuthenticationFailure);
		EXPECT_EQ(StoredToken(Stored), QNV_Success);

		// The kept token revoked at the service: it refuses it (1003) and the item goes.
		FBackendEmulatorState State;
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		long Status = 0;
		std::string Answer;
		ASSERT_TRUE(FetchFromEmulator(State, "POST", RevokePath, "token=" + Now.Refresh + "&token_type_hint=refresh_token", Status, Answer, Error))
			<< Error;
		ASSERT_EQ(Status, 200) << Answer;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_PersistentAuth, nullptr, nullptr)));
		EXPECT_EQ(Recorder.LoginResult, QNV_Auth_InvalidRefreshToken);
		EXPECT_EQ(StoredToken(Stored), QNV_NotFound);
		StopPlatform(Running);
	});
}

TEST(PersistentLoginAgainstEmulator, DeleteRemovesTheItemThenRevokesItsToken)
{
	FSharedDataHome DataHome;
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		FJsonKeychainTokenStore Store;
		Store.Account = FString(u"product-1");
		ASSERT_EQ(Store.Save(EKeychainTokenKind::Auth, FString(u"stored-refresh")), QNV_Success);

		std::vector<QNV_EResult> Results;
		const QNV_Auth_DeletePersistentAuthOptions Options{QNV_AUTH_DELETEPERSISTENTAUTH_API_LATEST, nullptr};
		QNV_Auth_DeletePersistentAuth(AuthOf(Running), &Options, &Results, &OnDeleted);
		EXPECT_TRUE(Results.empty()) << "completed inside the call";
		std::string Stored;
		EXPECT_EQ(StoredToken(Stored), QNV_NotFound) << "the item goes before the request";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty(); }));
		EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Revokes = LoggedRequests(Running, RevokePath);
		ASSERT_EQ(Revokes.size(), 1u);
		EXPECT_EQ(Revokes[0].Body, "token=stored-refresh&token_type_hint=refresh_token");
		EXPECT_FALSE(Revokes[0].HasHeader("Authorization"));
		StopPlatform(Running);
	});
}
} // namespace
