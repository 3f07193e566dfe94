// The life of a named session after the entry checks: the creation handle's rules, creating and
// updating a session from a modification, joining a session found elsewhere, starting, ending and
// destroying it. Each flow changes the local record, queues its backend task on the record's user
// and reports one result to the application on a later tick. A retry notice of a task reaches the
// application as it comes; the record changes only at the final result.
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformComponent.h"
#include "Platform/SubscriptionBroker.h"
#include "Sessions/SessionsClient.h"
#include "Sessions/SessionsTasks.h"
#include "SessionsPostImmediate.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// What the account's permission bit and the integrated platform's privilege of sessions are.
constexpr uint32 PresencePermission = 4;
constexpr uint32 SessionsPrivilege = 1;

// An interim result means the same operation will report again, so callers that see one must not
// finish the flow. They return, or pass the notice on, and keep what they captured for the later
// call.
bool IsInterim(QNV_EResult Result)
{
	return QNV_EResult_IsOperationComplete(Result) == QNV_FALSE;
}

// A record with no presence users is what counts here as a session other than the presence
// session. The function only logs; bInvitesAllowed stays as it is.
void WarnIfInvitesWithoutPresence(const FActiveSessionDetails& Record)
{
	if (Record.PresenceUsers.Num() == 0 && Record.Details.Settings.bInvitesAllowed)
	{
		QNV_LOG(LogQNVSessions, Warning,
			u"Invites Allowed was enabled on a session which is not the presence session.  Only the presence session will advertise "
			u"that invites are allowed.");
	}
}

// A UTF-8 copy of a text for the length of a callback; never null.
class FCallbackText
{
public:
	// The object owns the buffer made by ToUtf8CString and its destructor frees it, so a pointer
	// from Get is good only while the object lives.
	explicit FCallbackText(const FString& Text)
		: Bytes(ToUtf8CString(Text))
	{
	}
	~FCallbackText() { FHeap::Free(Bytes); }
	// Bytes has a single owner; a copy would free the same buffer a second time.
	FCallbackText(const FCallbackText&) = delete;
	FCallbackText& operator=(const FCallbackText&) = delete;
	const char* Get() const { return Bytes ? reinterpret_cast<const char*>(Bytes) : ""; }

private:
	UTF8CHAR* Bytes;
};
} // namespace

// In either case the backend's copy may lag behind the record: a full update is still owed, or
// recent requests did not get through. RunStateChange then sends the whole session instead of a
// start or stop request.
bool FSessionsClient::IsOutOfSync(const FActiveSessionDetails& Record)
{
	return Record.Sync.bFullUpdateRequired || Record.Sync.NumConsecutiveConnectionFailures > 0;
}

// ---- The creation handle ----

QNV_EResult FSessionsClient::MakeCreationModification(const QNV_Sessions_CreateSessionModificationOptions& Options, QNV_HSessionModification* Out)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CreateSessionModification";
	// Refusals share this exit, so each is counted as invalid usage and returns before the output
	// handle is written.
	const auto Refuse = [this](QNV_EResult Result) {
		RecordInvalidUsage(Api);
		return Result;
	};
	const FString Name = Utf8ToFString(Options.SessionName);
	if (Options.MaxPlayers == 0)
	{
		QNV_LOG(LogQNVSessions, Error, u"Too few MaxPlayers (0) specified");
		return Refuse(QNV_InvalidParameters);
	}
	// The version is tested before the field because a caller using an older options struct does
	// not have the later fields. With ApiVersion 1, bPresenceEnabled is not read and presence is
	// off; in the same way SessionId needs version 3 and bSanctionsEnabled version 4.
	const bool bPresence = Options.ApiVersion >= 2 && Options.bPresenceEnabled != 0;
	if (bPresence)
	{
		if (!IsValidProductUserId(Options.LocalUserId))
		{
			QNV_LOG(LogQNVSessions, Error, u"bPresenceEnabled requires a valid local user.");
			return Refuse(QNV_InvalidUser);
		}
		if (GetPresenceSession(Options.LocalUserId))
		{
			QNV_LOG(LogQNVSessions, Error, u"Only one session can be presence enabled for the local user.");
			return Refuse(QNV_Sessions_PresenceSessionExists);
		}
		// A missing permission only warns: the handle is still made, with presence enabled.
		if (!HasAccountPermission(GetPlatform(), Options.LocalUserId, PresencePermission))
		{
			QNV_LOG(LogQNVSessions, Warning, u"Session will be created, but user lacks permission to advertise presence.");
		}
	}
	else
	{
		QNV_LOG(LogQNVSessions, Log, u"The Social Overlay will not know about this session (%s).", *Name);
	}
	// This is only an early answer. Making the handle reserves neither the name nor the presence
	// slot, so CreateNamedSession checks both again when the handle is used.
	if (FindNamedSession(Name))
	{
		return Refuse(QNV_Sessions_SessionAlreadyExists);
	}
	// The record reference is empty because a creation has no session yet. CreateNamedSession
	// makes the record later and fills it through ApplyToSession.
	const TStrongPtr<FSessionModification> Modification = MakeStrong<FSessionModification>(
		Name, TWeakRef<FActiveSessionDetails>(), FSessionModification::EMode::Creation, TWeakRef<IPlatformInterface>(GetPlatform()));
	QNV_EResult Result = QNV_Success;
	// Without presence the user is optional, so an invalid id is left unset rather than refused.
	if (IsValidProductUserId(Options.LocalUserId))
	{
		Result = Modification->SetLocalUserId(Options.LocalUserId);
	}
	// From here a setter runs only while Result is still success, so the first failure is the one
	// returned. If the bucket id is refused, for example, the player count is never set and the
	// caller gets the bucket's error.
	if (Result == QNV_Success)
	{
		Result = Modification->SetBucketId(Utf8ToFString(Options.BucketId));
	}
	if (Result == QNV_Success)
	{
		Result = Modification->SetMaxPlayers(Options.MaxPlayers);
	}
	if (Result == QNV_Success)
	{
		Result = Modification->SetPresenceEnabled(bPresence);
	}
	// A null or empty SessionId asks for no override and is not an error.
	if (Result == QNV_Success && Options.ApiVersion >= 3 && Options.SessionId != nullptr && Options.SessionId[0] != '\0')
	{
		Result = Modification->SetSessionIdOverride(Utf8ToFString(Options.SessionId));
	}
	if (Result == QNV_Success)
	{
		Result = Modification->SetSanctionsEnabled(Options.ApiVersion >= 4 && Options.bSanctionsEnabled != 0);
	}
	if (Result != QNV_Success)
	{
		return Refuse(Result);
	}
	*Out = MakeSessionModificationHandle(Modification);
	return QNV_Success;
}

// ---- Creating and updating ----

void FSessionsClient::CompleteUpdateSession(QNV_Sessions_OnUpdateSessionCallback Completion, void* ClientData, const FString& SessionName,
	const FString& SessionId, QNV_EResult Result) const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The texts are captured by value because the callback runs on a later tick, when the strings
	// passed in may be gone.
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Completion, ClientData, SessionName, SessionId, Result] {
		if (!Weak.Acquire())
		{
			return;
		}
		// These two objects own the bytes that Info points at, so the application must copy any
		// text it wants to keep after its callback returns.
		const FCallbackText Name(SessionName);
		const FCallbackText Id(SessionId);
		QNV_Sessions_UpdateSessionCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.SessionName = Name.Get();
		Info.SessionId = Id.Get();
		Completion(&Info);
	}));
}

// Creation and update share this path: privilege first, then the throttle, then the split on
// IsCreation. The lambda holds the modification and the report because the privilege answer may
// come later. It holds the client weakly, so the flow ends without a report once the client is
// gone.
void FSessionsClient::RunUpdateSession(const TStrongPtr<FSessionModification>& Modification, FUpdateReport&& Report)
{
	CheckIntegratedPlatformPrivilege(GetPlatform(), Modification->GetLocalUserId(), SessionsPrivilege,
		[Weak = SelfWeak, Modification, Report = std::move(Report)](QNV_EResult Privilege) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			if (IsInterim(Privilege) || !Self)
			{
				return;
			}
			const FString& Name = Modification->GetSessionName();
			if (Privilege != QNV_Success)
			{
				// A creation has no record yet, so its report carries an empty session id. A
				// refused update still looks up the record to give the id of the existing session.
				if (Modification->IsCreation())
				{
					QNV_LOG(LogQNVSessions, Error, u"Cannot create Session, user permissions do not allow it.");
					Report.Invoke(Name, FString(), Privilege);
					return;
				}
				QNV_LOG(LogQNVSessions, Error, u"Cannot update Session, user permissions do not allow it.");
				const TStrongPtr<FActiveSessionDetails> Record = Self->FindNamedSession(Name);
				Report.Invoke(Name, Record ? Record->Details.SessionId : FString(), Privilege);
				return;
			}
			// The throttle is asked after the privilege, so a refused user never gets this far.
			// Creating and updating are both checked under the one name UpdateSession.
			if (!Self->CheckThrottle(FString(u"UpdateSession"), true))
			{
				Self->RecordThrottled(u"QNV_Sessions_UpdateSession");
				Report.Invoke(Name, FString(), QNV_TooManyRequests);
				return;
			}
			if (Modification->IsCreation())
			{
				Self->CreateNamedSession(Modification, Report);
			}
			else
			{
				Self->UpdateNamedSession(Modification, Report);
			}
		});
}

// Adds the local record at once, in the creating state, and leaves the rest to OnSessionCreated
// when the backend answers. The presence and name checks are repeated because other sessions may
// have been added since the handle was made.
void FSessionsClient::CreateNamedSession(const TStrongPtr<FSessionModification>& Modification, const FUpdateReport& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CreateSession";
	const FString Name = Modification->GetSessionName();
	const QNV_ProductUserId LocalUserId = Modification->GetLocalUserId();
	if (Modification->IsPresenceEnabled())
	{
		if (!IsValidProductUserId(LocalUserId))
		{
			QNV_LOG(LogQNVSessions, Error, u"bPresenceEnabled requires a valid local user.");
			RecordInvalidUsage(Api);
			return Report.Invoke(Name, FString(), QNV_Sessions_PresenceSessionExists);
		}
		if (GetPresenceSession(LocalUserId))
		{
			QNV_LOG(LogQNVSessions, Error, u"Only one session can be presence enabled for the local user.");
			RecordInvalidUsage(Api);
			return Report.Invoke(Name, FString(), QNV_Sessions_PresenceSessionExists);
		}
	}
	if (const TStrongPtr<FActiveSessionDetails> Existing = FindNamedSession(Name))
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(Name, Existing->Details.SessionId, QNV_Sessions_SessionAlreadyExists);
	}
	const TStrongPtr<FActiveSessionDetails> Record = MakeNamedSession(Name);
	AddNamedSession(Record);
	// The record is already in the list at this point, so a failed modification has to take it out
	// again or the name would stay in use.
	if (const QNV_EResult Applied = Modification->ApplyToSession(*Record); Applied != QNV_Success)
	{
		RemoveNamedSession(Name);
		RecordInvalidUsage(Api);
		return Report.Invoke(Name, FString(), Applied);
	}
	Record->SessionState = QNV_OSS_Creating;
	// Despite its name this is a count: a request adds one and RecordBackendResult takes one off
	// at the final answer. Tick skips a record while the count is above zero, so no heartbeat goes
	// out for a session still being created.
	++Record->Sync.bUpdateInProgress;
	if (Modification->IsPresenceEnabled())
	{
		// The user has to be listed before the answer arrives, because PublishSessionPresence
		// sends events only to the users in this list.
		Record->PresenceUsers.Add(LocalUserId);
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	FSessionsCreateSessionRequest Request;
	// The model is built from the record, so the modification must have been applied by now. An id
	// chosen by the application travels beside the model.
	Request.Session = FillSessionModelFromSession(*Record);
	Request.SessionId = Modification->GetSessionIdOverride();
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FCreateSessionTask::FCompletion([Weak = SelfWeak, Name, Report](const FCreateSessionTask::FHolder& Holder) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->OnSessionCreated(Name, Holder.GetResultCode(), Holder.GetModel(), Report);
			}
		}));
	QueueBackendTask(Record->GetLocalUserId(), Task);
}

// Looks the record up by name again, since it may have been destroyed while the request ran. A
// retry notice leaves it alone, a success fills it from the backend's document, and a failure
// removes it; the caller gets a report in each case.
void FSessionsClient::OnSessionCreated(const FString& SessionName, QNV_EResult Result, const FSessionDocument* Document, const FUpdateReport& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_CreateSession";
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (Result == QNV_OperationWillRetry)
	{
		// The record stays as it is, creating, until the final answer.
		RecordUsage(Api, Result);
		return Report.Invoke(SessionName, Record ? Record->Details.SessionId : FString(), Result);
	}
	if (!Record)
	{
		// Destroyed while it was being created: the caller still hears how its creation ended.
		if (Result == QNV_Success)
		{
			RecordInvalidUsage(Api);
		}
		else
		{
			RecordUsage(Api, Result);
		}
		return Report.Invoke(SessionName, Document ? Document->publicData.id : FString(), QNV_NotFound);
	}
	// Success counts only together with a document, which supplies the session's details and lock.
	// Without one the result becomes QNV_UnexpectedError and the record is removed.
	if (Result == QNV_Success && Document)
	{
		RecordBackendResult(*Record, QNV_Success);
		// The backend may answer with a session that has already started. It then goes straight to
		// InProgress, from where RunStateChange allows an end but not a start.
		Record->SessionState = Document->publicData.started ? QNV_OSS_InProgress : QNV_OSS_Pending;
		if (Document->privateData.HasValue() && Document->privateData.Get().lock.HasValue())
		{
			// The lock has to be kept, because the later heartbeat, start, stop, update and delete
			// requests all send it back.
			Record->SessionLock = Document->privateData.Get().lock.Get();
		}
		// The model is applied before presence is published, since the presence event takes its
		// session id from the record's details.
		ApplySessionModel(Document->publicData, Record->Details);
		WarnIfSessionOutOfSync(Document->publicData, *Record);
		WarnIfInvitesWithoutPresence(*Record);
		PublishSessionPresence(*Record, false);
	}
	else
	{
		Result = Result == QNV_Success ? QNV_UnexpectedError : Result;
		// The local strong pointer keeps the record alive after it leaves the list, so its session
		// id can still be read for the report below.
		RemoveNamedSession(SessionName);
	}
	RecordUsage(Api, Result);
	Report.Invoke(SessionName, Record->Details.SessionId, Result);
}

void FSessionsClient::UpdateNamedSession(const TStrongPtr<FSessionModification>& Modification, const FUpdateReport& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_UpdateSession";
	const FString Name = Modification->GetSessionName();
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(Name);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(Name, FString(), QNV_NotFound);
	}
	// The changes enter the record before the backend has answered, and they stay there if the
	// update then fails.
	if (const QNV_EResult Applied = Modification->ApplyToSession(*Record); Applied != QNV_Success)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(Name, FString(), Applied);
	}
	// An update sends the whole session, not only the changed fields. For a record without a
	// backend lock the continuation runs before this call returns.
	SendFullUpdate(Record, [Weak = SelfWeak, Report](const FString& SessionName, const FString& SessionId, QNV_EResult Result) {
		if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
		{
			Self->RecordUsage(Api, Result);
			Report.Invoke(SessionName, SessionId, Result);
		}
	});
}

// ---- Start and end ----

void FSessionsClient::RunStateChange(bool bStart, const FString& SessionName, FResultReport&& Report)
{
	const TCHAR* const Api = bStart ? u"QNV_Sessions_StartSession" : u"QNV_Sessions_EndSession";
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_NotFound);
	}
	const int32 State = Record->SessionState;
	// A session may start from Pending, or again from Ended, and may end only from InProgress. A
	// second start made while the first is in flight finds the state Starting and gets
	// QNV_InvalidState.
	const bool bAllowed = bStart ? (State == QNV_OSS_Pending || State == QNV_OSS_Ended) : State == QNV_OSS_InProgress;
	if (!bAllowed)
	{
		RecordInvalidUsage(Api);
		if (bStart)
		{
			QNV_LOG(LogQNVSessions, Warning, u"Can't start an online session (%s) in state %s", *Record->SessionName, SessionStateName(State));
		}
		else
		{
			QNV_LOG(LogQNVSessions, Warning, u"Can't end an online session (%s) in state %s", *Record->SessionName, SessionStateName(State));
		}
		return Report.Invoke(QNV_InvalidState);
	}
	// The state is set before anything is sent, because a full update builds its model from the
	// record.
	Record->SessionState = bStart ? QNV_OSS_Starting : QNV_OSS_Ending;
	++Record->Sync.bUpdateInProgress;
	// The full update carries the new state, so it stands in for the request.
	if (IsOutOfSync(*Record))
	{
		// SendFullUpdate adds its own count to the one taken above, so a record at 0 now stands at
		// 2. FinishFullUpdate takes one off and FinishStateChange the other, which brings it back
		// to 0.
		SendFullUpdate(Record, [Weak = SelfWeak, bStart, Report](const FString& Name, const FString&, QNV_EResult Result) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->FinishStateChange(bStart, Name, Result, Report);
			}
		});
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Without a backend lock there is no request to send, so the change completes with success
	// inside this call.
	if (!Record->HasBackendLock() || !Pinned)
	{
		return FinishStateChange(bStart, SessionName, QNV_Success, Report);
	}
	// The refusal goes through FinishStateChange so that the count taken above is released.
	// RecordBackendResult treats QNV_TooManyRequests as a connection failure, so a later heartbeat
	// that gets through asks for a full update, and that carries the new state.
	if (!CheckThrottle(FString(bStart ? u"StartSession" : u"EndSession"), true))
	{
		return FinishStateChange(bStart, SessionName, QNV_TooManyRequests, Report);
	}
	// The name is copied and the record looked up again on the answer, since the session can be
	// destroyed while the task runs.
	const auto Finish = [Weak = SelfWeak, bStart, Name = SessionName, Report](const FBackendResultHolder& Holder) {
		if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
		{
			Self->FinishStateChange(bStart, Name, Holder.GetResultCode(), Report);
		}
	};
	TStrongPtr<FBackendTask> Task;
	if (bStart)
	{
		FSessionsStartSessionRequest Request;
		Request.SessionId = Record->Details.SessionId;
		Request.Lock = Record->SessionLock;
		Task = MakeSessionsTask(Pinned, std::move(Request), FStartSessionTask::FCompletion(Finish));
	}
	else
	{
		FSessionsStopSessionRequest Request;
		Request.SessionId = Record->Details.SessionId;
		Request.Lock = Record->SessionLock;
		Task = MakeSessionsTask(Pinned, std::move(Request), FEndSessionTask::FCompletion(Finish));
	}
	QueueBackendTask(Record->GetLocalUserId(), Task);
}

// Ends both the direct request and the full update sent in its place. Any final result, failure
// included, moves the state on to InProgress or Ended, so the record does not remain in Starting
// or Ending.
void FSessionsClient::FinishStateChange(bool bStart, const FString& SessionName, QNV_EResult Result, const FResultReport& Report)
{
	const TCHAR* const Api = bStart ? u"QNV_Sessions_StartSession" : u"QNV_Sessions_End";
	// Only the caller hears of a retry: the state moves and the record counts the answer once, at
	// the final result.
	if (Result == QNV_OperationWillRetry)
	{
		RecordUsage(Api, Result);
		return Report.Invoke(Result);
	}
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	// The session was destroyed while the request ran. The caller gets QNV_NotFound even if the
	// backend succeeded; the backend's own result reaches only the usage record, and only for a
	// failed start.
	if (!Record)
	{
		if (bStart && Result != QNV_Success)
		{
			RecordUsage(Api, Result);
		}
		else
		{
			RecordInvalidUsage(Api);
		}
		return Report.Invoke(QNV_NotFound);
	}
	RecordBackendResult(*Record, Result);
	Record->SessionState = bStart ? QNV_OSS_InProgress : QNV_OSS_Ended;
	RecordUsage(Api, Result);
	Report.Invoke(Result);
}

// ---- Destroy ----

void FSessionsClient::RunDestroySession(const FString& SessionName, FResultReport&& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_DestroySession";
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_NotFound);
	}
	// Only a repeated destroy is turned away here. Every other state may be destroyed, even
	// Creating, which is why the completion handlers must accept finding no record.
	if (Record->SessionState == QNV_OSS_Destroying)
	{
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Sessions, FString(ComponentName), FString(Api), EApiUsageKind::Failure);
		return Report.Invoke(QNV_AlreadyPending);
	}
	// The throttle is asked before the state changes, so a throttled destroy leaves the record as
	// it was and can be tried again.
	if (!CheckThrottle(FString(u"DestroySession"), true))
	{
		RecordThrottled(Api);
		return Report.Invoke(QNV_TooManyRequests);
	}
	Record->SessionState = QNV_OSS_Destroying;
	// This count is not taken back, because the record leaves the list with it. Until then it
	// keeps Tick from sending a heartbeat.
	++Record->Sync.bUpdateInProgress;
	const auto Finish = [Weak = SelfWeak, Name = Record->SessionName, Report](QNV_EResult Result) {
		const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		// Gone locally whatever the backend said; a retried request reports again and finds nothing.
		Self->RemoveNamedSession(Name);
		Self->RecordUsage(Api, Result);
		Report.Invoke(Result);
	};
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// A session without a backend lock is removed and reported as a success within this call.
	if (!Record->HasBackendLock() || !Pinned)
	{
		return Finish(QNV_Success);
	}
	FSessionsDeleteSessionRequest Request;
	Request.SessionId = Record->Details.SessionId;
	Request.Lock = Record->SessionLock;
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FDestroySessionTask::FCompletion([Finish](const FBackendResultHolder& Holder) { Finish(Holder.GetResultCode()); }));
	QueueBackendTask(Record->GetLocalUserId(), Task);
}

// ---- Join ----

void FSessionsClient::RunJoinSession(const QNV_Sessions_JoinSessionOptions& Options, FResultReport&& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_JoinSession";
	const QNV_ProductUserId LocalUserId = Options.LocalUserId;
	const bool bPresence = Options.ApiVersion >= 2 && Options.bPresenceEnabled != 0;
	if (bPresence)
	{
		// As with creation, a missing permission only warns, while a presence session the user
		// already has refuses the join.
		if (!HasAccountPermission(GetPlatform(), LocalUserId, PresencePermission))
		{
			QNV_LOG(LogQNVSessions, Warning, u"Session will be joined, but user lacks permission to advertise presence.");
		}
		if (GetPresenceSession(LocalUserId))
		{
			QNV_LOG(LogQNVSessions, Error, u"Only one session can be presence enabled for the local user.");
			RecordInvalidUsage(Api);
			return Report.Invoke(QNV_Sessions_PresenceSessionExists);
		}
	}
	// The name and the details are taken out of Options now, because the privilege answer may come
	// after the caller's options are gone.
	CheckIntegratedPlatformPrivilege(GetPlatform(), LocalUserId, SessionsPrivilege,
		[Weak = SelfWeak, LocalUserId, Name = Utf8ToFString(Options.SessionName), Details = SessionDetailsOf(Options.SessionHandle), bPresence,
			Report = std::move(Report)](QNV_EResult Privilege) {
			const TStrongPtr<FSessionsClient> Self = Weak.Acquire();
			if (IsInterim(Privilege) || !Self)
			{
				return;
			}
			if (Privilege != QNV_Success)
			{
				QNV_LOG(LogQNVSessions, Error, u"Cannot join Session, user permissions do not allow it.");
				return Report.Invoke(Privilege);
			}
			Self->JoinAfterPrivilegeCheck(LocalUserId, Name, Details, bPresence, Report);
		});
}

void FSessionsClient::JoinAfterPrivilegeCheck(QNV_ProductUserId LocalUserId, const FString& SessionName,
	const TStrongPtr<FSessionDetails>& Details, bool bPresence, const FResultReport& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_JoinSession";
	if (!CheckThrottle(FString(u"JoinSession"), true))
	{
		RecordThrottled(Api);
		return Report.Invoke(QNV_TooManyRequests);
	}
	// The name is tested after the privilege answer, so a session added under it during the wait
	// is still caught.
	if (FindNamedSession(SessionName))
	{
		RecordInvalidUsage(Api);
		return Report.Invoke(QNV_Sessions_SessionAlreadyExists);
	}
	const TStrongPtr<FActiveSessionDetails> Record = MakeNamedSession(SessionName);
	// The record gets its own copy of the details, so later changes to the record do not alter the
	// session that was found.
	Record->Details = *Details;
	AddNamedSession(Record);
	Record->SetLocalUserId(LocalUserId);
	// The session is Pending before the backend has agreed to the join. The raised count keeps
	// Tick away from it until OnJoinComplete lowers it.
	Record->SessionState = QNV_OSS_Pending;
	++Record->Sync.bUpdateInProgress;
	if (bPresence)
	{
		Record->PresenceUsers.Add(LocalUserId);
	}
	else
	{
		QNV_LOG(LogQNVSessions, Log, u"The Social Overlay will not know about this session (%s).", *SessionName);
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	FSessionsJoinSessionRequest Request;
	Request.SessionId = Record->Details.SessionId;
	Request.UserId = LocalUserId;
	// The session id is captured apart from the record, so the join event can still name the
	// session if the record has been destroyed by then.
	const auto Task = MakeSessionsTask(Pinned, std::move(Request),
		FJoinSessionTask::FCompletion([Weak = SelfWeak, LocalUserId, SessionName, SessionId = Details->SessionId, Report](
										  const FBackendResultHolder& Holder) {
			if (const TStrongPtr<FSessionsClient> Self = Weak.Acquire())
			{
				Self->OnJoinComplete(LocalUserId, SessionName, SessionId, Holder.GetResultCode(), Report);
			}
		}));
	QueueBackendTask(LocalUserId, Task);
}

void FSessionsClient::OnJoinComplete(
	QNV_ProductUserId LocalUserId, const FString& SessionName, const FString& SessionId, QNV_EResult Result, const FResultReport& Report)
{
	static constexpr const TCHAR* Api = u"QNV_Sessions_JoinSession";
	// Until the final answer the record, its count and the invites stay untouched, and no event is
	// sent.
	if (IsInterim(Result))
	{
		return Report.Invoke(Result);
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<FSubscriptionBroker> Broker = Pinned ? Pinned->GetSubscriptionBroker() : TStrongPtr<FSubscriptionBroker>();
	const TStrongPtr<FActiveSessionDetails> Record = FindNamedSession(SessionName);
	if (!Record)
	{
		RecordInvalidUsage(Api);
		if (Broker)
		{
			Broker->Broadcast(FSessionJoinResultEvent{SessionId, QNV_NotFound});
		}
		return Report.Invoke(QNV_NotFound);
	}
	RecordBackendResult(*Record, Result);
	// The user's invites to the joined session are spent, whatever the answer.
	if (const THashMap<FString, FSessionInvite>* Invites = ReceivedInvites.Find(LocalUserId))
	{
		// The ids are gathered first and removed afterwards, so RemoveInvite does not run while
		// this loop is walking the user's invites.
		TArray<FString> Spent;
		for (const auto& Entry : *Invites)
		{
			const FString& InvitedTo = Entry.Value.Session.SessionId;
			if (InvitedTo.Len() == Record->Details.SessionId.Len() && InvitedTo == Record->Details.SessionId)
			{
				Spent.Add(Entry.Value.InviteId);
			}
		}
		for (const FString& InviteId : Spent)
		{
			RemoveInvite(LocalUserId, InviteId);
		}
	}
	// A failed join takes out the record that JoinAfterPrivilegeCheck added, which frees the name
	// for another attempt.
	if (Result != QNV_Success)
	{
		RemoveNamedSession(SessionName);
	}
	else
	{
		PublishSessionPresence(*Record, false);
	}
	RecordUsage(Api, Result);
	// Subscribers hear of the join after the record has been kept or removed, and before the
	// caller's report.
	if (Broker)
	{
		Broker->Broadcast(FSessionJoinResultEvent{SessionId, Result});
	}
	Report.Invoke(Result);
}
} // namespace Zelk::Farlink
