/*
 * Turns the stream ids reported by the RTCP connection into marks and events on the conference's
 * participants, and builds the channels that carry their media. The per-participant handler
 * resolves an id through Params.Mapping and, where it needs the connection, hops to the signalling
 * thread and back to the tick. The reserved handler keeps a pool of channels instead: whether the
 * pool is empty decides the audio marks of the whole conference, and its first channel is
 * published under a mutex for popping. AttachConnection must precede stream work, and WeakSelf
 * must be set from outside, because queued steps find their handler through it.
 */
#include "Protocols/MediaService/StreamHandlers.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"

#include <utility>

namespace LibRtc
{
namespace
{
	const TCHAR* MediaName(EStreamMedia Media)
	{
		return Media == EStreamMedia::Audio ? u"Audio" : u"Video";
	}

	// The participant id a stream id stands for in the plain mapping, abbreviated; empty for the
	// reserved pool's names, which are not Base64 of an id.
	FString PlainStreamLogId(const FString& StreamId)
	{
		// The medium given here has no effect, since decoding a stream id does not read it.
		return AbbreviateIdentity(FPlainStreamPoolWrapper(EStreamMedia::Audio).ParticipantIdFromStream(StreamId));
	}

	// Reserved streams belong to no single participant, so the marks are moved for the whole
	// conference at once. Does nothing once the conference is gone.
	void SetAllAudioMarks(const TWeakRef<FConference>& WeakConference, bool bPresented)
	{
		if (TStrongPtr<FConference> Conference = WeakConference.Acquire())
		{
			for (auto& Entry : Conference->Participants)
			{
				MarkStreamPresented(Entry.Value->AudioState, bPresented);
			}
		}
	}
} // namespace

FParticipantStreamHandler::FParticipantStreamHandler(EStreamMedia InMedia, FStreamHandlerParams InParams, bool bInSyncSubscribe)
	: Media(InMedia)
	, Params(std::move(InParams))
	, bSyncSubscribe(bInSyncSubscribe)
{
}

// The conference can outlive the handler, so this medium's mark is cleared on every participant;
// otherwise the marks would go on showing streams that no handler serves.
FParticipantStreamHandler::~FParticipantStreamHandler()
{
	if (TStrongPtr<FConference> Conference = Params.Conference.Acquire())
	{
		for (auto& Entry : Conference->Participants)
		{
			MarkStreamPresented(State(*Entry.Value), false);
		}
	}
}

// Common end of OnAddStream and RefreshParticipantStream, on the tick side. A stream whose
// participant is not in the conference is ignored here; a later RefreshParticipantStream can pick
// it up once the participant is known.
void FParticipantStreamHandler::StreamAdded(const FString& ParticipantId)
{
	TStrongPtr<FConference> Conference = Params.Conference.Acquire();
	if (!Conference || !Conference->HasParticipant(ParticipantId))
	{
		return;
	}
	// The HasParticipant test above makes this dereference valid. The strong copy keeps the
	// participant alive through the event, even if a listener drops it from the conference.
	TStrongPtr<FParticipant> Participant = *Conference->Participants.Find(ParticipantId);
	// The event goes out before the mark is set, so a listener still sees the participant's
	// earlier state.
	if (Media == EStreamMedia::Audio || !bSyncSubscribe)
	{
		Params.OnStreamAdded.Invoke(Conference, Participant);
	}
	MarkStreamPresented(State(*Participant), true);
}

void FParticipantStreamHandler::OnAddStream(const FString& StreamId)
{
	const FString ParticipantId = Params.Mapping->ParticipantIdFromStream(StreamId);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::MediaService, u"OnAdd{0}Stream for '{1}'", MediaName(Media),
		AbbreviateIdentity(ParticipantId));
	StreamAdded(ParticipantId);
}

void FParticipantStreamHandler::OnRemoveStream(const FString& StreamId)
{
	const FString ParticipantId = Params.Mapping->ParticipantIdFromStream(StreamId);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::MediaService, u"OnRemove{0}Stream for '{1}'", MediaName(Media),
		AbbreviateIdentity(ParticipantId));
	TStrongPtr<FConference> Conference = Params.Conference.Acquire();
	if (!Conference || !Conference->HasParticipant(ParticipantId))
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = *Conference->Participants.Find(ParticipantId);
	// Listeners run while the mark still has its old value, the same order as in StreamAdded.
	Params.OnStreamRemoved.Invoke(Conference, Participant);
	// Only sync-subscribe video takes its mark back here; in the other modes this method leaves
	// the mark untouched.
	if (Media == EStreamMedia::Video && bSyncSubscribe)
	{
		MarkStreamPresented(Participant->VideoState, false);
	}
}

// Replays StreamAdded for a stream the connection already presents. The check runs on the
// signalling thread and its result on the tick. Connection and handler are both held weakly across
// the hops, so if either is destroyed in between, the chain simply ends.
void FParticipantStreamHandler::RefreshParticipantStream(const FString& ParticipantId)
{
	if (!Connection.Acquire())
	{
		return;
	}
	const FString StreamId = Params.Mapping->StreamIdFromParticipant(ParticipantId);
	TWeakRef<FParticipantStreamHandler> WeakHandler = WeakSelf;
	Params.Threads->RunOnSignaling.Invoke([WeakConnection = Connection, WeakHandler, StreamId, ParticipantId, Threads = Params.Threads,
											  StreamMedia = Media]() {
		TStrongPtr<IRtcpMediaConnection> Pinned = WeakConnection.Acquire();
		if (!Pinned || !Pinned->IsStreamPresented(StreamMedia, StreamId))
		{
			return;
		}
		Threads->RunOnTick.Invoke([WeakHandler, ParticipantId]() {
			if (TStrongPtr<FParticipantStreamHandler> Handler = WeakHandler.Acquire())
			{
				Handler->StreamAdded(ParticipantId);
			}
		});
	});
}

// The failure path completes synchronously, before this returns, while the normal path completes
// on a later tick, so a caller must cope with both orders. The connection is pinned by the queued
// task and stays alive until the channel has been made. The channel passed on can still be empty
// if the connection could not create one.
void FParticipantStreamHandler::CreateIncomingChannel(const FString& ParticipantId, FFrameCallback OnFrame,
	FIncomingChannelCompletion Completion)
{
	TStrongPtr<IRtcpMediaConnection> Pinned = Connection.Acquire();
	if (!Pinned || Media == EStreamMedia::Video)
	{
		// No live connection, or video (CreateIncomingVideoChannel): an empty channel, which callers
		// accept.
		Completion.Invoke(TStrongPtr<FRtcpIncomingAudioChannel>());
		return;
	}
	const FString StreamId = Params.Mapping->StreamIdFromParticipant(ParticipantId);
	// The lambda is mutable so that it can move the callbacks out of its captures; it is therefore
	// good for a single run.
	Params.Threads->RunOnSignaling.Invoke(
		[Pinned, StreamId, Threads = Params.Threads, Frame = std::move(OnFrame), Done = std::move(Completion)]() mutable {
			TStrongPtr<FRtcpIncomingAudioChannel> Channel = Pinned->CreateIncomingAudioChannel(StreamId, std::move(Frame));
			Threads->RunOnTick.Invoke([Channel, Done = std::move(Done)]() { Done.Invoke(Channel); });
		});
}

// Follows the same path as CreateIncomingChannel with the medium test reversed: an audio handler
// completes at once with an empty channel.
void FParticipantStreamHandler::CreateIncomingVideoChannel(const FString& ParticipantId, FRtcpVideoFrameCallback OnFrame,
	FIncomingVideoChannelCompletion Completion)
{
	TStrongPtr<IRtcpMediaConnection> Pinned = Connection.Acquire();
	if (!Pinned || Media != EStreamMedia::Video)
	{
		Completion.Invoke(TStrongPtr<FRtcpIncomingVideoChannel>());
		return;
	}
	const FString StreamId = Params.Mapping->StreamIdFromParticipant(ParticipantId);
	Params.Threads->RunOnSignaling.Invoke(
		[Pinned, StreamId, Threads = Params.Threads, Frame = std::move(OnFrame), Done = std::move(Completion)]() mutable {
			TStrongPtr<FRtcpIncomingVideoChannel> Channel = Pinned->CreateIncomingVideoChannel(StreamId, std::move(Frame));
			Threads->RunOnTick.Invoke([Channel, Done = std::move(Done)]() { Done.Invoke(Channel); });
		});
}

FReservedAudioStreamHandler::FReservedAudioStreamHandler(FStreamHandlerParams InParams, FFindParticipantChannel InFindParticipantChannel)
	: Params(std::move(InParams))
	, FindParticipantChannel(std::move(InFindParticipantChannel))
{
}

// Order matters: Publish after Pool.Clear finds no first entry and so swaps an empty snapshot in,
// which lets go of the last pooled channel held here.
FReservedAudioStreamHandler::~FReservedAudioStreamHandler()
{
	SetAllAudioMarks(Params.Conference, false);
	Pool.Clear();
	Publish();
}

// The mapping is looked up for each frame, so a newly pushed mapping takes effect from the next
// frame without touching the pool. Frames of a pool stream that currently has no participant, or
// whose participant has no channel, are dropped.
void FReservedAudioStreamHandler::RouteFrame(const FString& StreamId, const FAudioFrame& Frame) const
{
	const FString ParticipantId = Params.Mapping->ParticipantIdFromStream(StreamId);
	if (ParticipantId.IsEmpty())
	{
		return;
	}
	if (TStrongPtr<FRtcpIncomingAudioChannel> Channel = FindParticipantChannel.Invoke(ParticipantId))
	{
		Channel->OnAudioFrame(Frame);
	}
}

void FReservedAudioStreamHandler::OnAddStream(const FString& StreamId)
{
	TStrongPtr<IRtcpMediaConnection> Pinned = Connection.Acquire();
	if (!Pinned)
	{
		return;
	}
	// The router ends up inside a channel that this handler's Pool owns. A strong reference here
	// would close a cycle, and neither the handler nor the channel would be freed.
	TWeakRef<FReservedAudioStreamHandler> WeakHandler = WeakSelf;
	FFrameCallback Router = [WeakHandler, StreamId](const FAudioFrame& Frame) {
		if (TStrongPtr<FReservedAudioStreamHandler> Handler = WeakHandler.Acquire())
		{
			Handler->RouteFrame(StreamId, Frame);
		}
	};
	Params.Threads->RunOnSignaling.Invoke(
		[Pinned, StreamId, WeakHandler, Threads = Params.Threads, Router = std::move(Router)]() mutable {
			TStrongPtr<FRtcpIncomingAudioChannel> Channel = Pinned->CreateIncomingAudioChannel(StreamId, std::move(Router));
			Threads->RunOnTick.Invoke([WeakHandler, StreamId, Channel]() {
				TStrongPtr<FReservedAudioStreamHandler> Handler = WeakHandler.Acquire();
				if (!Handler)
				{
					return;
				}
				if (!Channel)
				{
					LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::Rtcp,
						u"Rtcp{0}Channel for 'StreamId({1})' has not been created", u"Audio", PlainStreamLogId(StreamId));
					return;
				}
				// Must be read before Put; afterwards PoolChanged could not tell the first stream
				// from a later one.
				const bool bWasEmpty = Handler->Pool.Num() == 0;
				Handler->Pool.Put(StreamId, TStrongPtr<FRtcpIncomingAudioChannel>(Channel));
				LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp,
					u"Rtcp{0}Channel for 'StreamId({1})' has been added to a reserved channel pool", u"Audio", PlainStreamLogId(StreamId));
				Handler->PoolChanged(bWasEmpty);
			});
		});
}

void FReservedAudioStreamHandler::OnRemoveStream(const FString& StreamId)
{
	const bool bWasEmpty = Pool.Num() == 0;
	Pool.Remove(StreamId);
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Rtcp,
		u"Rtcp{0}Channel for 'StreamId({1})' has been removed from a reserved channel pool", u"Audio", PlainStreamLogId(StreamId));
	PoolChanged(bWasEmpty);
}

// Call after every change to Pool, with its emptiness from before the change. Marks move only on a
// transition: going from 0 to 1 streams marks everyone, 1 to 2 changes nothing, and 1 to 0 clears
// everyone. Removing an unknown id leaves both sides equal and so moves no mark.
void FReservedAudioStreamHandler::PoolChanged(bool bWasEmpty)
{
	Publish();
	const bool bIsEmpty = Pool.Num() == 0;
	if (bWasEmpty && !bIsEmpty)
	{
		SetAllAudioMarks(Params.Conference, true);
	}
	else if (!bWasEmpty && bIsEmpty)
	{
		SetAllAudioMarks(Params.Conference, false);
	}
}

// Without this step after a pool change, PopPooled would go on using, and keeping alive, a channel
// that has left the pool.
void FReservedAudioStreamHandler::Publish()
{
	TStrongPtr<FRtcpIncomingAudioChannel> First;
	for (auto& Entry : Pool)
	{
		First = Entry.Value;
		break;
	}
	{
		std::lock_guard<std::mutex> Guard(SnapshotMutex);
		std::swap(Snapshot, First);
	}
	// The replaced snapshot is released here, outside the lock.
}

// Only the pointer copy happens under the mutex. The pop itself runs unlocked on a strong
// reference, so the game thread can replace the snapshot meanwhile without waiting for the audio
// work or freeing the channel in use.
FRtcpPopResult FReservedAudioStreamHandler::PopPooled(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format) const
{
	TStrongPtr<FRtcpIncomingAudioChannel> Channel;
	{
		std::lock_guard<std::mutex> Guard(SnapshotMutex);
		Channel = Snapshot;
	}
	if (!Channel)
	{
		return FRtcpPopResult{0, true};
	}
	return Channel->PopFrame(Buffer, Capacity, Format);
}

// The event is raised even with an empty pool, but the mark needs a pooled stream. This is how a
// participant who joins after the pool was filled gets marked, since PoolChanged does not fire
// again for it.
void FReservedAudioStreamHandler::RefreshParticipantStream(const FString& ParticipantId)
{
	TStrongPtr<FConference> Conference = Params.Conference.Acquire();
	if (!Conference)
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"RefreshParticipantStream", ParticipantId);
	if (!Participant)
	{
		return;
	}
	Params.OnStreamAdded.Invoke(Conference, Participant);
	if (Pool.Num() != 0)
	{
		MarkStreamPresented(Participant->AudioState, true);
	}
}

// The participant id is not needed: RouteFrame picks the receiver by the current mapping.
// Completion runs before this returns, with no thread hop, because no WebRTC object is created.
void FReservedAudioStreamHandler::CreateIncomingChannel(const FString&, FFrameCallback OnFrame, FIncomingChannelCompletion Completion)
{
	TStrongPtr<FRtcpIncomingAudioChannel> Channel = MakeStrong<FReservedPoolParticipantChannel>(std::move(OnFrame), WeakSelf);
	Channel->WeakSelf = Channel;
	Completion.Invoke(Channel);
}

// The base gets an empty device module. The base PopFrame dereferences its module, so this class
// has to keep its own override.
FReservedPoolParticipantChannel::FReservedPoolParticipantChannel(FFrameCallback InOnFrame, TWeakRef<FReservedAudioStreamHandler> InHandler)
	: FRtcpIncomingAudioChannel(TStrongPtr<FAudioDeviceModule>(), std::move(InOnFrame))
	, Handler(std::move(InHandler))
{
}

FRtcpPopResult FReservedPoolParticipantChannel::PopFrame(int16* Buffer, uint32 Capacity, FRtcpStreamFormat Format)
{
	if (TStrongPtr<FReservedAudioStreamHandler> Pinned = Handler.Acquire())
	{
		return Pinned->PopPooled(Buffer, Capacity, Format);
	}
	return FRtcpPopResult{0, true};
}
} // namespace LibRtc
