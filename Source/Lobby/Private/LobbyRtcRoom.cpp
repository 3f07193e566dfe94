/*
 * Keeps one user's voice room joined through a state machine: Idle, Joining, Connected, Leaving
 * and WaitingToRejoin. Join and Leave start asynchronous requests; a call that conflicts with the
 * request under way is parked in PendingRequest and run by its completion. A failed join or a lost
 * connection schedules a retry with a growing delay, unless the result ends the attempts and leads
 * to Leave. Request callbacks hold the room weakly, while KeepAlive holds it strongly until the
 * request completes. Rooms must be made through Create, because that self-reference depends on the
 * WeakSelf it sets.
 */
#include "Lobby/LobbyRtcRoom.h"

#include "Misc/CoreTicker.h"
#include "Platform/PlatformInterface.h"
#include "Platform/RTCClientInterface.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Results the voice-room client may give before its final one.
bool IsNotFinal(int32 Result)
{
	return Result == QNV_OperationWillRetry || Result == QNV_Auth_PinGrantCode || Result == QNV_Auth_MFARequired;
}

bool IsPermissionResult(QNV_EResult Result)
{
	return Result >= 18000 && Result <= 18999;
}

// Kicked, banned or a permission result: the room gives up until it is joined anew.
bool EndsAttempts(QNV_EResult Result)
{
	return Result == QNV_RTC_UserKicked || Result == QNV_RTC_UserBanned || IsPermissionResult(Result);
}

// The client data of a join or a leave: a callable holding the room weakly, freed with the final
// result.
using FRoomCompletion = TCallable<void(QNV_EResult)>;

// A join's and a leave's completion alike: both records begin with the result and the client data.
template <typename FInfo>
void QNV_CALL OnRoomRequestComplete(const FInfo* Info)
{
	// A result that is not final must leave the completion allocated, since the same client data
	// comes back with the final one.
	if (!Info || IsNotFinal(Info->ResultCode))
	{
		return;
	}
	FRoomCompletion* Completion = static_cast<FRoomCompletion*>(Info->ClientData);
	if (Completion)
	{
		// Invoked and freed even if the room is gone; the callable then finds its weak reference
		// empty and does nothing.
		Completion->Invoke(static_cast<QNV_EResult>(Info->ResultCode));
		delete Completion;
	}
}

// Unlike a request's completion, the client data here is a member of the room and may be used for
// several disconnections, so it is not freed.
void QNV_CALL OnRoomDisconnected(const QNV_RTC_DisconnectedCallbackInfo* Info)
{
	if (!Info || IsNotFinal(Info->ResultCode) || !Info->ClientData)
	{
		return;
	}
	static_cast<TCallable<void(QNV_EResult)>*>(Info->ClientData)->Invoke(static_cast<QNV_EResult>(Info->ResultCode));
}
} // namespace

TStrongPtr<FLobbyRtcRoom> FLobbyRtcRoom::Create(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId LocalUserId,
	const FString& RoomName, const FString& Token, const FString& ClientBaseUrl, const FLobbyRtcLocalOptions& Options,
	FConnectionChanged OnConnectionChanged, FCoreTicker* Ticker)
{
	TStrongPtr<FLobbyRtcRoom> Room =
		MakeStrong<FLobbyRtcRoom>(Platform, LocalUserId, RoomName, Token, ClientBaseUrl, Options, std::move(OnConnectionChanged), Ticker);
	// Cannot be done in the constructor, where no strong pointer to the object exists yet.
	Room->WeakSelf = Room;
	return Room;
}

FLobbyRtcRoom::FLobbyRtcRoom(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ProductUserId InLocalUserId, const FString& InRoomName,
	const FString& InToken, const FString& InClientBaseUrl, const FLobbyRtcLocalOptions& InOptions, FConnectionChanged InOnConnectionChanged,
	FCoreTicker* InTicker)
	: Platform(InPlatform)
	, LocalUserId(InLocalUserId)
	, RoomName(InRoomName)
	, Token(InToken)
	, ClientBaseUrl(InClientBaseUrl)
	, Options(InOptions)
	, OnConnectionChanged(std::move(InOnConnectionChanged))
	, Ticker(InTicker ? InTicker : FCoreTicker::GetCoreTicker())
{
	// Starting muted applies only to input taken from the device: with manual audio input the
	// option is turned off, and UpdateSending then starts as enabled.
	Options.bLocalAudioDeviceInputStartsMuted = Options.bLocalAudioDeviceInputStartsMuted && !Options.bManualAudioInput;
	// Captures the bare object, which is why the notification has to be removed before the room is
	// destroyed.
	OnDisconnected = [this](QNV_EResult Result) { HandleDisconnected(Result); };
	if (InPlatform)
	{
		if (const TStrongPtr<IRTCClient> Rtc = RTCClientOf(*InPlatform))
		{
			Rtc->AddInternallyManagedRoom(RoomName);
		}
	}
}

FLobbyRtcRoom::~FLobbyRtcRoom()
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		if (const TStrongPtr<IRTCClient> Rtc = RTCClientOf(*Pinned))
		{
			// The notification's client data is this object: it must not outlive it.
			if (DisconnectNotificationId != 0)
			{
				Rtc->RemoveNotifyDisconnected(DisconnectNotificationId);
			}
			Rtc->RemoveInternallyManagedRoom(RoomName);
		}
	}
	DisconnectNotificationId = 0;
	ClearRejoinBackoff();
}

// Starts a request only from Idle. In the other states it cancels a queued leave, queues itself
// behind a running leave, or does nothing.
void FLobbyRtcRoom::Join()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	switch (State)
	{
	case ELobbyRtcRoomState::Joining:
		// The join under way already gives the caller what it wants, so dropping the queued leave
		// is enough.
		if (IsPendingLeave())
		{
			PendingRequest.Unset();
		}
		return;
	case ELobbyRtcRoomState::Leaving:
		// HandleLeaveComplete runs this join; the reason is a placeholder, as only a queued leave
		// uses it.
		PendingRequest = FPendingRequest{false, QNV_Success};
		return;
	case ELobbyRtcRoomState::Connected:
	case ELobbyRtcRoomState::WaitingToRejoin:
		return;
	case ELobbyRtcRoomState::Idle:
		break;
	}
	const TStrongPtr<IRTCClient> Rtc = RTCClientOf(*Pinned);
	if (!Rtc)
	{
		return;
	}
	if (IsPendingJoin())
	{
		PendingRequest.Unset();
	}
	// Without this a room released by its holder during the request would be destroyed, and a
	// leave queued behind the join would never run.
	KeepAlive = WeakSelf.Acquire();
	State = ELobbyRtcRoomState::Joining;
	// The registration survives failed joins and lost connections, so a rejoin reuses it; Leave
	// sets the id back to 0.
	if (DisconnectNotificationId == 0)
	{
		DisconnectNotificationId = Rtc->AddNotifyDisconnectedInternal(LocalUserId, RoomName, &OnDisconnected, &OnRoomDisconnected);
	}
	UpdateSending(Rtc);
	const TWeakRef<FLobbyRtcRoom> Weak = WeakSelf;
	FRoomCompletion* Completion = new FRoomCompletion([Weak](QNV_EResult Result) {
		if (const TStrongPtr<FLobbyRtcRoom> Room = Weak.Acquire())
		{
			Room->HandleJoinComplete(Result);
		}
	});
	Rtc->JoinRoomInternal(LocalUserId, RoomName, ClientBaseUrl, Token, nullptr, Options.Flags, Options.bManualAudioInput,
		Options.bManualAudioOutput, Completion, &OnRoomRequestComplete<QNV_RTC_JoinRoomCallbackInfo>);
}

void FLobbyRtcRoom::HandleJoinComplete(QNV_EResult Result)
{
	// Held until the end: a leave run from here may release the last other reference.
	const TStrongPtr<FLobbyRtcRoom> Self = WeakSelf.Acquire();
	if (Result != QNV_Success)
	{
		// The state must move off Joining before Leave is called, because Leave would otherwise
		// only queue itself behind a join that has already finished.
		SetState(ELobbyRtcRoomState::WaitingToRejoin, Result);
		if (EndsAttempts(Result))
		{
			Leave(Result);
			return;
		}
		// The first failure finds no backoff and lets ScheduleRejoin create it; each further
		// failure lengthens the delay by one base step.
		if (RejoinBackoff.HasValue())
		{
			++RejoinBackoff.Get().Attempts;
		}
	}
	else
	{
		SetState(ELobbyRtcRoomState::Connected, QNV_Success);
		ClearRejoinBackoff();
	}
	if (IsPendingLeave())
	{
		// Copied before the request is unset, since Leave still needs it. A queued leave takes
		// precedence over a rejoin.
		const QNV_EResult Reason = PendingRequest.Get().Reason;
		PendingRequest.Unset();
		Leave(Reason);
		return;
	}
	if (State == ELobbyRtcRoomState::WaitingToRejoin)
	{
		ScheduleRejoin();
	}
	KeepAlive.Reset();
}

void FLobbyRtcRoom::HandleDisconnected(QNV_EResult Result)
{
	if (State != ELobbyRtcRoomState::Connected)
	{
		return;
	}
	// A disconnection reported as success is treated as a deliberate end, so it leads to a leave
	// and not to a rejoin.
	if (Result == QNV_Success || EndsAttempts(Result))
	{
		Leave(Result);
		return;
	}
	SetState(ELobbyRtcRoomState::WaitingToRejoin, Result);
	ScheduleRejoin();
}

void FLobbyRtcRoom::ScheduleRejoin()
{
	if (!RejoinBackoff.HasValue())
	{
		RejoinBackoff = FRejoinBackoff();
	}
	if (!Ticker)
	{
		return;
	}
	FRejoinBackoff& Backoff = RejoinBackoff.Get();
	if (Backoff.TickerHandle != 0)
	{
		Ticker->RemoveTicker(Backoff.TickerHandle);
	}
	const TWeakRef<FLobbyRtcRoom> Weak = WeakSelf;
	Backoff.TickerHandle = Ticker->AddTicker(TCallable<bool(float)>([Weak](float) {
		const TStrongPtr<FLobbyRtcRoom> Room = Weak.Acquire();
		if (!Room)
		{
			return false;
		}
		// The ticker entry is finishing, so its handle is forgotten before Join can lead to
		// another schedule. The backoff itself stays, and with it the count of attempts.
		if (Room->RejoinBackoff.HasValue())
		{
			Room->RejoinBackoff.Get().TickerHandle = 0;
		}
		if (Room->State == ELobbyRtcRoomState::WaitingToRejoin)
		{
			// Join does nothing while the state is WaitingToRejoin, so the room has to be Idle
			// first.
			Room->State = ELobbyRtcRoomState::Idle;
			Room->Join();
		}
		return false;
	}),
		Backoff.BaseDelaySeconds * static_cast<float>(Backoff.Attempts));
}

void FLobbyRtcRoom::ClearRejoinBackoff()
{
	if (RejoinBackoff.HasValue() && RejoinBackoff.Get().TickerHandle != 0 && Ticker)
	{
		Ticker->RemoveTicker(RejoinBackoff.Get().TickerHandle);
	}
	RejoinBackoff.Unset();
}

// Gives the full delay of the scheduled retry, not the time left: at 3 attempts it is three times
// the base delay. Empty when no retry is scheduled.
TMaybe<float> FLobbyRtcRoom::GetRejoinDelay() const
{
	if (!RejoinBackoff.HasValue() || RejoinBackoff.Get().TickerHandle == 0)
	{
		return TMaybe<float>();
	}
	return TMaybe<float>(RejoinBackoff.Get().BaseDelaySeconds * static_cast<float>(RejoinBackoff.Get().Attempts));
}

void FLobbyRtcRoom::Leave(QNV_EResult Reason)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// Done before the state is examined, so a leave cancels a scheduled retry whatever happens
	// next.
	ClearRejoinBackoff();
	switch (State)
	{
	case ELobbyRtcRoomState::Joining:
		// The first leave's reason is kept; repeated calls during the same join do not replace it.
		if (!IsPendingLeave())
		{
			PendingRequest = FPendingRequest{true, Reason};
		}
		return;
	case ELobbyRtcRoomState::Idle:
	case ELobbyRtcRoomState::Leaving:
		if (IsPendingJoin())
		{
			PendingRequest.Unset();
		}
		return;
	case ELobbyRtcRoomState::Connected:
	case ELobbyRtcRoomState::WaitingToRejoin:
		break;
	}
	const TStrongPtr<IRTCClient> Rtc = RTCClientOf(*Pinned);
	if (Rtc && DisconnectNotificationId != 0)
	{
		// Removed before the leave is requested, so the room's own departure is not reported back
		// as a lost connection.
		Rtc->RemoveNotifyDisconnected(DisconnectNotificationId);
	}
	DisconnectNotificationId = 0;
	if (IsPendingLeave())
	{
		PendingRequest.Unset();
	}
	KeepAlive = WeakSelf.Acquire();
	SetState(ELobbyRtcRoomState::Leaving, Reason);
	if (!Rtc)
	{
		// With no client there will be no callback, so the leave is completed here to bring the
		// room back to Idle.
		HandleLeaveComplete();
		return;
	}
	const TWeakRef<FLobbyRtcRoom> Weak = WeakSelf;
	FRoomCompletion* Completion = new FRoomCompletion([Weak](QNV_EResult) {
		if (const TStrongPtr<FLobbyRtcRoom> Room = Weak.Acquire())
		{
			Room->HandleLeaveComplete();
		}
	});
	Rtc->LeaveRoomInternal(LocalUserId, RoomName, Completion, &OnRoomRequestComplete<QNV_RTC_LeaveRoomCallbackInfo>);
}

// Any final result of the leave ends in Idle, whether it succeeded or not. Self keeps the room
// valid while KeepAlive, possibly the last reference, is released.
void FLobbyRtcRoom::HandleLeaveComplete()
{
	const TStrongPtr<FLobbyRtcRoom> Self = WeakSelf.Acquire();
	State = ELobbyRtcRoomState::Idle;
	if (IsPendingJoin())
	{
		PendingRequest.Unset();
		Join();
	}
	else
	{
		KeepAlive.Reset();
	}
}

void FLobbyRtcRoom::UpdateSending(const TStrongPtr<IRTCClient>& Rtc) const
{
	const TStrongPtr<IRTCAudioClient> Audio = Rtc ? Rtc->GetAudioClient() : TStrongPtr<IRTCAudioClient>();
	if (!Audio)
	{
		return;
	}
	// The hard mute outranks the member's own choice: a rejoin must not turn the sending back on.
	QNV_ERTCAudioStatus Status = Options.bLocalAudioDeviceInputStartsMuted ? QNV_RTCAS_Disabled : QNV_RTCAS_Enabled;
	if (bHardMuted)
	{
		Status = QNV_RTCAS_AdminDisabled;
	}
	Audio->UpdateSendingInRoom(LocalUserId, RoomName, Status, nullptr, nullptr);
}

void FLobbyRtcRoom::SetHardMuted(bool bMuted)
{
	if (bMuted == bHardMuted)
	{
		return;
	}
	bHardMuted = bMuted;
	// Idle, waiting to rejoin or leaving: the voice-room client holds no room for the user now, and
	// the next join sends the status.
	if (State != ELobbyRtcRoomState::Joining && State != ELobbyRtcRoomState::Connected)
	{
		return;
	}
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		UpdateSending(RTCClientOf(*Pinned));
	}
}

// Only stores the values: a running connection is untouched, and the next join or rejoin uses
// them.
void FLobbyRtcRoom::UpdateCredentials(const FString& NewToken, const FString& NewClientBaseUrl)
{
	if (!(Token == NewToken))
	{
		Token = NewToken;
	}
	if (!(ClientBaseUrl == NewClientBaseUrl))
	{
		ClientBaseUrl = NewClientBaseUrl;
	}
}

void FLobbyRtcRoom::SetState(ELobbyRtcRoomState NewState, QNV_EResult Result)
{
	if (NewState == State)
	{
		return;
	}
	const ELobbyRtcRoomState OldState = State;
	// Assigned before the callback runs, so a callback that calls back into the room meets the new
	// state.
	State = NewState;
	if (!OnConnectionChanged.IsSet())
	{
		return;
	}
	if (OldState == ELobbyRtcRoomState::Joining && NewState == ELobbyRtcRoomState::Connected)
	{
		OnConnectionChanged.Invoke(true, Result);
	}
	else if (OldState == ELobbyRtcRoomState::Connected
			 && (NewState == ELobbyRtcRoomState::WaitingToRejoin || NewState == ELobbyRtcRoomState::Leaving))
	{
		OnConnectionChanged.Invoke(false, Result);
	}
	else if (NewState == ELobbyRtcRoomState::Leaving && IsPermissionResult(Result))
	{
		// Reports a join refused for permission, though the room was never connected. Such a
		// result, 18000 for example, first moves Joining to WaitingToRejoin silently, then Leave
		// brings it here. From Connected the branch above already applies, so it is reported once.
		OnConnectionChanged.Invoke(false, Result);
	}
}
} // namespace Zelk::Farlink
