// The logins that continue as a device authorisation, and QNV_Auth_LinkAccount, through the C
// interface against the backend emulator on 127.0.0.1: the device-code login (its 1020 with what
// the user needs, the polls, approval and expiry), a password login that the backend answers with a
// corrective action (the address opens in the browser; the application sees only the final result),
// and the two ways of linking an external account with the continuance token of an unmapped
// external login. The emulator's user approves codes through its control interface; browser
// addresses go to a recording launcher. Every scenario runs in a process of its own.
#include "AuthClient.h"
#include "AuthFlowTasks.h"
#include "LoginEmulatorSupport.h"
#include "RecordingUrlLauncher.h"

#include <algorithm>

using namespace LoginEmulatorSupport;

namespace
{
constexpr const char* LinkPath = "/zelk/id/v2/externalAuths";
bool StartsWith(const std::string& Text, const std::string& Prefix)
{
	return Text.rfind(Prefix, 0) == 0;
}

// The value after "Name=" in a form, up to the next "&".
std::string FormValue(const std::string& Form, const std::string& Name)
{
	const std::string Padded = "&" + Form;
	const std::string Key = "&" + Name + "=";
	const size_t At = Padded.find(Key);
	if (At == std::string::npos)
	{
		return std::string();
	}
	const size_t Start = At + Key.size();
	return Padded.substr(Start, Padded.find('&', Start) - Start);
}

// A platform whose client the account service knows, with device codes of the given lifetime and
// poll interval.
FEmulatorPlatform StartDeviceFlowPlatform(int ExpiresIn, int Interval, const std::string& ProductSections = std::string())
{
	// No shutdown wait: a test that ends the platform with a login still polling checks nothing of it.
	FEmulatorPlatform Running = StartLoginPlatform(LongRefreshThreshold + PlatformEmulatorSupport::NoShutdownWait, ProductSections);
	AccountService(Running, "reset", "{}");
	AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
	AccountService(Running, "device/answer", "{\"expires_in\": " + std::to_string(ExpiresIn) + ", \"interval\": " + std::to_string(Interval) + "}");
	return Running;
}

// A new account of the account service: its id and password login.
struct FTestAccount
{
	std::string Id;
	std::string Username;
	std::string Password;
};

FTestAccount AddAccount(const FEmulatorPlatform& Running, const std::string& Tag)
{
	FTestAccount Account;
	Account.Username = Tag + "-" + RunId() + "@example.invalid";
	Account.Password = "pass " + Tag;
	const std::string Added =
		AccountService(Running, "accounts/add", "{\"username\": \"" + Account.Username + "\", \"password\": \"" + Account.Password + "\"}");
	Account.Id = JsonMember(Added, u"id");
	EXPECT_FALSE(Account.Id.empty()) << Added;
	return Account;
}

void Approve(const FEmulatorPlatform& Running, const std::string& UserCode, const std::string& AccountId)
{
	AccountService(Running, "device/approve", "{\"user_code\": \"" + UserCode + "\", \"account\": \"" + AccountId + "\"}");
}

void StartLogin(const FEmulatorPlatform& Running, FLoginRecorder& Recorder, const QNV_Auth_Credentials& Credentials, int32_t ScopeFlags = 0)
{
	QNV_Auth_LoginOptions Options{};
	Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
	Options.Credentials = &Credentials;
	Options.ScopeFlags = ScopeFlags;
	Recorder.bLoginDone = false;
	QNV_Auth_Login(AuthOf(Running), &Options, &Recorder, &OnLogin);
}

std::string ContinuanceText(QNV_ContinuanceToken Token)
{
	char Text[512] = {};
	int32_t Length = sizeof(Text);
	return QNV_ContinuanceToken_ToString(Token, Text, &Length) == QNV_Success ? std::string(Text) : std::string();
}

std::string AccessTokenOf(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	QNV_Auth_CopyUserAuthTokenOptions Options{};
	Options.ApiVersion = QNV_AUTH_COPYUSERAUTHTOKEN_API_LATEST;
	QNV_Auth_Token* Copy = nullptr;
	if (QNV_Auth_CopyUserAuthToken(AuthOf(Running), &Options, Account, &Copy) != QNV_Success || !Copy)
	{
		return std::string();
	}
	const std::string Token = Copy->AccessToken;
	QNV_Auth_Token_Release(Copy);
	return Token;
}

QNV_Auth_Credentials ExternalCredentials(const char* Token)
{
	QNV_Auth_Credentials External = Credentials(QNV_LCT_ExternalAuth, nullptr, Token);
	External.ExternalType = 2;
	return External;
}

// An external login of a token no account is linked to: the continuance token it hands out.
QNV_ContinuanceToken UnlinkedExternalLogin(const FEmulatorPlatform& Running, const char* ExternalToken)
{
	FLoginRecorder Recorder;
	EXPECT_TRUE(Login(Running, Recorder, ExternalCredentials(ExternalToken)));
	EXPECT_EQ(Recorder.LoginResult, QNV_InvalidUser);
	EXPECT_NE(Recorder.Continuance, nullptr);
	return Recorder.Continuance;
}

// What QNV_Auth_LinkAccount's callback saw.
struct FLinkRecorder
{
	std::vector<QNV_EResult> Codes;
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	QNV_ZelkAccountId LocalUserId = nullptr;
	QNV_ZelkAccountId SelectedAccountId = nullptr;
	bool bPinGrant = false;
};

void QNV_CALL OnLink(const QNV_Auth_LinkAccountCallbackInfo* Info)
{
	FLinkRecorder& Recorder = *static_cast<FLinkRecorder*>(Info->ClientData);
	Recorder.Codes.push_back(Info->ResultCode);
	Recorder.bPinGrant = Recorder.bPinGrant || Info->PinGrantInfo != nullptr;
	if (!QNV_EResult_IsOperationComplete(Info->ResultCode))
	{
		return;
	}
	Recorder.bDone = true;
	Recorder.Result = Info->ResultCode;
	Recorder.LocalUserId = Info->LocalUserId;
	Recorder.SelectedAccountId = Info->SelectedAccountId;
}

void StartLink(const FEmulatorPlatform& Running, FLinkRecorder& Recorder, uint32_t Flags, QNV_ContinuanceToken Token, QNV_ZelkAccountId LocalUserId)
{
	QNV_Auth_LinkAccountOptions Options{};
	Options.ApiVersion = QNV_AUTH_LINKACCOUNT_API_LATEST;
	Options.LinkFlags = Flags;
	Options.ContinuanceToken = Token;
	Options.LocalUserId = LocalUserId;
	Recorder = FLinkRecorder();
	QNV_Auth_LinkAccount(AuthOf(Running), &Options, &Recorder, &OnLink);
}

// Links and ticks until the final callback; the result (QNV_UnexpectedError when none came).
QNV_EResult Link(const FEmulatorPlatform& Running, FLinkRecorder& Recorder, uint32_t Flags, QNV_ContinuanceToken Token,
	QNV_ZelkAccountId LocalUserId)
{
	StartLink(Running, Recorder, Flags, Token, LocalUserId);
	EXPECT_FALSE(Recorder.bDone) << "the callback ran inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.bDone; }, 20.0));
	return Recorder.Result;
}

// A type-3 login: the grant without a device code is answered with a corrective action, whose
// continuation goes to the device authorisation (no "Authorization"); the application gets 1020
// with the code, polls go out at once and after each pending answer, approval ends it with the
// account. Then, with all six scope flags and no approval, the code runs out: 1021.
TEST(DeviceCodeLoginAgainstEmulator, ShowsTheCodeThenPollsUntilApprovedOrExpired)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_Auth, QNV_LOG_Verbose), QNV_Success);
		const FTestAccount Account = AddAccount(Running, "device");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		StartLogin(Running, Recorder, Credentials(QNV_LCT_DeviceCode, nullptr, nullptr));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.bPinGrant || Recorder.bLoginDone; }, 20.0));
		ASSERT_TRUE(Recorder.bPinGrant) << "final result before the code: " << Recorder.LoginResult;
		EXPECT_EQ(Recorder.PinGrantVersion, QNV_AUTH_PINGRANTINFO_API_LATEST);
		EXPECT_FALSE(Recorder.UserCode.empty());
		EXPECT_TRUE(StartsWith(Recorder.VerificationUri, "https://"));
		EXPECT_EQ(Recorder.ExpiresIn, 60);
		EXPECT_EQ(Recorder.VerificationUriComplete, Recorder.VerificationUri + "?userCode=" + Recorder.UserCode);

		const std::vector<FLoggedRequest> Grants = LoggedRequests(Running, TokenPath);
		ASSERT_FALSE(Grants.empty());
		EXPECT_EQ(Grants[0].Body, "grant_type=device_code&scope=openid&deployment_id=deployment-1");
		const std::vector<FLoggedRequest> Devices = LoggedRequests(Running, DevicePath);
		ASSERT_EQ(Devices.size(), 1u);
		const std::string Continuation = FormValue(Devices[0].Body, "continuation_token");
		EXPECT_FALSE(Continuation.empty());
		EXPECT_EQ(Devices[0].Body, "client_id=client-id&scope=offline_access+openid&continuation_token=" + Continuation);
		EXPECT_FALSE(Devices[0].HasHeader("Authorization"));
		EXPECT_EQ(Devices[0].Header("Content-Type"), "application/x-www-form-urlencoded");

		// The first poll goes out at once; after about two intervals two more have followed.
		const auto Polls = [&] { return LoggedRequests(Running, TokenPath).size() - 1; };
		EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Polls() >= 1; }, 0.8));
		TickUntil(Running.Handle, [] { return false; }, 2.3);
		EXPECT_GE(Polls(), 3u);
		EXPECT_LE(Polls(), 4u);
		EXPECT_FALSE(Recorder.bLoginDone);

		// While the code waits, an account-portal login reopens its address and answers 1022.
		{
			FRecordingUrlLauncher Launcher;
			Zelk::Farlink::FScopedUrlLauncher Installed(Launcher);
			FLoginRecorder Portal;
			ASSERT_TRUE(Login(Running, Portal, Credentials(QNV_LCT_AccountPortal, nullptr, nullptr)));
			EXPECT_EQ(Portal.LoginResult, QNV_Auth_PinGrantPending);
			EXPECT_EQ(Launcher.Opened(), (std::vector<std::string>{Recorder.VerificationUriComplete}));
		}
		Approve(Running, Recorder.UserCode, Account.Id);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.bLoginDone; }, 10.0));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account.Id);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 1020", "status 0->2", "login 0"}));
		const std::vector<FLoggedRequest> AllGrants = LoggedRequests(Running, TokenPath);
		const std::string DeviceCode = FormValue(AllGrants[1].Body, "device_code");
		ASSERT_FALSE(DeviceCode.empty());
		for (size_t Index = 1; Index < AllGrants.size(); ++Index)
		{
			EXPECT_EQ(AllGrants[Index].Body, "grant_type=device_code&device_code=" + DeviceCode + "&deployment_id=deployment-1");
			EXPECT_EQ(AllGrants[Index].Header("Authorization"), ClientBasic);
		}
		const TStrongPtr<IComponent> AuthComponent = Running.Platform->GetAuth();
		EXPECT_TRUE(static_cast<FAuthClient&>(*AuthComponent).GetTracker()->GetPendingDeviceAuthUris().IsEmpty())
			<< "the finished poll is no longer pending";
		const std::string AccessToken = AccessTokenOf(Running, Recorder.Account);
		ASSERT_TRUE(Logout(Running, Recorder, Recorder.Account));

		// Every scope flag, and nobody approves: the login ends once "expires_in" has passed.
		AccountService(Running, "device/answer", R"({"expires_in": 2, "interval": 1})");
		const size_t DevicesBefore = LoggedRequests(Running, DevicePath).size();
		FLoginRecorder Expiring;
		const auto Started = std::chrono::steady_clock::now();
		StartLogin(Running, Expiring, Credentials(QNV_LCT_DeviceCode, nullptr, nullptr), 63);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Expiring.bLoginDone; }, 20.0));
		const double Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
		EXPECT_EQ(Expiring.Events, (std::vector<std::string>{"login 1020", "login 1021"}));
		EXPECT_EQ(Expiring.LoginResult, QNV_Auth_PinGrantExpired);
		EXPECT_GE(Seconds, 2.0);
		const std::vector<FLoggedRequest> Later = LoggedRequests(Running, DevicePath);
		ASSERT_EQ(Later.size(), DevicesBefore + 1);
		EXPECT_TRUE(StartsWith(Later.back().Body,
			"client_id=client-id&scope=basic_profile+friends_list+presence+friends_management+email+country+offline_access+openid&continuation_token="))
			<< Later.back().Body;

		for (const std::string& Secret : {Recorder.UserCode, Expiring.UserCode, Continuation, DeviceCode, AccessToken})
		{
			EXPECT_FALSE(Log.HasLineContaining(Secret)) << "a secret in a log line";
		}
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: UserAuthGenerated: Device auth to be continued at: <Redacted>")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: GenerateUserAuthByDeviceCode: Received FUserAuthToken")) << Log.Text();
		StopPlatform(Running);
	});
}

// Retry notices of the device authorisation reach the application before the code, which still
// comes once.
TEST(DeviceCodeLoginAgainstEmulator, RetryNoticesComeBeforeTheCode)
{
	EXPECT_SCENARIO([] {
		// The product document makes a 503 of a POST retryable.
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1,
			R"({"BaseService": {"HttpRetryLimit": 3, "HttpRetryResponseCodes": [503], "HttpRetryVerbs": ["POST"], "HttpRetryBackoffMaxSeconds": 0.05}})");
		const std::string Busy = R"({"status":503,"headers":{"Retry-After":"0"},"body":"busy"})";
		Script(Running, "POST", DevicePath, "[" + Busy + "," + Busy + "]");
		FLoginRecorder Recorder;
		StartLogin(Running, Recorder, Credentials(QNV_LCT_DeviceCode, nullptr, nullptr));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.bPinGrant || Recorder.bLoginDone; }, 20.0));
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"login 19", "login 19", "login 1020"}));
		EXPECT_EQ(LoggedRequests(Running, DevicePath).size(), 3u);
		StopPlatform(Running);
	});
}

// A device authorisation cancelled while its request is out completes once, with QNV_Canceled.
TEST(DeviceCodeLoginAgainstEmulator, ACancelledAuthorisationCompletesWithCanceled)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		Script(Running, "POST", DevicePath, R"([{"action":"hang"}])");
		std::vector<QNV_EResult> Codes;
		TStrongPtr<InitiateDeviceFlowTask> Task = MakeBackendTask<InitiateDeviceFlowTask>(Running.Platform->AsShared(), 0, TMaybe<FString>(),
			FDeviceAuthorizationCompletion([&Codes](const FDeviceAuthorizationResult& Result) {
				Codes.push_back(Result.GetIf<1>() ? *Result.GetIf<1>() : QNV_Success);
			}));
		Running.Tasks().AddBasicAuthTask(FString(u"Basic unused"), Task);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !LoggedRequests(Running, DevicePath).empty(); }, 10.0));
		EXPECT_FALSE(LoggedRequests(Running, DevicePath)[0].HasHeader("Authorization")) << "the queue's value is not sent";
		Task->Cancel();
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Codes.empty(); }, 10.0));
		TickUntil(Running.Handle, [] { return false; }, 0.3);
		EXPECT_EQ(Codes, (std::vector<QNV_EResult>{QNV_Canceled}));
		EXPECT_EQ(Task->GetResultCode(), QNV_Canceled);
		StopPlatform(Running);
	});
}

// A device authorisation the backend refuses ends the login with the refusal's code; a corrective
// action without a continuation token ends it with QNV_UnexpectedError and its Error line.
TEST(DeviceCodeLoginAgainstEmulator, RefusalsEndTheLogin)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		Script(Running, "POST", DevicePath, "[" + ErrorAnswer(403, "errors.com.zelkgames.common.missing_permission") + "]");
		FLoginRecorder Refused;
		ASSERT_TRUE(Login(Running, Refused, Credentials(QNV_LCT_DeviceCode, nullptr, nullptr)));
		EXPECT_EQ(Refused.Events, (std::vector<std::string>{"login " + std::to_string(QNV_MissingPermissions)}));
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Warning: GenerateUserAuthByDeviceCode: Received FUserAuthError")) << Log.Text();

		Script(Running, "POST", TokenPath,
			"[" + ErrorAnswer(400, "errors.com.zelkgames.oauth.corrective_action_required", R"(,"continuationUrl":"https://example.invalid/fix")") + "]");
		FLoginRecorder NoToken;
		ASSERT_TRUE(Login(Running, NoToken, Credentials(QNV_LCT_Password, "someone", "secret")));
		EXPECT_EQ(NoToken.LoginResult, QNV_UnexpectedError);
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Error: UserAuthGenerated: No continuation token provided")) << Log.Text();
		EXPECT_EQ(LoggedRequests(Running, DevicePath).size(), 1u) << "no device authorisation without a continuation";
		StopPlatform(Running);
	});
}

// A password login answered with a corrective action continues as a device flow whose address
// opens in the browser; the application sees only the final result.
TEST(DeviceCodeLoginAgainstEmulator, CorrectiveActionOfAPasswordLoginOpensTheBrowser)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FRecordingUrlLauncher Launcher;
		Zelk::Farlink::FScopedUrlLauncher Installed(Launcher);
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		const FTestAccount Account = AddAccount(Running, "corrective");
		AccountService(Running, "accounts/error", "{\"account\": \"" + Account.Id + "\", \"error\": \"corrective_action\"}");
		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		StartLogin(Running, Recorder, Credentials(QNV_LCT_Password, Account.Username.c_str(), Account.Password.c_str()));
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Launcher.Opened().empty() || Recorder.bLoginDone; }, 20.0));
		ASSERT_EQ(Launcher.Opened().size(), 1u) << "login ended with " << Recorder.LoginResult;
		const std::string Opened = Launcher.Opened()[0];
		const std::string UserCode = FormValue(Opened.substr(Opened.find('?') + 1), "userCode");
		EXPECT_TRUE(StartsWith(Opened, "https://127.0.0.1:")) << Opened;
		EXPECT_FALSE(Recorder.bLoginDone);
		Approve(Running, UserCode, Account.Id);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Recorder.bLoginDone; }, 20.0));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account.Id);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		EXPECT_FALSE(Recorder.bPinGrant);
		const std::vector<FLoggedRequest> Devices = LoggedRequests(Running, DevicePath);
		ASSERT_EQ(Devices.size(), 1u);
		EXPECT_TRUE(StartsWith(Devices[0].Body, "client_id=client-id&scope=offline_access+openid&continuation_token=ca-")) << Devices[0].Body;
		// The platform's line names the address with its query (the user code) redacted.
		EXPECT_TRUE(Log.HasLineContaining("LaunchURL https://127.0.0.1:")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining(UserCode)) << "the opened address carries the user code";
		StopPlatform(Running);
	});
}

// Linking to a logged-in account: the continuation goes to externalAuths under the account's token
// and the callback carries the account and its selected account; the handle serves once, and the
// external token then logs that account in. Options that are refused reach the application on a
// later tick and leave the handle usable.
TEST(LinkAccountAgainstEmulator, LinksToTheLoggedInAccountOnceAndRefusalsKeepTheToken)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		const FTestAccount Account = AddAccount(Running, "linker");
		const std::string ExternalToken = "psn-link-" + RunId();
		const QNV_ContinuanceToken Handle = UnlinkedExternalLogin(Running, ExternalToken.c_str());
		const std::string Continuation = ContinuanceText(Handle);
		ASSERT_FALSE(Continuation.empty());

		FLoginRecorder Player;
		ASSERT_TRUE(Login(Running, Player, Credentials(QNV_LCT_Password, Account.Username.c_str(), Account.Password.c_str())));
		ASSERT_EQ(Player.LoginResult, QNV_Success);
		const QNV_ZelkAccountId LocalUser = Player.Account;

		// An answer whose continuation is empty hands out a handle with an empty text.
		Script(Running, "POST", TokenPath, "[" + ErrorAnswer(400, "errors.com.zelkgames.account.external_auth_not_found", R"(,"continuation":"")") + "]");
		const QNV_ContinuanceToken EmptyHandle = UnlinkedExternalLogin(Running, "psn-empty");

		struct FRefusal
		{
			const char* Name;
			int32_t ApiVersion;
			uint32_t Flags;
			QNV_ContinuanceToken Token;
			QNV_ZelkAccountId LocalUserId;
			QNV_EResult Expected;
			QNV_ZelkAccountId ReportedUser;
		};
		const QNV_ZelkAccountId Stranger = QNV_ZelkAccountId_FromString("00000000000000000000000000000abc");
		ASSERT_NE(Stranger, nullptr);
		int Unheld = 0;
		const FRefusal Refusals[] = {
			{"version 2", 2, QNV_LA_LinkToLoggedInAccount, Handle, LocalUser, QNV_IncompatibleVersion, nullptr},
			{"no handle", 1, QNV_LA_LinkToLoggedInAccount, nullptr, LocalUser, QNV_InvalidParameters, nullptr},
			{"an empty token", 1, QNV_LA_LinkToLoggedInAccount, EmptyHandle, LocalUser, QNV_InvalidParameters, nullptr},
			{"a handle never handed out", 1, QNV_LA_LinkToLoggedInAccount, reinterpret_cast<QNV_ContinuanceToken>(&Unheld), LocalUser, QNV_NotFound,
				nullptr},
			{"no flags with a LocalUserId", 1, QNV_LA_NoFlags, Handle, LocalUser, QNV_InvalidParameters, nullptr},
			{"an account that never logged in", 1, QNV_LA_LinkToLoggedInAccount, Handle, Stranger, QNV_InvalidUser, Stranger},
			{"no account", 1, QNV_LA_LinkToLoggedInAccount, Handle, nullptr, QNV_InvalidUser, nullptr},
		};
		for (const FRefusal& Refusal : Refusals)
		{
			SCOPED_TRACE(Refusal.Name);
			QNV_Auth_LinkAccountOptions Options{};
			Options.ApiVersion = Refusal.ApiVersion;
			Options.LinkFlags = Refusal.Flags;
			Options.ContinuanceToken = Refusal.Token;
			Options.LocalUserId = Refusal.LocalUserId;
			FLinkRecorder Refused;
			QNV_Auth_LinkAccount(AuthOf(Running), &Options, &Refused, &OnLink);
			EXPECT_FALSE(Refused.bDone) << "the callback ran inside the call";
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Refused.bDone; }, 10.0));
			EXPECT_EQ(Refused.Result, Refusal.Expected);
			EXPECT_EQ(Refused.LocalUserId, Refusal.ReportedUser);
			EXPECT_EQ(Refused.Codes.size(), 1u);
		}
		for (const char* Line : {"Incompatible QNV_Auth_LinkAccount version specified (2), expected range (1 to 1)",
				 "Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: property must not be null",
				 "Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: property must not be empty",
				 "Invalid parameter QNV_Auth_LinkAccountOptions.LocalUserId reason: property must be null"})
		{
			EXPECT_TRUE(Log.Contains(std::string("LogQNVAuth: Error: ") + Line)) << Line;
		}
		EXPECT_TRUE(LoggedRequests(Running, LinkPath).empty());

		FLinkRecorder Linked;
		ASSERT_EQ(Link(Running, Linked, QNV_LA_LinkToLoggedInAccount, Handle, LocalUser), QNV_Success);
		EXPECT_EQ(Linked.LocalUserId, LocalUser);
		EXPECT_EQ(AccountText(Linked.SelectedAccountId), Account.Id);
		EXPECT_FALSE(Linked.bPinGrant);
		const std::vector<FLoggedRequest> Links = LoggedRequests(Running, LinkPath);
		ASSERT_EQ(Links.size(), 1u);
		EXPECT_EQ(Links[0].Body, "continuation=" + Continuation);
		EXPECT_EQ(Links[0].Header("Authorization"), "Bearer " + AccessTokenOf(Running, LocalUser));
		EXPECT_EQ(Links[0].Header("Content-Type"), "application/x-www-form-urlencoded");

		// The handle is used up: 18, on a later tick, and nothing is sent.
		FLinkRecorder Again;
		EXPECT_EQ(Link(Running, Again, QNV_LA_LinkToLoggedInAccount, Handle, LocalUser), QNV_NotFound);
		EXPECT_EQ(LoggedRequests(Running, LinkPath).size(), 1u);
		EXPECT_EQ(ContinuanceText(Handle), "") << "a used handle reads as empty, not as freed memory";
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Error: Invalid parameter QNV_Auth_LinkAccountOptions.ContinuanceToken reason: is invalid"));

		FLoginRecorder External;
		ASSERT_TRUE(Login(Running, External, ExternalCredentials(ExternalToken.c_str())));
		EXPECT_EQ(External.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(External.Account), Account.Id);
		EXPECT_FALSE(Log.HasLineContaining(Continuation));
		StopPlatform(Running);
	});
}

// An account that is known but whose login is ending is refused with QNV_InvalidAuth, and the
// handle still serves afterwards.
TEST(LinkAccountAgainstEmulator, AccountNotLoggedInIsRefusedWithInvalidAuth)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		const FTestAccount Account = AddAccount(Running, "leaving");
		const QNV_ContinuanceToken Handle = UnlinkedExternalLogin(Running, ("psn-leaving-" + RunId()).c_str());
		FLoginRecorder Player;
		ASSERT_TRUE(Login(Running, Player, Credentials(QNV_LCT_Password, Account.Username.c_str(), Account.Password.c_str())));
		ASSERT_EQ(Player.LoginResult, QNV_Success);
		// The logout revokes the token at once; the account leaves the component on a later tick.
		QNV_Auth_LogoutOptions Options{};
		Options.ApiVersion = QNV_AUTH_LOGOUT_API_LATEST;
		Options.LocalUserId = Player.Account;
		QNV_Auth_Logout(AuthOf(Running), &Options, &Player, &OnLogout);
		ASSERT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Player.Account), QNV_LS_NotLoggedIn);
		ASSERT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 1);
		FLinkRecorder Refused;
		EXPECT_EQ(Link(Running, Refused, QNV_LA_LinkToLoggedInAccount, Handle, Player.Account), QNV_InvalidAuth);
		EXPECT_EQ(Refused.LocalUserId, Player.Account);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Player.bLogoutDone; }, 10.0));

		FLoginRecorder Back;
		ASSERT_TRUE(Login(Running, Back, Credentials(QNV_LCT_Password, Account.Username.c_str(), Account.Password.c_str())));
		FLinkRecorder Linked;
		EXPECT_EQ(Link(Running, Linked, QNV_LA_LinkToLoggedInAccount, Handle, Back.Account), QNV_Success);
		StopPlatform(Running);
	});
}

// Without a logged-in account the link is a device-code login carrying the continuation, whose
// address opens in the browser; the account that approves it gets the external account, which then
// logs in by itself.
TEST(LinkAccountAgainstEmulator, WithoutAnAccountLinksThroughADeviceLoginInTheBrowser)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FRecordingUrlLauncher Launcher;
		Zelk::Farlink::FScopedUrlLauncher Installed(Launcher);
		FEmulatorPlatform Running = StartDeviceFlowPlatform(60, 1);
		const FTestAccount Account = AddAccount(Running, "browser");
		const std::string ExternalToken = "psn-browser-" + RunId();
		const QNV_ContinuanceToken Handle = UnlinkedExternalLogin(Running, ExternalToken.c_str());
		const std::string Continuation = ContinuanceText(Handle);

		FLinkRecorder Linking;
		StartLink(Running, Linking, QNV_LA_NoFlags, Handle, nullptr);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Launcher.Opened().empty() || Linking.bDone; }, 20.0));
		ASSERT_EQ(Launcher.Opened().size(), 1u) << "link ended with " << Linking.Result;
		const std::vector<FLoggedRequest> Devices = LoggedRequests(Running, DevicePath);
		ASSERT_EQ(Devices.size(), 1u);
		EXPECT_EQ(Devices[0].Body, "client_id=client-id&scope=offline_access+openid&continuation_token=" + Continuation);
		const std::string Opened = Launcher.Opened()[0];
		Approve(Running, FormValue(Opened.substr(Opened.find('?') + 1), "userCode"), Account.Id);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Linking.bDone; }, 20.0));
		EXPECT_EQ(Linking.Result, QNV_Success);
		EXPECT_EQ(AccountText(Linking.LocalUserId), Account.Id);
		EXPECT_EQ(AccountText(Linking.SelectedAccountId), Account.Id);
		EXPECT_EQ(Linking.Codes, (std::vector<QNV_EResult>{QNV_Success}));
		EXPECT_TRUE(LoggedRequests(Running, LinkPath).empty());
		EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Linking.LocalUserId), QNV_LS_LoggedIn);

		FLoginRecorder External;
		ASSERT_TRUE(Login(Running, External, ExternalCredentials(ExternalToken.c_str())));
		EXPECT_EQ(External.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(External.Account), Account.Id);
		EXPECT_FALSE(Log.HasLineContaining(Continuation));
		StopPlatform(Running);
	});
}
} // namespace
