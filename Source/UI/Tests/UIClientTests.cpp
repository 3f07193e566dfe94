// The UI component on a platform of the library's components, with and without the test overlay:
// the key and button tables, the UI event registry and its acknowledgement, the operations this
// platform does not implement, native invites, the "not configured" branches and their counting,
// the overlay interface's notifications, and the branches a social overlay opens.
#include "CapturedLogLines.h"
#include "FakePlatformOverlay.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"
#include "TestText.h"
#include "UI/UIClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;

// A social overlay that records what the UI client hands it.
class FRecordingSocialOverlay final : public FSocialOverlayJavascript
{
public:
	using FSocialOverlayJavascript::FSocialOverlayJavascript;

	// Overrides record the call and do not pass it to the base class, so no browser is touched.
	void SetPaused(bool bPaused) override { Calls.push_back(bPaused ? "pause" : "resume"); }
	// Fixed to true, although no account logs in through this overlay.
	bool HasUsers() const override { return true; }
	void UpdateNotificationLocation(int32 Location) override { Calls.push_back("location " + std::to_string(Location)); }
	// Exactly one feature is on, so a client that ignored the argument or the overlay could be
	// told apart from one that asks.
	bool IsFeatureEnabled(int32 Feature) const override { return Feature == static_cast<int32>(EOverlayFeature::PlatformRequests); }

	// Pauses and locations share one list, which lets a test compare their order as well as their
	// number.
	std::vector<std::string> Calls;
};

// Makes SetSocialOverlay callable from a test, so that a recording overlay can take the place of
// the client's own.
class FTestUIClient final : public FUIClient
{
public:
	using FUIClient::SetSocialOverlay;
};

// The client under test is made by the fixture and is not the platform's own UI component, so the
// fixture has to run its Init and Shutdown itself.
class UIClientTest : public ::testing::Test
{
protected:
	// The factory decides whether the platform has an overlay interface. Derived fixtures change
	// only that argument and share the remaining steps.
	void Start(std::unique_ptr<IComponentFactory> Factory)
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::move(Factory));
		ASSERT_TRUE(Platform);
		Client = MakeStrong<FTestUIClient>();
		// Done before Init, so the client can already hand out references to itself while it
		// starts.
		Client->SetSelf(Client);
		ASSERT_TRUE(Client->Init(Platform));
	}
	void SetUp() override { Start(MakeDefaultComponentFactory()); }
	void TearDown() override
	{
		if (Client)
		{
			// The client was initialised with the platform and has to shut down while that
			// platform still exists.
			Client->Shutdown();
		}
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Reads a usage counter of the platform's analytics. The result is 0 both when nothing was
	// counted and when there is no metric to read, so only a nonzero expectation proves that
	// counting works.
	uint32 Count(const char16_t* Api, EApiUsageKind Kind) const
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::UI) : nullptr;
		return Metric ? Metric->Count(FString(u"UI"), FString(Api), Kind) : 0;
	}

	TStrongPtr<FRecordingSocialOverlay> GiveSocialOverlay()
	{
		// The name table stays empty, as the recording overlay answers feature questions itself.
		THashMap<FString, int32> Names;
		TStrongPtr<FRecordingSocialOverlay> Overlay =
			MakeStrong<FRecordingSocialOverlay>(TWeakRef<IPlatformInterface>(TStrongPtr<IPlatformInterface>(Platform)), std::move(Names));
		Client->SetSocialOverlay(Overlay);
		// The client and the test share the overlay, so the test can read Calls after the client
		// has used it.
		return Overlay;
	}

	// Declared first, so it is in force before SetUp creates the platform and is destroyed after
	// the members below it.
	FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FTestUIClient> Client;
};

TEST_F(UIClientTest, KeyCombinationsThatMayToggleTheOverlay)
{
	struct FCase
	{
		const char* Name;
		int32 Combination;
		bool bValid;
	};
	// The accepted cases hold at least one of Shift, Control and Alt, no Meta, and a key such as
	// Escape, Space or F5. Each refused case breaks one rule: F13 lies just past F12, a lone F5
	// lacks a modifier, and -1 sets every bit, unknown ones included.
	const FCase Cases[] = {
		{"Shift+Escape", QNV_UIK_Shift | QNV_UIK_Escape, true},
		{"Shift+Meta+Escape", QNV_UIK_Shift | QNV_UIK_Meta | QNV_UIK_Escape, false},
		{"Alt+F12", QNV_UIK_Alt | QNV_UIK_F12, true},
		{"Alt+F13", QNV_UIK_Alt | QNV_UIK_F13, false},
		{"Shift+None", QNV_UIK_Shift, false},
		{"Control+F5", QNV_UIK_Control | (QNV_UIK_F1 + 4), true},
		{"F5 alone", QNV_UIK_F1 + 4, false},
		{"Meta+F5", QNV_UIK_Meta | (QNV_UIK_F1 + 4), false},
		{"Control+KeyA", QNV_UIK_Control | QNV_UIK_KeyA, false},
		{"Control+Alt+Shift+Space", QNV_UIK_Control | QNV_UIK_Alt | QNV_UIK_Shift | QNV_UIK_Space, true},
		{"Control+PageUp", QNV_UIK_Control | QNV_UIK_PageUp, false},
		{"an unknown modifier bit", 0x100000 | QNV_UIK_Shift | QNV_UIK_Tab, false},
		{"negative", -1, false},
	};
	for (const FCase& Case : Cases)
	{
		// The check depends on the number alone: it gives its answer here although this platform
		// has no overlay.
		EXPECT_EQ(Client->IsValidKeyCombination(Case.Combination), Case.bValid) << Case.Name;
	}
}

TEST_F(UIClientTest, ButtonCombinationsThatMayToggleTheOverlay)
{
	struct FCase
	{
		const char* Name;
		int32 Combination;
		bool bValid;
	};
	// A shoulder button counts only together with another accepted button, while a trigger is
	// enough alone. A directional button spoils the combination even beside a shoulder. None is
	// valid, since it stands for having no button bound.
	const FCase Cases[] = {
		{"LeftShoulder alone", QNV_UISBF_LeftShoulder, false},
		{"RightShoulder alone", QNV_UISBF_RightShoulder, false},
		{"LeftShoulder+RightTrigger", QNV_UISBF_LeftShoulder | QNV_UISBF_RightTrigger, true},
		{"LeftTrigger alone", QNV_UISBF_LeftTrigger, true},
		{"DPad_Up", QNV_UISBF_DPad_Up, false},
		{"LeftShoulder+DPad_Up", QNV_UISBF_LeftShoulder | QNV_UISBF_DPad_Up, false},
		{"none", QNV_UISBF_None, true},
		{"both thumbsticks", QNV_UISBF_LeftThumbstick | QNV_UISBF_RightThumbstick, true},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Client->IsValidButtonCombination(Case.Combination), Case.bValid) << Case.Name;
	}
}

TEST_F(UIClientTest, UiEventIdsAreNeverZeroAndKeysFollowTheNewestRecord)
{
	// Without a kind or key the event is filed under kind 0 with its text as the key, which the
	// lookup of PLAIN below relies on.
	const uint64 Plain = Client->AddUiEvent(FString(u"plain"));
	const uint64 Lobby = Client->AddUiEventOfKind(2, FString(u"join"), FString(u"Lobby-1"));
	// Ids begin at 2 or above and grow, so a caller can treat 0 as no event.
	EXPECT_GE(Plain, 2u);
	EXPECT_GT(Lobby, Plain);
	ASSERT_TRUE(Client->FindUiEvent(Lobby).HasValue());
	EXPECT_EQ(Client->FindUiEvent(Lobby).Get().Kind, 2);
	// Keys compare without regard to ASCII case, and per kind.
	const TMaybe<FFoundUiEvent> Found = Client->FindUiEventOfKind(2, FString(u"lobby-1"));
	ASSERT_TRUE(Found.HasValue());
	EXPECT_EQ(Found.Get().UiEventId, Lobby);
	// The lookup returns the event's text, not the key it was found by.
	EXPECT_EQ(Utf8Of(Found.Get().Text), "join");
	EXPECT_FALSE(Client->FindUiEventOfKind(1, FString(u"Lobby-1")).HasValue());
	ASSERT_TRUE(Client->FindUiEventOfKind(0, FString(u"PLAIN")).HasValue());

	// A newer registration takes the key over; removing the older record leaves it with the newer.
	const uint64 Newer = Client->AddUiEventOfKind(2, FString(u"join again"), FString(u"Lobby-1"));
	EXPECT_EQ(Client->FindUiEventOfKind(2, FString(u"Lobby-1")).Get().UiEventId, Newer);
	// Removing a record may clear its key only if the key still points to that record. Otherwise
	// this call would make the newer event impossible to find.
	Client->RemoveUiEvent(Lobby);
	EXPECT_FALSE(Client->FindUiEvent(Lobby).HasValue());
	EXPECT_EQ(Client->FindUiEventOfKind(2, FString(u"Lobby-1")).Get().UiEventId, Newer);
	Client->RemoveUiEvent(Newer);
	EXPECT_FALSE(Client->FindUiEventOfKind(2, FString(u"Lobby-1")).HasValue());
	// An event of kind 2 is filed under its key only, so its text must not turn up as a key of
	// kind 0.
	EXPECT_FALSE(Client->FindUiEventOfKind(0, FString(u"join again")).HasValue());
	// Removing an id that is already gone must do nothing.
	Client->RemoveUiEvent(Newer);
}

TEST_F(UIClientTest, AcknowledgementsOfKnownEventsArePublished)
{
	FCapturedLogLines Log;
	std::vector<std::pair<uint64, QNV_EResult>> Heard;
	// The callback holds a reference to Heard, so it has to be removed before the test returns, as
	// the last line does.
	FSubscriptionId Listener = Platform->GetSubscriptionBroker()->AddListener<FUiEventAcknowledgedEvent>(
		[&Heard](const FUiEventAcknowledgedEvent& Event) { Heard.emplace_back(Event.UiEventId, Event.Result); });
	const uint64 Known = Client->AddUiEvent(FString(u"known"));
	struct FCase
	{
		int32 Version;
		uint64 Id;
		QNV_EResult Expected;
	};
	// The version is checked before the id: the first case fails although its id is known. Id 0 is
	// an invalid argument, while a nonzero id without a record is merely not found.
	const FCase Cases[] = {
		{2, Known, QNV_IncompatibleVersion},
		{1, 0, QNV_InvalidParameters},
		{1, Known + 1000, QNV_NotFound},
		{1, Known, QNV_Success},
		// The record stays registered.
		{1, Known, QNV_Success},
	};
	for (const FCase& Case : Cases)
	{
		// The result in the options is the caller's own verdict on the event. It has to arrive
		// unchanged at the listener and is separate from the value returned here.
		const QNV_UI_AcknowledgeEventIdOptions Options{Case.Version, Case.Id, QNV_Canceled};
		EXPECT_EQ(Client->AcknowledgeEventId(Options), Case.Expected) << Case.Version << " " << Case.Id;
	}
	// Two of the five calls succeeded, so there are two entries. They are there without a tick,
	// because the event is published during the call.
	EXPECT_EQ(Heard, (std::vector<std::pair<uint64, QNV_EResult>>{{Known, QNV_Canceled}, {Known, QNV_Canceled}}));
	EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Incompatible QNV_UI_AcknowledgeEventId version specified (2), expected range (1 to 1)"));
	Platform->GetSubscriptionBroker()->RemoveListener(Listener);
}

TEST_F(UIClientTest, InputStateAndPrePresentAreNotImplementedHere)
{
	FCapturedLogLines Log;
	EXPECT_EQ(Client->ReportInputState(QNV_UI_ReportInputStateOptions{1, 0}), QNV_NotImplemented);
	EXPECT_EQ(Client->PrePresent(QNV_UI_PrePresentOptions{1, nullptr}), QNV_NotImplemented);
	// The whole log is compared, so each call must warn exactly once and log nothing else.
	EXPECT_EQ(Log.Lines(), (std::vector<std::string>{"LogQNVUI: Warning: QNV_UI_ReportInputState is not implemented on this platform.",
							   "LogQNVUI: Warning: QNV_UI_PrePresent is not implemented on this platform."}));
}

TEST_F(UIClientTest, NativeInvitesAreRefusedFieldByField)
{
	// Well formed but not logged in, so a case that passes every text check is still stopped at
	// the user.
	const QNV_ZelkAccountId Nobody = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	struct FCase
	{
		const char* Type;
		const char* Id;
		const char* Name;
		std::string Line;
	};
	// The user is invalid in all four cases, yet the first three name a text field: the texts must
	// therefore be checked before the user. The last line ends after "failed: " because only the
	// start of it is compared.
	const FCase Cases[] = {
		{"psn", "id-1", "", "Invalid parameter QNV_UI_AddNativeInviteOptions.SenderDisplayName reason: Cannot be null or empty."},
		{"psn", nullptr, "Name", "Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountId reason: Cannot be null or empty."},
		{"", "id-1", "Name", "Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountType reason: Cannot be null or empty."},
		{"psn", "id-1", "Name", "Invalid parameter QNV_UI_AddNativeInviteOptions.LocalUserId reason: User validation failed: "},
	};
	for (const FCase& Case : Cases)
	{
		// A new capture for each case keeps a line logged by an earlier one from satisfying the
		// check.
		FCapturedLogLines Log;
		const QNV_UI_AddNativeInviteOptions Options{1, Nobody, Case.Type, Case.Id, Case.Name};
		EXPECT_EQ(Client->AddNativeInvite(Options), QNV_InvalidParameters) << Case.Line;
		EXPECT_TRUE(Log.HasLineStartingWith("LogQNVUI: Error: " + Case.Line)) << Log.Text();
	}
	// Everything but the version matches the last case above, so the different result shows that
	// the version is looked at first.
	const QNV_UI_AddNativeInviteOptions Wrong{2, Nobody, "psn", "id", "Name"};
	EXPECT_EQ(Client->AddNativeInvite(Wrong), QNV_IncompatibleVersion);
	const QNV_UI_RemoveNativeInviteOptions RemoveWrong{2, Nobody, "psn", "id"};
	EXPECT_EQ(Client->RemoveNativeInvite(RemoveWrong), QNV_IncompatibleVersion);
	// An empty id, a null type and a user who is not logged in all give the same result code.
	for (const QNV_UI_RemoveNativeInviteOptions& Remove :
		{QNV_UI_RemoveNativeInviteOptions{1, Nobody, "psn", ""}, QNV_UI_RemoveNativeInviteOptions{1, Nobody, nullptr, "id"},
			QNV_UI_RemoveNativeInviteOptions{1, Nobody, "psn", "id"}})
	{
		EXPECT_EQ(Client->RemoveNativeInvite(Remove), QNV_InvalidParameters);
	}
}

struct FNativeAcks
{
	std::vector<std::string> Seen;
	// A static function can serve as a plain C callback; the object to write to travels in
	// ClientData. Both texts are read as C strings and must not be null, so a missing second text
	// has to arrive as an empty one.
	static void QNV_CALL Record(const QNV_UI_NativeInviteAcknowledgedCallbackInfo* Info)
	{
		static_cast<FNativeAcks*>(Info->ClientData)->Seen.push_back(std::string(Info->InviteText) + "|" + Info->SecondText + "|"
			+ std::to_string(Info->Value64) + "|" + std::to_string(Info->Value32));
	}
};

TEST_F(UIClientTest, NativeInviteAcknowledgementsReachSubscribersOnALaterTick)
{
	FNativeAcks First;
	FNativeAcks Second;
	// A wrong version yields id 0, which no real subscription has, and First must stay
	// unsubscribed by this call.
	EXPECT_EQ(Client->AddNotifyNativeInviteAcknowledged(QNV_UI_AddNotifyNativeInviteAcknowledgedOptions{2}, &First, &FNativeAcks::Record), 0u);
	const uint64 A = Client->AddNotifyNativeInviteAcknowledged(QNV_UI_AddNotifyNativeInviteAcknowledgedOptions{1}, &First, &FNativeAcks::Record);
	const uint64 B = Client->AddNotifyNativeInviteAcknowledged(QNV_UI_AddNotifyNativeInviteAcknowledgedOptions{1}, &Second, &FNativeAcks::Record);
	ASSERT_NE(A, 0u);
	ASSERT_NE(B, 0u);
	Client->NotifyNativeInviteAcknowledged(nullptr, FString(u"invite-\u00e9"), 7, -2);
	// The notification is only queued, so subscribers are not called from within the code that
	// raises it.
	EXPECT_TRUE(First.Seen.empty());
	Platform->Tick();
	// The UTF-16 character becomes the two UTF-8 bytes c3 a9. Nothing stands between the two bars
	// because no second text was given, and the negative number keeps its sign.
	EXPECT_EQ(First.Seen, std::vector<std::string>{"invite-\xc3\xa9||7|-2"});
	EXPECT_EQ(Second.Seen.size(), 1u);
	Client->RemoveNotifyNativeInviteAcknowledged(A);
	// This id is larger than either one handed out. Removing it must leave the second subscription
	// alone, which the count of 2 below confirms.
	Client->RemoveNotifyNativeInviteAcknowledged(A + B + 100);
	Client->NotifyNativeInviteAcknowledged(nullptr, FString(u"again"), 1, 1);
	Platform->Tick();
	EXPECT_EQ(First.Seen.size(), 1u);
	EXPECT_EQ(Second.Seen.size(), 2u);
}

TEST_F(UIClientTest, WithoutAnOverlayTheOperationsReportNotConfigured)
{
	FCapturedLogLines Log;
	const QNV_ZelkAccountId Nobody = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	EXPECT_FALSE(Client->GetFriendsVisible(QNV_UI_GetFriendsVisibleOptions{1, Nobody}));
	EXPECT_FALSE(Client->GetFriendsExclusiveInput(QNV_UI_GetFriendsExclusiveInputOptions{1, Nobody}));
	EXPECT_EQ(Client->SetDisplayPreference(QNV_UI_SetDisplayPreferenceOptions{1, QNV_UNL_TopLeft}), QNV_NotConfigured);
	// Refused before the value is looked at.
	QNV_UI_SetDisplayPreferenceOptions Outside{1, QNV_UNL_TopLeft};
	const int32 Nine = 9;
	// Copies the bytes because 9 is none of the enumerators and cannot be written as one without a
	// cast.
	std::memcpy(&Outside.NotificationLocation, &Nine, sizeof(Nine));
	EXPECT_EQ(Client->SetDisplayPreference(Outside), QNV_NotConfigured);
	EXPECT_EQ(Client->GetNotificationLocationPreference(), QNV_UNL_BottomRight);
	EXPECT_EQ(Client->AddNotifyDisplaySettingsUpdated(QNV_UI_AddNotifyDisplaySettingsUpdatedOptions{1}, nullptr,
				  [](const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo*) {}),
		0u);
	EXPECT_EQ(Client->SetToggleFriendsKey(QNV_UI_SetToggleFriendsKeyOptions{1, QNV_UIK_Shift | QNV_UIK_F1}), QNV_NotConfigured);
	EXPECT_EQ(Client->GetToggleFriendsKey(QNV_UI_GetToggleFriendsKeyOptions{1}), QNV_UIK_None);
	EXPECT_EQ(Client->SetToggleFriendsButton(QNV_UI_SetToggleFriendsButtonOptions{1, QNV_UISBF_LeftTrigger}), QNV_NotConfigured);
	EXPECT_EQ(Client->GetToggleFriendsButton(QNV_UI_GetToggleFriendsButtonOptions{1}), QNV_UISBF_None);
	// The log calls the version incompatible, but this function returns InvalidParameters, where
	// the native invite functions return IncompatibleVersion.
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{2, QNV_TRUE}), QNV_InvalidParameters);
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_TRUE}), QNV_NotConfigured);
	EXPECT_FALSE(Client->IsSocialOverlayPaused(QNV_UI_IsSocialOverlayPausedOptions{1}));
	EXPECT_EQ(Client->AddNotifyMemoryMonitor(QNV_UI_AddNotifyMemoryMonitorOptions{1}, nullptr, [](const QNV_UI_MemoryMonitorCallbackInfo*) {}),
		0u);
	// The call returns nothing, so its warning in the list below is the only sign that it noticed
	// the missing overlay interface.
	Client->RemoveNotifyMemoryMonitor(5);
	EXPECT_FALSE(Client->IsSocialOverlayFeatureEnabled(static_cast<int32>(EOverlayFeature::PlatformRequests)));
	for (const char* Line : {"LogQNVUI: Warning: QNV_UI_GetVisible failed because the overlay is not currently configured.",
			 "LogQNVUI: Warning: QNV_UI_GetExclusiveInput failed because the overlay is not currently configured.",
			 "LogQNVUI: Warning: QNV_UI_AddNotifyDisplaySettingsUpdated failed because the overlay is not currently configured.",
			 "LogQNVUI: Warning: QNV_UI_GetToggleFriendsKey failed because the overlay is not currently configured.",
			 "LogQNVUI: Warning: QNV_UI_GetToggleFriendsButton failed because the overlay is not currently configured.",
			 "LogQNVUI: Error: Incompatible QNV_UI_PauseSocialOverlay version specified (2), expected range (1 to 1)",
			 "LogQNVUI: Warning: QNV_UI_AddNotifyMemoryMonitor overlay interface not present in FUIClient",
			 "LogQNVUI: Warning: QNV_UI_RemoveNotifyMemoryMonitor overlay interface not present in FUIClient"})
	{
		EXPECT_TRUE(Log.Contains(Line)) << Line;
	}
	// Both calls above are counted, the one with the wrong version and the one that found no
	// overlay.
	EXPECT_EQ(Count(u"QNV_UI_PauseSocialOverlay", EApiUsageKind::InvalidUsage), 2u);
	EXPECT_EQ(Count(u"QNV_UI_IsSocialOverlayPaused", EApiUsageKind::InvalidUsage), 1u);
	EXPECT_EQ(Count(u"QNV_UI_SetToggleFriendsKey", EApiUsageKind::InvalidUsage), 1u);
}

TEST_F(UIClientTest, ASocialOverlayTakesPausesPreferencesAndRequests)
{
	const TStrongPtr<FRecordingSocialOverlay> Overlay = GiveSocialOverlay();
	struct FCase
	{
		int32 Location;
		QNV_EResult Expected;
	};
	// 4 and -1 lie outside the corners 0 to 3. 3 is the corner in force at the start, so it
	// changes nothing; 1 is new the first time and unchanged the second.
	for (const FCase& Case : {FCase{4, QNV_InvalidParameters}, FCase{-1, QNV_InvalidParameters}, FCase{3, QNV_NoChange}, FCase{1, QNV_Success},
			 FCase{1, QNV_NoChange}})
	{
		// The bits a C caller may store in the field, whatever the enumerators.
		QNV_UI_SetDisplayPreferenceOptions Options{1, QNV_UNL_TopLeft};
		std::memcpy(&Options.NotificationLocation, &Case.Location, sizeof(Case.Location));
		EXPECT_EQ(Client->SetDisplayPreference(Options), Case.Expected) << Case.Location;
	}
	EXPECT_EQ(Client->GetNotificationLocationPreference(), QNV_UNL_TopRight);

	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_TRUE}), QNV_Success);
	EXPECT_TRUE(Client->IsSocialOverlayPaused(QNV_UI_IsSocialOverlayPausedOptions{1}));
	// A repeated pause succeeds but is not passed on: the overlay hears "pause" once.
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, QNV_TRUE}), QNV_Success);
	// Only 1 pauses: 2 resumes.
	EXPECT_EQ(Client->PauseSocialOverlay(QNV_UI_PauseSocialOverlayOptions{1, 2}), QNV_Success);
	EXPECT_FALSE(Client->IsPaused());
	// Refused and unchanged locations do not reach the overlay either, so the five preference
	// calls leave a single entry.
	EXPECT_EQ(Overlay->Calls, (std::vector<std::string>{"location 1", "pause", "resume"}));
	EXPECT_TRUE(Client->IsSocialOverlayFeatureEnabled(static_cast<int32>(EOverlayFeature::PlatformRequests)));
	// The overlay is there but the platform has no overlay interface.
	EXPECT_EQ(Client->SetToggleFriendsKey(QNV_UI_SetToggleFriendsKeyOptions{1, QNV_UIK_Shift | QNV_UIK_F1}), QNV_NotConfigured);
	// With a social overlay present the same result is counted as a failure; without one it is
	// counted as invalid usage.
	EXPECT_EQ(Count(u"QNV_UI_SetToggleFriendsKey", EApiUsageKind::Failure), 1u);
}

class UIClientWithOverlayTest : public UIClientTest
{
protected:
	// The same fixture on a platform with the fake overlay interface, which also makes the client
	// create a social overlay of its own.
	void SetUp() override { Start(std::make_unique<TFakeOverlayFactory<>>()); }
};

struct FDisplayChanges
{
	std::vector<std::string> Seen;
	static void QNV_CALL Record(const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo* Info)
	{
		// Writes the two flags as digits, visibility first: "10" is visible without exclusive
		// input and "11" is both.
		static_cast<FDisplayChanges*>(Info->ClientData)->Seen.push_back(std::to_string(Info->bIsVisible) + std::to_string(Info->bIsExclusiveInput));
	}
};

TEST_F(UIClientWithOverlayTest, DisplaySettingsAndMemoryNotificationsGoThroughTheOverlayInterface)
{
	FFakePlatformOverlay& Fake = *FakeOverlayOf(*Platform);
	FDisplayChanges Changes;
	const uint64 Id = Client->AddNotifyDisplaySettingsUpdated(QNV_UI_AddNotifyDisplaySettingsUpdatedOptions{1}, &Changes, &FDisplayChanges::Record);
	ASSERT_EQ(Fake.DisplayListeners.size(), 1u);
	// The client passes on the overlay interface's own id, so the same number can later be used to
	// remove the listener there.
	EXPECT_EQ(Id, Fake.DisplayListeners.begin()->first);
	Fake.RaiseDisplaySettingsChange(true, false);
	Fake.RaiseDisplaySettingsChange(true, true);
	// Both changes are heard without a tick, so these callbacks run directly while the fake raises
	// them.
	EXPECT_EQ(Changes.Seen, (std::vector<std::string>{"10", "11"}));
	Client->RemoveNotifyDisplaySettingsUpdated(Id);
	EXPECT_EQ(Fake.RemovedDisplayListeners, std::vector<uint64>{Id});
	Fake.RaiseDisplaySettingsChange(false, false);
	// The change raised after the removal must not be heard, so the count stays at 2.
	EXPECT_EQ(Changes.Seen.size(), 2u);
	EXPECT_EQ(Client->AddNotifyDisplaySettingsUpdated(QNV_UI_AddNotifyDisplaySettingsUpdatedOptions{2}, &Changes, &FDisplayChanges::Record), 0u);

	int Marker = 0;
	// A lambda without captures converts to a C callback, so the counter has to be reached through
	// ClientData.
	const uint64 Monitor = Client->AddNotifyMemoryMonitor(QNV_UI_AddNotifyMemoryMonitorOptions{1}, &Marker,
		[](const QNV_UI_MemoryMonitorCallbackInfo* Info) { ++*static_cast<int*>(Info->ClientData); });
	ASSERT_EQ(Fake.MemoryMonitors.size(), 1u);
	EXPECT_EQ(Fake.MemoryMonitors[0].Id, Monitor);
	// The caller's pointer is handed to the overlay interface as it is, not wrapped in an object
	// that the client would have to keep alive.
	EXPECT_EQ(Fake.MemoryMonitors[0].ClientData, &Marker);
	Fake.RaiseMemoryMonitor(nullptr);
	EXPECT_EQ(Marker, 1);
	Client->RemoveNotifyMemoryMonitor(Monitor);
	EXPECT_EQ(Fake.RemovedMemoryMonitors, std::vector<uint64>{Monitor});
	// An overlay interface gives the client its social overlay: the corner is checked, then taken.
	ASSERT_TRUE(Client->GetSocialOverlay());
	QNV_UI_SetDisplayPreferenceOptions Outside{1, QNV_UNL_TopLeft};
	// The first value past the last corner. Here it is judged and refused, whereas a client
	// without a social overlay answers NotConfigured before looking at the value.
	const int32 Four = 4;
	std::memcpy(&Outside.NotificationLocation, &Four, sizeof(Four));
	EXPECT_EQ(Client->SetDisplayPreference(Outside), QNV_InvalidParameters);
	// BottomRight is the preference a new client starts with, so setting it changes nothing.
	EXPECT_EQ(Client->SetDisplayPreference(QNV_UI_SetDisplayPreferenceOptions{1, QNV_UNL_BottomRight}), QNV_NoChange);
	EXPECT_EQ(Client->SetDisplayPreference(QNV_UI_SetDisplayPreferenceOptions{1, QNV_UNL_TopLeft}), QNV_Success);
}
} // namespace
