// QNV_Auth_Login through the C interface against the backend emulator on 127.0.0.1: the grant's
// form and client authorisation as the emulator receives them, the account query under the new
// token, the order of the login-status notification and the callback, the token's lifetime
// measured against the backend's "Date", the answers that end or continue a login, and the
// revocation when the account query fails. Token answers are scripted on the token route where
// the scenario needs a particular answer; every scenario runs in a process of its own.
#include "LoginEmulatorSupport.h"
#include "TokenGrantRequestTasks.h"

#include <algorithm>

using namespace LoginEmulatorSupport;

namespace
{
std::vector<FLoggedRequest> Requests(const FEmulatorPlatform& Running, const char* Path)
{
	return LoggedRequests(Running, Path);
}

bool LogHolds(const FCapturedLogLines& Log, const std::string& Text)
{
	return Log.HasLineContaining(Text);
}

TEST(LoginAgainstEmulator, PasswordLoginSendsTheGrantThenTheAccountQueryAndNotifiesBeforeTheCallback)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		const std::string Account = "0123456789abcdef" + RunId();
		const std::string Token = MintToken(Running, Account);
		const std::time_t ExpiresAt = std::time(nullptr) + 3600;
		// The backend's clock says 10 seconds are left, whatever "expires_in" says.
		Script(Running, "POST", TokenPath, "[" + GrantAnswer(Token, Account, 3600, HttpDate(ExpiresAt - 10), IsoTime(ExpiresAt)) + "]");

		FLoginRecorder Recorder;
		const uint64_t Subscription = Subscribe(Running, Recorder);
		ASSERT_NE(Subscription, 0u);
		const QNV_Auth_Credentials Password = Credentials(QNV_LCT_Password, "player@example.invalid", "pass word");
		ASSERT_TRUE(Login(Running, Recorder, Password, 2, QNV_AS_BasicProfile | QNV_AS_Presence | 64));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		EXPECT_EQ(AccountText(Recorder.SelectedAccount), Account);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 1);

		QNV_Auth_CopyUserAuthTokenOptions CopyOptions{};
		CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
		QNV_Auth_Token* Copy = nullptr;
		ASSERT_EQ(QNV_Auth_CopyUserAuthToken(AuthOf(Running), &CopyOptions, Recorder.Account, &Copy), QNV_Success);
		ASSERT_NE(Copy, nullptr);
		EXPECT_GT(Copy->ExpiresIn, 7.0);
		EXPECT_LE(Copy->ExpiresIn, 10.5);
		QNV_Auth_Token_Release(Copy);

		const std::vector<FLoggedRequest> Grants = Requests(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_EQ(Grants[0].Body,
			"grant_type=password&scope=basic_profile+presence+openid&deployment_id=deployment-1&username=player%40example.invalid&password=pass+word");
		EXPECT_EQ(Grants[0].Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
		EXPECT_EQ(Grants[0].Header("Content-Type"), "application/x-www-form-urlencoded");
		const std::vector<FLoggedRequest> Queries = Requests(Running, AccountsPath);
		ASSERT_EQ(Queries.size(), 1u);
		EXPECT_EQ(Queries[0].Method, "GET");
		EXPECT_EQ(Queries[0].Query, "accountId=" + Account);
		EXPECT_EQ(Queries[0].Header("Authorization"), "Bearer " + Token);

		// A second login of the account, whose token is still usable, sends no notification.
		Script(Running, "POST", TokenPath, "[" + GrantAnswer(Token, Account, 3600, HttpDate(ExpiresAt - 600), IsoTime(ExpiresAt)) + "]");
		Recorder.Events.clear();
		ASSERT_TRUE(Login(Running, Recorder, Password));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 0"}));

		// Logout: the notification comes before the callback, and the access token is revoked
		// without any Authorization.
		Recorder.Events.clear();
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));
		EXPECT_EQ(Recorder.LogoutResult, QNV_Success);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 2->0", "logout 0"}));
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Requests(Running, RevokePath).empty(); }, 10.0));
		const std::vector<FLoggedRequest> Revokes = Requests(Running, RevokePath);
		ASSERT_FALSE(Revokes.empty());
		EXPECT_EQ(Revokes[0].Body, "token=" + Token);
		EXPECT_FALSE(Revokes[0].HasHeader("Authorization"));

		EXPECT_FALSE(LogHolds(Log, Token)) << "a token in a log line";
		EXPECT_FALSE(LogHolds(Log, "pass word"));
		QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Subscription);
		StopPlatform(Running);
	});
}

TEST(LoginAgainstEmulator, UnreadableDateFallsBackToTheLocalClockWithOneWarning)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		const std::string Account = "fedcba9876543210" + RunId();
		const std::string Token = MintToken(Running, Account);
		const std::time_t ExpiresAt = std::time(nullptr) + 3600;
		Script(Running, "POST", TokenPath, "[" + GrantAnswer(Token, Account, 60, "yesterday-ish", IsoTime(ExpiresAt)) + "]");
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_ExchangeCode, nullptr, "exchange-code-1")));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		const std::vector<std::string> Lines = Log.Lines();
		EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "LogQNVAuth: Warning: Failed to parse response UTC time, using local calculation"), 1)
			<< Log.Text();
		QNV_Auth_CopyUserAuthTokenOptions CopyOptions{};
		CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
		QNV_Auth_Token* Copy = nullptr;
		ASSERT_EQ(QNV_Auth_CopyUserAuthToken(AuthOf(Running), &CopyOptions, Recorder.Account, &Copy), QNV_Success);
		// Measured against this machine's clock: about an hour, not the 60 of "expires_in".
		EXPECT_GT(Copy->ExpiresIn, 3500.0);
		QNV_Auth_Token_Release(Copy);
		const std::vector<FLoggedRequest> Grants = Requests(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_EQ(Grants[0].Body, "grant_type=exchange_code&scope=openid&exchange_code=exchange-code-1&deployment_id=deployment-1");
		StopPlatform(Running);
	});
}

TEST(LoginAgainstEmulator, FailedAccountQueryEndsTheLoginAndRevokesTheToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		struct FCase
		{
			const char* Name;
			std::string Answer;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{"refused", ErrorAnswer(403, "errors.com.zelkgames.common.missing_permission"), QNV_MissingPermissions},
			// An answer without the account's own record fails the login too.
			{"someone else's records only", R"({"status":200,"json":[{"accountId":"someone-else"}]})", QNV_NotFound},
		};
		int Index = 0;
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const std::string Account = "00aa11bb22cc33d" + std::to_string(Index++) + RunId();
			const std::string Token = MintToken(Running, Account);
			const std::time_t ExpiresAt = std::time(nullptr) + 3600;
			Script(Running, "POST", TokenPath, "[" + GrantAnswer(Token, Account, 3600, HttpDate(ExpiresAt - 3600), IsoTime(ExpiresAt)) + "]");
			Script(Running, "GET", AccountsPath, "[" + Case.Answer + "]");
			FLoginRecorder Recorder;
			const uint64_t Subscription = Subscribe(Running, Recorder);
			ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "someone", "secret-1")));
			EXPECT_EQ(Recorder.LoginResult, Case.Expected);
			EXPECT_EQ(AccountText(Recorder.Account), Account) << "LocalUserId is set";
			EXPECT_EQ(Recorder.SelectedAccount, nullptr);
			EXPECT_EQ(Recorder.Notifications, 0);
			EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
			const auto RevokedThis = [&] {
				for (const FLoggedRequest& Revoke : Requests(Running, RevokePath))
				{
					if (Revoke.Body == "token=" + Token)
					{
						EXPECT_FALSE(Revoke.HasHeader("Authorization"));
						return true;
					}
				}
				return false;
			};
			EXPECT_TRUE(TickUntil(Running.Handle, RevokedThis, 10.0));
			QNV_Auth_RemoveNotifyLoginStatusChanged(AuthOf(Running), Subscription);
		}
		StopPlatform(Running);
	});
}

struct FRefusalCase
{
	const char* Name;
	std::string Answer;
	QNV_EResult Expected;
	const char* Warning;
};

TEST(LoginAgainstEmulator, AnswersThatEndOrContinueAnExternalLogin)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		const std::string Continuation = "continuation-" + RunId() + "-secret";
		const FRefusalCase Cases[] = {
			{"not linked", ErrorAnswer(400, "errors.com.zelkgames.account.external_auth_not_found", ",\"continuation\":\"" + Continuation + "\""),
				QNV_InvalidUser, nullptr},
			{"not linked without continuation", ErrorAnswer(400, "errors.com.zelkgames.account.external_auth_not_found"),
				QNV_UnrecognizedResponse,
				"FTokenGrantRequestTask received external auth not found error without the required fields. Error will be reported as QNV_UnrecognizedResponse"},
			{"account not active", ErrorAnswer(400, "errors.com.zelkgames.account.account_not_active"), QNV_Auth_AccountNotActive, nullptr},
			// A corrective action continues as a device authorisation, which the emulator refuses for a
			// continuation it never handed out.
			{"corrective action",
				ErrorAnswer(400, "errors.com.zelkgames.oauth.corrective_action_required",
					",\"continuationUrl\":\"https://example.invalid/fix?code=" + Continuation + "\",\"continuation\":\"" + Continuation + "\""),
				QNV_InvalidRequest, nullptr},
		};
		for (const FRefusalCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			Script(Running, "POST", TokenPath, "[" + Case.Answer + "]");
			FLoginRecorder Recorder;
			QNV_Auth_Credentials External = Credentials(QNV_LCT_ExternalAuth, nullptr, "psn-ticket");
			External.ExternalType = 2;
			ASSERT_TRUE(Login(Running, Recorder, External));
			EXPECT_EQ(Recorder.LoginResult, Case.Expected);
			EXPECT_EQ(Recorder.Account, nullptr);
			if (Case.Expected == QNV_InvalidUser)
			{
				ASSERT_NE(Recorder.Continuance, nullptr);
				char Text[256] = {};
				int32_t Length = sizeof(Text);
				EXPECT_EQ(QNV_ContinuanceToken_ToString(Recorder.Continuance, Text, &Length), QNV_Success);
				EXPECT_EQ(std::string(Text), Continuation);
			}
			if (Case.Warning)
			{
				EXPECT_TRUE(Log.Contains(std::string("LogQNVAuth: Warning: ") + Case.Warning)) << Log.Text();
			}
		}
		const std::vector<FLoggedRequest> Grants = Requests(Running, TokenPath);
		ASSERT_FALSE(Grants.empty());
		EXPECT_EQ(Grants[0].Body, "grant_type=external_auth&scope=openid&deployment_id=deployment-1&external_auth_type=psnToken&external_auth_token=psn-ticket");
		EXPECT_FALSE(LogHolds(Log, Continuation)) << "the continuation can link an account";
		StopPlatform(Running);
	});
}

TEST(LoginAgainstEmulator, RetryableAnswerIsAnnouncedBeforeTheFinalResult)
{
	EXPECT_SCENARIO([] {
		// The product document makes a 503 of a POST retryable.
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold,
			R"({"BaseService": {"HttpRetryLimit": 2, "HttpRetryResponseCodes": [503], "HttpRetryVerbs": ["POST"], "HttpRetryBackoffMaxSeconds": 0.05}})");
		const std::string Account = "0a1b2c3d4e5f6a7b" + RunId();
		const std::string Token = MintToken(Running, Account);
		const std::time_t ExpiresAt = std::time(nullptr) + 3600;
		Script(Running, "POST", TokenPath,
			"[{\"status\":503,\"headers\":{\"Retry-After\":\"0\"},\"body\":\"busy\"}," + GrantAnswer(Token, Account, 3600, "", IsoTime(ExpiresAt))
				+ "]");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_RefreshToken, nullptr, "a-refresh-token", 2)));
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 19", "status 0->2", "login 0"}));
		EXPECT_EQ(Requests(Running, TokenPath).size(), 2u);
		StopPlatform(Running);
	});
}

TEST(LoginAgainstEmulator, CallsRefusedBeforeAnyRequest)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		const std::string Account = "1234abcd5678ef90" + RunId();
		const std::string Token = MintToken(Running, Account);
		Script(Running, "POST", TokenPath,
			"[" + GrantAnswer(Token, Account, 3600, "", IsoTime(std::time(nullptr) + 3600)) + "]");
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_RefreshToken, nullptr, "first-refresh", 2)));
		ASSERT_EQ(Recorder.LoginResult, QNV_Success);
		const size_t GrantsBefore = Requests(Running, TokenPath).size();

		// The refresh token of the logged-in account: answered at once, no request.
		const std::string Refresh = "refresh-" + Account;
		FLoginRecorder Again;
		ASSERT_TRUE(Login(Running, Again, Credentials(QNV_LCT_RefreshToken, nullptr, Refresh.c_str(), 2)));
		EXPECT_EQ(Again.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Again.Account), Account);
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: user already logged in")) << Log.Text();
		// The same text in another letter case is another token.
		std::string Upper = Refresh;
		std::transform(Upper.begin(), Upper.end(), Upper.begin(), [](unsigned char C) { return static_cast<char>(std::toupper(C)); });
		Script(Running, "POST", TokenPath, "[" + ErrorAnswer(400, "errors.com.zelkgames.account.auth_token.invalid_refresh_token") + "]");
		FLoginRecorder Other;
		ASSERT_TRUE(Login(Running, Other, Credentials(QNV_LCT_RefreshToken, nullptr, Upper.c_str(), 2)));
		EXPECT_NE(Other.LoginResult, QNV_Success);
		EXPECT_EQ(Requests(Running, TokenPath).size(), GrantsBefore + 1);

		struct FCase
		{
			const char* Name;
			QNV_Auth_Credentials Credentials;
			int32_t OptionsVersion;
			QNV_EResult Expected;
			const char* Line;
		};
		const FCase Cases[] = {
			{"refresh token with credentials of version 1", Credentials(QNV_LCT_RefreshToken, nullptr, "t", 1), 2, QNV_InvalidParameters, nullptr},
			{"options of version 3", Credentials(QNV_LCT_Password, "u", "p"), 3, QNV_IncompatibleVersion,
				"LogQNVAuth: Error: Incompatible QNV_Auth_Login version specified (3), expected range (1 to 2)"},
			{"persistent login with Id and Token", Credentials(QNV_LCT_PersistentAuth, "u", "p"), 2, QNV_InvalidParameters,
				"LogQNVAuth: Error: Invalid parameter QNV_Auth_LoginOptions.Credentials reason: Id must be null when using "
				"QNV_ELoginCredentialType::QNV_LCT_PersistentAuth"},
			{"persistent login with nothing stored", Credentials(QNV_LCT_PersistentAuth, nullptr, nullptr), 2, QNV_InvalidAuth,
				"LogQNVAuth: Warning: No existing persistent auth credentials were found for automatic login."},
			{"external type 4", Credentials(QNV_LCT_ExternalAuth, nullptr, "t"), 2, QNV_InvalidParameters,
				"LogQNVAuth: Error: Invalid parameter QNV_Auth_Credentials.ExternalType reason: invalid type"},
			{"password without Id", Credentials(QNV_LCT_Password, "", "p"), 2, QNV_InvalidParameters,
				"LogQNVAuth: Error: Invalid parameter QNV_Auth_Credentials.Id reason: must not be null or empty"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			QNV_Auth_Credentials Given = Case.Credentials;
			if (std::string(Case.Name) == "external type 4")
			{
				Given.ExternalType = 4;
			}
			FLoginRecorder Refused;
			ASSERT_TRUE(Login(Running, Refused, Given, Case.OptionsVersion));
			EXPECT_EQ(Refused.LoginResult, Case.Expected);
			if (Case.Line)
			{
				EXPECT_TRUE(Log.Contains(Case.Line)) << Log.Text();
			}
		}
		EXPECT_EQ(Requests(Running, TokenPath).size(), GrantsBefore + 1) << "no refused call sent a request";
		StopPlatform(Running);
	});
}
} // namespace

namespace
{
// The grants the emulator's account service issues itself: password, exchange code, refresh token
// (credentials of version 2) and an external token mapped to the account, each completing with 0
// and the account; then the answers of an inactive account and of credential type 4.
TEST(LoginAgainstEmulator, EveryGrantTheAccountServiceIssuesLogsTheAccountIn)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform();
		// The platform's client, known to the account service.
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Added =
			AccountService(Running, "accounts/add", R"({"username": "grant-player@example.invalid", "password": "a pass/word"})");
		const std::string Account = JsonMember(Added, u"id");
		ASSERT_FALSE(Account.empty()) << Added;
		const QNV_HAuth Auth = AuthOf(Running);
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);

		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "grant-player@example.invalid", "a pass/word")));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		// The refresh token of version 2 of the copied token serves the refresh-token login below.
		QNV_Auth_CopyUserAuthTokenOptions CopyOptions{};
		CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
		QNV_Auth_Token* Copy = nullptr;
		ASSERT_EQ(QNV_Auth_CopyUserAuthToken(Auth, &CopyOptions, Recorder.Account, &Copy), QNV_Success);
		const std::string AccessToken = Copy->AccessToken;
		const std::string RefreshToken = Copy->RefreshToken ? Copy->RefreshToken : "";
		QNV_Auth_Token_Release(Copy);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		const std::string Code = JsonMember(AccountService(Running, "exchange-codes/mint", "{\"account\": \"" + Account + "\"}"), u"code");
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_ExchangeCode, nullptr, Code.c_str())));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_RefreshToken, nullptr, RefreshToken.c_str(), 2)));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		AccountService(Running, "external/map", "{\"type\": \"psnToken\", \"token\": \"psn-ticket-1\", \"account\": \"" + Account + "\"}");
		QNV_Auth_Credentials External = Credentials(QNV_LCT_ExternalAuth, nullptr, "psn-ticket-1");
		External.ExternalType = 2;
		ASSERT_TRUE(Login(Running, Recorder, External));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		// Credential type 4 is sent as an exchange-code grant without values, which the service refuses.
		FLoginRecorder Developer;
		ASSERT_TRUE(Login(Running, Developer, Credentials(QNV_LCT_Developer, "localhost:1234", "credential-name")));
		EXPECT_EQ(Developer.LoginResult, QNV_InvalidRequest);

		AccountService(Running, "accounts/error", "{\"account\": \"" + Account + "\", \"error\": \"not_active\"}");
		FLoginRecorder Inactive;
		ASSERT_TRUE(Login(Running, Inactive, Credentials(QNV_LCT_Password, "grant-player@example.invalid", "a pass/word")));
		EXPECT_EQ(Inactive.LoginResult, QNV_Auth_AccountNotActive);

		const std::vector<FLoggedRequest> Grants = Requests(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 6u);
		EXPECT_EQ(Grants[0].Body, "grant_type=password&scope=openid&deployment_id=deployment-1&username=grant-player%40example.invalid&password=a+pass%2Fword");
		EXPECT_EQ(Grants[1].Body, "grant_type=exchange_code&scope=openid&exchange_code=" + Code + "&deployment_id=deployment-1");
		EXPECT_EQ(Grants[4].Body, "grant_type=exchange_code&scope=openid&deployment_id=deployment-1");
		for (const FLoggedRequest& Grant : Grants)
		{
			EXPECT_EQ(Grant.Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
		}
		const std::vector<FLoggedRequest> Queries = Requests(Running, AccountsPath);
		ASSERT_FALSE(Queries.empty());
		EXPECT_EQ(Queries[0].Query, "accountId=" + Account);
		EXPECT_EQ(Queries[0].Header("Authorization"), "Bearer " + AccessToken);
		EXPECT_FALSE(LogHolds(Log, AccessToken));
		EXPECT_FALSE(LogHolds(Log, RefreshToken));
		EXPECT_FALSE(LogHolds(Log, Code));
		StopPlatform(Running);
	});
}

// The "Date" of the service's answer sets the token's lifetime: 10 seconds before "expires_at"
// gives about 10 seconds, whatever "expires_in" says.
TEST(LoginAgainstEmulator, LifetimeIsMeasuredAgainstTheServicesDate)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold);
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Added = AccountService(Running, "accounts/add", R"({"username": "clock@example.invalid", "password": "p"})");
		// No raw "Date" an earlier program left in the knobs: the offset decides.
		AccountService(Running, "grants/answer", R"({"expires_in": 3600, "date_offset": 3590, "date_text": null})");
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, Credentials(QNV_LCT_Password, "clock@example.invalid", "p")));
		ASSERT_EQ(Recorder.LoginResult, QNV_Success);
		QNV_Auth_CopyUserAuthTokenOptions CopyOptions{};
		CopyOptions.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
		QNV_Auth_Token* Copy = nullptr;
		ASSERT_EQ(QNV_Auth_CopyUserAuthToken(AuthOf(Running), &CopyOptions, Recorder.Account, &Copy), QNV_Success);
		// "Date" has whole seconds while "expires_at" has milliseconds: up to one second more.
		EXPECT_GT(Copy->ExpiresIn, 6.0);
		EXPECT_LE(Copy->ExpiresIn, 11.0);
		QNV_Auth_Token_Release(Copy);
		AccountService(Running, "reset", "{}");
		StopPlatform(Running);
	});
}
} // namespace

namespace
{
struct FPolledOutcome
{
	std::vector<QNV_EResult> Codes;
	bool bRecord = false;
	std::string AccessToken;
};

// A polled grant queued as the tracker queues it, with its outcome recorded.
TStrongPtr<FPolledTokenGrantRequestTask> QueuePolledGrant(const FEmulatorPlatform& Running, int32 Interval, int32 ExpiresIn, FPolledOutcome& Out)
{
	OAuth::Schema::FOAuthDeviceAuthorization Device;
	Device.DeviceCode = FString(u"device-code-1");
	Device.VerificationUriComplete = FString(u"https://example.invalid/activate?userCode=SECRET-CODE");
	Device.Interval = Interval;
	Device.ExpiresIn = ExpiresIn;
	FOAuthTokenGrantv2Request Grant;
	Grant.GrantType = OAuth::Schema::EOAuthGrantType::DeviceCode;
	Grant.DeviceCode = Device.DeviceCode;
	FPolledOutcome* Target = &Out;
	TStrongPtr<FPolledTokenGrantRequestTask> Task = MakeBackendTask<FPolledTokenGrantRequestTask>(Running.Platform->AsShared(),
		FString(u"Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ="), Grant, Device,
		FPolledTokenGrantCompletion([Target](const FPolledTokenGrantResult& Result) {
			if (const QNV_EResult* Code = Result.GetIf<1>())
			{
				Target->Codes.push_back(*Code);
				return;
			}
			Target->bRecord = true;
			Target->AccessToken = Utf8Of(Result.GetIf<0>()->Token.AccessToken);
		}));
	Running.Tasks().AddBasicAuthTask(Task);
	return Task;
}

// A device-code grant polls at once, then again "interval" seconds after each pending answer, and
// ends with the token; the address with the user code never reaches the log.
TEST(PolledGrantAgainstEmulator, PollsUntilTheUserApproved)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform();
		// The polling line is Verbose.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_Auth, QNV_LOG_Verbose), QNV_Success);
		const std::string Account = "poll0123456789ab" + RunId();
		const std::string Token = MintToken(Running, Account);
		const std::string Pending = ErrorAnswer(400, "errors.com.zelkgames.account.oauth.authorization_pending");
		Script(Running, "POST", TokenPath,
			"[" + Pending + "," + Pending + "," + GrantAnswer(Token, Account, 3600, "", IsoTime(std::time(nullptr) + 3600)) + "]");
		FPolledOutcome Outcome;
		const auto Started = std::chrono::steady_clock::now();
		QueuePolledGrant(Running, 1, 60, Outcome);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Outcome.bRecord || !Outcome.Codes.empty(); }, 20.0));
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
		EXPECT_TRUE(Outcome.bRecord);
		EXPECT_EQ(Outcome.AccessToken, Token);
		EXPECT_EQ(Requests(Running, TokenPath).size(), 3u);
		EXPECT_GE(Seconds, 2.0) << "two waits of one interval";
		EXPECT_TRUE(Log.HasLineContaining("Polling for token grant. Device auth flow to be continued at <Redacted>")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("SECRET-CODE"));
		StopPlatform(Running);
	});
}

TEST(PolledGrantAgainstEmulator, EndsWhenTheDeviceCodeExpires)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartLoginPlatform();
		const std::string Pending = ErrorAnswer(400, "errors.com.zelkgames.account.oauth.authorization_pending");
		Script(Running, "POST", TokenPath, "[" + Pending + "," + Pending + "," + Pending + "," + Pending + "]");
		FPolledOutcome Outcome;
		QueuePolledGrant(Running, 1, 2, Outcome);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Outcome.Codes.empty(); }, 20.0));
		EXPECT_EQ(Outcome.Codes, (std::vector<QNV_EResult>{QNV_Auth_PinGrantExpired}));
		EXPECT_FALSE(Outcome.bRecord);
		StopPlatform(Running);
	});
}
} // namespace
