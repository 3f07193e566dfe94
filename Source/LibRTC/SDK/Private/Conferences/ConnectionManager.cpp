/*
 * Carries a client's join, leave and force-reconnect requests from the call to the final event.
 * Join and leave queue a named task on the conference record; FConferenceTaskService runs it
 * later, the connection service does the work, and its completion comes back to OnJoined or
 * OnLeft, which notify the client and update the storage. A force reconnect goes straight to the
 * migration manager instead. The tasks and completions hold the manager weakly, so WeakSelf must
 * be set before the first request.
 */
#include "Conferences/ConnectionManager.h"

#include "Conferences/ConferenceStorage.h"
#include "Conferences/ConferenceTaskService.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Logging/LibRtcLog.h"
#include "Migration/MigrationManager.h"
#include "Services/ConnectionService.h"

namespace LibRtc
{
// The storage must be the one the task service walks, since tasks queued here are found through
// its conferences.
template <>
void BuildService<FConnectionManager>(TStrongPtr<FConnectionManager>& Slot)
{
	// Fetched into locals one by one because C++ leaves the evaluation order of function arguments
	// open; this way the services are requested in a fixed order.
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FConnectionService> ConnectionService = GetService<FConnectionService>();
	TStrongPtr<FConferenceEventsHandler> EventsHandler = GetService<FConferenceEventsHandler>();
	TStrongPtr<FMigrationManager> MigrationManager = GetService<FMigrationManager>();
	Slot = MakeStrong<FConnectionManager>(std::move(Storage), std::move(EventNotifier), std::move(ConnectionService),
		std::move(EventsHandler), std::move(MigrationManager));
	// Can't be done in the constructor, where no strong pointer to the manager exists yet. Without
	// it the queued tasks would acquire nothing and finish without doing any work.
	Slot->WeakSelf = Slot;
}

// Translates the client's join settings into the conference's own record. The AEC, AGC and NS
// modes are left out because JoinConference hands them to the storage separately.
FConferenceSettings MakeConferenceSettings(const FJoinConferenceSettings& Settings)
{
	FConferenceSettings Out;
	Out.MediaServerUrl = Settings.MediaServerUrl;
	Out.Name = Settings.Name;
	Out.Ticket = Settings.Ticket;
	Out.EchoMode = Settings.EchoMode;
	Out.bDtx = Settings.bDtx;
	Out.bDataChannelReliable = Settings.bDataChannelReliable;
	Out.VideoWidth = Settings.VideoWidth;
	Out.VideoHeight = Settings.VideoHeight;
	Out.VideoContentKind = Settings.VideoContentKind;
	for (int32 Index = 0; Index < 3; ++Index)
	{
		Out.VideoBitrateLimits[Index] = Settings.VideoBitrateLimits[Index];
	}
	Out.VideoCodecs = Settings.VideoCodecs;
	Out.MigrationMode = Settings.MigrationMode;
	Out.bReservedAudioStreams = Settings.bReservedAudioStreams;
	Out.ReservedAudioStreamsMaxPoolSize = Settings.ReservedAudioStreamsMaxPoolSize;
	// Audio has no switch in the join settings, so it is on for every conference, unlike data and
	// video below.
	Out.bAudioEnabled = true;
	Out.bDataEnabled = Settings.bDataEnabled;
	Out.bVideoEnabled = Settings.bVideoEnabled;
	return Out;
}

FConnectionManager::FConnectionManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceEventsHandler> InEventsHandler,
	TStrongPtr<FMigrationManager> InMigrationManager)
	: Storage(std::move(InStorage))
	, EventNotifier(std::move(InEventNotifier))
	, ConnectionService(std::move(InConnectionService))
	, EventsHandler(std::move(InEventsHandler))
	, MigrationManager(std::move(InMigrationManager))
{
}

FConnectionManager::~FConnectionManager() = default;

// Success means only that the join was queued. The real outcome arrives later through OnJoined, as
// either the connection-established event or an error event.
EResultCode FConnectionManager::JoinConference(uint64 SessionId, uint64 ConferenceId, const FJoinConferenceOptions& Options,
	const FJoinConferenceSettings& Settings)
{
	const TStrongPtr<FConference> Conference = Storage->CreateConference(SessionId, ConferenceId, Options.OwnParticipantId,
		MakeConferenceSettings(Settings), Settings.AecMode, Settings.AgcMode, Settings.NsMode, FConferenceCallbacks(Options),
		MakeStrong<FMessageIdGenerator>());
	// An empty pointer from the storage is answered as a duplicate: nothing is queued and no event
	// follows, so the caller learns of it from the return value alone.
	if (!Conference)
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"{0}. Connection to the conference is already established.",
			u"Connect");
		return EResultCode::AlreadyConnected;
	}
	// The tasks reach the manager weakly: the conference (and the storage holding it) must not keep
	// the services alive through its queue.
	FNamedTaskArray::Add(Conference->Tasks, u"JoinConference", [WeakManager = WeakSelf](TStrongPtr<FConference>& Joining) {
		if (TStrongPtr<FConnectionManager> Manager = WeakManager.Acquire())
		{
			Manager->ConnectionService->JoinConference(Joining,
				[WeakManager](const TStrongPtr<FConference>& Joined, int32 Code, const FString& Message) {
					if (TStrongPtr<FConnectionManager> Owner = WeakManager.Acquire())
					{
						Owner->OnJoined(Joined, Code, Message);
					}
				});
		}
		// Returned even when the manager is gone, so the task is dropped instead of being retried
		// on each tick.
		return FinishedTaskResult;
	});
	return EResultCode::Success;
}

// Completion of the join. A success keeps the conference in the storage; a failure ends it, so the
// client has to join anew.
void FConnectionManager::OnJoined(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message)
{
	if (Code == static_cast<int32>(EResultCode::Success))
	{
		LogFormatted(GetLog(), ELogLevel::Info, ELogCategory::Core, u"Connection to the conference succeeded.");
		// Set before the event goes out, so the client's callback already runs against an Involved
		// conference.
		Conference->SetStatus(EConferenceStatus::Involved);
		EventNotifier->NotifyConnectionEstablished(Conference);
		return;
	}
	// The order matters: the gate is closed first so that no frame follows the error, and the
	// record is deleted last so that it is still stored while the client's callback runs.
	Conference->FrameCallbackGate->Close();
	EventNotifier->NotifyError(Conference, Code, Message);
	Storage->DeleteConference(Conference);
}

// Queues the leave behind whatever the conference already has waiting, so a leave requested right
// after a join runs after the join's task. While a migration into the conference is running, the
// task waits with the rest of the queue.
EResultCode FConnectionManager::LeaveConference(uint64 SessionId, uint64 ConferenceId)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	FNamedTaskArray::Add(Conference->Tasks, u"LeaveConference", [WeakManager = WeakSelf](TStrongPtr<FConference>& Leaving) {
		if (TStrongPtr<FConnectionManager> Manager = WeakManager.Acquire())
		{
			Manager->ConnectionService->LeaveConference(Leaving,
				[WeakManager](const TStrongPtr<FConference>& Left, int32 Code, const FString& Message) {
					if (TStrongPtr<FConnectionManager> Owner = WeakManager.Acquire())
					{
						Owner->OnLeft(Left, Code, Message);
					}
				});
		}
		return FinishedTaskResult;
	});
	LogFormatted(GetLog(), ELogLevel::Info, ELogCategory::Core, u"Conference close has been requested.");
	return EResultCode::Success;
}

// Completion of the leave. A failed leave also ends the conference: the client gets an error
// instead of the termination event, and the record is deleted either way.
void FConnectionManager::OnLeft(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message)
{
	// No frame of the conference may reach the client after its last event.
	Conference->FrameCallbackGate->Close();
	if (Code == static_cast<int32>(EResultCode::Success))
	{
		EventNotifier->NotifyConnectionTerminated(Conference);
	}
	else
	{
		EventNotifier->NotifyError(Conference, Code, Message);
	}
	Storage->DeleteConference(Conference);
}

// Answers a pending force-reconnect request with the server and ticket to move to. It acts at once
// instead of queueing a task.
EResultCode FConnectionManager::ForceReconnect(uint64 SessionId, uint64 ConferenceId, const FForceReconnectTarget& Target)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return EResultCode::UnknownConference;
	}
	if (!Conference->bForceReconnectPending)
	{
		return EResultCode::Transferring;
	}
	// Cleared before the migration starts, so one request allows one migration and a second call
	// gets Transferring.
	Conference->bForceReconnectPending = false;
	MigrationManager->MigrateConference(Conference, Target.MediaServerUrl, Target.Ticket);
	return EResultCode::Success;
}

// Reads the end info from the stored record, so it works only until OnLeft or a failed join
// deletes the conference; after that the caller gets UnknownConference.
TOneOf<FConferenceEndInfo, EResultCode> FConnectionManager::GetConferenceEndInfo(uint64 SessionId, uint64 ConferenceId)
{
	const TStrongPtr<FConference> Conference = Storage->GetConference(SessionId, ConferenceId);
	if (!Conference)
	{
		return TOneOf<FConferenceEndInfo, EResultCode>(EResultCode::UnknownConference);
	}
	return TOneOf<FConferenceEndInfo, EResultCode>(Conference->EndInfo);
}
} // namespace LibRtc
