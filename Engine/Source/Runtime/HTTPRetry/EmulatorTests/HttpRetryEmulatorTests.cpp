// The retry system over real requests against the backend emulator on 127.0.0.1 (plain HTTP, so
// nothing here depends on certificates): what the server sees and what the caller hears.
#include "BackendEmulatorState.h"
#include "EmulatorRequestLog.h"
#include "Http/HttpRequestRetrySettings.h"
#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "OnlineRetryManager.h"
#include "RetryableHttpRequest.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// The plain-HTTP port from the emulator's state file; 0 when it cannot be read.
	int ReadHttpPort()
	{
		FBackendEmulatorState State;
		std::string Error;
		return LoadBackendEmulatorState(State, Error) ? State.HttpPort : 0;
	}

	// How many requests in the emulator's log have exactly Query; -1 when the log was unreadable.
	int32 CountRequestsMarked(const std::string& Query)
	{
		FBackendEmulatorState State;
		std::string Error;
		const int32 Count = LoadBackendEmulatorState(State, Error)
			? CountEmulatorRequests(State, [&Query](const FEmulatorRequestRecord& Record) { return Record.Query == Query; }, Error)
			: -1;
		if (Count < 0)
		{
			ADD_FAILURE() << Error;
		}
		return Count;
	}

	// What the caller of one wrapper heard.
	struct FHeard
	{
		std::vector<float> Lockouts;
		std::vector<bool> Completions;
		std::vector<int32> Codes;
	};

	// A wrapper over a new request for Url with Verb, recording into Heard.
	TStrongPtr<FRetryableHttpRequest> MakeRetrying(FOnlineRetryManager& Manager, const FHttpRequestRetrySettings& Settings,
		const std::string& Url, const TCHAR* Verb, FHeard& Heard)
	{
		const TStrongPtr<IHttpRequest> Inner = LoadHttpModule()->CreateRequest();
		Inner->SetURL(FStringOf(Url));
		Inner->SetVerb(Verb);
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
		return Request;
	}

	// Ticks the core ticker (which ticks the HTTP manager) and, when given, the retry manager, about
	// every 5 ms, until bDone or MaxSeconds passed.
	bool TickUntil(const bool& bDone, FHttpRetrySystem::FManager* Manager, double MaxSeconds = 30.0)
	{
		const auto Start = std::chrono::steady_clock::now();
		auto Last = Start;
		while (!bDone)
		{
			const auto Now = std::chrono::steady_clock::now();
			if (std::chrono::duration<double>(Now - Start).count() > MaxSeconds)
			{
				return false;
			}
			FCoreTicker::GetCoreTicker()->Tick(std::chrono::duration<float>(Now - Last).count());
			Last = Now;
			if (Manager)
			{
				Manager->Update();
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return true;
	}
} // namespace

TEST(HttpRetryAgainstEmulator, AServerThatAlwaysAnswers503GetsTheLimitPlusOneAttempts)
{
	const int Port = ReadHttpPort();
	ASSERT_NE(Port, 0) << "the emulator's state file names no plain-HTTP port";
	const std::string Run = UniqueRunMarker("retry-");
	const std::string Base = "http://127.0.0.1:" + std::to_string(Port);

	FOnlineRetryManager Manager(TMaybe<uint32>(5u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.RetryResponseCodes.Add(503);
	Settings.BackoffMaxSeconds = 0.05f;

	const TStrongPtr<IHttpRequest> Inner = LoadHttpModule()->CreateRequest();
	Inner->SetURL(FStringOf(Base + "/test/status/503?run=" + Run));
	Inner->SetVerb(u"GET");
	const TStrongPtr<FRetryableHttpRequest> Request = FRetryableHttpRequest::Make(Manager, Inner, Settings.RetryLimit,
		Settings.RetryTimeout, Settings.RetryResponseCodes, Settings.RetryVerbs, Settings.AltDomains,
		Settings.BackoffMaxSeconds, Settings.BackoffBase, Settings.BackoffExponentBias, Settings.JitterMin,
		Settings.JitterMax);

	int32 WillRetryCalls = 0;
	int32 CompleteCalls = 0;
	bool bSucceeded = false;
	int32 FinalCode = 0;
	bool bDone = false;
	Request->OnRequestWillRetry().BindLambda(
		[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) { ++WillRetryCalls; });
	Request->OnProcessRequestComplete().BindLambda(
		[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
			++CompleteCalls;
			bSucceeded = bOk;
			FinalCode = Response ? Response->GetResponseCode() : 0;
			bDone = true;
		});

	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntil(bDone, &Manager));
	// Nothing more arrives once the wrapper is done.
	bool bNever = false;
	const auto Settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
	while (std::chrono::steady_clock::now() < Settle)
	{
		TickUntil(bNever, &Manager, 0.01);
	}
	EXPECT_EQ(WillRetryCalls, 5);
	EXPECT_EQ(CompleteCalls, 1);
	EXPECT_TRUE(bSucceeded);
	EXPECT_EQ(FinalCode, 503);

	// What the server saw, read apart from the client under test: six requests of this run.
	EXPECT_EQ(CountRequestsMarked("run=" + Run), 6);
}

// The server's Retry-After sets the wait before the repeat (jitter off, so it is exact), and the
// repeat reaches the server no sooner.
TEST(HttpRetryAgainstEmulator, RetryAfterOfA503SetsTheWaitBeforeTheRepeat)
{
	const int Port = ReadHttpPort();
	ASSERT_NE(Port, 0);
	const std::string Run = UniqueRunMarker("retry-");
	FOnlineRetryManager Manager(TMaybe<uint32>(1u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.RetryResponseCodes.Add(503);
	Settings.JitterMin = 1.0f;
	Settings.JitterMax = 1.0f;
	FHeard Heard;
	const TStrongPtr<FRetryableHttpRequest> Request = MakeRetrying(Manager, Settings,
		"http://127.0.0.1:" + std::to_string(Port) + "/test/status/503?header=Retry-After:1&run=" + Run, u"GET", Heard);
	const auto Start = std::chrono::steady_clock::now();
	ASSERT_TRUE(Request->ProcessRequest());
	bool bDone = false;
	Request->OnProcessRequestComplete().BindLambda([&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bOk) {
		Heard.Completions.push_back(bOk);
		Heard.Codes.push_back(Response ? Response->GetResponseCode() : 0);
		bDone = true;
	});
	ASSERT_TRUE(TickUntil(bDone, &Manager));
	EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count(), 1.0);
	EXPECT_EQ(Heard.Lockouts, (std::vector<float>{1.0f}));
	EXPECT_EQ(Heard.Completions, (std::vector<bool>{true}));
	EXPECT_EQ(Heard.Codes, (std::vector<int32>{503}));
	EXPECT_EQ(CountRequestsMarked("header=Retry-After:1&run=" + Run), 2);
}

// A POST that failed without an answer may have been applied: it is not sent again.
TEST(HttpRetryAgainstEmulator, APostThatFailedWithoutAnAnswerIsNotRetried)
{
	const int Port = ReadHttpPort();
	ASSERT_NE(Port, 0);
	const std::string Run = UniqueRunMarker("retry-");
	FOnlineRetryManager Manager(TMaybe<uint32>(5u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.BackoffMaxSeconds = 0.05f;
	FHeard Heard;
	bool bDone = false;
	const TStrongPtr<FRetryableHttpRequest> Request = MakeRetrying(Manager, Settings,
		"http://127.0.0.1:" + std::to_string(Port) + "/test/close-mid-body?run=" + Run, u"POST", Heard);
	Request->SetContentAsString(u"{}");
	Request->OnProcessRequestComplete().BindLambda([&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool bOk) {
		Heard.Completions.push_back(bOk);
		bDone = true;
	});
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntil(bDone, &Manager));
	bool bNever = false;
	TickUntil(bNever, &Manager, 0.3);
	EXPECT_TRUE(Heard.Lockouts.empty());
	EXPECT_EQ(Heard.Completions, (std::vector<bool>{false}));
	EXPECT_EQ(Request->GetRetryState(), FHttpRetrySystem::ERetryState::RetriesExhausted);
	EXPECT_EQ(CountRequestsMarked("run=" + Run), 1);
}

// The total timeout ends the attempt in flight: the caller hears once, and a restart from its
// handler goes out at once as a new chain with a completion of its own.
TEST(HttpRetryAgainstEmulator, TheTotalTimeoutEndsTheAttemptInFlightSoTheHandlerMayStartAgain)
{
	const int Port = ReadHttpPort();
	ASSERT_NE(Port, 0);
	const std::string Base = "http://127.0.0.1:" + std::to_string(Port);
	const std::string Run = UniqueRunMarker("retry-");
	FOnlineRetryManager Manager(TMaybe<uint32>(5u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.RetryTimeout = TMaybe<double>(0.5);
	FHeard Heard;
	const TStrongPtr<FRetryableHttpRequest> Request = MakeRetrying(Manager, Settings, Base + "/test/hang?run=" + Run, u"GET", Heard);
	bool bRestartAccepted = false;
	bool bDone = false;
	Request->OnProcessRequestComplete().BindLambda([&](TStrongPtr<IHttpRequest> Self, TStrongPtr<IHttpResponse> Response, bool bOk) {
		Heard.Completions.push_back(bOk);
		Heard.Codes.push_back(Response ? Response->GetResponseCode() : 0);
		if (Heard.Completions.size() == 1)
		{
			Self->SetURL(FStringOf(Base + "/test/status/200?run=" + Run));
			bRestartAccepted = Self->ProcessRequest();
		}
		else
		{
			bDone = true;
		}
	});
	ASSERT_TRUE(Request->ProcessRequest());
	ASSERT_TRUE(TickUntil(bDone, &Manager));
	bool bNever = false;
	TickUntil(bNever, &Manager, 0.3);
	EXPECT_TRUE(bRestartAccepted);
	EXPECT_EQ(Heard.Completions, (std::vector<bool>{false, true}));
	EXPECT_EQ(Heard.Codes, (std::vector<int32>{0, 200}));
	EXPECT_EQ(CountRequestsMarked("run=" + Run), 2);
}
