// The overlay contract as the platform holds it: no overlay by default, the test fake through the
// factory's "Overlay" row, every operation of the contract driven through the fake; and the
// UI-event acknowledgement published on the platform's broker (no listener, a listener leaving or
// joining during a broadcast, a platform that has gone).
#include "FakePlatformOverlay.h"
#include "PlatformTestSupport.h"
#include "Platform/PlatformOverlay.h"
#include "Platform/UiEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;
using namespace PlatformTest;

namespace
{
// Turns a creation result into text, so answers of both kinds fit into one list: an id becomes
// \"browser 101\", a refusal \"error 1\".
std::string Created(const FCreateBrowserResult& Result)
{
	// GetIf returns null when the result holds the other alternative, which makes this test the
	// choice between id and error.
	if (const int64* Id = Result.GetIf<0>())
	{
		return "browser " + std::to_string(*Id);
	}
	// Reached when alternative 0 is not held, so alternative 1 is read directly.
	return "error " + std::to_string(*Result.GetIf<1>());
}

TEST(PlatformOverlay, ThisPlatformHasNoneAndAFactoryRowInstallsTheFake)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Plain = Create(ValidPlatformOptions());
	ASSERT_TRUE(Plain);
	EXPECT_FALSE(Plain->GetOverlay());
	// The free function and the platform's getter have to agree that there is no overlay.
	EXPECT_FALSE(GetPlatformOverlay(*Plain));
	ReleasePlatform(Plain);

	TStrongPtr<FZelkGamesPlatform> WithFake = Create(ValidPlatformOptions(), std::make_unique<TFakeOverlayFactory<>>());
	ASSERT_TRUE(WithFake);
	FFakePlatformOverlay* Fake = FakeOverlayOf(*WithFake);
	ASSERT_NE(Fake, nullptr);
	// The same object, not a wrapper: what a test sets on the fake takes effect for callers of the
	// contract.
	EXPECT_EQ(GetPlatformOverlay(*WithFake).Get(), Fake);
	ReleasePlatform(WithFake);
}

TEST(PlatformOverlay, TheFakeAnswersEveryOperationOfTheContract)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions(), std::make_unique<TFakeOverlayFactory<>>());
	ASSERT_TRUE(Platform);
	// Fake sets up answers and reads records; Overlay below makes the calls as a client of the
	// contract would. Fake is a plain reference into the platform's overlay and is not used after
	// the release.
	FFakePlatformOverlay& Fake = *FakeOverlayOf(*Platform);
	const TStrongPtr<IPlatformOverlay> Overlay = GetPlatformOverlay(*Platform);
	std::vector<std::string> Seen;

	// 1. Creation: on the next tick by default, at once, or refused with an error.
	FOverlayDisplaySettings Initial;
	// A value that can be recognized later, both in the creation record and in the settings read
	// back from an open browser.
	Initial.Mode = 1;
	FOverlayPageOptions Page;
	Page.Options[7] = true;
	TArray<FOverlayStartupScript> Scripts;
	Scripts.Add(FOverlayStartupScript{1, FString(u"window.page = 1;")});
	Overlay->CreateBrowser(FString(u"https://friends.test/"), TArray<FString>(), Scripts, Initial, Page,
		[&Seen](const FCreateBrowserResult& Result) { Seen.push_back(Created(Result)); });
	// The default answer waits for a tick, so nothing may arrive inside the call.
	EXPECT_TRUE(Seen.empty());
	Platform->Tick();
	// The first browser gets id 101, which the page calls and state changes below use as a
	// literal.
	ASSERT_EQ(Seen, std::vector<std::string>{"browser 101"});
	ASSERT_EQ(Fake.Creations.size(), 1u);
	EXPECT_EQ(Fake.Creations[0].Url, "https://friends.test/");
	EXPECT_EQ(Fake.Creations[0].Scripts, (std::vector<std::pair<int32, std::string>>{{1, "window.page = 1;"}}));
	EXPECT_EQ(Fake.Creations[0].Settings.Mode, 1);
	EXPECT_TRUE(Fake.Creations[0].PageOptions.Options[7]);
	// From here on creations answer inside the call, so the refusal is checked without a tick.
	Fake.CreationAnswer = FFakePlatformOverlay::EAnswer::AtOnce;
	Fake.CreationError = OverlayErrorNotReady;
	Overlay->CreateBrowser(FString(u"https://friends.test/"), TArray<FString>(), Scripts, Initial, FOverlayPageOptions(),
		[&Seen](const FCreateBrowserResult& Result) { Seen.push_back(Created(Result)); });
	EXPECT_EQ(Seen.back(), "error 1");

	// 2 and 3. A registered object hears a page call with its arguments; the answer is recorded.
	TArray<FString> Methods;
	Methods.Add(FString(u"onStatesListenerUpdated"));
	std::vector<std::string> Calls;
	// Registration returns 0 for success. The handler runs inside CallPage below, so its captured
	// locals are still alive.
	EXPECT_EQ(Overlay->RegisterJavascriptObject(FString(u"social"), Methods,
				  [&](const TWeakRef<IPlatformInterface>& From, const FJavascriptCall& Call) {
					  EXPECT_TRUE(From.Acquire());
					  Calls.push_back(Utf8Of(Call.MethodName) + " " + std::to_string(Call.BrowserId) + " "
						  + std::to_string(Call.Arguments.Num()) + " " + std::to_string(Call.Arguments[0].GetBool()));
					  const FJsonTypedValue Answer(7);
					  // The call is answered from within its own handler. The fake keeps the
					  // value, since Answer is a local and the record is read after the handler
					  // has returned.
					  Overlay->CompleteJavascriptCall(Call.CallId, true, &Answer, [&Calls] { Calls.push_back("answered"); });
				  }),
		0);
	TArray<FJsonTypedValue> Arguments;
	Arguments.Add(FJsonTypedValue(true));
	// Returns the id of the call, which has to be the one recorded with the answer.
	const uint64 CallId = Fake.CallPage("social", u"onStatesListenerUpdated", 101, Arguments, TWeakRef<IPlatformInterface>(Platform));
	EXPECT_EQ(Calls, (std::vector<std::string>{"onStatesListenerUpdated 101 1 1", "answered"}));
	ASSERT_EQ(Fake.CallAnswers.size(), 1u);
	EXPECT_EQ(Fake.CallAnswers[0].CallId, CallId);
	EXPECT_TRUE(Fake.CallAnswers[0].bSuccess);
	EXPECT_EQ(Fake.CallAnswers[0].Value.Get().GetInt32(), 7);
	// No object of this name is registered, so no handler runs and 0 is returned in place of a
	// call id.
	EXPECT_EQ(Fake.CallPage("unknown", u"x", 101, Arguments, TWeakRef<IPlatformInterface>(Platform)), 0u);

	// 4 and 5. Browser states reach the listeners until they leave.
	std::vector<std::string> States;
	const uint64 StateListener = Overlay->AddBrowserStateListener(
		[&States](int64 Browser, int32 State) { States.push_back(std::to_string(Browser) + ":" + std::to_string(State)); });
	Fake.RaiseBrowserState(101, EOverlayBrowserState::LoadComplete);
	Overlay->RemoveBrowserStateListener(StateListener);
	// Raised after the removal, so it must not show up; the list keeps the one entry \"101:1\".
	Fake.RaiseBrowserState(101, EOverlayBrowserState::LoadError);
	EXPECT_EQ(States, std::vector<std::string>{"101:1"});
	EXPECT_EQ(Fake.RemovedStateListeners, std::vector<uint64>{StateListener});

	// 7. Scripts: success on the next tick, or the error text.
	Fake.CreationError = 0;
	Overlay->CreateBrowser(FString(u"https://friends.test/"), TArray<FString>(), Scripts, Initial, FOverlayPageOptions(),
		[&Seen](const FCreateBrowserResult& Result) { Seen.push_back(Created(Result)); });
	const int64 Browser = Fake.LastBrowserId();
	std::vector<std::string> Answers;
	Overlay->ExecuteJavascript(Browser, FString(u"run();"),
		[&Answers](bool bSuccess, const FString& Error) { Answers.push_back(std::to_string(bSuccess) + Utf8Of(Error)); });
	// Set between two scripts that are both still waiting. The first one succeeds all the same, so
	// the fake takes the error when the script is started, not when the tick answers.
	Fake.ScriptError = "ReferenceError";
	Overlay->ExecuteJavascript(Browser, FString(u"fail();"),
		[&Answers](bool bSuccess, const FString& Error) { Answers.push_back(std::to_string(bSuccess) + Utf8Of(Error)); });
	EXPECT_TRUE(Answers.empty());
	// One tick delivers both answers, in the order of the calls.
	Platform->Tick();
	EXPECT_EQ(Answers, (std::vector<std::string>{"1", "0ReferenceError"}));
	EXPECT_EQ(Fake.Executed[0].Script, "run();");

	// 8 and 9. Settings of an open browser; refused reads and writes; none once it closed (6).
	FOverlayDisplaySettings Read;
	// Mode 1 comes from the settings passed at creation.
	ASSERT_TRUE(Overlay->GetDisplaySettings(Browser, Read));
	EXPECT_EQ(Read.Mode, 1);
	Read.Visible = true;
	EXPECT_TRUE(Overlay->SetDisplaySettings(Browser, Read));
	// A separate object, so the value checked next comes from the overlay and not from the one
	// just written.
	FOverlayDisplaySettings Again;
	ASSERT_TRUE(Overlay->GetDisplaySettings(Browser, Again));
	EXPECT_TRUE(Again.Visible);
	Fake.bFailSettingsRead = true;
	EXPECT_FALSE(Overlay->GetDisplaySettings(Browser, Again));
	Fake.bFailSettingsRead = false;
	Fake.bFailSettingsWrite = true;
	EXPECT_FALSE(Overlay->SetDisplaySettings(Browser, Read));
	// Both failure switches are off again, so the refusals after the close can come from nothing
	// but the closed browser.
	Fake.bFailSettingsWrite = false;
	Overlay->CloseBrowser(Browser);
	EXPECT_EQ(Fake.Closes, std::vector<int64>{Browser});
	EXPECT_FALSE(Overlay->GetDisplaySettings(Browser, Again));
	EXPECT_FALSE(Overlay->SetDisplaySettings(Browser, Read));

	// 10 and 11. Hot keys.
	std::vector<std::string> Keys;
	const int64 Hotkey = Overlay->RegisterHotkey(QNV_UIK_Shift | QNV_UIK_F1,
		[&Keys](int32 Combination, bool bPressed) { Keys.push_back(std::to_string(Combination) + (bPressed ? " down" : " up")); });
	// PressKey returns how many registrations it reached.
	EXPECT_EQ(Fake.PressKey(QNV_UIK_Shift | QNV_UIK_F1, true), 1);
	// F1 without Shift reaches none: the combination has to match as a whole.
	EXPECT_EQ(Fake.PressKey(QNV_UIK_F1, true), 0);
	EXPECT_EQ(Fake.PressKey(QNV_UIK_Shift | QNV_UIK_F1, false), 1);
	Overlay->UnregisterHotkey(Hotkey);
	EXPECT_EQ(Fake.PressKey(QNV_UIK_Shift | QNV_UIK_F1, true), 0);
	// 65602 is Shift and F1 combined into one number. The press after unregistering added nothing.
	EXPECT_EQ(Keys, (std::vector<std::string>{"65602 down", "65602 up"}));

	// 12 and 13. Button reports.
	std::vector<uint32> Buttons;
	const int64 Input = Overlay->AddInputStateListener([&Buttons](const FOverlayInputState& State) { Buttons.push_back(State.Buttons); });
	// 0 stands for a refused registration, so a usable id has to differ from it.
	ASSERT_NE(Input, 0);
	Fake.ReportButtons(QNV_UISBF_LeftShoulder | QNV_UISBF_RightTrigger);
	Overlay->RemoveInputStateListener(Input);
	Fake.ReportButtons(1);
	// 0x900 is both buttons combined in a single report. The report of 1 came after the removal
	// and is missing.
	EXPECT_EQ(Buttons, std::vector<uint32>{0x900});
	Fake.bFailInputStateListener = true;
	EXPECT_EQ(Overlay->AddInputStateListener([](const FOverlayInputState&) {}), 0);

	// 14 and 15. Display-settings changes.
	std::vector<std::string> Display;
	const uint64 DisplayId = Overlay->AddDisplaySettingsListener(
		[&Display](bool bVisible, bool bExclusive) { Display.push_back(std::to_string(bVisible) + std::to_string(bExclusive)); });
	Fake.RaiseDisplaySettingsChange(true, false);
	Overlay->RemoveDisplaySettingsListener(DisplayId);
	// Sent after the removal. The list keeps just \"10\": visible, not exclusive.
	Fake.RaiseDisplaySettingsChange(false, false);
	EXPECT_EQ(Display, std::vector<std::string>{"10"});
	Fake.bFailDisplaySettingsListener = true;
	EXPECT_EQ(Overlay->AddDisplaySettingsListener([](bool, bool) {}), 0u);

	// 16 and 17. Memory monitors.
	static std::vector<void*> Reports;
	// The list is static so that the callback can reach it without a capture. It survives a
	// repeated run in the same process and has to be emptied first.
	Reports.clear();
	const QNV_UI_AddNotifyMemoryMonitorOptions MonitorOptions{1};
	int Marker = 0;
	const uint64 Monitor = Overlay->AddMemoryMonitor(MonitorOptions, &Marker,
		[](const QNV_UI_MemoryMonitorCallbackInfo* Info) { Reports.push_back(Info->SystemMemoryMonitorReport); });
	// The address of Marker serves as the report here, so it can be recognized by pointer
	// comparison.
	Fake.RaiseMemoryMonitor(&Marker);
	Overlay->RemoveMemoryMonitor(Monitor);
	Fake.RaiseMemoryMonitor(nullptr);
	EXPECT_EQ(Reports, std::vector<void*>{&Marker});
	EXPECT_EQ(Fake.RemovedMemoryMonitors, std::vector<uint64>{Monitor});

	ReleasePlatform(Platform);
}

TEST(UiEventAcknowledgement, ReachesListenersOfThePlatformWhileItLives)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	// Made from a temporary strong pointer that is gone after this statement; Platform alone keeps
	// the object alive.
	const TWeakRef<IPlatformInterface> Weak = TStrongPtr<IPlatformInterface>(Platform);
	// Nobody listens yet.
	EXPECT_EQ(PublishUiEventAcknowledged(Weak, 2, QNV_Success), 0u);

	FSubscriptionBroker& Broker = *Platform->GetSubscriptionBroker();
	std::vector<std::string> Heard;
	// Declared ahead of the listener, which captures it by reference: the id is assigned when
	// AddListener returns, before the first publish that uses it.
	FSubscriptionId Leaving;
	FSubscriptionId Joined;
	Leaving = Broker.AddListener<FUiEventAcknowledgedEvent>([&](const FUiEventAcknowledgedEvent& Event) {
		Heard.push_back("leaving " + std::to_string(Event.UiEventId));
		// The listener removes itself while the broadcast that called it is still running, so the
		// broker has to cope with a changing list.
		Broker.RemoveListener(Leaving);
		Joined = Broker.AddListener<FUiEventAcknowledgedEvent>(
			[&Heard](const FUiEventAcknowledgedEvent& Late) { Heard.push_back("joined " + std::to_string(Late.UiEventId)); });
		// A nested publish after the removal no longer calls the listener that left, nor the one
		// that joined.
		PublishUiEventAcknowledged(Weak, Event.UiEventId + 100, Event.Result);
	});
	Broker.AddListener<FUiEventAcknowledgedEvent>([&Heard](const FUiEventAcknowledgedEvent& Event) {
		Heard.push_back("staying " + std::to_string(Event.UiEventId) + " " + std::to_string(Event.Result));
	});
	// Worked through: the first listener notes 3, leaves, adds another and publishes 103, which
	// reaches the staying one. Then the outer broadcast goes on and the staying one hears 3. The
	// result is 2, for the leaving and the staying listener; the one that joined is not counted.
	EXPECT_EQ(PublishUiEventAcknowledged(Weak, 3, QNV_NotImplemented), 2u);
	// 16 is QNV_NotImplemented as a number; the nested publish passes the same result on.
	EXPECT_EQ(Heard, (std::vector<std::string>{"leaving 3", "staying 103 16", "staying 3 16"}));
	Heard.clear();
	EXPECT_EQ(PublishUiEventAcknowledged(TStrongPtr<IPlatformInterface>(Platform), 4, QNV_Success), 2u);
	// The joined listener takes part from the next broadcast on, after the one subscribed before
	// it.
	EXPECT_EQ(Heard, (std::vector<std::string>{"staying 4 0", "joined 4"}));

	ReleasePlatform(Platform);
	Platform.Reset();
	// The weak reference can no longer be acquired, so the publish returns 0. Broker refers into
	// the released platform and is not touched after the release.
	EXPECT_EQ(PublishUiEventAcknowledged(Weak, 5, QNV_Success), 0u);
}
} // namespace
