// What the conference layer tells about a conference: the 42 events of the event chain. Each event
// receives the conference first; a participant travels as its record, a failed channel as the
// record the connection record held. FConferenceEventNotifier is the implementation that reaches
// the client; tests put recorders in its place.
//
// Threads: the game thread, except the audio and video frame events (media threads, inside the
// conference's frame gate) and the data-received events (the peer connection's signalling thread).
#pragma once

#include "Channels/ChannelRecords.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <memory>

namespace LibRtc
{
class FConference;
class FDecodedVideoFrame;
struct FAudioFrame;
struct FConferenceEndInfo;
struct FControlSecondaryState;
struct FParticipant;

class IConferenceEventListener
{
public:
	using FConferenceRef = TStrongPtr<FConference>;
	using FParticipantRef = TStrongPtr<FParticipant>;

	virtual ~IConferenceEventListener() = default;

	virtual void NotifyConnectionEstablished(const FConferenceRef& Conference) = 0;
	virtual void NotifyConnectionTerminated(const FConferenceRef& Conference) = 0;
	virtual void NotifyError(const FConferenceRef& Conference, int32 Code, const FString& Message) = 0;
	virtual void NotifyMigrationStarted(const FConferenceRef& Conference, const FString& Url, const FString& Ticket) = 0;
	virtual void NotifyMigrationFinished(const FConferenceRef& Conference, int32 Code) = 0;
	// Code: the result code of the failure that started the reconnection.
	virtual void NotifyReconnectionStarted(const FConferenceRef& Conference, int32 Code) = 0;
	virtual void NotifyReconnectionFinished(const FConferenceRef& Conference, int32 Code) = 0;
	// True when the client accepts the force reconnect.
	virtual bool NotifyForceReconnectRequested(const FConferenceRef& Conference) = 0;
	virtual void NotifyAudioSendingStateChanged(const FConferenceRef& Conference, const FControlSecondaryState& State) = 0;
	virtual void NotifySignalingConnected(const FConferenceRef& Conference, const FConferenceEndInfo& EndInfo) = 0;
	virtual void NotifyParticipantsJoined(const FConferenceRef& Conference, const TArray<FParticipantRef>& Participants) = 0;
	virtual void NotifyParticipantsLeft(const FConferenceRef& Conference, const TArray<FString>& ParticipantIds) = 0;
	virtual void NotifyParticipantAudioChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingAudioChannel>& Channel, int32 Code) = 0;
	virtual void NotifyOwnAudioChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingAudioChannel>& Channel, int32 Code) = 0;
	virtual void NotifyOwnAudioMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted) = 0;
	virtual void NotifyUserSpeakingChanged(const FConferenceRef& Conference, bool bSpeaking) = 0;
	virtual void NotifyParticipantAudioChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantAudioChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantAudioMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bMuted,
		int32 Reason) = 0;
	virtual void NotifyParticipantSpeakingChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bSpeaking) = 0;
	virtual void NotifyPushAudioStarted(const FConferenceRef& Conference) = 0;
	virtual void NotifyPushAudioStopped(const FConferenceRef& Conference) = 0;
	virtual void NotifyPopAudioStarted(const FConferenceRef& Conference) = 0;
	virtual void NotifyPopAudioStopped(const FConferenceRef& Conference) = 0;
	// Media thread, inside the conference's frame gate.
	virtual void NotifyAudioFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId, const FAudioFrame& Frame) = 0;
	// Size: how many bytes the own data channel takes in one message now.
	virtual void NotifyDataChannelStateChanged(const FConferenceRef& Conference, uint64 Size) = 0;
	virtual void NotifyOwnDataChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingDataChannel>& Channel, int32 Code) = 0;
	// The peer connection's signalling thread.
	virtual void NotifyDataReceived(const FConferenceRef& Conference, const FString& SenderId, const TArray<uint8>& Data) = 0;
	virtual void NotifyDataChunkReceived(const FConferenceRef& Conference, const FString& SenderId, const TArray<uint8>& Data) = 0;
	virtual void NotifyParticipantDataChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantDataChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantDataChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingDataChannel>& Channel, int32 Code) = 0;
	virtual void NotifyParticipantSttChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingSttChannel>& Channel, int32 Code) = 0;
	virtual void NotifySttTextReceived(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingSttChannel>& Channel, const FString& Text) = 0;
	virtual void NotifyParticipantVideoChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
		const TStrongPtr<FIncomingVideoChannel>& Channel, int32 Code) = 0;
	virtual void NotifyOwnVideoChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingVideoChannel>& Channel, int32 Code) = 0;
	virtual void NotifyOwnVideoMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted) = 0;
	// Media thread, inside the conference's frame gate; the frame moves into the client's record.
	virtual void NotifyVideoFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId, const FParticipantRef& Participant,
		std::unique_ptr<FDecodedVideoFrame>& Frame) = 0;
	virtual void NotifyParticipantVideoChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantVideoChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant) = 0;
	virtual void NotifyParticipantVideoMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bMuted,
		int32 Reason) = 0;
	virtual void NotifyParticipantScreencastChanged(const FConferenceRef& Conference, const FParticipantRef& Participant, bool bScreencast) = 0;
};
} // namespace LibRtc
