/*
 * Tests a web sign-in attempt from the callback URL to the completion. The first tests call the
 * static parser and percent decoder directly; the others run a session against a fake driver,
 * which records each start and keeps the redirect completion in Pending so that a test can answer
 * when it likes. An answer is only queued by that call: the caller's completion runs in a later
 * platform tick, on the ticking thread. A test therefore sets the completion, starts, invokes
 * Pending and ticks, in that order.
 */
#include "AuthTestSupport.h"
#include "HAL/PlatformProcess.h"
#include "Linux/WebAuthSession.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace AuthTest;

// One callback URL and its expected outcome; Code is compared only when Result is QNV_Success.
// Parameter names match in any letter case but error words match exactly, so "ERROR=cancelled" is
// a cancel while "error=Cancelled" is unrecognized. The first code or error decides:
// "code=early&error=cancelled" succeeds with "early", and the reverse order cancels.
struct FParseCase
{
	const char* Url;
	QNV_EResult Result;
	const char* Code;
};

// A row per rule of the callback URL: where the code is found, which error words mean what, and the
// pieces that are skipped.
const FParseCase ParseCases[] = {
	{"qnv.app://callback?code=a%2Bb", QNV_Success, "a+b"},
	{"qnv.app://callback?state=xyz&code=123", QNV_Success, "123"},
	{"qnv.app://callback?CoDe=abc", QNV_Success, "abc"},
	{"qnv.app://callback?code=first&code=second", QNV_Success, "first"},
	{"qnv.app://callback?code=a+b", QNV_Success, "a+b"},
	{"qnv.app://callback?&&code=x&&", QNV_Success, "x"},
	{"qnv.app://callback?error=cancelled", QNV_Canceled, ""},
	{"qnv.app://callback?error=temporarily_unavailable", QNV_ServiceFailure, ""},
	{"qnv.app://callback?error=access_denied", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?ERROR=cancelled", QNV_Canceled, ""},
	{"qnv.app://callback?error=Cancelled", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?error=cancelled&code=late", QNV_Canceled, ""},
	{"qnv.app://callback?code=early&error=cancelled", QNV_Success, "early"},
	{"qnv.app://callback", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?code", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?code=", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?code=a=b", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?codes=x&state=1", QNV_UnrecognizedResponse, ""},
	{"qnv.app://callback?", QNV_UnrecognizedResponse, ""},
	{"", QNV_UnrecognizedResponse, ""},
	// Only the first "?" starts the query.
	{"qnv.app://callback?state=1?code=2&code=3", QNV_Success, "3"},
};

TEST(WebAuthSession, ParsesTheCallbackUrl)
{
	for (const FParseCase& Case : ParseCases)
	{
		SCOPED_TRACE(Case.Url);
		const FWebAuthResult Result = FWebAuthSession::ParseCallbackUrl(FStringOf(Case.Url));
		if (Case.Result == QNV_Success)
		{
			// Alternative 0 holds the code and alternative 1 the error. The assertion stops the
			// test before a null pointer is read.
			ASSERT_TRUE(Result.GetIf<0>());
			EXPECT_EQ(Utf8Of(*Result.GetIf<0>()), Case.Code);
		}
		else
		{
			ASSERT_TRUE(Result.GetIf<1>());
			EXPECT_EQ(*Result.GetIf<1>(), Case.Result);
		}
	}
}

TEST(WebAuthSession, PercentDecodesTheCode)
{
	struct FCase
	{
		std::string Value;
		// A std::string rather than a C string, because one expected value is a single zero byte,
		// which would otherwise compare as empty.
		std::string Decoded;
	};
	// "%XX" gives one byte, and "%uXXXX" gives one character written as UTF-8: "%u20AC" becomes
	// the three bytes E2 82 AC. In "%G1" the G counts as 0, so the byte is 0 * 16 + 1 = 1.
	const FCase Cases[] = {
		{"a%2Bb", "a+b"},
		{"a%2bb", "a+b"},
		{"%41%62", "Ab"},
		{"%u00e9", "\xC3\xA9"},
		{"%u20AC!", "\xE2\x82\xAC!"},
		{"%u0041", "A"},
		// A unit that is no hexadecimal digit counts as 0.
		{"%G1", "\x01"},
		{"%zz", std::string(1, '\0')},
		// Cut short by the end: the "%" goes, the rest stays.
		{"abc%", "abc"},
		{"abc%4", "abc4"},
		{"%u12", "u12"},
		{"%u123", "u123"},
		{"%u", "u"},
		{"plus+stays", "plus+stays"},
		{"", ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Value);
		EXPECT_EQ(FWebAuthSession::PercentDecode(Case.Value), Case.Decoded);
	}
}

// Collects what a completion hears, in order, with the thread it ran on. The completion captures
// this object's address, so the object must stay in place for as long as a session may still call
// it.
struct FHeard
{
	std::vector<std::string> Results;
	std::vector<uint32> Threads;

	FWebAuthCompletion Completion()
	{
		return FWebAuthCompletion([this](const FWebAuthResult& Result) {
			Threads.push_back(FPlatformProcess::GetCurrentThreadId());
			// The prefix keeps codes and errors apart in one list, so a single comparison checks
			// the kind, the value, the order and the number of results.
			Results.push_back(Result.GetIf<0>() ? "code:" + Utf8Of(*Result.GetIf<0>()) : "error:" + std::to_string(*Result.GetIf<1>()));
		});
	}
};

class WebAuthSessionFlow : public testing::Test
{
protected:
	TStrongPtr<IPlatformInterface> PlatformOf() const { return TStrongPtr<IPlatformInterface>(Platform.Platform); }

	// Members are destroyed in reverse order, so the platform outlives the driver and the
	// collected results.
	FAuthPlatform Platform;
	TStrongPtr<FFakeWebAuthDriver> Driver = MakeStrong<FFakeWebAuthDriver>();
	FHeard Heard;
};

TEST_F(WebAuthSessionFlow, TheResultArrivesOnALaterTickAndClearsTheProvider)
{
	ASSERT_TRUE(Platform.Platform);
	const TStrongPtr<FWebAuthSession> Session = FWebAuthSession::Create(PlatformOf(), Driver);
	int Provider = 0;
	EXPECT_TRUE(Session->SetPresentationContextProvider(&Provider));
	EXPECT_TRUE(Session->SetPresentationContextProvider(nullptr)) << "there is no context to refuse";
	// Set again after the null call, so that a provider is in place for the check that delivery
	// clears it.
	EXPECT_TRUE(Session->SetPresentationContextProvider(&Provider));
	Session->SetCompletion(Heard.Completion());
	Session->Start(FString(u"https://portal.example/authorize"), FString(u"qnv.app"), FString(u"qnv.app://callback"));
	ASSERT_EQ(Driver->Starts, std::vector<std::string>{"https://portal.example/authorize qnv.app qnv.app://callback"});

	Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://callback?code=a%2Bb")));
	EXPECT_TRUE(Heard.Results.empty()) << "never inside the driver's call";
	// The provider stays until the result is delivered, not merely until the driver has answered.
	EXPECT_EQ(Session->GetPresentationContextProvider(), &Provider);
	Platform.Tick();
	EXPECT_EQ(Heard.Results, std::vector<std::string>{"code:a+b"});
	EXPECT_EQ(Session->GetPresentationContextProvider(), nullptr);

	// One result per attempt: a repeated delivery finds no completion.
	Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://callback?code=again")));
	Platform.Tick();
	EXPECT_EQ(Heard.Results.size(), 1u);
}

TEST_F(WebAuthSessionFlow, AnAttemptTheDriverCannotTakeCompletesWithNotConfigured)
{
	ASSERT_TRUE(Platform.Platform);
	Driver->bReceives = false;
	const TStrongPtr<FWebAuthSession> Refusing = FWebAuthSession::Create(PlatformOf(), Driver);
	// A session without a driver must fail the same way as one whose driver refuses: through the
	// completion on a tick, not inside Start.
	const TStrongPtr<FWebAuthSession> Driverless = FWebAuthSession::Create(PlatformOf(), TStrongPtr<IWebAuthDriver>());
	for (const TStrongPtr<FWebAuthSession>& Session : {Refusing, Driverless})
	{
		Session->SetCompletion(Heard.Completion());
		Session->Start(FString(u"https://portal.example/authorize"), FString(u"https"), FString(u"https://example.com/cb"));
	}
	EXPECT_TRUE(Driver->Starts.empty());
	EXPECT_TRUE(Heard.Results.empty());
	Platform.Tick();
	EXPECT_EQ(Heard.Results, (std::vector<std::string>{"error:14", "error:14"}));
}

// The replaced attempt hears QNV_Canceled once, on a later tick, and never its late result.
TEST_F(WebAuthSessionFlow, ASecondStartTakesOverAndTheFirstHearsCanceledOnce)
{
	ASSERT_TRUE(Platform.Platform);
	const TStrongPtr<FWebAuthSession> Session = FWebAuthSession::Create(PlatformOf(), Driver);
	FHeard First;
	Session->SetCompletion(First.Completion());
	Session->Start(FString(u"https://portal.example/1"), FString(u"qnv.app"), FString(u"qnv.app://cb"));
	// Moved out before the second Start puts its own completion into Pending; the test needs both
	// to answer the abandoned attempt late.
	FWebAuthRedirectCompletion FirstDone = std::move(Driver->Pending);
	Session->SetCompletion(Heard.Completion());
	EXPECT_TRUE(First.Results.empty()) << "heard inside the call";
	Session->Start(FString(u"https://portal.example/2"), FString(u"qnv.app"), FString(u"qnv.app://cb"));

	// A late answer of the abandoned attempt, then the current one.
	FirstDone.Invoke(FWebAuthRedirect(FString(u"qnv.app://cb?code=old")));
	Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://cb?code=new")));
	Platform.Tick();
	// The second tick would expose a repeated cancel or a late "old" result that a single tick
	// might miss.
	Platform.Tick();
	EXPECT_EQ(First.Results, std::vector<std::string>{"error:17"});
	EXPECT_EQ(Heard.Results, std::vector<std::string>{"code:new"});
}

TEST_F(WebAuthSessionFlow, ADestroyedSessionCancelsItsDriverAndDropsWhatWasPosted)
{
	ASSERT_TRUE(Platform.Platform);
	TStrongPtr<FWebAuthSession> Session = FWebAuthSession::Create(PlatformOf(), Driver);
	Session->SetCompletion(Heard.Completion());
	Session->Start(FString(u"https://portal.example/1"), FString(u"qnv.app"), FString(u"qnv.app://cb"));
	Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://cb?code=x")));
	// The answer is already queued but no tick has run. Destroying the session must still cancel
	// the driver once and keep the queued result from reaching the completion.
	Session.Reset();
	EXPECT_EQ(Driver->Cancels, 1);
	Platform.Tick();
	EXPECT_TRUE(Heard.Results.empty());
}

TEST(WebAuthSessionConcurrency, AResultFromAnotherThreadReachesTheCompletionOnTheTickingThread)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	const TStrongPtr<FFakeWebAuthDriver> Driver = MakeStrong<FFakeWebAuthDriver>();
	const TStrongPtr<FWebAuthSession> Session = FWebAuthSession::Create(TStrongPtr<IPlatformInterface>(Platform.Platform), Driver);
	FHeard Heard;
	Session->SetCompletion(Heard.Completion());
	Session->Start(FString(u"https://portal.example/authorize"), FString(u"qnv.app"), FString(u"qnv.app://callback"));
	std::atomic<uint32> DriverThread{0};
	std::thread Worker([&]() {
		DriverThread.store(FPlatformProcess::GetCurrentThreadId());
		Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://callback?code=from-worker")));
	});
	// The ticking thread keeps ticking while the worker hands its result over.
	for (int32 Tick = 0; Tick < 2000 && Heard.Results.empty(); ++Tick)
	{
		// The completion runs inside this call, so Results is touched by this thread alone and the
		// loop can read it without a lock. The limit of 2000 rounds keeps a lost result from
		// hanging the test.
		Platform.Tick();
		std::this_thread::yield();
	}
	Worker.join();
	// The loop may run out before the worker has been scheduled. After the join the result is
	// surely queued, so one more tick delivers it if it is still waiting.
	Platform.Tick();
	ASSERT_EQ(Heard.Results, std::vector<std::string>{"code:from-worker"});
	EXPECT_EQ(Heard.Threads[0], FPlatformProcess::GetCurrentThreadId());
	EXPECT_NE(Heard.Threads[0], DriverThread.load());
}
} // namespace
