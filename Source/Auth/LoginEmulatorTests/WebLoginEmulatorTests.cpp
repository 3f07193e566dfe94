// The account-portal login (credential type 6) through the C interface against the backend
// emulator: the sign-in page's address comes from the product's configuration document, the page
// is fetched from the emulator by the test driver (which hands the redirect over from a thread of
// its own, as a system sheet would) or opened through the recording launcher and answered on the
// default driver's loopback listener, and the authorisation code goes to the grant. Every scenario
// runs in a process of its own.
#include "EmulatorWebAuthDriver.h"
#include "HAL/PlatformProcess.h"
#include "UrlLauncher.h"
#include "Linux/WebAuthSession.h"
#include "LoginEmulatorSupport.h"
#include "LoopbackHttp.h"
#include "RecordingUrlLauncher.h"


using namespace LoginEmulatorSupport;
using namespace Zelk::Farlink;

namespace
{
constexpr const char* PagePath = "/account-portal/authorize";
constexpr const char* Redirect = "qnv.test://auth/callback";

std::string EmulatorBase()
{
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	return "https://127.0.0.1:" + std::to_string(State.Ports["rsa2048"]);
}

// The "AuthClient" section of the product's document: the page's address template and the redirect.
std::string PortalSections(const std::string& Scheme)
{
	return "{\"AuthClient\": {\"AuthorizeCodeEndpoint\": \"" + EmulatorBase() + PagePath
		+ "?client_id=`client_id&response_type=code&scope=`scope&redirect_uri=`redirect_uri\", \"AccountPortalScheme\": \"" + Scheme + "\"}}";
}

// The test driver, installed for the platforms made while it lives.
struct FInstalledTestDriver
{
	FInstalledTestDriver()
	{
		FBackendEmulatorState State;
		std::string Error;
		EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		Driver = MakeStrong<FEmulatorWebAuthDriver>(State);
		SetWebAuthDriverOverride(Driver);
	}
	~FInstalledTestDriver() { SetWebAuthDriverOverride(TStrongPtr<IWebAuthDriver>()); }

	TStrongPtr<FEmulatorWebAuthDriver> Driver;
};

QNV_Auth_Credentials PortalCredentials(void* SystemAuthOptions = nullptr)
{
	QNV_Auth_Credentials Portal = Credentials(QNV_LCT_AccountPortal, nullptr, nullptr);
	Portal.SystemAuthOptions = SystemAuthOptions;
	return Portal;
}

TEST(WebLoginAgainstEmulatorConcurrency, TheCodeOfThePageIsExchangedForTheAccountsTokens)
{
	EXPECT_SCENARIO([] {
		FInstalledTestDriver Installed;
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform(std::string(), PortalSections(Redirect));
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		const std::string Account = JsonMember(AccountService(Running, "accounts/add", "{}"), u"id");
		ServiceCall(Running, "accountportal/reset");
		// A code that needs encoding on its way back and on to the grant.
		ServiceCall(Running, "accountportal/answer", "{\"code\": \"a+b\", \"account\": \"" + Account + "\"}");

		FLoginRecorder Recorder;
		Subscribe(Running, Recorder);
		int Context = 0;
		ASSERT_TRUE(Login(Running, Recorder, PortalCredentials(&Context), 2, QNV_AS_BasicProfile | QNV_AS_Presence));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Recorder.Account), Account);
		EXPECT_EQ(Recorder.Events, (std::vector<std::string>{"status 0->2", "login 0"}));
		EXPECT_TRUE(Installed.Driver->Failures().empty()) << Installed.Driver->Failures()[0];

		const std::vector<FLoggedRequest> Pages = LoggedRequests(Running, PagePath);
		ASSERT_EQ(Pages.size(), 1u);
		EXPECT_EQ(Pages[0].Query,
			"client_id=client-id&response_type=code&scope=basic_profile%20presence%20offline_access%20openid&redirect_uri=" + std::string(Redirect));
		EXPECT_FALSE(Pages[0].HasHeader("Authorization"));
		const std::vector<FLoggedRequest> Grants = LoggedRequests(Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_EQ(Grants[0].Body, "grant_type=authorization_code&code=a%2Bb&redirect_uri=qnv.test%3A%2F%2Fauth%2Fcallback&deployment_id=deployment-1");
		EXPECT_EQ(Grants[0].Header("Authorization"), "Basic Y2xpZW50LWlkOmNsaWVudC1zZWNyZXQ=");

		// The redirect was handed over on the driver's thread, the callback ran on this one.
		EXPECT_NE(Installed.Driver->GetLastWorkerThreadId(), 0u);
		EXPECT_NE(Installed.Driver->GetLastWorkerThreadId(), FPlatformProcess::GetCurrentThreadId());
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: Mobile device code flow to be continued at <Redacted>")) << Log.Text();
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: Received authorization code from account portal"));
		EXPECT_FALSE(Log.HasLineContaining("a+b")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("a%2Bb")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining(PagePath)) << Log.Text();
		StopPlatform(Running);
	});
}

TEST(WebLoginAgainstEmulatorConcurrency, ARedirectWithoutACodeEndsTheLoginWithItsCode)
{
	EXPECT_SCENARIO([] {
		FInstalledTestDriver Installed;
		FEmulatorPlatform Running = StartLoginPlatform(std::string(), PortalSections(Redirect));
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		struct FCase
		{
			const char* Knobs;
			QNV_EResult Expected;
		};
		const FCase Cases[] = {
			{R"({"outcome": "error", "error": "cancelled"})", QNV_Canceled},
			{R"({"outcome": "error", "error": "temporarily_unavailable"})", QNV_ServiceFailure},
			{R"({"outcome": "error", "error": "access_denied"})", QNV_UnrecognizedResponse},
			{R"({"outcome": "no_code"})", QNV_UnrecognizedResponse},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Knobs);
			ServiceCall(Running, "accountportal/reset");
			ServiceCall(Running, "accountportal/answer", Case.Knobs);
			FLoginRecorder Recorder;
			ASSERT_TRUE(Login(Running, Recorder, PortalCredentials()));
			EXPECT_EQ(Recorder.LoginResult, Case.Expected);
			EXPECT_EQ(Recorder.Events, std::vector<std::string>{"login " + std::to_string(static_cast<int>(Case.Expected))});
			EXPECT_EQ(Recorder.Account, nullptr);
		}
		EXPECT_EQ(LoggedRequests(Running, PagePath).size(), 4u);
		EXPECT_TRUE(LoggedRequests(Running, TokenPath).empty());
		EXPECT_EQ(QNV_Auth_GetLoggedInAccountsCount(AuthOf(Running)), 0);
		StopPlatform(Running);
	});
}

// The browser's part: the page from the emulator, then its redirect to the loopback listener.
std::string FollowThePage(const std::string& Page, std::string& OutLocation)
{
	FBackendEmulatorState State;
	std::string Error;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	const std::string Base = EmulatorBase();
	long Status = 0;
	std::string Body;
	std::vector<std::pair<std::string, std::string>> Headers;
	EXPECT_TRUE(FetchFromEmulator(State, "GET", Page.substr(Base.size()), std::string(), Status, Body, Error, &Headers)) << Error;
	EXPECT_EQ(Status, 302) << Body;
	for (const auto& [Name, Value] : Headers)
	{
		if (Name == "Location")
		{
			OutLocation = Value;
		}
	}
	// "http://127.0.0.1:<port><target>": a plain GET of the target on that port.
	const size_t PathStart = OutLocation.find('/', std::string("http://").size());
	const uint16_t Port = static_cast<uint16_t>(std::stoi(OutLocation.substr(OutLocation.rfind(':', PathStart) + 1)));
	return LoopbackHttpGet(Port, OutLocation.substr(PathStart));
}

// A login by the default driver, which opens the page in the browser and takes the redirect on a
// loopback listener: the recording launcher stands in for the browser, the log is captured, and the
// platform's product document sends the redirect to a free loopback port; the account service knows
// the client and the page's scripted answers are reset.
struct FLoopbackPortalLogin
{
	FLoopbackPortalLogin()
		: Installed(Launcher)
		, LoopbackRedirect("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/qnv/callback")
		, Running(StartLoginPlatform(std::string(), PortalSections(LoopbackRedirect)))
	{
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		ServiceCall(Running, "accountportal/reset");
	}

	// Starts the login, its callback recorded by Recorder, and waits for the browser to be sent to
	// the page: the page's address.
	void OpenThePage(FLoginRecorder& Recorder, std::string& OutPage)
	{
		QNV_Auth_LoginOptions Options{};
		Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
		const QNV_Auth_Credentials Portal = PortalCredentials();
		Options.Credentials = &Portal;
		QNV_Auth_Login(AuthOf(Running), &Options, &Recorder, &OnLogin);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Launcher.Opened().empty(); }));
		OutPage = Launcher.Opened()[0];
	}

	FRecordingUrlLauncher Launcher;
	FScopedUrlLauncher Installed;
	FCapturedLogLines Log;
	const std::string LoopbackRedirect;
	FEmulatorPlatform Running;
};

TEST(WebLoginAgainstEmulatorConcurrency, TheDefaultDriverOpensTheBrowserAndTakesTheRedirectOnLoopback)
{
	EXPECT_SCENARIO([] {
		FLoopbackPortalLogin Browser;
		FLoginRecorder Recorder;
		std::string Page;
		ASSERT_NO_FATAL_FAILURE(Browser.OpenThePage(Recorder, Page));
		// The listener's state follows the template's query: 16 random bytes in hexadecimal.
		const std::string Template = EmulatorBase() + PagePath
			+ "?client_id=client-id&response_type=code&scope=offline_access%20openid&redirect_uri=" + Browser.LoopbackRedirect + "&state=";
		EXPECT_TRUE(Page.starts_with(Template)) << Page;
		EXPECT_EQ(Page.size(), Template.size() + 32) << Page;
		std::string Location;
		const std::string Answer = FollowThePage(Page, Location);
		EXPECT_TRUE(Answer.starts_with("HTTP/1.1 200 OK\r\n")) << Answer;
		ASSERT_TRUE(TickUntil(Browser.Running.Handle, [&] { return Recorder.bLoginDone; }));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_FALSE(AccountText(Recorder.Account).empty());
		const std::vector<FLoggedRequest> Grants = LoggedRequests(Browser.Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		EXPECT_TRUE(Grants[0].Body.starts_with("grant_type=authorization_code&code=")) << Grants[0].Body;
		// The code of the redirect stays out of every line; the launcher's line redacts the query.
		const size_t CodeStart = Location.find("code=") + 5;
		const std::string Code = Location.substr(CodeStart, Location.find('&', CodeStart) - CodeStart);
		EXPECT_NE(Location.find(Page.substr(Page.rfind("&state="))), std::string::npos) << "the service hands the state back";
		EXPECT_FALSE(Browser.Log.HasLineContaining(Code)) << Browser.Log.Text();
		EXPECT_TRUE(Browser.Log.HasLineContaining("LaunchURL " + EmulatorBase() + PagePath + "?<Redacted>")) << Browser.Log.Text();
		StopPlatform(Browser.Running);
	});
}

// Another local process that reaches the listener first with a genuine code of its own account
// (issued by the same page, without the state of the page the login opened) is turned away: the
// login goes on, and the browser's redirect then logs in the account of the user at the browser.
TEST(WebLoginAgainstEmulatorConcurrency, ACodeFromAnotherLocalProcessDoesNotLogItsAccountIn)
{
	EXPECT_SCENARIO([] {
		FLoopbackPortalLogin Browser;
		const std::string Attacker = JsonMember(AccountService(Browser.Running, "accounts/add", "{}"), u"id");
		ASSERT_FALSE(Attacker.empty());

		FLoginRecorder Recorder;
		std::string Page;
		ASSERT_NO_FATAL_FAILURE(Browser.OpenThePage(Recorder, Page));
		const size_t StateAt = Page.rfind("&state=");
		ASSERT_NE(StateAt, std::string::npos) << Page;

		ServiceCall(Browser.Running, "accountportal/answer", "{\"account\": \"" + Attacker + "\"}");
		std::string Forged;
		EXPECT_TRUE(FollowThePage(Page.substr(0, StateAt), Forged).starts_with("HTTP/1.1 400 "));
		ASSERT_NE(Forged.find("code="), std::string::npos) << Forged;
		TickUntil(Browser.Running.Handle, [] { return false; }, 0.3);
		EXPECT_FALSE(Recorder.bLoginDone);
		EXPECT_TRUE(LoggedRequests(Browser.Running, TokenPath).empty()) << "no grant of the forged code";

		ServiceCall(Browser.Running, "accountportal/reset");
		std::string Location;
		EXPECT_TRUE(FollowThePage(Page, Location).starts_with("HTTP/1.1 200 OK\r\n"));
		ASSERT_TRUE(TickUntil(Browser.Running.Handle, [&] { return Recorder.bLoginDone; }));
		EXPECT_EQ(Recorder.LoginResult, QNV_Success);
		EXPECT_FALSE(AccountText(Recorder.Account).empty());
		EXPECT_NE(AccountText(Recorder.Account), Attacker);
		const std::vector<FLoggedRequest> Grants = LoggedRequests(Browser.Running, TokenPath);
		ASSERT_EQ(Grants.size(), 1u);
		const std::string ForgedCode = Forged.substr(Forged.find("code=") + 5);
		EXPECT_EQ(Grants[0].Body.find(ForgedCode), std::string::npos) << Grants[0].Body;
		EXPECT_FALSE(Browser.Log.HasLineContaining(ForgedCode)) << Browser.Log.Text();
		EXPECT_FALSE(Browser.Log.HasLineContaining(Page.substr(StateAt + 7))) << "the state stays out of the log";
		StopPlatform(Browser.Running);
	});
}

// A second account-portal login while the first still waits for its redirect takes the session over:
// the first login's callback comes once, with QNV_Canceled (the player who asks again has given up
// on the first page), and the second login completes with the page the browser then follows.
TEST(WebLoginAgainstEmulatorConcurrency, ASecondPortalLoginCancelsTheFirstWhichCompletesOnce)
{
	EXPECT_SCENARIO([] {
		FLoopbackPortalLogin Browser;
		FLoginRecorder First;
		std::string FirstPage;
		ASSERT_NO_FATAL_FAILURE(Browser.OpenThePage(First, FirstPage));

		FLoginRecorder Second;
		QNV_Auth_LoginOptions Options{};
		Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
		const QNV_Auth_Credentials Portal = PortalCredentials();
		Options.Credentials = &Portal;
		QNV_Auth_Login(AuthOf(Browser.Running), &Options, &Second, &OnLogin);
		ASSERT_TRUE(TickUntil(Browser.Running.Handle, [&] { return Browser.Launcher.Opened().size() == 2; }));
		ASSERT_TRUE(TickUntil(Browser.Running.Handle, [&] { return First.bLoginDone; }));
		EXPECT_EQ(First.Events, std::vector<std::string>{"login 17"});
		EXPECT_EQ(First.Account, nullptr);
		EXPECT_FALSE(Second.bLoginDone);

		std::string Location;
		EXPECT_TRUE(FollowThePage(Browser.Launcher.Opened()[1], Location).starts_with("HTTP/1.1 200 OK\r\n"));
		ASSERT_TRUE(TickUntil(Browser.Running.Handle, [&] { return Second.bLoginDone; }));
		EXPECT_EQ(Second.LoginResult, QNV_Success);
		EXPECT_FALSE(AccountText(Second.Account).empty());
		TickUntil(Browser.Running.Handle, [] { return false; }, 0.3);
		EXPECT_EQ(First.Events, std::vector<std::string>{"login 17"}) << "exactly once";
		EXPECT_EQ(Second.Events, std::vector<std::string>{"login 0"});
		EXPECT_EQ(LoggedRequests(Browser.Running, TokenPath).size(), 1u);
		StopPlatform(Browser.Running);
	});
}

// With a device-code login still polling, an account-portal login opens the device's address again
// and answers 1022 at once, starting nothing new; the device login goes on to its own end.
TEST(WebLoginAgainstEmulator, WithADevicePollPendingThePortalLoginReopensItsAddress)
{
	EXPECT_SCENARIO([] {
		FInstalledTestDriver Installed;
		FRecordingUrlLauncher Launcher;
		FScopedUrlLauncher InstalledLauncher(Launcher);
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n", PortalSections(Redirect));
		AccountService(Running, "reset", "{}");
		AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
		AccountService(Running, "device/answer", R"({"expires_in": 60, "interval": 1})");
		const std::string Account = JsonMember(AccountService(Running, "accounts/add", "{}"), u"id");

		FLoginRecorder Device;
		QNV_Auth_LoginOptions Options{};
		Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
		const QNV_Auth_Credentials DeviceCode = Credentials(QNV_LCT_DeviceCode, nullptr, nullptr);
		Options.Credentials = &DeviceCode;
		QNV_Auth_Login(AuthOf(Running), &Options, &Device, &OnLogin);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Device.bPinGrant || Device.bLoginDone; }));
		ASSERT_TRUE(Device.bPinGrant) << Device.LoginResult;
		EXPECT_TRUE(Launcher.Opened().empty()) << "a device-code login shows its code to the application";

		FLoginRecorder Portal;
		ASSERT_TRUE(Login(Running, Portal, PortalCredentials()));
		EXPECT_EQ(Portal.LoginResult, QNV_Auth_PinGrantPending);
		EXPECT_EQ(Portal.Events, std::vector<std::string>{"login 1022"});
		EXPECT_EQ(Launcher.Opened(), std::vector<std::string>{Device.VerificationUriComplete});
		EXPECT_TRUE(LoggedRequests(Running, PagePath).empty());
		EXPECT_TRUE(Installed.Driver->Pages().empty());
		EXPECT_FALSE(Device.bLoginDone);

		AccountService(Running, "device/approve", "{\"user_code\": \"" + Device.UserCode + "\", \"account\": \"" + Account + "\"}");
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Device.bLoginDone; }));
		EXPECT_EQ(Device.LoginResult, QNV_Success);
		EXPECT_EQ(AccountText(Device.Account), Account);
		EXPECT_FALSE(Log.HasLineContaining(Device.UserCode)) << Log.Text();
		StopPlatform(Running);
	});
}

TEST(WebLoginAgainstEmulator, ARedirectTheDefaultDriverCannotReceiveIsNotConfigured)
{
	EXPECT_SCENARIO([] {
		FRecordingUrlLauncher Launcher;
		FScopedUrlLauncher Installed(Launcher);
		// An application scheme: nothing on this machine can take that redirect for the library.
		FEmulatorPlatform Running = StartLoginPlatform(std::string(), PortalSections(Redirect));
		FLoginRecorder Recorder;
		ASSERT_TRUE(Login(Running, Recorder, PortalCredentials()));
		EXPECT_EQ(Recorder.LoginResult, QNV_NotConfigured);
		EXPECT_EQ(Launcher.NumOpenCalls(), 0);
		EXPECT_TRUE(LoggedRequests(Running, PagePath).empty());
		StopPlatform(Running);
	});
}
} // namespace
