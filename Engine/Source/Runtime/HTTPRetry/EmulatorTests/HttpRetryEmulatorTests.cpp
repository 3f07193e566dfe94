// The retry system over real requests against the backend emulator on 127.0.0.1 (plain HTTP, so
// nothing here depends on certificates): what the server sees and what the caller hears.
#include "BackendEmulatorState.h"
#include "Http/HttpRequestRetrySettings.h"
#include "HttpModule.h"
#include "Json/JsonVariant.h"
#include "Misc/CoreTicker.h"
#include "OnlineRetryManager.h"
#include "RetryableHttpRequest.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
	// The plain-HTTP port from the emulator's state file; 0 when it cannot be read.
	int ReadHttpPort()
	{
		FBackendEmulatorState State;
		std::string Error;
		return LoadBackendEmulatorState(State, Error) ? State.HttpPort : 0;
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
	// A query of this run's own, so the emulator's shared log can be searched without a reset.
	const std::string Run = "retry-" + std::to_string(getpid()) + "-"
		+ std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
	const std::string Base = "http://127.0.0.1:" + std::to_string(Port);

	FOnlineRetryManager Manager(TMaybe<uint32>(5u), TMaybe<double>());
	FHttpRequestRetrySettings Settings;
	Settings.RetryResponseCodes.Add(503);
	Settings.BackoffMaxSeconds = 0.05f;

	const TStrongPtr<IHttpRequest> Inner = GetHttpModule().CreateRequest();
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

	// What the server saw: six requests of this run.
	const TStrongPtr<IHttpRequest> Log = GetHttpModule().CreateRequest();
	Log->SetURL(FStringOf(Base + "/__control/requests"));
	Log->SetVerb(u"GET");
	bool bLogDone = false;
	std::string LogBody;
	Log->OnProcessRequestComplete().BindLambda(
		[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool) {
			if (Response)
			{
				LogBody = Utf8Of(Response->GetContentAsString());
			}
			bLogDone = true;
		});
	ASSERT_TRUE(Log->ProcessRequest());
	ASSERT_TRUE(TickUntil(bLogDone, nullptr));

	FJsonVariant Parsed;
	ASSERT_TRUE(ParseJsonUtf8(LogBody.data(), static_cast<int32>(LogBody.size()), Parsed)) << LogBody;
	ASSERT_TRUE(Parsed.GetIf<4>());
	const FJsonVariant& Requests = JsonObjectGetField(**Parsed.GetIf<4>(), u"requests");
	ASSERT_TRUE(Requests.GetIf<5>());
	int32 Seen = 0;
	for (const FJsonVariant& Entry : **Requests.GetIf<5>())
	{
		FString Query;
		if (Entry.GetIf<4>() && JsonReadString(JsonObjectGetField(**Entry.GetIf<4>(), u"query"), Query)
			&& Utf8Of(Query) == "run=" + Run)
		{
			++Seen;
		}
	}
	EXPECT_EQ(Seen, 6);
}
