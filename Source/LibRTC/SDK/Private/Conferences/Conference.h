// The conference record: what one joined (or joining) conference of a LibRtc session is, shared by
// every service through TStrongPtr. This holds the settings, the participants and the signalling
// state that the media-service client reads and writes; the conference layer adds its own parts.
//
// Threads: the game thread only, apart from what a field says.
#pragma once

#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceCallbacks.h"
#include "Conferences/ConferenceEndInfo.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Delegates/DelegateId.h"
#include "Misc/GlobalId.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <utility>

class IWebSocket;

namespace LibRtc
{
class FRtcpConnectionWrapper;
class IRtcpMediaConnection;
class FRtcpStatsReport;

// How to reach and join the media server.
struct FConferenceSettings
{
	FString MediaServerUrl;
	FString Name;
	FString Ticket;
	// Non-zero asks for the "echo" join option.
	int32 EchoMode = 0;
	bool bDtx = false;
	bool bDataChannelReliable = false;
	int32 VideoWidth = 0;
	int32 VideoHeight = 0;
	// 1 when the own video is a screen capture.
	int32 VideoContentKind = 0;
	TMaybe<int32> VideoBitrateLimits[3];
	TArray<FString> VideoCodecs;
	int32 MigrationMode = 0;
	bool bReservedAudioStreams = false;
	TMaybe<int32> ReservedAudioStreamsMaxPoolSize;
	bool bAudioEnabled = true;
	bool bDataEnabled = false;
	bool bVideoEnabled = false;
	// What the media server may make the client hold: the participants of the conference (each
	// costs block and subscribe messages, a block query and its records), and the events held back
	// while a join is pending. Beyond either the rest is dropped, with one warning.
	int32 MaxParticipants = 1000;
	int32 MaxDeferredEvents = 10000;
};

struct FOwnParticipant
{
	FString Id;
	bool bIsSpeaking = false;
	bool bIsAudioMuted = true;
	int32 AudioMuteReason = 2;
	bool bIsVideoMuted = true;
	// 0 published, 2 none.
	int32 AudioState = 2;
	int32 VideoState = 2;
	int32 DataState = 2;
	// The own channels; empty while nothing is published or pending.
	TStrongPtr<FOutgoingConnection> Channels;
};

// An open sync-subscribe request of a participant's video.
struct FPendingSubscription
{
	bool bAudio = false;
	bool bVideo = false;
	int32 MessageId = 0;
};

// A remote participant, created when the media service reports it.
struct FParticipant
{
	FString Id;
	bool bIsSpeaking = false;
	bool bIsAudioMuted = true;
	int32 AudioMuteReason = 2;
	bool bIsVideoMuted = true;
	// 0 opened by the participant, 1 opened and its stream presented by the media connection, 2 none.
	// The stream handlers move an opened state between 0 and 1 (MarkStreamPresented) and never touch
	// a closed one, so "presented" has no second record that could disagree with it.
	int32 AudioState = 2;
	int32 VideoState = 2;
	int32 DataState = 2;
	// The subscribed channels; empty while nothing of the participant is subscribed or pending.
	TStrongPtr<FIncomingConnection> Links;
	bool bBlocked = false;
	bool bScreencast = false;
	THashMap<FString, FString> Metadata;
	bool bAudioSubscribed = false;
	bool bVideoSubscribed = false;
	bool bDataSubscribed = false;
	bool bSttSubscribed = false;
	// Set while a sync-subscribe audio request waits for the media connection to be restored.
	bool bAudioSync = false;
	bool bSubscriptionPending = false;
	TStrongPtr<FPendingSubscription> PendingSubscription;
};

// 0 and 1 are the open states of a channel, 2 (or anything else) none.
inline bool IsChannelOpen(int32 State)
{
	return State == 0 || State == 1;
}

// Moves an opened State to presented (1) or back to opened (0); a closed state stays closed.
inline void MarkStreamPresented(int32& State, bool bPresented)
{
	if (IsChannelOpen(State))
	{
		State = bPresented ? 1 : 0;
	}
}

// Ids of video subscription requests: 1 on the first call in the process, one more on each later
// call, shared by every conference. Game thread.
class FMessageIdGenerator
{
public:
	virtual ~FMessageIdGenerator() = default;
	virtual int32 NextMessageId();
};

// 1 connected, 2 not (or no longer) connected; a record starts Awaited.
enum class EConferenceStatus : int32
{
	Involved = 1,
	Awaited = 2,
};

// The name a status is logged under; a value outside the two is "Unknown".
const TCHAR* ConferenceStatusName(EConferenceStatus Status);

// Lets the conference shut its frame callbacks out: media threads run a frame callback only
// between a successful TryEnter and its Leave, so once Close has returned none of them runs.
class FFrameCallbackGate
{
public:
	virtual ~FFrameCallbackGate() = default;
	// False once closed; counts the caller in otherwise (and out again if Close came meanwhile).
	virtual bool TryEnter();
	virtual void Leave();
	// Closes the gate and waits, yielding the processor, until no caller is inside.
	virtual void Close();

private:
	std::atomic<bool> bClosed{false};
	std::atomic<int32> Users{0};
};

class FConference;

// A queued piece of conference work: Body answers 2 when finished, 0 when a migration postponed it,
// anything else to run again on the next tick.
struct FConferenceTask
{
	const TCHAR* Name = nullptr;
	int32 LastResult = 0;
	TCallable<int32(TStrongPtr<FConference>&)> Body;
};

struct FNamedTaskArray : TArray<FConferenceTask>
{
	using TArray<FConferenceTask>::Add;
	// Appends {Name, 0, Body} to the queue; it runs on a later tick of the conference's session.
	static void Add(FNamedTaskArray& Tasks, const TCHAR* Name, TCallable<int32(TStrongPtr<FConference>&)> Body);
};

// Set on a conference that a migration is putting in place of another one (Migration/MigrationSnapshot.h).
struct FMigrationSnapshot;

using FJoinCompletion = TCallable<void(const TStrongPtr<FConference>&, int32, const FString&)>;

// A piece of handler work held back while a join is pending; Label names it in log lines.
struct FDeferredEvent
{
	FString Label;
	TCallable<void(const TStrongPtr<FConference>&)> Run;
};

// Work held back until the conference has its media connection. Name is a static text for the log.
struct FDeferredRtcpEvent
{
	const TCHAR* Name = nullptr;
	TCallable<void(const TStrongPtr<IRtcpMediaConnection>&)> Event;

	// Logs the event and runs it with Connection.
	void Run(const TStrongPtr<IRtcpMediaConnection>& Connection) const;
};

// The five handles of the WebSocket's event bindings, and the socket's events that wait for the
// session's tick. The WebSockets module raises its events from the engine's tick, outside the
// platform's: handled there, the client's callbacks would run where the platform cannot tell a call
// from inside one, so each event waits here, in arrival order, until the session's tick service
// runs it. Game thread only.
struct FControlChannelEventHandles
{
	FDelegateId Connected = 0;
	FDelegateId ConnectionError = 0;
	FDelegateId Closed = 0;
	FDelegateId TextFragment = 0;
	FDelegateId RawData = 0;
	TArray<TCallable<void(const TStrongPtr<FConference>&)>> Arrived;
	// Set while a task that runs Arrived is queued with the tick service.
	bool bDeliveryQueued = false;
};

class FConference
{
public:
	FConference(uint64 InSessionId, uint64 InConferenceId, const FString& OwnParticipantId, const FConferenceSettings& InSettings,
		int32 InAecMode = 0, int32 InAgcMode = 0, int32 InNsMode = 0, TStrongPtr<FMessageIdGenerator> InMessageIdGenerator = {},
		const FConferenceCallbacks& InCallbacks = FConferenceCallbacks());
	~FConference();

	// Derives EndInfo's region and candidate use from the media-server URL; an URL that does not
	// parse leaves them as they are.
	void ApplyMediaServerUrl();

	// Every status change goes through here, so that each one is logged.
	void SetStatus(EConferenceStatus NewStatus);
	// Takes the media-service client's handlers off the signalling socket and forgets their handles.
	void UnbindControlChannelEvents();

	// The participant of that id (ASCII case ignored), or empty after a warning naming Caller.
	TStrongPtr<FParticipant> GetParticipantById(const TCHAR* Caller, const FString& ParticipantId) const;
	bool HasParticipant(const FString& ParticipantId) const;

	TWeakRef<FConference> WeakSelf;
	uint64 SessionId = 0;
	uint64 ConferenceId = 0;
	FConferenceCallbacks Callbacks;
	EConferenceStatus Status = EConferenceStatus::Awaited;
	FConferenceSettings Settings;
	int32 AecMode = 0;
	int32 AgcMode = 0;
	int32 NsMode = 0;
	// Nonzero while a statistics report is being collected (any thread).
	std::atomic<int32> StatsInProgress{0};
	// The running statistics request: a late answer of an earlier one carries another id.
	FGlobalId StatsRequestId;
	TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnStatsReport;
	TStrongPtr<FOwnParticipant> OwnParticipant;
	// Keyed by participant id, ASCII case ignored.
	THashMap<FString, TStrongPtr<FParticipant>> Participants;
	TWeakRef<FSttEnableToken> SttEnableHandle;
	TStrongPtr<FMessageIdGenerator> MessageIdGenerator;
	FNamedTaskArray Tasks;
	// Set while this conference is the target of a migration; its tasks wait until it is done.
	TStrongPtr<FMigrationSnapshot> MigrationSnapshot;
	bool bMigrated = false;
	bool bForceReconnectPending = false;
	bool bPushAudioStartedNotified = false;
	bool bPopAudioStartedNotified = false;

	// Signalling state of the media-service client.
	FJoinCompletion JoinCompletion;
	// Handler work that arrived while the join was pending, in arrival order; run after the join
	// completed with 0, dropped otherwise.
	TArray<FDeferredEvent> DeferredEvents;
	// Set once the warning of a full conference, or of a full list of deferred events, was logged:
	// the first for the conference, the second for the pending join.
	bool bParticipantLimitReported = false;
	bool bDeferredEventLimitReported = false;
	float LastMessageTime = 0.0f;
	int32 RemainingReconnectAttempts = 0;
	// Seconds of the session's tick clock when the current reconnection series began.
	double ReconnectStartTime = 0.0;
	int32 ReconnectTimeLimit = 15;
	bool bReconnecting = false;
	bool bReconnectionActive = false;
	double BackgroundTime = 0.0;
	TStrongPtr<IWebSocket> ControlChannel;
	TStrongPtr<FControlChannelEventHandles> ControlChannelEventHandles;
	FDelegateId PingTimer = 0;
	FDelegateId PongTimer = 0;
	FDelegateId ReconnectTimer = 0;
	FDelegateId ConnectTimeoutTimer = 0;
	TStrongPtr<FRtcpConnectionWrapper> RtcpConnectionWrapper;
	// Work that waits for the media connection, run in order once it exists.
	TArray<FDeferredRtcpEvent> DeferredRtcpEvents;
	bool bDropDeferredRtcpEvents = false;
	// True when no change of echo cancellation, noise suppression or gain control is in flight; set
	// again by each new connection wrapper, which is built with the modes then stored.
	bool bAudioProcessingUpdateIdle = true;
	TStrongPtr<FFrameCallbackGate> FrameCallbackGate;
	FConferenceEndInfo EndInfo;
};

// A new record whose WeakSelf refers to itself.
TStrongPtr<FConference> MakeConference(uint64 SessionId, uint64 ConferenceId, const FString& OwnParticipantId,
	const FConferenceSettings& Settings);
} // namespace LibRtc
