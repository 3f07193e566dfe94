// The RTC interface's C face, in the shapes of ForwardingExports.h: each export checks its handle,
// options and function for null, answers a failed check with its kind's fixed value, and otherwise
// calls the RTC component behind the handle.
#include "Platform/ForwardingExports.h"
#include "RTCClient.h"
#include "qnv_rtc.h"

using namespace Zelk::Farlink;

namespace
{
// The result may be null, so the exports below use it only inside the lambda they forward, after
// the forwarding helper has checked it.
FRTCClient* RTCOf(QNV_HRTC Handle)
{
	return ComponentBehindHandle<FRTCClient>(Handle);
}
} // namespace

QNV_HRTCAudio QNV_RTC_GetAudioInterface(QNV_HRTC Handle)
{
	FRTCClient* Client = RTCOf(Handle);
	// The handle is the address of a member of the client, so it has no lifetime of its own and
	// must not be used once the client is gone.
	return ForwardHandle([&] { return Client->GetAudioInterface(); }, Client);
}

void QNV_RTC_JoinRoom(QNV_HRTC Handle, const QNV_RTC_JoinRoomOptions* Options, void* ClientData, QNV_RTC_OnJoinRoomCallback CompletionDelegate)
{
	FRTCClient* Client = RTCOf(Handle);
	// The delegate is passed twice: to the helper, which needs it to answer a null handle or null
	// options, and to the client, which answers everything else. Options is dereferenced only
	// inside the lambda, so the null check comes first.
	ForwardAsync<QNV_RTC_JoinRoomCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->JoinRoom(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_RTC_LeaveRoom(QNV_HRTC Handle, const QNV_RTC_LeaveRoomOptions* Options, void* ClientData, QNV_RTC_OnLeaveRoomCallback CompletionDelegate)
{
	FRTCClient* Client = RTCOf(Handle);
	ForwardAsync<QNV_RTC_LeaveRoomCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->LeaveRoom(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

void QNV_RTC_BlockParticipant(QNV_HRTC Handle, const QNV_RTC_BlockParticipantOptions* Options, void* ClientData,
	QNV_RTC_OnBlockParticipantCallback CompletionDelegate)
{
	FRTCClient* Client = RTCOf(Handle);
	// Options has to live only for this call: the client copies the ids and the flag that its
	// later answer needs.
	ForwardAsync<QNV_RTC_BlockParticipantCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Client->BlockParticipant(*Options, ClientData, CompletionDelegate); }, Client, Options);
}

uint64_t QNV_RTC_AddNotifyDisconnected(QNV_HRTC Handle, const QNV_RTC_AddNotifyDisconnectedOptions* Options, void* ClientData,
	QNV_RTC_OnDisconnectedCallback CompletionDelegate)
{
	FRTCClient* Client = RTCOf(Handle);
	// The function is among the checked pointers here, so a registration without a callback never
	// reaches the client.
	return ForwardAddNotify(
		[&] { return Client->AddNotifyDisconnected(*Options, ClientData, CompletionDelegate); }, Client, Options, CompletionDelegate);
}

void QNV_RTC_RemoveNotifyDisconnected(QNV_HRTC Handle, uint64_t NotificationId)
{
	FRTCClient* Client = RTCOf(Handle);
	// Only the handle is checked. An id of 0 still reaches the client, which logs a warning and
	// removes nothing.
	ForwardVoid([&] { Client->RemoveNotifyDisconnected(NotificationId); }, Client);
}

uint64_t QNV_RTC_AddNotifyParticipantStatusChanged(QNV_HRTC Handle, const QNV_RTC_AddNotifyParticipantStatusChangedOptions* Options,
	void* ClientData, QNV_RTC_OnParticipantStatusChangedCallback CompletionDelegate)
{
	FRTCClient* Client = RTCOf(Handle);
	return ForwardAddNotify(
		[&] { return Client->AddNotifyParticipantStatusChanged(*Options, ClientData, CompletionDelegate); }, Client, Options, CompletionDelegate);
}

void QNV_RTC_RemoveNotifyParticipantStatusChanged(QNV_HRTC Handle, uint64_t NotificationId)
{
	FRTCClient* Client = RTCOf(Handle);
	ForwardVoid([&] { Client->RemoveNotifyParticipantStatusChanged(NotificationId); }, Client);
}

QNV_EResult QNV_RTC_SetSetting(QNV_HRTC Handle, const QNV_RTC_SetSettingOptions* Options)
{
	FRTCClient* Client = RTCOf(Handle);
	// The lambda captures by reference, which is sound because the result is needed before the
	// export returns.
	return ForwardResult([&] { return Client->SetSetting(*Options); }, Client, Options);
}

QNV_EResult QNV_RTC_SetRoomSetting(QNV_HRTC Handle, const QNV_RTC_SetRoomSettingOptions* Options)
{
	FRTCClient* Client = RTCOf(Handle);
	// Takes the same path as QNV_RTC_SetSetting, but the client applies the value to one room's
	// settings instead of its own.
	return ForwardResult([&] { return Client->SetRoomSetting(*Options); }, Client, Options);
}
