// The UI client's QNV_UI_ operations: each checks its options in a fixed order, answers from the
// social overlay or the overlay interface when there is one, and takes its "not configured"
// branch otherwise.
#include "UI/UIClient.h"

#include "AuthClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/FriendsEvents.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/UiEvents.h"

#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr int32 UiApiVersion = 1;

// Minimum and maximum are the same constant, so version 1 is the one version accepted.
bool CheckVersion(const TCHAR* ApiName, int32 Version)
{
	return AcceptApiVersion(LogQNVUI, ApiName, Version, UiApiVersion, UiApiVersion);
}

bool IsEmptyText(const char* Text)
{
	return !Text || Text[0] == '\0';
}
} // namespace

// Callback and Info are copied into the queued work, so the caller's stack may be gone when it
// runs. The callback gets a pointer to that copy, valid during the call alone. Pointers inside
// Info, such as the client data, are copied as they are, so what they point to must outlive the
// wait.
template <typename TInfo, typename TCallback>
void FUIClient::CompleteLater(TCallback Callback, TInfo Info) const
{
	Post([Callback, Info] { Callback(&Info); });
}

// The checks run in the order version, application, network, user, overlay, and the first failure
// decides the result. A wrong version while suspended therefore reports QNV_IncompatibleVersion.
// Results travel through the completion, as the method itself returns nothing.
void FUIClient::ShowFriends(const QNV_UI_ShowFriendsOptions& Options, void* ClientData, QNV_UI_OnShowFriendsCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_UI_ShowFriends";
	const QNV_UI_ShowFriendsCallbackInfo Base{QNV_Success, ClientData, Options.LocalUserId};
	// Captures by reference, which works because Refuse is called before this method returns.
	// Caller mistakes are recorded as InvalidUsage, while a suspended application or a lost
	// network is recorded as Failure.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(Api, Kind);
		QNV_UI_ShowFriendsCallbackInfo Info = Base;
		Info.ResultCode = Result;
		CompleteLater(Completion, Info);
	};
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (ApplicationStatus == QNV_AS_BackgroundSuspended)
	{
		QNV_LOG(LogQNVUI, Log, u"QNV_UI_ShowFriends: Cannot show friends while application is marked as suspended.");
		Refuse(QNV_ApplicationSuspended, EApiUsageKind::Failure);
		return;
	}
	if (NetworkStatus != QNV_NS_Online)
	{
		QNV_LOG(LogQNVUI, Log, u"QNV_UI_ShowFriends: Cannot show friends while network is disconnected.");
		Refuse(QNV_NetworkDisconnected, EApiUsageKind::Failure);
		return;
	}
	// The validation's own result code is handed to the caller, not replaced by a general one.
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_ShowFriendsOptions.LocalUserId reason: User validation failed.");
		Refuse(User, EApiUsageKind::InvalidUsage);
		return;
	}
	// Tested last, so a user who fails validation gets that error even on a platform without an
	// overlay.
	if (!SocialOverlay)
	{
		Refuse(QNV_NotConfigured, EApiUsageKind::InvalidUsage);
		return;
	}
	// The overlay may answer after this method has returned, so Base and Completion are copied and
	// the client is held weakly. Api needs no capture because it is a constexpr constant. Usage is
	// recorded here, once the outcome is known; if the client is gone, nothing is recorded and the
	// completion is not called.
	SocialOverlay->ShowSocialOverlay(Options.LocalUserId, [Weak = SelfWeak, Base, Completion](QNV_EResult Result) {
		if (const TStrongPtr<FUIClient> Self = Weak.Acquire())
		{
			Self->RecordForResult(Api, Result);
			QNV_UI_ShowFriendsCallbackInfo Info = Base;
			Info.ResultCode = Result;
			Self->CompleteLater(Completion, Info);
		}
	});
}

// Unlike ShowFriends, this checks neither the application status nor the network, so those states
// do not stop the overlay from being hidden. The order is version, user, overlay, and each refusal
// counts as InvalidUsage.
void FUIClient::HideFriends(const QNV_UI_HideFriendsOptions& Options, void* ClientData, QNV_UI_OnHideFriendsCallback Completion)
{
	constexpr const TCHAR* Api = u"QNV_UI_HideFriends";
	const QNV_UI_HideFriendsCallbackInfo Base{QNV_Success, ClientData, Options.LocalUserId};
	const auto Refuse = [&](QNV_EResult Result) {
		Record(Api, EApiUsageKind::InvalidUsage);
		QNV_UI_HideFriendsCallbackInfo Info = Base;
		Info.ResultCode = Result;
		CompleteLater(Completion, Info);
	};
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		Refuse(QNV_IncompatibleVersion);
		return;
	}
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_HideFriendsOptions.LocalUserId reason: User validation failed.");
		Refuse(User);
		return;
	}
	if (!SocialOverlay)
	{
		Refuse(QNV_NotConfigured);
		return;
	}
	// Mirrors the completion in ShowFriends: the overlay's result replaces the QNV_Success placed
	// in Base, then the callback is queued.
	SocialOverlay->HideSocialOverlay(Options.LocalUserId, [Weak = SelfWeak, Base, Completion](QNV_EResult Result) {
		if (const TStrongPtr<FUIClient> Self = Weak.Acquire())
		{
			Self->RecordForResult(Api, Result);
			QNV_UI_HideFriendsCallbackInfo Info = Base;
			Info.ResultCode = Result;
			Self->CompleteLater(Completion, Info);
		}
	});
}

namespace
{
// The texts of the two display-state queries.
struct FVisibilityQuery
{
	const TCHAR* Api;
	// Passed to the log as the format itself with no arguments, so it must not contain a
	// conversion such as %s.
	const TCHAR* NotConfigured;
	// This text and QueryFailed must each hold exactly one %s, which receives the result code's
	// name.
	const TCHAR* UserFailed;
	const TCHAR* QueryFailed;
};

constexpr FVisibilityQuery VisibleQuery{u"QNV_UI_GetFriendsVisible", u"QNV_UI_GetVisible failed because the overlay is not currently configured.",
	u"Invalid parameter QNV_UI_GetFriendsVisibleOptions.LocalUserId reason: User validation failed: %s",
	u"Invalid parameter QNV_UI_GetFriendsVisibleOptions.LocalUserId reason: GetVisibility failed: %s"};
constexpr FVisibilityQuery ExclusiveQuery{u"QNV_UI_GetFriendsExclusiveInput",
	u"QNV_UI_GetExclusiveInput failed because the overlay is not currently configured.",
	u"Invalid parameter QNV_UI_GetFriendsExclusiveInputOptions.LocalUserId reason: User validation failed: %s",
	u"Invalid parameter QNV_UI_GetFriendsExclusiveInputOptions.LocalUserId reason: GetExclusiveInput failed: %s"};

// The answer of a display-state query: the visible and exclusive-input flags, or unset.
TMaybe<std::pair<bool, bool>> QueryVisibility(const FVisibilityQuery& Query, int32 Version, QNV_ZelkAccountId LocalUserId,
	const TStrongPtr<FSocialOverlayJavascript>& SocialOverlay, const TStrongPtr<IPlatformInterface>& Platform)
{
	// The overlay is tested before the user, the reverse of ShowFriends: without an overlay the
	// answer is a "not configured" warning, whatever the user id.
	if (!CheckVersion(Query.Api, Version))
	{
		return TMaybe<std::pair<bool, bool>>();
	}
	if (!SocialOverlay)
	{
		QNV_LOG(LogQNVUI, Warning, Query.NotConfigured);
		return TMaybe<std::pair<bool, bool>>();
	}
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(Platform, LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, Query.UserFailed, *ResultCodeToString(User));
		return TMaybe<std::pair<bool, bool>>();
	}
	// GetVisibilityOf fills both flags in one call, so the two public queries share this path and
	// each picks its own half of the pair.
	bool bVisible = false;
	bool bExclusive = false;
	if (const QNV_EResult Found = SocialOverlay->GetVisibilityOf(LocalUserId, bVisible, bExclusive); Found != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, Query.QueryFailed, *ResultCodeToString(Found));
		return TMaybe<std::pair<bool, bool>>();
	}
	return TMaybe<std::pair<bool, bool>>(std::make_pair(bVisible, bExclusive));
}
} // namespace

// Returns false both when the overlay is hidden and when a check failed; the log is what tells the
// two apart. These queries record no API usage.
bool FUIClient::GetFriendsVisible(const QNV_UI_GetFriendsVisibleOptions& Options)
{
	const TMaybe<std::pair<bool, bool>> State = QueryVisibility(VisibleQuery, Options.ApiVersion, Options.LocalUserId, SocialOverlay, GetPlatform());
	return State.HasValue() && State.Get().first;
}

bool FUIClient::GetFriendsExclusiveInput(const QNV_UI_GetFriendsExclusiveInputOptions& Options)
{
	const TMaybe<std::pair<bool, bool>> State =
		QueryVisibility(ExclusiveQuery, Options.ApiVersion, Options.LocalUserId, SocialOverlay, GetPlatform());
	// The second half of the pair is the exclusive-input flag, with false again standing for
	// failure as well.
	return State.HasValue() && State.Get().second;
}

// Relies on the platform's overlay interface and not on SocialOverlay. The id returned is the one
// issued by that interface, and 0 means that nothing was registered.
uint64 FUIClient::AddNotifyDisplaySettingsUpdated(const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions& Options, void* ClientData,
	QNV_UI_OnDisplaySettingsUpdatedCallback Notification)
{
	if (!CheckVersion(u"QNV_UI_AddNotifyDisplaySettingsUpdated", Options.ApiVersion))
	{
		return 0;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	if (!Overlay)
	{
		QNV_LOG(LogQNVUI, Warning, u"QNV_UI_AddNotifyDisplaySettingsUpdated failed because the overlay is not currently configured.");
		return 0;
	}
	// The listener captures the game's callback and data but not the client, so its life is tied
	// to the overlay interface and it stays until it is removed there. Info is on the stack, valid
	// during the notification alone.
	return Overlay->AddDisplaySettingsListener([ClientData, Notification](bool bVisible, bool bExclusiveInput) {
		const QNV_UI_OnDisplaySettingsUpdatedCallbackInfo Info{ClientData, bVisible ? QNV_TRUE : QNV_FALSE, bExclusiveInput ? QNV_TRUE : QNV_FALSE};
		Notification(&Info);
	});
}

void FUIClient::RemoveNotifyDisplaySettingsUpdated(uint64 Id)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Without a platform or an overlay interface there is no listener to remove, so the call
	// quietly does nothing.
	if (const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>())
	{
		Overlay->RemoveDisplaySettingsListener(Id);
	}
}

// Shared by the key and button setters; Bind is the overlay method that does the binding. Refusals
// and failed binds are recorded as API usage, while a successful bind is not.
QNV_EResult FUIClient::SetToggleFriends(const TCHAR* Api, int32 ApiVersion, FBindToggle Bind, int32 Combination)
{
	if (!CheckVersion(Api, ApiVersion))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_IncompatibleVersion;
	}
	if (!SocialOverlay)
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_NotConfigured;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	// The platform may be gone although SocialOverlay still exists, so the interface is looked up
	// again and its absence reports QNV_NotConfigured. The inner parentheses are required, as a
	// call binds tighter than the .* operator.
	const QNV_EResult Result = Overlay ? ((*SocialOverlay).*Bind)(Pinned, Overlay, Combination) : QNV_NotConfigured;
	if (Result != QNV_Success)
	{
		RecordForResult(Api, Result);
	}
	return Result;
}

// Shared by the key and button getters. Failures return None, the caller's "nothing bound" value,
// so the reason is not visible in the return value.
int32 FUIClient::GetToggleFriends(const TCHAR* Api, int32 ApiVersion, FBoundToggle Bound, int32 None, const TCHAR* FailedToBindLine) const
{
	if (!CheckVersion(Api, ApiVersion))
	{
		return None;
	}
	if (!SocialOverlay)
	{
		QNV_LOG(LogQNVUI, Warning, u"%s failed because the overlay is not currently configured.", Api);
		return None;
	}
	const TMaybe<int32> Combination = ((*SocialOverlay).*Bound)();
	// An unset combination and a stored 0 are treated alike: both log the caller's line about an
	// earlier failed bind.
	if (!Combination.HasValue() || Combination.Get() == 0)
	{
		QNV_LOG(LogQNVUI, Error, u"%s", FailedToBindLine);
		return None;
	}
	return Combination.Get();
}

QNV_EResult FUIClient::SetToggleFriendsKey(const QNV_UI_SetToggleFriendsKeyOptions& Options)
{
	return SetToggleFriends(u"QNV_UI_SetToggleFriendsKey", Options.ApiVersion, &FSocialOverlayJavascript::SetToggleFriendsKey,
							Options.KeyCombination);
}

int32 FUIClient::GetToggleFriendsKey(const QNV_UI_GetToggleFriendsKeyOptions& Options)
{
	return GetToggleFriends(u"QNV_UI_GetToggleFriendsKey", Options.ApiVersion, &FSocialOverlayJavascript::GetBoundKeyCombination, QNV_UIK_None,
							u"QNV_UI_GetToggleFriendsKey failed because the key failed to bind previously.");
}

// Judges the number alone through a static method, so it works without an overlay, a version or a
// logged-in user.
bool FUIClient::IsValidKeyCombination(int32 KeyCombination) const
{
	return FSocialOverlayJavascript::IsValidKeyCombination(KeyCombination);
}

QNV_EResult FUIClient::SetToggleFriendsButton(const QNV_UI_SetToggleFriendsButtonOptions& Options)
{
	return SetToggleFriends(u"QNV_UI_SetToggleFriendsButton", Options.ApiVersion, &FSocialOverlayJavascript::SetToggleFriendsButton,
							Options.ButtonCombination);
}

int32 FUIClient::GetToggleFriendsButton(const QNV_UI_GetToggleFriendsButtonOptions& Options)
{
	return GetToggleFriends(u"QNV_UI_GetToggleFriendsButton", Options.ApiVersion, &FSocialOverlayJavascript::GetBoundButtonCombination,
							QNV_UISBF_None, u"QNV_UI_GetToggleFriendsButton failed because the button failed to bind previously.");
}

bool FUIClient::IsValidButtonCombination(int32 ButtonCombination) const
{
	return FSocialOverlayJavascript::IsValidButtonCombination(ButtonCombination);
}

// Checks the value, remembers it in NotificationLocation and passes it to the overlay if that has
// users. The remembered value is what later calls are compared with.
QNV_EResult FUIClient::SetDisplayPreference(const QNV_UI_SetDisplayPreferenceOptions& Options)
{
	if (!CheckVersion(u"QNV_UI_SetDisplayPreference", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (!SocialOverlay)
	{
		return QNV_NotConfigured;
	}
	// The game's C compiler stores any int in the enum field; read its bits, as a C++ read of a value
	// outside the enumerators is undefined.
	static_assert(sizeof(Options.NotificationLocation) == sizeof(int32));
	int32 Location = 0;
	std::memcpy(&Location, &Options.NotificationLocation, sizeof(Location));
	// The unsigned cast folds both range checks into one: -1 becomes 4294967295 and fails, just
	// like a value above QNV_UNL_BottomRight.
	if (static_cast<uint32>(Location) > QNV_UNL_BottomRight)
	{
		QNV_LOG(LogQNVUI, Error,
			u"Invalid parameter QNV_UI_SetDisplayPreferenceOptions.NotificationLocation reason: (%d), expected valid QNV_UI_ENotificationLocation value.",
			Location);
		return QNV_InvalidParameters;
	}
	// Repeating the current location returns QNV_NoChange, which a caller should not read as a
	// failure; the overlay is not told again.
	if (Location == NotificationLocation)
	{
		return QNV_NoChange;
	}
	// Stored before the overlay is asked, so the choice is kept even when no user is there to
	// receive it.
	NotificationLocation = Location;
	if (SocialOverlay->HasUsers())
	{
		SocialOverlay->UpdateNotificationLocation(Location);
	}
	return QNV_Success;
}

// Needs no overlay: the id is looked up among the events registered through AddUiEvent and
// AddUiEventOfKind. An invalid id and an unknown one give different results, QNV_InvalidParameters
// and QNV_NotFound.
QNV_EResult FUIClient::AcknowledgeEventId(const QNV_UI_AcknowledgeEventIdOptions& Options)
{
	if (!CheckVersion(u"QNV_UI_AcknowledgeEventId", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (Options.UiEventId == QNV_UI_EVENTID_INVALID)
	{
		return QNV_InvalidParameters;
	}
	if (!FindUiEvent(Options.UiEventId).HasValue())
	{
		return QNV_NotFound;
	}
	// Options.Result is passed on unchecked. The event stays registered afterwards, so the same id
	// can be acknowledged again until RemoveUiEvent is called.
	PublishUiEventAcknowledged(GetPlatform(), Options.UiEventId, Options.Result);
	return QNV_Success;
}

// The options are not read, so even a wrong version gets QNV_NotImplemented.
QNV_EResult FUIClient::ReportInputState(const QNV_UI_ReportInputStateOptions&)
{
	QNV_LOG(LogQNVUI, Warning, u"QNV_UI_ReportInputState is not implemented on this platform.");
	return QNV_NotImplemented;
}

QNV_EResult FUIClient::PrePresent(const QNV_UI_PrePresentOptions&)
{
	QNV_LOG(LogQNVUI, Warning, u"QNV_UI_PrePresent is not implemented on this platform.");
	return QNV_NotImplemented;
}

// Every path ends in an error; the checks decide which result and which log line the caller gets.
// The order is version, display name, account id, account type, user.
QNV_EResult FUIClient::AddNativeInvite(const QNV_UI_AddNativeInviteOptions& Options)
{
	if (!CheckVersion(u"QNV_UI_AddNativeInvite", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsEmptyText(Options.SenderDisplayName))
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_AddNativeInviteOptions.SenderDisplayName reason: Cannot be null or empty.");
		return QNV_InvalidParameters;
	}
	if (IsEmptyText(Options.SenderNativeAccountId))
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountId reason: Cannot be null or empty.");
		return QNV_InvalidParameters;
	}
	if (IsEmptyText(Options.SenderNativeAccountType))
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountType reason: Cannot be null or empty.");
		return QNV_InvalidParameters;
	}
	// A failed user is reported as QNV_InvalidParameters and the real reason goes to the log,
	// whereas ShowFriends returns that reason itself.
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_AddNativeInviteOptions.LocalUserId reason: User validation failed: %s",
			*ResultCodeToString(User));
		return QNV_InvalidParameters;
	}
	// No native account type is known on this platform, so no invite can be taken.
	const FString AccountId = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.SenderNativeAccountId));
	// The id and type are converted just for the log line below, which names both.
	const FString AccountType = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Options.SenderNativeAccountType));
	QNV_LOG(LogQNVUI, Error,
		u"Invalid parameter QNV_UI_AddNativeInviteOptions.SenderNativeAccountId reason: Unrecognized account ID (%s) for provided account type (%s).",
		*AccountId, *AccountType);
	return QNV_InvalidParameters;
}

// Checks the same fields as AddNativeInvite apart from the display name, in the same order. A
// well-formed request is refused as well, but without a log line.
QNV_EResult FUIClient::RemoveNativeInvite(const QNV_UI_RemoveNativeInviteOptions& Options)
{
	if (!CheckVersion(u"QNV_UI_RemoveNativeInviteOptions", Options.ApiVersion))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsEmptyText(Options.SenderNativeAccountId))
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_RemoveNativeInviteOptions.SenderNativeAccountId reason: Cannot be null or empty.");
		return QNV_InvalidParameters;
	}
	if (IsEmptyText(Options.SenderNativeAccountType))
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_RemoveNativeInviteOptions.SenderNativeAccountType reason: Cannot be null or empty.");
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(GetPlatform(), Options.LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error, u"Invalid parameter QNV_UI_RemoveNativeInviteOptions.LocalUserId reason: User validation failed: %s",
			*ResultCodeToString(User));
		return QNV_InvalidParameters;
	}
	// The account type is never recognised on this platform.
	return QNV_InvalidParameters;
}

// The common body of the block and report operations. TInfo must begin with result code, client
// data, local user and target user in that order, since Base is filled by position. The order of
// checks differs from ShowFriends: version, both user ids, then application and network, so a bad
// id is reported even while suspended or offline.
template <typename TInfo, typename TCallback>
void FUIClient::ShowPlayerRequest(bool bBlock, QNV_ZelkAccountId LocalUserId, QNV_ZelkAccountId TargetUserId, int32 Version, void* ClientData,
	TCallback Completion)
{
	// Chosen at run time, so unlike the constexpr Api of ShowFriends it has to be captured by the
	// completion below. Both choices are string literals, so the pointer stays valid.
	const TCHAR* const Api = bBlock ? u"QNV_UI_ShowBlockPlayer" : u"QNV_UI_ShowReportPlayer";
	const TInfo Base{QNV_Success, ClientData, LocalUserId, TargetUserId};
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		Record(Api, Kind);
		TInfo Info = Base;
		Info.ResultCode = Result;
		CompleteLater(Completion, Info);
	};
	if (!CheckVersion(Api, Version))
	{
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (const QNV_EResult User = ValidateLoggedInZelkAccount(GetPlatform(), LocalUserId); User != QNV_Success)
	{
		QNV_LOG(LogQNVUI, Error,
			bBlock ? u"Invalid parameter QNV_UI_ShowBlockPlayerOptions.LocalUserId reason: User validation failed: %s"
				   : u"Invalid parameter QNV_UI_ShowReportPlayerOptions.LocalUserId reason: User validation failed: %s",
			*ResultCodeToString(User));
		Refuse(User, EApiUsageKind::InvalidUsage);
		return;
	}
	// The target needs to be a valid account id but not a logged-in one, as it names another
	// player.
	if (!IsValidZelkAccountId(TargetUserId))
	{
		QNV_LOG(LogQNVUI, Log, bBlock ? u"QNV_UI_ShowBlockPlayer: TargetUserId is invalid" : u"QNV_UI_ShowReportPlayer: TargetUserId is invalid");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (ApplicationStatus == QNV_AS_BackgroundSuspended)
	{
		QNV_LOG(LogQNVUI, Log,
			bBlock ? u"QNV_UI_ShowBlockPlayer: Cannot show block player while application is marked as suspended."
				   : u"QNV_UI_ShowReportPlayer: Cannot show report player while application is marked as suspended.");
		Refuse(QNV_ApplicationSuspended, EApiUsageKind::Failure);
		return;
	}
	if (NetworkStatus != QNV_NS_Online)
	{
		QNV_LOG(LogQNVUI, Log,
			bBlock ? u"QNV_UI_ShowBlockPlayer: Cannot show block player while network is disconnected."
				   : u"QNV_UI_ShowReportPlayer: Cannot show report player while network is disconnected.");
		Refuse(QNV_NetworkDisconnected, EApiUsageKind::Failure);
		return;
	}
	// With the feature off, control drops to the final refusal without the error line, because
	// that is an expected state.
	if (IsSocialOverlayFeatureEnabled(static_cast<int32>(EOverlayFeature::PlatformRequests)))
	{
		if (!bBlock)
		{
			QNV_LOG(LogQNVUI, Log, u"Social Overlay will be notified of the Show Report request.");
		}
		// Whoever takes this completion becomes responsible for calling it with the outcome. It
		// then records success or failure and queues the game's callback, provided the client
		// still exists.
		FPlatformRequestCompletion Request([Weak = SelfWeak, Api, Base, Completion](QNV_EResult Result) {
			if (const TStrongPtr<FUIClient> Self = Weak.Acquire())
			{
				Self->Record(Api, Result == QNV_Success ? EApiUsageKind::Success : EApiUsageKind::Failure);
				TInfo Info = Base;
				Info.ResultCode = Result;
				Self->CompleteLater(Completion, Info);
			}
		});
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
		// A missing platform or broker counts as zero subscribers called, which leads to the
		// refusal below.
		const uint32 Called = Broker ? Broker->Broadcast(FPlatformRequestEvent{LocalUserId, TargetUserId,
										   bBlock ? EPlatformRequestAction::BlockUser : EPlatformRequestAction::ReportUser, Request})
									 : 0;
		// Having been called is not enough: a subscriber must also have taken the completion,
		// which leaves Request empty. If one was called but Request is still set, nobody will
		// answer, so the method goes on to refuse and the caller still gets a completion.
		if (Called > 0 && !Request.IsSet())
		{
			return;
		}
		QNV_LOG(LogQNVUI, Error, u"Social Overlay platform requests feature in unexpected disabled state.");
	}
	// Reached when the feature is off and when no subscriber took the request.
	Refuse(QNV_NotConfigured, EApiUsageKind::InvalidUsage);
}

void FUIClient::ShowBlockPlayer(const QNV_UI_ShowBlockPlayerOptions& Options, void* ClientData, QNV_UI_OnShowBlockPlayerCallback Completion)
{
	// The flag picks the texts and the broadcast action, while the template argument picks the
	// callback's info type; the two must agree.
	ShowPlayerRequest<QNV_UI_OnShowBlockPlayerCallbackInfo>(true, Options.LocalUserId, Options.TargetUserId, Options.ApiVersion, ClientData,
		Completion);
}

void FUIClient::ShowReportPlayer(const QNV_UI_ShowReportPlayerOptions& Options, void* ClientData, QNV_UI_OnShowReportPlayerCallback Completion)
{
	ShowPlayerRequest<QNV_UI_OnShowReportPlayerCallbackInfo>(false, Options.LocalUserId, Options.TargetUserId, Options.ApiVersion, ClientData,
		Completion);
}

QNV_EResult FUIClient::PauseSocialOverlay(const QNV_UI_PauseSocialOverlayOptions& Options)
{
	constexpr const TCHAR* Api = u"QNV_UI_PauseSocialOverlay";
	if (!CheckVersion(Api, Options.ApiVersion))
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_InvalidParameters;
	}
	if (!SocialOverlay)
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return QNV_NotConfigured;
	}
	// Any value other than QNV_TRUE counts as a request to resume.
	const bool bNewPaused = Options.bIsPaused == QNV_TRUE;
	// The overlay is told on a change alone, so pausing twice calls SetPaused once, yet both calls
	// return QNV_Success. Tick reads the same bPaused flag.
	if (bNewPaused != bPaused)
	{
		bPaused = bNewPaused;
		SocialOverlay->SetPaused(bPaused);
	}
	return QNV_Success;
}

// False can mean "not paused", a wrong version or no overlay; the last two are also recorded as
// InvalidUsage.
bool FUIClient::IsSocialOverlayPaused(const QNV_UI_IsSocialOverlayPausedOptions& Options)
{
	constexpr const TCHAR* Api = u"QNV_UI_IsSocialOverlayPaused";
	if (!CheckVersion(Api, Options.ApiVersion) || !SocialOverlay)
	{
		Record(Api, EApiUsageKind::InvalidUsage);
		return false;
	}
	return bPaused;
}

// Checks the version and then leaves the monitor to the platform's overlay interface, so
// SocialOverlay is not consulted. A return of 0 means that nothing was registered.
uint64 FUIClient::AddNotifyMemoryMonitor(const QNV_UI_AddNotifyMemoryMonitorOptions& Options, void* ClientData,
	QNV_UI_OnMemoryMonitorCallback Callback)
{
	if (!CheckVersion(u"QNV_UI_AddNotifyMemoryMonitor", Options.ApiVersion))
	{
		return 0;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	if (!Overlay)
	{
		QNV_LOG(LogQNVUI, Warning, u"QNV_UI_AddNotifyMemoryMonitor overlay interface not present in FUIClient");
		return 0;
	}
	// The callback and client data are handed over directly, not through Post, so this client has
	// no part in later notifications.
	return Overlay->AddMemoryMonitor(Options, ClientData, Callback);
}

void FUIClient::RemoveNotifyMemoryMonitor(uint64 Id)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IPlatformOverlay> Overlay = Pinned ? GetPlatformOverlay(*Pinned) : TStrongPtr<IPlatformOverlay>();
	// A missing interface is logged here, while RemoveNotifyDisplaySettingsUpdated ignores the
	// same case silently.
	if (!Overlay)
	{
		QNV_LOG(LogQNVUI, Warning, u"QNV_UI_RemoveNotifyMemoryMonitor overlay interface not present in FUIClient");
		return;
	}
	Overlay->RemoveMemoryMonitor(Id);
}
} // namespace Zelk::Farlink
