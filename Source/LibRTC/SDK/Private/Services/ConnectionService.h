// The conference layer's gateway to the two transports of a conference: the media-service client
// (signalling) and the conference's RTCP connection (media). It keeps no state of its own; all it
// reads and writes lives in the conference record. So far: joining and leaving; the channel
// operations come with the conference channels, and the speech-to-text publication has no effect.
//
// Game thread only; completions are invoked on it.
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

class FConnectionService
{
public:
	FConnectionService(TStrongPtr<FConferenceEventsHandler> InEventsHandler, TStrongPtr<FClientSetupHelper> InClientSetupHelper,
		TStrongPtr<FMediaServiceClient> InMediaServiceClient, TStrongPtr<FConferenceEventNotifier> InEventNotifier,
		TStrongPtr<FSessionRegistry> InSessionRegistry, TStrongPtr<FRtcpClient> InRtcpClient);
	virtual ~FConnectionService();

	// Completes with exactly what the media-service client reports (1005 while a join of the
	// conference is pending).
	virtual void JoinConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion);
	// Completes with 0 and an empty text once the client has ended the conference, whatever it
	// reports.
	virtual void LeaveConference(const TStrongPtr<FConference>& Conference, FJoinCompletion Completion);
	// No effect: the completion is dropped uninvoked.
	virtual void PublishStt(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	virtual void UnpublishStt(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion);
	// After a reconnection: the conference's channels onto the new media connection. No effect yet.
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
};

template <>
void BuildService<FConnectionService>(TStrongPtr<FConnectionService>& Slot);
} // namespace LibRtc
