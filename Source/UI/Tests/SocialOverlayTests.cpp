// The social overlay on a platform whose overlay interface is the fake: the page script under node,
// the browser an account's login opens and its loads (retries, closes, logouts, double completion),
// the page's listener and the state pushes a page reads, the toggle key and buttons, pause, failed
// deliveries and shutdown.
#include "CapturedLogLines.h"
#include "FakePlatformOverlay.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "NodeHarness.h"
#include "PlatformTestSupport.h"
#include "TestText.h"
#include "UI/SocialOverlayJavascript.h"
#include "UI/UIClient.h"
#include "qnv_auth.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;

// Escapes only quotes, backslashes and newlines, so Text must hold no other control character: a
// raw tab or carriage return would make the harness input invalid JSON. For example a"b followed
// by a newline becomes "a\"b\n", with the outer quotes included.
std::string JsonString(const std::string& Text)
{
	std::string Out = "\"";
	for (const char Byte : Text)
	{
		if (Byte == '"' || Byte == '\\')
		{
			Out += '\\';
			Out += Byte;
		}
		else if (Byte == '\n')
		{
			Out += "\\n";
		}
		else
		{
			Out += Byte;
		}
	}
	return Out + "\"";
}

// Runs the page script and then Steps (harness steps as JSON texts) with Scripts to run.
std::vector<std::string> RunPage(const std::vector<std::string>& Steps, const std::vector<std::string>& Scripts = {})
{
	// One JSON object carries the page script, the scripts and the steps, so a single harness run
	// keeps the page's state from one step to the next.
	std::string Input = "{\"pageScript\":" + JsonString(Utf8Of(FSocialOverlayJavascript::PageScript())) + ",\"scripts\":[";
	for (size_t Index = 0; Index < Scripts.size(); ++Index)
	{
		// Scripts are source text and must be quoted here. A step names one by its position in
		// this array, so {"run":0} runs Scripts[0].
		Input += (Index == 0 ? "" : ",") + JsonString(Scripts[Index]);
	}
	Input += "],\"steps\":[";
	for (size_t Index = 0; Index < Steps.size(); ++Index)
	{
		// Steps are JSON already and go in unquoted; one malformed step therefore spoils the whole
		// input, not just itself.
		Input += (Index == 0 ? "" : ",") + Steps[Index];
	}
	return RunNodeHarness("page", Input + "]}");
}

// The features the page script reports when a step names none. The text is compared character by
// character, so both order and spacing count.
const char* const AllFeatures = R"(["account","achievements","application","friends","game","leaderboards","platform-requests","presence"])";

TEST(SocialOverlayPageScriptTest, TheListenerIsReportedAndFedAsThePageExpects)
{
	// Nine steps give seven lines. The second run prints nothing because the listener was
	// unregistered just before it, and dropSocial prints nothing itself; its effect shows in the
	// unregister that follows.
	const std::vector<std::string> Lines = RunPage(
		{R"({"register":true})", R"({"run":0})", R"({"register":"twice"})", R"({"unregister":true})", R"({"run":0})",
			R"({"register":"not-a-function"})", R"({"register":true,"features":["friends"]})", R"({"dropSocial":true})", R"({"unregister":true})"},
		{R"(window.qnv.notifyStateListeners([{"name":"friends"}], "extra"))"});
	// The first number of a "social" line tells whether a listener is there: 1 after registering,
	// 0 after unregistering. A refused second registration reports only the error and leaves the
	// first listener in place, since the next unregister still reports 0.
	const std::vector<std::string> Expected = {
		std::string(R"({"social":[1,)") + AllFeatures + "]}",
		R"({"listener":[[{"name":"friends"}],"extra"]})",
		R"({"error":"A callback has already been registered."})",
		std::string(R"({"social":[0,)") + AllFeatures + "]}",
		R"({"error":"Expected a function in registerStatesListener."})",
		R"({"social":[1,["friends"]]})",
		R"({"error":"Expected a window.qd.social.onStatesListenerUpdated to exist."})",
	};
	EXPECT_EQ(Lines, Expected);
}

// The fake as the overlay and the UI client as the platform's UI component.
class FOverlayAndUIFactory final : public TFakeOverlayFactory<>
{
public:
	bool CreateUI(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		// The platform under test gets a real FUIClient, so logins and toggle keys run through the
		// client's own code and only the overlay interface below it is fake.
		Out = MakeStrong<FUIClient>();
		// SetSelf needs the strong pointer, which exists only once MakeStrong has returned, so it
		// cannot be part of construction.
		Out->SetSelf(Out);
		return true;
	}
};

// A platform whose overlay is the fake, its UI client and social overlay, and an account.
class SocialOverlayTest : public ::testing::Test
{
protected:
	void SetUp() override { Start("https://friends.test/page"); }
	// Builds everything in order of dependence: the config before the platform that reads it, the
	// registry before the account id interned in it, and the client before the overlay taken from
	// it. The ASSERT lines leave only this function, so a caller goes on after a failure.
	void Start(const std::string& FriendsUrl)
	{
		// The text stays in a member because Config is built from a pointer to its characters.
		ConfigText = FStringOf(Utf8Of(FString(PlatformTest::NoShutdownWaitConfig)) + "[UIClient]\nFriendsUrl=\"" + FriendsUrl + "\"\n");
		Config.emplace(*ConfigText);
		// The registry is reached through a static accessor and TearDown leaves it standing, so a
		// later test in the same process may find it already made.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::make_unique<FOverlayAndUIFactory>());
		ASSERT_TRUE(Platform);
		// This is a plain pointer to the platform's component. It holds no reference and must not
		// be used once TearDown has released the platform.
		Client = dynamic_cast<FUIClient*>(Platform->GetUI().Get());
		ASSERT_NE(Client, nullptr);
		Overlay = Client->GetSocialOverlay();
		ASSERT_TRUE(Overlay);
		Fake = FakeOverlayOf(*Platform);
		ASSERT_NE(Fake, nullptr);
		Account = FAccountIdRegistry::Get()->InternZelkAccountId(FString(u"0123456789abcdef0123456789abcd01"));
	}
	void TearDown() override
	{
		// The fixture's own reference goes first, so that the overlay is not kept alive past the
		// platform it belongs to. The config goes last, which keeps its no-wait setting in force
		// while the platform shuts down.
		Overlay.Reset();
		// Platform is still null when Start stopped at a failed creation.
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
		Config.reset();
	}

	// Tells the client about the status change directly, without a real login. A logout is the
	// same call with the two statuses swapped.
	void LogIn() { Client->OnAuthLoginStatusChanged(Account, QNV_LS_NotLoggedIn, QNV_LS_LoggedIn); }
	// Names the newest browser, so the answer changes after a reopen; a test that needs the
	// earlier id has to save it first.
	int64 Browser() const { return Fake->LastBrowserId(); }
	// The browser answers, its page loads and registers its listener.
	void LoadPage()
	{
		// The record has no browser id until this tick delivers the creation's answer, so the load
		// state must be raised after it.
		Platform->Tick();
		Fake->RaiseBrowserState(Browser(), EOverlayBrowserState::LoadComplete);
		ReportListener(1);
	}
	// Plays the call the page script makes when its listener changes, with the same argument shape
	// the harness prints: Registered 1 stands for {"social":[1,["friends"]]}. The result is
	// nonzero for an accepted call.
	uint64 ReportListener(int32 Registered)
	{
		const TWeakRef<IPlatformInterface> Weak{TStrongPtr<IPlatformInterface>(Platform)};
		TArray<FJsonTypedValue> Arguments;
		Arguments.Add(FJsonTypedValue(static_cast<double>(Registered)));
		Arguments.Add(FJsonTypedValue(TArray<FString>{FString(u"friends")}));
		return Fake->CallPage("social", u"onStatesListenerUpdated", Browser(), Arguments, Weak);
	}
	// Dereferences the lookup without a check, so the account must have a record: use it after
	// LogIn and not after a logout.
	FSocialOverlayUserRecord& Record() { return *Overlay->FindUserRecord(Account); }
	// Returns the scripts in the order they ran, which is the order HeardByThePage has to replay
	// them in.
	std::vector<std::string> Scripts() const
	{
		std::vector<std::string> Out;
		for (const auto& Executed : Fake->Executed)
		{
			Out.push_back(Executed.Script);
		}
		return Out;
	}

	// Declared before Config and therefore destroyed after it, so the text outlives its user even
	// when TearDown is not reached.
	FString ConfigText;
	// Optional because the config can be made only after Start has composed its text, and because
	// TearDown has to end it at a chosen moment.
	std::optional<FScopedTestConfig> Config;
	TStrongPtr<FZelkGamesPlatform> Platform;
	FUIClient* Client = nullptr;
	TStrongPtr<FSocialOverlayJavascript> Overlay;
	FFakePlatformOverlay* Fake = nullptr;
	QNV_ZelkAccountId Account = nullptr;
};

TEST_F(SocialOverlayTest, ALoginOpensOneHiddenBrowserOnTheFriendsPageWithThePageScript)
{
	// The page object is registered while the platform is being created; no account has logged in
	// yet.
	ASSERT_EQ(Fake->Objects.size(), 1u);
	EXPECT_EQ(Fake->Objects[0].Name, "social");
	EXPECT_EQ(Fake->Objects[0].Methods, std::vector<std::string>{"onStatesListenerUpdated"});
	LogIn();
	ASSERT_EQ(Fake->Creations.size(), 1u);
	const FFakePlatformOverlay::FCreatedBrowser& Created = Fake->Creations[0];
	EXPECT_EQ(Created.Url, "https://friends.test/page");
	EXPECT_TRUE(Created.FirstList.empty());
	ASSERT_EQ(Created.Scripts.size(), 1u);
	EXPECT_EQ(Created.Scripts[0].first, 1);
	EXPECT_EQ(Created.Scripts[0].second, Utf8Of(FSocialOverlayJavascript::PageScript()));
	EXPECT_EQ(Created.Settings.Mode, 1);
	// The browser starts hidden and without exclusive input: a login alone must not put anything
	// on the screen.
	EXPECT_FALSE(Created.Settings.bFlag1 || Created.Settings.bFlag2 || Created.Settings.Visible || Created.Settings.ExclusiveInput);
	EXPECT_FALSE(Created.Settings.HitBox.HasValue());
	// Loading covers the time between the request and its answer, which arrives with the next
	// tick.
	EXPECT_TRUE(Record().Loading);
	Platform->Tick();
	EXPECT_FALSE(Record().Loading);
	ASSERT_TRUE(Record().BrowserId.HasValue());
	EXPECT_EQ(Record().BrowserId.Get(), Browser());
	// A second login of the same account opens nothing new while one is there.
	LogIn();
	EXPECT_EQ(Fake->Creations.size(), 1u);
}

class SocialOverlayAddressTest : public SocialOverlayTest
{
protected:
	// Left empty so that each case can call Start with an address of its own.
	void SetUp() override {}
};

TEST_F(SocialOverlayAddressTest, OnlyAnHttpsPageIsOpenedAndTheLogNamesOnlyTheScheme)
{
	struct FCase
	{
		const char* Url;
		bool bOpens;
		const char* Scheme;
	};
	// The uppercase scheme shows that the comparison ignores case, and the empty address shows the
	// text logged when there is no scheme to name.
	const FCase Cases[] = {
		{"HTTPS://friends.test/p?x=1", true, ""},
		{"http://friends.test/p?secret=1", false, "http"},
		{"javascript:alert(1)", false, "javascript"},
		{"", false, "(none)"},
	};
	for (const FCase& Case : Cases)
	{
		Start(Case.Url);
		// Capturing begins after Start, so the search for the host name below covers only what the
		// login logs.
		FCapturedLogLines Log;
		LogIn();
		EXPECT_EQ(Fake->Creations.size(), Case.bOpens ? 1u : 0u) << Case.Url;
		if (!Case.bOpens)
		{
			EXPECT_TRUE(Log.Contains("LogQNVUI: Log: Social Overlay: Initial setup of friends overlay: QNV_NotConfigured")) << Log.Text();
			EXPECT_TRUE(Log.HasLineContaining(std::string("not '") + Case.Scheme + "'")) << Log.Text();
			// An address can carry private parts in its host, path or query, so the log may name
			// the scheme and no more.
			EXPECT_EQ(Log.Text().find("friends.test"), std::string::npos) << Log.Text();
		}
		// Ends this case's platform and config so that the next Start begins afresh. The framework
		// calls TearDown once more after the loop, so its steps must bear being run twice.
		TearDown();
	}
}

TEST_F(SocialOverlayTest, FailedLoadsAreRetriedAfterTenOrTwentySecondsAtMostTenTimes)
{
	FCapturedLogLines Log;
	// This error gets the short wait of 10 seconds; any other code used here, such as 7 below,
	// gets 20.
	Fake->CreationError = OverlayErrorNotReady;
	LogIn();
	Platform->Tick();
	EXPECT_TRUE(Log.Contains("LogQNVUI: Warning: Social Overlay: Load not ready. will retry in 10.000000s.")) << Log.Text();
	// Changed before the retry is due, so the second creation fails with the other code and the
	// wait grows to 20 seconds.
	Fake->CreationError = 7;
	// 9.5 and 0.5 add up to exactly 10 in binary floating point, so the two calls test the limit
	// from both sides without a rounding error.
	Overlay->TickLoadRetry(9.5f);
	EXPECT_EQ(Fake->Creations.size(), 1u);
	Overlay->TickLoadRetry(0.5f);
	EXPECT_EQ(Fake->Creations.size(), 2u);
	Platform->Tick();
	EXPECT_TRUE(Log.Contains("LogQNVUI: Warning: Social Overlay: Load failed (7). will retry in 20.000000s.")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVUI: Log: Social Overlay: Retry[1] setup of friends overlay: QNV_UI_SocialOverlayLoadError")) << Log.Text();
	Overlay->TickLoadRetry(19.0f);
	EXPECT_EQ(Fake->Creations.size(), 2u);
	// Two creations have been made, so nine passes use up the remaining retries and the other
	// eleven must do nothing. Each tick delivers one failure, without which the next wait would
	// not start.
	for (int32 Attempt = 0; Attempt < 20; ++Attempt)
	{
		Overlay->TickLoadRetry(20.0f);
		Platform->Tick();
	}
	// The first attempt and ten retries; the tenth failure is final.
	EXPECT_EQ(Fake->Creations.size(), 11u);
	// The count leaves out the first attempt, hence 10 here beside 11 creations.
	EXPECT_EQ(Record().RetryCount, 10);
	EXPECT_TRUE(Log.Contains("LogQNVUI: Log: Social Overlay: Retry[10] setup of friends overlay: QNV_UI_SocialOverlayLoadError")) << Log.Text();
	EXPECT_FALSE(Log.HasLineContaining("Retry[11]"));
}

TEST_F(SocialOverlayTest, AClosedBrowserIsReleasedAndReopened)
{
	LogIn();
	LoadPage();
	// Saved now, because Browser() names the replacement once the overlay has reopened.
	const int64 First = Browser();
	FCapturedLogLines Log;
	Fake->RaiseBrowserState(First, EOverlayBrowserState::Closed);
	EXPECT_TRUE(Log.Contains("LogQNVUI: Warning: Social Overlay: browser was closed. Reopening...")) << Log.Text();
	// The record forgets the browser within the event itself, so nothing can be sent to the closed
	// one while the release is still under way.
	EXPECT_FALSE(Record().BrowserId.HasValue());
	EXPECT_FALSE(Record().Ready);
	Platform->Tick();
	EXPECT_EQ(Fake->Closes, std::vector<int64>{First});
	// Reopening goes through the same timer as a failed load, here with the 10-second wait.
	Overlay->TickLoadRetry(10.0f);
	ASSERT_EQ(Fake->Creations.size(), 2u);
	Platform->Tick();
	EXPECT_EQ(Record().BrowserId.Get(), Browser());
	EXPECT_NE(Browser(), First);
}

TEST_F(SocialOverlayTest, ALogoutDuringTheLoadEndsItWithInvalidUser)
{
	// Holding the answer keeps the creation open, which leaves room for a logout between the
	// request and its result.
	Fake->CreationAnswer = FFakePlatformOverlay::EAnswer::Held;
	LogIn();
	std::vector<QNV_EResult> Results;
	Overlay->ApplyDisplaySettings(Account, FRequestedDisplaySettings(), [&Results](QNV_EResult Result) { Results.push_back(Result); });
	// A request made during the load is answered at once and does not wait for the browser.
	EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_AlreadyPending});
	Client->OnAuthLoginStatusChanged(Account, QNV_LS_LoggedIn, QNV_LS_NotLoggedIn);
	FCapturedLogLines Log;
	// The browser comes into being for an account that is already gone. No record can own number
	// 55 any more, so the completion itself has to see that it is closed.
	Fake->AnswerCreation(0, FCreateBrowserResult(TOneOfIndex<0>{}, int64{55}));
	EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Social Overlay: The user was removed during load.")) << Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVUI: Log: Social Overlay: Initial setup of friends overlay: QNV_InvalidUser")) << Log.Text();
	Platform->Tick();
	EXPECT_EQ(Fake->Closes, std::vector<int64>{55});
	EXPECT_EQ(Overlay->NumBrowsers(), 0);
}

TEST_F(SocialOverlayTest, AShowWaitsForTheLoadAndCompletesOnceWithTheFirstResult)
{
	LogIn();
	std::vector<QNV_EResult> Results;
	// This local name hides the fixture's Record(), which is why the method is called through
	// this-> below.
	const auto Record = [&Results](QNV_EResult Result) { Results.push_back(Result); };
	// Before the browser exists the show is recorded.
	Overlay->ShowSocialOverlay(Account, Record);
	EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_AlreadyPending});
	EXPECT_TRUE(this->Record().ShowRequested);
	Platform->Tick();
	// The browser exists now but its page is still loading, so this callback is held and Results
	// stays at one entry.
	Overlay->ShowSocialOverlay(Account, Record);
	EXPECT_EQ(Results.size(), 1u);
	FCapturedLogLines Log;
	Fake->RaiseBrowserState(Browser(), EOverlayBrowserState::LoadComplete);
	// The load has completed already; a second outcome may only be logged and must not run the
	// callback again.
	Fake->RaiseBrowserState(Browser(), EOverlayBrowserState::LoadError);
	// The creation's completion and the show's, once each, with the first result.
	EXPECT_EQ(Results, (std::vector<QNV_EResult>{QNV_AlreadyPending, QNV_Success}));
	EXPECT_TRUE(Log.Contains(
		"LogQNVUI: Warning: Social Overlay: LoadComplete called with new result code: existing 'QNV_Success'; new 'QNV_UI_SocialOverlayLoadError'."))
		<< Log.Text();
}

TEST_F(SocialOverlayTest, WithoutAListenerNoStateIsSentAndThePassWaitsASecond)
{
	LogIn();
	Platform->Tick();
	Fake->RaiseBrowserState(Browser(), EOverlayBrowserState::LoadComplete);
	for (int32 Pass = 0; Pass < 3; ++Pass)
	{
		// Each pass uses up the whole second and finds no listener, so the timer is set back to 1
		// instead of running below zero.
		Overlay->TickPayload(1.0f);
		EXPECT_EQ(Overlay->GetPayloadTimer(), 1.0f);
	}
	EXPECT_TRUE(Fake->Executed.empty());
	// The page's listener: the next pass sends the full state.
	EXPECT_NE(ReportListener(1), 0u);
	ASSERT_FALSE(Fake->CallAnswers.empty());
	EXPECT_TRUE(Fake->CallAnswers.back().bSuccess);
	EXPECT_TRUE(Record().Ready);
	// No time passes in this call and the state still goes out, so a newly registered listener
	// does not have to wait out the rest of the second.
	Overlay->TickPayload(0.0f);
	ASSERT_EQ(Fake->Executed.size(), 1u);
	// rfind with position 0 tests for a prefix: it can match only at the start and gives 0 if it
	// does.
	EXPECT_EQ(Fake->Executed[0].Script.rfind("window.qnv.notifyStateListeners([", 0), 0u);
	EXPECT_NE(Fake->Executed[0].Script.find(R"("reason":"[initialization]")"), std::string::npos);
	// The listener left: nothing more is sent.
	ReportListener(0);
	EXPECT_FALSE(Record().Ready);
}

// The lines the page's listener heard when every script the fake ran was run in order.
std::vector<std::string> HeardByThePage(const std::vector<std::string>& Scripts)
{
	// The listener has to be registered before the first script runs, since a script run without
	// one leaves no line.
	std::vector<std::string> Steps = {R"({"register":true})"};
	for (size_t Index = 0; Index < Scripts.size(); ++Index)
	{
		Steps.push_back("{\"run\":" + std::to_string(Index) + "}");
	}
	std::vector<std::string> Heard;
	for (const std::string& Line : RunPage(Steps, Scripts))
	{
		// Listener lines are the result and the "social" line comes from the registration.
		// Anything else, such as an error from a broken script, fails the test here instead of
		// silently shortening the list.
		if (Line.rfind("{\"listener\":", 0) == 0)
		{
			Heard.push_back(Line);
		}
		else if (Line.rfind("{\"social\":", 0) != 0)
		{
			ADD_FAILURE() << Line;
		}
	}
	return Heard;
}

TEST_F(SocialOverlayTest, HotKeyPressesReachThePageAsReasonsAndTheirState)
{
	LogIn();
	LoadPage();
	// Sends the initial full state first. It becomes Heard[0], so the later entries hold only what
	// the key changed.
	Overlay->TickPayload(0.0f);
	// QNV_UIK_F1 + 4 is F5, as the function keys follow one another.
	EXPECT_EQ(Client->SetToggleFriendsKey(QNV_UI_SetToggleFriendsKeyOptions{1, QNV_UIK_Control | QNV_UIK_Shift | (QNV_UIK_F1 + 4)}), QNV_Success);
	// A key press changes the input type to the keyboard: the binding's names go with the press.
	EXPECT_EQ(Fake->PressKey(QNV_UIK_Control | QNV_UIK_Shift | (QNV_UIK_F1 + 4), true), 1);
	Overlay->TickPayload(0.0f);
	EXPECT_EQ(Fake->PressKey(QNV_UIK_Control | QNV_UIK_Shift | (QNV_UIK_F1 + 4), false), 1);
	Overlay->TickPayload(0.0f);
	const std::vector<std::string> Heard = HeardByThePage(Scripts());
	// One line for each pass: the initial state, the press and the release.
	ASSERT_EQ(Heard.size(), 3u);
	// Two changes between passes are merged into one push, and their reasons are joined in the
	// order they happened.
	EXPECT_NE(Heard[1].find(R"("name":"hotkey-info","reason":"[update]Hotkey Changed;HotKey Pressed;")"), std::string::npos) << Heard[1];
	EXPECT_NE(Heard[1].find(R"("state":{"name":["Shift","Control","F5"],"pressed":true})"), std::string::npos) << Heard[1];
	EXPECT_NE(Heard[2].find(R"("reason":"[update]HotKey Released;")"), std::string::npos) << Heard[2];
	// The release carries only the field that changed; the names were sent with the press and are
	// not repeated.
	EXPECT_NE(Heard[2].find(R"("state":{"pressed":false})"), std::string::npos) << Heard[2];
}

TEST_F(SocialOverlayTest, ToggleKeysAreCheckedAndBoundOnce)
{
	struct FCase
	{
		const char* Name;
		int32 Combination;
		QNV_EResult Expected;
	};
	// The cases share one client, so their order matters. The three refused combinations must
	// leave Shift+F1 bound, and Alt+Tab then replaces it.
	const FCase Cases[] = {
		{"no default configured", 0, QNV_NotConfigured},
		{"Shift+F1", QNV_UIK_Shift | QNV_UIK_F1, QNV_Success},
		{"Shift+F1 again", QNV_UIK_Shift | QNV_UIK_F1, QNV_NoChange},
		{"Meta+F1", QNV_UIK_Meta | QNV_UIK_F1, QNV_InvalidParameters},
		{"Shift+KeyA", QNV_UIK_Shift | QNV_UIK_KeyA, QNV_InvalidParameters},
		{"F1 alone", QNV_UIK_F1, QNV_InvalidParameters},
		{"Alt+Tab replaces it", QNV_UIK_Alt | QNV_UIK_Tab, QNV_Success},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Client->SetToggleFriendsKey(QNV_UI_SetToggleFriendsKeyOptions{1, Case.Combination}), Case.Expected) << Case.Name;
	}
	// One binding is left and one was taken back: only the successful replacement unregistered
	// anything.
	EXPECT_EQ(Fake->Hotkeys.size(), 1u);
	EXPECT_EQ(Fake->UnregisteredHotkeys.size(), 1u);
	EXPECT_EQ(Client->GetToggleFriendsKey(QNV_UI_GetToggleFriendsKeyOptions{1}), QNV_UIK_Alt | QNV_UIK_Tab);

	EXPECT_EQ(Client->SetToggleFriendsButton(QNV_UI_SetToggleFriendsButtonOptions{1, QNV_UISBF_LeftShoulder}), QNV_InvalidParameters);
	EXPECT_EQ(Client->SetToggleFriendsButton(QNV_UI_SetToggleFriendsButtonOptions{1, QNV_UISBF_LeftShoulder | QNV_UISBF_RightThumbstick}),
		QNV_Success);
	EXPECT_EQ(Fake->InputListeners.size(), 1u);
	// The next change fails while listening for input. The result is no button at all, not a
	// return to the combination set before.
	Fake->bFailInputStateListener = true;
	EXPECT_EQ(Client->SetToggleFriendsButton(QNV_UI_SetToggleFriendsButtonOptions{1, QNV_UISBF_LeftTrigger}), QNV_UnexpectedError);
	EXPECT_EQ(Client->GetToggleFriendsButton(QNV_UI_GetToggleFriendsButtonOptions{1}), QNV_UISBF_None);

	const auto Text = [](const TArray<FString>& Names) {
		std::string Out;
		for (const FString& Name : Names)
		{
			Out += Utf8Of(Name) + ",";
		}
		return Out;
	};
	// Names come in a fixed order with the modifiers first, whatever the order in the expression:
	// Shift stands before Control although it is written second.
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_Control | QNV_UIK_Shift | (QNV_UIK_F1 + 4))), "Shift,Control,F5,");
	// KeyA + 25 is KeyZ. Naming is wider than the toggle rules, since neither Meta nor a letter
	// may be used in a toggle key.
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_Alt | (QNV_UIK_KeyA + 25) | QNV_UIK_Meta)), "Alt,Meta,KeyZ,");
	// The key value 102 has no name, and then the whole result is empty, without even the Shift
	// that was recognised.
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_Shift | 102)), "");
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_Oem8)), "Oem8,");
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_Numpad0 + 9)), "Numpad9,");
	EXPECT_EQ(Text(FSocialOverlayJavascript::KeyCombinationNames(QNV_UIK_F24)), "F24,");
	// 0x8100 has two bits set, so two names come out.
	EXPECT_EQ(Text(FSocialOverlayJavascript::ButtonCombinationNames(0x8100)), "LeftShoulder,RightThumbstick,");
}

TEST_F(SocialOverlayTest, WhilePausedARequestIsKeptAndAppliedWhenThePauseEnds)
{
	LogIn();
	LoadPage();
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_TRUE}), QNV_Success);
	std::vector<QNV_EResult> Results;
	FRequestedDisplaySettings Show;
	Show.Visible = true;
	Show.ExclusiveInput = true;
	Overlay->ApplyDisplaySettings(Account, Show, [&Results](QNV_EResult Result) { Results.push_back(Result); });
	// NoChange means that nothing was altered on the screen. The request is still remembered,
	// which the resume below relies on.
	EXPECT_EQ(Results, std::vector<QNV_EResult>{QNV_NoChange});
	EXPECT_FALSE(Fake->BrowserSettings[Browser()].Visible);
	// Resuming with 2.
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, 2}), QNV_Success);
	// The kept request is applied by the resume itself, with no second call from the requester.
	EXPECT_TRUE(Fake->BrowserSettings[Browser()].Visible);
	EXPECT_TRUE(Fake->BrowserSettings[Browser()].ExclusiveInput);
	bool bVisible = false;
	bool bExclusive = false;
	EXPECT_EQ(Overlay->GetVisibilityOf(Account, bVisible, bExclusive), QNV_Success);
	EXPECT_TRUE(bVisible && bExclusive);

	// A pause hides a visible browser and shows it again after.
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_TRUE}), QNV_Success);
	EXPECT_FALSE(Fake->BrowserSettings[Browser()].Visible);
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_FALSE}), QNV_Success);
	EXPECT_TRUE(Fake->BrowserSettings[Browser()].Visible);
}

TEST_F(SocialOverlayTest, AFailedDeliveryClosesTheOverlay)
{
	LogIn();
	LoadPage();
	// The fake answers each script with this error from now on, so the first state push is the one
	// that fails.
	Fake->ScriptError = "SyntaxError: Invalid or unexpected token";
	FCapturedLogLines Log;
	Overlay->TickPayload(0.0f);
	ASSERT_EQ(Fake->Executed.size(), 1u);
	// The script ran in the pass above, but its failure is looked for only after a tick has
	// delivered the answer.
	Platform->Tick();
	EXPECT_TRUE(Log.Contains(
		"LogQNVUI: Error: Social overlay state update failed (closing the social overlay): SyntaxError: Invalid or unexpected token"))
		<< Log.Text();
	Platform->Tick();
	EXPECT_EQ(Fake->Closes, std::vector<int64>{Browser()});
	// Unlike a browser that was closed from outside, this one is not reopened.
	EXPECT_EQ(Overlay->NumBrowsers(), 0);
}

TEST_F(SocialOverlayTest, ShutdownReleasesOpenBrowsersAtOnce)
{
	LogIn();
	LoadPage();
	// Gives the shutdown a bound key to take back; without it the check for empty Hotkeys would
	// prove nothing.
	EXPECT_EQ(Client->SetToggleFriendsKey(QNV_UI_SetToggleFriendsKeyOptions{1, QNV_UIK_Shift | QNV_UIK_F1}), QNV_Success);
	const size_t Listeners = Fake->StateListeners.size();
	ASSERT_EQ(Listeners, 1u);
	Overlay->Shutdown();
	// No tick stands between the shutdown and this check: the closing cannot be left to a later
	// tick, because after a shutdown there may be none.
	EXPECT_EQ(Fake->Closes, std::vector<int64>{Browser()});
	EXPECT_TRUE(Fake->StateListeners.empty());
	EXPECT_EQ(Fake->RemovedStateListeners.size(), 1u);
	EXPECT_TRUE(Fake->Hotkeys.empty());
	EXPECT_EQ(Overlay->NumBrowsers(), 0);
}
} // namespace
