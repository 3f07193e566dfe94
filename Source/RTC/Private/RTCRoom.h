// One voice room of one local user and its parts: FRTCRoom (join bookkeeping and settings),
// FRTCRoomContext (the state the parts share: ids, participants, subscriber lists, the connected
// flag, the log context), the metrics record FRTCAnalytics and the media parts FRTCAudio, FRTCData,
// FRTCStt and FRTCVideo. The local user's FRTCRoomGuardian keeps every part alive; the parts reach
// each other through the context's plain back references, valid while the guardian lives.
//
// Threads: the ticking thread, but for the locked tables the audio threads read.
#pragma once

#include "CoreTypes.h"
#include "RTCRoomAudio.h"
#include "RTCRoomChannels.h"
#include "RTCRoomContext.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_rtc.h"

namespace Zelk::Farlink
{
// A join's or a leave's completion waiting for its answer.
struct FRTCPendingCompletion
{
	void* ClientData = nullptr;
	QNV_RTC_OnJoinRoomCallback Join = nullptr;
	QNV_RTC_OnLeaveRoomCallback Leave = nullptr;
};

// The answer of a block change: the application's result.
using FRTCBlockCompletion = TCallable<void(QNV_EResult)>;

// A room's join, its conference's events and its end, its participants' block states. Every
// callable handed out (to the library, the platform's broker, the core ticker) holds Self weakly
// and does nothing once the room is gone. Ticking thread only, which is the library's game thread.
class FRTCRoom
{
public:
	~FRTCRoom();

	// Hands the join to the library. Every outcome reaches Completion: at once when a join is
	// pending (9), the room is connected (11) or the library refuses (0x7FFFFFFF); else on a later
	// tick, with 0 when the conference connects or the mapped result of its end.
	void Join(const FString& ClientBaseUrl, const FString& ParticipantToken, QNV_ProductUserId ParticipantId, uint32 Flags,
		bool bManualAudioInput, bool bManualAudioOutput, void* ClientData, QNV_RTC_OnJoinRoomCallback Completion);
	// The room's share of the client tick: the periodic statistics of a connected room.
	void Tick();
	bool IsJoinPending() const { return PendingJoin.Join != nullptr; }
	// Whether the next tick has anything to do for this room.
	bool HasDueWork() const;

	// Sets the metrics record's region from the library's connection facts.
	void RefreshConnectionInfo();
	// Asks the library for the conference's statistics; Answer is dropped when the library cannot
	// be asked.
	void RequestConferenceStatistics(TCallable<void(uint64, uint64, TStrongPtr<LibRtc::IStatisticsReport>)> Answer);

	// The conference's events (the library passes its key first; the handlers ignore it).
	void ConferenceConnected();
	void ConferenceDisconnected();
	void ConferenceError(int32 LibRtcResult, const FString& ErrorDetails);
	void OnConferenceMigrationStarted(const FString& NewUrl);
	void OnConferenceMigrationFinished(int32 LibRtcResult);
	void OnConferenceForceReconnectRequested();
	void OnConnectionState(const LibRtc::FControlSecondaryState& State);
	void OnConferenceReconnectionStarted(int32 LibRtcResult);
	void OnConferenceReconnectionFinished(int32 LibRtcResult);
	void OnConferenceSignalingConnectionEstablished(const LibRtc::FConferenceEndInfo& Info);
	void ParticipantsConnected(const TArray<LibRtc::FJoinedParticipant>& Joined);
	void ParticipantsDisconnected(const TArray<FString>& Left);
	void OwnVideoFailed(int32 LibRtcResult);
	void OwnVideoMuteStateRemotelyChanged(bool bMuted);
	// The end of the conference, connected or not: completes what is pending and tells the
	// subscribers; the metrics record is ready for the next join afterwards.
	void ConferenceEnd(QNV_EResult Result, const FString& Details, int32 LibRtcResult, const FString& ErrorDetails);

	// Calls every subscriber of the kind with Info, over a copy of the list taken first (a
	// subscriber may add or remove subscriptions from inside).
	void NotifyParticipantStatus(QNV_RTC_ParticipantStatusChangedCallbackInfo& Info);
	void NotifyDisconnected(QNV_RTC_DisconnectedCallbackInfo& Info);
	void NotifyConnectionState(FRTCConnectionStateInfo& Info);

	// Forgets the participants and the own channels, and takes the block-list listeners off.
	void Close();

	// Asks the library to withhold or restore one participant's media; Completion gets the result
	// while the room lives (13007 at once for an unblock of a block-listed participant).
	void BlockParticipantPrivate(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked, FRTCBlockCompletion Completion);
	// Applies the participant's block-list state (unset counts as blocked).
	void ApplyBlockListStatus(const TStrongPtr<FRTCParticipant>& Participant);
	// Asks the platform whether the local account blocks the participant, then applies the answer.
	void QueryParticipantBlockStatusAndApply(const TStrongPtr<FRTCParticipant>& Participant);
	// A block-list change of some account: queries again for the target when it is a participant.
	void HandleBlockUpdate(QNV_ZelkAccountId LocalAccount, QNV_ZelkAccountId TargetAccount);
	// Registers the two block-list listeners (a local user with an account), and takes them off.
	void AddBlockListListeners();
	void RemoveBlockListListeners();

	TStrongPtr<FRTCRoomContext> Context;
	TWeakRef<FRTCRoom> Self;
	TWeakRef<IRTCPlatform> Platform;
	QNV_ZelkAccountId ZelkAccountId = nullptr;
	FSubscriptionId BlockListListenerId;
	FSubscriptionId IntegratedBlockListListenerId;
	FRTCPendingCompletion PendingJoin;
	FRTCPendingCompletion PendingLeave;
	// Run once by the conference end; set by each join.
	TCallable<void()> EndHook;
	bool bStatsPending = false;
	double LastStatsTime = 0.0;
	FRTCSettings Settings;
	// The platform's block query; tests put their own answer here.
	void (*BlockStatusQuery)(const TStrongPtr<IPlatformInterface>&, QNV_ZelkAccountId, QNV_ProductUserId, int32, TCallable<void(bool)>&&) =
		&QueryIntegratedPlatformBlockStatus;

private:
	void CompleteJoin(QNV_RTC_OnJoinRoomCallback Completion, void* ClientData, QNV_EResult Result) const;
	void OnBlockStatusQueried(const TStrongPtr<FRTCParticipant>& Participant, bool bBlocked);
	void OnBlockedAccountResolved(const FString& TargetText, QNV_ProductUserId Resolved, QNV_EResult Result);
	double Now() const;
	bool HasZelkAccount() const;
};
} // namespace Zelk::Farlink
