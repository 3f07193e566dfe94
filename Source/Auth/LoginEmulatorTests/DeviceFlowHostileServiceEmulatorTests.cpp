// The device-code login against an account service that answers badly on purpose (scripted on the
// backend emulator): pauses and lifetimes that make no sense, grants that never come or come
// without a token, addresses and codes no one could use. Whatever it answers, the login ends once
// with a clear code, polls no faster than a sane interval (counted in the emulator's log), logs no
// one in on a bad answer, and keeps its codes out of the log. Every group runs in a process of its
// own.
#include "LoginEmulatorSupport.h"
#include "RecordingUrlLauncher.h"

#include <chrono>

using namespace LoginEmulatorSupport;

namespace
{
constexpr const char* DeviceCode = "dc-hostile-6f1b";

FEmulatorPlatform StartHostilePlatform()
{
	// No shutdown wait: a case that ends the platform with a login still polling checks nothing of it.
	FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\n" + PlatformEmulatorSupport::NoShutdownWait);
	AccountService(Running, "reset", "{}");
	AccountService(Running, "clients/add", R"({"id": "client-id", "secret": "client-secret"})");
	return Running;
}

// A deviceAuthorization answer whose members are the given JSON texts.
const std::string Pending = ErrorAnswer(400, "errors.com.zelkgames.account.oauth.authorization_pending");

std::string DeviceAnswer(const std::string& ExpiresIn, const std::string& Interval, const std::string& UserCode = "\"UC-HOSTILE\"",
	const std::string& Uri = "\"https://127.0.0.1/activate\"", const std::string& UriComplete = "\"https://127.0.0.1/activate?userCode=UC-HOSTILE\"")
{
	return "{\"status\":200,\"json\":{\"device_code\":\"" + std::string(DeviceCode) + "\",\"user_code\":" + UserCode
		+ ",\"verification_uri\":" + Uri + ",\"verification_uri_complete\":" + UriComplete + ",\"expires_in\":" + ExpiresIn
		+ ",\"interval\":" + Interval + ",\"client_id\":\"client-id\"}}";
}

// The emulator's log and scripts afresh.
void ResetEmulator(const FEmulatorPlatform& Running)
{
	const std::string Empty = "{}";
	ControlCall(Running, "reset", &Empty);
}

// The answer of the grant that turns a login into a device authorisation.
const std::string Corrective = ErrorAnswer(400, "errors.com.zelkgames.oauth.corrective_action_required",
	R"(,"continuationUrl":"https://127.0.0.1/fix","continuation":"ca-hostile")");

// The answers of a device-code login's grants, as a script's list: the first one continues the
// login as a device authorisation, the polls then get Answer Count times.
std::string DeviceLoginGrants(const std::string& Answer, int Count)
{
	std::string List = "[" + Corrective;
	for (int Index = 0; Index < Count; ++Index)
	{
		List += "," + Answer;
	}
	return List + "]";
}

// The polls of a device code in the emulator's log.
size_t CountPolls(const FEmulatorPlatform& Running)
{
	size_t Polls = 0;
	for (const FLoggedRequest& Request : RequestsTo(Running, TokenPath))
	{
		Polls += Request.Body.find("device_code=") != std::string::npos ? 1 : 0;
	}
	return Polls;
}

struct FOutcome
{
	FLoginRecorder Recorder;
	// Polls of the device code sent from the start of the login to its end, and in the moment after it.
	size_t Polls = 0;
	size_t PollsAfterEnd = 0;
	double Seconds = 0.0;
};

// Starts a login of Type, ticks until its final callback (or Limit seconds), then a little longer.
void RunLogin(const FEmulatorPlatform& Running, int32_t Type, double Limit, FOutcome& Out, const char* Id = nullptr,
	const char* Secret = nullptr)
{
	const size_t Before = CountPolls(Running);
	Subscribe(Running, Out.Recorder);
	QNV_Auth_LoginOptions Options{};
	Options.ApiVersion = QNV_AUTH_LOGIN_API_LATEST;
	const QNV_Auth_Credentials Given = Credentials(Type, Id, Secret);
	Options.Credentials = &Given;
	const auto Started = std::chrono::steady_clock::now();
	QNV_Auth_Login(AuthOf(Running), &Options, &Out.Recorder, &OnLogin);
	TickUntil(Running.Handle, [&] { return Out.Recorder.bLoginDone; }, Limit);
	Out.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
	Out.Polls = CountPolls(Running) - Before;
	TickUntil(Running.Handle, [] { return false; }, 0.3);
	Out.PollsAfterEnd = CountPolls(Running) - Before - Out.Polls;
}

// The login's pace follows the service's interval and lifetime only where they make sense: no pause
// (0 or less) counts as the usual 5 seconds rather than polling as fast as answers come, a lifetime
// that is over ends the login at once, and numbers that are no whole seconds in range are refused
// with the answer.
TEST(DeviceFlowAgainstHostileService, PollingKeepsASaneRateAndEndsWhenTheCodeExpires)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartHostilePlatform();
		struct FCase
		{
			const char* Name;
			const char* ExpiresIn;
			const char* Interval;
			// "login 1020" first (the code shown), then this final code.
			bool bShowsCode;
			QNV_EResult Final;
			size_t MaxPolls;
			double MinSeconds;
			double MaxSeconds;
		};
		const FCase Cases[] = {
			{"no pause", "2", "0", true, QNV_Auth_PinGrantExpired, 1, 2.0, 5.0},
			{"a negative pause", "2", "-7", true, QNV_Auth_PinGrantExpired, 1, 2.0, 5.0},
			{"a pause past the lifetime", "2", "2147483647", true, QNV_Auth_PinGrantExpired, 1, 2.0, 5.0},
			{"a lifetime of 0", "0", "1", true, QNV_Auth_PinGrantExpired, 1, 0.0, 2.0},
			{"a negative lifetime", "-30", "1", true, QNV_Auth_PinGrantExpired, 1, 0.0, 2.0},
			{"a fractional pause, read as 0", "2", "0.25", true, QNV_Auth_PinGrantExpired, 1, 2.0, 5.0},
			{"a pause past 32 bits", "3", "1e12", false, QNV_UnrecognizedResponse, 0, 0.0, 2.0},
			{"a lifetime past 32 bits", "1e12", "1", false, QNV_UnrecognizedResponse, 0, 0.0, 2.0},
			{"a pause as text", "3", "\"1\"", false, QNV_UnrecognizedResponse, 0, 0.0, 2.0},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			ResetEmulator(Running);
			Script(Running, "POST", DevicePath, "[" + DeviceAnswer(Case.ExpiresIn, Case.Interval) + "]");
			Script(Running, "POST", TokenPath, DeviceLoginGrants(Pending, 40));
			FOutcome Outcome;
			RunLogin(Running, QNV_LCT_DeviceCode, 10.0, Outcome);
			std::vector<std::string> Expected;
			if (Case.bShowsCode)
			{
				Expected.push_back("login " + std::to_string(QNV_Auth_PinGrantCode));
			}
			Expected.push_back("login " + std::to_string(Case.Final));
			EXPECT_EQ(Outcome.Recorder.Events, Expected);
			EXPECT_LE(Outcome.Polls, Case.MaxPolls);
			EXPECT_EQ(Outcome.PollsAfterEnd, 0u);
			EXPECT_GE(Outcome.Seconds, Case.MinSeconds);
			EXPECT_LE(Outcome.Seconds, Case.MaxSeconds);
			EXPECT_EQ(Outcome.Recorder.Account, nullptr);
		}

		// A lifetime as long as 32 bits allow: the login waits, polling once a second and no faster.
		ResetEmulator(Running);
		Script(Running, "POST", DevicePath, "[" + DeviceAnswer("2147483647", "1") + "]");
		Script(Running, "POST", TokenPath, DeviceLoginGrants(Pending, 40));
		FOutcome Waiting;
		RunLogin(Running, QNV_LCT_DeviceCode, 2.6, Waiting);
		EXPECT_FALSE(Waiting.Recorder.bLoginDone);
		EXPECT_GE(Waiting.Polls, 2u);
		EXPECT_LE(Waiting.Polls, 4u);
		EXPECT_FALSE(Log.HasLineContaining(DeviceCode)) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("UC-HOSTILE")) << Log.Text();
		StopPlatform(Running);
	});
}

// Grants that never come, and one that comes without a usable token: the login ends once, at the
// code's end or at the bad answer, with no account logged in.
TEST(DeviceFlowAgainstHostileService, GrantsThatNeverComeOrComeWithoutATokenEndTheLoginOnce)
{
	EXPECT_SCENARIO([] {
		FCapturedLogLines Log;
		FEmulatorPlatform Running = StartHostilePlatform();
		const std::string SlowDown = ErrorAnswer(400, "errors.com.zelkgames.account.oauth.slow_down");
		const std::string NoToken =
			R"({"status":200,"json":{"token_type":"bearer","expires_in":7200,"account_id":"a-1","client_id":"client-id"}})";
		const std::string EmptyToken = R"({"status":200,"json":{"access_token":"","token_type":"bearer","expires_in":7200,)"
									   R"("account_id":"a-1","client_id":"client-id"}})";
		struct FCase
		{
			const char* Name;
			std::string Grants;
			QNV_EResult Final;
			size_t MaxPolls;
		};
		const FCase Cases[] = {
			{"pending, forever", DeviceLoginGrants(Pending, 40), QNV_Auth_PinGrantExpired, 4},
			{"slow down, forever", DeviceLoginGrants(SlowDown, 40), QNV_UnexpectedError, 1},
			{"approved without an access token", DeviceLoginGrants(NoToken, 1), QNV_UnrecognizedResponse, 1},
			{"approved with an empty access token", DeviceLoginGrants(EmptyToken, 1), QNV_UnrecognizedResponse, 1},
			{"approved with a body that is no JSON", DeviceLoginGrants(R"({"status":200,"body":"<html>ok</html>"})", 1), QNV_UnrecognizedResponse, 1},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			ResetEmulator(Running);
			Script(Running, "POST", DevicePath, "[" + DeviceAnswer("3", "1") + "]");
			Script(Running, "POST", TokenPath, Case.Grants);
			FOutcome Outcome;
			RunLogin(Running, QNV_LCT_DeviceCode, 10.0, Outcome);
			EXPECT_EQ(Outcome.Recorder.Events,
				(std::vector<std::string>{"login " + std::to_string(QNV_Auth_PinGrantCode), "login " + std::to_string(Case.Final)}));
			EXPECT_LE(Outcome.Polls, Case.MaxPolls);
			EXPECT_EQ(Outcome.PollsAfterEnd, 0u);
			EXPECT_EQ(Outcome.Recorder.Account, nullptr);
			EXPECT_EQ(Outcome.Recorder.Notifications, 0) << "no account logged in";
		}
		EXPECT_FALSE(Log.HasLineContaining(DeviceCode)) << Log.Text();
		StopPlatform(Running);
	});
}

// The codes and addresses the application shows reach it as the service gave them, whatever they
// hold: the library only hands them over.
TEST(DeviceFlowAgainstHostileService, CodesAndAddressesReachTheApplicationAsGiven)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartHostilePlatform();
		const std::string Huge(100 * 1024, 'U');
		struct FCase
		{
			const char* Name;
			std::string UserCode;
			std::string Uri;
			std::string ShownCode;
			std::string ShownUri;
		};
		const FCase Cases[] = {
			{"empty", "\"\"", "\"\"", "", ""},
			{"huge", "\"" + Huge + "\"", "\"https://127.0.0.1/" + Huge + "\"", Huge, "https://127.0.0.1/" + Huge},
			{"control characters", "\"A\\u0007B\\r\\nC\"", "\"javascript:alert(1)\\n\"", "A\aB\r\nC", "javascript:alert(1)\n"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			ResetEmulator(Running);
			Script(Running, "POST", DevicePath, "[" + DeviceAnswer("1", "1", Case.UserCode, Case.Uri, Case.Uri) + "]");
			Script(Running, "POST", TokenPath, DeviceLoginGrants(Pending, 40));
			FOutcome Outcome;
			RunLogin(Running, QNV_LCT_DeviceCode, 10.0, Outcome);
			EXPECT_TRUE(Outcome.Recorder.bPinGrant);
			EXPECT_EQ(Outcome.Recorder.UserCode, Case.ShownCode);
			EXPECT_EQ(Outcome.Recorder.VerificationUri, Case.ShownUri);
			EXPECT_EQ(Outcome.Recorder.VerificationUriComplete, Case.ShownUri);
			EXPECT_EQ(Outcome.Recorder.LoginResult, QNV_Auth_PinGrantExpired);
		}
		StopPlatform(Running);
	});
}

// A password login the service turns into a device authorisation opens its address in the
// browser: an address that is no web address, or that a launcher could read as an option or a
// second argument, never reaches the system, and the login ends once without polling.
TEST(DeviceFlowAgainstHostileService, AnAddressThatIsNoWebAddressIsNeverOpened)
{
	EXPECT_SCENARIO([] {
		FRecordingUrlLauncher Launcher;
		Zelk::Farlink::FScopedUrlLauncher Installed(Launcher);
		FEmulatorPlatform Running = StartHostilePlatform();
		const char* const Addresses[] = {
			R"J("javascript:alert(1)")J",
			R"J("file:///etc/passwd")J",
			R"J("data:text/html,x")J",
			R"J("/usr/bin/xterm")J",
			R"J("--new-window")J",
			R"J("-e sh")J",
			R"J("https://127.0.0.1/a b")J",
			R"J("https://127.0.0.1/a\n--incognito")J",
			R"J("https://127.0.0.1/\"; rm -rf $(id)")J",
			R"J("")J",
		};
		for (const char* Address : Addresses)
		{
			SCOPED_TRACE(Address);
			ResetEmulator(Running);
			Script(Running, "POST", TokenPath, "[" + Corrective + "]");
			Script(Running, "POST", DevicePath, "[" + DeviceAnswer("60", "1", "\"UC-HOSTILE\"", Address, Address) + "]");
			FOutcome Outcome;
			RunLogin(Running, QNV_LCT_Password, 10.0, Outcome, "someone", "secret");
			EXPECT_EQ(Outcome.Recorder.Events, std::vector<std::string>{"login " + std::to_string(QNV_UnexpectedError)});
			EXPECT_EQ(Outcome.Polls, 0u);
			EXPECT_EQ(Outcome.PollsAfterEnd, 0u);
		}
		EXPECT_TRUE(Launcher.Opened().empty());
		EXPECT_EQ(Launcher.NumOpenCalls(), 0);

		// Shell characters in a web address are no threat to a launcher that takes no shell: the
		// address goes to the system as it stands, as one text.
		ResetEmulator(Running);
		const std::string Shelly = R"J("https://127.0.0.1/a;b$(id)`x`'q?userCode=UC|x&y=>z")J";
		Script(Running, "POST", DevicePath, "[" + DeviceAnswer("1", "1", "\"UC-HOSTILE\"", Shelly, Shelly) + "]");
		Script(Running, "POST", TokenPath, DeviceLoginGrants(Pending, 40));
		FOutcome Opened;
		RunLogin(Running, QNV_LCT_Password, 10.0, Opened, "someone", "secret");
		EXPECT_EQ(Launcher.Opened(), std::vector<std::string>{"https://127.0.0.1/a;b$(id)`x`'q?userCode=UC|x&y=>z"});
		EXPECT_EQ(Opened.Recorder.Events, std::vector<std::string>{"login " + std::to_string(QNV_Auth_PinGrantExpired)});
		StopPlatform(Running);
	});
}
} // namespace
