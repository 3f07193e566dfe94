#include "GstPeerConnectionImpl.h"

#include "GstDataChannel.h"
#include "GstRuntime.h"
#include "IceConsent.h"
#include "RtcLogging.h"
#include "RtcSdp.h"

#include <openssl/rand.h>

namespace LibRtc
{
namespace
{
const char* NiceCandidateTypeName(NiceCandidateType Type)
{
	switch (Type)
	{
	case NICE_CANDIDATE_TYPE_HOST:
		return "host";
	case NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE:
		return "srflx";
	case NICE_CANDIDATE_TYPE_PEER_REFLEXIVE:
		return "prflx";
	case NICE_CANDIDATE_TYPE_RELAYED:
		return "relay";
	}
	return "";
}

Candidate CandidateOfNice(const NiceCandidate* Nice)
{
	Candidate Result;
	if (!Nice)
	{
		return Result;
	}
	char Address[NICE_ADDRESS_STRING_LEN] = {};
	nice_address_to_string(&Nice->addr, Address);
	Result.address = Address;
	Result.port = static_cast<int>(nice_address_get_port(&Nice->addr));
	Result.type = NiceCandidateTypeName(Nice->type);
	Result.protocol = Nice->transport == NICE_CANDIDATE_TRANSPORT_UDP ? "udp" : "tcp";
	return Result;
}

// Runs Handler on the signalling thread each time Element emits Signal, whatever the signal's
// arguments: connected swapped, the callback's first argument is the context, and it reads no other.
template <void (FGstPeerConnection::*Handler)()>
void PostOnSignal(GstElement* Element, const char* Signal, const std::shared_ptr<FGstContext>& Context)
{
	g_signal_connect_data(Element, Signal, ToGCallback(+[](gpointer Data) {
		ContextOf(Data).Post([](FGstPeerConnection& Connection) { (Connection.*Handler)(); });
	}), NewContextRef(Context), &FreeContextRef, G_CONNECT_SWAPPED);
}

// The SCTP elements share their association process-wide by its id, and webrtcbin draws each
// connection's id at random from 16 bits: two live connections that drew the same id would share
// one association, and the second could not start its own (or the two would cross their data).
// Every connection's pair of elements gets an id no other live pair holds instead, free again once
// both elements are gone (and with them their hold on the association).
class FSctpAssociationIds
{
public:
	// Holds one id until the last copy of it goes.
	class FLease
	{
	public:
		explicit FLease(uint32 InId)
			: Id(InId)
		{
		}
		~FLease() { Instance().Release(Id); }
		FLease(const FLease&) = delete;
		FLease& operator=(const FLease&) = delete;
		const uint32 Id;
	};

	// Never destroyed: an element may be finalized while the process exits.
	static FSctpAssociationIds& Instance()
	{
		static FSctpAssociationIds* Ids = new FSctpAssociationIds;
		return *Ids;
	}

	// The next free id after the last one given, from 1 to 65535 round (0 is never given); null
	// when every one is held. Going round keeps a just freed id out of use for as long as it can.
	std::shared_ptr<FLease> Take()
	{
		std::lock_guard Lock(Mutex);
		for (uint32 Step = 0; Step < MaxId; ++Step)
		{
			Last = Last % MaxId + 1;
			if (!Held[Last])
			{
				Held[Last] = true;
				return std::make_shared<FLease>(Last);
			}
		}
		return nullptr;
	}

private:
	void Release(uint32 Id)
	{
		std::lock_guard Lock(Mutex);
		Held[Id] = false;
	}

	static constexpr uint32 MaxId = 65535;
	std::mutex Mutex;
	std::vector<bool> Held = std::vector<bool>(MaxId + 1, false);
	uint32 Last = 0;
};

// Gives the SCTP element (sctpenc or sctpdec) of Bin its connection's own association id: the first
// of the two elements takes one, the second shares it. Both are added before they start, and the
// id is read only when they go to PAUSED.
void GiveSctpAssociationId(GstBin* Bin, GstElement* Element)
{
	static const GQuark Quark = g_quark_from_static_string("qnv-sctp-association-id");
	auto* Shared = static_cast<std::weak_ptr<FSctpAssociationIds::FLease>*>(g_object_get_qdata(G_OBJECT(Bin), Quark));
	std::shared_ptr<FSctpAssociationIds::FLease> Lease = Shared ? Shared->lock() : nullptr;
	if (!Lease)
	{
		Lease = FSctpAssociationIds::Instance().Take();
		if (!Lease)
		{
			LogMessage::Log(LS_ERROR, "Every SCTP association id is in use: the connection keeps the one webrtcbin drew");
			return;
		}
		g_object_set_qdata_full(G_OBJECT(Bin), Quark, new std::weak_ptr<FSctpAssociationIds::FLease>(Lease),
			+[](gpointer Data) { delete static_cast<std::weak_ptr<FSctpAssociationIds::FLease>*>(Data); });
	}
	g_object_set(Element, "sctp-association-id", static_cast<guint>(Lease->Id), nullptr);
	g_object_set_qdata_full(G_OBJECT(Element), Quark, new std::shared_ptr<FSctpAssociationIds::FLease>(Lease),
		+[](gpointer Data) { delete static_cast<std::shared_ptr<FSctpAssociationIds::FLease>*>(Data); });
}
} // namespace

bool FGstPeerConnection::Initialize(const TWeakRef<FGstPeerConnection>& InSelf)
{
	Self = InSelf;
	Context->Owner = this;
	RAND_bytes(reinterpret_cast<unsigned char*>(&ConsentTieBreaker), sizeof(ConsentTieBreaker));
	Pipeline = gst_pipeline_new(nullptr);
	WebRtc = gst_element_factory_make("webrtcbin", nullptr);
	if (!Pipeline || !WebRtc)
	{
		if (WebRtc)
		{
			gst_object_unref(WebRtc);
			WebRtc = nullptr;
		}
		return false;
	}
	gst_object_ref_sink(Pipeline);
	gst_bin_add(GST_BIN(Pipeline), WebRtc);
	g_object_set(WebRtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
	g_object_get(WebRtc, "ice-agent", &Ice, nullptr);
	if (Ice && g_object_class_find_property(G_OBJECT_GET_CLASS(Ice), "agent"))
	{
		g_object_get(Ice, "agent", &Agent, nullptr);
	}
	if (!Ice || !Agent)
	{
		return false;
	}
	// UDP only, whatever the configuration says: the layer's transports are datagram ones.
	g_object_set(Ice, "ice-tcp", FALSE, nullptr);
	if (Allocator && (Allocator->min_port() != 0 || Allocator->max_port() != 0))
	{
		g_object_set(Ice, "min-rtp-port", static_cast<guint>(Allocator->min_port()), "max-rtp-port",
			static_cast<guint>(Allocator->max_port()), nullptr);
	}
	if (NetworkManager)
	{
		AdoptAddresses(NetworkManager->GetAddresses());
		GatheredAddresses = Addresses;
		if (Addresses.empty())
		{
			LogMessage::Log(LS_WARNING, "No local address is allowed for ICE; only relayed candidates can be gathered");
		}
	}
	ApplyConfiguration();

	const GConnectFlags Flags = static_cast<GConnectFlags>(0);
	PostOnSignal<&FGstPeerConnection::HandleNegotiationNeeded>(WebRtc, "on-negotiation-needed", Context);
	g_signal_connect_data(WebRtc, "on-ice-candidate", ToGCallback(+[](GstElement*, guint MLine, gchar* Line, gpointer Data) {
		std::string Text = Line ? Line : "";
		ContextOf(Data).Post([MLine, Text](FGstPeerConnection& Connection) {
			// A late candidate of webrtcbin's stream after a new one replaced it names a removed socket.
			if (!Connection.IsStreamReplaced())
			{
				Connection.HandleLocalCandidate(MLine, Text);
			}
		});
	}), NewContextRef(Context), &FreeContextRef, Flags);
	// webrtcbin notifies its states with its own lock held: reading the property inside the
	// notification would wait for that lock forever. The notification only posts; the state is
	// read on the signalling thread.
	for (const char* Signal : {"notify::signaling-state", "notify::ice-gathering-state", "notify::connection-state"})
	{
		PostOnSignal<&FGstPeerConnection::ReadStates>(WebRtc, Signal, Context);
	}
	// A pad of a video codec the layer decodes, or an Opus pad, gets its SSRC's branch; any other
	// pad (or every audio pad of a connection without audio) ends in a fakesink at once, so that
	// nothing backs up behind it.
	g_signal_connect_data(WebRtc, "pad-added", ToGCallback(+[](GstElement* Element, GstPad* Pad, gpointer Data) {
		FGstContext& Ctx = ContextOf(Data);
		if (Ctx.Video && Ctx.Video->LinkPad(Element, Pad))
		{
			return;
		}
		if (Ctx.Voice)
		{
			Ctx.Voice->LinkPad(Element, Pad);
		}
		else if (GST_PAD_DIRECTION(Pad) == GST_PAD_SRC)
		{
			LinkToFakeSink(Element, Pad);
		}
	}), NewContextRef(Context), &FreeContextRef, Flags);
	// The SCTP elements get this connection's association id, the DTLS element its certificate, the
	// ICE elements a probe each.
	g_signal_connect_data(WebRtc, "deep-element-added", ToGCallback(+[](GstBin*, GstBin* Parent, GstElement* Element, gpointer Data) {
		FGstContext& Ctx = ContextOf(Data);
		GstElementFactory* Factory = gst_element_get_factory(Element);
		const char* Name = Factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory)) : "";
		if (g_str_equal(Name, "sctpenc") || g_str_equal(Name, "sctpdec"))
		{
			GstRuntime::HoldSctpStack();
			GiveSctpAssociationId(Parent, Element);
			if (g_str_equal(Name, "sctpdec"))
			{
				FGstDataChannel::TakeMessagesFrom(Ctx, Element);
			}
		}
		else if (g_str_equal(Name, "dtlssrtpdec"))
		{
			{
				// Set before the decoder starts: every call that makes webrtcbin build a transport
				// waits for the certificate (RunWhenCertificateReady).
				std::lock_guard Lock(Ctx.Mutex);
				if (!Ctx.CertificatePemWithKey.empty())
				{
					g_object_set(Element, "pem", Ctx.CertificatePemWithKey.c_str(), nullptr);
				}
			}
			// Called inside the handshake, right after the peer's certificate arrived and before
			// the handshake finishes: a refusal here keeps every byte of data from flowing.
			g_signal_connect_data(Element, "notify::peer-pem", ToGCallback(+[](GObject* Decoder, GParamSpec*, gpointer Inner) {
				FGstContext& Shared = ContextOf(Inner);
				gchar* PeerPem = nullptr;
				g_object_get(Decoder, "peer-pem", &PeerPem, nullptr);
				const std::string Fingerprint = PeerPem ? Sha256FingerprintOfPem(PeerPem) : std::string();
				bool bDecided = false;
				bool bAccepted = false;
				{
					std::lock_guard Lock(Shared.Mutex);
					Shared.PeerFingerprint = Fingerprint;
					Shared.PeerCertificatePem = PeerPem ? PeerPem : "";
					if (!Shared.RemoteFingerprint.empty())
					{
						bDecided = true;
						bAccepted = !Fingerprint.empty() && Fingerprint == Shared.RemoteFingerprint;
					}
				}
				g_free(PeerPem);
				if (bDecided)
				{
					if (!bAccepted)
					{
						Shared.bRefused.store(true);
					}
					Shared.Post([bAccepted](FGstPeerConnection& Connection) { Connection.HandlePeerVerdict(bAccepted); });
				}
			}), NewContextRef(ContextOf(Data).shared_from_this()), &FreeContextRef, static_cast<GConnectFlags>(0));
		}
		else if (g_str_equal(Name, "nicesrc") || g_str_equal(Name, "nicesink"))
		{
			const bool bSource = g_str_equal(Name, "nicesrc");
			GstPad* Pad = gst_element_get_static_pad(Element, bSource ? "src" : "sink");
			if (Pad)
			{
				gst_pad_add_probe(Pad, GST_PAD_PROBE_TYPE_BUFFER,
					bSource ? +[](GstPad*, GstPadProbeInfo*, gpointer Inner) -> GstPadProbeReturn {
						FGstContext& Shared = ContextOf(Inner);
						if (Shared.bRefused.load())
						{
							return GST_PAD_PROBE_DROP;
						}
						if (Shared.bReceiveCut.load())
						{
							// The path is cut for a test: the packet never arrived.
							return GST_PAD_PROBE_DROP;
						}
						Shared.LastReceiveNs.store(NowNs());
						return GST_PAD_PROBE_OK;
					}
							: +[](GstPad*, GstPadProbeInfo*, gpointer Inner) -> GstPadProbeReturn {
								  return ContextOf(Inner).bRefused.load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
							  },
					NewContextRef(Ctx.shared_from_this()), &FreeContextRefNotify);
				gst_object_unref(Pad);
			}
		}
	}), NewContextRef(Context), &FreeContextRef, Flags);
	AgentHandlers.push_back(g_signal_connect_data(Agent, "new-selected-pair-full", ToGCallback(+[](NiceAgent*, guint, guint, NiceCandidate* Local,
		NiceCandidate* Remote, gpointer Data) {
		CandidatePair Pair{CandidateOfNice(Local), CandidateOfNice(Remote)};
		// The TURN server behind a relayed candidate is not told (the candidates this signal gives are
		// copies without it): the configured TURN URLs tell the relay protocol when they agree.
		ContextOf(Data).Post([Pair](FGstPeerConnection& Connection) {
			Connection.HandleSelectedPair(Pair, Pair.local.type == "relay" ? RelayProtocolOf(Connection.Configuration.servers, "") : "");
		});
	}), NewContextRef(Context), &FreeContextRef, Flags));
	AgentHandlers.push_back(g_signal_connect_data(Agent, "new-candidate-full", ToGCallback(+[](NiceAgent* Source, NiceCandidate* Candidate, gpointer Data) {
		if (!Candidate)
		{
			return;
		}
		FGstContext& Ctx = ContextOf(Data);
		// The first stream to gather is webrtcbin's, which hands out its candidates itself.
		uint32 Unset = 0;
		Ctx.BinStreamId.compare_exchange_strong(Unset, Candidate->stream_id);
		Unset = 0;
		Ctx.NiceStreamId.compare_exchange_strong(Unset, Candidate->stream_id);
		if (Candidate->stream_id == Ctx.BinStreamId.load())
		{
			return;
		}
		gchar* Line = nice_agent_generate_local_candidate_sdp(Source, Candidate);
		const std::string Text = Line ? Line : "";
		g_free(Line);
		const uint32 Stream = Candidate->stream_id;
		Ctx.Post([Stream, Text](FGstPeerConnection& Connection) { Connection.HandleReplacedStreamCandidate(Stream, Text); });
	}), NewContextRef(Context), &FreeContextRef, Flags));

	// Errors and warnings are logged as they are posted; every message then waits on the bus for
	// the signalling thread to discard it (DrainBus). A sync handler that drops messages itself
	// leaves webrtcbin's elements referenced after the pipeline stops (GStreamer 1.22), and with
	// them webrtcbin's threads.
	GstBus* Bus = gst_element_get_bus(Pipeline);
	gst_bus_set_sync_handler(Bus, +[](GstBus*, GstMessage* Message, gpointer) -> GstBusSyncReply {
		if (GST_MESSAGE_TYPE(Message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(Message) == GST_MESSAGE_WARNING)
		{
			GError* Error = nullptr;
			gchar* Debug = nullptr;
			const bool bError = GST_MESSAGE_TYPE(Message) == GST_MESSAGE_ERROR;
			if (bError)
			{
				gst_message_parse_error(Message, &Error, &Debug);
			}
			else
			{
				gst_message_parse_warning(Message, &Error, &Debug);
			}
			LogMessage::Log(bError ? LS_ERROR : LS_WARNING,
				RedactRtcLogLine(std::string("Pipeline ") + (bError ? "error: " : "warning: ") + (Error ? Error->message : "")));
			g_clear_error(&Error);
			g_free(Debug);
		}
		return GST_BUS_PASS;
	}, nullptr, nullptr);
	gst_object_unref(Bus);

	if (gst_element_set_state(Pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
	{
		return false;
	}

	TWeakRef<FGstPeerConnection> Weak = Self;
	RuntimeId = GstRuntime::RegisterConnection([Weak] {
		if (TStrongPtr<FGstPeerConnection> Connection = Weak.Acquire())
		{
			Connection->Close();
		}
	});
	if (NetworkManager)
	{
		std::weak_ptr<FGstContext> WeakContext = Context;
		NetworkListenerId = NetworkManager->AddListener([WeakContext] {
			if (std::shared_ptr<FGstContext> Shared = WeakContext.lock())
			{
				Shared->Post([](FGstPeerConnection& Connection) { Connection.HandleAddressesChanged(); });
			}
		});
	}

	// The certificate: made by the caller's generator when there is one, else here.
	if (Generator)
	{
		Generator->GenerateCertificateAsync(std::nullopt, [Weak](std::shared_ptr<RTCCertificate> Certificate) {
			TStrongPtr<FGstPeerConnection> Connection = Weak.Acquire();
			if (!Connection || Connection->bClosed)
			{
				return;
			}
			if (!Certificate)
			{
				LogMessage::Log(LS_ERROR, "The certificate generator made no certificate; the connection cannot negotiate");
				return;
			}
			{
				std::lock_guard Lock(Connection->Context->Mutex);
				Connection->Context->CertificatePemWithKey = Certificate->GetPemWithKey();
			}
			Connection->LocalFingerprint = Certificate->GetSha256Fingerprint();
			Connection->bCertificateReady = true;
			std::vector<TCallable<void()>> Waiting;
			Waiting.swap(Connection->WaitingForCertificate);
			for (TCallable<void()>& Work : Waiting)
			{
				Work.Invoke();
			}
		});
	}
	else
	{
		std::shared_ptr<RTCCertificate> Certificate = RTCCertificateGenerator::GenerateCertificate(std::nullopt);
		if (!Certificate)
		{
			return false;
		}
		std::lock_guard Lock(Context->Mutex);
		Context->CertificatePemWithKey = Certificate->GetPemWithKey();
		LocalFingerprint = Certificate->GetSha256Fingerprint();
		bCertificateReady = true;
	}
	ScheduleMonitor();
	return true;
}

void FGstPeerConnection::AttachVoice(std::shared_ptr<FVoiceEngine> Engine)
{
	Context->Voice = std::make_shared<FVoiceConnection>(std::move(Engine), Signaling, Observer);
}

void FGstPeerConnection::AttachVideo(TStrongPtr<VideoDecoderFactory> Decoders, std::vector<SdpVideoFormat> Formats)
{
	Context->Video = std::make_shared<FVideoConnection>(Signaling, Observer, std::move(Decoders), std::move(Formats));
}

template <typename TMedia, typename TTrack>
RTCError FGstPeerConnection::AddLocalTrack(TMedia* Media, const char* MissingMedium, TTrack Track,
	const std::vector<std::string>& StreamIds, std::vector<std::string>& KeptStreamIds)
{
	RTCError Result;
	OnSignaling([&] {
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
		}
		else if (!Media)
		{
			Result = RTCError(RTCErrorType::UNSUPPORTED_OPERATION, MissingMedium);
		}
		else
		{
			Result = Media->AddTrack(Pipeline, WebRtc, Track);
			if (Result.ok())
			{
				KeptStreamIds = StreamIds;
			}
		}
	});
	return Result;
}

RTCError FGstPeerConnection::AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	return AddLocalTrack(Context->Voice.get(), "the factory has no audio device module", std::move(Track), StreamIds, LocalStreamIds);
}

RTCError FGstPeerConnection::AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	return AddLocalTrack(Context->Video.get(), "the connection carries no video", std::move(Track), StreamIds, LocalVideoStreamIds);
}

std::vector<TStrongPtr<RtpReceiverInterface>> FGstPeerConnection::GetReceivers()
{
	std::vector<TStrongPtr<RtpReceiverInterface>> Result =
		Context->Voice ? Context->Voice->GetReceivers() : std::vector<TStrongPtr<RtpReceiverInterface>>();
	std::vector<TStrongPtr<RtpReceiverInterface>> Video = Context->Video->GetReceivers();
	Result.insert(Result.end(), Video.begin(), Video.end());
	return Result;
}

void FGstPeerConnection::RunWhenCertificateReady(TCallable<void()> Work)
{
	if (bCertificateReady)
	{
		Work.Invoke();
	}
	else
	{
		WaitingForCertificate.push_back(std::move(Work));
	}
}

void FGstPeerConnection::DrainBus()
{
	if (!Pipeline)
	{
		return;
	}
	GstBus* Bus = gst_element_get_bus(Pipeline);
	while (GstMessage* Message = gst_bus_pop(Bus))
	{
		gst_message_unref(Message);
	}
	gst_object_unref(Bus);
}
} // namespace LibRtc
