/*
 * Opens and closes the local user's channels of a conference and subscribes to and unsubscribes
 * from remote participants' channels, with one template body per operation and the differences
 * between media kept in TMediaTraits. A call first checks its arguments and answers a refusal at
 * once through its completion; otherwise it queues a named task on the conference, and the
 * connection service's answer settles the outcome. Opening and subscribing place the new record
 * before the task is queued and take it out again on failure, while closing and unsubscribing
 * leave the record in place until success. The queued work holds the service through its weak self
 * references, so BuildChannelService must have set these before the first call.
 */
#include "Channels/ChannelServices.h"

#include "Channels/ChannelLinks.h"
#include "Channels/ChannelRecords.h"
#include "Conferences/ConferenceStorage.h"
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Registry/ServiceRegistry.h"
#include "Services/ChannelService.h"
#include "Services/ConnectionService.h"

namespace LibRtc
{
namespace
{
	using FPublishOperation = void (FConnectionService::*)(const TStrongPtr<FConference>&, FPublishCompletion);
	using FSubscribeOperation = void (FConnectionService::*)(const TStrongPtr<FConference>&, const FString&, FSubscribeCompletion);

	// The names, texts, records and operations in which the four media differ.
	template <EChannelMedia Media>
	struct TMediaTraits;

	// NotSupportedText is null here and for speech to text, which makes the callers skip the
	// support check. Supported must still exist, since the shared template bodies name it for
	// every medium they are built for.
	template <>
	struct TMediaTraits<EChannelMedia::Audio>
	{
		using FOwnRecord = FOutgoingAudioChannel;
		using FIncomingRecord = FIncomingAudioChannel;
		// Answers the slot itself by reference, so that the shared code can test, fill and reset
		// it. Channels must exist; callers check or create it first.
		static TStrongPtr<FOwnRecord>& Own(FOutgoingConnection& Channels) { return Channels.Audio; }
		// A reference as well: the completions write 0 here after a successful publish and 2 after
		// a successful unpublish.
		static int32& OwnState(FOwnParticipant& Own) { return Own.AudioState; }
		static TStrongPtr<FOwnRecord> MakeOwn(bool bMuted) { return MakeStrong<FOwnRecord>(bMuted); }
		static constexpr const TCHAR* NotSupportedText = nullptr;
		static constexpr const TCHAR* AlreadyOpenText = u"{0}. OutgoingAudioChannel is already open for publishing.";
		static constexpr const TCHAR* CreateOwnStep = u"CreateOutgoingAudioChannel";
		static constexpr const TCHAR* OwnInitializedText = u"{0}. The outgoing audio channel has been initialized";
		static constexpr const TCHAR* PublishTask = u"PublishAudio";
		static constexpr const TCHAR* UnpublishTask = u"UnpublishAudio";
		// Pointers to members, called with .* on the connection service. All media therefore need
		// operations of the same signature.
		static constexpr FPublishOperation Publish = &FConnectionService::PublishAudio;
		static constexpr FPublishOperation Unpublish = &FConnectionService::UnpublishAudio;

		static TStrongPtr<FIncomingRecord>& Incoming(FIncomingConnection& Links) { return Links.Audio; }
		static int32 ParticipantState(const FParticipant& Participant) { return Participant.AudioState; }
		// The record starts with the mute flag the participant has when the local user subscribes.
		// It is a snapshot: a later change of the participant's flag has to be stored in the
		// record too.
		static TStrongPtr<FIncomingRecord> MakeIncoming(const FParticipant& Participant)
		{
			return MakeStrong<FIncomingRecord>(Participant.bIsAudioMuted);
		}
		static constexpr const TCHAR* Label = u"Audio";
		static constexpr const TCHAR* CreateIncomingStep = u"CreateIncomingAudioChannel";
		static constexpr const TCHAR* IncomingInitializedText = u"{0}. The incoming audio channel has been initialized";
		static constexpr const TCHAR* SubscribeTask = u"SubscribeAudio";
		static constexpr const TCHAR* UnsubscribeTask = u"UnsubscribeAudio";
		static constexpr FSubscribeOperation Subscribe = &FConnectionService::SubscribeAudio;
		static constexpr FSubscribeOperation Unsubscribe = &FConnectionService::UnsubscribeAudio;
		static bool Supported(const FConferenceSettings&) { return true; }
	};

	// Video can be switched off per conference: with bVideoEnabled false, opening and subscribing
	// both end in Unsupported, and NotSupportedText is what gets logged.
	template <>
	struct TMediaTraits<EChannelMedia::Video>
	{
		using FOwnRecord = FOutgoingVideoChannel;
		using FIncomingRecord = FIncomingVideoChannel;
		static TStrongPtr<FOwnRecord>& Own(FOutgoingConnection& Channels) { return Channels.Video; }
		static int32& OwnState(FOwnParticipant& Own) { return Own.VideoState; }
		static TStrongPtr<FOwnRecord> MakeOwn(bool bMuted) { return MakeStrong<FOwnRecord>(bMuted); }
		static constexpr const TCHAR* NotSupportedText = u"{0}. VideoChannel is not supported.";
		static constexpr const TCHAR* AlreadyOpenText = u"{0}. OutgoingVideoChannel is already open for publishing.";
		static constexpr const TCHAR* CreateOwnStep = u"CreateOutgoingVideoChannel";
		static constexpr const TCHAR* OwnInitializedText = u"{0}. The outgoing video channel has been initialized";
		static constexpr const TCHAR* PublishTask = u"PublishVideo";
		static constexpr const TCHAR* UnpublishTask = u"UnpublishVideo";
		static constexpr FPublishOperation Publish = &FConnectionService::PublishVideo;
		static constexpr FPublishOperation Unpublish = &FConnectionService::UnpublishVideo;

		static TStrongPtr<FIncomingRecord>& Incoming(FIncomingConnection& Links) { return Links.Video; }
		static int32 ParticipantState(const FParticipant& Participant) { return Participant.VideoState; }
		static TStrongPtr<FIncomingRecord> MakeIncoming(const FParticipant& Participant)
		{
			return MakeStrong<FIncomingRecord>(Participant.bIsVideoMuted);
		}
		static constexpr const TCHAR* Label = u"Video";
		static constexpr const TCHAR* CreateIncomingStep = u"CreateIncomingVideoChannel";
		static constexpr const TCHAR* IncomingInitializedText = u"{0}. The incoming video channel has been initialized";
		static constexpr const TCHAR* SubscribeTask = u"SubscribeVideo";
		static constexpr const TCHAR* UnsubscribeTask = u"UnsubscribeVideo";
		static constexpr FSubscribeOperation Subscribe = &FConnectionService::SubscribeVideo;
		static constexpr FSubscribeOperation Unsubscribe = &FConnectionService::UnsubscribeVideo;
		static bool Supported(const FConferenceSettings& Settings) { return Settings.bVideoEnabled; }
	};

	template <>
	struct TMediaTraits<EChannelMedia::Data>
	{
		using FOwnRecord = FOutgoingDataChannel;
		using FIncomingRecord = FIncomingDataChannel;
		static TStrongPtr<FOwnRecord>& Own(FOutgoingConnection& Channels) { return Channels.Data; }
		static int32& OwnState(FOwnParticipant& Own) { return Own.DataState; }
		// Data records have no mute flag. The parameter stays so that OpenOwnChannel can call
		// MakeOwn the same way for every medium.
		static TStrongPtr<FOwnRecord> MakeOwn(bool) { return MakeStrong<FOwnRecord>(); }
		static constexpr const TCHAR* NotSupportedText = u"{0}. DataChannel is not supported.";
		static constexpr const TCHAR* AlreadyOpenText = u"{0}. OutgoingDataChannel is already open for publishing.";
		static constexpr const TCHAR* CreateOwnStep = u"CreateOutgoingDataChannel";
		static constexpr const TCHAR* OwnInitializedText = u"{0}. The outgoing data channel has been initialized";
		static constexpr const TCHAR* PublishTask = u"PublishData";
		static constexpr const TCHAR* UnpublishTask = u"UnpublishData";
		static constexpr FPublishOperation Publish = &FConnectionService::PublishData;
		static constexpr FPublishOperation Unpublish = &FConnectionService::UnpublishData;

		static TStrongPtr<FIncomingRecord>& Incoming(FIncomingConnection& Links) { return Links.Data; }
		static int32 ParticipantState(const FParticipant& Participant) { return Participant.DataState; }
		static TStrongPtr<FIncomingRecord> MakeIncoming(const FParticipant&) { return MakeStrong<FIncomingRecord>(); }
		static constexpr const TCHAR* Label = u"Data";
		static constexpr const TCHAR* CreateIncomingStep = u"CreateIncomingDataChannel";
		static constexpr const TCHAR* IncomingInitializedText = u"{0}. The incoming data channel has been initialized";
		static constexpr const TCHAR* SubscribeTask = u"SubscribeData";
		static constexpr const TCHAR* UnsubscribeTask = u"UnsubscribeData";
		static constexpr FSubscribeOperation Subscribe = &FConnectionService::SubscribeData;
		static constexpr FSubscribeOperation Unsubscribe = &FConnectionService::UnsubscribeData;
		static bool Supported(const FConferenceSettings& Settings) { return Settings.bDataEnabled; }
	};

	// Speech to text can be received but not published, so there are no own-channel members here.
	// Instantiating TChannelService for this medium would fail to compile as soon as
	// OpenOwnChannel names Own or FOwnRecord.
	template <>
	struct TMediaTraits<EChannelMedia::Stt>
	{
		using FIncomingRecord = FIncomingSttChannel;
		static TStrongPtr<FIncomingRecord>& Incoming(FIncomingConnection& Links) { return Links.Stt; }
		// Speech to text follows the participant's audio.
		static int32 ParticipantState(const FParticipant& Participant) { return Participant.AudioState; }
		static TStrongPtr<FIncomingRecord> MakeIncoming(const FParticipant&) { return MakeStrong<FIncomingRecord>(); }
		static constexpr const TCHAR* NotSupportedText = nullptr;
		static constexpr const TCHAR* Label = u"Speech-to-text";
		static constexpr const TCHAR* CreateIncomingStep = u"CreateIncomingSttChannel";
		static constexpr const TCHAR* IncomingInitializedText = u"{0}. The incoming stt channel has been initialized";
		static constexpr const TCHAR* SubscribeTask = u"SubscribeStt";
		static constexpr const TCHAR* UnsubscribeTask = u"UnsubscribeStt";
		static constexpr FSubscribeOperation Subscribe = &FConnectionService::SubscribeStt;
		static constexpr FSubscribeOperation Unsubscribe = &FConnectionService::UnsubscribeStt;
		static bool Supported(const FConferenceSettings&) { return true; }
	};

	// Logs at error level in the Core category. The arguments fill the numbered places of Pattern:
	// "{0}. Outgoing channel does not exist." with CloseOwnChannel as the first argument names the
	// failed operation in front of the text.
	template <typename... TArgs>
	void LogError(const TCHAR* Pattern, TArgs&&... Args)
	{
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, Pattern, std::forward<TArgs>(Args)...);
	}

	// The conference of the key when it is there and connected; otherwise the refusal, logged as
	// Operation's, has completed OnCompleted.
	TStrongPtr<FConference> FindConnected(const FConferenceStorage& Storage, uint64 SessionId, uint64 ConferenceId,
		const TCHAR* Operation, FChannelCompletion& OnCompleted)
	{
		// OnCompleted comes by reference and stays untouched on success, so the caller can still
		// move it into its task. After an empty answer the caller must simply return, or the
		// completion would run twice.
		TStrongPtr<FConference> Conference = Storage.GetConference(SessionId, ConferenceId);
		if (!Conference)
		{
			OnCompleted.Invoke(EResultCode::UnknownConference);
			return {};
		}
		// Involved is the one status that counts as connected; every other one is refused with
		// NotConnected.
		if (Conference->Status != EConferenceStatus::Involved)
		{
			LogError(u"{0}. Connection to the conference is broken.", FString(Operation));
			OnCompleted.Invoke(EResultCode::NotConnected);
			return {};
		}
		return Conference;
	}

	// Links an own record under the conference's outgoing key. A record that already holds a handle
	// (its link survived a migration) only has OwnChannel of the existing link rewritten.
	template <EChannelMedia Media, typename TRecord>
	void LinkOwnRecord(TChannelLinks<Media>& Links, const FConference& Conference, const TStrongPtr<TRecord>& Record)
	{
		using FValue = typename TChannelLinks<Media>::FValue;
		// The first link of this record. The handle goes into the record, so the link lives as
		// long as the record keeps it. Own channels use an empty participant id in the key,
		// together with the Outgoing direction.
		if (!Record->LinkHandle)
		{
			FValue Value;
			Value.OwnChannel = Record;
			Record->LinkHandle = Links.AddLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString(), Value);
			return;
		}
		// The value is read, changed and written back, so what else the link holds survives. If
		// the link is no longer found, nothing is written and the record keeps its handle.
		TMaybe<FValue> Found = Links.FindLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString());
		if (Found.HasValue())
		{
			FValue Value = Found.Get();
			Value.OwnChannel = Record;
			Links.UpdateLink(EChannelDirection::Outgoing, Conference.SessionId, Conference.ConferenceId, FString(), Value);
		}
	}
} // namespace

// Stores the dependencies and no more. The weak self references cannot be set here, because no
// strong pointer to the object exists yet; BuildChannelService sets them afterwards.
template <EChannelMedia Media>
TParticipantChannels<Media>::TParticipantChannels(TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService,
	TStrongPtr<FConnectionService> InConnectionService, TStrongPtr<TChannelLinks<Media>> InLinks)
	: ConferenceStorage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
	, ConnectionService(std::move(InConnectionService))
	, Links(std::move(InLinks))
{
}

template <EChannelMedia Media>
TParticipantChannels<Media>::~TParticipantChannels() = default;

// Publishes the local user's channel of this medium. The record takes its slot before the task is
// queued, so a second call made while the first is still publishing is refused with
// ChannelAlreadyApplied. OnCompleted runs either within this call, on a refusal, or from the
// connection service's completion.
template <EChannelMedia Media>
void TChannelService<Media>::OpenOwnChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId, const bool& bMuted)
{
	using FTraits = TMediaTraits<Media>;
	// The this-> defers the lookup of the name until the template is instantiated, which a member
	// inherited from a base that depends on Media needs.
	TStrongPtr<FConference> Conference = FindConnected(*this->ConferenceStorage, SessionId, ConferenceId, u"OpenOwnChannel", OnCompleted);
	if (!Conference)
	{
		return;
	}
	// The text is tested first, so a medium without one never gets as far as asking Supported.
	if (FTraits::NotSupportedText && !FTraits::Supported(Conference->Settings))
	{
		LogError(FTraits::NotSupportedText, FString(u"EnsureOutgoingConnection"));
		OnCompleted.Invoke(EResultCode::Unsupported);
		return;
	}
	FOwnParticipant& Own = *Conference->OwnParticipant;
	// The connection is shared by the three own media, so its existence alone is no obstacle. With
	// audio already open, opening video passes this test and later fills the empty Video slot of
	// the same connection.
	if (Own.Channels && FTraits::Own(*Own.Channels))
	{
		LogError(FTraits::AlreadyOpenText, FString(u"EnsureOutgoingConnection"));
		OnCompleted.Invoke(EResultCode::ChannelAlreadyApplied);
		return;
	}
	// bMuted is a reference to the caller's variable and is read here, during the call. The task
	// does not capture it, as it may run after that variable is gone.
	TStrongPtr<typename FTraits::FOwnRecord> Record = FTraits::MakeOwn(bMuted);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, FTraits::OwnInitializedText, FString(FTraits::CreateOwnStep));
	if (!Own.Channels)
	{
		Own.Channels = MakeStrong<FOutgoingConnection>();
	}
	// From here on the slot counts as taken. The completion below has to free it if publishing
	// fails, or each later attempt would be refused as already open.
	FTraits::Own(*Own.Channels) = Record;

	// The strong reference from WeakSelf keeps the service alive until the completion has run. The
	// lambda is mutable because Done is moved on into the inner completion, so the task body may
	// run just once.
	FNamedTaskArray::Add(Conference->Tasks, FTraits::PublishTask,
		[Service = WeakSelf.Acquire(), Done = std::move(OnCompleted)](TStrongPtr<FConference>& Target) mutable {
			((*Service->ConnectionService).*FTraits::Publish)(Target,
				[Service, Done = std::move(Done)](const TStrongPtr<FConference>& Published, const TStrongPtr<FOutgoingConnection>& Channels,
					EResultCode Result) {
					FOwnParticipant& Owner = *Published->OwnParticipant;
					// The connection or the record may be gone by the time the answer comes. State
					// and link are then left alone, but the caller still gets Result.
					if (Channels && FTraits::Own(*Channels))
					{
						if (Result != EResultCode::Success)
						{
							// Frees the slot for another attempt. No link was added for this
							// publish and the own state was not touched, so nothing else has to be
							// undone.
							FTraits::Own(*Channels).Reset();
						}
						else
						{
							// State and link are written after the publish succeeded and before
							// the audio check, so both are in place when CheckPushAudioStarted
							// runs.
							FTraits::OwnState(Owner) = 0;
							LinkOwnRecord<Media>(*Service->Links, *Published, FTraits::Own(*Channels));
							if constexpr (Media == EChannelMedia::Audio)
							{
								Service->ChannelService->CheckPushAudioStarted(Published);
							}
						}
					}
					// Drops the connection when the failed record was its last one. The pointer
					// comparison protects a newer connection that the participant may hold by now:
					// a late answer for the old one must not remove it.
					if (Channels && Owner.Channels.Get() == Channels.Get() && Channels->IsEmpty())
					{
						Owner.Channels.Reset();
					}
					// Comes last, so that a caller who opens or closes a channel from within the
					// completion finds the slots settled.
					Done.Invoke(Result);
				});
			return 2;
		});
}

// Unpublishes the local user's channel. Nothing is changed before the connection service reports
// success, so after a failure the record, its link and the state are as before and the call can be
// repeated. A record whose publish is still pending also passes the checks, since its slot is
// already filled.
template <EChannelMedia Media>
void TChannelService<Media>::CloseOwnChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId)
{
	using FTraits = TMediaTraits<Media>;
	TStrongPtr<FConference> Conference = FindConnected(*this->ConferenceStorage, SessionId, ConferenceId, u"CloseOwnChannel", OnCompleted);
	if (!Conference)
	{
		return;
	}
	const TStrongPtr<FOutgoingConnection>& Channels = Conference->OwnParticipant->Channels;
	// Must come before the slot test, which dereferences the connection. Both refusals give
	// ChannelUnpublish and differ in the logged text alone.
	if (!Channels)
	{
		LogError(u"{0}. Outgoing connection does not exist.", FString(u"CloseOwnChannel"));
		OnCompleted.Invoke(EResultCode::ChannelUnpublish);
		return;
	}
	if (!FTraits::Own(*Channels))
	{
		LogError(u"{0}. Outgoing channel does not exist.", FString(u"CloseOwnChannel"));
		OnCompleted.Invoke(EResultCode::ChannelUnpublish);
		return;
	}
	FNamedTaskArray::Add(Conference->Tasks, FTraits::UnpublishTask,
		[Service = WeakSelf.Acquire(), Done = std::move(OnCompleted)](TStrongPtr<FConference>& Target) mutable {
			((*Service->ConnectionService).*FTraits::Unpublish)(Target,
				[Service, Done = std::move(Done)](const TStrongPtr<FConference>& Unpublished, const TStrongPtr<FOutgoingConnection>& Own,
					EResultCode Result) {
					if (Result == EResultCode::Success && Own)
					{
						FOwnParticipant& Owner = *Unpublished->OwnParticipant;
						FTraits::OwnState(Owner) = 2;
						// The record's link goes with the record, once nothing holds it any more.
						FTraits::Own(*Own).Reset();
						// The slot is already empty at this point, so the check sees the
						// conference without this audio channel. Unsubscribing does it the other
						// way round and checks before the reset.
						if constexpr (Media == EChannelMedia::Audio)
						{
							Service->ChannelService->CheckPushAudioStopped(Unpublished);
						}
						// With audio and video open, closing audio leaves Video set and the
						// connection stays; closing video then empties it and it is dropped. As in
						// opening, a connection that has been replaced meanwhile is left alone.
						if (Owner.Channels.Get() == Own.Get() && Own->IsEmpty())
						{
							Owner.Channels.Reset();
						}
					}
					Done.Invoke(Result);
				});
			return 2;
		});
}

// Subscribes the local user to one participant's channel of this medium. The order of the checks
// decides the answer: if video is disabled and the participant has no open video either, the
// result is UnknownChannel, because the participant's state is tested before the settings. As in
// OpenOwnChannel, the record is placed before the task is queued.
template <EChannelMedia Media>
void TParticipantChannels<Media>::SubscribeToParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
	const FString& ParticipantId)
{
	using FTraits = TMediaTraits<Media>;
	static constexpr const TCHAR* Operation = u"SubscribeToParticipantChannel";
	TStrongPtr<FConference> Conference = FindConnected(*ConferenceStorage, SessionId, ConferenceId, Operation, OnCompleted);
	if (!Conference)
	{
		return;
	}
	if (ParticipantId.IsEmpty())
	{
		LogError(u"{0}. Participant ID is empty.", FString(Operation));
		OnCompleted.Invoke(EResultCode::UnknownParticipant);
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"GetParticipantById", ParticipantId);
	if (!Participant)
	{
		// Participant ids go into the log in abbreviated form; keep this for new messages as well.
		LogError(u"{0}. Participant ID: {1} is unknown.", FString(Operation), AbbreviateIdentity(ParticipantId));
		OnCompleted.Invoke(EResultCode::UnknownParticipant);
		return;
	}
	// A subscription still in progress counts as open too, because its record is placed before the
	// answer comes.
	if (Participant->Links && FTraits::Incoming(*Participant->Links))
	{
		LogError(u"Channel with provided context is already open.");
		OnCompleted.Invoke(EResultCode::ChannelAlreadyApplied);
		return;
	}
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, u"Subscribing to participant {0}", AbbreviateIdentity(Participant->Id));
	// For speech to text this tests the participant's audio state, so a participant without open
	// audio is refused here with the Speech-to-text label.
	if (!IsChannelOpen(FTraits::ParticipantState(*Participant)))
	{
		LogError(u"The {0} channel wasn't opened by participant '{1}'", FString(FTraits::Label), AbbreviateIdentity(Participant->Id));
		OnCompleted.Invoke(EResultCode::UnknownChannel);
		return;
	}
	if (FTraits::NotSupportedText && !FTraits::Supported(Conference->Settings))
	{
		LogError(FTraits::NotSupportedText, FString(u"EnsureIncomingConnection"));
		OnCompleted.Invoke(EResultCode::Unsupported);
		return;
	}
	TStrongPtr<typename FTraits::FIncomingRecord> Record = FTraits::MakeIncoming(*Participant);
	LogFormatted(GetLog(), ELogLevel::Verbose, ELogCategory::Core, FTraits::IncomingInitializedText, FString(FTraits::CreateIncomingStep));
	if (!Participant->Links)
	{
		Participant->Links = MakeStrong<FIncomingConnection>();
	}
	// Reserves the slot until the completion either keeps the record or resets it.
	FTraits::Incoming(*Participant->Links) = Record;

	// Id is a copy, since ParticipantId refers to the caller's string and the task may run later.
	// The participant itself is not captured; the completion works with the one the connection
	// service hands back.
	FNamedTaskArray::Add(Conference->Tasks, FTraits::SubscribeTask,
		[Service = WeakParticipantSelf.Acquire(), Id = ParticipantId, Done = std::move(OnCompleted)](TStrongPtr<FConference>& Target) mutable {
			((*Service->ConnectionService).*FTraits::Subscribe)(Target, Id,
				[Service, Done = std::move(Done)](const TStrongPtr<FConference>& Subscribed, const TStrongPtr<FParticipant>& Found,
					const TStrongPtr<FIncomingConnection>& Links, EResultCode Result) {
					// Without a participant or its connection there is no slot left to settle. The
					// caller gets UnknownParticipant whatever Result says, even Success.
					if (!Found || !Links)
					{
						Done.Invoke(EResultCode::UnknownParticipant);
						return;
					}
					// Current is a strong reference of its own, so the record outlives the reset
					// of the slot below until this block ends.
					if (const TStrongPtr<typename FTraits::FIncomingRecord> Current = FTraits::Incoming(*Links))
					{
						if (Result != EResultCode::Success)
						{
							FTraits::Incoming(*Links).Reset();
						}
						else if constexpr (Media == EChannelMedia::Audio)
						{
							// Keyed by the id the participant record holds, whatever case the caller wrote.
							FAudioChannelLink Value;
							// Audio alone gets its incoming link here. For the other media a
							// successful subscription just leaves the record in its slot.
							Value.ParticipantChannel = Current;
							// A record that already has a handle keeps its link and gets the value
							// replaced. Unlike LinkOwnRecord, this does not read the old value
							// first, so the link afterwards holds ParticipantChannel and defaults
							// for the rest.
							if (!Current->LinkHandle)
							{
								Current->LinkHandle = Service->Links->AddLink(
									EChannelDirection::Incoming, Subscribed->SessionId, Subscribed->ConferenceId, Found->Id, Value);
							}
							else
							{
								Service->Links->UpdateLink(
									EChannelDirection::Incoming, Subscribed->SessionId, Subscribed->ConferenceId, Found->Id, Value);
							}
							// Runs after the link is written, so the new channel is already
							// registered when the check looks.
							Service->ChannelService->CheckPopAudioStarted(Subscribed);
						}
					}
					// After a failed subscription that was the participant's only one, the empty
					// connection is dropped, provided it is still the one the participant holds.
					if (Found->Links.Get() == Links.Get() && Links->IsEmpty())
					{
						Found->Links.Reset();
					}
					Done.Invoke(Result);
				});
			return 2;
		});
}

// Ends the subscription to one participant's channel. The record stays in its slot until success,
// so a failed attempt can be repeated. An empty ParticipantId gets no test of its own here and
// goes straight to the lookup.
template <EChannelMedia Media>
void TParticipantChannels<Media>::UnsubscribeFromParticipantChannel(FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId,
	const FString& ParticipantId)
{
	using FTraits = TMediaTraits<Media>;
	TStrongPtr<FConference> Conference =
		FindConnected(*ConferenceStorage, SessionId, ConferenceId, u"UnsubscribeFromParticipantChannel", OnCompleted);
	if (!Conference)
	{
		return;
	}
	TStrongPtr<FParticipant> Participant = Conference->GetParticipantById(u"GetParticipantById", ParticipantId);
	if (!Participant)
	{
		OnCompleted.Invoke(EResultCode::UnknownParticipant);
		return;
	}
	if (!Participant->Links || !FTraits::Incoming(*Participant->Links))
	{
		OnCompleted.Invoke(EResultCode::UnknownChannel);
		return;
	}
	// This task captures the participant itself, so its Id can still be read when the task runs,
	// even if the participant has left the conference by then.
	FNamedTaskArray::Add(Conference->Tasks, FTraits::UnsubscribeTask,
		[Service = WeakParticipantSelf.Acquire(), Participant, Done = std::move(OnCompleted)](TStrongPtr<FConference>& Target) mutable {
			((*Service->ConnectionService).*FTraits::Unsubscribe)(Target, Participant->Id,
				[Service, Done = std::move(Done)](const TStrongPtr<FConference>& Unsubscribed, const TStrongPtr<FParticipant>& Found,
					const TStrongPtr<FIncomingConnection>& Links, EResultCode Result) {
					if (!Found || !Links)
					{
						Done.Invoke(EResultCode::UnknownParticipant);
						return;
					}
					if (Result == EResultCode::Success)
					{
						if constexpr (Media == EChannelMedia::Audio)
						{
							// While the record is still in place, so the check still finds the link.
							Service->ChannelService->CheckPopAudioStopped(Unsubscribed);
						}
						// Releases the slot's hold on the record. Once the last holder lets go,
						// the record's LinkHandle goes too, and with it the hold on an audio link.
						FTraits::Incoming(*Links).Reset();
						if (Links->IsEmpty() && Found->Links.Get() == Links.Get())
						{
							Found->Links.Reset();
						}
					}
					Done.Invoke(Result);
				});
			return 2;
		});
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiations listed here. A new medium needs its line in this list. Stt is absent from the
// TChannelService lines because its traits have no own channel.
template class TParticipantChannels<EChannelMedia::Audio>;
template class TParticipantChannels<EChannelMedia::Data>;
template class TParticipantChannels<EChannelMedia::Stt>;
template class TParticipantChannels<EChannelMedia::Video>;
template class TChannelService<EChannelMedia::Audio>;
template class TChannelService<EChannelMedia::Data>;
template class TChannelService<EChannelMedia::Video>;

namespace
{
	// Shared construction of the four channel services. TService must be the service of the same
	// Media, as the link registry is chosen by Media alone.
	template <typename TService, EChannelMedia Media>
	void BuildChannelService(TStrongPtr<TService>& Slot)
	{
		TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
		TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
		TStrongPtr<FConnectionService> ConnectionService = GetService<FConnectionService>();
		TStrongPtr<TChannelLinks<Media>> Links = GetService<TChannelLinks<Media>>();
		// Slot has to be filled first, because the two self references below are taken from it.
		Slot = MakeStrong<TService>(std::move(Storage), std::move(ChannelService), std::move(ConnectionService), std::move(Links));
		// Held weakly, so that the service does not keep itself alive. The operations turn these
		// into strong references for as long as a task is under way.
		Slot->WeakSelf = Slot;
		// The same object seen as its participant base, so the subscribe and unsubscribe code can
		// hold the service without knowing the concrete TService.
		Slot->WeakParticipantSelf = TStrongPtr<TParticipantChannels<Media>>(Slot);
	}
} // namespace

// The link registries depend on no other service, so they can be built at any point; the channel
// services ask for theirs while being built.
template <>
void BuildService<FAudioChannelLinks>(TStrongPtr<FAudioChannelLinks>& Slot)
{
	Slot = MakeStrong<FAudioChannelLinks>();
}

template <>
void BuildService<FDataChannelLinks>(TStrongPtr<FDataChannelLinks>& Slot)
{
	Slot = MakeStrong<FDataChannelLinks>();
}

template <>
void BuildService<FSttChannelLinks>(TStrongPtr<FSttChannelLinks>& Slot)
{
	Slot = MakeStrong<FSttChannelLinks>();
}

template <>
void BuildService<FVideoChannelLinks>(TStrongPtr<FVideoChannelLinks>& Slot)
{
	Slot = MakeStrong<FVideoChannelLinks>();
}

// The channel services differ in type and medium alone; BuildChannelService fetches their
// dependencies, which may in turn cause those to be built.
template <>
void BuildService<FAudioChannel>(TStrongPtr<FAudioChannel>& Slot)
{
	BuildChannelService<FAudioChannel, EChannelMedia::Audio>(Slot);
}

template <>
void BuildService<FDataChannel>(TStrongPtr<FDataChannel>& Slot)
{
	BuildChannelService<FDataChannel, EChannelMedia::Data>(Slot);
}

// Speech to text goes through the same helper although it has no own channels, so FSttChannel must
// offer the same constructor arguments and both self references.
template <>
void BuildService<FSttChannel>(TStrongPtr<FSttChannel>& Slot)
{
	BuildChannelService<FSttChannel, EChannelMedia::Stt>(Slot);
}

template <>
void BuildService<FVideoChannel>(TStrongPtr<FVideoChannel>& Slot)
{
	BuildChannelService<FVideoChannel, EChannelMedia::Video>(Slot);
}
} // namespace LibRtc
