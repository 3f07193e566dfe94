/*
 * Carries SDP negotiation and track lookup between the library and a WebRTC peer connection. A
 * request such as CreateLocalAnswer hands WebRTC one of the adapters as observer; the result comes
 * back later through that adapter into an On...Success or On...Failure method, which logs it and,
 * where the owner has to know, passes it to PostEvent. A created offer is applied locally at once,
 * while a created answer goes out to the owner and returns through SetLocalAnswer. The methods
 * share the fields filled by RegisterPeerConnection: before that call the peer connection,
 * factories and posters are empty, so operations stop at their null checks and events are dropped.
 */
#include "Protocols/Rtcp/RtcpConnection.h"

#include "Logging/LibRtcLog.h"
#include "Logging/LogRedaction.h"
#include "Misc/TraceScope.h"
#include "String/CharConversion.h"

namespace LibRtc
{
namespace
{
// IceConnectionFailed of the LibRtc result codes.
constexpr int32 IceConnectionFailedCode = 4017;

// Fixes the logger and the Rtcp category for the connection's messages. Placeholders are numbered
// by argument position, so {0}, by habit here the operation's name, is the first argument after
// Pattern.
template <typename... TArgs>
void LogRtcp(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
{
	LogFormatted(GetLog(), Level, ELogCategory::Rtcp, Pattern, std::forward<TArgs>(Args)...);
}

// The size is passed explicitly, so the conversion doesn't depend on a terminating zero.
FString ToFString(const std::string& Text)
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Text.data()), static_cast<int32>(Text.size()));
}

std::string ToUtf8(const FString& Text)
{
	// Converted must stay a named local: the returned string copies its bytes by pointer and
	// length before it goes out of scope.
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// A receiver's remote track, audio or video: the layer gives each receiver one of the two.
TStrongPtr<MediaStreamTrackInterface> TrackOf(const RtpReceiverInterface* Receiver)
{
	// A null receiver gives a null track, so callers need only one check, on the result.
	if (!Receiver)
	{
		return nullptr;
	}
	// Audio is tried first; a receiver without an audio track falls through to video_track(),
	// whose result may itself be null.
	if (TStrongPtr<AudioTrackInterface> Audio = Receiver->track())
	{
		return Audio;
	}
	return Receiver->video_track();
}

// Two names only: whatever isn't kOffer, a provisional answer included, is logged as "Answer".
const TCHAR* TypeName(SdpType Type)
{
	return Type == SdpType::kOffer ? u"Offer" : u"Answer";
}

// N is deduced from the table, so the bounds check follows its length. With GatheringNames N is 3:
// state 2 gives "Complete", while 3 or -1 gives "Unknown". The sign is tested first because a
// negative value cast to size_t would become huge.
template <size_t N>
const TCHAR* StateName(const TCHAR* const (&Names)[N], int32 State)
{
	return State >= 0 && static_cast<size_t>(State) < N ? Names[State] : u"Unknown";
}

// These four tables are indexed by the numeric value of the matching WebRTC enum, so the order of
// entries is part of their meaning: ICE connection state 4 must find "Failed". An entry added or
// moved here without the enum changing would mislabel the log.
const TCHAR* const SignalingNames[] = {u"Stable", u"HaveLocalOffer", u"HaveLocalPrAnswer", u"HaveRemoteOffer", u"HaveRemotePrAnswer", u"Closed"};
const TCHAR* const IceConnectionNames[] = {u"New", u"Checking", u"Connected", u"Completed", u"Failed", u"Disconnected", u"Closed", u"Max"};
const TCHAR* const GatheringNames[] = {u"New", u"Gathering", u"Complete"};
const TCHAR* const DataStateNames[] = {u"connecting", u"open", u"closing", u"closed"};

// The event log's output: active, and every write is taken and dropped.
class FDiscardingEventLogOutput final : public RtcEventLogOutput
{
public:
	// Returning true here and from Write reports a working output; false would tell WebRTC that
	// the output has failed.
	bool IsActive() const override { return true; }
	bool Write(const std::string&) override { return true; }
};

// In milliseconds: at 100 the log hands its output over in batches, about ten times a second.
constexpr int64 EventLogOutputPeriodMs = 100;

// What the peer connection delivers its report to: it holds the result callable until the peer
// connection releases it, and calls it with the report wrapped for the conference layer.
class FStatsCollector final : public RTCStatsCollectorCallback
{
public:
	explicit FStatsCollector(TCallable<void(TStrongPtr<FRtcpStatsReport>)> InOnReport)
		: OnReport(std::move(InOnReport))
	{
		// Logged under Core, not Rtcp, so LogRtcp isn't used in this class.
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"WebRTC stats callback ctor");
	}
	void OnStatsDelivered(const TStrongPtr<const RTCStatsReport>& Report) override
	{
		LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"Stats Callback invoked from WebRTC");
		// An unset callable is allowed; the report is then dropped.
		if (OnReport.IsSet())
		{
			OnReport.Invoke(MakeStrong<FRtcpStatsReport>(Report));
		}
	}

private:
	TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport;
};
} // namespace

// Thin wrapper over WebRTC's own parser. It is virtual, so a derived factory passed in the
// registration can replace the parsing for both local and remote descriptions.
std::unique_ptr<SessionDescriptionInterface> FRtcpSessionDescriptionFactory::Create(SdpType Type, const std::string& Sdp,
	SdpParseError* Error) const
{
	return CreateSessionDescription(Type, Sdp, Error);
}

void FRtcpCreateDescriptionAdapter::OnSuccess(std::unique_ptr<SessionDescriptionInterface> Description)
{
	// Acquire turns the weak reference into a strong one for the length of the call, so the
	// connection can't be destroyed while its handler runs. If it is already gone, the description
	// is simply freed with the parameter. The other adapter methods follow the same pattern.
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnCreateSessionDescriptionSuccess(std::move(Description));
	}
}

void FRtcpCreateDescriptionAdapter::OnFailure(RTCError Error)
{
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnCreateSessionDescriptionFailure(Error);
	}
}

void FRtcpSetLocalDescriptionAdapter::OnSuccess()
{
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnSetLocalSessionDescriptionSuccess();
	}
}

void FRtcpSetLocalDescriptionAdapter::OnFailure(RTCError Error)
{
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnSetLocalSessionDescriptionFailure(Error);
	}
}

void FRtcpSetRemoteDescriptionAdapter::OnSuccess()
{
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnSetRemoteSessionDescriptionSuccess();
	}
}

void FRtcpSetRemoteDescriptionAdapter::OnFailure(RTCError Error)
{
	if (TStrongPtr<FRtcpConnection> Connection = Target.Acquire())
	{
		Connection->OnSetRemoteSessionDescriptionFailure(Error);
	}
}

// Only stores the configuration. The peer connection is made elsewhere and arrives through
// RegisterPeerConnection.
FRtcpConnection::FRtcpConnection(PeerConnectionInterface::RTCConfiguration InConfiguration)
	: Configuration(std::move(InConfiguration))
{
}

// The explicit resets set an order that implicit member destruction would not give: the two
// channels go first, ahead of the factories. By now the weak adapters can no longer acquire the
// connection, so results of description work still under way are dropped.
FRtcpConnection::~FRtcpConnection()
{
	OutgoingAudioChannel = nullptr;
	DataChannel = nullptr;
	// Runs while the forwarder, Events and PostToTick are still in place, so a state change
	// reported during closing still finds a working handler and can be posted.
	Close();
	// The rest in reverse order of the fields.
	IncomingVideoFactory = FRtcpIncomingVideoFactory();
	OutgoingVideoFactory = FRtcpOutgoingVideoFactory();
	IncomingAudioFactory = FRtcpIncomingAudioFactory();
	Configuration = PeerConnectionInterface::RTCConfiguration();
	DescriptionFactory = nullptr;
	SetRemoteDescriptionObserver = nullptr;
	SetLocalDescriptionObserver = nullptr;
	CreateDescriptionObserver = nullptr;
	ObserverForwarder.reset();
	PeerConnection = nullptr;
	Events = FRtcpConnectionEvents();
	PostToSignalingThread = FRtcpSignalingPoster();
	PostToTick = FRtcpTickPoster();
}

void FRtcpConnection::Close()
{
	LogRtcp(ELogLevel::Verbose, u"{0} Close", u"Close");
	// Null when nothing was registered; destroying such a connection only logs.
	if (PeerConnection)
	{
		PeerConnection->Close();
		PeerConnection->StopRtcEventLog();
	}
}

void FRtcpConnection::RegisterPeerConnection(FRtcpConnectionRegistration Registration)
{
	Events = std::move(Registration.Events);
	IncomingAudioFactory = std::move(Registration.IncomingAudioFactory);
	OutgoingVideoFactory = std::move(Registration.OutgoingVideoFactory);
	IncomingVideoFactory = std::move(Registration.IncomingVideoFactory);
	// Assigned before the forwarder: a replaced peer connection is let go while the observer it
	// was given still exists.
	PeerConnection = std::move(Registration.PeerConnection);
	ObserverForwarder = std::move(Registration.ObserverForwarder);
	CreateDescriptionObserver = std::move(Registration.CreateDescriptionObserver);
	SetLocalDescriptionObserver = std::move(Registration.SetLocalDescriptionObserver);
	SetRemoteDescriptionObserver = std::move(Registration.SetRemoteDescriptionObserver);
	DescriptionFactory = std::move(Registration.DescriptionFactory);
	PostToTick = std::move(Registration.PostToTick);
	PostToSignalingThread = std::move(Registration.PostToSignalingThread);
	SupportedVideoFormats = std::move(Registration.SupportedVideoFormats);
	// Last, once the fields are filled, so whatever the peer connection reports from here on finds
	// its callables and posters.
	if (PeerConnection)
	{
		PeerConnection->StartRtcEventLog(std::make_unique<FDiscardingEventLogOutput>(), EventLogOutputPeriodMs);
	}
}

// TArgs is deduced from Event alone; decay_t keeps Args out of deduction, so arguments convert to
// the callable's own types. For a callable taking const FString& the parameter is a plain FString,
// so the task owns a copy and not a reference to a caller's local.
template <typename... TArgs>
void FRtcpConnection::PostEvent(const ANSICHAR* ScopeName, const TCallable<void(TArgs...)>& Event, std::decay_t<TArgs>... Args)
{
	// Without a poster, as before registration, the event is dropped silently.
	if (!PostToTick.IsSet())
	{
		return;
	}
	// The callable as it is now and the arguments travel with the task: it runs correctly after the
	// connection is gone.
	PostToTick.Invoke([ScopeName, Event, Args...]() mutable {
		const FTraceScope Scope(ScopeName);
		// Checked when the task runs, not when it is posted: an unset callable still costs a task,
		// which then does nothing.
		if (Event.IsSet())
		{
			Event.Invoke(Args...);
		}
	});
}

void FRtcpConnection::GetStats(TCallable<void(TStrongPtr<FRtcpStatsReport>)> OnReport)
{
	// With no poster yet there is no thread to ask on, and the request ends here without a call to
	// OnReport.
	if (!PostToSignalingThread.IsSet())
	{
		return;
	}
	// The task captures only OnReport, not this. The poster supplies the connection, or null when
	// it is gone, at the time the task runs. The lambda is mutable so that OnReport can be moved
	// on into the collector.
	PostToSignalingThread.Invoke([OnReport = std::move(OnReport)](FRtcpConnection* Connection) mutable {
		const FTraceScope Scope("GetStatsOnAsync");
		const FTraceScope Inner("GetSyncStats");
		if (!Connection || !Connection->PeerConnection)
		{
			// The caller still gets an answer, an empty pointer, so it isn't left waiting for a
			// report.
			if (OnReport.IsSet())
			{
				OnReport.Invoke(TStrongPtr<FRtcpStatsReport>());
			}
			return;
		}
		Connection->PeerConnection->GetStats(MakeStrong<FStatsCollector>(std::move(OnReport)));
	});
}

// Returns before the offer exists. WebRTC delivers it to CreateDescriptionObserver, and
// OnCreateSessionDescriptionSuccess then applies it through SetLocalDescription.
void FRtcpConnection::CreateLocalOffer()
{
	LogRtcp(ELogLevel::Verbose, u"{0} CreateOffer", u"CreateLocalOffer");
	if (PeerConnection)
	{
		PeerConnection->CreateOffer(CreateDescriptionObserver, PeerConnectionInterface::RTCOfferAnswerOptions());
	}
}

// Uses the same observer as the offer; the two are told apart on arrival by the description's
// type. The answer ends in OnSdpAnswerSuccess and isn't applied until SetLocalAnswer.
void FRtcpConnection::CreateLocalAnswer()
{
	LogRtcp(ELogLevel::Verbose, u"{0} CreateAnswer", u"CreateLocalAnswer");
	if (PeerConnection)
	{
		PeerConnection->CreateAnswer(CreateDescriptionObserver, PeerConnectionInterface::RTCOfferAnswerOptions());
	}
}

// Shared path of SetRemoteOffer and SetRemoteAnswer. Operation names the caller in the log and
// FailureTask names the trace scope of the error task. A parse failure is reported from here
// through OnSdpError; a failure to apply comes later through OnSetRemoteSessionDescriptionFailure.
void FRtcpConnection::SetRemoteDescription(SdpType Type, const FString& Sdp, const TCHAR* Operation, const ANSICHAR* FailureTask)
{
	SdpParseError Error;
	std::unique_ptr<SessionDescriptionInterface> Description =
		DescriptionFactory ? DescriptionFactory->Create(Type, ToUtf8(Sdp), &Error) : nullptr;
	// The SDP text itself stays out of the log; RedactedText takes its place.
	LogRtcp(ELogLevel::Verbose, Type == SdpType::kOffer ? u"{0} SetRemoteDescription Offer {1}" : u"{0} SetRemoteDescription Answer {1}",
		Operation, FString(RedactedText));
	// Also reached without a description factory. Returning here means an offer that didn't parse
	// is never followed by a request for an answer.
	if (!Description)
	{
		LogRtcp(ELogLevel::Error, u"{0} session description has not been created", Operation);
		PostEvent(FailureTask, Events.OnSdpError);
		return;
	}
	if (PeerConnection)
	{
		PeerConnection->SetRemoteDescription(SetRemoteDescriptionObserver, std::move(Description));
	}
	// Asked for without waiting for the observer: WebRTC runs description operations in the order
	// they were called, so the answer is made against the offer just set.
	if (Type == SdpType::kOffer)
	{
		CreateLocalAnswer();
	}
}

void FRtcpConnection::SetRemoteOffer(const FString& Sdp)
{
	SetRemoteDescription(SdpType::kOffer, Sdp, u"SetRemoteOffer", "LibRtc::FRtcpConnection:SetRemoteOfferSessionDescriptionCreationFailedOnTick");
}

void FRtcpConnection::SetRemoteAnswer(const FString& Sdp)
{
	SetRemoteDescription(SdpType::kAnswer, Sdp, u"SetRemoteAnswer", "LibRtc::FRtcpConnection:SetRemoteAnswerSessionDescriptionCreationFailedOnTick");
}

void FRtcpConnection::SetLocalAnswer(const FString& Sdp)
{
	SetLocalDescription(SdpType::kAnswer, ToUtf8(Sdp));
}

// Takes text, not a description object, because it serves both the edited answer and the offer
// created here, and so each is parsed anew before it is applied. The outcome arrives through
// SetLocalDescriptionObserver.
void FRtcpConnection::SetLocalDescription(SdpType Type, const std::string& Sdp)
{
	SdpParseError Error;
	std::unique_ptr<SessionDescriptionInterface> Description = DescriptionFactory ? DescriptionFactory->Create(Type, Sdp, &Error) : nullptr;
	if (!Description)
	{
		LogRtcp(ELogLevel::Error, u"{0} Creation of session description was failed", u"SetLocalDescription");
		PostEvent("LibRtc::FRtcpConnection:SetLocalDescriptionSessionDescriptionCreationFailedOnTick", Events.OnSdpError);
		return;
	}
	LogRtcp(ELogLevel::Verbose, u"{0} SetLocalDescription {1} {2}", u"SetLocalDescription", TypeName(Type), FString(RedactedText));
	if (PeerConnection)
	{
		PeerConnection->SetLocalDescription(SetLocalDescriptionObserver, std::move(Description));
	}
}

void FRtcpConnection::OnCreateSessionDescriptionSuccess(std::unique_ptr<SessionDescriptionInterface> Description)
{
	const TCHAR* const Name = u"OnCreateSessionDescriptionSuccess";
	if (!Description)
	{
		return;
	}
	// Creation is asynchronous, so the connection may have closed in the meantime. That counts as
	// a normal end: it is logged as Info and OnSdpError isn't posted.
	if (!PeerConnection || PeerConnection->signaling_state() == PeerConnectionInterface::kClosed)
	{
		LogRtcp(ELogLevel::Info, u"{0} Session description created after closing the PeerConnection", Name);
		return;
	}
	std::string Sdp;
	if (!Description->ToString(&Sdp))
	{
		LogRtcp(ELogLevel::Error, u"{0} Failed to serialize Session Description as SDP", Name);
		PostEvent("LibRtc::FRtcpConnection:OnCreateSessionDescriptionSuccessSDPSerializationFailedOnTick", Events.OnSdpError);
		return;
	}
	const SdpType Type = Description->GetType();
	LogRtcp(ELogLevel::Verbose, u"{0} {1} {2}", Name, TypeName(Type), FString(RedactedText));
	// Type 2 in the posted struct marks a final answer. Returning here keeps the unedited text
	// from reaching SetLocalDescription below.
	if (Type == SdpType::kAnswer)
	{
		// Not applied here: the negotiator edits the answer and hands it back (SetLocalAnswer).
		PostEvent("LibRtc::FRtcpConnection:OnCreateSessionDescriptionSuccessSdpAnswerOnTick", Events.OnSdpAnswerSuccess,
			FRtcpSessionDescription{ToFString(Sdp), 2});
		return;
	}
	if (Type == SdpType::kOffer)
	{
		LogRtcp(ELogLevel::Info, u"SdpType is kOffer");
	}
	SetLocalDescription(Type, Sdp);
}

void FRtcpConnection::OnCreateSessionDescriptionFailure(const RTCError& Error)
{
	LogRtcp(ELogLevel::Error, u"{0} Error : {1} : {2}", u"OnCreateSessionDescriptionFailure", ToFString(ToString(Error.type())),
		ToFString(Error.message()));
	PostEvent("LibRtc::FRtcpConnection:OnCreateSessionDescriptionFailureOnTick", Events.OnSdpError);
}

void FRtcpConnection::OnSetLocalSessionDescriptionSuccess()
{
	LogRtcp(ELogLevel::Verbose, u"{0}", u"OnSetLocalSessionDescriptionSuccess");
	PostEvent("LibRtc::FRtcpConnection:OnSetLocalSessionDescriptionSuccessOnTick", Events.OnSetLocalSdpSuccess);
}

void FRtcpConnection::OnSetLocalSessionDescriptionFailure(const RTCError& Error)
{
	LogRtcp(ELogLevel::Error, u"{0} Error : {1} : {2}", u"OnSetLocalSessionDescriptionFailure", ToFString(ToString(Error.type())),
		ToFString(Error.message()));
	PostEvent("LibRtc::FRtcpConnection:OnSetLocalSessionDescriptionFailureOnTick", Events.OnSdpError);
}

void FRtcpConnection::OnSetRemoteSessionDescriptionSuccess()
{
	LogRtcp(ELogLevel::Verbose, u"{0}", u"OnSetRemoteSessionDescriptionSuccess");
	PostEvent("LibRtc::FRtcpConnection:OnSetRemoteSessionDescriptionSuccessOnTick", Events.OnSetRemoteSdpSuccess);
}

void FRtcpConnection::OnSetRemoteSessionDescriptionFailure(const RTCError& Error)
{
	LogRtcp(ELogLevel::Error, u"{0} Error : {1} : {2}", u"OnSetRemoteSessionDescriptionFailure", ToFString(ToString(Error.type())),
		ToFString(Error.message()));
	PostEvent("LibRtc::FRtcpConnection:OnSetRemoteSessionDescriptionFailureOnTick", Events.OnSdpError);
}

// Connected and Completed post the same event, so a run of Checking, Connected, Completed calls
// OnIceConnectionComplete twice, and the owner has to accept repeats. Failed posts the fixed code
// 4017. The remaining states, Disconnected among them, are only logged.
void FRtcpConnection::OnIceConnectionChange(PeerConnectionInterface::IceConnectionState State)
{
	LogRtcp(ELogLevel::Verbose, u"{0} Ice Connection State: {1}", u"OnIceConnectionChange", StateName(IceConnectionNames, State));
	if (State == PeerConnectionInterface::kIceConnectionConnected || State == PeerConnectionInterface::kIceConnectionCompleted)
	{
		PostEvent("LibRtc::FRtcpConnection:OnIceConnectionChangeConnectionCompleteOnTick", Events.OnIceConnectionComplete);
	}
	else if (State == PeerConnectionInterface::kIceConnectionFailed)
	{
		PostEvent("LibRtc::FRtcpConnection:OnIceConnectionChangeConnectionFailedOnTick", Events.OnIceConnectionFailed, IceConnectionFailedCode);
	}
}

void FRtcpConnection::OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds)
{
	const TStrongPtr<MediaStreamTrackInterface> Track = TrackOf(Receiver.Get());
	if (!Track)
	{
		return;
	}
	const std::string Kind = Track->kind();
	// The number in parentheses counts the streams the track belongs to: one audio track in two
	// streams is logged as "audio(2)".
	LogRtcp(ELogLevel::Verbose, u"{0} adding {1}({2}) track(s)", u"OnAddTrack", ToFString(Kind), static_cast<int32>(StreamIds.size()));
	// The id is copied out now because the task carries only the text, not the track, which may be
	// gone by the next tick.
	const FString Id = ToFString(Track->id());
	// Any kind other than audio is announced as video. The owner can pass this id back to
	// CreateIncomingAudioChannel or CreateIncomingVideoChannel.
	PostEvent("LibRtc::FRtcpConnection:OnAddTrackOnTick", Kind == MediaStreamTrackInterface::kAudioKind ? Events.OnAudioTrackAdded : Events.OnVideoTrackAdded, Id);
}

// Mirrors OnAddTrack, with the same id, so the owner can match a removal to the earlier addition.
void FRtcpConnection::OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver)
{
	const TStrongPtr<MediaStreamTrackInterface> Track = TrackOf(Receiver.Get());
	if (!Track)
	{
		return;
	}
	const std::string Kind = Track->kind();
	LogRtcp(ELogLevel::Verbose, u"{0}({1}) removing track", u"OnRemoveTrack", ToFString(Kind));
	const FString Id = ToFString(Track->id());
	PostEvent("LibRtc::FRtcpConnection:OnRemoveTrackOnTick",
		Kind == MediaStreamTrackInterface::kAudioKind ? Events.OnAudioTrackRemoved : Events.OnVideoTrackRemoved, Id);
}

// Log only; OnCreateSessionDescriptionSuccess reads the signalling state from the peer connection
// when it needs it.
void FRtcpConnection::OnSignalingChange(PeerConnectionInterface::SignalingState State)
{
	LogRtcp(ELogLevel::Verbose, u"{0} Signaling State: {1}", u"OnSignalingChange", StateName(SignalingNames, State));
}

void FRtcpConnection::OnIceGatheringChange(PeerConnectionInterface::IceGatheringState State)
{
	LogRtcp(ELogLevel::Verbose, u"{0} Ice Gathering State: {1}", u"OnIceGatheringChange", StateName(GatheringNames, State));
}

void FRtcpConnection::OnIceConnectionReceivingChange(bool bReceiving)
{
	LogRtcp(ELogLevel::Verbose, u"{0} Ice Connection Receiving State: {1}", u"OnIceConnectionReceivingChange", bReceiving ? u"True" : u"False");
}

// A null candidate is taken as the end of gathering.
void FRtcpConnection::OnIceCandidate(const IceCandidateInterface* Candidate)
{
	// Local candidates go nowhere: the media server's come inside its offer.
	if (Candidate)
	{
		LogRtcp(ELogLevel::Verbose, u"{0} Ice Candidate: {1}", u"OnIceCandidate", FString(RedactedText));
	}
	else
	{
		LogRtcp(ELogLevel::Verbose, u"{0} Ice Candidate End", u"OnIceCandidate");
	}
}

// Streams are only logged; tracks reach the owner through OnAddTrack. A null stream is logged with
// an empty id.
void FRtcpConnection::OnAddStream(TStrongPtr<MediaStreamInterface> Stream)
{
	LogRtcp(ELogLevel::Verbose, u"{0} add stream: {1}", u"OnAddStream", AbbreviateIdentity(Stream ? ToFString(Stream->id()) : FString()));
}

void FRtcpConnection::OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream)
{
	LogRtcp(ELogLevel::Verbose, u"{0} remove stream: {1}", u"OnRemoveStream", AbbreviateIdentity(Stream ? ToFString(Stream->id()) : FString()));
}

// A channel opened by the remote side is logged and not kept: the DataChannel field is set only by
// SetDataChannel.
void FRtcpConnection::OnDataChannel(TStrongPtr<DataChannelInterface> Channel)
{
	LogRtcp(ELogLevel::Verbose, u"{0} data channel: {1}", u"OnDataChannel", Channel ? StateName(DataStateNames, Channel->state()) : u"Unknown");
}

// Starts no negotiation by itself; a new round begins when CreateLocalOffer or SetRemoteOffer is
// called.
void FRtcpConnection::OnRenegotiationNeeded()
{
	LogRtcp(ELogLevel::Verbose, u"{0} renegotiation needed", u"OnRenegotiationNeeded");
}

// Searches the peer connection's current receivers on every call and caches nothing, so the result
// follows tracks as they come and go. Receivers without a track are skipped.
TStrongPtr<RtpReceiverInterface> FRtcpConnection::FindRtpReceiver(const char* Kind, const FString& TrackId) const
{
	if (!PeerConnection)
	{
		return nullptr;
	}
	for (const TStrongPtr<RtpReceiverInterface>& Receiver : PeerConnection->GetReceivers())
	{
		const TStrongPtr<MediaStreamTrackInterface> Track = TrackOf(Receiver.Get());
		if (Track && Track->kind() == Kind && ToFString(Track->id()) == TrackId)
		{
			// Returned by value, so the caller's strong pointer keeps the receiver alive after the
			// list is gone.
			return Receiver;
		}
	}
	return nullptr;
}

TStrongPtr<FRtcpIncomingAudioChannel> FRtcpConnection::CreateIncomingAudioChannel(const FString& TrackId,
	TCallable<void(const FAudioFrame&)> OnFrame)
{
	const TStrongPtr<RtpReceiverInterface> Receiver = FindRtpReceiver(MediaStreamTrackInterface::kAudioKind, TrackId);
	// Null covers three cases the caller can't tell apart from the result: no peer connection, no
	// matching track, and no factory registered.
	if (!Receiver || !IncomingAudioFactory.IsSet())
	{
		return nullptr;
	}
	// The search matched the audio kind, so track() is the accessor to use here; the video
	// counterpart calls video_track().
	return IncomingAudioFactory.Invoke(Receiver->track(), std::move(OnFrame));
}

TStrongPtr<FRtcpOutgoingVideoChannel> FRtcpConnection::CreateOutgoingVideoChannel()
{
	if (!OutgoingVideoFactory.IsSet())
	{
		return nullptr;
	}
	// The factory receives a strong pointer to the same peer connection this object negotiates on,
	// so a track it adds becomes part of that connection's descriptions.
	return OutgoingVideoFactory.Invoke(PeerConnection);
}

TStrongPtr<FRtcpIncomingVideoChannel> FRtcpConnection::CreateIncomingVideoChannel(const FString& TrackId,
	FRtcpVideoFrameCallback OnVideoFrame)
{
	const TStrongPtr<RtpReceiverInterface> Receiver = FindRtpReceiver(MediaStreamTrackInterface::kVideoKind, TrackId);
	if (!Receiver || !IncomingVideoFactory.IsSet())
	{
		return nullptr;
	}
	return IncomingVideoFactory.Invoke(Receiver->video_track(), std::move(OnVideoFrame));
}

// A snapshot of the receivers at the time of the call; false as well when there is no peer
// connection.
bool FRtcpConnection::IsAudioStreamPresented(const FString& TrackId) const
{
	return bool(FindRtpReceiver(MediaStreamTrackInterface::kAudioKind, TrackId));
}

bool FRtcpConnection::IsVideoStreamPresented(const FString& TrackId) const
{
	return bool(FindRtpReceiver(MediaStreamTrackInterface::kVideoKind, TrackId));
}
} // namespace LibRtc
