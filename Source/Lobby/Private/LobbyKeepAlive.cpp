// Keeping a local user's lobbies alive: the heartbeat of each lobby with its back-off, the recovery
// that re-creates, as its owner, a lobby the service lost, and the restore that rejoins every lobby
// once the user's lobby connection is back and pushes the local state to it again. What fails for
// good removes the lobby and tells the members' subscribers the user is gone.
#include "Json/JsonWriter.h"
#include "Lobby/LobbyClient.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ApiUsageMetric.h"

#include <algorithm>

namespace Zelk::Farlink
{
// Runs a lobby's upkeep as pairs of request and completion. The sender counts the request in
// RequestsInFlight, and the completion looks the record up again by user and lobby id, since the
// lobby may have gone meanwhile. FLobbyKeepAlive holds the shared state: the failure counts, and
// LastHeartbeatTime, which also acts as a schedule when it is backdated. A not-found answer can
// put a record in NeedsRecovery, and Recover then re-creates the lobby or falls back to
// RestoreLobby. A successful rejoin goes through PushRestoredState and CompleteRestoreRequest to
// FinishRestore, which makes the record active again.
void FLobbyClient::ScheduleAfterRecoveryWait(FLobbyDetails& Record) const
{
	FLobbyKeepAlive& KeepAlive = Record.GetKeepAlive();
	// The stamp is set in the past so that one full interval after it ends RecoveryWaitTimeSecs
	// from now. With an interval of 30 and a wait of 5 it lies 25 seconds back, so the interval
	// runs out in 5 seconds.
	KeepAlive.LastHeartbeatTime = GetCurrentTime() - (KeepAlive.HeartbeatIntervalSecs - KeepAlive.RecoveryWaitTimeSecs);
}

// Changes the state and starts the recovery wait together, and only on entry to NeedsRecovery, so
// a repeated not-found answer does not push the wait further out.
void FLobbyClient::MarkForRecovery(FLobbyDetails& Record)
{
	if (Record.GetRecoveryState() != ELobbyRecordState::NeedsRecovery)
	{
		Record.SetRecoveryState(ELobbyRecordState::NeedsRecovery);
		ScheduleAfterRecoveryWait(Record);
	}
}

void FLobbyClient::SendHeartbeat(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	if (!CheckThrottle(u"HeartbeatLobby", true))
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Lobby, FString(ComponentName), FString(HeartbeatApiName), EApiUsageKind::Throttled);
		// A throttled heartbeat is not sent and does not count as a failure. Stamping the current
		// time puts the next one off by a whole interval.
		KeepAlive.LastHeartbeatTime = GetCurrentTime();
		return;
	}
	// Stays set until OnHeartbeatComplete clears it, whatever the result.
	KeepAlive.bHeartbeatPending = true;
	++KeepAlive.RequestsInFlight;
	const TStrongPtr<FLobbyHeartbeatRequest> Request = MakeStrong<FLobbyHeartbeatRequest>();
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	Request->LobbyId = Record->GetLobbyId();
	// The callback holds the client weakly and the lobby by id alone, so a request in flight keeps
	// neither of them alive. The other requests here follow the same pattern.
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnHeartbeatComplete(LocalUserId, LobbyId, ResultOf(Outcome));
		}
	});
}

// Settles the in-flight count, then either clears the failure streak or brings the next heartbeat
// closer. The lobby is removed on a wrong lock or once the streak exceeds its allowance.
void FLobbyClient::OnHeartbeatComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		return;
	}
	RecordUsage(HeartbeatApiName, Result);
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.bHeartbeatPending = false;
	// Records are found by id, so an answer could reach a record that never counted its request;
	// the floor of zero keeps the count from going negative.
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	const double Now = GetCurrentTime();
	if (Result == QNV_Success)
	{
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		return;
	}
	if (Result == QNV_NotFound)
	{
		MarkForRecovery(*Record);
	}
	else
	{
		// 3 x failures² seconds, at least 5 and at most one interval (the lower bound wins).
		const double Failures = static_cast<double>(KeepAlive.ConsecutiveFailures);
		// ConsecutiveFailures does not yet include this failure. With an interval of 30, counts of
		// 0 to 4 give 0, 3, 12, 27 and 48 from the square, and so delays of 5, 5, 12, 27 and 30
		// seconds.
		const double Delay = std::max(std::min(3.0 * Failures * Failures, KeepAlive.HeartbeatIntervalSecs), 5.0);
		QNV_LOG(LogQNVLobby, Verbose, u"Heartbeat retry in %0.2f secs", Delay);
		// Backdated so that the interval runs out Delay seconds from now. When the interval is
		// under 5 the stamp lies in the future: an interval of 3 with a delay of 5 gives Now + 2.
		KeepAlive.LastHeartbeatTime = Now - (KeepAlive.HeartbeatIntervalSecs - Delay);
	}
	// Counted after the delay is worked out, and for a not-found answer too, so a lobby just
	// marked for recovery can still be removed below.
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	// A wrong lock ends the lobby at the first refusal, whatever the streak. The recovery and
	// restore paths instead drop the lock and try again.
	if (Result == QNV_Lobby_InvalidLock)
	{
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::InvalidLock);
		return;
	}
	// The allowance must be exceeded, not just reached: with 3 allowed, the fourth failure in a
	// row removes the lobby.
	if (KeepAlive.ConsecutiveFailures > KeepAlive.NumConsecutiveFailuresAllowed)
	{
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::HeartbeatFailure);
	}
}

// Chooses by the local user's role. A user who is not the owner only rejoins through RestoreLobby,
// while the owner sends the settings, attributes and member data held locally so that the lobby
// can be built again from them. An owner's record that fails the checks below is removed without
// any request.
void FLobbyClient::Recover(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		QNV_LOG(LogQNVLobby, Log, u"Recovering lobby for %s to lobby %s", *UserText, *Record->GetLobbyId());
		RestoreLobby(LocalUserId, Record);
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Recovering lobby as owner for %s to lobby %s", *UserText, *Record->GetLobbyId());
	if (!Record->IsMember(LocalUserId))
	{
		RecordUsage(RecoverApiName, QNV_UnexpectedError);
		RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::RecoverFailure_NotAMember);
		return;
	}
	// The level is tested as a number so that a value outside 0 to 2 is caught before the settings
	// are written into the request.
	const int32 Level = static_cast<int32>(Record->GetSettings().PermissionLevel);
	if (Level < 0 || Level > 2)
	{
		RecordUsage(RecoverApiName, QNV_UnexpectedError);
		RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::RecoverFailure_LobbyPermissions);
		return;
	}
	const TStrongPtr<FLobbyRecoverRequest> Request = MakeStrong<FLobbyRecoverRequest>();
	// With no lock the field is sent empty, which is also what the retry after a refused lock
	// sends.
	Request->Lock = Record->HasLock() ? Record->GetLock().Get() : FString();
	Request->LobbyId = Record->GetLobbyId();
	WriteLobbySettingsOptions(Record->GetSettings(), Request->Options);
	Request->LobbyData = AttributesToJsonValue(Record->GetSettings().Attributes);
	{
		// {"memberData": {"<puid>": {"data": {...}}, ...}}
		FJsonWriter Writer;
		Writer.BeginObject();
		Writer.WriteKey(FString(u"memberData"));
		Writer.BeginObject();
		for (const QNV_ProductUserId Member : Record->GetMemberOrder())
		{
			const TStrongPtr<FLobbyMember> MemberRecord = Record->FindMember(Member);
			Writer.WriteKey(ProductUserIdToString(Member));
			Writer.BeginObject();
			// A member listed in the order but without a record still gets its key, with an empty
			// attribute map as its data.
			WriteAttributesJson(Writer, TMaybe<FString>(FString(u"data")), MemberRecord ? MemberRecord->GetAttributes() : FAttributeMap());
			Writer.EndObject();
		}
		Writer.EndObject();
		Writer.EndObject();
		FString Text;
		Writer.TakeOutput(Text);
		// The request holds a JSON value rather than text, so the finished text is parsed back
		// into it.
		ParseJsonText(Text, Request->MemberData);
	}
	++Record->GetKeepAlive().RequestsInFlight;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnRecoverComplete(LocalUserId, LobbyId, Outcome);
		}
	});
}

// Takes both success and "already exists" as recovered. Of the failures, a cancelled request keeps
// the record, a refused lock leads to another attempt without it, and the rest remove the lobby.
void FLobbyClient::OnRecoverComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome)
{
	const QNV_EResult Result = ResultOf(Outcome);
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby missing: Recover as owner interrupted and unhandled. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		RecordUsage(RecoverApiName, Result);
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result == QNV_Success || Result == QNV_Lobby_LobbyAlreadyExists)
	{
		const double Now = GetCurrentTime();
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		// The restore streak is cleared as well, so a later restore starts with its full
		// allowance.
		KeepAlive.RestoreFailures = 0;
		if (Result == QNV_Lobby_LobbyAlreadyExists)
		{
			QNV_LOG(LogQNVLobby, Log, u"Lobby already exists during recovery. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		}
		else
		{
			QNV_LOG(LogQNVLobby, Log, u"Lobby recovered. UserId: %s LobbyId: %s", *UserText, *LobbyId);
			// The response is read on plain success alone; when the lobby already exists, the
			// local record is kept as it stands. GetIf<0>() is dereferenced unchecked, which
			// relies on success meaning that a response is held.
			const FLobbyInfoResponse* Info = dynamic_cast<const FLobbyInfoResponse*>(Outcome.GetIf<0>()->Get());
			if (Info)
			{
				ApplyLobbyDocument(Info->Document, *Record, ELobbyDocumentSource::Recovered);
			}
		}
		// Set after the document has been applied, so the record becomes active with its recovered
		// contents.
		Record->SetRecoveryState(ELobbyRecordState::Active);
		if (Result == QNV_Success)
		{
			PublishPresenceLobby(LocalUserId, *Record);
		}
		// Recorded as success even when the answer was that the lobby already exists.
		RecordUsage(RecoverApiName, QNV_Success);
		if (const TStrongPtr<FLobbyRtcRoom> Room = Record->GetRtcRoom(); Room && !Room->IsConnected())
		{
			Room->Join();
		}
		return;
	}
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	// Matters for a cancelled request, whose record stays and needs a time for its next attempt.
	ScheduleAfterRecoveryWait(*Record);
	QNV_LOG(LogQNVLobby, Warning, u"Unable to recover lobby. UserId: %s LobbyId: %s Result: %s", *UserText, *LobbyId, *ResultCodeToString(Result));
	RecordUsage(RecoverApiName, Result);
	if (Result == QNV_Canceled)
	{
		return;
	}
	if (Result == QNV_Lobby_InvalidLock)
	{
		// Cleared before the retry, since the same lock would otherwise be sent again.
		Record->ClearLock();
		Recover(LocalUserId, Record);
		return;
	}
	RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RecoverFailure_BadResponse);
}

// Follows the user's connection through its changes: Retrying marks the lobbies and stops their
// rooms, Connected rejoins the marked ones, and NotConnected gives the lobbies up. A call that
// reports no change does nothing.
void FLobbyClient::OnConnectionStateChanged(QNV_ProductUserId LocalUserId, ELobbyConnectionState NewState, ELobbyConnectionState OldState)
{
	if (NewState == OldState)
	{
		return;
	}
	const THashMap<FString, TStrongPtr<FLobbyDetails>>* Lobbies = LobbiesByUser.Find(LocalUserId);
	// The records are copied out first because removing a lobby changes the map, which must not
	// happen while it is being walked. The strong pointers also keep each record alive through its
	// turn in the loops.
	TArray<TStrongPtr<FLobbyDetails>> Records;
	if (Lobbies)
	{
		for (const auto& Entry : *Lobbies)
		{
			Records.Add(Entry.Value);
		}
	}
	switch (NewState)
	{
	case ELobbyConnectionState::Retrying:
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			// A lobby being left or destroyed is not rejoined: its leave or destroy decides its end,
			// and a restore would bring back a lobby that the service has just let go.
			const ELobbyRecordState State = Record->GetRecoveryState();
			if (Record->GetLocalUserId() == LocalUserId && State != ELobbyRecordState::Leaving && State != ELobbyRecordState::Destroying)
			{
				Record->SetRecoveryState(ELobbyRecordState::Restoring);
				// Cleared so that the coming restore starts as one that has not yet pushed its
				// state.
				Record->GetKeepAlive().bRestorePushed = false;
			}
			// The room is joined again once the lobby is restored.
			StopLobbyRtcRoom(*Record);
		}
		break;
	case ELobbyConnectionState::Connected:
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			// Lobbies that were not marked Restoring are left alone. The lookup confirms that the
			// copied pointer is still the listed record, in case an earlier turn of the loop
			// removed or replaced it.
			if (Record->GetRecoveryState() == ELobbyRecordState::Restoring && FindLobby(LocalUserId, Record->GetLobbyId()).Get() == Record.Get())
			{
				RestoreLobby(LocalUserId, Record);
			}
		}
		break;
	case ELobbyConnectionState::NotConnected:
		// Covers both a user with no entry in the map and one whose entry is empty. With no record
		// to go through, the clean-up is done for the user as a whole.
		if (Records.Num() == 0)
		{
			RemoveUserLobbies(LocalUserId, ELobbyConnectionCloseReason::ConnectionFailure);
			break;
		}
		for (const TStrongPtr<FLobbyDetails>& Record : Records)
		{
			const ELobbyRecordState State = Record->GetRecoveryState();
			// A lobby already being left or destroyed is skipped here too, so that its own request
			// decides how it ends.
			if (State != ELobbyRecordState::Leaving && State != ELobbyRecordState::Destroying)
			{
				RemoveLobbyAndNotify(LocalUserId, Record->GetLobbyId(), ELobbyConnectionCloseReason::ConnectionFailure);
			}
		}
		break;
	case ELobbyConnectionState::Connecting:
		break;
	}
}

// Rejoins by lobby id, with the lock if there is one. It serves both the return of the connection
// and a recovery by a user who is not the owner; the answer goes to OnRestoreComplete.
void FLobbyClient::RestoreLobby(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	QNV_LOG(LogQNVLobby, Log, u"Restoring connection for %s to lobby %s", *AbbreviateProductUserId(LocalUserId), *Record->GetLobbyId());
	const TStrongPtr<FLobbyJoinRequest> Request = MakeStrong<FLobbyJoinRequest>(false);
	if (Record->HasLock())
	{
		Request->Lock = Record->GetLock().Get();
	}
	Request->LobbyId = Record->GetLobbyId();
	++Record->GetKeepAlive().RequestsInFlight;
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	const FString LobbyId = Record->GetLobbyId();
	SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
		if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
		{
			Pinned->OnRestoreComplete(LocalUserId, LobbyId, Outcome);
		}
	});
}

void FLobbyClient::OnRestoreComplete(QNV_ProductUserId LocalUserId, const FString& LobbyId, const FLobbyResponseOrResult& Outcome)
{
	const QNV_EResult Result = ResultOf(Outcome);
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		// The removal is asked for by id even though no record was found, so the loss is still
		// reported with a restore reason.
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyNotFound);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result != QNV_Success)
	{
		++KeepAlive.ConsecutiveFailures;
		++KeepAlive.TotalFailures;
		// Kept apart from ConsecutiveFailures, which heartbeats and other requests also raise, so
		// that the limit below counts failed rejoins alone.
		++KeepAlive.RestoreFailures;
		ScheduleAfterRecoveryWait(*Record);
		QNV_LOG(LogQNVLobby, Warning, u"Attempt to restore lobby failed. UserId: %s LobbyId: %s Result: %s", *UserText, *LobbyId,
			*ResultCodeToString(Result));
		RecordUsage(RestoreApiName, Result);
		switch (Result)
		{
		case QNV_NotFound:
			// The owner can re-create the lobby, so its record moves on to recovery; the wait was
			// already set above, so the state is set directly. Another member can only try again,
			// and is removed once its failed restores exceed the allowance: with 3 allowed, at the
			// fourth.
			if (IsLobbyOwner(LocalUserId, *Record))
			{
				Record->SetRecoveryState(ELobbyRecordState::NeedsRecovery);
			}
			else if (KeepAlive.RestoreFailures > KeepAlive.NumConsecutiveFailuresAllowed)
			{
				RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyNotFound);
			}
			return;
		case QNV_Lobby_NoPermission:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_NoPermission);
			return;
		case QNV_Lobby_TooManyPlayers:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_LobbyFull);
			return;
		case QNV_Lobby_InvalidLock:
			// The lock is dropped first so that the immediate retry joins without it.
			Record->ClearLock();
			RestoreLobby(LocalUserId, Record);
			return;
		// A cancelled join ends here as well and removes the lobby, unlike a cancelled recovery,
		// which keeps it.
		default:
			RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_UnexpectedError);
			return;
		}
	}
	const double Now = GetCurrentTime();
	KeepAlive.ConsecutiveFailures = 0;
	KeepAlive.RestoreFailures = 0;
	KeepAlive.LastSuccessTime = Now;
	KeepAlive.LastHeartbeatTime = Now;
	QNV_LOG(LogQNVLobby, Log, u"Successfully rejoined lobby. UserId: %s LobbyId: %s.  Attempting lobby update", *UserText, *LobbyId);
	// Applied before the membership test, so the test sees the record as the service's answer left
	// it.
	if (const FLobbyInfoResponse* Info = dynamic_cast<const FLobbyInfoResponse*>(Outcome.GetIf<0>()->Get()))
	{
		ApplyLobbyDocument(Info->Document, *Record, ELobbyDocumentSource::Restored);
	}
	// PushRestoredState uses the local user's member record without a null check, so a user
	// missing from the lobby must be turned away here. FinishRestore then removes the lobby.
	if (!Record->IsMember(LocalUserId))
	{
		RecordUsage(RestoreApiName, QNV_UnexpectedError);
		FinishRestore(LocalUserId, LobbyId, QNV_UnexpectedError);
		return;
	}
	PushRestoredState(LocalUserId, Record);
}

// Keeps the counts for a finished lobby request. Success clears both failure streaks and counts as
// a heartbeat, so the next interval starts now; a not-found answer sends the record to recovery
// after the usual wait.
void FLobbyClient::CompleteLobbyRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		return;
	}
	FLobbyKeepAlive& KeepAlive = Record->GetKeepAlive();
	KeepAlive.RequestsInFlight = std::max(KeepAlive.RequestsInFlight - 1, 0);
	if (Result == QNV_Success)
	{
		const double Now = GetCurrentTime();
		KeepAlive.ConsecutiveFailures = 0;
		KeepAlive.RestoreFailures = 0;
		KeepAlive.LastSuccessTime = Now;
		KeepAlive.LastHeartbeatTime = Now;
		return;
	}
	++KeepAlive.ConsecutiveFailures;
	++KeepAlive.TotalFailures;
	if (Result == QNV_NotFound)
	{
		Record->SetRecoveryState(ELobbyRecordState::NeedsRecovery);
		ScheduleAfterRecoveryWait(*Record);
	}
}

// Sends the local state to the rejoined lobby. A member sends its own attributes in one request;
// the owner sends lobby and member data first and the settings second. The local user must be a
// member of the record.
void FLobbyClient::PushRestoredState(QNV_ProductUserId LocalUserId, const TStrongPtr<FLobbyDetails>& Record)
{
	const FString LobbyId = Record->GetLobbyId();
	const TStrongPtr<FLobbyMember> Member = Record->FindMember(LocalUserId);
	const TWeakRef<FLobbyClient> Weak = WeakSelf;
	// Counted once even for the owner's two requests, because they run one after the other and
	// each path reaches CompleteRestoreRequest a single time.
	++Record->GetKeepAlive().RequestsInFlight;
	Record->GetKeepAlive().bRestorePushed = true;
	if (!IsLobbyOwner(LocalUserId, *Record))
	{
		const TStrongPtr<FLobbyMemberDataRequest> Request = MakeStrong<FLobbyMemberDataRequest>();
		Request->LobbyId = LobbyId;
		Request->Data = AttributesToJsonValue(Member->GetAttributes());
		SendRequest(LocalUserId, Request, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& Outcome) {
			if (const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire())
			{
				Pinned->CompleteRestoreRequest(LocalUserId, LobbyId, ResultOf(Outcome));
			}
		});
		return;
	}
	const TStrongPtr<FLobbyDataRequest> Data = MakeStrong<FLobbyDataRequest>();
	Data->Lock = Record->GetLock().Get();
	Data->LobbyId = LobbyId;
	Data->LobbyData = AttributesToJsonValue(Record->GetSettings().Attributes);
	Data->MemberData = AttributesToJsonValue(Member->GetAttributes());
	// Built before the data request goes out, so the settings sent later are those held at this
	// moment, even if the record changes in between.
	TStrongPtr<FLobbySettingsRequest> SettingsRequest = MakeStrong<FLobbySettingsRequest>();
	SettingsRequest->LobbyId = LobbyId;
	SettingsRequest->Lock = Record->GetLock().Get();
	if (!WriteLobbySettingsOptions(Record->GetSettings(), SettingsRequest->Options))
	{
		QNV_LOG(LogQNVLobby, VeryVerbose, u"Failed to determine lobby permissions.");
		// Without usable options the settings step is dropped, and the result of the data request
		// alone decides the restore.
		SettingsRequest.Reset();
	}
	SendRequest(LocalUserId, Data, [Weak, LocalUserId, LobbyId, SettingsRequest](const FLobbyResponseOrResult& Outcome) {
		const TStrongPtr<FLobbyClient> Pinned = Weak.Acquire();
		if (!Pinned)
		{
			return;
		}
		const QNV_EResult Result = ResultOf(Outcome);
		// A failed data request ends the restore at once, so the settings are not sent after it.
		if (Result != QNV_Success || !SettingsRequest)
		{
			Pinned->CompleteRestoreRequest(LocalUserId, LobbyId, Result);
			return;
		}
		Pinned->SendRequest(LocalUserId, SettingsRequest, [Weak, LocalUserId, LobbyId](const FLobbyResponseOrResult& SettingsOutcome) {
			if (const TStrongPtr<FLobbyClient> Again = Weak.Acquire())
			{
				Again->CompleteRestoreRequest(LocalUserId, LobbyId, ResultOf(SettingsOutcome));
			}
		});
	});
}

void FLobbyClient::CompleteRestoreRequest(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	// The counts are settled first because FinishRestore may remove the record. A not-found result
	// marks it for recovery here, but FinishRestore then removes it like any other failure.
	CompleteLobbyRequest(LocalUserId, LobbyId, Result);
	if (const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId))
	{
		PublishPresenceLobby(LocalUserId, *Record);
	}
	FinishRestore(LocalUserId, LobbyId, Result);
}

// Ends a restore: a failure removes the lobby, while success makes it active, runs the completions
// that were held back and resumes its room.
void FLobbyClient::FinishRestore(QNV_ProductUserId LocalUserId, const FString& LobbyId, QNV_EResult Result)
{
	const FString UserText = AbbreviateProductUserId(LocalUserId);
	const TStrongPtr<FLobbyDetails> Record = FindLobby(LocalUserId, LobbyId);
	if (!Record)
	{
		QNV_LOG(LogQNVLobby, Error, u"Lobby missing: Update interrupted and unhandled. UserId: %s LobbyId: %s", *UserText, *LobbyId);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	if (Result != QNV_Success)
	{
		QNV_LOG(LogQNVLobby, Log, u"Failed to update %s to lobby %s Result: %s", *UserText, *LobbyId, *ResultCodeToString(Result));
		RemoveLobbyAndNotify(LocalUserId, LobbyId, ELobbyConnectionCloseReason::RestoreFailure_Update);
		RecordUsage(RestoreApiName, Result);
		return;
	}
	QNV_LOG(LogQNVLobby, Log, u"Successfully restored %s to lobby %s", *UserText, *LobbyId);
	RecordUsage(RestoreApiName, QNV_Success);
	// Set before the completions run, so that they find the lobby active.
	Record->SetRecoveryState(ELobbyRecordState::Active);
	Record->GetKeepAlive().bRestorePushed = false;
	// Moved out and cleared before any is invoked, so a completion that adds to the record's list
	// does not disturb this loop and none is run twice.
	TArray<TCallable<void(QNV_EResult)>> Deferred = std::move(Record->GetDeferredCompletions());
	Record->GetDeferredCompletions().Clear();
	for (TCallable<void(QNV_EResult)>& Completion : Deferred)
	{
		Completion.Invoke(QNV_Success);
	}
	// Looked up again because a completion may have removed the lobby; the room is resumed only if
	// it is still there.
	if (const TStrongPtr<FLobbyDetails> Restored = FindLobby(LocalUserId, LobbyId))
	{
		ResumeLobbyRtcRoom(*Restored);
	}
}
} // namespace Zelk::Farlink
