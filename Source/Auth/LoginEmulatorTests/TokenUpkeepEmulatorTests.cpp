// The tracker's upkeep of a logged-in account against the backend emulator: the refresh before the
// token runs out, the timed verification and its recovery refresh, the hold of verifications while
// the network is disabled, the revocation of every account when the platform is released, and
// QNV_Auth_VerifyUserAuth on a client and on a server. Every scenario runs in a process of its own.
#include "LoginEmulatorSupport.h"

#include <algorithm>

using namespace LoginEmulatorSupport;

namespace
{
constexpr const char* TokenInfoPath = "/zelk/oauth/v2/tokenInfo";

size_t CountLines(const FCapturedLogLines& Log, const std::string& Line)
{
	const std::vector<std::string> Lines = Log.Lines();
	return static_cast<size_t>(std::count(Lines.begin(), Lines.end(), Line));
}

TEST(TokenUpkeepAgainstEmulator, ShortTokenIsRefreshedOnceAndTheAccountStaysLoggedIn)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n");
		// The first token lives 7 seconds, so it drops below the threshold after about 2.
		AccountService(Running, "grants/answer", R"({"expires_in": 7})");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		LogInAccount(Running, Recorder, "upkeep");
		AccountService(Running, "grants/answer", R"({"expires_in": 7200})");
		const FCopiedToken First = CopyToken(Running, Recorder.Account);
		ASSERT_FALSE(First.Refresh.empty());

		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return CopyToken(Running, Recorder.Account).Access != First.Access; }, 20.0));
		// Some more ticks: a single refresh, not one per tick.
		TickUntil(Running.Handle, [] { return false; }, 1.0);
		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 2u);
		EXPECT_EQ(Grants[1].Body, "grant_type=refresh_token&refresh_token=" + First.Refresh);
		EXPECT_EQ(Grants[1].Header("Authorization"), ClientBasic);
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
		const FCopiedToken Renewed = CopyToken(Running, Recorder.Account);
		EXPECT_NE(Renewed.Refresh, First.Refresh);
		EXPECT_GT(Renewed.ExpiresIn, 7000.0);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		EXPECT_FALSE(Log.HasLineContaining(First.Refresh));
		EXPECT_FALSE(Log.HasLineContaining(Renewed.Access));
		StopPlatform(Running);
	});
}

// A logout while the refresh grant is still on its way: the late answer must not bring the account
// back. The account stays logged out (no status, no record, no token to copy), no notification
// goes out, and the fresh pair the backend issued is revoked rather than left valid.
TEST(TokenUpkeepAgainstEmulator, ALogoutWhileARefreshIsInFlightKeepsTheAccountOut)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n");
		AccountService(Running, "reset", "{}");
		AccountService(Running, "grants/answer", R"({"expires_in": 7})");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		LogInAccount(Running, Recorder, "inflight");
		const QNV_ZelkAccountId Account = Recorder.Account;
		const FCopiedToken First = CopyToken(Running, Account);
		// The refresh is granted (and the refresh token rotated) at once, its answer held back.
		AccountService(Running, "grants/answer", R"({"expires_in": 7200, "delay": 1.5})");

		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, TokenPath).size() == 2; }, 20.0));
		ASSERT_TRUE(Logout(Running, Recorder, Account));
		EXPECT_EQ(Recorder.LogoutResult, QNV_Success);
		// The logout's revocation, then the two of the late answer's fresh tokens.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return RequestsTo(Running, RevokePath).size() == 3; }, 15.0));
		TickUntil(Running.Handle, [] { return false; }, 0.5);

		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Account), QNV_LS_NotLoggedIn);
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
		EXPECT_TRUE(CopyToken(Running, Account).Access.empty());
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0", "status 2->0", "logout 0"}));
		const std::vector<FLoggedRequest> Revokes = RequestsTo(Running, RevokePath);
		ASSERT_EQ(Revokes.size(), 3u);
		EXPECT_EQ(Revokes[0].Body, "token=" + First.Access);
		EXPECT_TRUE(Revokes[1].Body.starts_with("token=at-") && Revokes[1].Body.ends_with("&token_type_hint=access_token")) << Revokes[1].Body;
		EXPECT_NE(Revokes[1].Body, "token=" + First.Access + "&token_type_hint=access_token");
		EXPECT_TRUE(Revokes[2].Body.starts_with("token=rt-") && Revokes[2].Body.ends_with("&token_type_hint=refresh_token")) << Revokes[2].Body;
		EXPECT_NE(Revokes[2].Body, "token=" + First.Refresh + "&token_type_hint=refresh_token");
		// The fresh refresh token is spent at the backend: a refresh with it is refused.
		const std::string Fresh = Revokes[2].Body.substr(6, Revokes[2].Body.find('&') - 6);
		AccountService(Running, "grants/answer", R"({"delay": 0})");
		FLoginRecorder Spent;
		ASSERT_TRUE(Login(Running, Spent, Credentials(QNV_LCT_RefreshToken, nullptr, Fresh.c_str())));
		EXPECT_EQ(Spent.LoginResult, QNV_Auth_InvalidRefreshToken);
		EXPECT_TRUE(Log.HasLineContaining("Refresh answer dropped")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining(Fresh)) << Log.Text();
		StopPlatform(Running);
	});
}

// A logout completes before its revocation is answered. A login of the same account right after
// it must outlive that answer: the account stays logged in with its new token, and only the logout
// that follows ends it.
TEST(TokenUpkeepAgainstEmulator, ALoginRightAfterALogoutOutlivesThatLogoutsLateRevocation)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform();
		AccountService(Running, "reset", "{}");
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Username = "relogin-" + RunId() + "@example.invalid";
		AccountService(Running, "accounts/add", "{\"username\": \"" + Username + "\", \"password\": \"relogin-pass\"}");
		FLoginRecorder First;
		ASSERT_TRUE(Login(Running, First, Credentials(QNV_LCT_Password, Username.c_str(), "relogin-pass")));
		ASSERT_EQ(First.LoginResult, QNV_Success);
		const QNV_ZelkAccountId Account = First.Account;

		Script(Running, "POST", RevokePath, R"([{"status": 200, "delay": 1.5}])");
		FLoginRecorder Out;
		ASSERT_TRUE(Logout(Running, Out, Account));
		ASSERT_EQ(Out.LogoutResult, QNV_Success);
		FLoginRecorder Again;
		ASSERT_TRUE(Login(Running, Again, Credentials(QNV_LCT_Password, Username.c_str(), "relogin-pass")));
		ASSERT_EQ(Again.LoginResult, QNV_Success);
		ASSERT_EQ(Again.Account, Account);
		const std::string Renewed = CopyToken(Running, Account).Access;
		ASSERT_EQ(RequestsTo(Running, RevokePath).size(), 1u) << "the second login ended before the revocation was answered";
		// The scripted answer's delay, and a little more for it to be read.
		TickUntil(Running.Handle, [] { return false; }, 2.0);

		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Account), QNV_LS_LoggedIn);
		EXPECT_EQ(CopyToken(Running, Account).Access, Renewed);
		ASSERT_TRUE(Logout(Running, Out, Account));
		EXPECT_EQ(Out.LogoutResult, QNV_Success);
		StopPlatform(Running);
	});
}

// The timed verification sends tokenInfo with the token's own lower-case bearer value. An inactive
// answer (1004) starts a recovery refresh: granted, the account stays; refused, the account is
// logged out with the (2, 0) notification. A corrective-action answer to the refresh is final like
// any refusal, and so, as designed, is a transient server error.
struct FRecoveryCase
{
	const char* Name;
	// Set on the account before the refresh ("locked", "corrective_action"); empty: none.
	const char* AccountError;
	// A scripted answer of the token route for the refresh; empty: the service's own.
	const char* RefreshAnswer;
	bool bRefreshGranted;
};

class VerificationRecovery : public testing::TestWithParam<FRecoveryCase>
{
};

TEST_P(VerificationRecovery, InactiveTokenIsRecoveredByARefreshOrLogsTheAccountOut)
{
	const FRecoveryCase Case = GetParam();
	EXPECT_SCENARIO([Case] {
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\nVerifyTokenInterval=1\n");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		const std::string Account = LogInAccount(Running, Recorder, "upkeep");
		const FCopiedToken First = CopyToken(Running, Recorder.Account);

		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !RequestsTo(Running, TokenInfoPath).empty(); }, 10.0));
		const std::vector<FLoggedRequest> Verifications = RequestsTo(Running, TokenInfoPath);
		EXPECT_EQ(Verifications[0].Method, "POST");
		EXPECT_EQ(Verifications[0].Body, "token=" + First.Access);
		EXPECT_EQ(Verifications[0].Header("Authorization"), "bearer " + First.Access);
		EXPECT_EQ(Verifications[0].Header("Content-Type"), "application/x-www-form-urlencoded");

		if (Case.AccountError[0] != '\0')
		{
			AccountService(Running, "accounts/error", "{\"account\": \"" + Account + "\", \"error\": \"" + Case.AccountError + "\"}");
		}
		if (Case.RefreshAnswer[0] != '\0')
		{
			Script(Running, "POST", TokenPath, Case.RefreshAnswer);
		}
		AccountService(Running, "token-info/answer", R"({"active": false})");
		bool bRefreshSeen = false;
		ASSERT_TRUE(TickUntil(Running.Handle, [&] {
			if (!bRefreshSeen && RequestsTo(Running, TokenPath).size() == 2)
			{
				bRefreshSeen = true;
				// The renewed token must verify again.
				AccountService(Running, "token-info/answer", R"({"active": true})");
			}
			return bRefreshSeen;
		}, 15.0));
		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, TokenPath);
		EXPECT_EQ(Grants[1].Body, "grant_type=refresh_token&refresh_token=" + First.Refresh);

		if (Case.bRefreshGranted)
		{
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return CopyToken(Running, Recorder.Account).Access != First.Access; }, 10.0));
			TickUntil(Running.Handle, [] { return false; }, 2.0);
			EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
			EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		}
		else
		{
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.Notifications == 2; }, 10.0));
			EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0", "status 2->0"}));
			EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
		}
		StopPlatform(Running);
	});
}

INSTANTIATE_TEST_SUITE_P(Cases, VerificationRecovery,
	testing::Values(FRecoveryCase{"RefreshGranted", "", "", true}, FRecoveryCase{"AccountLocked", "locked", "", false},
		FRecoveryCase{"CorrectiveAction", "corrective_action", "", false},
		FRecoveryCase{"ServerError", "", R"([{"status": 500, "json": {"errorCode": "errors.com.zelkgames.common.server_error"}}])", false}),
	[](const testing::TestParamInfo<FRecoveryCase>& Info) { return std::string(Info.param.Name); });

TEST(TokenUpkeepAgainstEmulator, VerificationWaitsWhileTheNetworkIsDisabled)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\nVerifyTokenInterval=1\n");
		FLoginRecorder Recorder;
		LogInAccount(Running, Recorder, "upkeep");
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Disabled), QNV_Success);
		// Well past the interval, over many ticks.
		TickUntil(Running.Handle, [] { return false; }, 2.5);
		EXPECT_TRUE(RequestsTo(Running, TokenInfoPath).empty());
		EXPECT_EQ(CountLines(Log, "LogQNVAuth: Warning: Verify Auth delayed due to the network in QNV_NS_Disabled state."), 1u) << Log.Text();
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);

		// The verification's answer carries an unreadable "Date": its lifetime is measured against
		// the local clock, and the account stays.
		AccountService(Running, "grants/answer", R"({"date_text": "not a date"})");
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Online), QNV_Success);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !RequestsTo(Running, TokenInfoPath).empty(); }, 10.0));
		EXPECT_EQ(CountLines(Log, "LogQNVAuth: Log: Verify Auth no longer delayed because the network is no longer in QNV_NS_Disabled state."), 1u)
			<< Log.Text();
		ASSERT_TRUE(TickUntil(Running.Handle,
			[&] { return CountLines(Log, "LogQNVAuth: Warning: Failed to parse response UTC time, using local calculation") >= 1; }, 10.0));
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
		EXPECT_GT(CopyToken(Running, Recorder.Account).ExpiresIn, 7000.0);
		StopPlatform(Running);
	});
}

TEST(TokenUpkeepAgainstEmulator, ReleasingThePlatformRevokesEveryLoggedInAccount)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n");
		FLoginRecorder Recorder;
		LogInAccount(Running, Recorder, "upkeep");
		const FCopiedToken Token = CopyToken(Running, Recorder.Account);
		ASSERT_TRUE(RequestsTo(Running, RevokePath).empty());
		StopPlatform(Running);
		const std::vector<FLoggedRequest> Revokes = RequestsTo(Running, RevokePath);
		ASSERT_EQ(Revokes.size(), 1u);
		EXPECT_EQ(Revokes[0].Body, "token=" + Token.Access);
		EXPECT_FALSE(Revokes[0].HasHeader("Authorization"));
	});
}

// What the QNV_Auth_VerifyUserAuth delegate heard, in order.
struct FVerifyRecorder
{
	std::vector<QNV_EResult> Results;
	bool bInsideCall = false;
	bool bHeardInsideCall = false;
};

void QNV_CALL OnVerify(const QNV_Auth_VerifyUserAuthCallbackInfo* Info)
{
	FVerifyRecorder& Recorder = *static_cast<FVerifyRecorder*>(Info->ClientData);
	Recorder.Results.push_back(Info->ResultCode);
	Recorder.bHeardInsideCall = Recorder.bHeardInsideCall || Recorder.bInsideCall;
}

void StartVerify(const FEmulatorPlatform& Running, FVerifyRecorder& Recorder, const QNV_Auth_Token& Token)
{
	QNV_Auth_VerifyUserAuthOptions Options{};
	Options.ApiVersion = QNV_AUTH_VERIFYUSERAUTH_API_LATEST;
	Options.AuthToken = &Token;
	Recorder.bInsideCall = true;
	QNV_Auth_VerifyUserAuth(AuthOf(Running), &Options, &Recorder, &OnVerify);
	Recorder.bInsideCall = false;
}

QNV_Auth_Token UserToken(const std::string& Access, QNV_ZelkAccountId Account, double ExpiresIn = 3600.0)
{
	QNV_Auth_Token Token{};
	Token.ApiVersion = 2;
	Token.App = "app-1";
	Token.ClientId = "client-id";
	Token.AccountId = Account;
	Token.AccessToken = Access.c_str();
	Token.ExpiresIn = ExpiresIn;
	Token.AuthType = QNV_ATT_User;
	return Token;
}

TEST(VerifyUserAuthAgainstEmulator, ClientPlatformRefusesInsideTheCall)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform();
		const std::string Access = "at-not-sent";
		FVerifyRecorder Client;
		StartVerify(Running, Client, UserToken(Access, nullptr));
		EXPECT_EQ(Client.Results, std::vector<QNV_EResult>{QNV_NotImplemented});
		EXPECT_TRUE(Client.bHeardInsideCall);
		// The options are checked before the throttle and the platform kind.
		FVerifyRecorder NoLifetime;
		StartVerify(Running, NoLifetime, UserToken(Access, nullptr, 0.0));
		EXPECT_EQ(NoLifetime.Results, std::vector<QNV_EResult>{QNV_InvalidAuth});
		TickUntil(Running.Handle, [] { return false; }, 0.2);
		EXPECT_TRUE(RequestsTo(Running, TokenInfoPath).empty());
		StopPlatform(Running);
	});
}

TEST(VerifyUserAuthAgainstEmulator, ServerVerifiesAUsersTokenForItsOwnAccountOnly)
{
	EXPECT_SCENARIO([] {
		// The product document makes a 503 of a POST retryable.
		FEmulatorPlatform Running = StartLoginPlatform(std::string(),
			R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [503], "HttpRetryVerbs": ["POST"], "HttpRetryBackoffMaxSeconds": 0.05}})",
			true);
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Account = JsonMember(AccountService(Running, "accounts/add", "{}"), u"id");
		const std::string Other = JsonMember(AccountService(Running, "accounts/add", "{}"), u"id");
		const std::string Access = MintAccountToken(Running, Account);
		QNV_ZelkAccountId AccountId = QNV_ZelkAccountId_FromString(Account.c_str());
		QNV_ZelkAccountId OtherId = QNV_ZelkAccountId_FromString(Other.c_str());

		FVerifyRecorder Good;
		StartVerify(Running, Good, UserToken(Access, AccountId));
		EXPECT_TRUE(Good.Results.empty()) << "completes on a later tick";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Good.Results.empty(); }));
		EXPECT_EQ(Good.Results, std::vector<QNV_EResult>{QNV_Success});
		const std::vector<FLoggedRequest> Sent = RequestsTo(Running, TokenInfoPath);
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Body, "token=" + Access);
		EXPECT_EQ(Sent[0].Header("Authorization"), "bearer " + Access);
		// The server's own accounts are untouched.
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);

		// Another account's claim on the token, and a token the service calls inactive.
		FVerifyRecorder Wrong;
		StartVerify(Running, Wrong, UserToken(Access, OtherId));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Wrong.Results.empty(); }));
		EXPECT_EQ(Wrong.Results, std::vector<QNV_EResult>{QNV_Auth_WrongAccount});
		AccountService(Running, "token-info/answer", R"({"active": false})");
		FVerifyRecorder Inactive;
		StartVerify(Running, Inactive, UserToken(Access, AccountId));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Inactive.Results.empty(); }));
		EXPECT_EQ(Inactive.Results, std::vector<QNV_EResult>{QNV_Auth_InvalidToken});
		AccountService(Running, "token-info/answer", R"({"active": true, "parental_controls": true})");
		FVerifyRecorder Locked;
		StartVerify(Running, Locked, UserToken(Access, AccountId));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Locked.Results.empty(); }));
		EXPECT_EQ(Locked.Results, std::vector<QNV_EResult>{QNV_Auth_ParentalControls});

		// Two retry notices, then the final answer.
		AccountService(Running, "token-info/answer", R"({"parental_controls": false})");
		Script(Running, "POST", TokenInfoPath, R"([{"status": 503, "headers": {"Retry-After": "0"}, "body": "busy"}, {"status": 503, "headers": {"Retry-After": "0"}, "body": "busy"}])");
		FVerifyRecorder Retried;
		StartVerify(Running, Retried, UserToken(Access, AccountId));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Retried.Results.size() == 3; }, 30.0));
		EXPECT_EQ(Retried.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_OperationWillRetry, QNV_Success}));
		StopPlatform(Running);
	});
}
} // namespace
