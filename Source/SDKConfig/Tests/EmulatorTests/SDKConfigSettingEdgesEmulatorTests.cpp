// Numeric settings a fetched SDK configuration document can set, at the edges of their range:
// zero, negative, NaN, infinity, 1e308, text, fractions where an integer is read, integers wider
// than 32 bits. The emulator serves each value in the product document and the component that
// reads the setting is driven through the platform: its value is either taken, clamped to a sane
// range or refused with the default kept (a Warning naming the key), and nothing hangs, spins or
// converts out of range. A JSON number arrives as the number; NaN, infinity and text arrive as
// strings, which the configuration reads as it reads any text. Each scenario runs in a child
// process of its own (QNV_Initialize works once per process).
#include "BackendEmulatorSupport.h"
#include "CapturedLogLines.h"
#include "HttpModule.h"
#include "IdTokenEmulatorSupport.h"
#include "LoginEmulatorSupport.h"
#include "Platform/RateLimiter.h"
#include "PlatformTestSupport.h"
#include "TestBackendTask.h"
#include "SDKConfigEmulatorSupport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

using namespace Zelk::Farlink;
using namespace PlatformFakes;
using namespace BackendEmulatorSupport;

namespace
{
using FClock = std::chrono::steady_clock;

// What the release waits for pending work in the settings file: the scenarios check their settings
// before the release, and the shipped 2 s would be most of each one's time. A document's
// "ShutdownTimeoutSec" still takes precedence.
const std::string ShortReleaseWait = "[DEVERE]\nShutdownTimeoutSec=0.05\n";

// The platform with its documents applied, the product document carrying Client (the members of
// its "client" object); Settings go to the settings file.
FEmulatorPlatform StartWithClientSettings(const std::string& Client, const std::string& Settings = ShortReleaseWait)
{
	EmulatorControl("reset");
	FEmulatorPlatform Running = StartPlatform({"TestService"}, Settings, false);
	EmulatorControl("service/sdkconfig/set", R"({"document": "product", "client": {)" + Client + "}}");
	EXPECT_TRUE(WaitForSdkConfig(Running)) << Client;
	return Running;
}

// Starts a backend task of a logged-in account on Route; its results land in Out.
void StartAccountTask(FEmulatorPlatform& Running, const char16_t* Route, std::vector<QNV_EResult>& Out)
{
	std::vector<QNV_EResult>* Target = &Out;
	Running.Auth().SetAccount(Account(0x10), 1);
	Running.Tasks().AddUserAuthTask(Account(0x10), MakeBackendTask<FTestBackendTask>(Running.Platform->AsShared(), FString(Route),
		FTestBackendTask::FCompletion([Target](QNV_EResult Result, int32) { Target->push_back(Result); })));
}

// A task of an account on the emulator's echo route, ticked until it ends: it must succeed.
void ExpectEchoSucceeds(FEmulatorPlatform& Running)
{
	std::vector<QNV_EResult> Results;
	StartAccountTask(Running, u"/test/echo", Results);
	EXPECT_TRUE(TickUntil(Running.Handle, [&Results] { return !Results.empty(); }, 10.0));
	EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_Success});
}

// Equal, or both NaN, or both the same infinity.
bool SameValue(double Expected, double Actual)
{
	return (std::isnan(Expected) && std::isnan(Actual)) || Expected == Actual || std::abs(Expected - Actual) < 1e-6 * std::abs(Expected);
}
} // namespace

// "ShutdownTimeoutSec" bounds how long QNV_Platform_Release waits for pending tasks. A task the
// emulator never answers is pending at release. A value that is not a number, or longer than
// a minute, would keep the game inside the call for as long as its worst request: it is refused and
// the 2 s default kept. The wait runs on the platform's clock, here one that moves a millisecond at
// every reading, so the time the release waited is the clock's and the same on any machine. What
// QNV_Shutdown then waits for the open request is the HTTP settings' (cut short here).
TEST(SDKConfigSettingEdgesAgainstEmulator, TheShutdownWaitIsBoundedWhateverTheDocumentSays)
{
	struct FCase
	{
		const char* Value;
		double WaitSeconds;
		bool bRefused;
	};
	const FCase Cases[] = {
		{"0.5", 0.5, false},
		{"-1", 0.0, false},
		{R"("text")", 0.0, false},
		{R"("nan")", 2.0, true},
		{R"("inf")", 2.0, true},
		{"1e308", 2.0, true},
		{"61", 2.0, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			FEmulatorPlatform Running = StartWithClientSettings(std::string(R"("DEVERE": {"ShutdownTimeoutSec": )") + Case.Value + "}",
				"[HTTP]\nMaxFlushTimeSeconds=0.05\n");
			ASSERT_TRUE(Running.Platform);
			std::vector<QNV_EResult> Results;
			StartAccountTask(Running, u"/test/hang", Results);
			TickUntil(Running.Handle, [] { return false; }, 0.1);
			FCapturedLogLines Log;
			FFakeClock::Step = 0.001;
			FFakeClock::Seconds = 1000.0;
			Running.Platform->SetClock(&FFakeClock::ReadAndStep);
			Running.Platform.Reset();
			QNV_Platform_Release(Running.Handle);
			// The wait plus the few readings around it.
			const double Waited = FFakeClock::Read() - 1000.0;
			EXPECT_GE(Waited, Case.WaitSeconds);
			EXPECT_LE(Waited, Case.WaitSeconds + 0.05);
			EXPECT_TRUE(Results.empty() || Results == std::vector<QNV_EResult>{QNV_Canceled}) << testing::PrintToString(Results);
			EXPECT_EQ(Log.HasLineContaining("ShutdownTimeoutSec"), Case.bRefused) << Log.Text();
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
			std::remove(Running.SettingsPath.c_str());
		});
	}
}

// "HttpTimeout" is every request's idle limit, handed to the transport in whole milliseconds; 0
// (or below) means none. A value past a day, or not a number, is refused: converted to an integer
// it would be out of range, and requests would fail or never time out.
TEST(SDKConfigSettingEdgesAgainstEmulator, TheHttpIdleLimitIsTakenOnlyInRange)
{
	struct FCase
	{
		const char* Value;
		double Expected;
		bool bRefused;
	};
	// The settings file says nothing, so the embedded default (30 s) is what a refusal keeps.
	const FCase Cases[] = {
		{"12.5", 12.5, false},
		{"0", 0.0, false},
		{"-1", -1.0, false},
		{R"("nan")", 30.0, true},
		{R"("inf")", 30.0, true},
		{"1e308", 30.0, true},
		{"1e30", 30.0, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			FCapturedLogLines Log;
			FEmulatorPlatform Running = StartWithClientSettings(std::string(R"("HTTP": {"HttpTimeout": )") + Case.Value + "}");
			ASSERT_TRUE(Running.Platform);
			ASSERT_NE(GetHttpModule(), nullptr);
			EXPECT_TRUE(SameValue(Case.Expected, GetHttpModule()->GetHttpTimeout())) << GetHttpModule()->GetHttpTimeout();
			EXPECT_EQ(Log.HasLineContaining("HttpTimeout"), Case.bRefused) << Log.Text();
			ExpectEchoSucceeds(Running);
			StopPlatform(Running);
		});
	}
}

// A rate limit of a service: "MessageCount" tokens refilled over "TimeIntervalInSeconds". A count
// that is not positive, or an interval that is not positive or longer than a day, is malformed and
// the default limit (300 a minute) stands; a count past 32 bits is held at the largest. All rows in
// one document, a section of their own each.
TEST(SDKConfigSettingEdgesAgainstEmulator, ARateLimitIsTakenOnlyInRange)
{
	EXPECT_SCENARIO([] {
		struct FCase
		{
			const char* Count;
			const char* Interval;
			double Capacity;
			double RefillPerSecond;
		};
		const FCase Cases[] = {
			{"10", "2.5", 10.0, 4.0},
			{"0", "0", 300.0, 5.0},
			{"-5", "-3", 300.0, 5.0},
			{R"("text")", R"("text")", 300.0, 5.0},
			{"2.5", R"("nan")", 2.0, 2.0 / 60.0},
			{"6", R"("inf")", 6.0, 0.1},
			{"6", "1e308", 6.0, 0.1},
			{"99999999999", "86400", 2147483647.0, 2147483647.0 / 86400.0},
			{"-99999999999", "86401", 300.0, 300.0 / 60.0},
		};
		std::string Client;
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			Client += std::string(Index ? ", " : "") + "\"RateLimiter.Edge" + std::to_string(Index) + "\": {\"MessageCount\": " + Cases[Index].Count
				+ ", \"TimeIntervalInSeconds\": " + Cases[Index].Interval + "}";
		}
		FEmulatorPlatform Running = StartWithClientSettings(Client);
		ASSERT_TRUE(Running.Platform);
		FRateLimiter* Limiter = dynamic_cast<FRateLimiter*>(Running.Platform->GetRateLimiter().Get());
		ASSERT_NE(Limiter, nullptr);
		for (size_t Index = 0; Index < std::size(Cases); ++Index)
		{
			SCOPED_TRACE(std::string(Cases[Index].Count) + " / " + Cases[Index].Interval);
			const std::u16string Name = u"Edge" + std::u16string(1, static_cast<char16_t>(u'0' + Index));
			const TStrongPtr<FRateLimiter::FBucket> Bucket = Limiter->FindServiceBucket(FString(Name.c_str()));
			ASSERT_TRUE(Bucket);
			EXPECT_TRUE(SameValue(Cases[Index].Capacity, Bucket->GetCapacity())) << Bucket->GetCapacity();
			EXPECT_TRUE(SameValue(Cases[Index].RefillPerSecond, Bucket->GetRefillRate())) << Bucket->GetRefillRate();
		}
		StopPlatform(Running);
	});
}

// The retry settings every service client takes from "BaseService": a limit and a timeout that are
// not positive integers keep their defaults (none), a back-off ceiling that is not positive keeps
// 60 s, and a base that is not above 1 keeps 2 (with its bias). Each row gives all four keys the
// same value; a service request still completes once, with no loop of requests.
TEST(SDKConfigSettingEdgesAgainstEmulator, RetrySettingsAreTakenOnlyInRange)
{
	struct FCase
	{
		const char* Value;
		TMaybe<uint32> Limit;
		TMaybe<double> Timeout;
		double BackoffMax;
		double Base;
	};
	const FCase Cases[] = {
		{"3", TMaybe<uint32>(3u), TMaybe<double>(3.0), 3.0, 3.0},
		{"0", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
		{"-2", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
		{"2.5", TMaybe<uint32>(2u), TMaybe<double>(2.0), 2.5, 2.5},
		{R"("nan")", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
		{R"("text")", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
		{R"("inf")", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
		{"1e308", TMaybe<uint32>(), TMaybe<double>(), 60.0, 2.0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			const std::string Value = Case.Value;
			FEmulatorPlatform Running = StartWithClientSettings(R"("BaseService": {"HttpRetryLimit": )" + Value + R"(, "HttpRetryTimeout": )" + Value
				+ R"(, "HttpRetryBackoffMaxSeconds": )" + Value + R"(, "HttpRetryBackoffExponentialBase": )" + Value + "}");
			ASSERT_TRUE(Running.Platform);
			const FHttpRequestRetrySettings Settings = Running.Platform->GetHttpRetrySettings(u"TestService", u"Op");
			EXPECT_EQ(Settings.RetryLimit.HasValue(), Case.Limit.HasValue());
			if (Settings.RetryLimit.HasValue() && Case.Limit.HasValue())
			{
				EXPECT_EQ(Settings.RetryLimit.Get(), Case.Limit.Get());
			}
			EXPECT_EQ(Settings.RetryTimeout.HasValue(), Case.Timeout.HasValue());
			if (Settings.RetryTimeout.HasValue() && Case.Timeout.HasValue())
			{
				EXPECT_EQ(Settings.RetryTimeout.Get(), Case.Timeout.Get());
			}
			EXPECT_TRUE(SameValue(Case.BackoffMax, Settings.BackoffMaxSeconds)) << Settings.BackoffMaxSeconds;
			EXPECT_TRUE(SameValue(Case.Base, Settings.BackoffBase)) << Settings.BackoffBase;

			ExpectEchoSucceeds(Running);
			TickUntil(Running.Handle, [] { return false; }, 0.2);
			const std::vector<FLoggedRequest> Sent = LoggedRequests(Running, "/test/echo");
			EXPECT_EQ(std::count_if(Sent.begin(), Sent.end(), [](const FLoggedRequest& Request) { return Request.Path == "/test/echo"; }), 1);
			StopPlatform(Running);
		});
	}
}

// The jitter factors of "BaseService" scale a retry's wait, already held at the back-off ceiling
// (0.2 s here), by a random factor in [Min, Max]. A range whose top is past 10 or not a number
// keeps the defaults (0.5 to 1), as an unusable range already did: a factor of 1e30 would
// otherwise lock a request out for good. A 503 is retried once and the request completes.
TEST(SDKConfigSettingEdgesAgainstEmulator, AJitteredRetryWaitIsAFactorOfTheCeilingThatASaneRangeGives)
{
	struct FCase
	{
		const char* Min;
		const char* Max;
		double ExpectedMin;
		double ExpectedMax;
	};
	const FCase Cases[] = {
		{"0.5", "1", 0.5, 1.0},
		{"1.5", "2", 1.5, 2.0},
		{"0", "10", 0.0, 10.0},
		{"0", "10.5", 0.5, 1.0},
		{"0", "1e30", 0.5, 1.0},
		{"1e30", "1e30", 0.5, 1.0},
		{"0", R"("inf")", 0.5, 1.0},
		{R"("inf")", R"("inf")", 0.5, 1.0},
		{"0", R"("nan")", 0.5, 1.0},
	};
	constexpr double Ceiling = 0.2;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Min) + " " + Case.Max);
		EXPECT_SCENARIO([&Case] {
			FCapturedLogLines Log;
			FEmulatorPlatform Running = StartWithClientSettings(
				std::string(R"("BaseService": {"HttpRetryLimit": 1, "HttpRetryResponseCodes": [503], "HttpRetryBackoffMaxSeconds": 0.2, )")
				+ R"("HttpRetryBackoffJitterCoefficientMin": )" + Case.Min + R"(, "HttpRetryBackoffJitterCoefficientMax": )" + Case.Max + "}");
			ASSERT_TRUE(Running.Platform);
			const FHttpRequestRetrySettings Settings = Running.Platform->GetHttpRetrySettings(u"TestService", u"Op");
			EXPECT_TRUE(SameValue(Case.ExpectedMin, Settings.JitterMin)) << Settings.JitterMin;
			EXPECT_TRUE(SameValue(Case.ExpectedMax, Settings.JitterMax)) << Settings.JitterMax;

			Script(Running, "GET", "/test/echo", R"([{"status": 503, "body": "busy"}])");
			ExpectEchoSucceeds(Running);
			const std::vector<double> Waits = AnnouncedLockouts(Log);
			ASSERT_EQ(Waits.size(), 1u) << Log.Text();
			EXPECT_GE(Waits[0], Ceiling * Case.ExpectedMin - 1e-6);
			EXPECT_LE(Waits[0], Ceiling * Case.ExpectedMax + 1e-6);
			EXPECT_EQ(LoggedRequests(Running, "/test/echo").size(), 2u);
			StopPlatform(Running);
		});
	}
}

// "MaxFlushTimeSeconds" of [HTTP] bounds how long QNV_Shutdown waits for requests still open once
// the platform is gone, then cancels them; 0 or below means no bound. A value that is not a number
// or past a minute would hold the game for as long as the slowest request: it gives way to the
// shipped 3 s, with a warning that names the limit used. The platform is released at once
// (ShutdownTimeoutSec 0) with a request still open that the emulator answers after Route's delay.
// A bounded wait shows as the cancellation of a request whose answer was still seconds away, and
// lasts at least its limit; the wait without a bound lasts until the answer, and cancels nothing.
// (The flush waits by the system's clock, so the shipped 3 s are waited in full.)
TEST(SDKConfigSettingEdgesAgainstEmulator, TheShutdownFlushIsBoundedWhateverTheDocumentSays)
{
	struct FCase
	{
		const char* Value;
		const char16_t* Route;
		double MinSeconds;
		bool bCancelled;
		bool bRefused;
	};
	const FCase Cases[] = {
		{"0.5", u"/test/delay/8", 0.5, true, false},
		{"0", u"/test/delay/1.5", 1.0, false, false},
		{R"("nan")", u"/test/delay/8", 3.0, true, true},
		{R"("inf")", u"/test/delay/8", 3.0, true, true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			FEmulatorPlatform Running =
				StartWithClientSettings(std::string(R"("DEVERE": {"ShutdownTimeoutSec": 0}, "HTTP": {"MaxFlushTimeSeconds": )") + Case.Value + "}");
			ASSERT_TRUE(Running.Platform);
			std::vector<QNV_EResult> Results;
			StartAccountTask(Running, Case.Route, Results);
			TickUntil(Running.Handle, [] { return false; }, 0.2);
			Running.Platform.Reset();
			QNV_Platform_Release(Running.Handle);
			FCapturedLogLines Log;
			const auto Start = FClock::now();
			EXPECT_EQ(QNV_Shutdown(), QNV_Success);
			const double Seconds = std::chrono::duration<double>(FClock::now() - Start).count();
			EXPECT_GE(Seconds, Case.MinSeconds);
			const std::string Cancel = "LogHttp: Display: Canceling remaining HTTP requests after waiting ";
			EXPECT_EQ(Log.HasLineStartingWith(Cancel), Case.bCancelled) << Log.Text();
			for (const std::string& Line : Log.Lines())
			{
				if (Line.rfind(Cancel, 0) == 0)
				{
					EXPECT_GE(std::strtod(Line.c_str() + Cancel.size(), nullptr), Case.MinSeconds) << Line;
				}
			}
			EXPECT_EQ(Log.HasLineContaining("MaxFlushTimeSeconds"), Case.bRefused) << Log.Text();
			EXPECT_EQ(Log.HasLineContaining("MaxFlushTimeSeconds"), Log.HasLineContaining("using 3.000000")) << Log.Text();
			std::remove(Running.SettingsPath.c_str());
		});
	}
}

// "RefreshTokenThreshold" and "VerifyTokenInterval" of [AuthClient] drive the upkeep of a
// logged-in account: a refresh once the access token has less than the threshold left, and a
// verification every interval. The game's settings say 5 and 1; each row gives both keys the
// document's value. A threshold that is not a number or below zero would let the token lapse
// unrefreshed, one past a day would refresh on every tick; an interval that is not above zero
// would verify on every tick, one that is not a number or past a day never. Such a value is
// refused with a warning and the game's kept. The first token lives 6 s: with a threshold of 5 it
// is refreshed once in the 3 s watched after the login.
TEST(SDKConfigSettingEdgesAgainstEmulator, TokenUpkeepSettingsAreTakenOnlyInRange)
{
	struct FCase
	{
		const char* Value;
		bool bThresholdRefused;
		bool bIntervalRefused;
		size_t Refreshes;
		size_t MinVerifications;
		size_t MaxVerifications;
	};
	const FCase Cases[] = {
		{"1.5", false, false, 0, 1, 2},
		{"0", false, true, 0, 1, 5},
		{"-1", true, true, 1, 1, 5},
		{R"("nan")", true, true, 1, 1, 5},
		{R"("inf")", true, true, 1, 1, 5},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			using namespace LoginEmulatorSupport;
			FCapturedLogLines Log;
			const std::string Value = Case.Value;
			FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nRefreshTokenThreshold=5\nVerifyTokenInterval=1\n",
				R"({"AuthClient": {"RefreshTokenThreshold": )" + Value + R"(, "VerifyTokenInterval": )" + Value + "}}");
			ASSERT_TRUE(Running.Platform);
			EXPECT_EQ(Log.HasLineContaining("RefreshTokenThreshold"), Case.bThresholdRefused) << Log.Text();
			EXPECT_EQ(Log.HasLineContaining("VerifyTokenInterval"), Case.bIntervalRefused) << Log.Text();
			AccountService(Running, "grants/answer", R"({"expires_in": 6})");
			FLoginRecorder Recorder;
			LogInAccount(Running, Recorder, "edges");
			AccountService(Running, "grants/answer", R"({"expires_in": 7200})");
			TickUntil(Running.Handle, [] { return false; }, 3.0);
			const size_t Grants = RequestsTo(Running, TokenPath).size();
			const size_t Verifications = RequestsTo(Running, "/zelk/oauth/v2/tokenInfo").size();
			EXPECT_EQ(Grants, 1 + Case.Refreshes);
			EXPECT_GE(Verifications, Case.MinVerifications);
			EXPECT_LE(Verifications, Case.MaxVerifications);
			EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
			StopPlatform(Running);
		});
	}
}

// "RefreshTokenThreshold" against the life the grants give their tokens. A threshold in range but
// at least as long as a token lives put every fresh token inside it, and the upkeep asked for
// another on every tick. A refresh is now not due before the token has lived a tenth of its life:
// at most ten grants a token life, and a threshold under nine tenths of the life (the default 100 s
// against tokens of two minutes or two hours) keeps its timing. Each row watches a second of real
// ticks after the login (the login's grant alone), then moves the platform's clock by hand around
// the moments the first two refreshes are due (DueAfter seconds after the token came, give or take
// the second the answer's "Date" is rounded to).
TEST(SDKConfigSettingEdgesAgainstEmulator, ARefreshIsNotDueBeforeTheFreshTokenHasLivedATenthOfItsLife)
{
	struct FCase
	{
		const char* Threshold;
		int Life;
		double DueAfter;
	};
	const FCase Cases[] = {
		{nullptr, 7200, 7100.0},
		{"100", 120, 20.0},
		{"0", 600, 600.0},
		{"600", 600, 60.0},
		{"7200", 7200, 720.0},
		{"86400", 7200, 720.0},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(std::string(Case.Threshold ? Case.Threshold : "default") + " / " + std::to_string(Case.Life));
		EXPECT_SCENARIO([&Case] {
			using namespace LoginEmulatorSupport;
			FCapturedLogLines Log;
			const std::string Product =
				Case.Threshold ? std::string(R"({"AuthClient": {"RefreshTokenThreshold": )") + Case.Threshold + "}}" : std::string();
			// No verification in the watched time: its answer would set the countdown by the real clock.
			FEmulatorPlatform Running = StartLoginPlatform("[AuthClient]\nVerifyTokenInterval=86400\n", Product);
			ASSERT_TRUE(Running.Platform);
			EXPECT_FALSE(Log.HasLineContaining("RefreshTokenThreshold")) << Log.Text();
			AccountService(Running, "grants/answer", "{\"expires_in\": " + std::to_string(Case.Life) + "}");
			FLoginRecorder Recorder;
			LogInAccount(Running, Recorder, "threshold");
			const auto Grants = [&Running] { return RequestsTo(Running, TokenPath).size(); };
			TickUntil(Running.Handle, [] { return false; }, 1.0);
			EXPECT_EQ(Grants(), 1u);

			FFakeClock::Seconds = 1000.0;
			Running.Platform->SetClock(&FFakeClock::Read);
			for (size_t Refreshes = 1; Refreshes <= 2; ++Refreshes)
			{
				SCOPED_TRACE(Refreshes);
				const std::string Access = CopyToken(Running, Recorder.Account).Access;
				FFakeClock::Advance(Case.DueAfter - 4.0);
				TickUntil(Running.Handle, [] { return false; }, 0.2);
				EXPECT_EQ(Grants(), Refreshes);
				FFakeClock::Advance(8.0);
				// Until the refresh has reached the service and its token replaced the old one. Where
				// the refresh is due only at the expiry (a threshold of 0) the old token has no time
				// left by now and is not copied at all: that is no new token, and the refresh may not
				// even have been sent yet.
				EXPECT_TRUE(TickUntil(Running.Handle, [&] {
					const std::string Current = CopyToken(Running, Recorder.Account).Access;
					return !Current.empty() && Current != Access && Grants() > Refreshes;
				}));
				// And no second refresh after it.
				TickUntil(Running.Handle, [] { return false; }, 0.2);
				EXPECT_EQ(Grants(), Refreshes + 1);
			}
			EXPECT_EQ(QNV_Auth_GetLoginStatus(AuthOf(Running), Recorder.Account), QNV_LS_LoggedIn);
			AccountService(Running, "grants/answer", R"({"expires_in": 7200})");
			// The release waits for pending work by the clock: a real one, so that the wait ends.
			Running.Platform->SetClock(nullptr);
			StopPlatform(Running);
		});
	}
}

// "IdTokenCacheMinExpirySeconds" of [AuthClient]: a queried ID token with at least that many seconds
// left answers the next query without a request; zero or below turns the cache off. The game's
// settings say 100. A value that is not a number, infinity or past a day let no token ever
// qualify, the cache silently off: it is refused with a warning and the game's kept. Each row
// queries the same account twice (its token lives two hours).
TEST(SDKConfigSettingEdgesAgainstEmulator, TheIdTokenCacheMinimumIsTakenOnlyInRange)
{
	struct FCase
	{
		const char* Value;
		double Expected;
		bool bRefused;
		size_t Grants;
	};
	const FCase Cases[] = {
		{"50", 50.0, false, 1},
		{"0", 0.0, false, 2},
		{"-1", -1.0, false, 2},
		{R"("nan")", 100.0, true, 1},
		{R"("inf")", 100.0, true, 1},
		{"1e308", 100.0, true, 1},
		{"86401", 100.0, true, 1},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_SCENARIO([&Case] {
			using namespace IdTokenEmulatorSupport;
			FCapturedLogLines Log;
			FIdTokenWorld World("[AuthClient]\nIdTokenCacheMinExpirySeconds=100\n",
				std::string(R"({"AuthClient": {"IdTokenCacheMinExpirySeconds": )") + Case.Value + "}}");
			const FEmulatorPlatform& Running = World.Running;
			EXPECT_TRUE(SameValue(Case.Expected, FAuthClient::GetIdTokenCacheMinExpirySeconds())) << FAuthClient::GetIdTokenCacheMinExpirySeconds();
			EXPECT_EQ(Log.HasLineContaining("IdTokenCacheMinExpirySeconds"), Case.bRefused) << Log.Text();
			ResetEmulatorLog(Running);
			EXPECT_EQ(Query(Running, World.Local, World.Target).Results, std::vector<QNV_EResult>{QNV_Success});
			EXPECT_EQ(Query(Running, World.Local, World.Target).Results, std::vector<QNV_EResult>{QNV_Success});
			EXPECT_EQ(RequestsTo(Running, TokenPath).size(), Case.Grants);
			QNV_EResult Code = QNV_UnexpectedError;
			EXPECT_EQ(ClaimOf(CopyIdToken(Running, World.Target, Code), u"sub"), World.TargetText);
			EXPECT_EQ(Code, QNV_Success);
		});
	}
}
