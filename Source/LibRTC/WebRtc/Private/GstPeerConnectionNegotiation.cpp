#include "GstPeerConnectionImpl.h"

#include "RtcAudioSdp.h"
#include "RtcLogging.h"
#include "RtcSdp.h"

namespace LibRtc
{
namespace
{
// The text of the description that a create-offer or create-answer reply holds under Field
// ("offer" or "answer"), naming LocalFingerprint; without one, the failure goes to Observer and the
// answer is empty. webrtcbin writes the fingerprint of the DTLS transport before its decoder joins
// the pipeline and takes our certificate: the description names ours.
std::optional<std::string> TakeDescriptionText(const FPromiseRef& Reply, const char* Field, const std::string& LocalFingerprint,
	CreateSessionDescriptionObserver& Observer)
{
	const RTCError Error = Reply.Error(RTCErrorType::INTERNAL_ERROR);
	GstWebRTCSessionDescription* Description = nullptr;
	if (Error.ok())
	{
		gst_structure_get(gst_promise_get_reply(Reply.Get()), Field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &Description, nullptr);
	}
	if (!Description)
	{
		Observer.OnFailure(Error.ok() ? RTCError(RTCErrorType::INTERNAL_ERROR, std::string("no ") + Field) : Error);
		return std::nullopt;
	}
	gchar* Text = gst_sdp_message_as_text(Description->sdp);
	const std::string Sdp = Text ? Text : "";
	g_free(Text);
	gst_webrtc_session_description_free(Description);
	return ReplaceFingerprint(Sdp, LocalFingerprint);
}

} // namespace

void FGstPeerConnection::CreateOffer(TStrongPtr<CreateSessionDescriptionObserver> DescriptionObserver,
	const RTCOfferAnswerOptions& Options)
{
	OnSignaling([&] {
		if (bClosed)
		{
			return FailLater(DescriptionObserver, RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
		}
		if (Options.ice_restart)
		{
			bIceRestartPending = true;
		}
		if (Context->Voice)
		{
			Context->Voice->PrepareOffer();
		}
		RunWhenCertificateReady([this, DescriptionObserver] {
			GstPromise* Promise = NewPromise(Context, [DescriptionObserver](FGstPeerConnection& Connection, const FPromiseRef& Reply) {
				std::optional<std::string> Sdp = TakeDescriptionText(Reply, "offer", Connection.LocalFingerprint, *DescriptionObserver);
				if (!Sdp)
				{
					return;
				}
				if (Connection.bIceRestartPending && Connection.Agent && Connection.Context->NiceStreamId.load() != 0)
				{
					// webrtcbin 1.22 has no restart, and libnice takes new credentials only on a
					// restarted stream: restart it here; its new credentials go in the offer below.
					Connection.RestartStream();
					Connection.bIceRestartPending = false;
				}
				const std::string Offer = Connection.WithStreamCredentials(*Sdp);
				Connection.KeepOutOfLogs(FindIcePwd(*Sdp));
				Connection.KeepOutOfLogs(FindIcePwd(Offer));
				DescriptionObserver->OnSuccess(std::make_unique<SessionDescriptionInterface>(SdpType::kOffer, Offer));
			});
			g_signal_emit_by_name(WebRtc, "create-offer", nullptr, Promise);
			gst_promise_unref(Promise);
		});
	});
}

void FGstPeerConnection::CreateAnswer(TStrongPtr<CreateSessionDescriptionObserver> DescriptionObserver,
	const RTCOfferAnswerOptions& Options)
{
	(void)Options;
	OnSignaling([&] {
		if (bClosed)
		{
			return FailLater(DescriptionObserver, RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
		}
		RunWhenCertificateReady([this, DescriptionObserver] {
			GstPromise* Promise = NewPromise(Context, [DescriptionObserver](FGstPeerConnection& Connection, const FPromiseRef& Reply) {
				const std::optional<std::string> Sdp = TakeDescriptionText(Reply, "answer", Connection.LocalFingerprint, *DescriptionObserver);
				if (Sdp)
				{
					std::string Answer = Connection.WithStreamCredentials(*Sdp);
					Connection.EngineAudioDirection.clear();
					if (!Connection.OfferedAudioDirection.empty())
					{
						Connection.EngineAudioDirection = FindAudioDirection(Answer);
						Answer = WithAudioDirection(Answer, AnswerAudioDirection(Connection.OfferedAudioDirection, Connection.EngineAudioDirection));
					}
					Connection.EngineVideoDirection.clear();
					if (!Connection.OfferedVideoDirection.empty())
					{
						Connection.EngineVideoDirection = FindMediaDirection(Answer, "video");
						Answer = WithMediaDirection(Answer, "video",
							AnswerAudioDirection(Connection.OfferedVideoDirection, Connection.Context->Video->CapableDirection()));
						Answer = Connection.Context->Video->WithSendSsrc(Answer);
					}
					Connection.KeepOutOfLogs(FindIcePwd(*Sdp));
					Connection.KeepOutOfLogs(FindIcePwd(Answer));
					DescriptionObserver->OnSuccess(std::make_unique<SessionDescriptionInterface>(SdpType::kAnswer, Answer));
				}
			});
			g_signal_emit_by_name(WebRtc, "create-answer", nullptr, Promise);
			gst_promise_unref(Promise);
		});
	});
}

namespace
{
GstWebRTCSDPType GstTypeOf(SdpType Type)
{
	switch (Type)
	{
	case SdpType::kOffer:
		return GST_WEBRTC_SDP_TYPE_OFFER;
	case SdpType::kPrAnswer:
		return GST_WEBRTC_SDP_TYPE_PRANSWER;
	case SdpType::kAnswer:
		return GST_WEBRTC_SDP_TYPE_ANSWER;
	case SdpType::kRollback:
		return GST_WEBRTC_SDP_TYPE_ROLLBACK;
	}
	return GST_WEBRTC_SDP_TYPE_OFFER;
}

GstWebRTCSessionDescription* NewGstDescription(const SessionDescriptionInterface& Description)
{
	GstSDPMessage* Message = nullptr;
	if (gst_sdp_message_new_from_text(Description.sdp().c_str(), &Message) != GST_SDP_OK || !Message)
	{
		return nullptr;
	}
	return gst_webrtc_session_description_new(GstTypeOf(Description.GetType()), Message);
}
} // namespace

void FGstPeerConnection::SetLocalDescription(TStrongPtr<SetSessionDescriptionObserver> DescriptionObserver,
	std::unique_ptr<SessionDescriptionInterface> Description)
{
	std::shared_ptr<SessionDescriptionInterface> Shared(std::move(Description));
	OnSignaling([&] {
		auto Fail = [this, DescriptionObserver](const RTCError& Error) { FailLater(DescriptionObserver, Error); };
		if (bClosed)
		{
			return Fail(RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
		}
		GstWebRTCSessionDescription* Parsed = Shared ? NewGstDescription(*Shared) : nullptr;
		if (!Parsed)
		{
			return Fail(RTCError(RTCErrorType::INVALID_PARAMETER, "the description cannot be parsed"));
		}
		gst_webrtc_session_description_free(Parsed);
		KeepOutOfLogs(FindIcePwd(Shared->sdp()));
		// A description makes webrtcbin build its transports, which take the certificate then.
		RunWhenCertificateReady([this, DescriptionObserver, Shared] {
			const std::string Sdp = Shared->sdp();
			std::string EngineSdp = Sdp;
			if (Shared->GetType() == SdpType::kAnswer && !EngineAudioDirection.empty())
			{
				EngineSdp = WithAudioDirection(EngineSdp, EngineAudioDirection);
			}
			if (Shared->GetType() == SdpType::kAnswer && !EngineVideoDirection.empty())
			{
				EngineSdp = WithMediaDirection(EngineSdp, "video", EngineVideoDirection);
			}
			const SessionDescriptionInterface ForEngine(Shared->GetType(), EngineSdp);
			GstWebRTCSessionDescription* GstDescription = NewGstDescription(ForEngine);
			const SdpType Type = Shared->GetType();
			GstPromise* Promise = NewPromise(Context, [DescriptionObserver, Sdp, Type](FGstPeerConnection& Connection, const FPromiseRef& Reply) {
				const RTCError Error = Reply.Error(RTCErrorType::INVALID_PARAMETER);
				if (!Error.ok())
				{
					DescriptionObserver->OnFailure(Error);
					return;
				}
				Connection.LocalSdp = Sdp;
				if (Connection.Context->Voice)
				{
					Connection.Context->Voice->LocalApplied(Sdp);
				}
				Connection.Context->Video->LocalApplied(Sdp);
				DescriptionObserver->OnSuccess();
				if (Type == SdpType::kAnswer)
				{
					Connection.GatherReplacedStream();
				}
				if (Connection.bReemitAfterLocal)
				{
					// The restarted stream keeps its local candidates, but the peer's restarted stream
					// forgot them: hand them out again, after the description that carries the new
					// credentials.
					Connection.bReemitAfterLocal = false;
					Connection.Context->Post([](FGstPeerConnection& Again) { Again.ReemitLocalCandidates(); });
				}
			});
			g_signal_emit_by_name(WebRtc, "set-local-description", GstDescription, Promise);
			gst_webrtc_session_description_free(GstDescription);
			gst_promise_unref(Promise);
		});
	});
}

void FGstPeerConnection::SetRemoteDescription(TStrongPtr<SetSessionDescriptionObserver> DescriptionObserver,
	std::unique_ptr<SessionDescriptionInterface> Description)
{
	// A DTLS role given once at session level (as the media server writes it) is legal SDP, but
	// webrtcbin reads it only from a section and refuses the description otherwise.
	if (Description)
	{
		Description = std::make_unique<SessionDescriptionInterface>(Description->GetType(), WithSetupInEverySection(Description->sdp()));
	}
	std::shared_ptr<SessionDescriptionInterface> Shared(std::move(Description));
	OnSignaling([&] {
		auto Fail = [this, DescriptionObserver](const RTCError& Error) { FailLater(DescriptionObserver, Error); };
		if (bClosed)
		{
			return Fail(RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
		}
		// A remote offer makes webrtcbin build its transports at once, and the DTLS decoder takes
		// its certificate when it is made: a certificate set on a running decoder makes it a new
		// DTLS connection that its encoder never uses, under the feet of its streaming threads.
		// The description waits for the certificate, as offers and answers do.
		RunWhenCertificateReady([this, DescriptionObserver, Shared, Fail] {
			if (!Shared)
			{
				return Fail(RTCError(RTCErrorType::INVALID_PARAMETER, "no description"));
			}
			// Audio only with a device module to play it.
			if (HasUncarriedMediaSection(Shared->sdp(), Context->Voice != nullptr))
			{
				return Fail(RTCError(RTCErrorType::INVALID_PARAMETER, "media sections are not supported"));
			}
			const std::string Fingerprint = FindFingerprint(Shared->sdp());
			if (Fingerprint.rfind("sha-256 ", 0) != 0)
			{
				return Fail(RTCError(RTCErrorType::INVALID_PARAMETER, "the description has no sha-256 fingerprint"));
			}
			const std::string OfferedDirection =
				Context->Voice && Shared->GetType() == SdpType::kOffer ? FindAudioDirection(Shared->sdp()) : std::string();
			const std::string OfferedVideo =
				Shared->GetType() == SdpType::kOffer ? FindMediaDirection(Shared->sdp(), "video") : std::string();
			std::string EngineSdp = OfferedDirection.empty() ? Shared->sdp() : WithAudioDirection(Shared->sdp(), "sendrecv");
			if (!OfferedVideo.empty())
			{
				EngineSdp = WithMediaDirection(EngineSdp, "video", "sendrecv");
			}
			const SessionDescriptionInterface ForEngine(Shared->GetType(), EngineSdp);
			GstWebRTCSessionDescription* GstDescription = NewGstDescription(ForEngine);
			if (!GstDescription)
			{
				return Fail(RTCError(RTCErrorType::INVALID_PARAMETER, "the description cannot be parsed"));
			}
			const std::string Ufrag = FindIceUfrag(Shared->sdp());
			if (Shared->GetType() == SdpType::kOffer && !RemoteUfrag.empty() && Ufrag != RemoteUfrag && Agent &&
				Context->NiceStreamId.load() != 0)
			{
				// The peer restarted ICE: restart our stream too, so that libnice takes the peer's new
				// credentials and our answer carries new ones of ours.
				RestartStream();
			}
			RemoteUfrag = Ufrag;
			RemotePwd = FindIcePwd(Shared->sdp());
			KeepOutOfLogs(RemotePwd);
			bool bDecided = false;
			bool bAccepted = false;
			{
				std::lock_guard Lock(Context->Mutex);
				if (!Context->RemoteFingerprint.empty() && Context->RemoteFingerprint != Fingerprint)
				{
					// A new certificate mid-connection is not accepted: the DTLS session stays.
					gst_webrtc_session_description_free(GstDescription);
					return Fail(RTCError(RTCErrorType::INVALID_MODIFICATION, "the remote fingerprint changed"));
				}
				Context->RemoteFingerprint = Fingerprint;
				if (!Context->PeerFingerprint.empty() && !bVerified && !bRefused)
				{
					bDecided = true;
					bAccepted = Context->PeerFingerprint == Fingerprint;
				}
			}
			if (bDecided)
			{
				if (!bAccepted)
				{
					Context->bRefused.store(true);
				}
				HandlePeerVerdict(bAccepted);
			}
			SetReplacedStreamCredentials(Shared->sdp());
			const SdpType Type = Shared->GetType();
			if (Type == SdpType::kOffer)
			{
				OfferedAudioDirection = OfferedDirection;
				OfferedVideoDirection = OfferedVideo;
			}
			if (Context->Voice && Type == SdpType::kOffer)
			{
				Context->Voice->PrepareRemote(WebRtc, Shared->sdp());
			}
			if (Type == SdpType::kOffer)
			{
				Context->Video->PrepareRemote(WebRtc, Shared->sdp());
			}
			GstPromise* Promise = NewPromise(Context, [DescriptionObserver, Type, Shared](FGstPeerConnection& Connection, const FPromiseRef& Reply) {
				const RTCError Error = Reply.Error(RTCErrorType::INVALID_PARAMETER);
				if (Error.ok())
				{
					Connection.RemoteSdpText = Shared->sdp();
					DescriptionObserver->OnSuccess();
					if (Connection.Context->Voice)
					{
						Connection.Context->Voice->RemoteApplied(Shared->sdp());
					}
					Connection.Context->Video->RemoteApplied(Shared->sdp());
					if (Type == SdpType::kAnswer)
					{
						Connection.GatherReplacedStream();
					}
				}
				else
				{
					DescriptionObserver->OnFailure(Error);
				}
			});
			g_signal_emit_by_name(WebRtc, "set-remote-description", GstDescription, Promise);
			gst_webrtc_session_description_free(GstDescription);
			gst_promise_unref(Promise);
		});
	});
}

void FGstPeerConnection::ReadStates()
{
	if (!WebRtc)
	{
		return;
	}
	GstWebRTCSignalingState SignalingValue;
	GstWebRTCICEGatheringState GatheringValue;
	GstWebRTCPeerConnectionState ConnectionValue;
	g_object_get(WebRtc, "signaling-state", &SignalingValue, "ice-gathering-state", &GatheringValue, "connection-state",
		&ConnectionValue, nullptr);
	HandleSignalingState(SignalingValue);
	HandleGatheringState(GatheringValue);
	// webrtcbin 1.22 leaves its ICE connection state at "checking"; its connection state, which
	// follows libnice's component and the DTLS transport, says when the pair carries data.
	GstWebRTCICEConnectionState Ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
	switch (ConnectionValue)
	{
	case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
		break;
	case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING;
		break;
	case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED;
		break;
	case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED;
		break;
	case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_FAILED;
		break;
	case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
		Ice = GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED;
		break;
	}
	if (Ice != RawIce)
	{
		HandleIceState(Ice);
	}
}

void FGstPeerConnection::HandleSignalingState(GstWebRTCSignalingState State)
{
	SignalingState NewState = kStable;
	switch (State)
	{
	case GST_WEBRTC_SIGNALING_STATE_STABLE:
		NewState = kStable;
		break;
	case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_OFFER:
		NewState = kHaveLocalOffer;
		break;
	case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_OFFER:
		NewState = kHaveRemoteOffer;
		break;
	case GST_WEBRTC_SIGNALING_STATE_HAVE_LOCAL_PRANSWER:
		NewState = kHaveLocalPrAnswer;
		break;
	case GST_WEBRTC_SIGNALING_STATE_HAVE_REMOTE_PRANSWER:
		NewState = kHaveRemotePrAnswer;
		break;
	default:
		NewState = kClosed;
		break;
	}
	if (NewState == kStable)
	{
		bNegotiatedOnce = true;
	}
	if (NewState != Signaling_)
	{
		Signaling_ = NewState;
		Observer->OnSignalingChange(NewState);
	}
}

void FGstPeerConnection::HandleNegotiationNeeded()
{
	// webrtcbin asks again after every negotiation it cannot prove complete; only the first
	// request (the channels made before any negotiation) means something to the caller.
	if (!bNegotiatedOnce)
	{
		Observer->OnRenegotiationNeeded();
	}
}

void FGstPeerConnection::HandlePeerVerdict(bool bAccepted)
{
	if (bVerified || bRefused)
	{
		return;
	}
	if (!bAccepted)
	{
		bRefused = true;
		HeldEvents.clear();
		std::string Presented;
		std::string Expected;
		{
			std::lock_guard Lock(Context->Mutex);
			Presented = Context->PeerFingerprint;
			Expected = Context->RemoteFingerprint;
		}
		LogMessage::Log(LS_ERROR, "The peer's DTLS certificate does not match the remote fingerprint; connection refused. Presented=[" +
				Presented + "] Expected=[" + Expected + "]");
		UpdateIceState();
		return;
	}
	bVerified = true;
	std::vector<TCallable<void()>> Held;
	Held.swap(HeldEvents);
	UpdateIceState();
	for (TCallable<void()>& Event : Held)
	{
		if (bClosed)
		{
			break;
		}
		Event.Invoke();
	}
}

void FGstPeerConnection::RunWhenVerified(TCallable<void()> Event)
{
	if (bVerified)
	{
		Event.Invoke();
	}
	else if (!bRefused)
	{
		HeldEvents.push_back(std::move(Event));
	}
}
} // namespace LibRtc
