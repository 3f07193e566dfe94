/*
 * Connects the application's audio callbacks to the lists that the rest of the voice code
 * notifies. An add for a room checks its options, turns the room name into an FString and gives
 * AddRoomNotify a pointer to the FRTCRoomContext list that is to hold the subscriber. The matching
 * remove has only an id, so it hands the owner a remover bound to the same list and info name.
 * Device changes concern no room: their subscribers sit in this client's own
 * DevicesChangedSubscribers, which NotifyAudioDevicesChanged walks.
 */
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "RTCClient.h"
#include "RTCRoomNotify.h"
#include "RTCSubClients.h"

namespace Zelk::Farlink
{
namespace
{
	// Each name is shared by an add and its remove, so the two sides of a pair cannot drift apart
	// in spelling.
	constexpr const TCHAR* ParticipantUpdatedInfoName = u"QNV_RTCAudio_ParticipantUpdatedCallbackInfo";
	constexpr const TCHAR* AudioInputStateInfoName = u"QNV_RTCAudio_AudioInputStateCallbackInfo";
	constexpr const TCHAR* AudioOutputStateInfoName = u"QNV_RTCAudio_AudioOutputStateCallbackInfo";
	constexpr const TCHAR* AudioBeforeSendInfoName = u"QNV_RTCAudio_AudioBeforeSendCallbackInfo";
	constexpr const TCHAR* AudioBeforeRenderInfoName = u"QNV_RTCAudio_AudioBeforeRenderCallbackInfo";

	// The checks every room notification's add makes: the version (logged), a registered user and a
	// room name.
	template <typename FOptions>
	bool AcceptRoomOptions(const TCHAR* ApiName, const FOptions& Options)
	{
		// The version is tested before any other field, so options of another version are refused
		// without their user id or room name being read.
		if (Options.ApiVersion != 1)
		{
			LogIncompatibleApiVersion(LogQNVRTC, ApiName, Options.ApiVersion);
			return false;
		}
		// The null test has to stand before the look at the first character. A null or empty room
		// name is refused here without a log line.
		return IsValidProductUserId(Options.LocalUserId) && Options.RoomName != nullptr && Options.RoomName[0] != '\0';
	}

	FString RoomNameOf(const char* Utf8)
	{
		return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Utf8));
	}
} // namespace

uint64 FRTCAudioClient::AddNotifyParticipantUpdated(
	const QNV_RTCAudio_AddNotifyParticipantUpdatedOptions& Options, void* ClientData, QNV_RTCAudio_OnParticipantUpdatedCallback Function)
{
	if (!AcceptRoomOptions(u"QNV_RTCAudio_AddNotifyParticipantUpdated", Options))
	{
		// Zero stands for a refused add; no subscriber has been stored at this point.
		return 0;
	}
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::ParticipantUpdatedSubscribers, ParticipantUpdatedInfoName);
}

void FRTCAudioClient::RemoveNotifyParticipantUpdated(uint64 Id)
{
	// The list member given here must be the one the add used, otherwise the id is looked for in
	// the wrong list.
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::ParticipantUpdatedSubscribers, ParticipantUpdatedInfoName), Id);
}

uint64 FRTCAudioClient::AddNotifyAudioInputState(
	const QNV_RTCAudio_AddNotifyAudioInputStateOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioInputStateCallback Function)
{
	if (!AcceptRoomOptions(u"QNV_RTCAudio_AddNotifyAudioInputState", Options))
	{
		return 0;
	}
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::AudioInputStateSubscribers, AudioInputStateInfoName);
}

void FRTCAudioClient::RemoveNotifyAudioInputState(uint64 Id)
{
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::AudioInputStateSubscribers, AudioInputStateInfoName), Id);
}

uint64 FRTCAudioClient::AddNotifyAudioOutputState(
	const QNV_RTCAudio_AddNotifyAudioOutputStateOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioOutputStateCallback Function)
{
	if (!AcceptRoomOptions(u"QNV_RTCAudio_AddNotifyAudioOutputState", Options))
	{
		return 0;
	}
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::AudioOutputStateSubscribers, AudioOutputStateInfoName);
}

void FRTCAudioClient::RemoveNotifyAudioOutputState(uint64 Id)
{
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::AudioOutputStateSubscribers, AudioOutputStateInfoName), Id);
}

uint64 FRTCAudioClient::AddNotifyAudioBeforeSend(
	const QNV_RTCAudio_AddNotifyAudioBeforeSendOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioBeforeSendCallback Function)
{
	if (!AcceptRoomOptions(u"QNV_RTCAudio_AddNotifyAudioBeforeSend", Options))
	{
		return 0;
	}
	// Subscribers of this list are called on the capture thread for each block, not on the ticking
	// thread, and what they write into the block is what gets sent.
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		&FRTCRoomContext::AudioBeforeSendSubscribers, AudioBeforeSendInfoName);
}

void FRTCAudioClient::RemoveNotifyAudioBeforeSend(uint64 Id)
{
	Owner.RemoveNotificationById(MakeRemover(&FRTCRoomContext::AudioBeforeSendSubscribers, AudioBeforeSendInfoName), Id);
}

uint64 FRTCAudioClient::AddNotifyAudioBeforeRender(
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioBeforeRenderCallback Function)
{
	if (!AcceptRoomOptions(u"QNV_RTCAudio_AddNotifyAudioBeforeRender", Options))
	{
		return 0;
	}
	// The flag picks the list and is also passed on to AddRoomNotify, so an unmixed subscription
	// differs from a mixed one in both places.
	const bool bUnmixed = Options.bUnmixedAudio != 0;
	return AddRoomNotify(Owner, Options.LocalUserId, RoomNameOf(Options.RoomName), ClientData, Function,
		bUnmixed ? &FRTCRoomContext::AudioBeforeRenderUnmixedSubscribers : &FRTCRoomContext::AudioBeforeRenderSubscribers,
		AudioBeforeRenderInfoName, bUnmixed);
}

void FRTCAudioClient::RemoveNotifyAudioBeforeRender(uint64 Id)
{
	// The mixed lists of every room first, then the unmixed ones.
	const TCallable<bool(FRTCLocalUser&, uint64)> Mixed = MakeRemover(&FRTCRoomContext::AudioBeforeRenderSubscribers, AudioBeforeRenderInfoName);
	// The id does not tell which of the two lists holds it, so a second remover is needed; its
	// last argument repeats the true that an unmixed add passes.
	const TCallable<bool(FRTCLocalUser&, uint64)> Unmixed =
		MakeRemover(&FRTCRoomContext::AudioBeforeRenderUnmixedSubscribers, AudioBeforeRenderInfoName, true);
	// Both removers are locals captured by reference, so this callable must not be kept beyond the
	// call.
	Owner.RemoveNotificationById(TCallable<bool(FRTCLocalUser&, uint64)>([&Mixed, &Unmixed](FRTCLocalUser& User, uint64 NotificationId) {
		// The unmixed list is tried only when the mixed one did not have the id.
		return Mixed.Invoke(User, NotificationId) || Unmixed.Invoke(User, NotificationId);
	}),
		Id);
}

uint64 FRTCAudioClient::AddNotifyAudioDevicesChanged(
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions& Options, void* ClientData, QNV_RTCAudio_OnAudioDevicesChangedCallback Function)
{
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVRTC, u"QNV_RTCAudio_AddNotifyAudioDevicesChanged", Options.ApiVersion);
		return 0;
	}
	InitializeAudioResources();
	const uint64 Id = NewNotificationId();
	// The wrapper keeps ClientData and fills it in just before the call, so the notifying code can
	// pass an info without knowing whose it is.
	DevicesChangedSubscribers.Add(TRoomSubscriber<QNV_RTCAudio_AudioDevicesChangedCallbackInfo>{
		Id, TCallable<void(QNV_RTCAudio_AudioDevicesChangedCallbackInfo&)>([ClientData, Function](QNV_RTCAudio_AudioDevicesChangedCallbackInfo& Info) {
			Info.ClientData = ClientData;
			Function(&Info);
		})});
	return Id;
}

void FRTCAudioClient::RemoveNotifyAudioDevicesChanged(uint64 Id)
{
	// A refused add returns 0, so a caller that did not check its result ends up here with a
	// warning and no change to the list.
	if (Id == 0)
	{
		QNV_LOG(LogQNVRTC, Warning, u"Attempted to remove a handler with an invalid notification id.");
		return;
	}
	InitializeAudioResources();
	RemoveSubscriber(DevicesChangedSubscribers, Id);
}

void FRTCAudioClient::NotifyAudioDevicesChanged()
{
	// The loop runs over a copy, so a callback may add or remove subscriptions without upsetting
	// the iteration.
	const TRoomSubscriberList<QNV_RTCAudio_AudioDevicesChangedCallbackInfo> Copy = DevicesChangedSubscribers;
	for (const TRoomSubscriber<QNV_RTCAudio_AudioDevicesChangedCallbackInfo>& Subscriber : Copy)
	{
		// A fresh info for each subscriber keeps one callback's changes from reaching the next.
		QNV_RTCAudio_AudioDevicesChangedCallbackInfo Info{};
		Subscriber.Notify.Invoke(Info);
	}
}
} // namespace Zelk::Farlink
