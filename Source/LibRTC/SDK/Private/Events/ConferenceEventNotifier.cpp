/*
 * Passes conference events on to the client's callbacks and writes the matching log lines. Every
 * event except NotifyDataChunkReceived goes through Deliver, which calls a copy of the callback
 * stored in the conference and puts the session and conference ids first. Internal records are
 * reduced on the way: participants become ids, and channels are not passed on. The last part
 * builds FReceivedVideoFrame, the wrapper through which the client sees a decoded frame and can
 * release it early. The callbacks run synchronously on the thread that raised the event, so the
 * caller's references must hold until they return.
 */
#include "Events/ConferenceEventNotifier.h"

#include "Events/ReceivedVideoFrame.h"
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// Fixes the log and the category, so the events below choose only a level and a pattern.
	template <typename... TArgs>
	void LogCore(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
	{
		LogFormatted(GetLog(), Level, ELogCategory::Core, Pattern, std::forward<TArgs>(Args)...);
	}

	// Booleans go into the log as 1 or 0.
	int32 AsInt(bool bValue)
	{
		return bValue ? 1 : 0;
	}

	// Calls a copy of the entry with the conference's key in front: the callback may replace the
	// conference's callbacks, or end the conference, while it runs.
	template <typename TEntry, typename... TArgs>
	void Deliver(const FConference& Conference, const TEntry& Entry, TArgs&&... Args)
	{
		const auto Callable = Entry.Copy();
		// The arguments are forwarded, so a variable of the caller arrives as a reference.
		// NotifyForceReconnectRequested and NotifyVideoFrameReceived need this to get something
		// back from the client.
		Callable.Invoke(Conference.SessionId, Conference.ConferenceId, std::forward<TArgs>(Args)...);
	}
} // namespace

template <>
void BuildService<FConferenceEventNotifier>(TStrongPtr<FConferenceEventNotifier>& Slot)
{
	Slot = MakeStrong<FConferenceEventNotifier>();
	// Assigned here because the constructor has no strong pointer to itself to take it from.
	Slot->WeakSelf = Slot;
}

// FConnectionManager raises this after it has set the status to Involved. The log line follows the
// callback, so it appears once the client has returned.
void FConferenceEventNotifier::NotifyConnectionEstablished(const FConferenceRef& Conference)
{
	Deliver(*Conference, Conference->Callbacks.NotifyConnectionEstablished);
	LogCore(ELogLevel::Verbose, u"The conference connection has been established");
}

// Raised while the record is still stored; FConnectionManager deletes the conference after this
// returns.
void FConferenceEventNotifier::NotifyConnectionTerminated(const FConferenceRef& Conference)
{
	Deliver(*Conference, Conference->Callbacks.NotifyConnectionTerminated);
	LogCore(ELogLevel::Verbose, u"The conference connection has been terminated");
}

// The message goes to the client only; the log gets the code alone.
void FConferenceEventNotifier::NotifyError(const FConferenceRef& Conference, int32 Code, const FString& Message)
{
	Deliver(*Conference, Conference->Callbacks.NotifyError, Code, Message);
	LogCore(ELogLevel::Verbose, u"The conference error has been occurred: {0}", Code);
	// Only an Involved conference falls back to Awaited; any other status stays, as after a failed
	// join. This runs after the callback, so the client still sees the old status, and the
	// conference must survive the callback through the caller's pointer.
	if (Conference->Status == EConferenceStatus::Involved)
	{
		Conference->SetStatus(EConferenceStatus::Awaited);
	}
}

// The URL and the ticket are handed to the client but kept out of the log.
void FConferenceEventNotifier::NotifyMigrationStarted(const FConferenceRef& Conference, const FString& Url, const FString& Ticket)
{
	Deliver(*Conference, Conference->Callbacks.NotifyMigrationStarted, Url, Ticket);
	LogCore(ELogLevel::Verbose, u"Conference started migration");
}

// The code tells the client how the migration ended; the log line is the same for success and
// failure.
void FConferenceEventNotifier::NotifyMigrationFinished(const FConferenceRef& Conference, int32 Code)
{
	Deliver(*Conference, Conference->Callbacks.NotifyMigrationFinished, Code);
	LogCore(ELogLevel::Verbose, u"Conference finished migration");
}

// The client learns from the code why the reconnection began; the log records only that it did.
void FConferenceEventNotifier::NotifyReconnectionStarted(const FConferenceRef& Conference, int32 Code)
{
	Deliver(*Conference, Conference->Callbacks.NotifyReconnectionStarted, Code);
	LogCore(ELogLevel::Verbose, u"Conference started reconnection");
}

void FConferenceEventNotifier::NotifyReconnectionFinished(const FConferenceRef& Conference, int32 Code)
{
	Deliver(*Conference, Conference->Callbacks.NotifyReconnectionFinished, Code);
	LogCore(ELogLevel::Verbose, u"Conference finished reconnection");
}

// Asks the client a question instead of just telling it something: the callback writes its answer
// into the variable passed by reference.
bool FConferenceEventNotifier::NotifyForceReconnectRequested(const FConferenceRef& Conference)
{
	// Starts as a refusal, so a callback that leaves it untouched declines the reconnect.
	bool bAccepted = false;
	Deliver(*Conference, Conference->Callbacks.NotifyForceReconnectRequested, bAccepted);
	LogCore(ELogLevel::Verbose, u"The conference force reconnect requested: {0}", AsInt(bAccepted));
	return bAccepted;
}

// Passed on without a log line, as is NotifySignalingConnected below.
void FConferenceEventNotifier::NotifyAudioSendingStateChanged(const FConferenceRef& Conference, const FControlSecondaryState& State)
{
	Deliver(*Conference, Conference->Callbacks.NotifyAudioSendingStateChanged, State);
}

void FConferenceEventNotifier::NotifySignalingConnected(const FConferenceRef& Conference, const FConferenceEndInfo& EndInfo)
{
	Deliver(*Conference, Conference->Callbacks.NotifySignalingConnected, EndInfo);
}

// Copies the id and metadata of each participant, in the given order, into records made for the
// client. The array is local, so a client that wants to keep the entries has to copy them during
// the call. An empty list still raises the event, with zero entries.
void FConferenceEventNotifier::NotifyParticipantsJoined(const FConferenceRef& Conference, const TArray<FParticipantRef>& Participants)
{
	TArray<FJoinedParticipant> Joined;
	Joined.Reserve(Participants.Num());
	for (const FParticipantRef& Participant : Participants)
	{
		Joined.Add(FJoinedParticipant{Participant->Id, Participant->Metadata});
	}
	LogCore(ELogLevel::Verbose, u"The number of additional participants: {0}", Joined.Num());
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantsJoined, Joined);
}

// Takes ids instead of participant records, so the event doesn't need the participants to exist
// any longer.
void FConferenceEventNotifier::NotifyParticipantsLeft(const FConferenceRef& Conference, const TArray<FString>& ParticipantIds)
{
	LogCore(ELogLevel::Verbose, u"The number of participants left: {0}", ParticipantIds.Num());
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantsLeft, ParticipantIds);
}

// The failed channel is part of the listener interface but isn't used here; the client gets the
// participant's id and the code. Both audio channel failures are logged as errors, whereas the
// data, speech-to-text and video ones below are verbose.
void FConferenceEventNotifier::NotifyParticipantAudioChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingAudioChannel>&, int32 Code)
{
	LogCore(ELogLevel::Error, u"The participant audio channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantAudioChannelFailed, Participant->Id, Code);
}

// No participant id is passed, since the channel is the user's own. Logged before the callback, so
// the reason comes ahead of whatever the client logs in response.
void FConferenceEventNotifier::NotifyOwnAudioChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingAudioChannel>&, int32 Code)
{
	LogCore(ELogLevel::Error, u"Own audio channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyOwnAudioChannelFailed, Code);
}

// Reports a mute change made from the remote side.
void FConferenceEventNotifier::NotifyOwnAudioMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted)
{
	LogCore(ELogLevel::Verbose, u"Own audio mute state remotely changed to : {0}", AsInt(bMuted));
	Deliver(*Conference, Conference->Callbacks.NotifyOwnAudioMuteChangedRemotely, bMuted);
}

// Concerns the local user, so no id is passed; NotifyParticipantSpeakingChanged is the counterpart
// for the others.
void FConferenceEventNotifier::NotifyUserSpeakingChanged(const FConferenceRef& Conference, bool bSpeaking)
{
	Deliver(*Conference, Conference->Callbacks.NotifyUserSpeakingChanged, bSpeaking);
	LogCore(ELogLevel::Verbose, u"User speaking state changed to : {0}", AsInt(bSpeaking));
}

// The client gets the full id, the log only what AbbreviateIdentity leaves of it. The record is
// read again after the callback, so the caller's pointer to it must outlast the call.
void FConferenceEventNotifier::NotifyParticipantAudioChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantAudioChannelOpened, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') audio channel is opened remotely", AbbreviateIdentity(Participant->Id));
}

void FConferenceEventNotifier::NotifyParticipantAudioChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantAudioChannelClosed, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') audio channel publication has been closed remotely",
		AbbreviateIdentity(Participant->Id));
}

// The reason is passed to the client unchanged and doesn't appear in the log.
void FConferenceEventNotifier::NotifyParticipantAudioMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant,
	bool bMuted, int32 Reason)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantAudioMuteChanged, Participant->Id, bMuted, Reason);
	LogCore(ELogLevel::Verbose, u"Participant audio mute state changed to : {0}", AsInt(bMuted));
}

void FConferenceEventNotifier::NotifyParticipantSpeakingChanged(const FConferenceRef& Conference, const FParticipantRef& Participant,
	bool bSpeaking)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantSpeakingChanged, Participant->Id, bSpeaking);
	LogCore(ELogLevel::Verbose, u"Participant speaking state changed to : {0}", AsInt(bSpeaking));
}

// One log line before and one after the callback: if the client blocks in it, the log ends with
// the first. The other three push and pop events work the same way.
void FConferenceEventNotifier::NotifyPushAudioStarted(const FConferenceRef& Conference)
{
	LogCore(ELogLevel::Verbose, u"Starting to push audio...");
	Deliver(*Conference, Conference->Callbacks.NotifyPushAudioStarted);
	LogCore(ELogLevel::Verbose, u"Pushing audio has started.");
}

void FConferenceEventNotifier::NotifyPushAudioStopped(const FConferenceRef& Conference)
{
	LogCore(ELogLevel::Verbose, u"Stopping to push audio...");
	Deliver(*Conference, Conference->Callbacks.NotifyPushAudioStopped);
	LogCore(ELogLevel::Verbose, u"Pushing audio has stopped.");
}

// The pop events have callbacks of their own, so a client can follow the two audio directions
// separately.
void FConferenceEventNotifier::NotifyPopAudioStarted(const FConferenceRef& Conference)
{
	LogCore(ELogLevel::Verbose, u"Starting to pop audio...");
	Deliver(*Conference, Conference->Callbacks.NotifyPopAudioStarted);
	LogCore(ELogLevel::Verbose, u"Popping audio has started.");
}

void FConferenceEventNotifier::NotifyPopAudioStopped(const FConferenceRef& Conference)
{
	LogCore(ELogLevel::Verbose, u"Stopping to pop audio...");
	Deliver(*Conference, Conference->Callbacks.NotifyPopAudioStopped);
	LogCore(ELogLevel::Verbose, u"Popping audio has stopped.");
}

// Runs on a media thread for each frame, so a slow callback holds up that thread. Nothing is
// logged, and the frame is passed by reference without a copy being made here.
void FConferenceEventNotifier::NotifyAudioFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId,
	const FAudioFrame& Frame)
{
	Deliver(*Conference, Conference->Callbacks.NotifyAudioFrameReceived, ParticipantId, Frame);
}

// The size is passed on as received; nothing is compared with an earlier value, so equal sizes in
// a row are all delivered.
void FConferenceEventNotifier::NotifyDataChannelStateChanged(const FConferenceRef& Conference, uint64 Size)
{
	Deliver(*Conference, Conference->Callbacks.NotifyDataChannelStateChanged, Size);
}

// Own data channel counterpart of the audio failure above: code only, no id.
void FConferenceEventNotifier::NotifyOwnDataChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingDataChannel>&, int32 Code)
{
	LogCore(ELogLevel::Verbose, u"Own data channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyOwnDataChannelFailed, Code);
}

void FConferenceEventNotifier::NotifyDataReceived(const FConferenceRef& Conference, const FString& SenderId, const TArray<uint8>& Data)
{
	// A view of the caller's array, not a copy. The client must take what it needs before
	// returning, since the view has no hold on the bytes.
	Deliver(*Conference, Conference->Callbacks.NotifyDataReceived, SenderId, TArrayView<const uint8>(Data.GetData(), Data.Num()));
}

// A trace of partial data only: the chunk's size is logged and the client isn't called. Clients
// get their data through NotifyDataReceived.
void FConferenceEventNotifier::NotifyDataChunkReceived(const FConferenceRef&, const FString&, const TArray<uint8>& Data)
{
	LogCore(ELogLevel::VeryVerbose, u"Data received data chunk size: {0}", Data.Num());
}

// Follows the audio version: full id to the client, shortened id in the log, and the participant
// must outlast the callback.
void FConferenceEventNotifier::NotifyParticipantDataChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantDataChannelOpened, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') data channel is opened remotely", AbbreviateIdentity(Participant->Id));
}

void FConferenceEventNotifier::NotifyParticipantDataChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantDataChannelClosed, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') data channel publication has been closed remotely",
		AbbreviateIdentity(Participant->Id));
}

// The channel record stays inside the library; a client tells failures apart by the participant's
// id and the callback that was called.
void FConferenceEventNotifier::NotifyParticipantDataChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingDataChannel>&, int32 Code)
{
	LogCore(ELogLevel::Verbose, u"The participant data channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantDataChannelFailed, Participant->Id, Code);
}

void FConferenceEventNotifier::NotifyParticipantSttChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingSttChannel>&, int32 Code)
{
	LogCore(ELogLevel::Verbose, u"The participant 'speech to text' channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantSttChannelFailed, Participant->Id, Code);
}

// The recognised text reaches the client together with the speaker's id and is never written to
// the log here.
void FConferenceEventNotifier::NotifySttTextReceived(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingSttChannel>&, const FString& Text)
{
	Deliver(*Conference, Conference->Callbacks.NotifySttTextReceived, Participant->Id, Text);
}

void FConferenceEventNotifier::NotifyParticipantVideoChannelFailed(const FConferenceRef& Conference, const FParticipantRef& Participant,
	const TStrongPtr<FIncomingVideoChannel>&, int32 Code)
{
	LogCore(ELogLevel::Verbose, u"The participant video channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantVideoChannelFailed, Participant->Id, Code);
}

// Passes the code alone, as for the user's own audio and data channels.
void FConferenceEventNotifier::NotifyOwnVideoChannelFailed(const FConferenceRef& Conference, const TStrongPtr<FOutgoingVideoChannel>&, int32 Code)
{
	LogCore(ELogLevel::Verbose, u"Own video channel has been failed with reason: {0}", Code);
	Deliver(*Conference, Conference->Callbacks.NotifyOwnVideoChannelFailed, Code);
}

void FConferenceEventNotifier::NotifyOwnVideoMuteChangedRemotely(const FConferenceRef& Conference, bool bMuted)
{
	LogCore(ELogLevel::Verbose, u"Own video mute state remotely changed to : {0}", AsInt(bMuted));
	Deliver(*Conference, Conference->Callbacks.NotifyOwnVideoMuteChangedRemotely, bMuted);
}

// Takes the decoded frame over from the caller, whose pointer is empty afterwards. The participant
// record isn't used; the client gets the id passed beside it.
void FConferenceEventNotifier::NotifyVideoFrameReceived(const FConferenceRef& Conference, const FString& ParticipantId,
	const FParticipantRef&, std::unique_ptr<FDecodedVideoFrame>& Frame)
{
	// On the stack; whatever the client leaves of the frame goes with it after the call.
	FReceivedVideoFrame Received(std::move(Frame));
	// Handed over as a reference to the local wrapper, so the client may use the frame or release
	// it early, but can't keep the wrapper past the call.
	Deliver(*Conference, Conference->Callbacks.NotifyVideoFrameReceived, ParticipantId, Received);
}

void FConferenceEventNotifier::NotifyParticipantVideoChannelOpened(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantVideoChannelOpened, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') video channel is opened remotely", AbbreviateIdentity(Participant->Id));
}

void FConferenceEventNotifier::NotifyParticipantVideoChannelClosed(const FConferenceRef& Conference, const FParticipantRef& Participant)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantVideoChannelClosed, Participant->Id);
	LogCore(ELogLevel::Verbose, u"The participant ('{0}') video channel publication has been closed remotely",
		AbbreviateIdentity(Participant->Id));
}

// Same contract as the audio mute event: the state and the reason go to the client, the state
// alone to the log.
void FConferenceEventNotifier::NotifyParticipantVideoMuteChanged(const FConferenceRef& Conference, const FParticipantRef& Participant,
	bool bMuted, int32 Reason)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantVideoMuteChanged, Participant->Id, bMuted, Reason);
	LogCore(ELogLevel::Verbose, u"Participant video mute state changed to : {0}", AsInt(bMuted));
}

void FConferenceEventNotifier::NotifyParticipantScreencastChanged(const FConferenceRef& Conference, const FParticipantRef& Participant,
	bool bScreencast)
{
	Deliver(*Conference, Conference->Callbacks.NotifyParticipantScreencastChanged, Participant->Id, bScreencast);
	LogCore(ELogLevel::Verbose, u"Participant video screencast state changed to : {0}", AsInt(bScreencast));
}

// Maps the pixel format's numeric value to the frame type number given to the client: 0 gives 1, 1
// gives 3 and 2 gives 2. Anything else, negative values included, gives 0. The table depends on
// the enum's order, so reordering the enum or adding to it means changing the table and the bound
// together.
int32 FReceivedVideoFrame::FrameTypeOf(EVideoPixelFormat Format)
{
	// Built once, on the first frame.
	static const int32 Table[] = {1, 3, 2};
	const int32 Index = static_cast<int32>(Format);
	return Index >= 0 && Index < 3 ? Table[Index] : 0;
}

// Lets only quarter turns through: 270 stays 270, while 45 and 360 both become 0.
uint16 FReceivedVideoFrame::RotationOf(uint16 Degrees)
{
	return Degrees == 90 || Degrees == 180 || Degrees == 270 ? Degrees : 0;
}

// Takes ownership of the decoded frame and copies its properties into plain fields. With a null
// frame those fields keep their initial values, and Release is still set.
FReceivedVideoFrame::FReceivedVideoFrame(std::unique_ptr<FDecodedVideoFrame> Decoded)
	: Frame(std::move(Decoded))
{
	if (Frame)
	{
		FrameType = FrameTypeOf(Frame->PixelFormat());
		// The address as a plain integer, pointing into memory that the frame owns. It may be used
		// only until Release runs or the wrapper is destroyed.
		Planes = static_cast<uint64>(reinterpret_cast<uintptr_t>(Frame->Planes()));
		Width = Frame->Width();
		Height = Frame->Height();
		TimestampUs = static_cast<uint64>(Frame->TimestampUs());
		Rotation = RotationOf(Frame->Rotation());
	}
	// Captures this object's address, so the wrapper must stay where it was built; a moved or
	// copied one would carry a callback that resets the original's frame. Calling it twice is
	// harmless, since resetting an empty pointer does nothing.
	Release = [this] { Frame.reset(); };
}
} // namespace LibRtc
