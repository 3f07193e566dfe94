// FUIClient: the platform component "UIClient" behind the QNV_UI_ functions: the social overlay's
// friends view, its toggle key and buttons, the notification corner, pausing, block and report
// requests, display-settings and memory notifications of the platform's overlay interface, and the
// registry of UI event ids that QNV_UI_AcknowledgeEventId checks.
//
// It owns the social overlay when there is one; on a platform without an overlay interface there
// is none, and every operation that needs it takes its "not configured" branch. Completions of the
// asynchronous operations always reach the application through the completion-callback queue,
// refusals included. Usage outcomes are counted under "UI".
//
// Ticking thread only; deferred work holds the client weakly and does nothing once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "UI/SocialOverlayJavascript.h"
#include "qnv_ui.h"

#include <atomic>

namespace Zelk::Farlink
{
// A UI event: the text it was registered with and, for a typed one, its kind (1 a session, 2 a
// lobby, 3 another) and key text.
struct FUiEventRecord
{
	FString Text;
	int32 Kind = 0;
	FString KeyText;
};

// A key of the registry: kind 0 with a record's own text, or a typed record's kind and key text.
// Texts compare without regard to ASCII case.
struct FUiEventKey
{
	int32 Kind = 0;
	FString Text;

	bool operator==(const FUiEventKey& Other) const { return Kind == Other.Kind && Text == Other.Text; }
};

// A record found by key: its id and text.
struct FFoundUiEvent
{
	uint64 UiEventId = 0;
	FString Text;
};

class FUIClient : public IUIComponent
{
public:
	static constexpr const TCHAR* ComponentName = u"UIClient";

	FUIClient();
	~FUIClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId Account, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	void OnConnectLoginStatusChanged(QNV_ProductUserId User, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	FString GetName() const override { return FString(ComponentName); }
	bool IsSocialOverlayFeatureEnabled(int32 Feature) const override;

	// The C interface, after the export layer's null checks.
	void ShowFriends(const QNV_UI_ShowFriendsOptions& Options, void* ClientData, QNV_UI_OnShowFriendsCallback Completion);
	void HideFriends(const QNV_UI_HideFriendsOptions& Options, void* ClientData, QNV_UI_OnHideFriendsCallback Completion);
	bool GetFriendsVisible(const QNV_UI_GetFriendsVisibleOptions& Options);
	bool GetFriendsExclusiveInput(const QNV_UI_GetFriendsExclusiveInputOptions& Options);
	uint64 AddNotifyDisplaySettingsUpdated(const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions& Options, void* ClientData,
		QNV_UI_OnDisplaySettingsUpdatedCallback Notification);
	void RemoveNotifyDisplaySettingsUpdated(uint64 Id);
	QNV_EResult SetToggleFriendsKey(const QNV_UI_SetToggleFriendsKeyOptions& Options);
	int32 GetToggleFriendsKey(const QNV_UI_GetToggleFriendsKeyOptions& Options);
	bool IsValidKeyCombination(int32 KeyCombination) const;
	QNV_EResult SetToggleFriendsButton(const QNV_UI_SetToggleFriendsButtonOptions& Options);
	int32 GetToggleFriendsButton(const QNV_UI_GetToggleFriendsButtonOptions& Options);
	bool IsValidButtonCombination(int32 ButtonCombination) const;
	QNV_EResult SetDisplayPreference(const QNV_UI_SetDisplayPreferenceOptions& Options);
	int32 GetNotificationLocationPreference() const { return NotificationLocation; }
	QNV_EResult AcknowledgeEventId(const QNV_UI_AcknowledgeEventIdOptions& Options);
	QNV_EResult ReportInputState(const QNV_UI_ReportInputStateOptions& Options);
	QNV_EResult PrePresent(const QNV_UI_PrePresentOptions& Options);
	QNV_EResult AddNativeInvite(const QNV_UI_AddNativeInviteOptions& Options);
	QNV_EResult RemoveNativeInvite(const QNV_UI_RemoveNativeInviteOptions& Options);
	uint64 AddNotifyNativeInviteAcknowledged(const QNV_UI_AddNotifyNativeInviteAcknowledgedOptions& Options, void* ClientData,
		QNV_UI_OnNativeInviteAcknowledgedCallback Notification);
	void RemoveNotifyNativeInviteAcknowledged(uint64 Id);
	void ShowBlockPlayer(const QNV_UI_ShowBlockPlayerOptions& Options, void* ClientData, QNV_UI_OnShowBlockPlayerCallback Completion);
	void ShowReportPlayer(const QNV_UI_ShowReportPlayerOptions& Options, void* ClientData, QNV_UI_OnShowReportPlayerCallback Completion);
	QNV_EResult PauseSocialOverlay(const QNV_UI_PauseSocialOverlayOptions& Options);
	bool IsSocialOverlayPaused(const QNV_UI_IsSocialOverlayPausedOptions& Options);
	uint64 AddNotifyMemoryMonitor(const QNV_UI_AddNotifyMemoryMonitorOptions& Options, void* ClientData, QNV_UI_OnMemoryMonitorCallback Callback);
	void RemoveNotifyMemoryMonitor(uint64 Id);

	// What other components and the social overlay use.
	TStrongPtr<FSocialOverlayJavascript> GetSocialOverlay() const { return SocialOverlay; }
	bool IsPaused() const { return bPaused; }
	// A new social overlay with the page's feature names; Init keeps one when the platform has an
	// overlay interface (the overlay's own sources decide).
	TStrongPtr<FSocialOverlayJavascript> CreateSocialOverlay() const;

	// The UI event registry. Ids come from a process-wide counter (first id 2, never 0).
	uint64 AddUiEvent(const FString& Text);
	// Also reachable by (Kind, KeyText); a newer registration of the same key takes it over.
	uint64 AddUiEventOfKind(int32 Kind, const FString& Text, const FString& KeyText) override;
	TMaybe<FFoundUiEvent> FindUiEventOfKind(int32 Kind, const FString& KeyText) const;
	TMaybe<FUiEventRecord> FindUiEvent(uint64 UiEventId) const;
	// Removes the record and its keys, after telling Sessions (kind 1) or Lobby (kind 2) to drop the
	// handle they keep for the id.
	void RemoveUiEvent(uint64 UiEventId) override;

	// Calls every native-invite subscriber on a later tick.
	void NotifyNativeInviteAcknowledged(QNV_ZelkAccountId LocalUserId, const FString& InviteText, uint64 Value64, int32 Value32);

protected:
	// The social overlay Init keeps; tests put one of their own in.
	void SetSocialOverlay(const TStrongPtr<FSocialOverlayJavascript>& Overlay) { SocialOverlay = Overlay; }

private:
	struct FUiEventKeyTraits
	{
		static uint32 Hash(const FUiEventKey& Key);
		static bool Equals(const FUiEventKey& A, const FUiEventKey& B) { return A == B; }
	};
	struct FNativeInviteSubscription
	{
		uint64 Id = 0;
		void* ClientData = nullptr;
		QNV_UI_OnNativeInviteAcknowledgedCallback Callback = nullptr;
	};

	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void RecordForResult(const TCHAR* ApiName, QNV_EResult Result) const;
	// The toggle key's and button's shared steps: the version and overlay checks, the bind through
	// the social overlay and the counts; the read of what is bound, None while nothing is.
	using FBindToggle = QNV_EResult (FSocialOverlayJavascript::*)(const TStrongPtr<IPlatformInterface>&, const TStrongPtr<IPlatformOverlay>&,
																  int32);
	QNV_EResult SetToggleFriends(const TCHAR* Api, int32 ApiVersion, FBindToggle Bind, int32 Combination);
	using FBoundToggle = TMaybe<int32> (FSocialOverlayJavascript::*)() const;
	int32 GetToggleFriends(const TCHAR* Api, int32 ApiVersion, FBoundToggle Bound, int32 None, const TCHAR* FailedToBindLine) const;
	uint64 AddRecord(FUiEventRecord&& Record);
	// Posts Run to the completion-callback queue; dropped once the client or platform has gone.
	void Post(TCallable<void()>&& Run) const;
	template <typename TInfo, typename TCallback>
	void CompleteLater(TCallback Callback, TInfo Info) const;
	template <typename TInfo, typename TCallback>
	void ShowPlayerRequest(bool bBlock, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, int32 Version, void* ClientData,
		TCallback Completion);

	TWeakRef<FUIClient> SelfWeak;
	TStrongPtr<FSocialOverlayJavascript> SocialOverlay;
	int32 NotificationLocation = QNV_UNL_BottomRight;
	bool bPaused = false;
	THashMap<uint64, FUiEventRecord> UiEvents;
	THashMap<FUiEventKey, uint64, FUiEventKeyTraits> UiEventKeys;
	TArray<FNativeInviteSubscription> NativeInviteSubscriptions;
	QNV_EApplicationStatus ApplicationStatus = QNV_AS_Foreground;
	QNV_ENetworkStatus NetworkStatus = QNV_NS_Online;
	FNotificationId ApplicationStatusListener;
	FNotificationId NetworkStatusListener;
};
} // namespace Zelk::Farlink
