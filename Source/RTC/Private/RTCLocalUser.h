// A local product user's RTC record: its audio wishes, its settings (a copy of the client's) and its
// rooms, by name compared without ASCII case. The room table's read-write lock exists for the audio
// threads that look rooms up; the ticking thread inserts and removes.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "HAL/ReadWriteLock.h"
#include "RTCRoom.h"
#include "RTCSettings.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
class IRTCPlatform;

// Keeps every part of one room alive.
class FRTCRoomGuardian
{
public:
	TWeakRef<FRTCRoomGuardian> Self;
	TStrongPtr<FRTCRoomContext> Context;
	TStrongPtr<FRTCRoom> Room;
	TStrongPtr<FRTCAnalytics> Analytics;
	TStrongPtr<FRTCAudio> Audio;
	TStrongPtr<FRTCData> Data;
	TStrongPtr<FRTCStt> Stt;
	TStrongPtr<FRTCVideo> Video;
};

class FRTCLocalUser
{
public:
	FRTCLocalUser(const TWeakRef<IRTCPlatform>& InPlatform, QNV_ProductUserId InLocalUserId, uint64 InSessionId, const FRTCSettings& ClientSettings);
	// Takes every room's end hook out first, so that no conference end calls back into this user.
	~FRTCLocalUser();

	// The room of that name, made with all its parts when there is none.
	TStrongPtr<FRTCRoomGuardian> GetOrCreateRoom(const FString& RoomName);
	// Empty when the user has no such room.
	TStrongPtr<FRTCRoomGuardian> FindRoom(const FString& RoomName) const;
	// Removes the room from the table when it is idle: no end hook waiting and no subscriber left.
	// Only the removal takes the write lock.
	void RemoveIfIdle(const FRTCRoomGuardian& Guardian);
	// A copy of the room table, taken under its read lock.
	THashMap<FString, TStrongPtr<FRTCRoomGuardian>> SnapshotRooms() const;
	// Visits every room without the lock: only the ticking thread changes the table, and Visit
	// must not change it.
	template <typename TVisit>
	void VisitRoomsOnTickingThread(TVisit&& Visit) const
	{
		for (const auto& Entry : Rooms)
		{
			Visit(*Entry.Value);
		}
	}

	TWeakRef<FRTCLocalUser> Self;
	TWeakRef<IRTCPlatform> Platform;
	QNV_ProductUserId LocalUserId = nullptr;
	bool bPlatformAEC = true;
	FString InputDeviceId;
	float InputVolume = 50.0f;
	FString OutputDeviceId;
	float OutputVolume = 50.0f;
	uint64 SessionId = 0;
	FRTCSettings Settings;

private:
	mutable FReadWriteLock RoomsLock;
	THashMap<FString, TStrongPtr<FRTCRoomGuardian>> Rooms;
};
} // namespace Zelk::Farlink
