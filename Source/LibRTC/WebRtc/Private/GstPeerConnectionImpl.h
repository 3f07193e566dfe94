// The peer connection over one webrtcbin pipeline (GstPeerConnection.h says who owns what and which
// thread touches it). Its sources are split by concern: the pipeline, its signals and the local
// tracks (GstPeerConnectionPipeline.cpp); offers, answers and descriptions
// (GstPeerConnectionNegotiation.cpp); ICE configuration, candidates and states
// (GstPeerConnectionIce.cpp); consent, address changes and the ICE stream that replaces
// webrtcbin's (GstPeerConnectionConsent.cpp); the data channels (GstDataChannel.cpp); the object's
// life, its statistics and its close (GstPeerConnection.cpp); the factory
// (GstPeerConnectionFactory.cpp).
#pragma once

#include "GstConnectionShared.h"
#include "GstPeerConnection.h"
#include "GstPeerConnectionStats.h"
#include "RtcVideoEngine.h"
#include "RtcVoiceEngine.h"

#include "GstIncludes.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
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
	// Before Initialize: the connection carries video in Formats, decoded by Decoders' decoders.
	void AttachVideo(TStrongPtr<VideoDecoderFactory> Decoders, std::vector<SdpVideoFormat> Formats);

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
	// Tells a description's observer of Error in a task of its own, never inside the call that
	// asked.
	template <typename TDescriptionObserver>
	void FailLater(const TStrongPtr<TDescriptionObserver>& DescriptionObserver, const RTCError& Error)
	{
		Signaling->PostTask([DescriptionObserver, Error] { DescriptionObserver->OnFailure(Error); });
	}
	// Adds a local track to the medium that carries it (none: the connection cannot carry it) and
	// keeps the stream ids it was added with.
	template <typename TMedia, typename TTrack>
	RTCError AddLocalTrack(TMedia* Media, const char* MissingMedium, TTrack Track, const std::vector<std::string>& StreamIds,
		std::vector<std::string>& KeptStreamIds);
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
	// Points the consent watch at the selected pair: its peek source into the context where
	// libnice reads the stream's socket (once per stream), the pair's socket and remote address
	// (when the pair changed).
	void WatchSelectedPair();
	void StopConsentWatch();
	// Takes the last datagram from the selected pair's remote end as the last one received.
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
	// The consent watch's source, null while none runs (no stream yet, or its context was not
	// found), the stream it watches, the pair it was last pointed at, and whether it reads that
	// pair's datagrams (a UDP socket of ours was found).
	GSource* ConsentSource = nullptr;
	guint WatchedStream = 0;
	bool bConsentWatchMissing = false;
	bool bPairWatched = false;
	bool bPairPeeked = false;
	NiceAddress WatchedLocal{};
	NiceAddress WatchedRemote{};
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
} // namespace LibRtc
