// FLobbyRtcRoom: the voice room of one lobby for one local product user. It joins the room through
// the platform's voice-room client, keeps it joined, rejoins after a drop or a failed join with a
// growing delay (5, 10, 15, ... seconds on the core ticker), leaves it when told to, and reports
// the changes of its connection to the callable it was made with. While the object lives its room
// is managed internally at the voice-room client, which refuses the application's own calls for it.
//
// While the lobby's owner holds the local member hard-muted, the room's sending is administratively
// off: set at once at the voice-room client when the room is there, and sent with every (re)join
// instead of the member's own choice until the mute is lifted.
//
// Ticking thread only. Held by the lobby record; while a join or a leave is outstanding the room
// also holds itself, so that the voice-room client's answer still finds it after its record went.
#pragma once

#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

class FCoreTicker;

namespace Zelk::Farlink
{
class IPlatformInterface;
class IRTCClient;

enum class ELobbyRtcRoomState : uint8
{
	Idle = 0,
	Joining = 1,
	Connected = 2,
	WaitingToRejoin = 3,
	Leaving = 4,
};

// The local voice options of a create or join, as the room uses them.
struct FLobbyRtcLocalOptions
{
	uint32 Flags = 0;
	bool bManualAudioInput = false;
	bool bManualAudioOutput = false;
	// Honoured only without manual input.
	bool bLocalAudioDeviceInputStartsMuted = false;
};

class FLobbyRtcRoom
{
public:
	using FConnectionChanged = TCallable<void(bool, QNV_EResult)>;

	// Makes the room (its name becomes internally managed) and sets its weak self-reference. Ticker
	// null: the process's core ticker.
	static TStrongPtr<FLobbyRtcRoom> Create(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId, const FString& RoomName,
		const FString& Token, const FString& ClientBaseUrl, const FLobbyRtcLocalOptions& Options, FConnectionChanged OnConnectionChanged,
		FCoreTicker* Ticker = nullptr);

	FLobbyRtcRoom(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId, const FString& RoomName, const FString& Token,
		const FString& ClientBaseUrl, const FLobbyRtcLocalOptions& Options, FConnectionChanged OnConnectionChanged, FCoreTicker* Ticker);
	virtual ~FLobbyRtcRoom();
	FLobbyRtcRoom(const FLobbyRtcRoom&) = delete;
	FLobbyRtcRoom& operator=(const FLobbyRtcRoom&) = delete;

	// Safe in every state: joins from Idle, records a join while leaving, cancels a pending leave
	// while joining.
	void Join();
	// Safe in every state; Reason reaches the application when the room was connected.
	void Leave(QNV_EResult Reason);
	// For the next join; each text is replaced only when it differs ignoring ASCII case.
	void UpdateCredentials(const FString& NewToken, const FString& NewClientBaseUrl);
	bool IsConnected() const { return State == ELobbyRtcRoomState::Connected; }
	// The local member's hard mute as the lobby service last stated it; a change reaches the
	// voice-room client at once while a join is outstanding or the room is connected.
	void SetHardMuted(bool bMuted);
	bool IsHardMuted() const { return bHardMuted; }

	ELobbyRtcRoomState GetState() const { return State; }
	const FString& GetRoomName() const { return RoomName; }
	const FString& GetToken() const { return Token; }
	const FString& GetClientBaseUrl() const { return ClientBaseUrl; }
	// The delay of the armed rejoin timer in seconds; unset when none is armed.
	TMaybe<float> GetRejoinDelay() const;

private:
	struct FRejoinBackoff
	{
		uint32 Attempts = 1;
		float BaseDelaySeconds = 5.0f;
		FDelegateId TickerHandle = 0;
	};
	// A request that arrived while the room was busy: a join, or a leave with its reason.
	struct FPendingRequest
	{
		bool bLeave = false;
		QNV_EResult Reason = QNV_Success;
	};

	void HandleJoinComplete(QNV_EResult Result);
	void HandleLeaveComplete();
	void HandleDisconnected(QNV_EResult Result);
	void ScheduleRejoin();
	void ClearRejoinBackoff();
	void SetState(ELobbyRtcRoomState NewState, QNV_EResult Result);
	// Asks the voice-room client for the sending status the room stands at now.
	void UpdateSending(const TStrongPtr<IRTCClient>& Rtc) const;
	bool IsPendingJoin() const { return PendingRequest.HasValue() && !PendingRequest.Get().bLeave; }
	bool IsPendingLeave() const { return PendingRequest.HasValue() && PendingRequest.Get().bLeave; }

	TWeakRef<FLobbyRtcRoom> WeakSelf;
	TWeakRef<IPlatformInterface> Platform;
	QNV_ProductUserId LocalUserId = nullptr;
	FString RoomName;
	FString Token;
	FString ClientBaseUrl;
	FLobbyRtcLocalOptions Options;
	FConnectionChanged OnConnectionChanged;
	ELobbyRtcRoomState State = ELobbyRtcRoomState::Idle;
	bool bHardMuted = false;
	TMaybe<FPendingRequest> PendingRequest;
	TStrongPtr<FLobbyRtcRoom> KeepAlive;
	TCallable<void(QNV_EResult)> OnDisconnected;
	uint64 DisconnectNotificationId = 0;
	TMaybe<FRejoinBackoff> RejoinBackoff;
	FCoreTicker* Ticker = nullptr;
};
} // namespace Zelk::Farlink
