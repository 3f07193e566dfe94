// Peer connections and their factory: the WebRTC surface of the real-time layer, carried by
// GStreamer's webrtcbin. A factory is made once per set of threads (network, worker, signalling)
// and makes peer connections; each connection negotiates through offers and answers, trickles ICE
// candidates and carries negotiated data channels and Opus audio (or the formats of the audio
// codec factories the factory was given): a local audio track added to a
// connection is sent, every SSRC of the remote audio section becomes a remote track. VP8 video is
// carried the same way: a local video track's frames are encoded and sent, every SSRC of the remote
// video section becomes a remote video track handing decoded I420 frames to its sinks.
//
// Threads: every call of a factory, a connection or a data channel runs on the factory's
// signalling thread; a call made on another thread is carried there and waited for. Every
// observer callback and every completion is called on the signalling thread. The observer must
// outlive the connection's Close.
//
// Ownership: callers hold factories and connections by TStrongPtr. Close ends the connection's
// pipeline; releasing the last reference closes it too.
#pragma once

#include "AudioCodecs.h"
#include "AudioDeviceModule.h"
#include "AudioProcessing.h"
#include "CoreTypes.h"
#include "DataChannelInterface.h"
#include "MediaStreamInterface.h"
#include "NetworkManager.h"
#include "RTCStats.h"
#include "RtcCertificateGenerator.h"
#include "RtcTypes.h"
#include "VideoCodecs.h"
#include "VideoFrame.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
class Thread;

// Where a connection's event log goes; called on the signalling thread.
class RtcEventLogOutput
{
public:
	virtual ~RtcEventLogOutput() = default;
	virtual bool IsActive() const = 0;
	// False when the output takes no more.
	virtual bool Write(const std::string& Output) = 0;
};

class CreateSessionDescriptionObserver
{
public:
	virtual ~CreateSessionDescriptionObserver() = default;
	virtual void OnSuccess(std::unique_ptr<SessionDescriptionInterface> Description) = 0;
	virtual void OnFailure(RTCError Error) = 0;
};

class SetSessionDescriptionObserver
{
public:
	virtual ~SetSessionDescriptionObserver() = default;
	virtual void OnSuccess() = 0;
	virtual void OnFailure(RTCError Error) = 0;
};

// A remote track and the stream it belongs to: one per SSRC of the remote audio or video section.
class RtpReceiverInterface
{
public:
	virtual ~RtpReceiverInterface() = default;
	// The remote audio track; null for a video receiver.
	virtual TStrongPtr<AudioTrackInterface> track() const = 0;
	// The remote video track; null for an audio receiver.
	virtual TStrongPtr<VideoTrackInterface> video_track() const { return nullptr; }
	// The stream id its SSRC's msid names (the track's id).
	virtual std::vector<std::string> stream_ids() const = 0;
	virtual uint32 ssrc() const = 0;
};

class PeerConnectionInterface
{
public:
	enum SignalingState
	{
		kStable,
		kHaveLocalOffer,
		kHaveLocalPrAnswer,
		kHaveRemoteOffer,
		kHaveRemotePrAnswer,
		kClosed,
	};
	enum IceGatheringState
	{
		kIceGatheringNew,
		kIceGatheringGathering,
		kIceGatheringComplete,
	};
	enum IceConnectionState
	{
		kIceConnectionNew,
		kIceConnectionChecking,
		kIceConnectionConnected,
		kIceConnectionCompleted,
		kIceConnectionFailed,
		kIceConnectionDisconnected,
		kIceConnectionClosed,
		kIceConnectionMax,
	};
	enum class PeerConnectionState
	{
		kNew,
		kConnecting,
		kConnected,
		kDisconnected,
		kFailed,
		kClosed,
	};
	enum IceTransportsType
	{
		kNone,
		kRelay,
		kNoHost,
		kAll,
	};
	enum TcpCandidatePolicy
	{
		kTcpCandidatePolicyEnabled,
		kTcpCandidatePolicyDisabled,
	};

	// How media streams are laid out in a description. Plan B is what the layer carries: one
	// section per medium, its streams told apart by their a=ssrc lines (a receiver per SSRC).
	enum class SdpSemantics
	{
		kPlanB,
		kUnifiedPlan,
	};

	struct IceServer
	{
		// "stun:host:port" or "turn:host:port[?transport=udp|tcp]".
		std::vector<std::string> urls;
		std::string username;
		std::string password;
	};

	struct RTCConfiguration
	{
		std::vector<IceServer> servers;
		IceTransportsType type = kAll;
		// TCP candidates are not gathered whatever this says: the layer carries UDP only.
		TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyDisabled;
		// Milliseconds without any packet arriving on the selected pair, the peer's answers to
		// ICE consent checks (RFC 7675) and its own checks included, before ICE reports
		// disconnected (default 2500); a packet again reports connected. The connection sends a
		// consent check every third of this (at most every 500 ms), which every standard peer
		// answers, so that silence means a lost path, not a quiet peer.
		std::optional<int> receiving_timeout;
		// Milliseconds without any such packet before ICE reports failed (default 30000, the
		// consent expiry of RFC 7675). Failed is final.
		std::optional<int> ice_inactive_timeout;
		// Bytes of received data-channel messages the connection holds for its observers and
		// has not yet handed over (default 16 MiB; each message counts 64 bytes more than its
		// size). Past it the connection stops taking messages, reports its channels closed and
		// itself failed with an Error line: a peer cannot grow the process's memory without bound while
		// the signalling thread lags behind.
		std::optional<uint64> max_unread_bytes;
		// Media is always protected by DTLS-SRTP; false cannot be carried.
		std::optional<bool> enable_dtls_srtp;
		// kUnifiedPlan cannot be carried.
		SdpSemantics sdp_semantics = SdpSemantics::kPlanB;
	};

	struct RTCOfferAnswerOptions
	{
		int offer_to_receive_video = -1;
		int offer_to_receive_audio = -1;
		bool voice_activity_detection = true;
		bool ice_restart = false;
		bool use_rtp_mux = true;
		int num_simulcast_layers = 1;
	};

	virtual ~PeerConnectionInterface() = default;

	// A negotiated channel (Init.negotiated true, Init.id 0..1023); null otherwise, or when the
	// id is taken, or after Close.
	virtual TStrongPtr<DataChannelInterface> CreateDataChannel(const std::string& Label, const DataChannelInit* Init) = 0;

	// Sends Track (a local audio track of the factory this connection came from) from the next
	// negotiation on; it starts sending once the local description naming its SSRC is applied.
	// One audio track per connection: INVALID_STATE for a second one or after Close,
	// INVALID_PARAMETER for a track not made by the factory.
	virtual RTCError AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds)
	{
		(void)Track, (void)StreamIds;
		return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "audio is not carried");
	}
	// Sends Track (a local video track of the factory this connection came from) as VP8 from the
	// next negotiation on; its frames are sent once the local description naming its SSRC is
	// applied. One video track per connection, with the same errors as for audio.
	virtual RTCError AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds)
	{
		(void)Track, (void)StreamIds;
		return RTCError(RTCErrorType::UNSUPPORTED_OPERATION, "video is not carried");
	}
	// A receiver for every remote track still present.
	virtual std::vector<TStrongPtr<RtpReceiverInterface>> GetReceivers() { return {}; }

	virtual void CreateOffer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions& Options) = 0;
	virtual void CreateAnswer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions& Options) = 0;
	virtual void SetLocalDescription(TStrongPtr<SetSessionDescriptionObserver> Observer,
		std::unique_ptr<SessionDescriptionInterface> Description) = 0;
	// A description with a media section the connection cannot carry (audio without a device
	// module, anything but audio, video and data) fails with INVALID_PARAMETER.
	virtual void SetRemoteDescription(TStrongPtr<SetSessionDescriptionObserver> Observer,
		std::unique_ptr<SessionDescriptionInterface> Description) = 0;
	virtual void AddIceCandidate(std::unique_ptr<IceCandidateInterface> Candidate,
		TCallable<void(RTCError)> Callback) = 0;
	// The next offer restarts libnice's stream and carries its new ICE credentials, and the
	// stream's candidates are handed out again after that offer is set; the transport, DTLS and
	// SCTP stay as they are. A peer's offer with new credentials restarts ours the same way.
	// When the host's addresses are no longer those the stream gathered on, a new stream takes
	// its place instead and gathers on them once that negotiation has completed.
	virtual void RestartIce() = 0;
	virtual RTCConfiguration GetConfiguration() = 0;
	// Servers, transport policy and timeouts; INVALID_STATE after Close.
	virtual RTCError SetConfiguration(const RTCConfiguration& Configuration) = 0;

	virtual SignalingState signaling_state() = 0;
	virtual IceConnectionState ice_connection_state() = 0;
	virtual IceConnectionState standardized_ice_connection_state() = 0;
	virtual PeerConnectionState peer_connection_state() = 0;
	virtual IceGatheringState ice_gathering_state() = 0;
	// The peer's certificate (PEM) once it has matched the remote fingerprint; empty before. A
	// peer whose certificate does not match is refused inside the DTLS handshake: every packet is
	// dropped from then on, no channel opens, ICE reports failed.
	virtual std::string GetRemoteCertificatePem() = 0;

	// Delivers one report to Callback, always on the signalling thread and never inside this call:
	// webrtcbin's RTP, codec and transport statistics with what the connection knows itself (the
	// streams and tracks of its sender and receivers, the selected ICE pair and its candidates,
	// its data channels' message counts). A connection that is closed, or closes before the report
	// is ready, delivers an empty report. The connection holds Callback until it has delivered.
	virtual void GetStats(TStrongPtr<RTCStatsCollectorCallback> Callback) = 0;

	// Starts the connection's event log into Output (written every OutputPeriodMs). The layer
	// records no events: it holds the output until StopRtcEventLog or Close and writes nothing.
	// False with a null or inactive output, a log already running, or after Close.
	virtual bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> Output, int64 OutputPeriodMs)
	{
		(void)Output, (void)OutputPeriodMs;
		return false;
	}
	// Releases the output; nothing when no log runs.
	virtual void StopRtcEventLog() {}

	// Ends the connection: channels close, the pipeline stops, no observer call follows.
	virtual void Close() = 0;
};

class PeerConnectionObserver
{
public:
	virtual ~PeerConnectionObserver() = default;
	virtual void OnSignalingChange(PeerConnectionInterface::SignalingState NewState) = 0;
	// Negotiated channels only: never called.
	virtual void OnDataChannel(TStrongPtr<DataChannelInterface> Channel) { (void)Channel; }
	virtual void OnRenegotiationNeeded() {}
	virtual void OnIceConnectionChange(PeerConnectionInterface::IceConnectionState NewState) { (void)NewState; }
	virtual void OnStandardizedIceConnectionChange(PeerConnectionInterface::IceConnectionState NewState) { (void)NewState; }
	virtual void OnConnectionChange(PeerConnectionInterface::PeerConnectionState NewState) { (void)NewState; }
	virtual void OnIceGatheringChange(PeerConnectionInterface::IceGatheringState NewState) = 0;
	virtual void OnIceCandidate(const IceCandidateInterface* Candidate) = 0;
	virtual void OnIceCandidateError(const std::string& Address, int Port, const std::string& Url, int ErrorCode,
		const std::string& ErrorText)
	{
		(void)Address, (void)Port, (void)Url, (void)ErrorCode, (void)ErrorText;
	}
	virtual void OnIceSelectedCandidatePairChanged(const CandidatePairChangeEvent& Event) { (void)Event; }
	// A remote SSRC appeared (in a remote description, or first on the wire); its track may already
	// be handing blocks to sinks added from here.
	virtual void OnAddTrack(TStrongPtr<RtpReceiverInterface> Receiver, const std::vector<std::string>& StreamIds)
	{
		(void)Receiver, (void)StreamIds;
	}
	// A remote description no longer names the receiver's SSRC: its track hands out nothing more.
	virtual void OnRemoveTrack(TStrongPtr<RtpReceiverInterface> Receiver) { (void)Receiver; }
	// The stream of a remote track, just before its OnAddTrack and just after its OnRemoveTrack.
	virtual void OnAddStream(TStrongPtr<MediaStreamInterface> Stream) { (void)Stream; }
	virtual void OnRemoveStream(TStrongPtr<MediaStreamInterface> Stream) { (void)Stream; }
};

class PeerConnectionFactoryInterface
{
public:
	struct Options
	{
		struct FCryptoOptions
		{
			struct FSrtp
			{
				// Offer the AES-GCM SRTP suites. webrtcbin's DTLS-SRTP elements (GStreamer 1.22)
				// offer only SRTP_AES128_CM_SHA1_80, so this is taken and has no effect yet.
				bool enable_gcm_crypto_suites = false;
			} srtp;
		} crypto_options;
	};

	virtual ~PeerConnectionFactoryInterface() = default;
	// For the connections made afterwards.
	virtual void SetOptions(const Options& InOptions) { (void)InOptions; }
	// Null when the configuration cannot be carried (a TURN URL that is not "turn:"/"turns:", an
	// ICE server without a URL) or the pipeline cannot be made. Allocator and Generator may be
	// null (any address and port; a fresh certificate of the default lifetime).
	virtual TStrongPtr<PeerConnectionInterface> CreatePeerConnection(
		const PeerConnectionInterface::RTCConfiguration& Configuration, std::unique_ptr<BasicPortAllocator> Allocator,
		std::unique_ptr<RTCCertificateGeneratorInterface> Generator, PeerConnectionObserver* Observer) = 0;
	virtual TStrongPtr<AudioSourceInterface> CreateAudioSource(const AudioOptions& Options)
	{
		(void)Options;
		return nullptr;
	}
	// A local track (enabled) over Source; null without a source or a factory that carries audio.
	virtual TStrongPtr<AudioTrackInterface> CreateAudioTrack(const std::string& Id, AudioSourceInterface* Source)
	{
		(void)Id, (void)Source;
		return nullptr;
	}
	// A local video track (enabled) sending what Source hands its sinks; null without a source.
	virtual TStrongPtr<VideoTrackInterface> CreateVideoTrack(const std::string& Id, TStrongPtr<VideoTrackSourceInterface> Source)
	{
		(void)Id, (void)Source;
		return nullptr;
	}
	// The names of the video codecs its connections carry both ways ("VP8", "VP9", "H264"): those
	// of the formats both video factories list, each once, in the encoder factory's order.
	virtual std::vector<std::string> GetSupportedVideoCodecs() const { return {}; }
};

struct PeerConnectionFactoryDependencies
{
	Thread* network_thread = nullptr;
	Thread* worker_thread = nullptr;
	Thread* signaling_thread = nullptr;
	// Captures what local tracks send and plays the mix of remote tracks: the factory registers its
	// voice engine's transport with it and starts and stops recording and playout as tracks come
	// and go. Without one, audio is neither sent nor received (no track can be made).
	TStrongPtr<AudioDeviceModule> audio_device_module;
	// Runs on the capture of local tracks as their sources' options ask (AudioProcessing.h);
	// without one the capture is sent as it is.
	TStrongPtr<AudioProcessing> audio_processing;
	// The audio codecs connections carry in place of the layer's Opus, both or neither: an offer's
	// audio section lists the encoder factory's formats (1 or 2 channels at 8 to 192 kHz, each on a
	// dynamic payload type); an answer takes the first offered format both factories know. The
	// encoder gets 10 ms blocks of the capture at its format's rate and channels, and each packet
	// it gives is sent as one RTP packet; the decoder's samples reach remote tracks as Opus' do.
	TStrongPtr<AudioEncoderFactory> audio_encoder_factory;
	TStrongPtr<AudioDecoderFactory> audio_decoder_factory;
	// The video codecs connections carry (VideoCodecs.h): the formats of the encoder factory that
	// the decoder factory lists too and the layer has elements for; each remote stream is decoded
	// by a decoder of the decoder factory. Either one left empty is the layer's own.
	TStrongPtr<VideoEncoderFactory> video_encoder_factory;
	TStrongPtr<VideoDecoderFactory> video_decoder_factory;
};

// Null when a thread is missing or GStreamer (with webrtcbin and the nice elements) cannot be
// started. GStreamer starts once per process, at the first factory. The threads must outlive the
// factory and its connections.
TStrongPtr<PeerConnectionFactoryInterface> CreateModularPeerConnectionFactory(PeerConnectionFactoryDependencies Dependencies);

// Ends GStreamer for the process: closes every connection still open (returning promptly) and
// waits until no GStreamer thread of the layer runs. Factories made afterwards fail. The layer
// registers it with the platform's real-time teardown, which calls it once in a program that links
// the layer whole (WebRtcInPlatform); calling it again does nothing.
void ShutdownRuntime();
// How many pipelines of the layer exist now (each connection has one until closed).
int32 GetLivePipelineCount();
} // namespace LibRtc
