#include "CapturedLogLines.h"
#include "FakeHttpRequest.h"
#include "FakeHttpResponse.h"
#include "HttpRetrySystem.h"
#include "Misc/CalendarTime.h"
#include "OnlineRetryManager.h"
#include "RetryableHttpRequest.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using FHttpRetrySystem::ERetryState;

namespace
{
	constexpr int32 HighestRandom = 0xFFFFFF;

	// A manager on a hand-driven clock, with the platform's default limit of 5, and one wrapper
	// around a fake request whose every event is recorded.
	class HttpRetry : public ::testing::Test
	{
	protected:
		HttpRetry()
			: Manager(TMaybe<uint32>(5u), TMaybe<double>())
		{
			Manager.MonotonicClock = [this] { return Now; };
			Manager.UtcClock = [this] { return UtcNow; };
			// The highest draw: the jitter factor is JitterMax, so waits are exact.
			Manager.RandomSource = [this] { return Random; };
			Inner->SetURL(u"https://api.example.com/v1/items?token=SECRET");
			Inner->SetVerb(u"GET");
		}

		TStrongPtr<FRetryableHttpRequest> Wrap(const FHttpRequestRetrySettings& Settings)
		{
			TStrongPtr<FRetryableHttpRequest> Wrapper = FRetryableHttpRequest::Make(Manager, TStrongPtr<IHttpRequest>(Inner),
				Settings.RetryLimit, Settings.RetryTimeout, Settings.RetryResponseCodes, Settings.RetryVerbs,
				Settings.AltDomains, Settings.BackoffMaxSeconds, Settings.BackoffBase, Settings.BackoffExponentBias,
				Settings.JitterMin, Settings.JitterMax);
			Wrapper->OnRequestWillRetry().BindLambda(
				[this](TStrongPtr<IHttpRequest> Request, TStrongPtr<IHttpResponse> Response, float Lockout) {
					WillRetryRequests.push_back(Request.Get());
					WillRetryLockouts.push_back(Lockout);
					WillRetryCodes.push_back(Response ? Response->GetResponseCode() : 0);
				});
			Wrapper->OnProcessRequestComplete().BindLambda(
				[this](TStrongPtr<IHttpRequest> Request, TStrongPtr<IHttpResponse> Response, bool bSucceeded) {
					CompletedRequests.push_back(Request.Get());
					CompletedCodes.push_back(Response ? Response->GetResponseCode() : 0);
					CompletedFlags.push_back(bSucceeded);
				});
			return Wrapper;
		}

		static FHttpRequestRetrySettings Codes(std::initializer_list<int32> RetryCodes)
		{
			FHttpRequestRetrySettings Settings;
			for (int32 Code : RetryCodes)
			{
				Settings.RetryResponseCodes.Add(Code);
			}
			return Settings;
		}

		static TStrongPtr<FFakeHttpResponse> Response(int32 Code) { return FFakeHttpResponse::Make(Code); }

		// Ends the attempt in flight with a response and runs one Update.
		void Answer(int32 Code)
		{
			Inner->Finish(EHttpRequestStatus::Succeeded, Response(Code));
			Manager.Update();
		}

		double Now = 1000.0;
		int64 UtcNow = FCalendarTime(2026, 12, 13, 12, 0, 0).GetTicks();
		int32 Random = HighestRandom;
		FOnlineRetryManager Manager;
		TStrongPtr<FFakeHttpRequest> Inner = FFakeHttpRequest::Make();

		std::vector<IHttpRequest*> WillRetryRequests;
		std::vector<float> WillRetryLockouts;
		std::vector<int32> WillRetryCodes;
		std::vector<IHttpRequest*> CompletedRequests;
		std::vector<int32> CompletedCodes;
		std::vector<bool> CompletedFlags;
	};

	// One attempt's outcome and what the retry system makes of it with the retry codes {503}.
	struct FOutcomeCase
	{
		const TCHAR* Verb;
		// Empty: the default verbs.
		std::vector<const TCHAR*> RetryVerbs;
		EHttpRequestStatus Status;
		// 0: no response.
		int32 Code;
		bool bRetried;
		// When not retried: the final state.
		ERetryState FinalState;
	};
} // namespace

TEST_F(HttpRetry, EachOutcomeIsRetriedOrCompletedByCodeOrVerb)
{
	const FOutcomeCase Cases[] = {
		// Without a response, the verb decides; by default only verbs without side effects.
		{u"GET", {}, EHttpRequestStatus::Failed, 0, true, ERetryState::Processing},
		{u"head", {}, EHttpRequestStatus::Failed, 0, true, ERetryState::Processing},
		{u"POST", {}, EHttpRequestStatus::Failed, 0, false, ERetryState::RetriesExhausted},
		{u"PUT", {}, EHttpRequestStatus::Failed, 0, false, ERetryState::RetriesExhausted},
		{u"POST", {u"post"}, EHttpRequestStatus::Failed, 0, true, ERetryState::Processing},
		{u"GET", {u"POST"}, EHttpRequestStatus::Failed, 0, false, ERetryState::RetriesExhausted},
		// A host that could not be reached saw nothing: any verb is repeated.
		{u"POST", {}, EHttpRequestStatus::ConnectionError, 0, true, ERetryState::Processing},
		// With a response, only its code decides.
		{u"POST", {}, EHttpRequestStatus::Succeeded, 503, true, ERetryState::Processing},
		{u"GET", {}, EHttpRequestStatus::Succeeded, 500, false, ERetryState::Succeeded},
		{u"GET", {}, EHttpRequestStatus::Succeeded, 200, false, ERetryState::Succeeded},
	};
	for (const FOutcomeCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Verb)) + " " + std::to_string(static_cast<int32>(Case.Status)) + " "
			+ std::to_string(Case.Code));
		Inner = FFakeHttpRequest::Make();
		Inner->SetURL(u"https://api.example.com/v1/items");
		Inner->SetVerb(Case.Verb);
		WillRetryLockouts.clear();
		CompletedFlags.clear();
		CompletedCodes.clear();

		FHttpRequestRetrySettings Settings = Codes({503});
		for (const TCHAR* Verb : Case.RetryVerbs)
		{
			Settings.RetryVerbs.Add(FInternedName::FromWide(Verb));
		}
		const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
		ASSERT_TRUE(Wrapper->ProcessRequest());
		Inner->Finish(Case.Status, Case.Code != 0 ? TStrongPtr<IHttpResponse>(Response(Case.Code)) : nullptr);
		Manager.Update();

		if (Case.bRetried)
		{
			EXPECT_EQ(WillRetryLockouts.size(), 1u);
			EXPECT_TRUE(CompletedFlags.empty());
			EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::LockedOut);
			// Leave no entry behind for the next row.
			Wrapper->CancelRequest();
			Manager.Update();
		}
		else
		{
			EXPECT_TRUE(WillRetryLockouts.empty());
			ASSERT_EQ(CompletedFlags.size(), 1u);
			EXPECT_EQ(Wrapper->GetRetryState(), Case.FinalState);
			// True for every attempt that brought a response, whatever its code.
			EXPECT_EQ(CompletedFlags[0], Case.FinalState == ERetryState::Succeeded);
			EXPECT_EQ(CompletedCodes[0], Case.Code);
		}
	}
}

TEST_F(HttpRetry, AServerThatAlwaysFailsSeesTheLimitPlusOneAttemptsWithGrowingWaits)
{
	const FCapturedLogLines Captured;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	ASSERT_TRUE(Wrapper->ProcessRequest());
	for (int32 Attempt = 0; Attempt < 6; ++Attempt)
	{
		Answer(503);
		if (Attempt < 5)
		{
			// Not before the lockout has passed.
			EXPECT_EQ(Inner->ProcessCount, Attempt + 1);
			Now += WillRetryLockouts.back();
			Manager.Update();
		}
	}
	EXPECT_EQ(Inner->ProcessCount, 6);
	// 2^2, 2^3 ... capped at 60 s from the fifth on (times the jitter factor, here 1).
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{4.0f, 8.0f, 16.0f, 32.0f, 60.0f}));
	EXPECT_EQ(WillRetryCodes, (std::vector<int32>{503, 503, 503, 503, 503}));
	ASSERT_EQ(CompletedFlags.size(), 1u);
	EXPECT_TRUE(CompletedFlags[0]);
	EXPECT_EQ(CompletedCodes[0], 503);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::Succeeded);
	// The caller hears of the wrapper, never of the request inside it.
	EXPECT_EQ(CompletedRequests[0], Wrapper.Get());
	EXPECT_EQ(WillRetryRequests[0], Wrapper.Get());

	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Lockout of 4.000000s on https://api.example.com/v1/items?<Redacted>"));
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Retry 1 on https://api.example.com/v1/items?<Redacted>"));
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Retry 5 on https://api.example.com/v1/items?<Redacted>"));
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Success on https://api.example.com/v1/items?<Redacted>"));
	EXPECT_EQ(Captured.Text().find("SECRET"), std::string::npos);
}

TEST_F(HttpRetry, TheRequestsOwnLimitBeatsTheManagersAndNoLimitMeansNoRetry)
{
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryLimit = 1u;
	const TStrongPtr<FRetryableHttpRequest> Limited = Wrap(Settings);
	ASSERT_TRUE(Limited->ProcessRequest());
	Answer(503);
	Now += 100.0;
	Manager.Update();
	Answer(503);
	EXPECT_EQ(Inner->ProcessCount, 2);
	EXPECT_EQ(CompletedFlags.size(), 1u);

	FHttpRetrySystem::FManager NoDefault{TMaybe<uint32>(), TMaybe<double>()};
	const TStrongPtr<FFakeHttpRequest> Other = FFakeHttpRequest::Make();
	Other->SetVerb(u"GET");
	bool bCompleted = false;
	const TStrongPtr<FHttpRetrySystem::FRequest> Unlimited = FHttpRetrySystem::FRequest::Make(NoDefault,
		TStrongPtr<IHttpRequest>(Other), TMaybe<uint32>(), TMaybe<double>(), THashSet<int32>(), THashSet<FInternedName>(),
		nullptr, 60.0f, 2.0f, 1.0f, 0.5f, 1.0f);
	Unlimited->OnProcessRequestComplete().BindLambda(
		[&bCompleted](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) { bCompleted = true; });
	ASSERT_TRUE(Unlimited->ProcessRequest());
	Other->Finish(EHttpRequestStatus::Failed);
	NoDefault.Update();
	EXPECT_TRUE(bCompleted);
	EXPECT_EQ(Unlimited->GetRetryState(), ERetryState::RetriesExhausted);
}

namespace
{
	struct FJitterCase
	{
		float JitterMin;
		float JitterMax;
		int32 Random;
		float Lockout;
	};
} // namespace

TEST_F(HttpRetry, JitterScalesTheWaitOnlyWhenItsRangeIsUsable)
{
	const FJitterCase Cases[] = {
		{0.5f, 1.0f, 0, 2.0f},
		{0.5f, 1.0f, HighestRandom, 4.0f},
		// Only the low 24 bits of a draw count.
		{0.5f, 1.0f, 0x7FFFFFFF, 4.0f},
		{0.5f, 1.0f, 0x1000000, 2.0f},
		// Unusable ranges leave the wait as it is.
		{0.8f, 0.7f, 0, 4.0f},
		{-0.1f, 1.0f, 0, 4.0f},
		{0.0f, 0.001f, 0, 4.0f},
		{0.0f, std::numeric_limits<float>::infinity(), 0, 4.0f},
		{0.0f, std::numeric_limits<float>::infinity(), HighestRandom, 4.0f},
		{0.0f, 0.5f, 0, 0.0f},
		// A factor above 1 scales the wait past its ceiling: the ceiling holds before the jitter.
		{1.5f, 2.0f, HighestRandom, 8.0f},
	};
	for (const FJitterCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.JitterMin) + " " + std::to_string(Case.JitterMax) + " " + std::to_string(Case.Random));
		FHttpRequestRetrySettings Settings = Codes({503});
		Settings.JitterMin = Case.JitterMin;
		Settings.JitterMax = Case.JitterMax;
		Random = Case.Random;
		WillRetryLockouts.clear();
		const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
		ASSERT_TRUE(Wrapper->ProcessRequest());
		Inner->Finish(EHttpRequestStatus::Succeeded, Response(503));
		Manager.Update();
		ASSERT_EQ(WillRetryLockouts.size(), 1u);
		EXPECT_FLOAT_EQ(WillRetryLockouts[0], Case.Lockout);
		Wrapper->CancelRequest();
		Manager.Update();
	}
}

TEST_F(HttpRetry, ABaseThatDoesNotGrowWaitsOneSecond)
{
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.BackoffBase = 1.0f;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(503);
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{1.0f}));
}

namespace
{
	struct FServerWaitCase
	{
		int32 Code;
		const TCHAR* RetryAfter;
		const TCHAR* RateLimitReset;
		float Lockout;
	};
} // namespace

TEST_F(HttpRetry, ABusyServersWaitIsHonouredUpToTheCap)
{
	// UtcNow is 2026-12-13 12:00:00, Unix time 1797163200.
	const FServerWaitCase Cases[] = {
		// Capped at the back-off maximum: never more than 60 s.
		{503, u"120", u"", 60.0f},
		{503, u"7", u"", 7.0f},
		{429, u"Sun, 13 Dec 2026 12:00:30 GMT", u"", 30.0f},
		{429, u"", u"1797163230", 30.0f},
		{503, u"", u"1797163230", 30.0f},
		// Zero, past, unreadable: the computed back-off.
		{503, u"0", u"", 4.0f},
		{503, u"-30", u"", 4.0f},
		{503, u"", u"1797163100", 4.0f},
		{503, u"tomorrow", u"1797163230", 4.0f},
		// Other codes carry no server wait.
		{500, u"30", u"", 4.0f},
	};
	for (const FServerWaitCase& Case : Cases)
	{
		SCOPED_TRACE(std::to_string(Case.Code) + " " + Utf8Of(FString(Case.RetryAfter)) + " " + Utf8Of(FString(Case.RateLimitReset)));
		WillRetryLockouts.clear();
		const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({500, 503, 429}));
		ASSERT_TRUE(Wrapper->ProcessRequest());
		const TStrongPtr<FFakeHttpResponse> Busy = Response(Case.Code);
		if (*Case.RetryAfter != 0)
		{
			Busy->SetHeader(u"Retry-After", Case.RetryAfter);
		}
		if (*Case.RateLimitReset != 0)
		{
			Busy->SetHeader(u"X-Rate-Limit-Reset", Case.RateLimitReset);
		}
		Inner->Finish(EHttpRequestStatus::Succeeded, Busy);
		Manager.Update();
		ASSERT_EQ(WillRetryLockouts.size(), 1u);
		EXPECT_FLOAT_EQ(WillRetryLockouts[0], Case.Lockout);
		Wrapper->CancelRequest();
		Manager.Update();
	}
}

TEST_F(HttpRetry, AServerWaitIsJitteredAndLoggedWithinTheCap)
{
	const FCapturedLogLines Captured;
	Random = 0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	ASSERT_TRUE(Wrapper->ProcessRequest());
	const TStrongPtr<FFakeHttpResponse> Busy = Response(503);
	Busy->SetHeader(u"Retry-After", u"120");
	Inner->Finish(EHttpRequestStatus::Succeeded, Busy);
	Manager.Update();
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{30.0f}));
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Lockout of 30.000000s on https://api.example.com/v1/items?<Redacted>"));

	// Locked out until the wait has passed, then started again.
	Now += 29.9;
	Manager.Update();
	EXPECT_EQ(Inner->ProcessCount, 1);
	Now += 0.1;
	Manager.Update();
	EXPECT_EQ(Inner->ProcessCount, 2);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::Processing);
}

namespace
{
	TStrongPtr<FHttpRetrySystem::FRetryDomains> MakeDomains(std::initializer_list<const TCHAR*> Hosts)
	{
		TArray<FString> Domains;
		for (const TCHAR* Host : Hosts)
		{
			Domains.Add(FString(Host));
		}
		return MakeStrong<FHttpRetrySystem::FRetryDomains>(std::move(Domains));
	}
} // namespace

TEST_F(HttpRetry, AConnectionErrorMovesToTheNextDomainAtOnceAndLaterRequestsFollow)
{
	const FCapturedLogLines Captured;
	FHttpRequestRetrySettings Settings;
	Settings.AltDomains = MakeDomains({u"one.example.net", u"two.example.net"});
	Inner->SetURL(u"https://api.example.com/api.example.com?back=https://api.example.com/");
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	ASSERT_EQ(Inner->StartedURLs.Num(), 1);
	EXPECT_EQ(Utf8Of(Inner->StartedURLs[0]), "https://one.example.net/api.example.com?back=https://api.example.com/");

	Inner->Finish(EHttpRequestStatus::ConnectionError);
	Manager.Update();
	// The next attempt starts in the same pass, without a wait and without a lockout line.
	ASSERT_EQ(Inner->StartedURLs.Num(), 2);
	EXPECT_EQ(Utf8Of(Inner->StartedURLs[1]), "https://two.example.net/api.example.com?back=https://api.example.com/");
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{0.0f}));
	EXPECT_EQ(Captured.Text().find("Lockout"), std::string::npos);
	EXPECT_EQ(Settings.AltDomains->ActiveIndex.load(), 1);

	const TStrongPtr<FFakeHttpRequest> Later = FFakeHttpRequest::Make();
	Later->SetURL(u"https://api.example.com/x");
	const TStrongPtr<FRetryableHttpRequest> LaterWrapper = FRetryableHttpRequest::Make(Manager, TStrongPtr<IHttpRequest>(Later),
		TMaybe<uint32>(), TMaybe<double>(), THashSet<int32>(), THashSet<FInternedName>(), Settings.AltDomains, 60.0f, 2.0f,
		1.0f, 0.5f, 1.0f);
	ASSERT_TRUE(LaterWrapper->ProcessRequest());
	EXPECT_EQ(Utf8Of(Later->GetURL()), "https://two.example.net/x");

	// After the last domain the first comes round again.
	Inner->Finish(EHttpRequestStatus::ConnectionError);
	Manager.Update();
	EXPECT_EQ(Utf8Of(Inner->StartedURLs.Last()), "https://one.example.net/api.example.com?back=https://api.example.com/");
}

TEST_F(HttpRetry, RequestsFailingOnTheSameDomainMoveTheSharedIndexOnce)
{
	const TStrongPtr<FHttpRetrySystem::FRetryDomains> Domains = MakeDomains({u"a.test", u"b.test", u"c.test"});
	TArray<TStrongPtr<FFakeHttpRequest>> Inners;
	TArray<TStrongPtr<FHttpRetrySystem::FRequest>> Wrappers;
	for (int32 Index = 0; Index < 3; ++Index)
	{
		const TStrongPtr<FFakeHttpRequest> Request = FFakeHttpRequest::Make();
		Request->SetURL(u"https://api.example.com/p");
		Inners.Add(Request);
		Wrappers.Add(FHttpRetrySystem::FRequest::Make(Manager, TStrongPtr<IHttpRequest>(Request), TMaybe<uint32>(),
			TMaybe<double>(), THashSet<int32>(), THashSet<FInternedName>(), Domains, 60.0f, 2.0f, 1.0f, 0.5f, 1.0f));
		ASSERT_TRUE(Wrappers.Last()->ProcessRequest());
	}
	for (const TStrongPtr<FFakeHttpRequest>& Request : Inners)
	{
		Request->Finish(EHttpRequestStatus::ConnectionError);
	}
	Manager.Update();
	EXPECT_EQ(Domains->ActiveIndex.load(), 1);
	for (const TStrongPtr<FFakeHttpRequest>& Request : Inners)
	{
		EXPECT_EQ(Utf8Of(Request->StartedURLs.Last()), "https://b.test/p");
	}
}

TEST_F(HttpRetry, TheTotalTimeoutEndsARequestThatIsLockedOut)
{
	const FCapturedLogLines Captured;
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryTimeout = 10.0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	const TStrongPtr<FFakeHttpResponse> Busy = Response(503);
	Busy->SetHeader(u"Retry-After", u"120");
	Inner->Finish(EHttpRequestStatus::Succeeded, Busy);
	Manager.Update();
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{60.0f}));

	Now += 9.9;
	Manager.Update();
	EXPECT_TRUE(CompletedFlags.empty());
	Now += 0.1;
	Manager.Update();
	ASSERT_EQ(CompletedFlags.size(), 1u);
	EXPECT_FALSE(CompletedFlags[0]);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::TimedOut);
	EXPECT_EQ(Inner->ProcessCount, 1);
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Timeout on retry 1: https://api.example.com/v1/items?<Redacted>"));
}

// The total timeout ends the attempt in flight with the chain: the caller hears once, and a
// restart from its handler starts a new chain at once instead of being refused by the old attempt.
TEST_F(HttpRetry, TheTotalTimeoutCancelsTheAttemptInFlightAndTheHandlerMayStartAgain)
{
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryTimeout = 10.0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	bool bRestarted = false;
	Wrapper->OnProcessRequestComplete().BindLambda([&](TStrongPtr<IHttpRequest> Request, TStrongPtr<IHttpResponse>, bool bSucceeded) {
		CompletedFlags.push_back(bSucceeded);
		if (!bRestarted)
		{
			bRestarted = true;
			// The attempt was cancelled before this handler runs.
			EXPECT_EQ(Inner->CancelCount, 1);
			EXPECT_TRUE(Request->ProcessRequest());
		}
	});
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Now += 10.0;
	Manager.Update();
	ASSERT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Inner->ProcessCount, 2);

	Inner->Finish(EHttpRequestStatus::Succeeded, Response(200));
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false, true}));
	EXPECT_EQ(Inner->CancelCount, 1);
}

// Timed out while locked out, nothing is in flight and nothing is cancelled.
TEST_F(HttpRetry, TheTotalTimeoutCancelsNothingWhileLockedOut)
{
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryTimeout = 10.0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(503);
	Now += 10.0;
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Inner->CancelCount, 0);
}

TEST_F(HttpRetry, TheManagersTimeoutAppliesWhenTheRequestHasNone)
{
	FOnlineRetryManager Timed(TMaybe<uint32>(5u), TMaybe<double>(3.0));
	Timed.MonotonicClock = [this] { return Now; };
	bool bSucceeded = true;
	int32 Completions = 0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = FRetryableHttpRequest::Make(Timed, TStrongPtr<IHttpRequest>(Inner),
		TMaybe<uint32>(), TMaybe<double>(), THashSet<int32>(), THashSet<FInternedName>(), nullptr, 60.0f, 2.0f, 1.0f, 0.5f,
		1.0f);
	Wrapper->OnProcessRequestComplete().BindLambda(
		[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool bOk) {
			bSucceeded = bOk;
			++Completions;
		});
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Now += 3.0;
	Timed.Update();
	EXPECT_EQ(Completions, 1);
	EXPECT_FALSE(bSucceeded);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::TimedOut);
}

TEST_F(HttpRetry, CancellingCompletesOnTheNextUpdateNeverInsideTheCall)
{
	const FCapturedLogLines Captured;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	// Before any start.
	Wrapper->CancelRequest();
	EXPECT_TRUE(CompletedFlags.empty());
	EXPECT_EQ(Inner->CancelCount, 1);
	// A cancelled wrapper is not started after all.
	EXPECT_FALSE(Wrapper->ProcessRequest());
	EXPECT_EQ(Inner->ProcessCount, 0);
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::Cancelled);
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Request cancelled on https://api.example.com/v1/items?<Redacted>"));

	// While locked out.
	CompletedFlags.clear();
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(503);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::LockedOut);
	Wrapper->CancelRequest();
	EXPECT_TRUE(CompletedFlags.empty());
	Now += 100.0;
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Inner->ProcessCount, 1);
	Manager.Update();
	EXPECT_EQ(CompletedFlags.size(), 1u);
}

TEST_F(HttpRetry, CancellingAFinishedWrapperCompletesNothingAgain)
{
	const FCapturedLogLines Captured;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(200);
	ASSERT_EQ(CompletedFlags, (std::vector<bool>{true}));

	Wrapper->CancelRequest();
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{true}));
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::Succeeded);
	EXPECT_FALSE(Captured.HasLineContaining("Request cancelled"));
}

TEST_F(HttpRetry, ACancelFromTheWillRetryHandlerStopsTheRestart)
{
	FHttpRequestRetrySettings Settings;
	Settings.AltDomains = MakeDomains({u"one.test", u"two.test"});
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	// With alternate domains the restart would come in the same pass as the notification.
	Wrapper->OnRequestWillRetry().BindLambda(
		[Raw = Wrapper.Get()](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float) { Raw->CancelRequest(); });
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Inner->Finish(EHttpRequestStatus::ConnectionError);
	Manager.Update();
	EXPECT_EQ(Inner->ProcessCount, 1);
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::Cancelled);
}

TEST_F(HttpRetry, ARefusedStartStillCompletesOnceAsAFailureOnTheNextUpdate)
{
	const FCapturedLogLines Captured;
	Inner->bRefuseStart = true;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	EXPECT_FALSE(Wrapper->ProcessRequest());
	EXPECT_TRUE(CompletedFlags.empty());
	// The inner request's own completion reached nobody: the wrapper never binds it.
	EXPECT_FALSE(Inner->OnProcessRequestComplete().IsBound());

	uint32 Failed = 0;
	Manager.Update(nullptr, nullptr, &Failed);
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Failed, 1u);
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::RetriesExhausted);
	// Nothing was sent, so nothing is repeated.
	EXPECT_EQ(Inner->ProcessCount, 1);
	EXPECT_TRUE(WillRetryLockouts.empty());
	Now += 1000.0;
	Manager.Update();
	EXPECT_EQ(CompletedFlags.size(), 1u);
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Retry exhausted on https://api.example.com/v1/items?<Redacted>"));
}

TEST_F(HttpRetry, ARefusedRestartCountsAsAFailedAttempt)
{
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryLimit = 2u;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(503);
	Inner->bRefuseStart = true;

	Now += 100.0;
	Manager.Update();
	// The refused restart used the first retry; the second is scheduled with the next back-off.
	EXPECT_EQ(Inner->ProcessCount, 2);
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{4.0f, 8.0f}));
	EXPECT_EQ(WillRetryCodes, (std::vector<int32>{503, 0}));
	EXPECT_TRUE(CompletedFlags.empty());

	Now += 100.0;
	Manager.Update();
	EXPECT_EQ(Inner->ProcessCount, 3);
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::RetriesExhausted);
	Now += 100.0;
	Manager.Update();
	EXPECT_EQ(Inner->ProcessCount, 3);
	EXPECT_EQ(CompletedFlags.size(), 1u);
}

TEST_F(HttpRetry, ASecondStartWhileHeldIsRefusedAndTheFirstCompletesOnce)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	ASSERT_TRUE(Wrapper->ProcessRequest());
	EXPECT_FALSE(Wrapper->ProcessRequest());
	EXPECT_EQ(Inner->ProcessCount, 1);
	Answer(200);
	Manager.Update();
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{true}));
}

TEST_F(HttpRetry, AFinishedWrapperCanBeStartedAgainFromItsCompletion)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	int32 Completions = 0;
	Wrapper->OnProcessRequestComplete().BindLambda(
		[&Completions, Raw = Wrapper.Get()](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) {
			if (++Completions == 1)
			{
				EXPECT_TRUE(Raw->ProcessRequest());
			}
		});
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(200);
	EXPECT_EQ(Completions, 1);
	EXPECT_EQ(Inner->ProcessCount, 2);
	// The new run is in flight, not taken for the old run's success.
	Manager.Update();
	EXPECT_EQ(Completions, 1);
	Answer(200);
	EXPECT_EQ(Completions, 2);
}

TEST_F(HttpRetry, TheManagerKeepsTheWrapperAliveUntilItCompletes)
{
	TWeakRef<FRetryableHttpRequest> Weak;
	{
		const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
		Weak = Wrapper;
		ASSERT_TRUE(Wrapper->ProcessRequest());
	}
	Answer(503);
	EXPECT_TRUE(Weak.Acquire());
	Now += 100.0;
	Manager.Update();
	Answer(200);
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{true}));
	EXPECT_FALSE(Weak.Acquire());
}

TEST_F(HttpRetry, TheWrapperForwardsItsRequestsConfigurationButKeepsItsOwnDelegates)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	Wrapper->SetHeader(u"X-Test", u"one");
	Wrapper->AppendToHeader(u"X-Test", u"two");
	EXPECT_EQ(Utf8Of(Inner->GetHeader(u"X-Test")), "one, two");
	EXPECT_EQ(Utf8Of(Wrapper->GetHeader(u"X-Test")), "one, two");
	Wrapper->SetVerb(u"PUT");
	EXPECT_EQ(Utf8Of(Inner->GetVerb()), "PUT");
	Wrapper->SetContentAsString(u"body");
	EXPECT_EQ(Wrapper->GetContentLength(), 4);
	Wrapper->SetTimeout(7.0f);
	EXPECT_EQ(Inner->GetTimeout().Get(), 7.0f);
	Wrapper->ClearTimeout();
	EXPECT_FALSE(Wrapper->GetTimeout().HasValue());

	std::vector<int32> Progress;
	IHttpRequest* ProgressRequest = nullptr;
	Wrapper->OnRequestProgress().BindLambda([&](TStrongPtr<IHttpRequest> Request, int32 Sent, int32 Received) {
		ProgressRequest = Request.Get();
		Progress.push_back(Sent);
		Progress.push_back(Received);
	});
	ASSERT_TRUE(Wrapper->ProcessRequest());
	// The inner request's completion and will-retry delegates stay unbound.
	EXPECT_FALSE(Inner->OnProcessRequestComplete().IsBound());
	EXPECT_FALSE(Inner->OnRequestWillRetry().IsBound());
	Inner->ReportProgress(10, 20);
	EXPECT_EQ(Progress, (std::vector<int32>{10, 20}));
	EXPECT_EQ(ProgressRequest, Wrapper.Get());

	// Status and response are those of the current attempt.
	EXPECT_EQ(Wrapper->GetStatus(), EHttpRequestStatus::Processing);
	const TStrongPtr<FFakeHttpResponse> Busy = Response(503);
	Inner->Finish(EHttpRequestStatus::Succeeded, Busy);
	EXPECT_EQ(Wrapper->GetResponse().Get(), Busy.Get());
	// The inner request finishing is not the caller's completion.
	EXPECT_TRUE(CompletedFlags.empty());
}

TEST_F(HttpRetry, HeadersOfASuccessAreAnnouncedBeforeTheCompletion)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	std::vector<std::string> Events;
	Wrapper->OnHeaderReceived().BindLambda([&](TStrongPtr<IHttpRequest>, const FString& Name, const FString& Value) {
		Events.push_back(Utf8Of(Name) + "=" + Utf8Of(Value));
	});
	Wrapper->OnProcessRequestComplete().BindLambda(
		[&](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool) { Events.push_back("complete"); });
	ASSERT_TRUE(Wrapper->ProcessRequest());
	const TStrongPtr<FFakeHttpResponse> Ok = Response(200);
	Ok->SetHeader(u"Content-Type", u"application/json");
	Ok->SetHeader(u"Link", u"<a:b>;  rel=next");
	Inner->Finish(EHttpRequestStatus::Succeeded, Ok);
	Manager.Update();
	EXPECT_EQ(Events, (std::vector<std::string>{"Content-Type=application/json", "Link=<a:b>;  rel=next", "complete"}));

	// A failure announces no headers.
	Events.clear();
	Inner->SetVerb(u"POST");
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Inner->Finish(EHttpRequestStatus::Failed);
	Manager.Update();
	EXPECT_EQ(Events, (std::vector<std::string>{"complete"}));
}

TEST_F(HttpRetry, UpdateCountsEntriesLockoutsFailuresAndCompletions)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Codes({503}));
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Inner->Finish(EHttpRequestStatus::Succeeded, Response(503));
	uint32 EntryCount = 99;
	uint32 LockedOut = 0;
	uint32 Failed = 0;
	uint32 Completed = 0;
	Manager.Update(&EntryCount, &LockedOut, &Failed, &Completed);
	EXPECT_EQ(EntryCount, 1u);
	EXPECT_EQ(LockedOut, 1u);
	Now += 100.0;
	Manager.Update(&EntryCount, &LockedOut, &Failed, &Completed);
	EXPECT_EQ(LockedOut, 2u);
	Inner->Finish(EHttpRequestStatus::Succeeded, Response(200));
	Manager.Update(&EntryCount, &LockedOut, &Failed, &Completed);
	EXPECT_EQ(Completed, 1u);
	EXPECT_EQ(Failed, 0u);
	Manager.Update(&EntryCount);
	EXPECT_EQ(EntryCount, 0u);
}

TEST_F(HttpRetry, LogLinesNeverCarryQueriesCredentialsOrBodies)
{
	const FCapturedLogLines Captured;
	Inner->SetURL(u"https://user:PASSWORD@api.example.com/v1/items?token=QUERYSECRET#FRAGSECRET");
	Inner->SetHeader(u"Authorization", u"Bearer AUTHSECRET");
	Inner->SetContentAsString(u"BODYSECRET");
	FHttpRequestRetrySettings Settings = Codes({503});
	Settings.RetryLimit = 1u;
	Settings.RetryTimeout = 500.0;
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(Settings);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Answer(503);
	Now += 100.0;
	Manager.Update();
	Answer(503);
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Wrapper->CancelRequest();
	Manager.Update();
	ASSERT_TRUE(Wrapper->ProcessRequest());
	Now += 1000.0;
	Manager.Update();

	const std::string Text = Captured.Text();
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Retry 1 on https://api.example.com/v1/items?<Redacted>#<Redacted>")) << Text;
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Request cancelled on https://api.example.com/v1/items?<Redacted>#<Redacted>")) << Text;
	EXPECT_TRUE(Captured.Contains("LogHttp: Warning: Timeout on retry 1: https://api.example.com/v1/items?<Redacted>#<Redacted>")) << Text;
	for (const char* Secret : {"PASSWORD", "QUERYSECRET", "FRAGSECRET", "AUTHSECRET", "BODYSECRET"})
	{
		EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
	}
}

TEST_F(HttpRetry, ATransportFailureOfAGetIsRetriedUpToTheLimitThenFailsWithoutAResponse)
{
	const TStrongPtr<FRetryableHttpRequest> Wrapper = Wrap(FHttpRequestRetrySettings());
	ASSERT_TRUE(Wrapper->ProcessRequest());
	for (int32 Attempt = 0; Attempt < 6; ++Attempt)
	{
		// Without alternate domains a connection error waits like any other failure.
		Inner->Finish(Attempt % 2 == 0 ? EHttpRequestStatus::Failed : EHttpRequestStatus::ConnectionError);
		Manager.Update();
		Now += 100.0;
		Manager.Update();
	}
	EXPECT_EQ(Inner->ProcessCount, 6);
	EXPECT_EQ(WillRetryLockouts, (std::vector<float>{4.0f, 8.0f, 16.0f, 32.0f, 60.0f}));
	EXPECT_EQ(CompletedFlags, (std::vector<bool>{false}));
	EXPECT_EQ(CompletedCodes, (std::vector<int32>{0}));
	EXPECT_EQ(Wrapper->GetRetryState(), ERetryState::RetriesExhausted);
}
