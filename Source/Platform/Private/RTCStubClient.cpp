/*
 * An RTC client that never joins a room: joins fail with QNV_NotImplemented and leaves with
 * QNV_NotFound. Joins are queued and answered from the next Tick or from Shutdown, while leaves
 * and audio updates are answered inside the call. The shared IRTCClient code here also keeps the
 * names of internally managed rooms and finds a platform's RTC client.
 */
#include "Logging/CoreLogChannels.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformInterface.h"
#include "Platform/RTCClientInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The stub sends no audio: every status change is accepted and answered at once.
class FRTCStubAudioClient final : public IRTCAudioClient
{
public:
	void UpdateSendingInRoom(QNV_ProductUserId, const FString&, QNV_ERTCAudioStatus Status, void* ClientData,
		QNV_RTCAudio_OnUpdateSendingCallback Completion) override
	{
		if (Completion)
		{
			QNV_RTCAudio_UpdateSendingCallbackInfo Info{};
			Info.ResultCode = QNV_Success;
			Info.ClientData = ClientData;
			Info.AudioStatus = Status;
			// Info lives on the stack, so the completion must copy what it wants to keep.
			Completion(&Info);
		}
	}
};
} // namespace

void IRTCClient::AddInternallyManagedRoom(const FString& RoomName)
{
	InternallyManagedRooms.Add(RoomName);
}

bool IRTCClient::RemoveInternallyManagedRoom(const FString& RoomName)
{
	return InternallyManagedRooms.RemoveSingle(RoomName);
}

bool IRTCClient::IsInternallyManagedRoom(const FString& RoomName) const
{
	return InternallyManagedRooms.Contains(RoomName);
}

TStrongPtr<IRTCClient> RTCClientOf(const IPlatformInterface& Platform)
{
	const TStrongPtr<IComponent> Component = Platform.GetRTC();
	IRTCClient* Client = dynamic_cast<IRTCClient*>(Component.Get());
	// The result shares ownership with the component, so the client stays alive while the caller
	// holds it. A missing component makes the cast give null too.
	return Client ? TStrongPtr<IRTCClient>(Component, Client) : TStrongPtr<IRTCClient>();
}

FRTCStubClient::FRTCStubClient()
	: Audio(MakeStrong<FRTCStubAudioClient>())
{
}

void FRTCStubClient::JoinRoomInternal(QNV_ProductUserId, const FString&, const FString&, const FString&, QNV_ProductUserId, uint32, bool, bool,
	void* ClientData, QNV_RTC_OnJoinRoomCallback Completion)
{
	// Without a completion there is nobody to answer, so nothing is queued.
	if (Completion)
	{
		DueJoins.Add(FDueAnswer{ClientData, Completion});
	}
}

void FRTCStubClient::Tick(float)
{
	AnswerDue();
}

void FRTCStubClient::Shutdown()
{
	// Joins still waiting get their answer now, so their callers can free the client data.
	AnswerDue();
}

void FRTCStubClient::AnswerDue()
{
	// Taken first: a completion may ask for another join, which waits for the next tick.
	const TArray<FDueAnswer> Due = std::move(DueJoins);
	// A moved-from array is not relied on to be empty; the reset makes sure no join is answered
	// twice.
	DueJoins.Reset();
	for (const FDueAnswer& Answer : Due)
	{
		QNV_RTC_JoinRoomCallbackInfo Info{};
		Info.ResultCode = QNV_NotImplemented;
		Info.ClientData = Answer.ClientData;
		Answer.Completion(&Info);
	}
}

void FRTCStubClient::LeaveRoomInternal(QNV_ProductUserId, const FString&, void* ClientData, QNV_RTC_OnLeaveRoomCallback Completion)
{
	// No join ever succeeds here, so no user holds a room.
	if (Completion)
	{
		QNV_RTC_LeaveRoomCallbackInfo Info{};
		Info.ResultCode = QNV_NotFound;
		Info.ClientData = ClientData;
		Completion(&Info);
	}
}

uint64 FRTCStubClient::AddNotifyDisconnectedInternal(QNV_ProductUserId, const FString&, void* ClientData, QNV_RTC_OnDisconnectedCallback Function)
{
	const uint64 Id = NewNotificationId();
	DisconnectNotifications.Add(FDisconnectEntry{Id, ClientData, Function});
	return Id;
}

void FRTCStubClient::RemoveNotifyDisconnected(uint64 Id)
{
	if (Id == 0)
	{
		QNV_LOG(LogQNVRTC, Warning, u"Attempted to remove a handler with an invalid notification id.");
		return;
	}
	// Ids are unique, so the search ends at the first match, before the shifted indexes matter. An
	// unknown id is ignored silently.
	for (int32 Index = 0; Index < DisconnectNotifications.Num(); ++Index)
	{
		if (DisconnectNotifications[Index].Id == Id)
		{
			DisconnectNotifications.RemoveAt(Index);
			return;
		}
	}
}
} // namespace Zelk::Farlink
