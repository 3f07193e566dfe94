// FSocialOverlayJavascript: the social overlay, which shows the social services in an embedded
// browser of the platform's overlay interface for every logged-in account. The UI client owns it
// (through a TStrongPtr), creates it when the platform has an overlay interface, and forwards its
// API calls, login hooks, status changes, tick and shutdown to it.
//
// This is the seam between the two: the operations the UI client calls, with the answers of a
// social overlay that knows no account and has no browser. The overlay itself (browsers, page
// state, features) fills these in its own sources. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "Containers/HashMap.h"
#include "Misc/AccountIdRegistry.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class IPlatformOverlay;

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

class FSocialOverlayJavascript
{
public:
	FSocialOverlayJavascript(const TWeakRef<IPlatformInterface>& InPlatform, THashMap<FString, int32>&& InFeatureNames);
	virtual ~FSocialOverlayJavascript();

	// Login hooks: an account logged in (AddUser) or out (RemoveUser); a product user logged in and
	// was resolved to its Zelk account (or a failure).
	virtual void AddUser(QNV_ZelkAccountId Account);
	virtual void RemoveUser(QNV_ZelkAccountId Account);
	virtual void OnProductUserResolved(QNV_ProductUserId ProductUser, const TOneOf<QNV_ZelkAccountId, QNV_EResult>& Resolution);

	// The overlay side of QNV_UI_ShowFriends and QNV_UI_HideFriends; Completion runs once.
	virtual void ShowSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion);
	virtual void HideSocialOverlay(QNV_ZelkAccountId Account, FSocialOverlayCompletion&& Completion);
	// QNV_NotFound for an account the overlay does not know.
	virtual QNV_EResult GetVisibilityOf(QNV_ZelkAccountId Account, bool& bOutVisible, bool& bOutExclusiveInput) const;

	// Binds the toggle key or button through the overlay interface.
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

	const THashMap<FString, int32>& GetFeatureNames() const { return FeatureNames; }

protected:
	TWeakRef<IPlatformInterface> Platform;
	THashMap<FString, int32> FeatureNames;
};
} // namespace Zelk::Farlink
