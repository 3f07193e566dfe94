// Keeping the sessions this client owns alive on the backend: a heartbeat one interval after the
// last exchange, the back-off of connection failures, and a full update of the whole session when
// the backend lost it or the connection failures ended.
#include "Logging/CoreLogChannels.h"
#include "Misc/TraceScope.h"
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"

#include <algorithm>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* HeartbeatApi = u"QNV_Sessions_Heartbeat";

// These results count towards the back-off. Any other result, even an error, shows
// OnHeartbeatComplete that the backend can be reached again.
bool IsConnectionFailure(QNV_EResult Result)
{
	return Result == QNV_NoConnection || Result == QNV_TooManyRequests || Result == QNV_UnexpectedError;
}

// Pending to ended: the states whose sessions the backend keeps.
bool IsKeptAlive(int32 State)
{
	// The range test relies on the order of the state values: a state added between Pending and
	// Ended would be kept alive too.
	return State >= QNV_OSS_Pending && State <= QNV_OSS_Ended;
}
} // namespace

// Sends at most one request for each due record. Both senders raise bUpdateInProgress, so the next
// tick skips the record until the answer has lowered it.
void FSessionsClient::Tick(float)
{
	const FTraceScope Trace("Zelk::Farlink::FSessionsClient::Tick");
	const double Now = GetCurrentTime();
	// Only a record that is due is held while it is handled: sending queues a task and changes no
	// record list, so an idle tick costs a pass over the records and nothing more.
	for (int32 Index = 0; Index < NamedSessions.Num(); ++Index)
	{
		const FActiveSessionDetails& Candidate = *NamedSessions[Index];
		const FBackendDetails& Sync = Candidate.Sync;
		if (Sync.bUpdateInProgress > 0 || !IsKeptAlive(Candidate.SessionState) || !Candidate.HasBackendLock()
			|| Now - Sync.LastAttemptTime < Sync.IntervalSeconds)
		{
			continue;
		}
		const TStrongPtr<FActiveSessionDetails> Record = NamedSessions[Index];
		// A full update takes the place of the heartbeat. If it fails the flag stays set, so the
		// next due tick sends a full update again.
		if (Sync.bFullUpdateRequired)
		{
			SendFullUpdate(Record, [Weak = SelfWeak](const FString&, const FString&, QNV_EResult Result) {
				const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
				if (Self && Result != QNV_Success)
				{
					Self->RecordUsage(HeartbeatApi, Result);
				}
			});
			continue;
		}
		SendHeartbeat(Record);
	}
}

void FSessionsClient::SendHeartbeat(const TStrongPtr<FActiveSessionDetails>& Record)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	++Record->Sync.bUpdateInProgress;
	FSessionsHeartbeatSessionRequest Request;
	Request.SessionId = Record->Details.SessionId;
	Request.Lock = Record->SessionLock;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FSessionHeartbeatTask::FCompletion([Weak = SelfWeak, Name = Record->SessionName](const FBackendResultHolder& Holder) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->OnHeartbeatComplete(Name, Holder.GetResultCode());
			}
		}));
	QueueBackendTask(Record->GetLocalUserId(), Task);
}

bool FSessionsClient::QueueBackendTask(QNV_ProductUserId LocalUserId, TStrongPtr<FBackendTask> Task)
{
	return QueueSessionsTask(GetPlatform(), LocalUserId, std::move(Task));
}

// A success after connection failures is not simply recorded: the backend may have missed changes,
// so a full update is requested, as it is when the session was not found. Other results go to
// RecordBackendResult.
void FSessionsClient::OnHeartbeatComplete(const FString& SessionName, QNV_EResult Result)
{
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record || Result == QNV_OperationWillRetry)
	{
		return;
	}
	FBackendDetails& Sync = Record->Sync;
	const bool bRecover = !IsConnectionFailure(Result) && Sync.NumConsecutiveConnectionFailures > 0;
	if (Result != QNV_NotFound && !bRecover)
	{
		RecordBackendResult(*Record, Result);
		return;
	}
	const double SinceSuccess = Sync.Now() - Sync.LastBackendSuccess;
	if (bRecover)
	{
		QNV_LOG(LogQNVSessions, Warning, u"Requesting full update to recover from %d failures over %0.2fs", Sync.NumConsecutiveConnectionFailures,
			SinceSuccess);
	}
	else
	{
		QNV_LOG(LogQNVSessions, Warning, u"Requesting full update to recover from session not found last: %0.2fs", SinceSuccess);
	}
	// This path does not go through RecordBackendResult, so it has to release the heartbeat's
	// count itself, or Tick would skip the record from then on.
	--Sync.bUpdateInProgress;
	Sync.bFullUpdateRequired = true;
	// The offset makes the update due in about one second rather than a full interval. With an
	// interval of 30 seconds it is -29, as if the last attempt were 29 seconds old.
	Sync.Schedule(true, 1.0 - Sync.IntervalSeconds);
}

// Releases the count of one finished request and sets when the next is due. It must run once for
// each final result, or the count no longer matches the requests in flight.
void FSessionsClient::RecordBackendResult(FActiveSessionDetails& Record, QNV_EResult Result) const
{
	// A retry notice is not an answer: the request is still in flight, and the final result follows.
	if (Result == QNV_OperationWillRetry)
	{
		return;
	}
	FBackendDetails& Sync = Record.Sync;
	--Sync.bUpdateInProgress;
	if (Result == QNV_Success)
	{
		Sync.Schedule(true, 0.0);
		return;
	}
	++Sync.NumConsecutiveFailures;
	++Sync.NumTotalFailures;
	bool bReset = false;
	// A lost session backs off like a connection failure. Failures that are neither are counted,
	// but leave the schedule alone.
	if (Result == QNV_NotFound)
	{
		bReset = true;
	}
	else if (!IsConnectionFailure(Result))
	{
		return;
	}
	const int32 Failures = ++Sync.NumConsecutiveConnectionFailures;
	++Sync.NumTotalConnectionFailures;
	// The wait grows with the square of the failures, from a floor of 5 seconds up to the
	// interval. With an interval of 30 seconds, failures 1 to 4 give 3, 12, 27 and 48, which
	// become waits of 5, 12, 27 and 30.
	double BackOff = 3.0 * Failures * Failures;
	BackOff = BackOff < 5.0 ? 5.0 : std::min(BackOff, Sync.IntervalSeconds);
	Sync.Schedule(bReset, BackOff - Sync.IntervalSeconds);
}

// Sends the whole record and passes each result to the continuation. Without a backend lock or a
// platform it reports success before returning, so callers must have the record ready first.
void FSessionsClient::SendFullUpdate(const TStrongPtr<FActiveSessionDetails>& Record, FFullUpdateContinuation&& Continuation)
{
	++Record->Sync.bUpdateInProgress;
	const FString Name = Record->SessionName;
	const FString Id = Record->Details.SessionId;
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Record->HasBackendLock() || !Pinned)
	{
		FinishFullUpdate(Name, QNV_Success);
		Continuation.Invoke(Name, Id, QNV_Success);
		return;
	}
	FSessionsUpsertSessionRequest Request;
	Request.SessionId = Id;
	Request.Lock = Record->SessionLock;
	Request.Session = FillSessionModelFromSession(*Record);
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FUpdateSessionTask::FCompletion([Weak = SelfWeak, Name, Id, Continuation = std::move(Continuation)](
											const FUpdateSessionTask::FHolder& Holder) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			if (!Self)
			{
				return;
			}
			QNV_EResult Result = Holder.GetResultCode();
			// Only the caller hears of a retry: the record waits for the final answer.
			if (Result == QNV_OperationWillRetry)
			{
				Continuation.Invoke(Name, Id, Result);
				return;
			}
			const TStrongPtr<FActiveSessionDetails> Current = Self->FindNamedSession(Name);
			// The session was destroyed during the update, so the caller gets QNV_NotFound
			// whatever the backend answered.
			if (!Current)
			{
				Result = QNV_NotFound;
			}
			else if (const FSessionDocument* Document = Holder.GetModel())
			{
				// Only compared: nothing of the answer is taken into the record.
				WarnIfSessionOutOfSync(Document->publicData, *Current);
				if (Current->PresenceUsers.Num() == 0 && Current->Details.Settings.bInvitesAllowed)
				{
					QNV_LOG(LogQNVSessions, Warning,
						u"Invites Allowed was enabled on a session which is not the presence session.  Only the presence session will "
						u"advertise that invites are allowed.");
				}
			}
			// The record is settled before the continuation runs, so the continuation sees the
			// updated counts and flags.
			Self->FinishFullUpdate(Name, Result);
			Continuation.Invoke(Name, Id, Result);
		}));
	QueueBackendTask(Record->GetLocalUserId(), Task);
}

void FSessionsClient::FinishFullUpdate(const FString& SessionName, QNV_EResult Result)
{
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		return;
	}
	RecordBackendResult(*Record, Result);
	if (Result == QNV_Success)
	{
		// The backend now has the whole session, so the flag and the failure runs are cleared.
		// Otherwise IsOutOfSync would still hold and the next start or end would send another full
		// update.
		Record->Sync.bFullUpdateRequired = false;
		Record->Sync.NumConsecutiveFailures = 0;
		Record->Sync.NumConsecutiveConnectionFailures = 0;
	}
	PublishSessionPresence(*Record, false);
}

// Sends one event to each presence user of the record. With bRemoved the id and joinability keep
// their default values.
void FSessionsClient::PublishSessionPresence(const FActiveSessionDetails& Record, bool bRemoved) const
{
	if (Record.PresenceUsers.Num() == 0)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	if (!Broker)
	{
		return;
	}
	FPresenceFeatureTypes::FUpdateSessionMessageType Event;
	if (!bRemoved)
	{
		const FSessionDetails& Details = Record.Details;
		Event.Id = Details.SessionId;
		EPresenceJoinable Joinable = EPresenceJoinable::Joinable;
		// The first match decides: an invite-only session with no open places is reported as
		// JoinDisabled, not GameIsFull.
		if (Details.Settings.PermissionLevel == QNV_OSPF_InviteOnly)
		{
			Joinable = EPresenceJoinable::JoinDisabled;
		}
		else if ((!Details.Settings.bAllowJoinInProgress && Record.IsStarted()) || Record.SessionState == QNV_OSS_Destroying
			|| Record.SessionState == QNV_OSS_NoSession)
		{
			Joinable = EPresenceJoinable::JoinDisabled;
		}
		else if (Details.NumOpenPublicConnections == 0)
		{
			Joinable = EPresenceJoinable::GameIsFull;
		}
		Event.Joinable = Joinable;
	}
	for (const QNV_ProductUserId User : Record.PresenceUsers)
	{
		Event.ProductUserId = User;
		Broker->Broadcast(Event);
	}
}
} // namespace Zelk::Farlink
