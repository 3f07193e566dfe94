// The receiving half of the media-service client: the text accumulator, the dispatcher, the
// deferral of handler work while a join is pending, and the handlers of "join_res", "user_joined",
// "user_left" and "mute_audio". Received texts never reach the log: a join response holds TURN
// credentials, the ICE password and addresses, a transfer a ticket.
#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Protocols/MediaService/MediaServiceClient.h"
#include "Protocols/MediaService/MediaServiceLog.h"
#include "Protocols/MediaService/RtcpNegotiation.h"
#include "Protocols/Rtcp/RtcpClient.h"
#include "Results/ResultCodes.h"

#include <utility>

namespace LibRtc
{
namespace
{
	// Message points at a string literal, so a copy of this struct stays valid inside a callback
	// that runs later.
	struct FDenial
	{
		EMediaServiceFailureKind Kind;
		const TCHAR* Message;
	};

	// Used only for a status other than granted. Values without a case of their own, such as 5,
	// end as Unexpected.
	FDenial DenialOf(int32 Status)
	{
		switch (Status)
		{
		case 1:
			return {EMediaServiceFailureKind::ServerGeneric, u"The media server has denied the access due to generic error"};
		case 2:
			return {EMediaServiceFailureKind::ServerUnsupportedApiVersion,
				u"The media server has denied the access due to unsupported API version"};
		case 3:
			return {EMediaServiceFailureKind::CredentialAccessDenied, u"The media server has denied the access by the credential token"};
		case 4:
			return {EMediaServiceFailureKind::RoomFull, u"The media server has denied the access because the room is full"};
		case 6:
			return {EMediaServiceFailureKind::TokenBanned, u"The media server has denied the access because the user token is banned"};
		default:
			return {EMediaServiceFailureKind::Unexpected, u"The media server has denied the access due to unexpected error"};
		}
	}
} // namespace

// Joins the fragments of one control message and passes the complete text to OnMessage. The
// accumulator belongs to the caller and must survive between calls; it is left empty after the
// last fragment and after an oversized message.
void FMediaServiceClient::OnTextFragment(const FConferencePtr& Conference, FString& Accumulator, const FString& Fragment, bool bLast)
{
	// The module collects a message of any size; a peer does not get to fill the game's memory.
	if (Accumulator.Len() + Fragment.Len() > MaxMessageUnits)
	{
		// Emptied before the failure is handled, so the partial message releases its memory and
		// cannot run into a later one.
		Accumulator = FString();
		LogMs(ELogLevel::Warning, u"Control message longer than {0} characters; the connection is dropped", MaxMessageUnits);
		HandleConnectionFailure(Conference, FMediaServiceError{static_cast<int32>(EResultCode::WebSocketConnectionError), true,
												FString(u"WebSocket control channel error. Error=\"Message too long\""), FString()});
		return;
	}
	Accumulator += Fragment;
	if (!bLast)
	{
		return;
	}
	// The text is taken out and the accumulator reset before dispatching, because handlers may run
	// inside OnMessage and the next message must start from empty.
	FString Text = std::move(Accumulator);
	Accumulator = FString();
	// Taken before the length test, so a pong counts as a received message too.
	Conference->LastMessageTime = CurrentTime(*Conference);
	// A complete message of at most one character is treated as a pong and is not parsed.
	if (Text.Len() <= 1)
	{
		LogMs(ELogLevel::VeryVerbose, u"Pong received");
		return;
	}
	OnMessage(Conference, Text);
}

// Reads just the "type" member to choose the handler and hands the parsed tree on. Text that is
// not a JSON object with a string type is logged as invalid; an unknown type, or contents that
// cannot be decoded, get the other warning.
void FMediaServiceClient::OnMessage(const FConferencePtr& Conference, const FString& Text)
{
	FJsonVariant Root;
	FString Type;
	if (ParseJsonText(Text, Root) && Root.GetKind() == EJsonVariantKind::Object)
	{
		const TStrongPtr<FJsonObject>* Object = Root.GetIf<static_cast<int64>(EJsonVariantKind::Object)>();
		if (JsonReadString(JsonObjectGetField(**Object, u"type"), Type))
		{
			const TMaybe<EMediaServiceMessageType> Known = FindMessageType(Type);
			// The order of the tests matters: Known may be read only after HasValue. A false
			// result also covers contents that failed to decode, which DispatchDecoded has then
			// logged already.
			if (!Known.HasValue() || !OnMessageDeserializedTestControlMessageType(Known.Get(), Root, Conference))
			{
				LogMs(ELogLevel::Warning, u"Usupported control message \"{0}\"", FString(RedactedText));
			}
			return;
		}
	}
	LogMs(ELogLevel::Warning, u"Invalid or unknown control message \"{0}\"", FString(RedactedText));
}

template <typename TMessage>
bool FMediaServiceClient::DispatchDecoded(const FJsonVariant& Root, const FConferencePtr& Conference, const TCHAR* Type,
	void (FMediaServiceClient::*Handler)(const FConferencePtr&, const TMessage&))
{
	// Decoded from the tree the type was read from: the text is parsed once.
	TStrongPtr<TMessage> Message = MakeStrong<TMessage>();
	if (!ReadMessage(Root, *Message))
	{
		LogMs(ELogLevel::Warning, u"Invalid control message \"{0}\"", FString(RedactedText));
		return false;
	}
	// The join response is handled at once and not through the queue: the deferred events wait for
	// the join to complete, and this is the message that moves the join on.
	if constexpr (std::is_same_v<TMessage, FJoinResMessage>)
	{
		LogMs(ELogLevel::VeryVerbose, u"Control message received \"{0}\"{1}{2}", Type, u" ", FString(RedactedText));
		(this->*Handler)(Conference, *Message);
		return true;
	}
	else
	{
		FHandlerTask Task;
		Task.Label = FString::Printf(u"Handle message \"%s\"", Type);
		// The task shares ownership of the decoded message, so the contents are still there when a
		// deferred task runs. The client is held weakly, and a task that outlives it does nothing.
		Task.Run = [WeakClient = WeakSelf, Message, Handler](const FConferencePtr& Pinned) {
			if (TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire())
			{
				(Client.Get()->*Handler)(Pinned, *Message);
			}
		};
		DispatchOrDeferEvent(Conference, std::move(Task));
		// True means that the message was decoded and passed on. It says nothing about the handler
		// having run: the task may be waiting, or dropped at the event limit.
		return true;
	}
}

// Pairs a message type with its handler; the handler's parameter decides which message struct is
// decoded. A new type needs a case here, otherwise it falls through to false and is logged as
// unsupported.
bool FMediaServiceClient::OnMessageDeserializedTestControlMessageType(EMediaServiceMessageType Type, const FJsonVariant& Root,
	const FConferencePtr& Conference)
{
	const TCHAR* Name = MessageTypeName(Type);
	switch (Type)
	{
	case EMediaServiceMessageType::JoinRes:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnJoinRes);
	case EMediaServiceMessageType::UserJoined:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnUserJoined);
	case EMediaServiceMessageType::UserLeft:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnUserLeft);
	case EMediaServiceMessageType::MuteAudio:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnMuteAudio);
	case EMediaServiceMessageType::RemoteMuteAudio:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnRemoteMuteAudio);
	case EMediaServiceMessageType::KickUser:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnKickUser);
	case EMediaServiceMessageType::SttEnable:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnSttEnable);
	case EMediaServiceMessageType::SttText:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnSttText);
	case EMediaServiceMessageType::Transfer:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnTransfer);
	case EMediaServiceMessageType::AudioOnly:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnAudioOnly);
	case EMediaServiceMessageType::Screencast:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnScreencast);
	case EMediaServiceMessageType::NetworkStatus:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnNetworkStatus);
	case EMediaServiceMessageType::Speaking:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnSpeaking);
	case EMediaServiceMessageType::ControlSecondary:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnControlSecondaryMessage);
	case EMediaServiceMessageType::SubscribeRes:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnSubscribeRes);
	case EMediaServiceMessageType::AudioStreamsMapping:
		return DispatchDecoded(Root, Conference, Name, &FMediaServiceClient::OnAudioStreamMapping);
	case EMediaServiceMessageType::Count:
		// Count is no message of its own, so it takes the same way out as an unsupported type.
		break;
	}
	return false;
}

// Keeps events in order around a pending join. While JoinCompletion is set they are appended to
// the conference's queue; otherwise the task runs before this method returns, so a caller must
// expect that handlers have already changed the conference.
void FMediaServiceClient::DispatchOrDeferEvent(const FConferencePtr& Conference, FHandlerTask Task)
{
	if (Conference->JoinCompletion.IsSet())
	{
		// With a limit of 100 the hundredth event is still stored, as 99 are held at that time,
		// and the next one is dropped. The flag keeps the warning to one entry instead of one per
		// dropped event.
		if (Conference->DeferredEvents.Num() >= Conference->Settings.MaxDeferredEvents)
		{
			if (!Conference->bDeferredEventLimitReported)
			{
				Conference->bDeferredEventLimitReported = true;
				LogMs(ELogLevel::Warning, u"More than {0} events arrived before the join completed; the rest are dropped",
					Conference->Settings.MaxDeferredEvents);
			}
			return;
		}
		LogMs(ELogLevel::VeryVerbose, u"An event '{0}' has been deferred", Task.Label);
		// The label is moved only after it has been logged above.
		Conference->DeferredEvents.Add(FDeferredEvent{std::move(Task.Label), std::move(Task.Run)});
		return;
	}
	LogMs(ELogLevel::VeryVerbose, u"An event '{0}' has been executed directly", Task.Label);
	Task.Run.Invoke(Conference);
}

void FMediaServiceClient::OnJoinRes(const FConferencePtr& Conference, const FJoinResMessage& Message)
{
	// Cleared before the status is looked at, so a denied join also ends the reconnecting state.
	Conference->bReconnecting = false;
	if (Message.Status != FJoinResMessage::AccessGranted)
	{
		const FDenial Denial = DenialOf(Message.Status);
		// The code and text that Abort passes are ignored; the failure reported is the one derived
		// from the join status. Denial is captured by value because this function may have
		// returned by then.
		Abort(Conference, [WeakClient = WeakSelf, Denial](const FConferencePtr& Pinned, int32, const FString&) {
			if (TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire())
			{
				Client->OnFail(Pinned, FMediaServiceError{static_cast<int32>(Denial.Kind), false, FString(Denial.Message), FString()});
			}
		});
		return;
	}
	AcceptJoinRes(Conference, Message);
}

// Gives the stream handlers their two ways to run work: on the signaling thread and on the tick. A
// SignalingRunner that has been set replaces the RTC client's own thread.
TStrongPtr<FMediaThreads> FMediaServiceClient::MakeMediaThreads(const FConference& Conference) const
{
	TStrongPtr<FMediaThreads> Threads = MakeStrong<FMediaThreads>();
	if (SignalingRunner.IsSet())
	{
		Threads->RunOnSignaling = SignalingRunner;
	}
	else
	{
		Threads->RunOnSignaling = [Rtcp = RtcpClient](TCallable<void()> Task) {
			Rtcp->InvokeOnThread(EThreadContext::Signaling, std::move(Task));
		};
	}
	// The tick service is looked up once and captured, so the runner does not need the conference
	// later.
	Threads->RunOnTick = [Tick = TickServiceOf(Conference)](TCallable<void()> Task) {
		Tick->AddTask([Task = std::move(Task)]() {
			Task.Invoke();
			return true;
		});
	};
	return Threads;
}

// Asks the stream handlers of the enabled media to refresh one participant. It must be called
// after OnParticipantJoined, so that its tasks line up behind the joined event, whose handling
// puts the participant into the conference.
void FMediaServiceClient::QueueStreamRefresh(const FConferencePtr& Conference, const FString& ParticipantId)
{
	for (const EStreamMedia Media : {EStreamMedia::Audio, EStreamMedia::Video})
	{
		const bool bEnabled = Media == EStreamMedia::Audio ? Conference->Settings.bAudioEnabled : Conference->Settings.bVideoEnabled;
		if (!bEnabled)
		{
			continue;
		}
		FHandlerTask Task;
		Task.Label = FString::Printf(u"OnParticipantJoined %s related to a %sStream", *AbbreviateIdentity(ParticipantId),
			Media == EStreamMedia::Audio ? u"Audio" : u"Video");
		Task.Run = [ParticipantId, Media](const FConferencePtr& Pinned) {
			// The wrapper is read when the task runs, not when it is queued: AcceptJoinRes queues
			// this work before it has stored the new wrapper.
			TStrongPtr<FRtcpConnectionWrapper> Wrapper = Pinned->RtcpConnectionWrapper;
			if (!Wrapper || !Pinned->HasParticipant(ParticipantId))
			{
				return;
			}
			const TStrongPtr<IStreamHandler>& Handler =
				Media == EStreamMedia::Audio ? Wrapper->GetStreams().AudioHandler : Wrapper->GetStreams().VideoHandler;
			if (Handler)
			{
				Handler->RefreshParticipantStream(ParticipantId);
			}
		};
		DispatchOrDeferEvent(Conference, std::move(Task));
	}
}

// Turns an accepted join response into a running connection. It collects the media options and
// candidate hosts, creates the stream handlers, brings the participants in line with the server's
// list and builds the callbacks; then it stores the wrapper and starts the negotiation. That last
// order matters, since callbacks compare themselves with the stored wrapper.
void FMediaServiceClient::AcceptJoinRes(const FConferencePtr& Conference, const FJoinResMessage& Message)
{
	const FConferenceSettings& Settings = Conference->Settings;
	FString RemoteAddress;
	// Without a control channel the address stays empty, which leads to the Unset status further
	// down.
	if (Conference->ControlChannel)
	{
		IWebSocket& Socket = *Conference->ControlChannel;
		RemoteAddress = Socket.GetRemoteAddress();
		const TMaybe<uint16> Local = Socket.GetLocalPort();
		const TMaybe<uint16> Remote = Socket.GetRemotePort();
		LogMs(ELogLevel::Verbose, u"Connected to {0}. Local port: {1}. Remote port: {2}", FString(RedactedText),
			static_cast<int32>(Local.HasValue() ? Local.Get() : 0), static_cast<int32>(Remote.HasValue() ? Remote.Get() : 0));
	}
	// Both sides must agree: video is enabled here and the server offers the option.
	const bool bSyncSubscribe = Settings.bVideoEnabled && Message.HasOption(u"sync_subscribe");

	FRtcpMediaOptions Options;
	if (Message.bHasVideoCodecs)
	{
		// Keeps the server's order and drops what the settings do not list. If the server names
		// VP8, AV1 and H264 and the settings hold H264 and VP8, the result is VP8, H264.
		for (const FString& Codec : Message.VideoCodecs)
		{
			if (Settings.VideoCodecs.Contains(Codec))
			{
				Options.VideoCodecs.Add(Codec);
			}
			else
			{
				LogMs(ELogLevel::Warning, u"Extra video codec received from MS: {0}", Codec);
			}
		}
	}
	Options.Fingerprint = Message.Fingerprint;
	// An empty fingerprint is reported but does not stop the join here.
	if (Options.Fingerprint.IsEmpty())
	{
		LogMs(ELogLevel::Warning, u"\"join_res\" message received without or with empty \"fingerprint\" field");
	}
	Options.UdpPort = static_cast<uint16>(Message.UdpPort);
	Options.TlsPort = static_cast<uint16>(Message.SslTcpPort);
	Options.bDtx = Message.HasOption(u"dtx");
	Options.UserToken = Message.UserToken;
	Options.AudioSsrc = Message.AudioSsrc;
	Options.VideoSsrc = Message.VideoSsrc;
	Options.IceUfrag = Message.IceUfrag;
	Options.IcePwd = Message.IcePwd;
	Options.bVideoEnabled = Settings.bVideoEnabled;
	for (int32 Index = 0; Index < 3; ++Index)
	{
		Options.MediaSettings[Index] = Settings.VideoBitrateLimits[Index];
	}
	Options.bEchoCancellation = Conference->AecMode == 1;
	Options.bGainControl = Conference->AgcMode == 1;
	Options.bNoiseSuppression = Conference->NsMode == 1;
	Options.bSyncSubscribe = bSyncSubscribe;
	Options.bDataEnabled = Settings.bDataEnabled;
	Options.bDataReliable = Settings.bDataChannelReliable;
	Options.PacketTime = Message.PTime;
	for (const FIceServer& Server : Message.IceServers)
	{
		Options.IceServers.Add(FIceServerOptions{Server.Urls, Server.Username, Server.Credential});
	}

	// Hosts offered as ICE candidates, and what became of each source.
	FConferenceEndInfo& EndInfo = Conference->EndInfo;
	// The address tested here is the remote end of the control socket, though the status and the
	// log call it the local peer address. It becomes a candidate only if the conference asks for
	// that.
	if (RemoteAddress.IsEmpty())
	{
		EndInfo.LocalPeerAddressStatus = ECandidateStatus::Unset;
		LogMs(ELogLevel::Info, u"Local peer address is not suitable");
	}
	else if (EndInfo.bUseLocalPeerAddress)
	{
		EndInfo.LocalPeerAddressStatus = ECandidateStatus::Used;
		LogMs(ELogLevel::Verbose, u"Local peer address is being used as a candidate: {0}", FString(RedactedText));
		Options.CandidateHosts.Add(RemoteAddress);
	}
	else
	{
		EndInfo.LocalPeerAddressStatus = ECandidateStatus::Skipped;
		LogMs(ELogLevel::Verbose, u"Local peer address is skipped");
	}
	// Adds an address unless it is empty or already listed, and records the outcome in Status. If
	// the server's IPv4 address equals the socket address added above, it is marked Ignored and
	// the list holds it once.
	auto Offer = [&Options](const FString& Address, const TCHAR* Label, TMaybe<ECandidateStatus>& Status) {
		if (Address.IsEmpty())
		{
			Status = ECandidateStatus::Unset;
			LogMs(ELogLevel::Verbose, u"{0} is empty", Label);
		}
		else if (Options.CandidateHosts.Contains(Address))
		{
			Status = ECandidateStatus::Ignored;
			LogMs(ELogLevel::Verbose, u"{0} is ignored", Label);
		}
		else
		{
			Status = ECandidateStatus::Used;
			LogMs(ELogLevel::Verbose, u"{0} is being used as a candidate: {1}", Label, FString(RedactedText));
			Options.CandidateHosts.Add(Address);
		}
	};
	// The call order fixes the candidate order: the socket's address if used, then IPv4, then
	// IPv6.
	Offer(Message.Ipv4, u"Ms ipv4 address", EndInfo.MediaServerIpv4Status);
	Offer(Message.Ipv6, u"Ms ipv6 address", EndInfo.MediaServerIpv6Status);
	// The negotiation still goes ahead with an empty host list; this is only logged.
	if (Options.CandidateHosts.Num() == 0)
	{
		LogMs(ELogLevel::Warning, u"None of available hosts might be used");
	}


	// The stream set.
	FStreamSet Streams;
	// Reserved streams need both the setting and the server's option. The same flag later selects
	// the matching audio handler, so pool and handler stay of one kind.
	const bool bReserved = Settings.bReservedAudioStreams && Message.HasOption(u"reserved_audio_streams");
	if (bReserved)
	{
		const int32 Actual = Message.ReservedAudioStreamSsrcs.Num();
		// A differing pool size is only noted; the pool is built from the SSRCs the server sent.
		if (Settings.ReservedAudioStreamsMaxPoolSize.HasValue() && Settings.ReservedAudioStreamsMaxPoolSize.Get() != Actual)
		{
			LogMs(ELogLevel::Info, u"'ReservedAudioStreams' - an actual pool size ({0}) doesn't equal the expected size ({1})", Actual,
				Settings.ReservedAudioStreamsMaxPoolSize.Get());
		}
		Streams.AudioMapping = MakeStrong<FReservedStreamPoolWrapper>(Message.ReservedAudioStreamSsrcs);
	}
	else
	{
		Streams.AudioMapping = MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Audio);
	}
	// With video disabled an empty pool is used, so the mapping is not null. Both branches are
	// converted to the base pointer because the conditional operator needs one common type.
	Streams.VideoMapping = Settings.bVideoEnabled ? TStrongPtr<FRtcpStreamPoolWrapper>(MakeStrong<FPlainStreamPoolWrapper>(EStreamMedia::Video))
												  : TStrongPtr<FRtcpStreamPoolWrapper>(MakeStrong<FEmptyStreamPoolWrapper>());
	const TStrongPtr<FMediaThreads> Threads = MakeMediaThreads(*Conference);
	// Captures by reference and is therefore usable only within this function. Both handlers get
	// the same thread runners and a weak conference.
	auto Params = [&](const TStrongPtr<FRtcpStreamPoolWrapper>& Mapping, FStreamEvent Added, FStreamEvent Removed) {
		return FStreamHandlerParams{Threads, Mapping, Conference->WeakSelf, std::move(Added), std::move(Removed)};
	};
	// A stream that the connection announces while the join is still pending is a participant event
	// like any other: deferred until the join completes, dropped when it fails.
	auto Raise = [WeakClient = WeakSelf](TCallable<void(const FConferencePtr&, const FParticipantPtr&)> FMediaServiceClient::*Event,
					 const char16_t* Label) {
		// The event is read through the member pointer when the task runs, so a handler assigned
		// to the client after this point is still reached.
		return FStreamEvent([WeakClient, Event, Label](const FConferencePtr& Pinned, const FParticipantPtr& Participant) {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			if (!Client)
			{
				return;
			}
			FHandlerTask Task;
			Task.Label = FString(Label);
			// The participant is held weakly while the event waits, so a queued stream event does
			// not keep a departed participant alive.
			Task.Run = [WeakClient, Event, WeakParticipant = TWeakRef<FParticipant>(Participant)](const FConferencePtr& Target) {
				TStrongPtr<FMediaServiceClient> Current = WeakClient.Acquire();
				TStrongPtr<FParticipant> Alive = WeakParticipant.Acquire();
				if (Current && Alive && (Current.Get()->*Event).IsSet())
				{
					(Current.Get()->*Event).Invoke(Target, Alive);
				}
			};
			Client->DispatchOrDeferEvent(Pinned, std::move(Task));
		});
	};
	if (bReserved)
	{
		// Besides the opened and closed events this handler gets a lookup from participant id to
		// incoming audio channel. The lookup gives an empty pointer when client, conference or
		// FindChannelLink is missing.
		TStrongPtr<FReservedAudioStreamHandler> Handler = MakeStrong<FReservedAudioStreamHandler>(
			Params(Streams.AudioMapping, Raise(&FMediaServiceClient::OnParticipantAudioOpened, u"OnParticipantAudioOpened"),
				Raise(&FMediaServiceClient::OnParticipantAudioClosed, u"OnParticipantAudioClosed")),
			[WeakClient = WeakSelf, WeakConference = Conference->WeakSelf](const FString& ParticipantId) {
				TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
				TStrongPtr<FConference> Pinned = WeakConference.Acquire();
				if (!Client || !Pinned || !Client->FindChannelLink.IsSet())
				{
					return TStrongPtr<FRtcpIncomingAudioChannel>();
				}
				return Client->FindChannelLink.Invoke(Pinned, ParticipantId);
			});
		// Can be set only after construction, because the strong pointer it refers to does not
		// exist while the constructor runs.
		Handler->WeakSelf = Handler;
		Streams.AudioHandler = Handler;
	}
	else
	{
		TStrongPtr<FAudioStreamHandler> Handler = MakeStrong<FAudioStreamHandler>(Params(Streams.AudioMapping,
			Raise(&FMediaServiceClient::OnParticipantAudioOpened, u"OnParticipantAudioOpened"), Raise(&FMediaServiceClient::OnParticipantAudioClosed, u"OnParticipantAudioClosed")));
		Handler->WeakSelf = TStrongPtr<FParticipantStreamHandler>(Handler);
		Streams.AudioHandler = Handler;
	}
	if (Settings.bVideoEnabled)
	{
		TStrongPtr<FVideoStreamHandler> Handler = MakeStrong<FVideoStreamHandler>(
			Params(Streams.VideoMapping, Raise(&FMediaServiceClient::OnParticipantVideoOpened, u"OnParticipantVideoOpened"),
				Raise(&FMediaServiceClient::OnParticipantVideoClosed, u"OnParticipantVideoClosed")),
			bSyncSubscribe);
		Handler->WeakSelf = TStrongPtr<FParticipantStreamHandler>(Handler);
		Streams.VideoHandler = Handler;
	}
	else
	{
		// A handler that stands in for disabled video, so the stream set has a handler for both
		// media.
		Streams.VideoHandler = MakeStrong<FNullStreamHandler>();
	}

	// Participants: those in "users" are registered or refreshed; those known before and absent now
	// left meanwhile.
	TArray<FString> Before;
	// The ids are copied before the users are processed, since events raised along the way may
	// change the set. With Ann, Bob and Cem known and Bob, Cem and Dee listed, Bob and Cem are
	// refreshed, Dee joins and Ann is reported as left.
	for (const auto& Entry : Conference->Participants)
	{
		Before.Add(Entry.Key);
	}
	TArray<FVideoStreamEntry> Entries;
	int32 Dropped = 0;
	for (const FString& Element : Message.Users)
	{
		// The limit counts the entries accepted so far, so an element that cannot be read takes no
		// place. The loop goes on past the limit to count those left out for the log.
		if (Entries.Num() >= Settings.MaxParticipants)
		{
			++Dropped;
			continue;
		}
		FUserRecord User;
		FJsonVariant Root;
		// Elements of the list are JSON texts of their own. One that cannot be read is skipped and
		// the others are still processed.
		if (!ParseJsonText(Element, Root) || !ReadUserRecord(Root, User))
		{
			LogMs(ELogLevel::Error, u"Failed to deserialize message \"{0}\"", FString(RedactedText));
			continue;
		}
		bool bIsNew = false;
		FParticipantPtr Participant = OnParticipantJoined(Conference, User, bIsNew);
		if (!Participant)
		{
			continue;
		}
		// The entry owns the participant, which keeps a new one alive until its deferred joined
		// event has run.
		Entries.Add(FVideoStreamEntry{Participant, User.AudioSsrc, User.VideoSsrc, Participant->Id == Conference->OwnParticipant->Id,
			!bSyncSubscribe, {}});
		QueueStreamRefresh(Conference, Participant->Id);
		// What remains in Before after the loop is handled as having left. The ids are map keys
		// and thus unique, so one removal is enough.
		Before.RemoveSingle(Participant->Id);
	}
	if (Dropped > 0)
	{
		Conference->bParticipantLimitReported = true;
		LogMs(ELogLevel::Warning, u"The join response lists more than {0} participants; {1} of them are left out",
			Settings.MaxParticipants, Dropped);
	}
	for (const FString& Gone : Before)
	{
		// Runs after the loop, so the left events line up behind the joined and status events.
		OnParticipantLeft(Conference, Gone);
	}

	// Only logs. Features that were not asked for are passed over, and the last argument sets how
	// loudly a missing one is reported: a warning for those the settings want, verbose for the two
	// checked in every case.
	auto Check = [&Message](const TCHAR* Name, bool bAsked, ELogLevel DisabledLevel) {
		if (!bAsked)
		{
			return;
		}
		if (Message.HasOption(Name))
		{
			LogMs(ELogLevel::Verbose, u"The server '{0}' functionality is enabled", Name);
		}
		else
		{
			LogMs(DisabledLevel, u"The server '{0}' functionality is disabled", Name);
		}
	};
	Check(u"sctp", Settings.bDataEnabled, ELogLevel::Warning);
	Check(u"echo", Settings.EchoMode != 0, ELogLevel::Warning);
	Check(u"reserved_audio_streams", Settings.bReservedAudioStreams, ELogLevel::Warning);
	Check(u"stt", true, ELogLevel::Verbose);
	Check(u"speaking", true, ELogLevel::Verbose);
	// Behind the participants the join reports, as the server listed them.
	{
		FHandlerTask Task;
		Task.Label = FString(u"OnConferenceSignalingConnectionEstablishedCallback");
		Task.Run = [WeakClient = WeakSelf](const FConferencePtr& Pinned) {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			if (Client && Client->OnSignalingConnectionEstablished.IsSet())
			{
				// The end info is read when the task runs, so the report shows the candidate
				// statuses as they are at that time.
				const FConferenceEndInfo& Info = Pinned->EndInfo;
				Client->OnSignalingConnectionEstablished.Invoke(Pinned, FCandidateReport{Info.bUseLocalPeerAddress, Info.RegionName,
																			   Info.LocalPeerAddressStatus, Info.MediaServerIpv4Status,
																			   Info.MediaServerIpv6Status});
			}
		};
		DispatchOrDeferEvent(Conference, std::move(Task));
	}

	// The data channel's callables, and the sender of "join_update".
	FDataChannelCallbacks DataCallbacks;
	DataCallbacks.OnReadyToSend = [WeakClient = WeakSelf, WeakConference = Conference->WeakSelf](uint64 Size) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (!Client || !Pinned)
		{
			return;
		}
		// Readiness goes through the same queue as the participant events, so it is not reported
		// before a pending join completes. Whether the channel is still there is checked only when
		// the task runs.
		FHandlerTask Task;
		Task.Label = FString(u"OnReadySendData");
		Task.Run = [WeakClient, Size](const FConferencePtr& Target) {
			TStrongPtr<FMediaServiceClient> Owner = WeakClient.Acquire();
			// Only an own data channel that is still published, with its transport, is ready.
			const TStrongPtr<FOutgoingConnection>& Own = Target->OwnParticipant->Channels;
			if (!Own || !Own->Data || !Own->Data->RtcpChannel.IsSet())
			{
				return;
			}
			if (Owner && Owner->OnDataChannelReady.IsSet())
			{
				Owner->OnDataChannelReady.Invoke(Target, Size);
			}
		};
		Client->DispatchOrDeferEvent(Pinned, std::move(Task));
	};
	// Received data is handed over directly and not queued. The callable is copied here, so a
	// handler set on the client later is not used by this connection.
	DataCallbacks.OnDataReceived = [Received = OnDataReceived, WeakConference = Conference->WeakSelf](const TArray<FString>& Ids,
									   const TArray<uint8>& Data) {
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (Pinned && Received.IsSet())
		{
			Received.Invoke(Pinned, Ids, Data);
		}
	};
	TCallable<void(const FString&)> JoinUpdate = [WeakClient = WeakSelf, WeakConference = Conference->WeakSelf](const FString& Fingerprint) {
		TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (Client && Pinned)
		{
			Client->SendMessage(Pinned, u"join_update", WriteJoinUpdateMessage(Fingerprint));
		}
	};

	// A factory that is set supplies the negotiation. If there is none, or it returns nothing, the
	// default one is created on the conference's tick service and the shared RTC client.
	TStrongPtr<IRtcpNegotiation> Negotiation =
		NegotiationFactory.IsSet() ? NegotiationFactory.Invoke(Conference) : TStrongPtr<IRtcpNegotiation>();
	if (!Negotiation)
	{
		Negotiation = FRtcpNegotiation::Create(TickServiceOf(*Conference), FRtcpClient::Get());
	}
	// Options, streams and callbacks are moved into the wrapper here, so they must not be read
	// afterwards. The streams are reached through GetStreams from now on.
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = MakeRtcpConnectionWrapper(std::move(Negotiation), std::move(Options), std::move(Streams),
		std::move(DataCallbacks), std::move(JoinUpdate));
	// The error text goes to the log only; the event carries the code and an empty text.
	Wrapper->SubscribeFailure([Failed = OnConferenceError, WeakConference = Conference->WeakSelf](int32 Code, const FString& Text) {
		TStrongPtr<FConference> Pinned = WeakConference.Acquire();
		if (!Pinned)
		{
			return;
		}
		LogFormatted(GetLog(), ELogLevel::Error, ELogCategory::Core, u"PeerConnection failed with error: {0} ", Text);
		if (Failed.IsSet())
		{
			Failed.Invoke(Pinned, Code, FString());
		}
	});
	// The callbacks below are given to the wrapper itself. A strong pointer in them would make the
	// wrapper own itself, and it would not be released.
	const TWeakRef<FRtcpConnectionWrapper> WeakWrapper = Wrapper;
	Wrapper->SetEventCallbacks(
		[WeakConference = Conference->WeakSelf, WeakWrapper](const TStrongPtr<IRtcpMediaConnection>& Connection) {
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			TStrongPtr<FRtcpConnectionWrapper> Current = WeakWrapper.Acquire();
			// A wrapper that has been replaced may still report a connection. Only the one
			// currently stored in the conference may attach its streams.
			if (!Pinned || !Current || Pinned->RtcpConnectionWrapper.Get() != Current.Get())
			{
				return;
			}
			const FStreamSet& Set = Current->GetStreams();
			if (Pinned->Settings.bAudioEnabled && Set.AudioHandler)
			{
				Set.AudioHandler->AttachConnection(Connection);
			}
			if (Pinned->Settings.bVideoEnabled && Set.VideoHandler)
			{
				Set.VideoHandler->AttachConnection(Connection);
			}
			// The flag is set while the waiters run. If one of them leads back here, the handlers
			// are attached again but the waiter loop is not entered a second time.
			if (Pinned->bDropDeferredRtcpEvents)
			{
				return;
			}
			Pinned->bDropDeferredRtcpEvents = true;
			// The waiters are moved into a local array first, so one that registers another waiter
			// does not change the array being walked.
			TArray<FDeferredRtcpEvent> Waiters = std::move(Pinned->DeferredRtcpEvents);
			Pinned->DeferredRtcpEvents.Reset();
			for (const FDeferredRtcpEvent& Waiter : Waiters)
			{
				Waiter.Run(Connection);
			}
			Pinned->bDropDeferredRtcpEvents = false;
		},
		[WeakClient = WeakSelf, WeakConference = Conference->WeakSelf, WeakWrapper](bool bSuccess, const FString& Text, int32 Code) {
			TStrongPtr<FMediaServiceClient> Client = WeakClient.Acquire();
			TStrongPtr<FConference> Pinned = WeakConference.Acquire();
			TStrongPtr<FRtcpConnectionWrapper> Current = WeakWrapper.Acquire();
			// Passes the wrapper that produced the result along with it, so the receiver can tell
			// which connection the result belongs to.
			if (Client && Pinned && Current)
			{
				Client->HandleMediaConnectionResult(Pinned, Current, bSuccess, Text, Code);
			}
		});
	// Filled before StartNegotiation below, because the entries are what the first offer is to
	// describe.
	Wrapper->VideoStreams = std::move(Entries);
	// Stored before the negotiation starts, so that a result it reports at once is recognised as
	// this conference's.
	Conference->RtcpConnectionWrapper = Wrapper;
	Conference->bAudioProcessingUpdateIdle = true;
	Wrapper->StartNegotiation();
}

// Handles one participant joining after the join response: record and events first, then the
// stream entry, then a new negotiation that includes it.
void FMediaServiceClient::OnUserJoined(const FConferencePtr& Conference, const FUserJoinedMessage& Message)
{
	// The limit holds for newcomers only. With 50 allowed and 50 present a new token is left out,
	// while a message for a known token still refreshes its metadata and status.
	if (Conference->Participants.Num() >= Conference->Settings.MaxParticipants && !Conference->HasParticipant(Message.User.UserToken))
	{
		if (!Conference->bParticipantLimitReported)
		{
			Conference->bParticipantLimitReported = true;
			LogMs(ELogLevel::Warning, u"The conference holds {0} participants; those who join beyond them are left out",
				Conference->Settings.MaxParticipants);
		}
		return;
	}
	bool bIsNew = false;
	FParticipantPtr Participant = OnParticipantJoined(Conference, Message.User, bIsNew);
	// A known participant is already refreshed at this point and needs neither a second stream
	// entry nor a negotiation.
	if (!Participant || !bIsNew)
	{
		return;
	}
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper;
	if (!Wrapper)
	{
		LogMs(ELogLevel::Warning, u"RtcpConnection is invalid on \"user joined\" message");
		return;
	}
	QueueStreamRefresh(Conference, Participant->Id);
	// The entry owns the participant, as in AcceptJoinRes, and must be in the list before the
	// negotiation starts.
	Wrapper->VideoStreams.Add(FVideoStreamEntry{Participant, Message.User.AudioSsrc, Message.User.VideoSsrc,
		Participant->Id == Conference->OwnParticipant->Id, !Wrapper->IsSyncSubscribeEnabled(), {}});
	Wrapper->StartNegotiation();
}

void FMediaServiceClient::OnUserLeft(const FConferencePtr& Conference, const FUserLeftMessage& Message)
{
	// An unknown participant does not stop the steps below. Someone whose joined event is still
	// deferred is not in the set yet but already has a stream entry, which has to be removed.
	OnParticipantLeft(Conference, Message.UserToken);
	TStrongPtr<FRtcpConnectionWrapper> Wrapper = Conference->RtcpConnectionWrapper;
	if (!Wrapper)
	{
		LogMs(ELogLevel::Warning, u"RtcpConnection is invalid on \"user left\" message");
		return;
	}
	for (const EStreamMedia Media : {EStreamMedia::Audio, EStreamMedia::Video})
	{
		const bool bEnabled = Media == EStreamMedia::Audio ? Conference->Settings.bAudioEnabled : Conference->Settings.bVideoEnabled;
		if (!bEnabled)
		{
			continue;
		}
		FHandlerTask Task;
		Task.Label = FString::Printf(u"OnParticipantLeft %s related to a %sStream", *AbbreviateIdentity(Message.UserToken),
			Media == EStreamMedia::Audio ? u"Audio" : u"Video");
		// The id is captured by value because the message may be gone when a deferred task runs;
		// the wrapper is again looked up at that time.
		Task.Run = [ParticipantId = Message.UserToken, Media](const FConferencePtr& Pinned) {
			TStrongPtr<FRtcpConnectionWrapper> Current = Pinned->RtcpConnectionWrapper;
			if (!Current || !Pinned->HasParticipant(ParticipantId))
			{
				return;
			}
			const FStreamSet& Set = Current->GetStreams();
			const TStrongPtr<IStreamHandler>& Handler = Media == EStreamMedia::Audio ? Set.AudioHandler : Set.VideoHandler;
			if (Handler)
			{
				Handler->OnParticipantLeft(ParticipantId);
			}
		};
		DispatchOrDeferEvent(Conference, std::move(Task));
	}
	TArray<FVideoStreamEntry>& Entries = Wrapper->VideoStreams;
	for (int32 Index = 0; Index < Entries.Num(); ++Index)
	{
		// Negotiates only if an entry was really removed. The loop ends right after, since
		// RemoveAt has shifted the entries and the handlers behind StartNegotiation may change the
		// list.
		if (Entries[Index].Participant && Entries[Index].Participant->Id == Message.UserToken)
		{
			Entries.RemoveAt(Index);
			Wrapper->StartNegotiation();
			break;
		}
	}
}

void FMediaServiceClient::OnMuteAudio(const FConferencePtr& Conference, const FMuteAudioMessage& Message)
{
	// Our own state coming back is news only when the conference runs with echo.
	if (Message.UserToken == Conference->OwnParticipant->Id && Conference->Settings.EchoMode == 0)
	{
		return;
	}
	// A participant that cannot be found raises no event.
	if (FParticipantPtr Participant = Conference->GetParticipantById(u"OnMuteAudio", Message.UserToken))
	{
		// The audio variant reads only these two fields, so the rest of the status keeps its
		// defaults. The reason is still the wire's value and is translated there: a received 2 is
		// reported as 0.
		FUserStatus Status;
		Status.IsMuted = static_cast<uint32>(Message.IsMuted);
		Status.AudioMutedReason = Message.ReasonEnum;
		OnParticipantMuteStateChanged<Audio>(Conference, Participant, Status);
	}
}
} // namespace LibRtc
