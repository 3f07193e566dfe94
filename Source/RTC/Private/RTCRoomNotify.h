// Registration and removal of the notifications that belong to one room of one local user: the
// add makes the user and the room when they do not exist yet, and the subscriber fills in the
// caller's client data, user and room name before it calls the application; a remover tries one
// local user's rooms (a copy of its table) for an id of its kind. Ticking thread.
#pragma once

#include "Logging/CoreLogChannels.h"
#include "Platform/NotifyRegistry.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoom.h"
#include "String/CharConversion.h"

#include <string>
#include <utility>

namespace Zelk::Farlink
{
namespace RTCRoomNotify
{
	// The subscriber's call: the caller's client data, user and room name (UTF-8, converted once),
	// then the application's function.
	template <typename FInfo, typename FFunction>
	TCallable<void(FInfo&)> MakeSubscriberCall(QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, FFunction Function)
	{
		const FWideToUtf8 Converted(*RoomName);
		return TCallable<void(FInfo&)>(
			[LocalUserId, RoomNameText = std::string(reinterpret_cast<const char*>(Converted.Get())), ClientData, Function](FInfo& Info) {
				Info.ClientData = ClientData;
				Info.LocalUserId = LocalUserId;
				Info.RoomName = RoomNameText.c_str();
				Function(&Info);
			});
	}

	inline void LogAdded(const TCHAR* InfoName, bool bUnmixed, uint64 Id, const FRTCRoomContext& Context)
	{
		QNV_LOG(LogQNVRTC, Log, u"RTCRoom Notification '%s'%s is added. NotificationId=[%d] %s", InfoName, bUnmixed ? u" [Unmixed]" : u"",
			static_cast<int32>(Id), *Context.LogContext);
	}

	// Tries each room of the user with TryRemove; logs the removal and answers true at the first
	// that held the id.
	template <typename FTryRemove>
	bool RemoveFromUserRooms(FRTCLocalUser& User, uint64 Id, const TCHAR* InfoName, bool bUnmixed, FTryRemove&& TryRemove)
	{
		const THashMap<FString, TStrongPtr<FRTCRoomGuardian>> Rooms = User.SnapshotRooms();
		for (const auto& Room : Rooms)
		{
			FRTCRoomContext& Context = *Room.Value->Context;
			if (TryRemove(Context))
			{
				QNV_LOG(LogQNVRTC, Log, u"RTCRoom Notification '%s'%s is removed. NotificationId=[%d] %s", InfoName,
					bUnmixed ? u" [Unmixed]" : u"", static_cast<int32>(Id), *Context.LogContext);
				User.RemoveIfIdle(*Room.Value);
				return true;
			}
		}
		return false;
	}
} // namespace RTCRoomNotify

template <typename FInfo, typename FFunction>
uint64 AddRoomNotify(FRTCClient& Client, QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, FFunction Function,
	TRoomSubscriberList<FInfo> FRTCRoomContext::*List, const TCHAR* InfoName)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Client.GetOrCreateLocalUser(LocalUserId)->GetOrCreateRoom(RoomName);
	const uint64 Id = NewNotificationId();
	(Guardian->Context.Get()->*List)
		.Add(TRoomSubscriber<FInfo>{Id, RTCRoomNotify::MakeSubscriberCall<FInfo>(LocalUserId, RoomName, ClientData, Function)});
	RTCRoomNotify::LogAdded(InfoName, false, Id, *Guardian->Context);
	return Id;
}

// The same for a list an audio thread reads (inserted under its write lock).
template <typename FInfo, typename FFunction>
uint64 AddRoomNotify(FRTCClient& Client, QNV_ProductUserId LocalUserId, const FString& RoomName, void* ClientData, FFunction Function,
	TLockedRoomSubscriberList<FInfo> FRTCRoomContext::*List, const TCHAR* InfoName, bool bUnmixed = false)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Client.GetOrCreateLocalUser(LocalUserId)->GetOrCreateRoom(RoomName);
	const uint64 Id = NewNotificationId();
	(Guardian->Context.Get()->*List)
		.Add(TAudioSubscriber<FInfo>{
			Id, MakeStrong<TCallable<void(FInfo&)>>(RTCRoomNotify::MakeSubscriberCall<FInfo>(LocalUserId, RoomName, ClientData, Function))});
	RTCRoomNotify::LogAdded(InfoName, bUnmixed, Id, *Guardian->Context);
	return Id;
}

// The remover of one kind of room notification: the first room of the user whose list holds the
// id loses that registration.
template <typename FInfo>
TCallable<bool(FRTCLocalUser&, uint64)> MakeRemover(TRoomSubscriberList<FInfo> FRTCRoomContext::*List, const TCHAR* InfoName)
{
	return TCallable<bool(FRTCLocalUser&, uint64)>([List, InfoName](FRTCLocalUser& User, uint64 Id) {
		return RTCRoomNotify::RemoveFromUserRooms(User, Id, InfoName, false, [&](FRTCRoomContext& Context) { return RemoveSubscriber(Context.*List, Id); });
	});
}

template <typename FInfo>
TCallable<bool(FRTCLocalUser&, uint64)> MakeRemover(TLockedRoomSubscriberList<FInfo> FRTCRoomContext::*List, const TCHAR* InfoName, bool bUnmixed = false)
{
	return TCallable<bool(FRTCLocalUser&, uint64)>([List, InfoName, bUnmixed](FRTCLocalUser& User, uint64 Id) {
		return RTCRoomNotify::RemoveFromUserRooms(User, Id, InfoName, bUnmixed, [&](FRTCRoomContext& Context) { return (Context.*List).Remove(Id); });
	});
}
} // namespace Zelk::Farlink
