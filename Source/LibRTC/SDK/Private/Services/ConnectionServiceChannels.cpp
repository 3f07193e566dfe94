// The connection service's channel operations: publishing the own channels and subscribing to the
// participants' ones.
#include "Async/AsyncTask.h"
#include "Logging/LibRtcLog.h"
#include "Misc/TraceScope.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Protocols/Rtcp/RtcpDataChannel.h"
#include "Protocols/Rtcp/RtcpVideoChannels.h"
#include "Services/ChannelService.h"
#include "Events/ConferenceEventsHandler.h"
#include "Services/ConnectionService.h"

namespace LibRtc
{
using AsyncSequencePrivate::MakePostingDispatch;
using AsyncSequencePrivate::TAsyncTask;

namespace
{
	// OwnParticipant must be set, as it is dereferenced untested. Its channel set may be empty,
	// which is why callers test the result before they look for a record. The returned strong
	// pointer keeps the set alive while a caller works on it.
	TStrongPtr<FOutgoingConnection> OwnChannels(const FConference& Conference) { return Conference.OwnParticipant->Channels; }

	// A copy to walk while the handlers change the conference.
	TArray<TStrongPtr<FParticipant>> CopyParticipants(const FConference& Conference)
	{
		TArray<TStrongPtr<FParticipant>> Copy;
		for (const auto& Entry : Conference.Participants)
		{
			Copy.Add(Entry.Value);
		}
		return Copy;
	}

	void Complete(FPublishCompletion& Completion, const TStrongPtr<FConference>& Conference, const TStrongPtr<FOutgoingConnection>& Own,
		EResultCode Code)
	{
		Completion.Invoke(Conference, Own, Code);
	}

	// An empty participant is allowed and gives an empty channel set, so a failed lookup can be
	// reported through the same call. The set is read at the moment of completion, so the callback
	// receives the one the participant has then.
	void Complete(FSubscribeCompletion& Completion, const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
		EResultCode Code)
	{
		TStrongPtr<FIncomingConnection> Links = Participant ? Participant->Links : TStrongPtr<FIncomingConnection>();
		Completion.Invoke(Conference, Participant, Links, Code);
	}

	// What a subscription of audio and of video differ in.
	struct FAudioMedia
	{
		using FRecord = FIncomingAudioChannel;
		using FClientMedia = FMediaServiceClient::Audio;
		static constexpr const char* SubscribeScope = "LibRtc::FConnectionService::SubscribeAudio";
		static constexpr const char* CompletionScope = "LibRtc::FConnectionService::SubscribeCompletionAudio";
		static constexpr const char* ChannelScope = "LibRtc::FConnectionService::SubscribeCompletionCreateRtcpAudioChannel";
		static constexpr const TCHAR* EventName = u"SubscribeAudio";
		static bool& Subscribed(FParticipant& Participant) { return Participant.bAudioSubscribed; }
		static int32 State(const FParticipant& Participant) { return Participant.AudioState; }
		static TStrongPtr<FRecord> Record(const FIncomingConnection& Links) { return Links.Audio; }
		static TStrongPtr<IStreamHandler> Handler(const FStreamSet& Streams) { return Streams.AudioHandler; }
		using FRtcpChannel = FRtcpIncomingAudioChannel;
		using FSink = FFrameCallback;
		// SubscribeCompletion treats false as a failed subscription. Both media accept the channel
		// unconditionally, so in practice a failure there comes from a missing record or a missing
		// channel.
		static bool Attach(FRecord& Target, const TStrongPtr<FRtcpChannel>& Channel)
		{
			Target.RtcpChannel = Channel;
			return true;
		}
		static void Deliver(FConferenceEventNotifier& Notifier, const TStrongPtr<FConference>& Conference, const FString& Id,
			const TStrongPtr<FParticipant>&, const FAudioFrame& Frame)
		{
			Notifier.NotifyAudioFrameReceived(Conference, Id, Frame);
		}
		static void CreateChannel(IStreamHandler& Handler, const FString& Id, FSink Sink, FIncomingChannelCompletion Ready)
		{
			Handler.CreateIncomingChannel(Id, std::move(Sink), std::move(Ready));
		}
	};

	struct FVideoMedia
	{
		using FRecord = FIncomingVideoChannel;
		using FClientMedia = FMediaServiceClient::Video;
		static constexpr const char* SubscribeScope = "LibRtc::FConnectionService::SubscribeVideo";
		static constexpr const char* CompletionScope = "LibRtc::FConnectionService::SubscribeCompletionVideo";
		static constexpr const char* ChannelScope = "LibRtc::FConnectionService::SubscribeCompletionCreateRtcpVideoChannel";
		static constexpr const TCHAR* EventName = u"SubscribeVideo";
		static bool& Subscribed(FParticipant& Participant) { return Participant.bVideoSubscribed; }
		static int32 State(const FParticipant& Participant) { return Participant.VideoState; }
		static TStrongPtr<FRecord> Record(const FIncomingConnection& Links) { return Links.Video; }
		static TStrongPtr<IStreamHandler> Handler(const FStreamSet& Streams) { return Streams.VideoHandler; }
		using FRtcpChannel = FRtcpIncomingVideoChannel;
		using FSink = FRtcpVideoFrameCallback;
		static bool Attach(FRecord& Target, const TStrongPtr<FRtcpChannel>& Channel)
		{
			Target.RtcpChannel = Channel;
			return true;
		}
		// The frame arrives as a reference to its owning pointer, so the notifier can take the
		// frame over. This is why the shared sink takes its argument as auto& and not as a const
		// reference. The participant may be empty here, since the sink holds it only weakly.
		static void Deliver(FConferenceEventNotifier& Notifier, const TStrongPtr<FConference>& Conference, const FString& Id,
			const TStrongPtr<FParticipant>& Participant, std::unique_ptr<FDecodedVideoFrame>& Frame)
		{
			Notifier.NotifyVideoFrameReceived(Conference, Id, Participant, Frame);
		}
		static void CreateChannel(IStreamHandler& Handler, const FString& Id, FSink Sink, FIncomingVideoChannelCompletion Ready)
		{
			Handler.CreateIncomingVideoChannel(Id, std::move(Sink), std::move(Ready));
		}
	};
} // namespace

// A runner that has been set takes precedence over the RTCP client. With neither of them the task
// is destroyed without running, and a completion it carries is never invoked.
void FConnectionService::RunOnSignaling(TCallable<void()> Task)
{
	if (SignalingRunner.IsSet())
	{
		SignalingRunner.Invoke(std::move(Task));
		return;
	}
	if (RtcpClient)
	{
		RtcpClient->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
	}
}

// Defers Task to the tick service of the conference's session, so it does not run on the caller's
// stack. Only the session id is read from the conference; a task that needs the conference later
// must carry its own weak reference.
void FConnectionService::PostToTick(const FConference& Conference, TCallable<void()> Task)
{
	SessionRegistry->GetTickService(Conference.SessionId)->AddTask([Task = std::move(Task)]() {
		Task.Invoke();
		return true;
	});
}

void FConnectionService::PublishAudio(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	// The gate may run this lambda now or much later, so it captures what it needs instead of
	// this. The client is held strongly, while the conference is held weakly so that a waiting
	// event does not keep an ended conference alive.
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"PublishAudio",
		[Client = MediaServiceClient, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>& Connection) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (!Pinned)
			{
				return;
			}
			FTraceScope Scope("LibRtc::FConnectionService::PublishAudio");
			const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
			if (!Own || !Own->Audio)
			{
				Complete(Done, Pinned, Own, EResultCode::ChannelPublish);
				return;
			}
			// The own records are looked up when the event runs, not when PublishAudio is called,
			// so a record added while the event was deferred is still found.
			Own->Audio->RtcpChannel = Connection->GetOutgoingAudioChannel();
			// If the user muted before publishing, the channel is attached and the result is still
			// Success, but no unmute is sent; otherwise publishing would undo the mute on the
			// server.
			if (!Own->Audio->IsMuted())
			{
				Client->Unmute<FMediaServiceClient::Audio>(Pinned);
			}
			Complete(Done, Pinned, Own, EResultCode::Success);
		});
}

void FConnectionService::PublishData(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"PublishData",
		[Events = EventsHandler, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>& Connection) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (!Pinned)
			{
				return;
			}
			FTraceScope Scope("LibRtc::FConnectionService::PublishData");
			const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
			if (!Own || !Own->Data)
			{
				Complete(Done, Pinned, Own, EResultCode::ChannelPublish);
				return;
			}
			Own->Data->RtcpChannel = Connection->GetDataChannel();
			// The caller hears of its own success before the participants' data reopens, so its
			// completion comes ahead of whatever the handler reports for them.
			Complete(Done, Pinned, Own, EResultCode::Success);
			// The participants' data reopens with ours; the handler reports only the ones it closed.
			if (Events)
			{
				for (const TStrongPtr<FParticipant>& Participant : CopyParticipants(*Pinned))
				{
					Events->HandleParticipantDataOpened(Pinned, Participant);
				}
			}
		});
}

void FConnectionService::PublishVideo(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	using FCreated = TStrongPtr<FRtcpOutgoingVideoChannel>;
	// The work passes through the gate, the signalling thread and a tick, and the service may be
	// destroyed between any two of them. Each step that needs the service acquires this weak
	// reference anew.
	TWeakRef<FConnectionService> WeakService = WeakSelf;
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"PublishVideo",
		[WeakService, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>& Connection) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			TStrongPtr<FConnectionService> Service = WeakService.Acquire();
			if (!Pinned || !Service)
			{
				return;
			}
			FTraceScope Scope("LibRtc::FConnectionService::PublishVideo");
			const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
			if (!Own || !Own->Video)
			{
				Complete(Done, Pinned, Own, EResultCode::ChannelPublish);
				return;
			}
			using FCreateResult = TAsyncTaskResult<FCreated>;
			using FAttachResult = TAsyncTaskResult<>;
			// Creating the channel is the only part that runs on the signalling thread. It touches
			// nothing but the connection passed as its argument; the conference records are left
			// to the attach step. If the service is gone when this work is to be dispatched, the
			// work is dropped and the sequence ends there.
			TAsyncTask<FCreateResult(TStrongPtr<IRtcpMediaConnection>)> Create(
				[](TStrongPtr<IRtcpMediaConnection> Target) { return FCreateResult::Completed(Target->CreateOutgoingVideoChannel()); },
				MakePostingDispatch<FCreateResult, TStrongPtr<IRtcpMediaConnection>>([WeakService](TCallable<void()> Work) {
					if (TStrongPtr<FConnectionService> Owner = WeakService.Acquire())
					{
						Owner->RunOnSignaling(std::move(Work));
					}
				}));
			// Fetched here and held strongly, so that the attach step can be posted once the
			// channel is made without going back to the service or its session registry from the
			// signalling thread.
			TStrongPtr<ITickService> TickService = Service->SessionRegistry->GetTickService(Pinned->SessionId);
			// Done moves into this step only after the missing-record case above has had its
			// chance to use it. From here on the attach step alone can complete the publication.
			TAsyncTask<FAttachResult(FCreated)> Attach(
				[WeakConference, Client = Service->MediaServiceClient, Done = std::move(Done)](FCreated Channel) mutable {
					TStrongPtr<FConference> Current = WeakConference.Acquire();
					if (!Current)
					{
						return FAttachResult::Completed();
					}
					FTraceScope AttachScope("LibRtc::FConnectionService::PublishCreateRtcpVideoChannel");
					// Looked up again because the records may have changed while the channel was
					// being made. If the video record was removed in between, the new channel is
					// not stored and the caller gets ChannelPublish, the same result as when no
					// channel could be created.
					const TStrongPtr<FOutgoingConnection> Channels = OwnChannels(*Current);
					if (!Channels || !Channels->Video || !Channel)
					{
						Complete(Done, Current, Channels, EResultCode::ChannelPublish);
						return FAttachResult::Completed();
					}
					Channels->Video->RtcpChannel = std::move(Channel);
					if (!Channels->Video->IsMuted())
					{
						Client->Unmute<FMediaServiceClient::Video>(Current);
					}
					Complete(Done, Current, Channels, EResultCode::Success);
					return FAttachResult::Completed();
				},
				MakePostingDispatch<FAttachResult, FCreated>([TickService](TCallable<void()> Work) {
					TickService->AddTask([Work = std::move(Work)]() {
						Work.Invoke();
						return true;
					});
				}));
			// Starts Create and feeds the channel it returns to Attach. The connection is passed
			// as a strong pointer of its own, so it outlives this event until the signalling
			// thread is done with it. The last callback has nothing to do, because Attach has
			// already completed the publication.
			Create.RunThen(TStrongPtr<IRtcpMediaConnection>(Connection), std::move(Attach), [](FAttachResult) {});
		});
}

namespace
{
	// Unpublishing audio and video: the record stays with its RTCP channel; the media server hears
	// the mute unless one is in force already.
	template <typename TRecord, typename TSendMute>
	void UnpublishMedia(const TStrongPtr<FConference>& Conference, const TStrongPtr<TRecord>& Record,
		const TStrongPtr<FOutgoingConnection>& Own, FPublishCompletion& Done, TSendMute SendMute)
	{
		if (!Record)
		{
			Complete(Done, Conference, Own, EResultCode::ChannelUnpublish);
			return;
		}
		if (!Record->IsMuted())
		{
			// The send step is passed in as a callable because the two media differ in it: the
			// audio mute takes a reason argument and the video mute takes none.
			SendMute();
		}
		Complete(Done, Conference, Own, EResultCode::Success);
	}
} // namespace

void FConnectionService::UnpublishAudio(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnpublishAudio",
		[Client = MediaServiceClient, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
			{
				const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
				// An empty channel set is turned into an empty record, so both cases end in
				// ChannelUnpublish. Capturing by reference is sound because UnpublishMedia calls
				// the lambda before it returns. The mute is sent with an absent reason.
				UnpublishMedia(Pinned, Own ? Own->Audio : TStrongPtr<FOutgoingAudioChannel>(), Own, Done,
					[&] { Client->Mute<FMediaServiceClient::Audio>(Pinned, TMaybe<int32>()); });
			}
		});
}

void FConnectionService::UnpublishVideo(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnpublishVideo",
		[Client = MediaServiceClient, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
			{
				const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
				UnpublishMedia(Pinned, Own ? Own->Video : TStrongPtr<FOutgoingVideoChannel>(), Own, Done,
					[&] { Client->Mute<FMediaServiceClient::Video>(Pinned); });
			}
		});
}

void FConnectionService::UnpublishData(const TStrongPtr<FConference>& Conference, FPublishCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnpublishData",
		[Events = EventsHandler, WeakConference = Conference->WeakSelf, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (!Pinned)
			{
				return;
			}
			const TStrongPtr<FOutgoingConnection> Own = OwnChannels(*Pinned);
			// The own data record is only required to exist; neither it nor its RTCP channel is
			// cleared by unpublishing, so a later PublishData finds the record and replaces the
			// channel.
			if (!Own || !Own->Data)
			{
				Complete(Done, Pinned, Own, EResultCode::ChannelUnpublish);
				return;
			}
			Complete(Done, Pinned, Own, EResultCode::Success);
			// Without our data channel nobody's data reaches us: their open data closes.
			for (const TStrongPtr<FParticipant>& Participant : CopyParticipants(*Pinned))
			{
				// Participants whose data is not open are passed over entirely: no close is
				// reported for them and their data record stays as it is.
				if (!IsChannelOpen(Participant->DataState))
				{
					continue;
				}
				if (Events)
				{
					Events->HandleParticipantDataClosed(Pinned, Participant);
				}
				// The record is dropped only after the handler has run, so the handler can still
				// reach it. Links is tested here, after that call, because the handler may have
				// changed it. Once Data is empty, SubscribeData and UnsubscribeData fail for this
				// participant until a new record is set.
				if (Participant->Links)
				{
					Participant->Links->Data.Reset();
				}
			}
		});
}

template <typename TMedia>
void FConnectionService::Subscribe(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion)
{
	// Subscribing asks the server and then hands over to SubscribeCompletion, which may wait over
	// many ticks. The weak references let that chain end quietly when the service or the
	// conference goes away.
	TWeakRef<FConnectionService> WeakService = WeakSelf;
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, TMedia::EventName,
		[WeakService, WeakConference = Conference->WeakSelf, Id = ParticipantId, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			TStrongPtr<FConnectionService> Service = WeakService.Acquire();
			if (!Pinned || !Service)
			{
				return;
			}
			FTraceScope Scope(TMedia::SubscribeScope);
			// The id is resolved when the event runs, so a participant who arrives while it is
			// deferred is found, and one who leaves in that time counts as unknown.
			TStrongPtr<FParticipant> Participant = Pinned->GetParticipantById(u"GetParticipantById", Id);
			if (!Participant)
			{
				Done.Invoke(Pinned, TStrongPtr<FParticipant>(), TStrongPtr<FIncomingConnection>(), EResultCode::ChannelSubscribe);
				return;
			}
			// The record's own Id is sent, not the caller's text: the lookup ignores ASCII case,
			// so a request for "anna" that finds "Anna" is sent as "Anna". The request has to come
			// before the next line, since SubscribeCompletion refuses a participant whose
			// subscribed flag is clear.
			Service->MediaServiceClient->template Subscribe<typename TMedia::FClientMedia>(Pinned, Participant->Id);
			Service->template SubscribeCompletion<TMedia>(Pinned, Participant, std::move(Done));
		});
}

template <typename TMedia>
void FConnectionService::WaitPresentedStream(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	FSubscribeCompletion Completion)
{
	// Together with SubscribeCompletion this forms a polling loop with one pass per tick. Each
	// pass starts from a fresh tick task, so a long wait does not deepen the stack. Only weak
	// references and the id are carried over, and the participant is looked up again on every
	// pass.
	TWeakRef<FConnectionService> WeakService = WeakSelf;
	PostToTick(*Conference, [WeakService, WeakConference = Conference->WeakSelf, ParticipantId, Done = std::move(Completion)]() mutable {
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		TStrongPtr<FConnectionService> Service = WeakService.Acquire();
		if (!Pinned || !Service)
		{
			return;
		}
		// The gate is passed again on each round because the media connection may have gone since
		// the last one. The wait then resumes when a connection exists, instead of looking for
		// streams without one.
		Service->ChannelService->ExecuteOrDeferRtcpEvent(Pinned, u"SubscribeWaitPresentedStream",
			[WeakService, WeakConference, ParticipantId, Done = std::move(Done)](const TStrongPtr<IRtcpMediaConnection>&) mutable {
				TStrongPtr<FConference> Current = WeakConference.Acquire();
				TStrongPtr<FConnectionService> Owner = WeakService.Acquire();
				if (!Current || !Owner)
				{
					return;
				}
				TStrongPtr<FParticipant> Participant = Current->GetParticipantById(u"GetParticipantById", ParticipantId);
				if (!Participant)
				{
					Done.Invoke(Current, TStrongPtr<FParticipant>(), TStrongPtr<FIncomingConnection>(), EResultCode::ChannelSubscribe);
					return;
				}
				Owner->template SubscribeCompletion<TMedia>(Current, Participant, std::move(Done));
			});
	});
}

template <typename TMedia>
void FConnectionService::SubscribeCompletion(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
	FSubscribeCompletion Completion)
{
	// This test is also what ends a wait early: if the flag is cleared while the stream is still
	// awaited, the next pass completes with ChannelSubscribe instead of polling on.
	if (!TMedia::Subscribed(*Participant))
	{
		Complete(Completion, Conference, Participant, EResultCode::ChannelSubscribe);
		return;
	}
	// Only state 1 goes on to request a channel. A participant seen in state 0 on two passes and
	// in state 1 on the third is waited for twice and then attached, while state 2 on any pass
	// ends the subscription with ChannelSubscribe. A value outside 0 to 2 gives UnexpectedError.
	switch (TMedia::State(*Participant))
	{
		case 2:
			Complete(Completion, Conference, Participant, EResultCode::ChannelSubscribe);
			return;
		case 0:
			// Not presented yet: look again on the next tick, for as long as it takes.
			WaitPresentedStream<TMedia>(Conference, Participant->Id, std::move(Completion));
			return;
		case 1:
			break;
		default:
			Complete(Completion, Conference, Participant, EResultCode::UnexpectedError);
			return;
	}
	FTraceScope Scope(TMedia::CompletionScope);
	const TStrongPtr<FIncomingConnection> Links = Participant->Links;
	const TStrongPtr<typename TMedia::FRecord> Record = Links ? TMedia::Record(*Links) : TStrongPtr<typename TMedia::FRecord>();
	const TStrongPtr<FRtcpConnectionWrapper>& Wrapper = Conference->RtcpConnectionWrapper;
	// The stream handler comes from the current connection wrapper, which may be empty. A missing
	// wrapper, handler or record fails the subscription at this point and does not start another
	// wait, even though the state says the stream is there.
	const TStrongPtr<IStreamHandler> Handler = Wrapper ? TMedia::Handler(Wrapper->GetStreams()) : TStrongPtr<IStreamHandler>();
	if (!Record || !Handler)
	{
		Complete(Completion, Conference, Participant, EResultCode::ChannelSubscribe);
		return;
	}
	// The frame sink runs on the decoding thread: it holds everything weakly and delivers only
	// inside the conference's frame gate, which is closed before the conference ends.
	typename TMedia::FSink Sink = [Notifier = EventNotifier, WeakRecord = TWeakRef<typename TMedia::FRecord>(Record), Id = Participant->Id,
									  WeakParticipant = TWeakRef<FParticipant>(Participant), Gate = Conference->FrameCallbackGate,
									  WeakConference = Conference->WeakSelf](auto& Frame) {
		// A frame that cannot enter the gate is dropped. After a successful entry every path has
		// to reach Leave below, so do not add an early return between the two; an entry never left
		// would keep the gate occupied.
		if (!Gate->TryEnter())
		{
			return;
		}
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		// The record must still exist for a frame to be delivered, so frames stop once the record
		// is released, even while the participant and the RTCP channel live on. The participant
		// itself is not tested, and the audio path does not use it.
		if (Pinned && WeakRecord.Acquire())
		{
			TMedia::Deliver(*Notifier, Pinned, Id, WeakParticipant.Acquire(), Frame);
		}
		Gate->Leave();
	};
	// Runs when the handler answers the channel request. It holds the participant weakly and not
	// the record found above, because the participant's channel set may be replaced before the
	// answer comes.
	auto Ready = [WeakConference = Conference->WeakSelf, WeakParticipant = TWeakRef<FParticipant>(Participant),
					 Done = std::move(Completion)](const TStrongPtr<typename TMedia::FRtcpChannel>& Channel) mutable {
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (!Pinned)
		{
			return;
		}
		FTraceScope ReadyScope(TMedia::ChannelScope);
		TStrongPtr<FParticipant> Current = WeakParticipant.Acquire();
		if (!Current)
		{
			Done.Invoke(Pinned, TStrongPtr<FParticipant>(), TStrongPtr<FIncomingConnection>(), EResultCode::ChannelSubscribe);
			return;
		}
		const TStrongPtr<FIncomingConnection> CurrentLinks = Current->Links;
		const TStrongPtr<typename TMedia::FRecord> Target = CurrentLinks ? TMedia::Record(*CurrentLinks) : TStrongPtr<typename TMedia::FRecord>();
		// The order matters: Attach dereferences the target, so the record and the channel are
		// tested first. An empty channel, meaning none was made, is reported as ChannelSubscribe.
		if (!Target || !Channel || !TMedia::Attach(*Target, Channel))
		{
			Complete(Done, Pinned, Current, EResultCode::ChannelSubscribe);
			return;
		}
		Complete(Done, Pinned, Current, EResultCode::Success);
	};
	// From here the completion belongs to Ready, so the subscription completes only when the
	// handler invokes it. The sink is handed over with the same request, so the channel has its
	// frame receiver from the start.
	TMedia::CreateChannel(*Handler, Participant->Id, std::move(Sink), std::move(Ready));
}

void FConnectionService::SubscribeCompletionAudio(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
	FSubscribeCompletion Completion)
{
	// Enters at the state checks and sends no subscribe request, so a caller must have had the
	// request made already and the audio flag set. Otherwise the call completes with
	// ChannelSubscribe at once.
	SubscribeCompletion<FAudioMedia>(Conference, Participant, std::move(Completion));
}

void FConnectionService::SubscribeCompletionVideo(const TStrongPtr<FConference>& Conference, const TStrongPtr<FParticipant>& Participant,
	FSubscribeCompletion Completion)
{
	SubscribeCompletion<FVideoMedia>(Conference, Participant, std::move(Completion));
}

void FConnectionService::SubscribeAudio(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion)
{
	Subscribe<FAudioMedia>(Conference, ParticipantId, std::move(Completion));
}

void FConnectionService::SubscribeVideo(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion)
{
	Subscribe<FVideoMedia>(Conference, ParticipantId, std::move(Completion));
}

namespace
{
	// The participant, its channel set and its record of a medium, all or nothing.
	template <typename TGetRecord>
	bool FindSubscribed(const FConference& Conference, const FString& ParticipantId, TStrongPtr<FParticipant>& OutParticipant,
		TGetRecord GetRecord)
	{
		// The participant is handed out even when the result is false because its channel set or
		// record is missing. Callers pass it on to the completion, which can then tell an unknown
		// participant, given as empty, from one that lacks the medium.
		OutParticipant = Conference.GetParticipantById(u"GetParticipantById", ParticipantId);
		return OutParticipant && OutParticipant->Links && GetRecord(*OutParticipant->Links);
	}
} // namespace

void FConnectionService::UnsubscribeAudio(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	FSubscribeCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnsubscribeAudio",
		[Client = MediaServiceClient, WeakConference = Conference->WeakSelf, Id = ParticipantId, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (!Pinned)
			{
				return;
			}
			TStrongPtr<FParticipant> Participant;
			if (!FindSubscribed(*Pinned, Id, Participant, [](const FIncomingConnection& Links) { return Links.Audio.IsValid(); }))
			{
				Complete(Done, Pinned, Participant, EResultCode::ChannelsUnsubscribe);
				return;
			}
			// Only the request goes out. The audio record and its RTCP channel are not cleared
			// here, and Success means that the client was asked, not that the server has answered.
			Client->Unsubscribe<FMediaServiceClient::Audio>(Pinned, Participant->Id);
			Complete(Done, Pinned, Participant, EResultCode::Success);
		});
}

void FConnectionService::UnsubscribeVideo(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	FSubscribeCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnsubscribeVideo",
		[Client = MediaServiceClient, WeakConference = Conference->WeakSelf, Id = ParticipantId, Done = std::move(Completion)](
			const TStrongPtr<IRtcpMediaConnection>&) mutable {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			if (!Pinned)
			{
				return;
			}
			// A plain lookup is used in place of FindSubscribed, which would also turn away a
			// participant without links or a video record and so keep the request below from being
			// sent.
			TStrongPtr<FParticipant> Participant = Pinned->GetParticipantById(u"GetParticipantById", Id);
			if (!Participant)
			{
				Complete(Done, Pinned, Participant, EResultCode::ChannelsUnsubscribe);
				return;
			}
			// Asked first: the server may hold a subscription the records no longer show.
			Client->Unsubscribe<FMediaServiceClient::Video>(Pinned, Participant->Id);
			const bool bHasRecord = Participant->Links && Participant->Links->Video;
			// With a channel set present, state 0 succeeds even without a record, and state 1
			// succeeds only with one. State 2 fails either way, and a participant without a
			// channel set fails whatever its state.
			const bool bDone = Participant->Links && (Participant->VideoState == 0 || (Participant->VideoState == 1 && bHasRecord));
			Complete(Done, Pinned, Participant, bDone ? EResultCode::Success : EResultCode::ChannelsUnsubscribe);
		});
}

namespace
{
	template <typename TGetRecord>
	void ChangeDataSubscription(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, bool bSubscribe,
		FSubscribeCompletion& Done, TGetRecord GetRecord)
	{
		TStrongPtr<FParticipant> Participant;
		if (!FindSubscribed(*Conference, ParticipantId, Participant, GetRecord))
		{
			Complete(Done, Conference, Participant, bSubscribe ? EResultCode::ChannelSubscribe : EResultCode::ChannelsUnsubscribe);
			return;
		}
		// Data subscriptions are a local flag: nothing is sent to the media server and no channel
		// is created. Setting the value it already has is not an error, so subscribing twice
		// completes with Success both times.
		Participant->bDataSubscribed = bSubscribe;
		Complete(Done, Conference, Participant, EResultCode::Success);
	}
} // namespace

void FConnectionService::SubscribeData(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"SubscribeData",
		[WeakConference = Conference->WeakSelf, Id = ParticipantId, Done = std::move(Completion)](const TStrongPtr<IRtcpMediaConnection>&) mutable {
			if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
			{
				ChangeDataSubscription(Pinned, Id, true, Done, [](const FIncomingConnection& Links) { return Links.Data.IsValid(); });
			}
		});
}

void FConnectionService::UnsubscribeData(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	FSubscribeCompletion Completion)
{
	ChannelService->ExecuteOrDeferRtcpEvent(Conference, u"UnsubscribeData",
		[WeakConference = Conference->WeakSelf, Id = ParticipantId, Done = std::move(Completion)](const TStrongPtr<IRtcpMediaConnection>&) mutable {
			if (TStrongPtr<FConference> Pinned = WeakConference.Acquire())
			{
				// The data record stays in place and only the flag is cleared, so a later
				// SubscribeData for the same participant can succeed without a new record.
				ChangeDataSubscription(Pinned, Id, false, Done, [](const FIncomingConnection& Links) { return Links.Data.IsValid(); });
			}
		});
}

void FConnectionService::SubscribeStt(const TStrongPtr<FConference>& Conference, const FString& ParticipantId, FSubscribeCompletion Completion)
{
	FTraceScope Scope("LibRtc::FConnectionService::SubscribeStt");
	TStrongPtr<FParticipant> Participant;
	// Nothing is deferred here, so the caller's reference to the conference is enough and no weak
	// copy is taken. Participant is filled in even on failure and goes into the completion.
	if (!FindSubscribed(*Conference, ParticipantId, Participant, [](const FIncomingConnection& Links) { return Links.Stt.IsValid(); }))
	{
		Complete(Completion, Conference, Participant, EResultCode::ChannelSubscribe);
		return;
	}
	MediaServiceClient->Subscribe<FMediaServiceClient::Stt>(Conference, Participant->Id);
	Complete(Completion, Conference, Participant, EResultCode::Success);
}

void FConnectionService::UnsubscribeStt(const TStrongPtr<FConference>& Conference, const FString& ParticipantId,
	FSubscribeCompletion Completion)
{
	FTraceScope Scope("LibRtc::FConnectionService::UnsubscribeStt");
	TStrongPtr<FParticipant> Participant;
	if (!FindSubscribed(*Conference, ParticipantId, Participant, [](const FIncomingConnection& Links) { return Links.Stt.IsValid(); }))
	{
		Complete(Completion, Conference, Participant, EResultCode::ChannelsUnsubscribe);
		return;
	}
	// The request uses the id from the record, and the speech-to-text record is left in place, so
	// the same participant can be subscribed again afterwards.
	MediaServiceClient->Unsubscribe<FMediaServiceClient::Stt>(Conference, Participant->Id);
	Complete(Completion, Conference, Participant, EResultCode::Success);
}
} // namespace LibRtc
