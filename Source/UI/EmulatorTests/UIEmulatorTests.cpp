// The UI interface through the C interface on a platform of the library's own components, accounts
// logged in through the real Auth at the emulator, without an overlay: every operation that needs
// one reports it not configured, on a later tick for the asynchronous ones; a suspended
// application and a disconnected network are refused first; the checks run in their order and
// their outcomes are counted under "UI". One scenario per child process.
#include "ConnectEmulatorSupport.h"
#include "FakePlatformOverlay.h"
#include "Platform/ApiUsageMetric.h"
#include "ScenarioProcess.h"
#include "UI/UIClient.h"
#include "qnv_ui.h"

#include <string>
#include <vector>

using namespace ConnectEmulatorSupport;

namespace
{
struct FOutcomes
{
	std::vector<std::string> Seen;
};

template <typename TInfo>
void QNV_CALL Record(const TInfo* Info)
{
	static_cast<FOutcomes*>(Info->ClientData)->Seen.push_back(std::to_string(Info->ResultCode));
}

uint32 CountOf(const FEmulatorPlatform& Running, const char16_t* Api, EApiUsageKind Kind)
{
	const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Running.Platform->GetAnalytics().Get());
	const FApiUsageMetric* Metric = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::UI) : nullptr;
	return Metric ? Metric->Count(FString(u"UI"), FString(Api), Kind) : 0;
}

// Calls show, hide, block and report for Local (the target Target) and returns what the callbacks
// received once all four answered, in that order; none may answer inside the call.
std::vector<std::string> RunAsyncOperations(const FEmulatorPlatform& Running, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	const QNV_HUI UI = QNV_Platform_GetUIInterface(Running.Handle);
	FOutcomes Outcomes;
	const QNV_UI_ShowFriendsOptions Show{QNV_UI_SHOWFRIENDS_API_LATEST, Local};
	QNV_UI_ShowFriends(UI, &Show, &Outcomes, &Record<QNV_UI_ShowFriendsCallbackInfo>);
	const QNV_UI_HideFriendsOptions Hide{QNV_UI_HIDEFRIENDS_API_LATEST, Local};
	QNV_UI_HideFriends(UI, &Hide, &Outcomes, &Record<QNV_UI_HideFriendsCallbackInfo>);
	const QNV_UI_ShowBlockPlayerOptions Block{QNV_UI_SHOWBLOCKPLAYER_API_LATEST, Local, Target};
	QNV_UI_ShowBlockPlayer(UI, &Block, &Outcomes, &Record<QNV_UI_OnShowBlockPlayerCallbackInfo>);
	const QNV_UI_ShowReportPlayerOptions Report{QNV_UI_SHOWREPORTPLAYER_API_LATEST, Local, Target};
	QNV_UI_ShowReportPlayer(UI, &Report, &Outcomes, &Record<QNV_UI_OnShowReportPlayerCallbackInfo>);
	EXPECT_TRUE(Outcomes.Seen.empty()) << "answered inside the call";
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Outcomes.Seen.size() == 4; }));
	return Outcomes.Seen;
}

std::string Code(QNV_EResult Result)
{
	return std::to_string(Result);
}

TEST(UIAgainstEmulator, WithoutAnOverlayEveryRequestIsRefusedInItsOrder)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		EmulatorControl("service/qnvauth/reset");
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, std::string(), false, &MakeDefaultComponentFactory);
		ASSERT_TRUE(WaitForSdkConfig(Running));
		ASSERT_NE(ComponentAs<FUIClient>(Running.Platform->GetUI()), nullptr);
		FCapturedLogLines Log;
		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const QNV_ZelkAccountId A = QNV_ZelkAccountId_FromString(LogInAccount(Running, RecorderA, "ui-a").c_str());
		const QNV_ZelkAccountId B = QNV_ZelkAccountId_FromString(LogInAccount(Running, RecorderB, "ui-b").c_str());
		const QNV_ZelkAccountId Stranger = QNV_ZelkAccountId_FromString("0123456789abcdef0123456789abcd00");
		const QNV_HUI UI = QNV_Platform_GetUIInterface(Running.Handle);

		// Foreground and online, a logged-in user and a registered target: not configured.
		EXPECT_EQ(RunAsyncOperations(Running, A, B), (std::vector<std::string>{Code(QNV_NotConfigured), Code(QNV_NotConfigured),
														  Code(QNV_NotConfigured), Code(QNV_NotConfigured)}));
		const QNV_UI_GetFriendsVisibleOptions Visible{QNV_UI_GETFRIENDSVISIBLE_API_LATEST, A};
		EXPECT_EQ(QNV_UI_GetFriendsVisible(UI, &Visible), QNV_FALSE);
		EXPECT_TRUE(Log.Contains("LogQNVUI: Warning: QNV_UI_GetVisible failed because the overlay is not currently configured."));
		const QNV_UI_SetDisplayPreferenceOptions Corner{QNV_UI_SETDISPLAYPREFERENCE_API_LATEST, QNV_UNL_TopLeft};
		EXPECT_EQ(QNV_UI_SetDisplayPreference(UI, &Corner), QNV_NotConfigured);
		EXPECT_EQ(QNV_UI_GetNotificationLocationPreference(UI), QNV_UNL_BottomRight);
		EXPECT_EQ(QNV_UI_GetNotificationLocationPreference(nullptr), QNV_UNL_BottomRight);
		const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions Notify{QNV_UI_ADDNOTIFYDISPLAYSETTINGSUPDATED_API_LATEST};
		EXPECT_EQ(QNV_UI_AddNotifyDisplaySettingsUpdated(UI, &Notify, nullptr, [](const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo*) {}), 0u);

		// An unregistered target (a null id names none), and a user that is not logged in.
		EXPECT_EQ(RunAsyncOperations(Running, A, nullptr),
			(std::vector<std::string>{Code(QNV_NotConfigured), Code(QNV_NotConfigured), Code(QNV_InvalidParameters), Code(QNV_InvalidParameters)}));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Log: QNV_UI_ShowBlockPlayer: TargetUserId is invalid"));
		EXPECT_EQ(RunAsyncOperations(Running, Stranger, B),
			(std::vector<std::string>{Code(QNV_InvalidUser), Code(QNV_InvalidUser), Code(QNV_InvalidUser), Code(QNV_InvalidUser)}));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Invalid parameter QNV_UI_ShowFriendsOptions.LocalUserId reason: User validation failed."));

		// Suspended: refused before the user is looked at; hide checks only version, user and overlay.
		ASSERT_EQ(QNV_Platform_SetApplicationStatus(Running.Handle, QNV_AS_BackgroundSuspended), QNV_Success);
		EXPECT_EQ(RunAsyncOperations(Running, Stranger, B), (std::vector<std::string>{Code(QNV_ApplicationSuspended), Code(QNV_InvalidUser),
																Code(QNV_InvalidUser), Code(QNV_InvalidUser)}));
		EXPECT_EQ(RunAsyncOperations(Running, A, B), (std::vector<std::string>{Code(QNV_ApplicationSuspended), Code(QNV_NotConfigured),
														  Code(QNV_ApplicationSuspended), Code(QNV_ApplicationSuspended)}));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Log: QNV_UI_ShowFriends: Cannot show friends while application is marked as suspended."));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Log: QNV_UI_ShowReportPlayer: Cannot show report player while application is marked as suspended."));
		ASSERT_EQ(QNV_Platform_SetApplicationStatus(Running.Handle, QNV_AS_Foreground), QNV_Success);
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Offline), QNV_Success);
		EXPECT_EQ(RunAsyncOperations(Running, A, B), (std::vector<std::string>{Code(QNV_NetworkDisconnected), Code(QNV_NotConfigured),
														  Code(QNV_NetworkDisconnected), Code(QNV_NetworkDisconnected)}));
		EXPECT_TRUE(Log.Contains("LogQNVUI: Log: QNV_UI_ShowBlockPlayer: Cannot show block player while network is disconnected."));
		ASSERT_EQ(QNV_Platform_SetNetworkStatus(Running.Handle, QNV_NS_Online), QNV_Success);

		// Versions: 13, or Pause's 10; acknowledgement ids 0 and unknown.
		FOutcomes Wrong;
		const QNV_UI_ShowFriendsOptions ShowV2{2, A};
		QNV_UI_ShowFriends(UI, &ShowV2, &Wrong, &Record<QNV_UI_ShowFriendsCallbackInfo>);
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !Wrong.Seen.empty(); }));
		EXPECT_EQ(Wrong.Seen, std::vector<std::string>{Code(QNV_IncompatibleVersion)});
		EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Incompatible QNV_UI_ShowFriends version specified (2), expected range (1 to 1)"));
		const QNV_UI_PauseSocialOverlayOptions PauseV2{2, QNV_TRUE};
		EXPECT_EQ(QNV_UI_PauseSocialOverlay(UI, &PauseV2), QNV_InvalidParameters);
		const QNV_UI_PauseSocialOverlayOptions Pause{1, QNV_TRUE};
		EXPECT_EQ(QNV_UI_PauseSocialOverlay(UI, &Pause), QNV_NotConfigured);
		const QNV_UI_IsSocialOverlayPausedOptions Paused{1};
		EXPECT_EQ(QNV_UI_IsSocialOverlayPaused(UI, &Paused), QNV_FALSE);
		const QNV_UI_SetToggleFriendsKeyOptions KeyV0{0, QNV_UIK_Shift | QNV_UIK_F1};
		EXPECT_EQ(QNV_UI_SetToggleFriendsKey(UI, &KeyV0), QNV_IncompatibleVersion);
		const QNV_UI_AcknowledgeEventIdOptions AckZero{1, 0, QNV_Success};
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &AckZero), QNV_InvalidParameters);
		const QNV_UI_AcknowledgeEventIdOptions AckUnknown{1, 987654321, QNV_Success};
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, &AckUnknown), QNV_NotFound);
		EXPECT_EQ(QNV_UI_AcknowledgeEventId(UI, nullptr), QNV_InvalidParameters);
		EXPECT_EQ(QNV_UI_IsValidKeyCombination(UI, QNV_UIK_Shift | QNV_UIK_Escape), QNV_TRUE);
		EXPECT_EQ(QNV_UI_IsValidKeyCombination(UI, QNV_UIK_Alt | QNV_UIK_F13), QNV_FALSE);

		// A native invite for a logged-in user names an account type nobody knows here.
		FUIClient& Client = *ComponentAs<FUIClient>(Running.Platform->GetUI());
		const QNV_UI_AddNativeInviteOptions Native{1, A, "psn", "native-7", "Sender"};
		EXPECT_EQ(Client.AddNativeInvite(Native), QNV_InvalidParameters);
		EXPECT_TRUE(Log.Contains("LogQNVUI: Error: Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountId reason: Unrecognized "
								 "account ID (native-7) for provided account type (psn)."));

		// Counted under "UI": configuration and user refusals as invalid usage, status refusals as failures.
		EXPECT_EQ(CountOf(Running, u"QNV_UI_ShowFriends", EApiUsageKind::InvalidUsage), 4u);
		EXPECT_EQ(CountOf(Running, u"QNV_UI_ShowFriends", EApiUsageKind::Failure), 3u);
		EXPECT_EQ(CountOf(Running, u"QNV_UI_ShowBlockPlayer", EApiUsageKind::InvalidUsage), 4u);
		EXPECT_EQ(CountOf(Running, u"QNV_UI_ShowBlockPlayer", EApiUsageKind::Failure), 2u);
		EXPECT_EQ(CountOf(Running, u"QNV_UI_PauseSocialOverlay", EApiUsageKind::InvalidUsage), 2u);
		StopPlatform(Running);
	});
}
} // namespace

namespace
{
std::unique_ptr<IComponentFactory> MakeFakeOverlayFactory()
{
	return std::make_unique<TFakeOverlayFactory<>>();
}

struct FDisplayChanges
{
	std::vector<std::string> Seen;
	static void QNV_CALL Record(const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo* Info)
	{
		static_cast<FDisplayChanges*>(Info->ClientData)->Seen.push_back(std::to_string(Info->bIsVisible) + std::to_string(Info->bIsExclusiveInput));
	}
};

// A platform from the C interface holds the test overlay: display-settings notifications go
// through it.
TEST(UIAgainstEmulator, DisplaySettingsNotificationsGoThroughThePlatformsOverlay)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId"}, std::string(), false, &MakeFakeOverlayFactory);
		ASSERT_TRUE(WaitForSdkConfig(Running));
		FFakePlatformOverlay* Fake = FakeOverlayOf(*Running.Platform);
		ASSERT_NE(Fake, nullptr);
		const QNV_HUI UI = QNV_Platform_GetUIInterface(Running.Handle);
		FDisplayChanges Changes;
		const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions Options{QNV_UI_ADDNOTIFYDISPLAYSETTINGSUPDATED_API_LATEST};
		const uint64_t Id = QNV_UI_AddNotifyDisplaySettingsUpdated(UI, &Options, &Changes, &FDisplayChanges::Record);
		ASSERT_EQ(Fake->DisplayListeners.size(), 1u);
		EXPECT_EQ(Id, Fake->DisplayListeners.begin()->first);
		Fake->RaiseDisplaySettingsChange(false, true);
		Fake->RaiseDisplaySettingsChange(true, true);
		EXPECT_EQ(Changes.Seen, (std::vector<std::string>{"01", "11"}));
		QNV_UI_RemoveNotifyDisplaySettingsUpdated(UI, Id);
		EXPECT_EQ(Fake->RemovedDisplayListeners, std::vector<uint64>{Id});
		Fake->RaiseDisplaySettingsChange(false, false);
		EXPECT_EQ(Changes.Seen.size(), 2u);

		// The overlay interface gives the platform its social overlay, which takes the corner.
		const QNV_UI_SetDisplayPreferenceOptions Corner{QNV_UI_SETDISPLAYPREFERENCE_API_LATEST, QNV_UNL_TopLeft};
		EXPECT_EQ(QNV_UI_SetDisplayPreference(UI, &Corner), QNV_Success);
		StopPlatform(Running);
	});
}
} // namespace
