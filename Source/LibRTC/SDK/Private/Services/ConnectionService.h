// The conference layer's gateway to the two transports of a conference: the media-service client
// (signalling) and the conference's RTCP connection (media). It keeps no state of its own; all it
// reads and writes lives in the conference record. Joining and leaving; publishing the own channels
// (their RTCP channels attached, the media server told); subscribing to participants' channels,
// which for audio and video waits, one pass per tick, until the media connection presents the
// participant's stream and then attaches an incoming RTCP channel whose frames reach the client
// through the conference's frame gate. The speech-to-text publication has no effect.
//
// Game thread only; completions are invoked on it, never inside the call except for a refusal
// found at once. A step whose conference is gone by then ends without completing. Frame sinks run
// on the threads that decode the frames.
#pragma once

#include "Conferences/Conference.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Registry/ClientSetupHelper.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Sessions/SessionRegistry.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpClient;
struct FOutgoingConnection;

// Completion of the own channels' operations: the conference, its own channel set (may be empty),
// the result.
using FPublishCompletion = TCallable<void(const TStrongPtr<FConference>&, const TStrongPtr<FOutgoingConnection>&, EResultCode)>;
// Completion of the participants' channels' operations: the conference, the participant found (may
// be empty), its channel set (may be empty), the result.
using FSubscribeCompletion = TCallable<void(
	const TStrongPtr<FConference>&, const TStrongPtr<FParticipant>&, const TStrongPtr<FIncomingConnection>&, EResultCode)>;
class FChannelService;

class FConnectionService
{
public:
	FConnectionService(TStrongPtr<FConferenceEventsHandler> InEventsHandler, TStrongPtr<FClientSetupHelper> InClientSetupHelper,
		TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
		TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FRtcpClient> InRtcpClient,
		TStrongPtr<FChannelService> InChannelService = {});
	virtual ~FConnectionService();

	// Completes with exactly what the media-service client reports (1005 while a join of the
	// conference is pending).
	virtual void JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion);
	// Completes with 0 and an empty text once the client has ended the conference, whatever it
	// reports.
	virtual void LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion);
	// Through the conference's media-connection gate. 5005 without the own record; otherwise its RTCP
	// channel is attached and the media server hears an unmute unless a mute flag is set.
	virtual void PublishAudio(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// Also reopens the data of participants whose data was closed.
	virtual void PublishData(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// Gate, then the RTCP signalling thread makes the channel, then a later tick attaches it.
	virtual void PublishVideo(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// 5006 without the own record; the media server hears a mute unless one is already in force.
	virtual void UnpublishAudio(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// Completes, then closes the participants' open data.
	virtual void UnpublishData(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	virtual void UnpublishVideo(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);

	// 5007 for an unknown participant; otherwise the media server is asked at once and the incoming
	// channel is attached once the stream is presented (0), or 5007 when none comes.
	virtual void SubscribeAudio(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	virtual void SubscribeVideo(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	virtual void SubscribeData(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	// Inside the call, without the gate.
	virtual void SubscribeStt(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	// 5008 when the participant, its channel set or its record of the medium is missing.
	virtual void UnsubscribeAudio(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	// Asks the media server before any check.
	virtual void UnsubscribeVideo(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	virtual void UnsubscribeData(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	virtual void UnsubscribeStt(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);

	// The second half of a subscription, also run by the state recovery: waits while the stream is
	// not presented, then requests and attaches the incoming channel.
	void SubscribeCompletionAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		FSubscribeCompletion Completion);
	void SubscribeCompletionVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		FSubscribeCompletion Completion);

	// Test seam: where the RTCP-thread step of PublishVideo runs.
	void SetSignalingRunnerForTesting(TCallable<void(TCallable<void()>)> Runner) { SignalingRunner = std::move(Runner); }

	// No effect: the completion is dropped uninvoked.
	virtual void PublishStt(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	virtual void UnpublishStt(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// After a reconnection, on the game thread: the own records onto channels of the new media
	// connection (the video channel a tick later, made on the RTCP signalling thread), and the media
	// server told again the own mute states, the subscriptions with their preferred qualities, every
	// participant's block state and the speech-to-text enablement. A channel the new connection
	// cannot give, and a resubscription that fails, are reported as 7004 failure events.
	virtual void RecoverConferenceState(const TStrongPtr<FConference>& Conference, const TStrongPtr<IRtcpMediaConnection>& Connection);

	TWeakRef<FConnectionService> WeakSelf;

private:
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	// Held only: none of the operations makes a WebSocket itself.
	TStrongPtr<FClientSetupHelper> ClientSetupHelper;
	TStrongPtr<FMediaServiceClient> MediaServiceClient;
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FSessionRegistry> SessionRegistry;
	TStrongPtr<FRtcpClient> RtcpClient;
	TStrongPtr<FChannelService> ChannelService;
	TCallable<void(TCallable<void()>)> SignalingRunner;

	template <typename TMedia>
	void SubscribeCompletion(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		FSubscribeCompletion Completion);
	template <typename TMedia>
	void WaitPresentedStream(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	template <typename TMedia>
	void Subscribe(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion);
	void RunOnSignaling(TCallable<void()> Task);
	void RecoverOwnAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingConnection>& Own,
		const TStrongPtr<IRtcpMediaConnection>& Connection);
	void RecoverOwnVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingConnection>& Own,
		const TStrongPtr<IRtcpMediaConnection>& Connection);
	void PostToTick(const FConference& Conference, TCallable<void()> Task);
};

template <>
void BuildService<FConnectionService>(TStrongPtr<FConnectionService>& Slot);
} // namespace LibRtc
