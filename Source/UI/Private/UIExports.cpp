// The UI interface's C face, in the shapes of ForwardingExports.h: handle and options are tested
// here, everything else by the component.
#include "Platform/ForwardingExports.h"
#include "UI/UIClient.h"
#include "qnv_ui.h"

using namespace Zelk::Farlink;

namespace
{
// Turns the opaque handle into the component. The result can be null and isn't tested here: each
// export passes it on behind its lambda as a pointer to be tested, so Client must not be
// dereferenced outside the lambda.
FUIClient* ClientOf(QNV_HUI Handle)
{
	return ComponentBehindHandle<FUIClient>(Handle);
}
} // namespace

void QNV_UI_ShowFriends(QNV_HUI Handle, const QNV_UI_ShowFriendsOptions* Options, void* ClientData, QNV_UI_OnShowFriendsCallback CompletionDelegate)
{
	FUIClient* Client = ClientOf(Handle);
	// The lambda captures this call's parameters and locals by reference, so it is valid only
	// until the export returns and must not be stored. It dereferences both Client and Options,
	// which is why both stand at the end as pointers to test first. ClientData and
	// CompletionDelegate go in twice: to the forwarder, and through the lambda to the component.
	ForwardAsync<QNV_UI_ShowFriendsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->ShowFriends(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_UI_HideFriends(QNV_HUI Handle, const QNV_UI_HideFriendsOptions* Options, void* ClientData, QNV_UI_OnHideFriendsCallback CompletionDelegate)
{
	FUIClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_UI_HideFriendsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->HideFriends(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

QNV_Bool QNV_UI_GetFriendsVisible(QNV_HUI Handle, const QNV_UI_GetFriendsVisibleOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	// The first argument is the answer when the call can't be forwarded. With a null Options the
	// caller gets QNV_FALSE, the same answer as for a friends list that is not visible.
	return ForwardQuery<QNV_Bool>(QNV_FALSE, [&] { return Client->GetFriendsVisible(*Options) ? QNV_TRUE : QNV_FALSE; }, Client, Options);
}

QNV_Bool QNV_UI_GetFriendsExclusiveInput(QNV_HUI Handle, const QNV_UI_GetFriendsExclusiveInputOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardQuery<QNV_Bool>(QNV_FALSE, [&] { return Client->GetFriendsExclusiveInput(*Options) ? QNV_TRUE : QNV_FALSE; }, Client, Options);
}

uint64_t QNV_UI_AddNotifyDisplaySettingsUpdated(QNV_HUI Handle, const QNV_UI_AddNotifyDisplaySettingsUpdatedOptions* Options, void* ClientData,
	QNV_UI_OnDisplaySettingsUpdatedCallback NotificationFn)
{
	FUIClient* Client = ClientOf(Handle);
	// NotificationFn is among the tested pointers here, unlike the completion delegates of the
	// asynchronous calls. The returned id is what QNV_UI_RemoveNotifyDisplaySettingsUpdated takes.
	return ForwardAddNotify([&] { return Client->AddNotifyDisplaySettingsUpdated(*Options, ClientData, NotificationFn); }, Client, Options,
		NotificationFn);
}

void QNV_UI_RemoveNotifyDisplaySettingsUpdated(QNV_HUI Handle, uint64_t Id)
{
	FUIClient* Client = ClientOf(Handle);
	// Only the handle is tested. Id goes to the component as it came, and with no return value the
	// caller can't learn whether it matched a registration.
	ForwardVoid([&] { Client->RemoveNotifyDisplaySettingsUpdated(Id); }, Client);
}

QNV_EResult QNV_UI_SetToggleFriendsKey(QNV_HUI Handle, const QNV_UI_SetToggleFriendsKeyOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->SetToggleFriendsKey(*Options); }, Client, Options);
}

QNV_UI_EKeyCombination QNV_UI_GetToggleFriendsKey(QNV_HUI Handle, const QNV_UI_GetToggleFriendsKeyOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardQuery<QNV_UI_EKeyCombination>(QNV_UIK_None, [&] { return Client->GetToggleFriendsKey(*Options); }, Client, Options);
}

QNV_Bool QNV_UI_IsValidKeyCombination(QNV_HUI Handle, QNV_UI_EKeyCombination KeyCombination)
{
	FUIClient* Client = ClientOf(Handle);
	// The combination comes by value, so the handle is the only pointer to test. Without a client
	// even a valid combination is answered with QNV_FALSE.
	return ForwardQuery<QNV_Bool>(QNV_FALSE, [&] { return Client->IsValidKeyCombination(KeyCombination) ? QNV_TRUE : QNV_FALSE; }, Client);
}

QNV_EResult QNV_UI_SetDisplayPreference(QNV_HUI Handle, const QNV_UI_SetDisplayPreferenceOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->SetDisplayPreference(*Options); }, Client, Options);
}

QNV_UI_ENotificationLocation QNV_UI_GetNotificationLocationPreference(QNV_HUI Handle)
{
	FUIClient* Client = ClientOf(Handle);
	// The fallback is a real corner, so the answer alone doesn't show that the call failed. The
	// cast converts the number without mapping it: the component's location values must stay equal
	// to those of the C enum.
	return ForwardQuery<QNV_UI_ENotificationLocation>(QNV_UNL_BottomRight,
		[&] { return static_cast<QNV_UI_ENotificationLocation>(Client->GetNotificationLocationPreference()); }, Client);
}

QNV_EResult QNV_UI_AcknowledgeEventId(QNV_HUI Handle, const QNV_UI_AcknowledgeEventIdOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->AcknowledgeEventId(*Options); }, Client, Options);
}

void QNV_UI_ShowBlockPlayer(QNV_HUI Handle, const QNV_UI_ShowBlockPlayerOptions* Options, void* ClientData,
	QNV_UI_OnShowBlockPlayerCallback CompletionDelegate)
{
	FUIClient* Client = ClientOf(Handle);
	// The template argument must be the info struct this callback type takes; its name has an "On"
	// that the friends calls' structs lack.
	ForwardAsync<QNV_UI_OnShowBlockPlayerCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->ShowBlockPlayer(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_UI_ShowReportPlayer(QNV_HUI Handle, const QNV_UI_ShowReportPlayerOptions* Options, void* ClientData,
	QNV_UI_OnShowReportPlayerCallback CompletionDelegate)
{
	FUIClient* Client = ClientOf(Handle);
	ForwardAsync<QNV_UI_OnShowReportPlayerCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->ShowReportPlayer(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

QNV_EResult QNV_UI_PauseSocialOverlay(QNV_HUI Handle, const QNV_UI_PauseSocialOverlayOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	return ForwardResult([&] { return Client->PauseSocialOverlay(*Options); }, Client, Options);
}

QNV_Bool QNV_UI_IsSocialOverlayPaused(QNV_HUI Handle, const QNV_UI_IsSocialOverlayPausedOptions* Options)
{
	FUIClient* Client = ClientOf(Handle);
	// QNV_FALSE covers both an overlay that is not paused and a call that was not forwarded.
	return ForwardQuery<QNV_Bool>(QNV_FALSE, [&] { return Client->IsSocialOverlayPaused(*Options) ? QNV_TRUE : QNV_FALSE; }, Client, Options);
}
