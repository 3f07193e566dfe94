// The last link of the event chain: writes the event's log line and calls the client callback the
// conference stores for it, with the conference's SessionId and ConferenceId in front of the
// event's own arguments. Only the connection events exist so far; the rest of the chain's events
// join it with the channels.
//
// Game thread only; the client callbacks run on it, with no lock of the library held.
#pragma once

#include "Conferences/Conference.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConferenceEventNotifier
{
public:
	virtual ~FConferenceEventNotifier() = default;

	// "Events.ConferenceEvents.ConferenceConnected".
	virtual void NotifyConnectionEstablished(const TStrongPtr<FConference>& Conference);
	// "Events.ConferenceEvents.ConferenceDisconnected".
	virtual void NotifyConnectionTerminated(const TStrongPtr<FConference>& Conference);
	// "Events.ConferenceEvents.ConferenceError" with the code and the message; an Involved
	// conference is Awaited afterwards.
	virtual void NotifyError(const TStrongPtr<FConference>& Conference, int32 Code, const FString& Message);

	// "Events.AudioChannelEvents.PushAudioStarted", "...PushAudioStopped", "...PopAudioStarted",
	// "...PopAudioStopped".
	virtual void NotifyPushAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void NotifyPushAudioStopped(const TStrongPtr<FConference>& Conference);
	virtual void NotifyPopAudioStarted(const TStrongPtr<FConference>& Conference);
	virtual void NotifyPopAudioStopped(const TStrongPtr<FConference>& Conference);
	// A participant's decoded audio frame, on the thread that decoded it; callers hold the
	// conference's frame gate.
	virtual void NotifyAudioFrameReceived(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, const FAudioFrame& Frame);

	TWeakRef<FConferenceEventNotifier> WeakSelf;
};

template <>
void BuildService<FConferenceEventNotifier>(TStrongPtr<FConferenceEventNotifier>& Slot);
} // namespace LibRtc
