// FSocialOverlayJavascript: the social overlay, which shows the social services in an embedded
// browser of the platform's overlay interface for every logged-in account. The UI client owns it
// (through a TStrongPtr), creates it at Init when the platform has an overlay interface, and
// forwards its API calls, login hooks, status changes, tick and shutdown to it.
//
// Per account it opens a browser on the friends page (the "FriendsUrl" of section "UIClient", an
// https address), injects the page script, retries failed loads, drives the browser's display
// settings and the toggle key and buttons, and each tick sends the page its account's state
// (SocialOverlayState.h) by running "window.qnv.notifyStateListeners(...)". The page reports its
// state listener through the object "social" (shown to the page as window.qd.social) and its method
// "onStatesListenerUpdated" (registered flag, features); the state goes out only to a loaded page
// with a listener. Features plug into the holder; none exists, so its array stays empty.
//
// Ticking thread only; deferred work holds the overlay weakly and does nothing once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "UI/JavascriptBridge.h"
#include "UI/SocialOverlayState.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class IPlatformOverlay;
class FUIClient;

// The feature indices of the social overlay's page, and their names.
enum class EOverlayFeature : int32
{
	Account = 0,
	Achievements = 1,
	Application = 2,
	Friends = 3,
	Game = 4,
	Leaderboards = 5,
	PlatformRequests = 6,
	Presence = 7,
};

using FSocialOverlayCompletion = TCallable<void(QNV_EResult)>;

class FOverlayFeatureHolder;

// A feature of the page (friends, presence, ...): it keeps its sections of every account's state
// up to date. None exists in this library; the overlay calls these at the points named.
class IOverlayFeature
{
public:
	virtual ~IOverlayFeature() = default;
	// Clock: seconds of the monotonic clock.
	virtual void Init(const TStrongPtr<IPlatformInterface>& Platform, const TWeakRef<FOverlayFeatureHolder>& Holder,
		TCallable<double()>&& Clock) = 0;
	// 1 asks for every account record to be rebuilt.
	virtual int32 OnProductUserLogin(FOverlayFeatureSet Features, QNV_ZelkAccountId Account, QNV_ProductUserId ProductUser) = 0;
	virtual void OnShown(QNV_ZelkAccountId Account) = 0;
	// 2 asks for a refresh before an account's browser opens.
	virtual int32 GetState() const = 0;
	virtual void Refresh(QNV_ZelkAccountId Account, TCallable<void()>&& Completion) = 0;
	virtual void Shutdown() = 0;
	virtual void Tick(float DeltaSeconds) = 0;
	virtual void OnFirstShown(QNV_ZelkAccountId PrimaryAccount, QNV_ZelkAccountId Account) = 0;
	virtual void OnUserRemoved(QNV_ZelkAccountId Account) = 0;
};

// The enabled feature set and the features plugged in.
class FOverlayFeatureHolder
{
public:
	virtual ~FOverlayFeatureHolder() = default;
	virtual void ResetToDefault() { Enabled = FOverlayFeatureSet::Default(); }

	FOverlayFeatureSet Enabled = FOverlayFeatureSet::Default();
	TArray<TStrongPtr<IOverlayFeature>> Features;
};

// A rectangle asked for in page units; truncated toward zero for the overlay.
struct FRequestedHitBox
{
	double Left = 0.0;
	double Top = 0.0;
	double Right = 0.0;
	double Bottom = 0.0;
};

// What a caller asks of a browser's display; a set field overrides the browser's current value.
struct FRequestedDisplaySettings
{
	TMaybe<bool> Visible;
	TMaybe<bool> ExclusiveInput;
	TMaybe<FRequestedHitBox> HitBox;
};

// The friends-page lookup's outcome.
struct FFriendsUrlResult
{
	QNV_ZelkAccountId Account = nullptr;
	FString Url;
	FString UrlCopy;
	THashMap<FString, FString> Extra;
};
using FFriendsUrlLookup = TOneOf<FFriendsUrlResult, QNV_EResult>;

// A hot-key event for the page: the binding's names when it changed, the pressed state when a
// press or release happened.
struct FHotkeyEvent
{
	bool bHasNames = false;
	TArray<FString> Names;
	TMaybe<bool> Pressed;
};

// What the overlay keeps per account: its current state and its browser's host fields.
struct FSocialOverlayUserRecord
{
	FSocialOverlayState State;
	TMaybe<int64> BrowserId;
	TMaybe<float> RetryDelay;
	int32 RetryCount = 0;
	bool FeaturesShown = false;
	bool Loading = false;
	// The page has loaded and registered its state listener.
	bool Ready = false;
	TMaybe<FFriendsUrlResult> LoadInfo;
	bool ShowRequested = false;
	TMaybe<FRequestedDisplaySettings> PendingDisplaySettings;
};

// One browser's page: what it was last sent and the pending completion of the request that opened
// it. Owned by the browser's registration.
class FOverlayPageState final : public FBrowserPageState
{
public:
	QNV_ZelkAccountId Account = nullptr;
	bool NeedsInitialization = true;
	int32 ListenerCount = 0;
	FString Reasons;
	FSocialOverlayState LastSent;
	TMaybe<QNV_EResult> LoadResult;
	FSocialOverlayCompletion LoadCompletion;
	bool bHasLoadCompletion = false;
};

class FSocialOverlayJavascript : public FJavascriptBridge
{
public:
	FSocialOverlayJavascript(const TWeakRef<IPlatformInterface>& InPlatform, THashMap<FString, int32>&& InFeatureNames);
	~FSocialOverlayJavascript() override;

	// Declares the page's "social" object and shows it to the pages; call once after BindSelf.
	QNV_EResult RegisterPageObjects();

	// Login hooks: an account logged in (AddUser) or out (RemoveUser); a product user logged in and
	// was resolved to its Zelk account (or a failure).
	virtual void AddUser(QNV_ZelkAccountId Account);
	virtual void RemoveUser(QNV_ZelkAccountId Account);
	virtual void OnProductUserResolved(QNV_ProductUserId ProductUser, const TOneOf<QNV_ZelkAccountId, QNV_EResult>& Resolution);

	// The overlay side of QNV_UI_ShowFriends and QNV_UI_HideFriends; Completion runs once.
	virtual void ShowSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion);
	virtual void HideSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion);
	// QNV_NotFound for an account the overlay does not know.
	virtual QNV_EResult GetVisibilityOf(QNV_ZelkAccountId Account, bool& bOutVisible, bool& bOutExclusiveInput);

	// Binds the toggle key or button through the overlay interface; 0 binds the configured default.
	virtual QNV_EResult SetToggleFriendsKey(const TStrongPtr<IPlatformInterface>& Platform, const TStrongPtr<IPlatformOverlay>& Overlay,
		int32 KeyCombination);
	virtual QNV_EResult SetToggleFriendsButton(const TStrongPtr<IPlatformInterface>& Platform, const TStrongPtr<IPlatformOverlay>& Overlay,
		int32 ButtonCombination);
	// The bound combination; unset while nothing is bound.
	virtual TMaybe<int32> GetBoundKeyCombination() const;
	virtual TMaybe<int32> GetBoundButtonCombination() const;

	// Shift, Control or Alt (at least one, nothing else above bit 15) with Space, Backspace, Tab,
	// Escape or F1 to F12.
	static bool IsValidKeyCombination(int32 KeyCombination);
	// Only bits 8 to 15; with a shoulder button at least two bits. 0 is valid.
	static bool IsValidButtonCombination(int32 ButtonCombination);
	// The page's names of a key combination (modifiers, then the key; empty for an unknown key) and
	// of a button combination (every set bit, lowest first).
	static TArray<FString> KeyCombinationNames(int32 KeyCombination);
	static TArray<FString> ButtonCombinationNames(int32 ButtonCombination);

	// Whether the overlay knows any account.
	virtual bool HasUsers() const;
	// Pushes the notification corner into every account's state.
	virtual void UpdateNotificationLocation(int32 Location);
	// Whether the feature of that index is in the enabled set.
	virtual bool IsFeatureEnabled(int32 Feature) const;
	// The overlay side of QNV_UI_PauseSocialOverlay: hides or re-shows the browsers.
	virtual void SetPaused(bool bPaused);
	// The application went to the background or the network went away: remembered shows drop.
	virtual void OnAppOrNetworkUnavailable();

	virtual void Tick(float DeltaSeconds);
	virtual void Shutdown();

	// The friends page's address for the account: at once, or QNV_UnexpectedError once the platform
	// is gone.
	virtual void GetFriendsUrl(QNV_ZelkAccountId Account, TCallable<void(const FFriendsUrlLookup&)>&& Continuation);
	void ApplyDisplaySettings(QNV_ZelkAccountId Account, FRequestedDisplaySettings Request, FSocialOverlayCompletion&& Completion);
	void RefreshFeaturesAndOpen(QNV_ZelkAccountId Account);
	void LoadComplete(FOverlayPageState& PageState, QNV_EResult Result);
	void SetVisibleByToggle(QNV_ZelkAccountId Account, bool bVisible);
	void PostHotkeyEvent(QNV_ZelkAccountId Account, const FHotkeyEvent& Event);
	void TickPayload(float DeltaSeconds);
	void TickLoadRetry(float DeltaSeconds);

	// The page script every browser runs before its page.
	static const FString& PageScript();

	const THashMap<FString, int32>& GetFeatureNames() const { return FeatureNames; }
	// Tests and the page-call path read the records.
	FSocialOverlayUserRecord* FindUserRecord(QNV_ZelkAccountId Account) { return Users.Find(Account); }
	float GetPayloadTimer() const { return PayloadTimer; }
	const FString& GetFriendsUrlSetting() const { return FriendsUrl; }

protected:
	THashMap<FString, int32> FeatureNames;

private:
	struct FAccountKeyTraits
	{
		static uint32 Hash(QNV_ZelkAccountId Account) { return static_cast<uint32>(reinterpret_cast<UPTRINT>(Account) >> 4); }
		static bool Equals(QNV_ZelkAccountId A, QNV_ZelkAccountId B) { return A == B; }
	};

	FUIClient* GetUIClient(const TStrongPtr<IPlatformInterface>& Pinned) const;
	bool IsClientPaused() const;
	FSocialOverlayUserRecord& FindOrAddUserRecord(QNV_ZelkAccountId Account);
	void GetVisibility(FSocialOverlayUserRecord& Record, bool& bOutVisible, bool& bOutExclusiveInput);
	bool AppendUpdateReason(FSocialOverlayUserRecord& Record, const TCHAR* Reason);
	FOverlayPageState* PageStateOf(const FSocialOverlayUserRecord& Record);
	void ReleaseRecordBrowser(FSocialOverlayUserRecord& Record, bool bImmediate);
	void OpenBrowser(QNV_ZelkAccountId Account, const FFriendsUrlLookup& Lookup, FSocialOverlayCompletion&& Completion);
	void OnBrowserCreated(QNV_ZelkAccountId Account, const FFriendsUrlResult& LoadInfo, FBrowserRegistration& Registration, int32 Result,
		FSocialOverlayCompletion&& Completion);
	void OnBrowserState(FBrowserRegistration& Registration, int32 State);
	FJavascriptMethodResult OnStatesListenerUpdated(FBrowserRegistration& Registration, const FJavascriptCall& Call);
	void UpdateReady(FOverlayPageState& PageState);
	void OpenOrCheckBrowser(QNV_ZelkAccountId Account);
	void QueueRefreshStep(QNV_ZelkAccountId Account);
	void RequestDisplayName(QNV_ZelkAccountId Account, TCallable<void(QNV_EResult, const FString&)>&& Completion);
	void MergeAccountUpdate(QNV_ZelkAccountId Account, const FSocialOverlayAccountInfo& Update);
	void GatherIdentities(QNV_ZelkAccountId Account);
	void OnKey(int32 BoundCombination, int32 Reported, bool bPressed);
	void OnButtons(uint32 Buttons);
	TMaybe<QNV_ZelkAccountId> CurrentAccountForEvent();
	FHotkeyEvent BindingChangedEvent() const;
	void ChainCompletion(FOverlayPageState& PageState, FSocialOverlayCompletion&& Completion);

	// 0 keyboard, 1 controller.
	int32 InputType = 1;
	TMaybe<int64> HotkeyId;
	int32 DefaultKeyCombination = 0;
	int32 BoundKeyCombination = 0;
	TMaybe<int64> InputListenerId;
	int32 DefaultButtonCombination = 0;
	int32 BoundButtonCombination = 0;
	uint32 LastButtonState = 0;
	QNV_ZelkAccountId CurrentUser = nullptr;
	float PayloadTimer = 0.0f;
	THashMap<QNV_ZelkAccountId, FSocialOverlayUserRecord, FAccountKeyTraits> Users;
	QNV_ZelkAccountId PrimaryUser = nullptr;
	TArray<QNV_ZelkAccountId> UsersRemovedDuringLoad;
	FString FriendsUrl;
	TStrongPtr<FOverlayFeatureHolder> FeatureHolder;
	FOverlayFeatureSet DisabledFeatures;
};
} // namespace Zelk::Farlink
