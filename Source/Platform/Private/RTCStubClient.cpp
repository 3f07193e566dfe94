#include "Logging/CoreLogChannels.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformInterface.h"
#include "Platform/RTCClient.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The stub sends no audio: every status change is accepted and answered at once.
class FRTCStubAudioClient final : public FRTCAudioClient
{
public:
	void UpdateSendingInternal(QNV_ProductUserId, const FString&, ERTCAudioStatus, void* ClientData, FRTCResultFunction Completion) override
	{
		if (Completion)
		{
			const FRTCResultInfo Info{QNV_Success, ClientData};
			Completion(&Info);
		}
	}
};
} // namespace

void FRTCClient::AddInternallyManagedRoom(const FString& RoomName)
{
	InternallyManagedRooms.Add(RoomName);
}

void FRTCClient::RemoveInternallyManagedRoom(const FString& RoomName)
{
	InternallyManagedRooms.RemoveSingle(RoomName);
}

bool FRTCClient::IsInternallyManagedRoom(const FString& RoomName) const
{
	return InternallyManagedRooms.Contains(RoomName);
}

TStrongPtr<FRTCClient> RTCClientOf(const IPlatformInterface& Platform)
{
	const TStrongPtr<IComponent> Component = Platform.GetRTC();
	FRTCClient* Client = dynamic_cast<FRTCClient*>(Component.Get());
	return Client ? TStrongPtr<FRTCClient>(Component, Client) : TStrongPtr<FRTCClient>();
}

FRTCStubClient::FRTCStubClient()
	: Audio(MakeStrong<FRTCStubAudioClient>())
{
}

void FRTCStubClient::JoinRoomInternal(QNV_ProductUserId, const FString&, const FString&, const FString&, QNV_ProductUserId, uint32, bool, bool,
	void* ClientData, FRTCResultFunction Completion, bool)
{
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
	AnswerDue();
}

void FRTCStubClient::AnswerDue()
{
	// Taken first: a completion may ask for another join, which waits for the next tick.
	const TArray<FDueAnswer> Due = std::move(DueJoins);
	DueJoins.Reset();
	for (const FDueAnswer& Answer : Due)
	{
		const FRTCResultInfo Info{QNV_NotImplemented, Answer.ClientData};
		Answer.Completion(&Info);
	}
}

void FRTCStubClient::LeaveRoomInternal(QNV_ProductUserId, const FString&, void* ClientData, FRTCResultFunction Completion)
{
	// No join ever succeeds here, so no user holds a room.
	if (Completion)
	{
		const FRTCResultInfo Info{QNV_NotFound, ClientData};
		Completion(&Info);
	}
}

uint64 FRTCStubClient::AddNotifyDisconnectedInternal(QNV_ProductUserId, const FString&, void* ClientData, FRTCResultFunction Function)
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
