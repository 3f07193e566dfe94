#include "GstPeerConnection.h"

#include "GstNiceStream.h"
#include "GstPeerConnectionStats.h"
#include "GstPipelineStop.h"
#include "GstRuntime.h"
#include "IceConsent.h"
#include "RtcAudioSdp.h"
#include "RtcLogging.h"
#include "RtcSdp.h"
#include "RtcVideoEngine.h"
#include "RtcVoiceEngine.h"

#include "GstIncludes.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LibRtc
{
namespace
{
int64 NowNs()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

constexpr int DefaultReceivingTimeoutMs = 2500;
constexpr int DefaultInactiveTimeoutMs = 30000;
// As the WebSocket module's queue limits.
constexpr uint64 DefaultMaxUnreadBytes = 16 * 1024 * 1024;
// What a queued message costs beyond its bytes (the buffer, the task), so that a flood of empty
// messages is bounded too.
constexpr uint64 UnreadCostPerMessage = 64;

// A shared context handed to GLib as a signal's or a probe's user data, freed with it.
std::shared_ptr<FGstContext>* NewContextRef(const std::shared_ptr<FGstContext>& Context)
{
	return new std::shared_ptr<FGstContext>(Context);
}

void FreeContextRef(gpointer Data, GClosure*)
{
	delete static_cast<std::shared_ptr<FGstContext>*>(Data);
}

void FreeContextRefNotify(gpointer Data)
{
	delete static_cast<std::shared_ptr<FGstContext>*>(Data);
}

FGstContext& ContextOf(gpointer Data)
{
	return **static_cast<std::shared_ptr<FGstContext>*>(Data);
}

// A promise reference that travels to the signalling thread.
class FPromiseRef
{
public:
	explicit FPromiseRef(GstPromise* InPromise)
		: Promise(gst_promise_ref(InPromise))
	{
	}
	FPromiseRef(const FPromiseRef& Other)
		: Promise(gst_promise_ref(Other.Promise))
	{
	}
	FPromiseRef& operator=(const FPromiseRef&) = delete;
	~FPromiseRef() { gst_promise_unref(Promise); }
	GstPromise* Get() const { return Promise; }

	// The reply's error, or OK.
	RTCError Error(RTCErrorType Type) const
	{
		if (gst_promise_wait(Promise) != GST_PROMISE_RESULT_REPLIED)
		{
			return RTCError(Type, "the operation was interrupted");
		}
		const GstStructure* Reply = gst_promise_get_reply(Promise);
		GError* Failure = nullptr;
		if (Reply && gst_structure_has_field(Reply, "error"))
		{
			gst_structure_get(Reply, "error", G_TYPE_ERROR, &Failure, nullptr);
			RTCError Result(Type, Failure ? Failure->message : "failed");
			g_clear_error(&Failure);
			return Result;
		}
		return RTCError::OK();
	}

private:
	GstPromise* Promise;
};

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

struct FPromiseData
{
	std::shared_ptr<FGstContext> Context;
	TCallable<void(FGstPeerConnection&, const FPromiseRef&)> Done;
};

void OnPromiseChanged(GstPromise* Promise, gpointer UserData)
{
	auto* Data = static_cast<FPromiseData*>(UserData);
	FPromiseRef Reference(Promise);
	Data->Context->Post([Reference, Done = std::move(Data->Done)](FGstPeerConnection& Connection) mutable {
		Done.Invoke(Connection, Reference);
	});
}

GstPromise* NewPromise(const std::shared_ptr<FGstContext>& Context,
	TCallable<void(FGstPeerConnection&, const FPromiseRef&)> Done)
{
	auto* Data = new FPromiseData{Context, std::move(Done)};
	return gst_promise_new_with_change_func(&OnPromiseChanged, Data,
		[](gpointer Pointer) { delete static_cast<FPromiseData*>(Pointer); });
}

std::string PercentEncode(const std::string& Text)
{
	std::string Result;
	static constexpr char Hex[] = "0123456789ABCDEF";
	for (unsigned char Character : Text)
	{
		if (std::isalnum(Character) || Character == '-' || Character == '.' || Character == '_' || Character == '~')
		{
			Result += static_cast<char>(Character);
		}
		else
		{
			Result += '%';
			Result += Hex[Character >> 4];
			Result += Hex[Character & 15];
		}
	}
	return Result;
}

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

// Delivers Report to Callback in a task of its own on Signaling, so that it never runs inside the
// call that asked or inside Close; here when that thread no longer runs (nothing else can then).
void DeliverStatsLater(Thread* Signaling, const TStrongPtr<RTCStatsCollectorCallback>& Callback, TStrongPtr<const RTCStatsReport> Report)
{
	if (!Signaling->PostTask([Callback, Report] { Callback->OnStatsDelivered(Report); }))
	{
		Callback->OnStatsDelivered(Report);
	}
}

TStrongPtr<const RTCStatsReport> EmptyStatsReport()
{
	return RTCStatsReport::Create(g_get_real_time());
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
} // namespace

TStrongPtr<FGstPeerConnection> KeepAlive(FGstPeerConnection& Connection);

void FGstContext::Post(TCallable<void(FGstPeerConnection&)> Work)
{
	std::lock_guard Lock(SignalingMutex);
	if (!Signaling)
	{
		return;
	}
	Signaling->PostTask([Self = shared_from_this(), Task = std::move(Work)]() mutable {
		if (FGstPeerConnection* Connection = Self->Owner)
		{
			// A task may hand away the last reference to its connection (an observer releasing
			// the object that owns it) and still have steps to run on it: it runs to its end on a
			// connection kept until it returns.
			const TStrongPtr<FGstPeerConnection> Kept = KeepAlive(*Connection);
			Task.Invoke(*Connection);
		}
	});
}

void FGstContext::Detach()
{
	std::lock_guard Lock(SignalingMutex);
	Signaling = nullptr;
}

class FGstDataChannel;

class FGstPeerConnection final : public PeerConnectionInterface
{
public:
	FGstPeerConnection(Thread* InSignaling, std::shared_ptr<BasicNetworkManager> InDefaultNetworkManager, const RTCConfiguration& InConfiguration,
		std::unique_ptr<BasicPortAllocator> InAllocator, std::unique_ptr<RTCCertificateGeneratorInterface> InGenerator,
		PeerConnectionObserver* InObserver);
	~FGstPeerConnection() override;

	// Builds the pipeline; false when it cannot. Signalling thread.
	bool Initialize(const TWeakRef<FGstPeerConnection>& InSelf);
	// Before Initialize: the connection carries audio through Engine.
	void AttachVoice(std::shared_ptr<FVoiceEngine> Engine);
	void AttachVideo();

	RTCError AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds) override;
	RTCError AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds) override;
	std::vector<TStrongPtr<RtpReceiverInterface>> GetReceivers() override;

	TStrongPtr<DataChannelInterface> CreateDataChannel(const std::string& Label, const DataChannelInit* Init) override;
	void CreateOffer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions& Options) override;
	void CreateAnswer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions& Options) override;
	void SetLocalDescription(TStrongPtr<SetSessionDescriptionObserver> Observer,
		std::unique_ptr<SessionDescriptionInterface> Description) override;
	void SetRemoteDescription(TStrongPtr<SetSessionDescriptionObserver> Observer,
		std::unique_ptr<SessionDescriptionInterface> Description) override;
	void AddIceCandidate(std::unique_ptr<IceCandidateInterface> Candidate, TCallable<void(RTCError)> Callback) override;
	void RestartIce() override;
	RTCConfiguration GetConfiguration() override;
	RTCError SetConfiguration(const RTCConfiguration& Configuration) override;
	SignalingState signaling_state() override;
	IceConnectionState ice_connection_state() override;
	IceConnectionState standardized_ice_connection_state() override;
	PeerConnectionState peer_connection_state() override;
	IceGatheringState ice_gathering_state() override;
	std::string GetRemoteCertificatePem() override;
	void GetStats(TStrongPtr<RTCStatsCollectorCallback> Callback) override;
	bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> Output, int64 OutputPeriodMs) override
	{
		bool bStarted = false;
		OnSignaling([&] {
			if (!bClosed && !EventLog && Output && Output->IsActive() && OutputPeriodMs > 0)
			{
				EventLog = std::move(Output);
				bStarted = true;
			}
		});
		return bStarted;
	}
	void StopRtcEventLog() override
	{
		OnSignaling([&] { EventLog = nullptr; });
	}
	void Close() override;

	// Signalling-thread handlers of the events GStreamer's threads post.
	void ReadStates();
	void HandleSignalingState(GstWebRTCSignalingState State);
	void HandleGatheringState(GstWebRTCICEGatheringState State);
	// At the end of a gathering: every TURN server reported to the observer (OnIceCandidateError,
	// code 701) and in a Warning when none gave a relayed candidate.
	void ReportTurnServersWithoutCandidate();
	void HandleIceState(GstWebRTCICEConnectionState State);
	void HandleLocalCandidate(uint32 MLineIndex, const std::string& Line);
	void HandleNegotiationNeeded();
	void HandleSelectedPair(const CandidatePair& Pair, const std::string& LocalRelayProtocol);
	// webrtcbin's statistics of request Request arrived: the report goes to its callback.
	void FinishStats(uint64 Request, const FPromiseRef& Reply);
	void HandlePeerVerdict(bool bAccepted);
	void HandleAddressesChanged();
	// The unread messages passed the bound: the channels close and the connection fails.
	void HandleUnreadOverflow();
	// A local candidate of a stream that replaced webrtcbin's, which webrtcbin does not hand out.
	void HandleReplacedStreamCandidate(uint32 Stream, const std::string& Line);
	// Runs Event now when the peer's certificate has passed, holds it until then otherwise, and
	// drops it when the certificate was refused.
	void RunWhenVerified(TCallable<void()> Event);

private:
	friend class FGstDataChannel;
	friend TStrongPtr<FGstPeerConnection> KeepAlive(FGstPeerConnection& Connection);
	friend void SetReceiveBlockedForTesting(PeerConnectionInterface* Connection, bool bBlocked);
	friend uint64 GetPeakUnreadBytesForTesting(PeerConnectionInterface* Connection);

	// Runs Function on the signalling thread and waits for it. When that thread no longer runs,
	// nothing else can touch the connection, and it runs here.
	template <typename TFunction>
	void OnSignaling(TFunction&& Function)
	{
		if (Signaling->IsCurrent() || !Signaling->BlockingCall([&Function] { Function(); }))
		{
			Function();
		}
	}
	void RunWhenCertificateReady(TCallable<void()> Work);
	// Has the log sinks redact Secret (a TURN credential, an ICE password) until the connection
	// has closed.
	void KeepOutOfLogs(const std::string& Secret);
	// webrtcbin writes fresh credentials into every description it makes, but libnice keeps a
	// running stream's own until the stream restarts: once the stream exists, the description
	// carries the stream's, so that both sides check with what libnice really uses.
	std::string WithStreamCredentials(const std::string& Sdp) const;
	void ApplyConfiguration();
	void UpdateIceState();
	// A restart begun while disconnected checks again: checking is reported until a packet
	// arrives after the restart (the restarted stream found a pair), as the standard's restart
	// from disconnected goes to checking. Without it a peer that completes its new negotiation
	// before the path returns would still read disconnected.
	void BeginRestartChecks();
	void MonitorTick();
	// Takes the last packet libnice read on the selected pair (a consent answer, the peer's own
	// check or data) as the last one received.
	void HearSelectedPair();
	// A consent check to the peer every third of the receiving time-out (at most every 500 ms), so
	// that a peer with nothing to send still answers within it.
	void SendConsentCheck(int ReceivingTimeoutMs);
	// Discards the messages waiting on the pipeline's bus (they were logged when posted).
	void DrainBus();
	void ScheduleMonitor();
	void ReemitLocalCandidates();
	// Adds the addresses the agent does not have yet, so that a gathering finds them; true when
	// the list changed.
	bool AdoptAddresses(const std::vector<std::string>& NewAddresses);
	// The ICE restart of our stream. When the host's addresses are no longer those the stream
	// gathered on, a new stream replaces it and gathers on them once this negotiation completes
	// (the peer has applied the description with the new credentials by then, and would otherwise
	// drop candidates that came before it); else the stream restarts in place, keeping its
	// candidates. False when neither was possible.
	bool RestartStream();
	bool IsStreamReplaced() const;
	// The ICE calls webrtcbin makes on its own stream, made on the stream that replaced it.
	void SetReplacedStreamCredentials(const std::string& Sdp);
	void AddReplacedStreamCandidate(const std::string& Line);
	void GatherReplacedStream();
	std::string MidOfMLine(uint32 MLineIndex) const;
	void ReportIce(IceConnectionState State);
	// What the report adds to webrtcbin's statistics.
	FStatsFacts StatsFacts() const;

	Thread* Signaling;
	BasicNetworkManager* NetworkManager;
	// The factory's manager, for a connection made without an allocator: the connection may outlive
	// the factory.
	std::shared_ptr<BasicNetworkManager> DefaultNetworkManager;
	RTCConfiguration Configuration;
	std::unique_ptr<BasicPortAllocator> Allocator;
	std::unique_ptr<RTCCertificateGeneratorInterface> Generator;
	PeerConnectionObserver* Observer;
	TWeakRef<FGstPeerConnection> Self;
	std::shared_ptr<FGstContext> Context;

	GstElement* Pipeline = nullptr;
	GstElement* WebRtc = nullptr;
	GstWebRTCICE* Ice = nullptr;
	NiceAgent* Agent = nullptr;
	// Our handlers on the agent, which webrtcbin's ICE object may keep past Close.
	std::vector<gulong> AgentHandlers;
	std::vector<TStrongPtr<FGstDataChannel>> Channels;

	bool bCertificateReady = false;
	std::vector<TCallable<void()>> WaitingForCertificate;

	bool bClosed = false;
	// The event log's output while it runs; nothing is written to it.
	std::unique_ptr<RtcEventLogOutput> EventLog;
	bool bVerified = false;
	bool bRefused = false;
	std::vector<TCallable<void()>> HeldEvents;

	SignalingState Signaling_ = kClosed;
	IceGatheringState Gathering = kIceGatheringNew;
	GstWebRTCICEConnectionState RawIce = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
	IceConnectionState ReportedIce = kIceConnectionNew;
	PeerConnectionState ReportedConnection = PeerConnectionState::kNew;
	bool bSilent = false;
	bool bConsentLost = false;
	bool bNegotiatedOnce = false;
	bool bIceRestartPending = false;
	bool bReemitAfterLocal = false;
	// Set by BeginRestartChecks until the restarted stream receives.
	bool bRestartChecking = false;
	int64 RestartNs = 0;
	std::string LocalSdp;
	// The remote description last applied.
	std::string RemoteSdpText;
	std::string RemoteUfrag;
	// webrtcbin (1.22) refuses to change a transceiver's direction once negotiated, and a media
	// server's audio section goes from inactive (alone in the room) to sending. webrtcbin is shown
	// every offered audio section as sendrecv and answers it so; the answer we hand out states
	// what the offer allows, and our sender follows that. The offer's direction and webrtcbin's
	// own answer direction, both empty when no remote offer with audio was answered.
	std::string OfferedAudioDirection;
	std::string EngineAudioDirection;
	// The same for the video section, whose transceiver sends and receives from the start (a track
	// may come later): our answer states what the offer allows of what we can do.
	std::string OfferedVideoDirection;
	std::string EngineVideoDirection;
	// Of our certificate, which every DTLS decoder of the connection presents.
	std::string LocalFingerprint;
	uint64 RuntimeId = 0;
	uint64 NetworkListenerId = 0;
	// The peer's ICE password of the last remote description, which keys our consent checks.
	std::string RemotePwd;
	int64 LastConsentCheckNs = 0;
	// A relayed candidate came out of the current gathering.
	bool bRelayGathered = false;
	// What KeepOutOfLogs registered, removed once the pipeline has stopped.
	std::vector<std::string> LogSecrets;
	uint64 ConsentTieBreaker = 0;
	std::vector<std::string> Addresses;
	// Every address given to the agent.
	std::vector<std::string> AgentAddresses;
	// The addresses our stream gathered on.
	std::vector<std::string> GatheredAddresses;
	// A replacing stream waits to gather until its negotiation completes.
	bool bGatherPending = false;
	// The peer's ufrag given to the replacing stream, and the peer's candidates that came before it.
	std::string StreamRemoteUfrag;
	std::vector<std::string> HeldRemoteCandidates;
	// The stream ids the local audio and video tracks were added with.
	std::vector<std::string> LocalStreamIds;
	std::vector<std::string> LocalVideoStreamIds;
	// The pair ICE selected last, and the relay protocol of its local candidate when relayed.
	std::optional<CandidatePair> SelectedPair;
	std::string SelectedRelayProtocol;
	// Statistics requests waiting for webrtcbin's reply; Close answers them with empty reports.
	std::map<uint64, TStrongPtr<RTCStatsCollectorCallback>> PendingStats;
	uint64 NextStatsRequest = 0;
};

// One negotiated channel over a GstWebRTCDataChannel.
class FGstDataChannel final : public DataChannelInterface
{
public:
	FGstDataChannel(std::shared_ptr<FGstContext> InContext, GstWebRTCDataChannel* InChannel, std::string InLabel,
		const DataChannelInit& Init)
		: Context(std::move(InContext))
		, Channel(InChannel)
		, Label(std::move(InLabel))
		, Id(Init.id)
		, bOrdered(Init.ordered)
		, MaxRetransmits(Init.maxRetransmits)
		, Protocol(Init.protocol)
	{
	}
	~FGstDataChannel() override { Detach(); }

	void Connect(const TWeakRef<FGstDataChannel>& InSelf);
	// From a GStreamer thread: a received message (Data is the handler's FChannelRef) goes to the
	// signalling thread, counted as unread until it is handed over; dropped past the bound.
	static void PostReceived(gpointer Data, const uint8* Bytes, size_t Size, bool bBinary);
	// Disconnects from the GStreamer channel and marks the channel closed. Signalling thread.
	void Detach();

	void RegisterObserver(DataChannelObserver* InObserver) override { Observer = InObserver; }
	void UnregisterObserver() override { Observer = nullptr; }
	std::string label() const override { return Label; }
	std::string protocol() const override { return Protocol; }
	int id() const override { return Id; }
	bool ordered() const override { return bOrdered; }
	std::optional<int> maxRetransmitsOpt() const override { return MaxRetransmits; }
	bool negotiated() const override { return true; }
	DataState state() const override { return static_cast<DataState>(State.load()); }
	uint64 buffered_amount() const override { return BufferedAmount.load(); }
	bool Send(const DataBuffer& Buffer) override;
	// Hands one message to webrtcbin's channel. Under ChannelMutex, with the channel set.
	bool SendToTransport(const DataBuffer& Buffer);
	void Close() override;
	// The test seam's hold and release (SetSendHeldForTesting). Any thread.
	void HoldSends(bool bHold, uint64 Backlog);

	void SetState(DataState NewState)
	{
		if (State.exchange(NewState) != NewState && Observer)
		{
			Observer->OnStateChange();
		}
	}
	void Deliver(const DataBuffer& Buffer)
	{
		if (State.load() != kOpen)
		{
			return;
		}
		MessagesReceived.fetch_add(1);
		BytesReceived.fetch_add(Buffer.size());
		if (Observer)
		{
			Observer->OnMessage(Buffer);
		}
	}
	FStatsDataChannel StatsFacts() const
	{
		static const char* const StateNames[] = {"connecting", "open", "closing", "closed"};
		const int Current = State.load();
		return {Id, Label, Protocol, Current >= 0 && Current < 4 ? StateNames[Current] : "closed", MessagesSent.load(),
			BytesSent.load(), MessagesReceived.load(), BytesReceived.load()};
	}
	void RefreshBufferedAmount()
	{
		bBufferedNotifyPending.store(false);
		guint64 Amount = 0;
		{
			std::lock_guard Lock(ChannelMutex);
			if (!Channel)
			{
				return;
			}
			g_object_get(Channel, "buffered-amount", &Amount, nullptr);
			Amount += HeldBytes;
		}
		const uint64 Previous = BufferedAmount.exchange(Amount);
		if (Previous != Amount && Observer)
		{
			Observer->OnBufferedAmountChange(Previous);
		}
	}

	std::shared_ptr<FGstContext> Context;
	// Send may run on any thread while Close detaches on the signalling thread.
	mutable std::mutex ChannelMutex;
	GstWebRTCDataChannel* Channel;
	std::string Label;
	int Id;
	bool bOrdered;
	std::optional<int> MaxRetransmits;
	std::string Protocol;
	std::atomic<int> State{kConnecting};
	std::atomic<uint64> BufferedAmount{0};
	std::atomic<bool> bBufferedNotifyPending{false};
	// Messages (and their bytes) taken by Send, and handed to the observer.
	std::atomic<uint64> MessagesSent{0};
	std::atomic<uint64> BytesSent{0};
	std::atomic<uint64> MessagesReceived{0};
	std::atomic<uint64> BytesReceived{0};
	// Under ChannelMutex: while a test holds the sends, the messages Send took, in order, and the
	// bytes counted in the buffered amount as if the transport held them (theirs and the backlog's).
	bool bSendsHeld = false;
	std::vector<DataBuffer> HeldMessages;
	uint64 HeldBytes = 0;
	DataChannelObserver* Observer = nullptr;
	std::vector<gulong> Handlers;
	TWeakRef<FGstDataChannel> Self;
};

namespace
{
// What a channel's GStreamer callbacks carry: the context and the channel, weakly.
struct FChannelRef
{
	std::shared_ptr<FGstContext> Context;
	TWeakRef<FGstDataChannel> Channel;
};

void FreeChannelRef(gpointer Data, GClosure*)
{
	delete static_cast<FChannelRef*>(Data);
}

// Counts Bytes as unread unless that passes the bound: then nothing more is taken, and the
// connection is told once.
bool AdmitUnread(FGstContext& Context, uint64 Bytes)
{
	if (Context.bUnreadOverflow.load())
	{
		return false;
	}
	const uint64 Unread = Context.UnreadBytes.fetch_add(Bytes) + Bytes;
	if (Unread > Context.MaxUnreadBytes.load())
	{
		Context.UnreadBytes.fetch_sub(Bytes);
		if (!Context.bUnreadOverflow.exchange(true))
		{
			Context.Post([](FGstPeerConnection& Connection) { Connection.HandleUnreadOverflow(); });
		}
		return false;
	}
	uint64 Peak = Context.PeakUnreadBytes.load();
	while (Unread > Peak && !Context.PeakUnreadBytes.compare_exchange_weak(Peak, Unread))
	{
	}
	return true;
}

void PostToChannel(gpointer Data, TCallable<void(FGstPeerConnection&, FGstDataChannel&)> Work)
{
	auto* Ref = static_cast<FChannelRef*>(Data);
	Ref->Context->Post([Weak = Ref->Channel, Task = std::move(Work)](FGstPeerConnection& Connection) mutable {
		if (TStrongPtr<FGstDataChannel> Channel = Weak.Acquire())
		{
			Task.Invoke(Connection, *Channel);
		}
	});
}
} // namespace

void FGstDataChannel::Connect(const TWeakRef<FGstDataChannel>& InSelf)
{
	Self = InSelf;
	auto Handler = [this](const char* Signal, GCallback Callback) {
		Handlers.push_back(g_signal_connect_data(Channel, Signal, Callback, new FChannelRef{Context, Self},
			&FreeChannelRef, static_cast<GConnectFlags>(0)));
	};
	Handler("on-open", ToGCallback(+[](GstWebRTCDataChannel*, gpointer Data) {
		PostToChannel(Data, [](FGstPeerConnection& Connection, FGstDataChannel& Channel) {
			Connection.RunWhenVerified([Weak = Channel.Self] {
				if (TStrongPtr<FGstDataChannel> Open = Weak.Acquire())
				{
					Open->SetState(kOpen);
				}
			});
		});
	}));
	Handler("on-close", ToGCallback(+[](GstWebRTCDataChannel*, gpointer Data) {
		PostToChannel(Data, [](FGstPeerConnection&, FGstDataChannel& Channel) { Channel.SetState(kClosed); });
	}));
	Handler("on-error", ToGCallback(+[](GstWebRTCDataChannel*, GError* Error, gpointer Data) {
		std::string Text = Error ? Error->message : "";
		PostToChannel(Data, [Text](FGstPeerConnection&, FGstDataChannel& Channel) {
			LogMessage::Log(LS_WARNING, "Data channel " + Channel.Label + " failed: " + RedactRtcLogLine(Text));
		});
	}));
	Handler("on-message-data", ToGCallback(+[](GstWebRTCDataChannel*, GBytes* Bytes, gpointer Data) {
		gsize Size = 0;
		const auto* Pointer = static_cast<const uint8*>(Bytes ? g_bytes_get_data(Bytes, &Size) : nullptr);
		PostReceived(Data, Pointer, Size, true);
	}));
	Handler("on-message-string", ToGCallback(+[](GstWebRTCDataChannel*, const gchar* Text, gpointer Data) {
		PostReceived(Data, reinterpret_cast<const uint8*>(Text ? Text : ""), Text ? std::strlen(Text) : 0, false);
	}));
	Handler("notify::buffered-amount", ToGCallback(+[](GObject*, GParamSpec*, gpointer Data) {
		// One refresh in flight at a time: a burst of sends costs one hop, not one per message.
		auto* Ref = static_cast<FChannelRef*>(Data);
		TStrongPtr<FGstDataChannel> Channel = Ref->Channel.Acquire();
		if (!Channel || Channel->bBufferedNotifyPending.exchange(true))
		{
			return;
		}
		PostToChannel(Data, [](FGstPeerConnection&, FGstDataChannel& Target) { Target.RefreshBufferedAmount(); });
	}));
}

void FGstDataChannel::PostReceived(gpointer Data, const uint8* Bytes, size_t Size, bool bBinary)
{
	auto* Ref = static_cast<FChannelRef*>(Data);
	const uint64 Cost = Size + UnreadCostPerMessage;
	if (!AdmitUnread(*Ref->Context, Cost))
	{
		return;
	}
	auto Buffer = std::make_shared<DataBuffer>(Bytes, Size, bBinary);
	Ref->Context->Post([Context = Ref->Context, Weak = Ref->Channel, Buffer, Cost](FGstPeerConnection& Connection) {
		Connection.RunWhenVerified([Context, Weak, Buffer, Cost] {
			Context->UnreadBytes.fetch_sub(Cost);
			if (TStrongPtr<FGstDataChannel> Open = Weak.Acquire())
			{
				Open->Deliver(*Buffer);
			}
		});
	});
}

void FGstDataChannel::Detach()
{
	GstWebRTCDataChannel* Detached = nullptr;
	{
		std::lock_guard Lock(ChannelMutex);
		Detached = Channel;
		Channel = nullptr;
		State.store(kClosed);
	}
	if (!Detached)
	{
		return;
	}
	for (gulong Handler : Handlers)
	{
		g_signal_handler_disconnect(Detached, Handler);
	}
	Handlers.clear();
	gst_object_unref(Detached);
}

bool FGstDataChannel::Send(const DataBuffer& Buffer)
{
	std::lock_guard Lock(ChannelMutex);
	if (State.load() != kOpen || !Channel)
	{
		return false;
	}
	guint64 Waiting = 0;
	g_object_get(Channel, "buffered-amount", &Waiting, nullptr);
	Waiting += HeldBytes;
	if (Waiting + Buffer.size() > MaxSendQueueSize)
	{
		return false;
	}
	if (bSendsHeld)
	{
		HeldMessages.push_back(Buffer);
		HeldBytes += Buffer.size();
		MessagesSent.fetch_add(1);
		BytesSent.fetch_add(Buffer.size());
		BufferedAmount.store(Waiting + Buffer.size());
		return true;
	}
	if (!SendToTransport(Buffer))
	{
		return false;
	}
	MessagesSent.fetch_add(1);
	BytesSent.fetch_add(Buffer.size());
	// The sender sees its message counted at once; the change event follows on the signalling
	// thread.
	guint64 Amount = 0;
	g_object_get(Channel, "buffered-amount", &Amount, nullptr);
	BufferedAmount.store(Amount);
	return true;
}

bool FGstDataChannel::SendToTransport(const DataBuffer& Buffer)
{
	GError* Error = nullptr;
	bool bSent = false;
	if (Buffer.binary)
	{
		GBytes* Bytes = g_bytes_new(Buffer.data.data(), Buffer.data.size());
		bSent = gst_webrtc_data_channel_send_data_full(Channel, Bytes, &Error);
		g_bytes_unref(Bytes);
	}
	else
	{
		// Text goes out as a string message (PPID 51), which a standard peer hands its
		// application as text, not as bytes.
		const std::string Text(Buffer.data.begin(), Buffer.data.end());
		bSent = gst_webrtc_data_channel_send_string_full(Channel, Text.c_str(), &Error);
	}
	g_clear_error(&Error);
	return bSent;
}

void FGstDataChannel::HoldSends(bool bHold, uint64 Backlog)
{
	{
		std::lock_guard Lock(ChannelMutex);
		if (bHold && !bSendsHeld)
		{
			HeldBytes = Backlog;
		}
		bSendsHeld = bHold;
		if (!bHold && Channel)
		{
			// In the order Send took them; anything sent later queues behind them.
			for (const DataBuffer& Held : HeldMessages)
			{
				SendToTransport(Held);
			}
		}
		if (!bHold)
		{
			HeldMessages.clear();
			HeldBytes = 0;
		}
	}
	// The backlog's arrival and the drop at the release are reported as a transport's changes
	// would be.
	Context->Post([Weak = Self](FGstPeerConnection&) {
		if (TStrongPtr<FGstDataChannel> Channel = Weak.Acquire())
		{
			Channel->RefreshBufferedAmount();
		}
	});
}

void FGstDataChannel::Close()
{
	GstWebRTCDataChannel* Closing = nullptr;
	{
		std::lock_guard Lock(ChannelMutex);
		if (Channel && State.load() != kClosed)
		{
			Closing = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(Channel));
		}
	}
	if (Closing)
	{
		SetState(kClosing);
		gst_webrtc_data_channel_close(Closing);
		gst_object_unref(Closing);
	}
}

FGstPeerConnection::FGstPeerConnection(Thread* InSignaling, std::shared_ptr<BasicNetworkManager> InDefaultNetworkManager,
	const RTCConfiguration& InConfiguration, std::unique_ptr<BasicPortAllocator> InAllocator,
	std::unique_ptr<RTCCertificateGeneratorInterface> InGenerator, PeerConnectionObserver* InObserver)
	: Signaling(InSignaling)
	, NetworkManager(InAllocator && InAllocator->network_manager() ? InAllocator->network_manager() : InDefaultNetworkManager.get())
	, Configuration(InConfiguration)
	, Allocator(std::move(InAllocator))
	, Generator(std::move(InGenerator))
	, Observer(InObserver)
	, Context(std::make_shared<FGstContext>())
{
	if (NetworkManager == InDefaultNetworkManager.get())
	{
		DefaultNetworkManager = std::move(InDefaultNetworkManager);
	}
	Context->Signaling = Signaling;
	Context->MaxUnreadBytes.store(Configuration.max_unread_bytes.value_or(DefaultMaxUnreadBytes));
}

FGstPeerConnection::~FGstPeerConnection()
{
	Close();
}

TStrongPtr<FGstPeerConnection> KeepAlive(FGstPeerConnection& Connection)
{
	return Connection.Self.Acquire();
}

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
	g_signal_connect_data(WebRtc, "on-negotiation-needed", ToGCallback(+[](GstElement*, gpointer Data) {
		ContextOf(Data).Post([](FGstPeerConnection& Connection) { Connection.HandleNegotiationNeeded(); });
	}), NewContextRef(Context), &FreeContextRef, Flags);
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
	g_signal_connect_data(WebRtc, "notify::signaling-state", ToGCallback(+[](GstElement*, GParamSpec*, gpointer Data) {
		ContextOf(Data).Post([](FGstPeerConnection& Connection) { Connection.ReadStates(); });
	}), NewContextRef(Context), &FreeContextRef, Flags);
	g_signal_connect_data(WebRtc, "notify::ice-gathering-state", ToGCallback(+[](GstElement*, GParamSpec*, gpointer Data) {
		ContextOf(Data).Post([](FGstPeerConnection& Connection) { Connection.ReadStates(); });
	}), NewContextRef(Context), &FreeContextRef, Flags);
	g_signal_connect_data(WebRtc, "notify::connection-state", ToGCallback(+[](GstElement*, GParamSpec*, gpointer Data) {
		ContextOf(Data).Post([](FGstPeerConnection& Connection) { Connection.ReadStates(); });
	}), NewContextRef(Context), &FreeContextRef, Flags);
	// A VP8 or Opus pad gets its SSRC's branch; any other pad (or every audio pad of a connection
	// without audio) ends in a fakesink at once, so that nothing backs up behind it.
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
	// The DTLS element gets this connection's certificate, the ICE elements a probe each.
	g_signal_connect_data(WebRtc, "deep-element-added", ToGCallback(+[](GstBin*, GstBin*, GstElement* Element, gpointer Data) {
		FGstContext& Ctx = ContextOf(Data);
		GstElementFactory* Factory = gst_element_get_factory(Element);
		const char* Name = Factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory)) : "";
		if (g_str_equal(Name, "dtlssrtpdec"))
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

void FGstPeerConnection::AttachVideo()
{
	Context->Video = std::make_shared<FVideoConnection>(Signaling, Observer);
}

RTCError FGstPeerConnection::AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	RTCError Result;
	OnSignaling([&] {
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
		}
		else if (!Context->Voice)
		{
			Result = RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "the factory has no audio device module");
		}
		else
		{
			Result = Context->Voice->AddTrack(Pipeline, WebRtc, Track);
			if (Result.ok())
			{
				LocalStreamIds = StreamIds;
			}
		}
	});
	return Result;
}

RTCError FGstPeerConnection::AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	RTCError Result;
	OnSignaling([&] {
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
		}
		else
		{
			Result = Context->Video->AddTrack(Pipeline, WebRtc, Track);
			if (Result.ok())
			{
				LocalVideoStreamIds = StreamIds;
			}
		}
	});
	return Result;
}

std::vector<TStrongPtr<RtpReceiverInterface>> FGstPeerConnection::GetReceivers()
{
	std::vector<TStrongPtr<RtpReceiverInterface>> Result =
		Context->Voice ? Context->Voice->GetReceivers() : std::vector<TStrongPtr<RtpReceiverInterface>>();
	std::vector<TStrongPtr<RtpReceiverInterface>> Video = Context->Video->GetReceivers();
	Result.insert(Result.end(), Video.begin(), Video.end());
	return Result;
}

void FGstPeerConnection::ApplyConfiguration()
{
	g_object_set(WebRtc, "ice-transport-policy",
		Configuration.type == kRelay ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL, nullptr);
	for (const IceServer& Server : Configuration.servers)
	{
		for (const std::string& Url : Server.urls)
		{
			const size_t Colon = Url.find(':');
			const std::string Scheme = Colon == std::string::npos ? std::string() : Url.substr(0, Colon);
			std::string Rest = Colon == std::string::npos ? std::string() : Url.substr(Colon + 1);
			if (Rest.rfind("//", 0) == 0)
			{
				Rest = Rest.substr(2);
			}
			if (Scheme == "stun" || Scheme == "stuns")
			{
				g_object_set(WebRtc, "stun-server", ("stun://" + Rest).c_str(), nullptr);
			}
			else if (Scheme == "turn" || Scheme == "turns")
			{
				// libnice's debug lines print the user and password as they are, webrtcbin's the
				// encoded forms.
				for (const std::string& Secret : {Server.username, Server.password, PercentEncode(Server.username), PercentEncode(Server.password)})
				{
					KeepOutOfLogs(Secret);
				}
				// REST credentials hold ":" and "/": both parts are percent-encoded, which
				// webrtcbin decodes after splitting user from password.
				const std::string Uri =
					Scheme + "://" + PercentEncode(Server.username) + ":" + PercentEncode(Server.password) + "@" + Rest;
				gboolean bAdded = FALSE;
				g_signal_emit_by_name(WebRtc, "add-turn-server", Uri.c_str(), &bAdded);
				if (!bAdded)
				{
					LogMessage::Log(LS_WARNING, "A TURN server was refused: " + RedactRtcLogLine(Uri));
				}
			}
		}
	}
}

TStrongPtr<DataChannelInterface> FGstPeerConnection::CreateDataChannel(const std::string& Label, const DataChannelInit* Init)
{
	TStrongPtr<DataChannelInterface> Result;
	OnSignaling([&] {
		if (bClosed || !Init || !Init->negotiated || Init->id < 0 || Init->id > 1023)
		{
			return;
		}
		for (const TStrongPtr<FGstDataChannel>& Existing : Channels)
		{
			if (Existing->Id == Init->id)
			{
				return;
			}
		}
		DataChannelInit Effective = *Init;
		if (!Effective.reliable && !Effective.maxRetransmits && !Effective.maxRetransmitTime)
		{
			Effective.maxRetransmits = 0;
		}
		Init = &Effective;
		GstStructure* Options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
			Init->ordered ? TRUE : FALSE, "negotiated", G_TYPE_BOOLEAN, TRUE, "id", G_TYPE_INT, Init->id, nullptr);
		if (Init->maxRetransmits)
		{
			gst_structure_set(Options, "max-retransmits", G_TYPE_INT, *Init->maxRetransmits, nullptr);
		}
		if (Init->maxRetransmitTime)
		{
			gst_structure_set(Options, "max-packet-lifetime", G_TYPE_INT, *Init->maxRetransmitTime, nullptr);
		}
		if (!Init->protocol.empty())
		{
			gst_structure_set(Options, "protocol", G_TYPE_STRING, Init->protocol.c_str(), nullptr);
		}
		GstWebRTCDataChannel* Channel = nullptr;
		g_signal_emit_by_name(WebRtc, "create-data-channel", Label.c_str(), Options, &Channel);
		gst_structure_free(Options);
		if (!Channel)
		{
			return;
		}
		TStrongPtr<FGstDataChannel> Wrapper = MakeStrong<FGstDataChannel>(Context, Channel, Label, *Init);
		Wrapper->Connect(TWeakRef<FGstDataChannel>(Wrapper));
		Channels.push_back(Wrapper);
		Result = Wrapper;
	});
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

void FGstPeerConnection::CreateOffer(TStrongPtr<CreateSessionDescriptionObserver> DescriptionObserver,
	const RTCOfferAnswerOptions& Options)
{
	OnSignaling([&] {
		if (bClosed)
		{
			Signaling->PostTask([DescriptionObserver] {
				DescriptionObserver->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
			});
			return;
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
			Signaling->PostTask([DescriptionObserver] {
				DescriptionObserver->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "the connection is closed"));
			});
			return;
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
		auto Fail = [this, DescriptionObserver](RTCError Error) {
			Signaling->PostTask([DescriptionObserver, Error] { DescriptionObserver->OnFailure(Error); });
		};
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
		auto Fail = [this, DescriptionObserver](RTCError Error) {
			Signaling->PostTask([DescriptionObserver, Error] { DescriptionObserver->OnFailure(Error); });
		};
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

void FGstPeerConnection::AddIceCandidate(std::unique_ptr<IceCandidateInterface> Candidate, TCallable<void(RTCError)> Callback)
{
	std::shared_ptr<IceCandidateInterface> Shared(std::move(Candidate));
	auto Done = std::make_shared<TCallable<void(RTCError)>>(std::move(Callback));
	OnSignaling([&] {
		RTCError Result;
		std::string Line;
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
		}
		else if (!Shared || !Shared->ToString(&Line) || !ParseCandidateLine(Line) || Shared->sdp_mline_index() < 0)
		{
			Result = RTCError(RTCErrorType::INVALID_PARAMETER, "not a candidate");
		}
		else if (ParseCandidateLine(Line)->protocol != "udp")
		{
			// TCP candidates are off: accepted and ignored, as a peer may still offer them.
		}
		else if (IsStreamReplaced())
		{
			AddReplacedStreamCandidate(Line);
		}
		else
		{
			g_signal_emit_by_name(WebRtc, "add-ice-candidate", static_cast<guint>(Shared->sdp_mline_index()), Line.c_str());
		}
		Signaling->PostTask([Done, Result] {
			if (Done->IsSet())
			{
				Done->Invoke(Result);
			}
		});
	});
}

void FGstPeerConnection::RestartIce()
{
	OnSignaling([&] {
		if (!bClosed)
		{
			bIceRestartPending = true;
		}
	});
}

PeerConnectionInterface::RTCConfiguration FGstPeerConnection::GetConfiguration()
{
	RTCConfiguration Result;
	OnSignaling([&] { Result = Configuration; });
	return Result;
}

RTCError FGstPeerConnection::SetConfiguration(const RTCConfiguration& NewConfiguration)
{
	RTCError Result;
	OnSignaling([&] {
		if (bClosed)
		{
			Result = RTCError(RTCErrorType::INVALID_STATE, "the connection is closed");
			return;
		}
		Configuration = NewConfiguration;
		Context->MaxUnreadBytes.store(Configuration.max_unread_bytes.value_or(DefaultMaxUnreadBytes));
		ApplyConfiguration();
	});
	return Result;
}

PeerConnectionInterface::SignalingState FGstPeerConnection::signaling_state()
{
	SignalingState Result = kClosed;
	OnSignaling([&] { Result = bClosed ? kClosed : Signaling_; });
	return Result;
}

PeerConnectionInterface::IceConnectionState FGstPeerConnection::ice_connection_state()
{
	return standardized_ice_connection_state();
}

PeerConnectionInterface::IceConnectionState FGstPeerConnection::standardized_ice_connection_state()
{
	IceConnectionState Result = kIceConnectionClosed;
	OnSignaling([&] { Result = ReportedIce; });
	return Result;
}

PeerConnectionInterface::PeerConnectionState FGstPeerConnection::peer_connection_state()
{
	PeerConnectionState Result = PeerConnectionState::kClosed;
	OnSignaling([&] { Result = ReportedConnection; });
	return Result;
}

PeerConnectionInterface::IceGatheringState FGstPeerConnection::ice_gathering_state()
{
	IceGatheringState Result = kIceGatheringComplete;
	OnSignaling([&] { Result = Gathering; });
	return Result;
}

std::string FGstPeerConnection::GetRemoteCertificatePem()
{
	std::string Result;
	OnSignaling([&] {
		if (bVerified)
		{
			std::lock_guard Lock(Context->Mutex);
			Result = Context->PeerCertificatePem;
		}
	});
	return Result;
}

void FGstPeerConnection::Close()
{
	OnSignaling([&] {
		if (bClosed)
		{
			return;
		}
		bClosed = true;
		EventLog = nullptr;
		Context->Owner = nullptr;
		Context->Detach();
		if (Context->Voice)
		{
			Context->Voice->Close();
		}
		Context->Video->Close();
		if (NetworkManager && NetworkListenerId)
		{
			NetworkManager->RemoveListener(NetworkListenerId);
		}
		GstRuntime::UnregisterConnection(RuntimeId);
		for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
		{
			Channel->Detach();
		}
		Channels.clear();
		std::map<uint64, TStrongPtr<RTCStatsCollectorCallback>> Unanswered;
		Unanswered.swap(PendingStats);
		for (const auto& [Request, Callback] : Unanswered)
		{
			DeliverStatsLater(Signaling, Callback, EmptyStatsReport());
		}
		HeldEvents.clear();
		WaitingForCertificate.clear();
		ReportedIce = kIceConnectionClosed;
		ReportedConnection = PeerConnectionState::kClosed;
		Signaling_ = kClosed;
		if (Agent)
		{
			for (const gulong Handler : AgentHandlers)
			{
				g_signal_handler_disconnect(Agent, Handler);
			}
			AgentHandlers.clear();
		}
		DrainBus();
		if (Pipeline)
		{
			// Here, on our thread and never inside a GStreamer callback: stopping joins
			// webrtcbin's and libnice's threads.
			const GstStateChangeReturn Stopped = StopPipeline(Pipeline);
			if (Stopped == GST_STATE_CHANGE_FAILURE)
			{
				LogMessage::Log(LS_WARNING, "The pipeline did not stop cleanly");
			}
		}
		if (Agent)
		{
			g_object_unref(Agent);
			Agent = nullptr;
		}
		if (Ice)
		{
			gst_object_unref(Ice);
			Ice = nullptr;
		}
		if (Pipeline)
		{
			gst_object_unref(Pipeline);
			Pipeline = nullptr;
			WebRtc = nullptr;
		}
		// The pipeline has stopped: nothing of this connection logs any more.
		for (const std::string& Secret : LogSecrets)
		{
			RemoveRtcLogSecret(Secret);
		}
		LogSecrets.clear();
	});
}

void FGstPeerConnection::GetStats(TStrongPtr<RTCStatsCollectorCallback> Callback)
{
	if (!Callback)
	{
		return;
	}
	const bool bPosted = Signaling->PostTask([Weak = Self, Callback] {
		TStrongPtr<FGstPeerConnection> Connection = Weak.Acquire();
		if (!Connection || Connection->bClosed || !Connection->WebRtc)
		{
			Callback->OnStatsDelivered(EmptyStatsReport());
			return;
		}
		const uint64 Request = ++Connection->NextStatsRequest;
		Connection->PendingStats.emplace(Request, Callback);
		GstPromise* Promise = NewPromise(Connection->Context, [Request](FGstPeerConnection& Open, const FPromiseRef& Reply) {
			Open.FinishStats(Request, Reply);
		});
		g_signal_emit_by_name(Connection->WebRtc, "get-stats", nullptr, Promise);
		gst_promise_unref(Promise);
	});
	if (!bPosted)
	{
		Callback->OnStatsDelivered(EmptyStatsReport());
	}
}

void FGstPeerConnection::FinishStats(uint64 Request, const FPromiseRef& Reply)
{
	const auto Found = PendingStats.find(Request);
	if (Found == PendingStats.end())
	{
		return;
	}
	const TStrongPtr<RTCStatsCollectorCallback> Callback = std::move(Found->second);
	PendingStats.erase(Found);
	const GstStructure* Stats = gst_promise_wait(Reply.Get()) == GST_PROMISE_RESULT_REPLIED ? gst_promise_get_reply(Reply.Get()) : nullptr;
	Callback->OnStatsDelivered(MakeStatsReport(ReadWebRtcBinStats(Stats), StatsFacts(), g_get_real_time()));
}

FStatsFacts FGstPeerConnection::StatsFacts() const
{
	FStatsFacts Facts;
	if (Context->Voice)
	{
		Facts.Tracks = Context->Voice->StatsTracks(LocalStreamIds);
	}
	if (Context->Video)
	{
		const std::vector<FStatsTrack> Video = Context->Video->StatsTracks(LocalVideoStreamIds);
		Facts.Tracks.insert(Facts.Tracks.end(), Video.begin(), Video.end());
	}
	Facts.SelectedPair = SelectedPair;
	Facts.LocalRelayProtocol = SelectedRelayProtocol;
	for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
	{
		Facts.DataChannels.push_back(Channel->StatsFacts());
	}
	Facts.LocalSdp = LocalSdp;
	Facts.RemoteSdp = RemoteSdpText;
	return Facts;
}

void FGstPeerConnection::KeepOutOfLogs(const std::string& Secret)
{
	if (Secret.empty() || std::find(LogSecrets.begin(), LogSecrets.end(), Secret) != LogSecrets.end())
	{
		return;
	}
	LogSecrets.push_back(Secret);
	AddRtcLogSecret(Secret);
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

void FGstPeerConnection::HandleGatheringState(GstWebRTCICEGatheringState State)
{
	const IceGatheringState NewState = State == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE ? kIceGatheringComplete
		: State == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING								? kIceGatheringGathering
																						: kIceGatheringNew;
	if (NewState != Gathering)
	{
		Gathering = NewState;
		if (NewState == kIceGatheringGathering)
		{
			bRelayGathered = false;
		}
		else if (NewState == kIceGatheringComplete)
		{
			ReportTurnServersWithoutCandidate();
		}
		Observer->OnIceGatheringChange(NewState);
	}
}

void FGstPeerConnection::ReportTurnServersWithoutCandidate()
{
	if (bRelayGathered)
	{
		return;
	}
	std::vector<std::string> TurnUrls;
	for (const IceServer& Server : Configuration.servers)
	{
		for (const std::string& Url : Server.urls)
		{
			if (Url.rfind("turn:", 0) == 0 || Url.rfind("turns:", 0) == 0)
			{
				TurnUrls.push_back(Url);
			}
		}
	}
	// libnice names no server when an allocation fails: with no relayed candidate at all, every
	// TURN server failed. The caller tells a dead relay from a slow peer by this.
	for (const std::string& Url : TurnUrls)
	{
		LogMessage::Log(LS_WARNING, "The TURN server " + RedactRtcLogLine(Url) +
				" gave no relayed candidate: it did not answer or refused the allocation");
		Observer->OnIceCandidateError(std::string(), 0, Url, 701, "the TURN server did not answer or refused the allocation");
	}
}

void FGstPeerConnection::HandleIceState(GstWebRTCICEConnectionState State)
{
	const bool bWasConnected = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
	RawIce = State;
	const bool bConnected = State == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		State == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
	if (bConnected && !bWasConnected)
	{
		// The silence clock starts when the pair is first usable.
		if (Context->LastReceiveNs.load() == 0)
		{
			Context->LastReceiveNs.store(NowNs());
		}
	}
	UpdateIceState();
}

void FGstPeerConnection::BeginRestartChecks()
{
	if (ReportedIce != kIceConnectionDisconnected || bClosed)
	{
		return;
	}
	bRestartChecking = true;
	RestartNs = NowNs();
	ReportIce(kIceConnectionChecking);
}

void FGstPeerConnection::UpdateIceState()
{
	IceConnectionState NewState = ReportedIce;
	if (bRefused || bConsentLost || Context->bUnreadOverflow.load())
	{
		NewState = kIceConnectionFailed;
	}
	else if (bRestartChecking)
	{
		const bool bUsable = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING || RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
			RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
		if (RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
		{
			bRestartChecking = false;
			NewState = kIceConnectionFailed;
		}
		else if (bVerified && bUsable && Context->LastReceiveNs.load() > RestartNs)
		{
			bRestartChecking = false;
			bSilent = false;
			NewState = kIceConnectionConnected;
		}
		else
		{
			NewState = kIceConnectionChecking;
		}
	}
	else
	{
		switch (RawIce)
		{
		case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
			NewState = kIceConnectionNew;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
			// libnice goes back to checking while a restarted stream finds its pair again; a
			// connection that was up stays up (or silent) meanwhile, as the data path still runs.
			NewState = (ReportedIce == kIceConnectionConnected || ReportedIce == kIceConnectionDisconnected)
				? (bSilent ? kIceConnectionDisconnected : kIceConnectionConnected)
				: kIceConnectionChecking;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
		case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
			// No connected state before the peer's certificate matched its fingerprint.
			NewState = !bVerified ? kIceConnectionChecking : bSilent ? kIceConnectionDisconnected : kIceConnectionConnected;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
			NewState = kIceConnectionFailed;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
			NewState = kIceConnectionDisconnected;
			break;
		case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
			NewState = kIceConnectionClosed;
			break;
		}
	}
	ReportIce(NewState);
}

void FGstPeerConnection::ReportIce(IceConnectionState State)
{
	if (State == ReportedIce || bClosed)
	{
		return;
	}
	ReportedIce = State;
	Observer->OnIceConnectionChange(State);
	Observer->OnStandardizedIceConnectionChange(State);
	PeerConnectionState Connection = ReportedConnection;
	switch (State)
	{
	case kIceConnectionNew:
		Connection = PeerConnectionState::kNew;
		break;
	case kIceConnectionChecking:
		Connection = PeerConnectionState::kConnecting;
		break;
	case kIceConnectionConnected:
	case kIceConnectionCompleted:
		Connection = PeerConnectionState::kConnected;
		break;
	case kIceConnectionFailed:
		Connection = PeerConnectionState::kFailed;
		break;
	case kIceConnectionDisconnected:
		Connection = PeerConnectionState::kDisconnected;
		break;
	default:
		Connection = PeerConnectionState::kClosed;
		break;
	}
	if (Connection != ReportedConnection)
	{
		ReportedConnection = Connection;
		Observer->OnConnectionChange(Connection);
	}
}

void FGstPeerConnection::ScheduleMonitor()
{
	const int Timeout = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
	const uint32 Interval = static_cast<uint32>(std::clamp(Timeout / 5, 10, 500));
	std::weak_ptr<FGstContext> Weak = Context;
	Signaling->PostDelayedTask([Weak] {
		if (std::shared_ptr<FGstContext> Shared = Weak.lock())
		{
			if (Shared->Owner)
			{
				Shared->Owner->MonitorTick();
			}
		}
	}, Interval);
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

void FGstPeerConnection::MonitorTick()
{
	if (bClosed)
	{
		return;
	}
	DrainBus();
	if (NetworkManager && NetworkManager->GetPollIntervalMs() != 0)
	{
		NetworkManager->CheckAddresses();
	}
	const bool bConnected = RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
		RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED || RawIce == GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING;
	if (bVerified && bConnected && !bConsentLost)
	{
		HearSelectedPair();
		const int64 Last = Context->LastReceiveNs.load();
		const int64 SilentMs = Last > 0 ? (NowNs() - Last) / 1000000 : 0;
		const int Receiving = Configuration.receiving_timeout.value_or(DefaultReceivingTimeoutMs);
		const int Inactive = Configuration.ice_inactive_timeout.value_or(DefaultInactiveTimeoutMs);
		if (SilentMs > Inactive)
		{
			LogMessage::Log(LS_WARNING, "ICE consent lost: nothing received on the selected pair");
			bConsentLost = true;
		}
		bSilent = SilentMs > Receiving;
		UpdateIceState();
		SendConsentCheck(Receiving);
	}
	ScheduleMonitor();
}

void FGstPeerConnection::HearSelectedPair()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0 || Context->bReceiveCut.load())
	{
		return;
	}
	const int64 Heard = LastSelectedPairPacketNs(Agent, Stream);
	int64 Last = Context->LastReceiveNs.load();
	while (Heard > Last && !Context->LastReceiveNs.compare_exchange_weak(Last, Heard))
	{
	}
}

void FGstPeerConnection::SendConsentCheck(int ReceivingTimeoutMs)
{
	const int64 Now = NowNs();
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0 || RemoteUfrag.empty() || RemotePwd.empty() ||
		(Now - LastConsentCheckNs) / 1000000 < std::min(ReceivingTimeoutMs / 3, 500))
	{
		return;
	}
	FConsentCredentials Credentials;
	gchar* Ufrag = nullptr;
	gchar* Pwd = nullptr;
	if (nice_agent_get_local_credentials(Agent, Stream, &Ufrag, &Pwd) && Ufrag)
	{
		Credentials.LocalUfrag = Ufrag;
	}
	g_free(Ufrag);
	g_free(Pwd);
	if (Credentials.LocalUfrag.empty())
	{
		return;
	}
	gboolean bControlling = FALSE;
	g_object_get(Agent, "controlling-mode", &bControlling, nullptr);
	Credentials.RemoteUfrag = RemoteUfrag;
	Credentials.RemotePwd = RemotePwd;
	Credentials.bControlling = bControlling;
	Credentials.TieBreaker = ConsentTieBreaker;
	const std::vector<uint8> Request = MakeConsentRequest(Credentials);
	nice_agent_send(Agent, Stream, NICE_COMPONENT_TYPE_RTP, static_cast<guint>(Request.size()), reinterpret_cast<const gchar*>(Request.data()));
	LastConsentCheckNs = Now;
}

void FGstPeerConnection::HandleLocalCandidate(uint32 MLineIndex, const std::string& Line)
{
	if (Line.empty())
	{
		return;
	}
	const std::optional<Candidate> Parsed = ParseCandidateLine(Line);
	if (!Parsed || Parsed->protocol != "udp")
	{
		return;
	}
	bRelayGathered |= Parsed->type == "relay";
	const std::string Text = Line.rfind("a=", 0) == 0 ? Line.substr(2) : Line;
	const IceCandidateInterface Candidate(MidOfMLine(MLineIndex), static_cast<int>(MLineIndex), Text);
	Observer->OnIceCandidate(&Candidate);
}

std::string FGstPeerConnection::WithStreamCredentials(const std::string& Sdp) const
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return Sdp;
	}
	gchar* Ufrag = nullptr;
	gchar* Pwd = nullptr;
	std::string Result = Sdp;
	if (nice_agent_get_local_credentials(Agent, Stream, &Ufrag, &Pwd) && Ufrag && Pwd)
	{
		Result = ReplaceIceCredentials(Sdp, Ufrag, Pwd);
	}
	g_free(Ufrag);
	g_free(Pwd);
	return Result;
}

void FGstPeerConnection::ReemitLocalCandidates()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return;
	}
	GSList* Candidates = nice_agent_get_local_candidates(Agent, Stream, 1);
	for (GSList* Item = Candidates; Item; Item = Item->next)
	{
		auto* Nice = static_cast<NiceCandidate*>(Item->data);
		gchar* Line = nice_agent_generate_local_candidate_sdp(Agent, Nice);
		if (Line)
		{
			HandleLocalCandidate(0, Line);
		}
		g_free(Line);
	}
	g_slist_free_full(Candidates, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

std::string FGstPeerConnection::MidOfMLine(uint32 MLineIndex) const
{
	uint32 Index = 0;
	bool bInMedia = false;
	size_t Start = 0;
	while (Start < LocalSdp.size())
	{
		size_t End = LocalSdp.find('\n', Start);
		if (End == std::string::npos)
		{
			End = LocalSdp.size();
		}
		std::string Line = LocalSdp.substr(Start, End - Start);
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.pop_back();
		}
		if (Line.rfind("m=", 0) == 0)
		{
			if (bInMedia)
			{
				++Index;
			}
			bInMedia = true;
		}
		else if (bInMedia && Index == MLineIndex && Line.rfind("a=mid:", 0) == 0)
		{
			return Line.substr(6);
		}
		Start = End + 1;
	}
	return std::to_string(MLineIndex);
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

void FGstPeerConnection::HandleSelectedPair(const CandidatePair& Pair, const std::string& LocalRelayProtocol)
{
	SelectedPair = Pair;
	SelectedRelayProtocol = LocalRelayProtocol;
	CandidatePairChangeEvent Event;
	Event.selected_candidate_pair = Pair;
	Event.reason = "selected";
	Observer->OnIceSelectedCandidatePairChanged(Event);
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

bool FGstPeerConnection::AdoptAddresses(const std::vector<std::string>& NewAddresses)
{
	if (NewAddresses == Addresses)
	{
		return false;
	}
	for (const std::string& Address : NewAddresses)
	{
		// libnice keeps every address it was given; one that went away fails to bind and is
		// skipped when a stream gathers.
		if (std::find(AgentAddresses.begin(), AgentAddresses.end(), Address) == AgentAddresses.end())
		{
			gboolean bAdded = FALSE;
			g_signal_emit_by_name(Ice, "add-local-ip-address", Address.c_str(), &bAdded);
			AgentAddresses.push_back(Address);
		}
	}
	Addresses = NewAddresses;
	return true;
}

void FGstPeerConnection::HandleUnreadOverflow()
{
	LogMessage::Log(LS_ERROR, "The peer sent more than " + std::to_string(Context->MaxUnreadBytes.load()) +
			" bytes of data-channel messages not yet handed over; the connection stops receiving and fails");
	// Closed on this side only: the connection fails, and its owner closes it. A stream reset sent
	// now would not be read by the peer any sooner than the close of the whole connection.
	for (const TStrongPtr<FGstDataChannel>& Channel : Channels)
	{
		Channel->SetState(DataChannelInterface::kClosed);
	}
	UpdateIceState();
}

void FGstPeerConnection::HandleAddressesChanged()
{
	if (!AdoptAddresses(NetworkManager ? NetworkManager->GetAddresses() : std::vector<std::string>()))
	{
		return;
	}
	LogMessage::Log(LS_INFO, "The local addresses changed; renegotiation needed");
	Observer->OnRenegotiationNeeded();
}

bool FGstPeerConnection::IsStreamReplaced() const
{
	const uint32 Bin = Context->BinStreamId.load();
	return Bin != 0 && Context->NiceStreamId.load() != Bin;
}

bool FGstPeerConnection::RestartStream()
{
	const guint Stream = Context->NiceStreamId.load();
	if (!Agent || Stream == 0)
	{
		return false;
	}
	if (NetworkManager)
	{
		AdoptAddresses(NetworkManager->GetAddresses());
	}
	if (Addresses != GatheredAddresses && !Addresses.empty())
	{
		FNiceStreamSettings Settings;
		if (Allocator)
		{
			Settings.MinPort = Allocator->min_port();
			Settings.MaxPort = Allocator->max_port();
		}
		Settings.Servers = Configuration.servers;
		const guint Replacement = ReplaceNiceStream(WebRtc, Agent, Stream, Settings);
		if (Replacement != 0)
		{
			Context->NiceStreamId.store(Replacement);
			GatheredAddresses = Addresses;
			bGatherPending = true;
			bReemitAfterLocal = false;
			StreamRemoteUfrag.clear();
			HeldRemoteCandidates.clear();
			LogMessage::Log(LS_INFO, "The local addresses changed; ICE gathers again on a new stream");
			BeginRestartChecks();
			return true;
		}
		LogMessage::Log(LS_WARNING, "No new ICE stream could replace ours; restarting it on the addresses it has");
	}
	if (!nice_agent_restart_stream(Agent, Stream))
	{
		return false;
	}
	bReemitAfterLocal = true;
	BeginRestartChecks();
	return true;
}

void FGstPeerConnection::SetReplacedStreamCredentials(const std::string& Sdp)
{
	const std::string Ufrag = FindIceUfrag(Sdp);
	if (!IsStreamReplaced() || Ufrag.empty() || Ufrag == StreamRemoteUfrag)
	{
		return;
	}
	const std::string Pwd = FindIcePwd(Sdp);
	if (!nice_agent_set_remote_credentials(Agent, Context->NiceStreamId.load(), Ufrag.c_str(), Pwd.c_str()))
	{
		return;
	}
	StreamRemoteUfrag = Ufrag;
	std::vector<std::string> Held;
	Held.swap(HeldRemoteCandidates);
	for (const std::string& Line : Held)
	{
		AddReplacedStreamCandidate(Line);
	}
}

void FGstPeerConnection::AddReplacedStreamCandidate(const std::string& Line)
{
	if (StreamRemoteUfrag.empty())
	{
		HeldRemoteCandidates.push_back(Line);
		return;
	}
	const guint Stream = Context->NiceStreamId.load();
	const std::string Attribute = Line.rfind("a=", 0) == 0 ? Line : "a=" + Line;
	NiceCandidate* Parsed = nice_agent_parse_remote_candidate_sdp(Agent, Stream, Attribute.c_str());
	if (!Parsed)
	{
		return;
	}
	GSList* List = g_slist_append(nullptr, Parsed);
	nice_agent_set_remote_candidates(Agent, Stream, Parsed->component_id, List);
	g_slist_free_full(List, reinterpret_cast<GDestroyNotify>(&nice_candidate_free));
}

void FGstPeerConnection::GatherReplacedStream()
{
	if (!bGatherPending || !Agent)
	{
		return;
	}
	bGatherPending = false;
	if (!nice_agent_gather_candidates(Agent, Context->NiceStreamId.load()))
	{
		LogMessage::Log(LS_WARNING, "The new ICE stream found no local address to gather on");
	}
}

void FGstPeerConnection::HandleReplacedStreamCandidate(uint32 Stream, const std::string& Line)
{
	if (Stream == Context->NiceStreamId.load())
	{
		HandleLocalCandidate(0, Line);
	}
}

namespace
{
class FGstPeerConnectionFactory final : public PeerConnectionFactoryInterface
{
public:
	explicit FGstPeerConnectionFactory(PeerConnectionFactoryDependencies InDependencies)
		: Dependencies(InDependencies)
		, Voice(Dependencies.audio_device_module
				  ? std::make_shared<FVoiceEngine>(Dependencies.audio_device_module, Dependencies.audio_processing,
						Dependencies.audio_encoder_factory, Dependencies.audio_decoder_factory)
				  : nullptr)
	{
	}

	TStrongPtr<AudioSourceInterface> CreateAudioSource(const AudioOptions& Options) override
	{
		return Voice ? TStrongPtr<AudioSourceInterface>(MakeStrong<FLocalAudioSource>(Options)) : nullptr;
	}

	TStrongPtr<AudioTrackInterface> CreateAudioTrack(const std::string& Id, AudioSourceInterface* Source) override
	{
		return Voice && Source ? TStrongPtr<AudioTrackInterface>(MakeStrong<FLocalAudioTrack>(Id, Voice->ProcessingFor(Source->options())))
							   : nullptr;
	}

	TStrongPtr<VideoTrackInterface> CreateVideoTrack(const std::string& Id, TStrongPtr<VideoTrackSourceInterface> Source) override
	{
		return Source ? TStrongPtr<VideoTrackInterface>(MakeStrong<FLocalVideoTrack>(Id, std::move(Source))) : nullptr;
	}

	std::vector<std::string> GetSupportedVideoCodecs() const override { return SupportedVideoCodecs(); }

	TStrongPtr<PeerConnectionInterface> CreatePeerConnection(const PeerConnectionInterface::RTCConfiguration& Configuration,
		std::unique_ptr<BasicPortAllocator> Allocator, std::unique_ptr<RTCCertificateGeneratorInterface> Generator,
		PeerConnectionObserver* Observer) override
	{
		if (!Observer || Configuration.enable_dtls_srtp == false ||
			Configuration.sdp_semantics != PeerConnectionInterface::SdpSemantics::kPlanB)
		{
			return nullptr;
		}
		for (const PeerConnectionInterface::IceServer& Server : Configuration.servers)
		{
			if (Server.urls.empty())
			{
				return nullptr;
			}
			for (const std::string& Url : Server.urls)
			{
				if (Url.rfind("stun:", 0) != 0 && Url.rfind("stuns:", 0) != 0 && Url.rfind("turn:", 0) != 0 &&
					Url.rfind("turns:", 0) != 0)
				{
					return nullptr;
				}
			}
		}
		TStrongPtr<PeerConnectionInterface> Result;
		auto Shared = std::make_shared<std::tuple<std::unique_ptr<BasicPortAllocator>, std::unique_ptr<RTCCertificateGeneratorInterface>>>(
			std::move(Allocator), std::move(Generator));
		auto Create = [&] {
			TStrongPtr<FGstPeerConnection> Connection = MakeStrong<FGstPeerConnection>(Dependencies.signaling_thread,
				DefaultNetworkManager, Configuration, std::move(std::get<0>(*Shared)), std::move(std::get<1>(*Shared)), Observer);
			if (Voice)
			{
				Connection->AttachVoice(Voice);
			}
			Connection->AttachVideo();
			if (Connection->Initialize(TWeakRef<FGstPeerConnection>(Connection)))
			{
				Result = Connection;
			}
		};
		if (Dependencies.signaling_thread->IsCurrent())
		{
			Create();
		}
		else
		{
			Dependencies.signaling_thread->BlockingCall(Create);
		}
		return Result;
	}

	void SetOptions(const Options& InOptions) override { FactoryOptions = InOptions; }

	PeerConnectionFactoryDependencies Dependencies;
	std::shared_ptr<FVoiceEngine> Voice;
	Options FactoryOptions;
	// For connections made without an allocator: every address but loopback.
	std::shared_ptr<BasicNetworkManager> DefaultNetworkManager = std::make_shared<BasicNetworkManager>();
};
} // namespace

TStrongPtr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies Dependencies)
{
	if (!Dependencies.network_thread || !Dependencies.worker_thread || !Dependencies.signaling_thread)
	{
		return nullptr;
	}
	if (!GstRuntime::Start())
	{
		return nullptr;
	}
	return MakeStrong<FGstPeerConnectionFactory>(Dependencies);
}

void ShutdownRuntime()
{
	GstRuntime::Shutdown();
}

int32 GetLivePipelineCount()
{
	return GstRuntime::GetLiveConnectionCount();
}

void SetReceiveBlockedForTesting(PeerConnectionInterface* Connection, bool bBlocked)
{
	auto* Gst = static_cast<FGstPeerConnection*>(Connection);
	Gst->Context->bReceiveCut.store(bBlocked);
}

void SetSendHeldForTesting(DataChannelInterface* Channel, bool bHeld, uint64 Backlog)
{
	static_cast<FGstDataChannel*>(Channel)->HoldSends(bHeld, Backlog);
}

uint64 GetPeakUnreadBytesForTesting(PeerConnectionInterface* Connection)
{
	return static_cast<FGstPeerConnection*>(Connection)->Context->PeakUnreadBytes.load();
}

int32 CountGStreamerThreadsForTesting()
{
	// GStreamer's and libnice's threads by the names they give themselves.
	int32 Count = 0;
	DIR* Tasks = opendir("/proc/self/task");
	if (!Tasks)
	{
		return -1;
	}
	while (dirent* Entry = readdir(Tasks))
	{
		if (Entry->d_name[0] == '.')
		{
			continue;
		}
		const std::string Path = std::string("/proc/self/task/") + Entry->d_name + "/comm";
		FILE* File = std::fopen(Path.c_str(), "r");
		if (!File)
		{
			continue;
		}
		char Name[64] = {};
		if (std::fgets(Name, sizeof(Name), File))
		{
			const std::string Text = Name;
			if (Text.find("webrtc") != std::string::npos || Text.find("nice") != std::string::npos ||
				Text.find("sctp") != std::string::npos || Text.find("dtls") != std::string::npos ||
				Text.find("gst") != std::string::npos || Text.find(":src") != std::string::npos ||
				Text.find(":sink") != std::string::npos || Text.find("pool") != std::string::npos)
			{
				++Count;
			}
		}
		std::fclose(File);
	}
	closedir(Tasks);
	return Count;
}

bool WaitForNoGStreamerThreadForTesting(double Seconds)
{
	// The kernel tells no one when it has taken a thread down: the list is read again until empty.
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
	while (CountGStreamerThreadsForTesting() != 0)
	{
		if (std::chrono::steady_clock::now() > Deadline)
		{
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}
} // namespace LibRtc
