// The retry system against a server that asks for waits it must not get, or that breaks the
// framing or the pace of its answers, played by the backend emulator on 127.0.0.1 (plain HTTP):
// every wait stays within the back-off cap times the jitter, and every request completes once.
#include "BackendEmulatorState.h"
#include "EmulatorRequestLog.h"
#include "EmulatorScript.h"
#include "Http/HttpRequestRetrySettings.h"
#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "OnlineRetryManager.h"
#include "RetryableHttpRequest.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// What the caller of one wrapper heard, and when.
	struct FTimedHeard
	{
		std::vector<float> Lockouts;
		std::vector<bool> Completions;
		std::vector<int32> Codes;
		double Seconds = 0.0;
	};

	class HttpRetryAgainstHostileServer : public testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string Error;
			ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
			ASSERT_NE(State.HttpPort, 0) << "the emulator's state file names no plain-HTTP port";
		}

		// Runs one wrapper for a GET to Path with Settings and the inner request's idle limit,
		// ticking the core ticker and Manager until it completes (or MaxSeconds pass), then a little
		// longer so that a second completion would be heard.
		void Run(FOnlineRetryManager& Manager, const FHttpRequestRetrySettings& Settings, const std::string& Path, float IdleLimit,
			FTimedHeard& Heard, double MaxSeconds = 20.0)
		{
			const TStrongPtr<IHttpRequest> Inner = LoadHttpModule()->CreateRequest();
			Inner->SetURL(FStringOf("http://127.0.0.1:" + std::to_string(State.HttpPort) + Path));
			Inner->SetVerb(u"GET");
			Inner->SetTimeout(IdleLimit);
			const TStrongPtr<FRetryableHttpRequest> Request = FRetryableHttpRequest::Make(Manager, Inner, Settings.RetryLimit,
				Settings.RetryTimeout, Settings.RetryResponseCodes, Settings.RetryVerbs, Settings.AltDomains,
				Settings.BackoffMaxSeconds, Settings.BackoffBase, Settings.BackoffExponentBias, Settings.JitterMin,
				Settings.JitterMax);
			Request->OnRequestWillRetry().BindLambda(
				[&Heard](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float Lockout) { Heard.Lockouts.push_back(Lockout); });
			Request->OnProcessRequestComplete().BindLambda(
				[&Heard](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
					Heard.Completions.push_back(bOk);
					Heard.Codes.push_back(Response ? Response->GetResponseCode() : 0);
				});
			const auto Start = std::chrono::steady_clock::now();
			ASSERT_TRUE(Request->ProcessRequest());
			auto Last = Start;
			const auto TickFor = [&](const auto& bStop, double Seconds) {
				const auto End = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
				while (!bStop() && std::chrono::steady_clock::now() < End)
				{
					const auto Now = std::chrono::steady_clock::now();
					FCoreTicker::GetCoreTicker()->Tick(std::chrono::duration<float>(Now - Last).count());
					Last = Now;
					Manager.Update();
					std::this_thread::sleep_for(std::chrono::milliseconds(5));
				}
			};
			TickFor([&Heard] { return !Heard.Completions.empty(); }, MaxSeconds);
			Heard.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
			ASSERT_EQ(Heard.Completions.size(), 1u) << "no completion within " << MaxSeconds << " s";
			TickFor([] { return false; }, 0.2);
			EXPECT_EQ(Heard.Completions.size(), 1u) << "completed more than once";
		}

		// How many requests for Path reached the emulator; -1 when its counts were unreadable.
		int32 CountRequests(const std::string& Path)
		{
			std::string Error;
			const int32 Count =
				CountEmulatorRequests(State, [&Path](const FEmulatorRequestRecord& Record) { return Record.Path == Path; }, Error);
			if (Count < 0)
			{
				ADD_FAILURE() << Error;
			}
			return Count;
		}

		FBackendEmulatorState State;
	};
} // namespace

// A server's wait that is junk, zero, negative or in the past gives way to the back-off; one that
// is enormous or a date centuries ahead is held to the back-off cap. Jitter is off, so each wait is
// exact: the back-off here is 2^-2 = 0.25 s and the cap 0.3 s.
TEST_F(HttpRetryAgainstHostileServer, ServerWaitsAreHeldToTheBackOffCap)
{
	struct FCase
	{
		const char* Name;
		const char* Header;
		std::string Value;
		int32 Code;
		float Lockout;
	};
	const float BackOff = 0.25f;
	const float Cap = 0.3f;
	const FCase Cases[] = {
		{"junk", "Retry-After", "soon, please", 503, BackOff},
		{"zero", "Retry-After", "0", 503, BackOff},
		{"negative", "Retry-After", "-86400", 503, BackOff},
		{"a short wait", "Retry-After", "0.1", 503, 0.1f},
		{"more seconds than 64 bits hold", "Retry-After", "999999999999999999999999999999", 503, Cap},
		{"a hundred years", "Retry-After", "3153600000", 429, Cap},
		{"a date in the year 9999", "Retry-After", "Fri, 31 Dec 9999 23:59:59 GMT", 503, Cap},
		{"a date in 1970", "Retry-After", "Thu, 01 Jan 1970 00:00:00 GMT", 503, BackOff},
		{"a date that is no date", "Retry-After", "Mon, 45 Foo 2024 99:99:99 GMT", 503, BackOff},
		{"a reset time beyond 64 bits", "X-Rate-Limit-Reset", "99999999999999999999999", 429, Cap},
		{"a reset time long past", "X-Rate-Limit-Reset", "-99999999999999999999999", 429, BackOff},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Path = UniqueRunMarker("/retry-hostile/");
		std::string Error;
		ASSERT_TRUE(ScriptEmulatorAnswers(State, "GET", Path,
			{"{\"status\":" + std::to_string(Case.Code) + ",\"headers\":{" + EmulatorJsonByteString(Case.Header) + ":" +
					EmulatorJsonByteString(Case.Value) + "}}",
				"{\"status\":200,\"body\":\"done\"}"},
			Error))
			<< Error;
		FOnlineRetryManager Manager(TMaybe<uint32>(1u), TMaybe<double>());
		FHttpRequestRetrySettings Settings;
		Settings.RetryResponseCodes.Add(Case.Code);
		Settings.BackoffMaxSeconds = Cap;
		Settings.BackoffExponentBias = -3.0f;
		Settings.JitterMin = 1.0f;
		Settings.JitterMax = 1.0f;
		FTimedHeard Heard;
		Run(Manager, Settings, Path, 5.0f, Heard);
		EXPECT_EQ(Heard.Lockouts, (std::vector<float>{Case.Lockout}));
		EXPECT_EQ(Heard.Codes, (std::vector<int32>{200}));
		EXPECT_GE(Heard.Seconds, Case.Lockout);
		EXPECT_LT(Heard.Seconds, Cap + 2.0);
		EXPECT_EQ(CountRequests(Path), 2);
	}
}

// A GET whose answer breaks its framing failed without a response: it is repeated like any other
// failed GET, and completes once, as failed, when the limit is used up.
TEST_F(HttpRetryAgainstHostileServer, AnswersWithBrokenFramingAreFailedAttempts)
{
	struct FCase
	{
		const char* Name;
		std::string Bytes;
	};
	const FCase Cases[] = {
		{"lengths that contradict", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 4\r\n\r\nokok"},
		{"closed inside the header block", "HTTP/1.1 200 OK\r\nX-Half: "},
		{"broken chunking", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nok\r\n0\r\n\r\n"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const std::string Path = UniqueRunMarker("/retry-hostile/");
		const std::string Raw = EmulatorRawAnswerJson({{Case.Bytes}}, EEmulatorRawEnd::Close);
		std::string Error;
		ASSERT_TRUE(ScriptEmulatorAnswers(State, "GET", Path, {Raw, Raw, Raw}, Error)) << Error;
		FOnlineRetryManager Manager(TMaybe<uint32>(2u), TMaybe<double>());
		FHttpRequestRetrySettings Settings;
		Settings.BackoffMaxSeconds = 0.05f;
		FTimedHeard Heard;
		Run(Manager, Settings, Path, 5.0f, Heard);
		EXPECT_EQ(Heard.Lockouts.size(), 2u);
		EXPECT_EQ(Heard.Completions, (std::vector<bool>{false}));
		EXPECT_EQ(Heard.Codes, (std::vector<int32>{0}));
		EXPECT_EQ(CountRequests(Path), 3);
	}
}

// A server that sends a few bytes a second never trips the inner request's idle limit: the total
// timeout is what ends it, at its time, as failed, without a repeat. The idle limit stands well
// above the drip's pause, so that a busy machine's late byte cannot trip it first.
TEST_F(HttpRetryAgainstHostileServer, TheTotalTimeoutEndsAServerThatTricklesItsBody)
{
	const std::string Path = UniqueRunMarker("/retry-hostile/");
	std::string Error;
	ASSERT_TRUE(ScriptEmulatorAnswers(State, "GET", Path,
		{EmulatorRawAnswerJson({{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"}, {"a", 1000000, 0.25}}, EEmulatorRawEnd::Close)},
		Error))
		<< Error;
	FOnlineRetryManager Manager(TMaybe<uint32>(3u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.RetryTimeout = TMaybe<double>(2.0);
	FTimedHeard Heard;
	Run(Manager, Settings, Path, 10.0f, Heard);
	EXPECT_TRUE(Heard.Lockouts.empty());
	EXPECT_EQ(Heard.Completions, (std::vector<bool>{false}));
	EXPECT_GE(Heard.Seconds, 2.0);
	EXPECT_LT(Heard.Seconds, 3.0);
	EXPECT_EQ(CountRequests(Path), 1);
}
