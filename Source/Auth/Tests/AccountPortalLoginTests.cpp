/*
 * Drives the account-portal login from the moment its mobile-flow task has answered up to the
 * outcome the login reports, with a fake web-auth driver standing where a browser would. The
 * fixture tests build a platform from config text, call the tracker's OnMobileFlowReady
 * themselves, then read the starts the driver recorded or fire its pending completion by hand.
 * Outcomes are posted rather than called inline, so a test ticks the platform before it looks at
 * what was heard. The last test leaves the tracker aside and checks how the task itself turns its
 * ending into true or a result code.
 */
#include "AuthTestSupport.h"
#include "CapturedLogLines.h"
#include "InitiateMobileFlowTask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace AuthTest;

// What the login's outcome callable heard, one text per outcome ("error:17").
struct FOutcomes
{
	std::vector<std::string> Heard;

	// The callable keeps a pointer to this object, so the FOutcomes must stay in place until the
	// login it was given to has ended or its platform is gone.
	FUserAuthOutcomeCompletion Completion()
	{
		return FUserAuthOutcomeCompletion([this](const FUserAuthOutcome& Outcome) {
			// Alternative 4 of the outcome is the error. Another alternative is recorded by its
			// index, so an unexpected success shows up as text in the comparison instead of being
			// lost.
			const FUserAuthError* Error = Outcome.GetIf<4>();
			Heard.push_back(Error ? "error:" + std::to_string(Error->Result) : "outcome:" + std::to_string(Outcome.ActiveIndex()));
		});
	}
};

// A platform whose Auth section holds the account-portal templates, with the fake driver behind
// its web session.
class AccountPortalLogin : public testing::Test
{
protected:
	void Make(const std::u16string& Endpoint, const std::u16string& Scheme)
	{
		const std::u16string Ini = u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[AuthClient]\nAuthorizeCodeEndpoint=\"" + Endpoint
			+ u"\"\nAccountPortalScheme=\"" + Scheme + u"\"\n[DEVERE]\nShutdownTimeoutSec=0.05\n";
		// The config goes in before the platform is made, so that the platform is built under
		// these templates.
		Config = std::make_unique<PlatformTest::FScopedTestConfig>(Ini.c_str());
		ASSERT_TRUE(Config->IsOwned());
		Platform = std::make_unique<FAuthPlatform>();
		ASSERT_TRUE(Platform->Platform);
	}
	void TearDown() override
	{
		// The platform goes first, while its config is still installed. Resetting an empty pointer
		// does nothing, so a test may call TearDown itself and the framework may call it again.
		Platform.reset();
		Config.reset();
	}

	TStrongPtr<FFakeWebAuthDriver> Driver = MakeStrong<FFakeWebAuthDriver>();
	// Installed is initialised from Driver and so must be declared after it. The override reaches
	// only sessions made afterwards, which holds here because Make builds the platform later.
	FScopedWebAuthDriver Installed{Driver};
	std::unique_ptr<PlatformTest::FScopedTestConfig> Config;
	std::unique_ptr<FAuthPlatform> Platform;
	FOutcomes Outcomes;
};

TEST_F(AccountPortalLogin, TheTemplatesMakeThePageTheRedirectAndTheCallbackScheme)
{
	struct FCase
	{
		const char16_t* Endpoint;
		const char16_t* Scheme;
		int32 ScopeFlags;
		// The page, the callback scheme and the redirect, as the driver was given them.
		const char* Started;
	};
	const FCase Cases[] = {
		{u"https://portal.example/authorize?client_id=`client_id&scope=`scope&redirect_uri=`redirect_uri&again=`client_id",
			u"qnv.`client_id://auth/`client_id", QNV_AS_BasicProfile | QNV_AS_FriendsList,
			"https://portal.example/authorize?client_id=client-id&scope=basic_profile%20friends_list%20offline_access%20openid"
			"&redirect_uri=qnv.client-id://auth/client-id&again=client-id qnv.client-id qnv.client-id://auth/client-id"},
		// No "://" in the scheme: the whole text is the callback scheme. No flags: the two words.
		{u"https://portal.example/a?s=`scope&r=`redirect_uri", u"qnvapp", 0,
			"https://portal.example/a?s=offline_access%20openid&r=qnvapp qnvapp qnvapp"},
		// Placeholders are replaced as they stand: another letter case is left alone.
		{u"https://portal.example/a?c=`Client_Id&s=`SCOPE", u"app://`Client_Id", 0,
			"https://portal.example/a?c=`Client_Id&s=`SCOPE app app://`Client_Id"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Started);
		Make(Case.Endpoint, Case.Scheme);
		// The driver outlives the platform of each case, so its record is emptied for the count of
		// 1 and index 0 to mean this case.
		Driver->Starts.clear();
		FCapturedLogLines Log;
		FUserAuthOutcomeCompletion Completion = Outcomes.Completion();
		// The true stands for a task that succeeded. The page starts inside this call, so no tick
		// is needed before the driver is checked.
		Platform->Tracker().OnMobileFlowReady(TOneOf<bool, QNV_EResult>(true), Case.ScopeFlags, Completion);
		ASSERT_EQ(Driver->Starts.size(), 1u);
		EXPECT_EQ(Driver->Starts[0], Case.Started);
		EXPECT_TRUE(Log.Contains("LogQNVAuth: Log: Mobile device code flow to be continued at <Redacted>")) << Log.Text();
		EXPECT_FALSE(Log.HasLineContaining("portal.example")) << Log.Text();
		// Drops this case's platform with its attempt still unanswered, so the next Make starts
		// from nothing.
		TearDown();
	}
}

TEST_F(AccountPortalLogin, AFailedTaskEndsTheLoginWithoutAPage)
{
	Make(u"https://portal.example/a", u"qnv.app://cb");
	FUserAuthOutcomeCompletion Completion = Outcomes.Completion();
	// The code goes in where the true would be, and comes out unchanged as the login's error:
	// QNV_Canceled is 17.
	Platform->Tracker().OnMobileFlowReady(TOneOf<bool, QNV_EResult>(QNV_Canceled), 0, Completion);
	EXPECT_TRUE(Driver->Starts.empty());
	EXPECT_TRUE(Outcomes.Heard.empty()) << "posted, never inside the call";
	Platform->Tick();
	EXPECT_EQ(Outcomes.Heard, std::vector<std::string>{"error:17"});
}

TEST_F(AccountPortalLogin, TheSessionsFailuresEndTheLoginAndASecondAttemptTakesOverCancelingTheFirst)
{
	Make(u"https://portal.example/a", u"qnv.app://cb");
	FOutcomes First;
	FUserAuthOutcomeCompletion FirstCompletion = First.Completion();
	Platform->Tracker().OnMobileFlowReady(TOneOf<bool, QNV_EResult>(true), 0, FirstCompletion);
	FUserAuthOutcomeCompletion SecondCompletion = Outcomes.Completion();
	// A driver ends its running attempt on a new Start without calling that attempt's completion,
	// so the first login's cancellation has to come from the code above the driver.
	Platform->Tracker().OnMobileFlowReady(TOneOf<bool, QNV_EResult>(true), 0, SecondCompletion);
	ASSERT_EQ(Driver->Starts.size(), 2u);
	// The redirect does come back to the expected address, but it carries an error parameter,
	// which ends the login with 35 instead of a sign-in.
	Driver->Pending.Invoke(FWebAuthRedirect(FString(u"qnv.app://cb?error=temporarily_unavailable")));
	// The session's result is posted, then the login's outcome is posted in turn.
	Platform->Tick();
	Platform->Tick();
	// The replaced login hears QNV_Canceled, once.
	EXPECT_EQ(First.Heard, std::vector<std::string>{"error:17"});
	EXPECT_EQ(Outcomes.Heard, std::vector<std::string>{"error:35"});
	// One more tick would bring out a second delivery to the replaced login if one were still
	// queued.
	Platform->Tick();
	EXPECT_EQ(First.Heard, std::vector<std::string>{"error:17"});
}

TEST(InitiateMobileFlowTask, DeliversTrueOrItsCodeOnALaterTick)
{
	FAuthPlatform Platform;
	ASSERT_TRUE(Platform.Platform);
	const TStrongPtr<IPlatformInterface> Pinned(Platform.Platform);
	struct FCase
	{
		const char* Name;
		void (*Act)(FInitiateMobileFlowTask&);
		const char* Delivered;
	};
	// Each case ends the task in its own way before completion is triggered: building the request
	// delivers true, cancelling delivers 17 and an explicit failure delivers its own code, 35.
	const FCase Cases[] = {
		{"built", [](FInitiateMobileFlowTask& Task) { EXPECT_EQ(Task.CreateRequest(), QNV_Success); }, "true"},
		// Cancelled before it started (the platform is going): no page opens.
		{"cancelled", [](FInitiateMobileFlowTask& Task) { Task.Cancel(); }, "17"},
		{"failed", [](FInitiateMobileFlowTask& Task) { Task.FinishWithResult(QNV_ServiceFailure); }, "35"},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<std::string> Heard;
		const TStrongPtr<FInitiateMobileFlowTask> Task = MakeBackendTask<FInitiateMobileFlowTask>(Pinned, FString(u"Basic x"),
			FMobileFlowCompletion([&Heard](const FMobileFlowResult& Result) {
				Heard.push_back(Result.GetIf<0>() ? "true" : std::to_string(*Result.GetIf<1>()));
			}));
		EXPECT_EQ(std::u16string(Task->GetTaskName()), u"InitiateMobileFlowTask");
		EXPECT_EQ(Utf8Of(Task->GetText()), "Basic x");
		Case.Act(*Task);
		EXPECT_TRUE(Task->IsDone());
		// Triggered twice on purpose: the single entry expected after the tick shows that the
		// completion is delivered once, and the empty list before it that nothing runs inside the
		// call.
		Task->TriggerCompletion();
		Task->TriggerCompletion();
		EXPECT_TRUE(Heard.empty());
		Platform.Tick();
		EXPECT_EQ(Heard, std::vector<std::string>{Case.Delivered});
	}
}
} // namespace
