// The client's way into and out of conferences. A join registers a new conference record and
// queues its connection; a leave queues the conference's end. Both answer at once only what they
// can check (the key already taken, the conference unknown); the outcome reaches the client later,
// on a tick of the conference's session, as the conference's connected, disconnected or error
// event.
//
// Game thread only, after the platform's checks (initialised, not shutting down, session valid).
#pragma once

#include "Conferences/ConferenceCallbacks.h"
#include "Conferences/ConferenceEndInfo.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConference;
class FConferenceEventNotifier;
class FConferenceEventsHandler;
class FConferenceStorage;
struct FConferenceSettings;
class FConnectionService;
class FMigrationManager;

// The client's part of a join: its participant id and its handler of each event, any of them
// empty.
struct FJoinConferenceOptions : FConferenceClientCallables
{
	FString OwnParticipantId;
};

// How to reach and join the media server, as the client fills it.
struct FJoinConferenceSettings
{
	FString Name;
	FString MediaServerUrl;
	FString Ticket;
	uint8 AecMode = 0;
	uint8 AgcMode = 0;
	uint8 NsMode = 0;
	uint8 EchoMode = 0;
	bool bDtx = false;
	bool bDataEnabled = false;
	bool bDataChannelReliable = false;
	bool bVideoEnabled = false;
	int32 VideoWidth = 0;
	int32 VideoHeight = 0;
	int32 VideoContentKind = 0;
	TMaybe<int32> VideoBitrateLimits[3];
	TArray<FString> VideoCodecs;
	int32 MigrationMode = 0;
	bool bReservedAudioStreams = false;
	TMaybe<int32> ReservedAudioStreamsMaxPoolSize;
};

// Where a force reconnect takes the conference.
struct FForceReconnectTarget
{
	FString MediaServerUrl;
	FString Ticket;
};

class FConnectionManager
{
public:
	FConnectionManager(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
		TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<FConferenceEventsHandler> InEventsHandler,
		TStrongPtr<FMigrationManager> InMigrationManager);
	virtual ~FConnectionManager();

	// 0 when the join was started, 4006 when the key is registered already.
	virtual EResultCode JoinConference(uint64 SessionId, uint64 ConferenceId, const FJoinConferenceOptions& Options,
		const FJoinConferenceSettings& Settings);
	// 0 when the leave was queued, 6001 when the conference is unknown.
	virtual EResultCode LeaveConference(uint64 SessionId, uint64 ConferenceId);
	// 0 when handed to the migration, 4008 without an accepted force-reconnect request, 6001 for an
	// unknown conference.
	virtual EResultCode ForceReconnect(uint64 SessionId, uint64 ConferenceId, const FForceReconnectTarget& Target);
	// A copy of the conference's end info, or 6001.
	virtual TOneOf<FConferenceEndInfo, EResultCode> GetConferenceEndInfo(uint64 SessionId, uint64 ConferenceId);

	TWeakRef<FConnectionManager> WeakSelf;

private:
	void OnJoined(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message);
	void OnLeft(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message);

	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FConnectionService> ConnectionService;
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	TStrongPtr<FMigrationManager> MigrationManager;
};

// The record's settings from the client's.
FConferenceSettings MakeConferenceSettings(const FJoinConferenceSettings& Settings);

template <>
void BuildService<FConnectionManager>(TStrongPtr<FConnectionManager>& Slot);
} // namespace LibRtc
