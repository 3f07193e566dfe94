// The Connect component against the backend emulator on 127.0.0.1, through the C interface where
// the application would call: the client's grant at start-up and its renewal, retries and absence
// without a network (the component's Tick driven with chosen seconds, never slept through), and
// QNV_Connect_Login: the grant's form per credential type, refused options, linked and unlinked
// accounts, the device's credentials, retries and the throttle, short-lived tokens and the
// invalid-token logout, and the log at its most verbose. Every scenario runs in a process of its own
// against the program's emulator, whose QNVAuth module it resets first.
#include "ConnectEmulatorSupport.h"
#include "TestBackendTask.h"

#include "AccountUtil.h"
#include "Platform/TaskManager.h"

#include <algorithm>
#include <cctype>
#include <map>

using namespace ConnectEmulatorSupport;

namespace
{
// Lowest jitter: each back-off delay is half its nominal value.
int32 LowestJitter()
{
	return 0;
}

TEST(ConnectAgainstEmulator, StartUpMakesOneClientGrantAfterThePlatformDocumentThenFetchesTheProductsWithItsToken)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("reset");
		UsePrivateDataHome();
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, std::string(), true, nullptr);
		ASSERT_TRUE(Running.Platform);
		const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/");
		const auto Position = [&Sent](const std::string& Method, const std::string& Path) {
			return std::find_if(Sent.begin(), Sent.end(), [&](const FLoggedRequest& R) { return R.Method == Method && R.Path == Path; });
		};
		const auto Default = Position("GET", "/v1/default");
		const auto Grant = Position("POST", ConnectTokenPath);
		const auto Product = Position("GET", "/v1/product/product-1");
		ASSERT_NE(Default, Sent.end());
		ASSERT_NE(Grant, Sent.end());
		ASSERT_NE(Product, Sent.end());
		EXPECT_LT(Default, Grant);
		EXPECT_LT(Grant, Product);
		EXPECT_EQ(std::count_if(Sent.begin(), Sent.end(), [](const FLoggedRequest& R) { return R.Path == ConnectTokenPath; }), 1);
		EXPECT_EQ(Grant->Body, "grant_type=client_credentials&deployment_id=deployment-1");
		EXPECT_EQ(Grant->Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=") << "client-id:client-secret";
		const TStrongPtr<FConnectAuthToken> Token = Component(Running).GetClientAuthToken();
		EXPECT_EQ(Token->State, EConnectTokenState::Valid);
		EXPECT_EQ(Product->Header("Authorization"), "Bearer " + Utf8Of(Token->Fields.AccessToken));
		StopPlatform(Running);
	});
}

// The renewal below the threshold (the component's Tick takes the token there at once), and a
// client task queued while it runs leaves with the new token.
TEST(ConnectAgainstEmulator, AClientTaskQueuedDuringTheRenewalLeavesWithTheNewToken)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		FConnectClient& Connect = Component(Running);
		const std::string Old = Utf8Of(Connect.GetClientAuthToken()->Fields.AccessToken);
		Connect.Tick(3520.0f);
		ASSERT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending) << "80 seconds left, below 90";

		bool bDone = false;
		QNV_EResult TaskResult = QNV_UnexpectedError;
		TStrongPtr<PlatformFakes::FTestBackendTask> Task = MakeBackendTask<PlatformFakes::FTestBackendTask>(
			TStrongPtr<IPlatformInterface>(Running.Platform), FString(u"/test/echo"),
			[&](QNV_EResult Result, int32) {
				bDone = true;
				TaskResult = Result;
			},
			FString(u"QNVAuth"));
		Running.Tasks().AddClientAuthTask(Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return bDone; }));
		EXPECT_EQ(TaskResult, QNV_Success);
		const std::string New = Utf8Of(Connect.GetClientAuthToken()->Fields.AccessToken);
		EXPECT_NE(New, Old);
		const std::vector<FLoggedRequest> Echoes = RequestsTo(Running, "/test/echo");
		ASSERT_EQ(Echoes.size(), 1u);
		EXPECT_EQ(Echoes[0].Header("Authorization"), "Bearer " + New);
		EXPECT_EQ(RequestsTo(Running, ConnectTokenPath).size(), 1u);
		StopPlatform(Running);
	});
}

// A refused grant is asked again on the next tick, then after the back-off's delays; the HTTP layer
// does not retry a 500 of this service.
TEST(ConnectAgainstEmulator, AFailedGrantIsRetriedOnTheNextTickThenAfterTheBackOff)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		HoldPlatformClock(Running);
		FConnectClient& Connect = Component(Running);
		Connect.GetClientAuthBackoff().RandomSource = &LowestJitter;
		const std::string Refusal = R"({"status":500,"json":{"errorCode":"errors.com.zelkgames.common.server_error","errorMessage":"scripted"}})";
		Script(Running, "POST", ConnectTokenPath, "[" + Refusal + "," + Refusal + "," + Refusal + "]");
		const auto Grants = [&] { return RequestsTo(Running, ConnectTokenPath).size(); };
		Connect.Tick(3520.0f);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Grants() == 2; })) << "the refused renewal, then a retry at once";
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Connect.GetClientAuthToken()->State == EConnectTokenState::Expired; }));
		// Each attempt scheduled the wait after its failure: 2 s, then 4 s, at the lowest jitter (the
		// platform's own ticks move no time).
		for (const float Delay : {2.0f, 4.0f})
		{
			SCOPED_TRACE(Delay);
			EXPECT_FLOAT_EQ(Connect.GetClientAuthBackoff().Delay, Delay);
			const size_t Before = Grants();
			Connect.Tick(Delay - 0.05f);
			EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Expired) << "still waiting";
			Connect.Tick(0.1f);
			EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Pending);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Grants() == Before + 1; }));
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Connect.GetClientAuthToken()->State != EConnectTokenState::Pending; }));
		}
		// The script is spent: the last attempt was granted.
		EXPECT_EQ(Connect.GetClientAuthToken()->State, EConnectTokenState::Valid);
		EXPECT_EQ(Connect.GetClientAuthBackoff().Attempt, 0u);
		StopPlatform(Running);
	});
}

TEST(ConnectAgainstEmulator, WithTheNetworkDisabledNoGrantLeavesAndEachAttemptSaysWhy)
{
	EXPECT_SCENARIO([] {
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("reset");
		UsePrivateDataHome();
		FCapturedLogLines Log;
		// No shutdown wait: the platform ends with the grant still waiting for the network.
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, PlatformEmulatorSupport::NoShutdownWait, false, nullptr);
		ASSERT_TRUE(Running.Platform);
		HoldPlatformClock(Running);
		FConnectClient& Connect = Component(Running);
		Connect.GetClientAuthBackoff().RandomSource = &LowestJitter;
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Disabled), QNV_Success);
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: ConnectClientAuthTask Failed due to network disabled while in progress.")) << Log.Text();
		for (const float Seconds : {0.0f, 2.1f, 4.1f})
		{
			Connect.Tick(Seconds);
			QNV_Platform_Tick(Running.Handle);
		}
		const std::vector<std::string> Lines = Log.Lines();
		EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
					  [](const std::string& Line) {
						  return Line.find("LogQNVConnect: Error: ConnectClientAuthTask Failed due to network disabled") != std::string::npos;
					  }),
			4)
			<< Log.Text();
		EXPECT_TRUE(RequestsTo(Running, ConnectTokenPath).empty());
		StopPlatform(Running);
	});
}

bool IsBase64Url(const std::string& Text)
{
	return std::all_of(Text.begin(), Text.end(), [](char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '-' || C == '_'; });
}

// One row per credential type: what "external_auth_type" the grant sends, a fresh 22-character
// nonce, and "display_name" only where the options' version and the type ask for one.
TEST(ConnectAgainstEmulator, EachCredentialTypeSendsItsKindANonceAndADisplayNameOnlyWhereAsked)
{
	EXPECT_SCENARIO([] {
		const struct
		{
			int32_t Type;
			int32_t ApiVersion;
			const char* Kind;
			bool bDisplayName;
		} Rows[] = {{0, 1, "zelkgames_access_token", false}, {1, 1, "steam_encrypted_appticket", false}, {2, 1, "psn_id_token", false},
			{3, 1, "xbl_xsts_token", false}, {4, 1, "discord_access_token", false}, {5, 1, "gog_encrypted_sessionticket", false},
			{6, 2, "nintendo_id_token", true}, {7, 2, "nintendo_nsa_id_token", true}, {8, 1, "uplay_access_token", false},
			{9, 1, "openid_access_token", false}, {11, 2, "apple_id_token", true}, {11, 1, "apple_id_token", false},
			{12, 2, "google_id_token", true}, {13, 2, "oculus_userid_nonce", true}, {14, 1, "itchio_jwt", false},
			{15, 1, "itchio_key", false}, {16, 1, "zelkgames_id_token", false}, {17, 2, "amazon_access_token", true},
			{18, 1, "steam_session_ticket", false}};
		FEmulatorPlatform Running = StartConnectPlatform();
		std::vector<std::string> Nonces;
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(std::string(Row.Kind) + " v" + std::to_string(Row.ApiVersion));
			ResetEmulatorLog(Running);
			const std::string Token = "credential " + std::to_string(Row.Type);
			FConnectRecorder Recorder;
			ASSERT_TRUE(ConnectLogin(Running, Recorder, Row.Type, Token.c_str(), Row.ApiVersion, Row.bDisplayName ? "Ann Player" : nullptr));
			const std::vector<FLoggedRequest> Grants = RequestsTo(Running, ConnectTokenPath);
			ASSERT_EQ(Grants.size(), 1u);
			EXPECT_EQ(Grants[0].Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");
			std::map<std::string, std::string> Form = FormOf(Grants[0].Body);
			EXPECT_EQ(Form["grant_type"], "external_auth");
			EXPECT_EQ(Form["external_auth_type"], Row.Kind);
			EXPECT_EQ(Form["external_auth_token"], Token);
			EXPECT_EQ(Form["deployment_id"], "deployment-1");
			EXPECT_EQ(Form["nonce"].size(), 22u);
			EXPECT_TRUE(IsBase64Url(Form["nonce"])) << Form["nonce"];
			Nonces.push_back(Form["nonce"]);
			EXPECT_EQ(Form.count("display_name"), Row.bDisplayName ? 1u : 0u);
			if (Row.bDisplayName)
			{
				EXPECT_EQ(Form["display_name"], "Ann Player");
			}
		}
		std::sort(Nonces.begin(), Nonces.end());
		EXPECT_EQ(std::unique(Nonces.begin(), Nonces.end()), Nonces.end()) << "a new nonce per login";
		StopPlatform(Running);
	});
}

TEST(ConnectAgainstEmulator, RefusedOptionsSendNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		FCapturedLogLines Log;
		const struct
		{
			int32_t ApiVersion;
			int32_t Type;
			const char* Token;
			QNV_EResult Expected;
			const char* Line;
		} Rows[] = {{3, 0, "t", QNV_IncompatibleVersion, "Incompatible QNV_Connect_Login version specified (3), expected range (1 to 2)"},
			{1, 19, "t", QNV_InvalidParameters, "Invalid parameter QNV_Connect_Credentials.Type reason: invalid setting"},
			{1, 4, "", QNV_InvalidParameters, "Invalid parameter QNV_Connect_Credentials.Token reason: property cannot be null"},
			{2, 12, "t", QNV_InvalidParameters, "Invalid parameter QNV_Connect_LoginOptions.UserLoginInfo reason: must not be null"}};
		for (const auto& Row : Rows)
		{
			SCOPED_TRACE(Row.Line);
			FConnectRecorder Recorder;
			ASSERT_TRUE(ConnectLogin(Running, Recorder, Row.Type, Row.Token, Row.ApiVersion));
			EXPECT_EQ(Recorder.Result, Row.Expected);
			EXPECT_TRUE(Log.Contains(std::string("LogQNVConnect: Error: ") + Row.Line)) << Log.Text();
		}
		EXPECT_TRUE(RequestsTo(Running, ConnectTokenPath).empty());
		StopPlatform(Running);
	});
}

// A linked account's token logs its product user in: the notice before the callback, status 2,
// the link cached for the account utility; a second login replaces the record without a notice and
// index 0 stays the first user.
TEST(ConnectAgainstEmulator, ALinkedAccountsTokenLogsItsProductUserIn)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		FLoginRecorder Accounts;
		const std::string Account = LogInAccount(Running, Accounts, "linked");
		const std::string User = JsonMember(QnvAuth(Running, "map", "{\"provider\":\"zelkgames\",\"id\":\"" + Account + "\"}"), u"user");
		ASSERT_FALSE(User.empty());
		const std::string Other = JsonMember(QnvAuth(Running, "map", R"({"provider":"openid","id":"second-user"})"), u"user");
		const std::string AccessToken = CopyToken(Running, Accounts.Account).Access;

		FConnectRecorder Recorder;
		const QNV_Connect_AddNotifyLoginStatusChangedOptions Notify{QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST};
		ASSERT_NE(QNV_Connect_AddNotifyLoginStatusChanged(ConnectOf(Running), &Notify, &Recorder, &OnConnectStatus), 0u);
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_ZelkAccessToken, AccessToken.c_str()));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		EXPECT_EQ(UserText(Recorder.User), User);
		EXPECT_EQ(Recorder.Continuance, nullptr);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Recorder.User), QNV_LS_LoggedIn);
		const QNV_ZelkAccountId Linked = FAccountUtil::GetAsZelkAccount(TStrongPtr<IPlatformInterface>(Running.Platform), Recorder.User);
		EXPECT_EQ(AccountText(Linked), Account);
		const QNV_ProductUserId First = Recorder.User;

		FConnectRecorder Second;
		ASSERT_TRUE(ConnectLogin(Running, Second, QNV_ECT_OpenIdAccessToken, "second-user"));
		EXPECT_EQ(UserText(Second.User), Other);
		Recorder.Events.clear();
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_ZelkAccessToken, AccessToken.c_str()));
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"login 0"}) << "a second login of a logged-in user sends no notice";
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 2);
		EXPECT_EQ(QNV_Connect_GetLoggedInUserByIndex(ConnectOf(Running), 0), First);
		StopPlatform(Running);
	});
}

// A logged-in account's ID token logs its product user in and records the link as its access
// token does.
TEST(ConnectAgainstEmulator, ALoggedInAccountsIdTokenLogsItsProductUserInAndRecordsTheLink)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		ServiceCall(Running, "oauth/id-tokens/reset");
		ServiceCall(Running, "oauth/id-tokens/deployment", R"({"deployment": "deployment-1", "product": "product-1", "sandbox": "sandbox-1"})");
		FLoginRecorder Accounts;
		const std::string Account = LogInAccount(Running, Accounts, "idtoken");
		const std::string User = JsonMember(QnvAuth(Running, "map", "{\"provider\":\"zelkgames\",\"id\":\"" + Account + "\"}"), u"user");
		const QNV_Auth_CopyIdTokenOptions CopyOptions{QNV_AUTH_COPYIDTOKEN_API_LATEST, Accounts.Account};
		QNV_Auth_IdToken* IdToken = nullptr;
		ASSERT_EQ(QNV_Auth_CopyIdToken(AuthOf(Running), &CopyOptions, &IdToken), QNV_Success);
		ASSERT_NE(IdToken, nullptr);
		const std::string Jwt = IdToken->JsonWebToken;
		QNV_Auth_IdToken_Release(IdToken);

		FConnectRecorder Recorder;
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_ZelkIdToken, Jwt.c_str()));
		ASSERT_EQ(Recorder.Result, QNV_Success);
		EXPECT_EQ(UserText(Recorder.User), User);
		EXPECT_EQ(AccountText(FAccountUtil::GetAsZelkAccount(TStrongPtr<IPlatformInterface>(Running.Platform), Recorder.User)), Account);
		ServiceCall(Running, "oauth/id-tokens/reset");
		StopPlatform(Running);
	});
}

// An unlinked account's continuance token reads back; an answer for another nonce or with an empty
// continuation gives 12 and no token.
TEST(ConnectAgainstEmulator, AnUnlinkedAccountGetsAContinuanceTokenOnlyForThisRequest)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		FConnectRecorder Recorder;
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_SteamSessionTicket, "unlinked-ticket"));
		EXPECT_EQ(Recorder.Result, QNV_InvalidUser);
		EXPECT_EQ(Recorder.User, nullptr);
		ASSERT_NE(Recorder.Continuance, nullptr);
		char Text[128] = {};
		int32_t Length = sizeof(Text);
		ASSERT_EQ(QNV_ContinuanceToken_ToString(Recorder.Continuance, Text, &Length), QNV_Success);
		EXPECT_EQ(std::string(Text).rfind("cont-", 0), 0u) << Text;

		for (const char* Knob : {R"({"continuation_nonce":"another-nonce"})", R"({"empty_continuation":true})"})
		{
			SCOPED_TRACE(Knob);
			QnvAuth(Running, "reset");
			QnvAuth(Running, "answer", Knob);
			FConnectRecorder Refused;
			ASSERT_TRUE(ConnectLogin(Running, Refused, QNV_ECT_SteamSessionTicket, "unlinked-ticket"));
			EXPECT_EQ(Refused.Result, QNV_UnrecognizedResponse);
			EXPECT_EQ(Refused.Continuance, nullptr);
		}
		StopPlatform(Running);
	});
}

TEST(ConnectAgainstEmulator, TheDeviceLoginNeedsStoredCredentialsAndSendsThem)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		FCapturedLogLines Log;
		FConnectRecorder Recorder;
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_DeviceIdAccessToken, nullptr, 2, "Device Player"));
		EXPECT_EQ(Recorder.Result, QNV_NotFound);
		EXPECT_TRUE(Log.Contains("LogQNVConnect: Error: DeviceId access credentials not found on the local device.")) << Log.Text();
		EXPECT_TRUE(RequestsTo(Running, ConnectTokenPath).empty());

		const std::string Device = JsonMember(QnvAuth(Running, "device-ids/mint"), u"token");
		const std::string User = JsonMember(QnvAuth(Running, "map", "{\"provider\":\"deviceid\",\"id\":\"" + Device + "\"}"), u"user");
		FJsonKeychainTokenStore& Store = Component(Running).GetDeviceCredentialStore();
		ASSERT_EQ(Store.Save(EKeychainTokenKind::Connect, FStringOf(Device)), QNV_Success);
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_DeviceIdAccessToken, "", 2, "Device Player"));
		EXPECT_EQ(Recorder.Result, QNV_Success);
		EXPECT_EQ(UserText(Recorder.User), User);
		const std::vector<FLoggedRequest> Grants = RequestsTo(Running, ConnectTokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		std::map<std::string, std::string> Form = FormOf(Grants[0].Body);
		EXPECT_EQ(Form["external_auth_type"], "deviceid_access_token");
		EXPECT_EQ(Form["external_auth_token"], Device);
		EXPECT_EQ(Form["display_name"], "Device Player");
		StopPlatform(Running);
	});
}

TEST(ConnectAgainstEmulator, ARetriedGrantAnnouncesTheRetryAndAThrottledLoginSendsNothing)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running =
			StartConnectPlatform(RetryOn503("ConnectClient") + "[RateLimiter.ConnectClient]\nMessageCount=1\nTimeIntervalInSeconds=600\n");
		Script(Running, "POST", ConnectTokenPath, R"([{"status":503,"body":"busy"}])");
		FConnectRecorder Recorder;
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_SteamSessionTicket, "retried-ticket"));
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 19", "login 3"}));
		EXPECT_EQ(RequestsTo(Running, ConnectTokenPath).size(), 2u);

		FConnectRecorder Throttled;
		ASSERT_TRUE(ConnectLogin(Running, Throttled, QNV_ECT_SteamSessionTicket, "retried-ticket"));
		EXPECT_EQ(Throttled.Result, QNV_TooManyRequests);
		EXPECT_EQ(RequestsTo(Running, ConnectTokenPath).size(), 2u);
		StopPlatform(Running);
	});
}

// A short-lived user token: one expiry notice below a minute, then 2 to 0 with the user still
// counted. An invalid-token failure of a product-user task logs the user out; another failure
// changes nothing.
TEST(ConnectAgainstEmulator, UserTokensRunOutAndAnInvalidTokenFailureLogsTheUserOut)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartConnectPlatform();
		HoldPlatformClock(Running);
		QnvAuth(Running, "answer", R"({"user_expires_in":61})");
		QnvAuth(Running, "map", R"({"provider":"openid","id":"short-lived"})");
		QnvAuth(Running, "map", R"({"provider":"openid","id":"long-lived"})");
		FConnectRecorder Recorder;
		const QNV_Connect_AddNotifyLoginStatusChangedOptions Notify{1};
		QNV_Connect_AddNotifyLoginStatusChanged(ConnectOf(Running), &Notify, &Recorder, &OnConnectStatus);
		const QNV_Connect_AddNotifyAuthExpirationOptions Expiry{1};
		QNV_Connect_AddNotifyAuthExpiration(ConnectOf(Running), &Expiry, &Recorder, &OnConnectExpiration);
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_OpenIdAccessToken, "short-lived"));
		const QNV_ProductUserId Short = Recorder.User;
		Recorder.Events.clear();
		FConnectClient& Connect = Component(Running);
		Connect.Tick(2.5f);
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"expiring"});
		Connect.Tick(59.0f);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"expiring", "status 2->0"}));
		EXPECT_EQ(QNV_Connect_GetLoginStatus(ConnectOf(Running), Short), QNV_LS_NotLoggedIn);
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 1);

		QnvAuth(Running, "answer", R"({"user_expires_in":3600})");
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_OpenIdAccessToken, "long-lived"));
		const QNV_ProductUserId Long = Recorder.User;
		const auto RunUserTask = [&](const std::string& Answer) {
			Script(Running, "GET", "/test/echo", "[" + Answer + "]");
			bool bDone = false;
			TStrongPtr<PlatformFakes::FTestBackendTask> Task = MakeBackendTask<PlatformFakes::FTestBackendTask>(
				TStrongPtr<IPlatformInterface>(Running.Platform), FString(u"/test/echo"), [&](QNV_EResult, int32) { bDone = true; },
				FString(u"QNVAuth"));
			Task->ProductUser = Long;
			Running.Tasks().AddProductUserAuthTask(Long, Task);
			EXPECT_TRUE(TickUntil(Running.Handle, [&] { return bDone; }));
			QNV_Platform_Tick(Running.Handle);
		};
		Recorder.Events.clear();
		RunUserTask(R"({"status":403,"json":{"errorCode":"errors.com.zelkgames.common.insufficient_scopes","errorMessage":"x"}})");
		EXPECT_TRUE(Recorder.Events.empty());
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 2);
		RunUserTask(R"({"status":401,"json":{"errorCode":"errors.com.zelkgames.common.oauth.invalid_token","errorMessage":"x"}})");
		EXPECT_EQ(Recorder.Events, std::vector<std::string>{"status 2->0"});
		EXPECT_EQ(QNV_Connect_GetLoggedInUsersCount(ConnectOf(Running)), 1);
		EXPECT_EQ(QNV_Connect_GetLoggedInUserByIndex(ConnectOf(Running), 0), Short);
		StopPlatform(Running);
	});
}

// At the most verbose level, no line holds the client's Basic value, a credential sent or a token
// the emulator issued.
TEST(ConnectAgainstEmulator, NoLineHoldsASecretAtTheMostVerboseLevel)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartConnectPlatform();
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FLoginRecorder Accounts;
		const std::string Account = LogInAccount(Running, Accounts, "quiet");
		QnvAuth(Running, "map", "{\"provider\":\"zelkgames\",\"id\":\"" + Account + "\"}");
		const std::string AccessToken = CopyToken(Running, Accounts.Account).Access;
		FConnectRecorder Recorder;
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_ZelkAccessToken, AccessToken.c_str()));
		EXPECT_EQ(Recorder.Result, QNV_Success);
		ASSERT_TRUE(ConnectLogin(Running, Recorder, QNV_ECT_SteamSessionTicket, "secret-steam-ticket"));
		EXPECT_EQ(Recorder.Result, QNV_InvalidUser);
		Component(Running).Tick(3520.0f);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Component(Running).GetClientAuthToken()->State == EConnectTokenState::Valid; }));
		EXPECT_TRUE(Log.HasLineContaining("LogQNVConnect: VeryVerbose: Client features enabled: 'AntiCheat Connect'")) << "the level is on";

		const std::string Text = Log.Text();
		EXPECT_EQ(Text.find("Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ"), std::string::npos) << "the Basic value";
		EXPECT_EQ(Text.find("client-secret"), std::string::npos);
		EXPECT_EQ(Text.find("secret-steam-ticket"), std::string::npos);
		const std::string Issued = IssuedTokensJson(Running);
		size_t Searched = 0;
		for (size_t At = Issued.find("\"qnvtok-"); At != std::string::npos; At = Issued.find("\"qnvtok-", At + 1))
		{
			const std::string Token = Issued.substr(At + 1, Issued.find('"', At + 1) - At - 1);
			EXPECT_EQ(Text.find(Token), std::string::npos) << "an issued token";
			++Searched;
		}
		EXPECT_EQ(Text.find(AccessToken), std::string::npos);
		EXPECT_GE(Searched, 3u) << "the client's two grants and the user's";
		StopPlatform(Running);
	});
}
} // namespace
