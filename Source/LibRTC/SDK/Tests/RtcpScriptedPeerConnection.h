// A scripted peer connection for the RTCP connection's tests: description work is answered at once,
// with an error where the script names one for that step; receivers are the script's; every call
// is recorded. A scripted factory makes such connections and can refuse each step of the
// peer-connection environment.
#pragma once

#include "PeerConnectionInterface.h"
#include "RtcpVideoFakes.h"

#include <mutex>
#include <string>
#include <vector>

namespace LibRtcTest
{
using namespace LibRtc;
using FPc = PeerConnectionInterface;
// Declared ahead because a connection points back to its factory, while the factory creates
// connections. The members that need the factory's definition are defined further down.
class FScriptedFactory;

// One audio section with payload 100 as Opus at 48000 Hz and two channels. The origin ids and the
// ICE password differ from those of Answer, so the two texts can be told apart wherever they turn
// up.
inline const std::string Offer = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\n"
						  "a=rtpmap:100 opus/48000/2\r\na=ice-pwd:secret-offer-password\r\n";
inline const std::string Answer = "v=0\r\no=- 3 4 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 100\r\n"
						   "a=rtpmap:100 opus/48000/2\r\na=ice-pwd:secret-answer-password\r\n";

// An audio track for both directions: a receiver's remote track, fed through Deliver, and the
// local track the factory creates. Sinks are raw pointers it does not own, so whoever adds one
// must remove it before it dies.
class FScriptedTrack final : public AudioTrackInterface
{
public:
	FScriptedTrack(std::string InKind, std::string InId)
		: Kind(std::move(InKind))
		, Id(std::move(InId))
	{
	}
	std::string kind() const override { return Kind; }
	std::string id() const override { return Id; }
	bool enabled() const override { return true; }
	// Returns its argument and keeps nothing; enabled() goes on answering true.
	bool set_enabled(bool bEnable) override { return bEnable; }
	void AddSink(AudioTrackSinkInterface* Sink) override
	{
		std::lock_guard Lock(Mutex);
		// Duplicates are not filtered: a sink added twice gets each block twice, and one
		// RemoveSink takes out both entries.
		Sinks.push_back(Sink);
	}
	void RemoveSink(AudioTrackSinkInterface* Sink) override
	{
		std::lock_guard Lock(Mutex);
		std::erase(Sinks, Sink);
	}
	// 10 ms of 48 kHz mono to every sink, as a decoding thread would.
	void Deliver()
	{
		// 480 samples are 10 ms at 48000 Hz. The block is silent and static, so its address stays
		// valid for the whole run.
		static const int16 Block[480] = {};
		// The list is copied under the lock and called without it, so that a sink may add or
		// remove sinks from its callback without locking the mutex twice. A sink removed after the
		// copy still gets this block.
		std::vector<AudioTrackSinkInterface*> Current;
		{
			std::lock_guard Lock(Mutex);
			Current = Sinks;
		}
		for (AudioTrackSinkInterface* Sink : Current)
		{
			// In order: 16 bits per sample, 48000 Hz, one channel, 480 frames and no capture time.
			Sink->OnData(Block, 16, 48000, 1, 480, std::nullopt);
		}
	}
	// Locked because a test may count on its own thread while the signalling thread attaches.
	size_t SinkCount()
	{
		std::lock_guard Lock(Mutex);
		return Sinks.size();
	}

private:
	std::string Kind;
	std::string Id;
	std::mutex Mutex;
	std::vector<AudioTrackSinkInterface*> Sinks;
};

// As the layer's receivers: a "video" one gives its track through video_track() and no audio track.
class FScriptedReceiver final : public RtpReceiverInterface
{
public:
	// Exactly one of Track and Video is set. Any kind other than "video" makes an audio track that
	// reports that kind.
	FScriptedReceiver(const std::string& Kind, const std::string& Id)
		: Track(Kind == "video" ? nullptr : MakeStrong<FScriptedTrack>(Kind, Id))
		, Video(Kind == "video" ? MakeStrong<FFakeVideoTrack>(Id) : nullptr)
	{
	}
	TStrongPtr<AudioTrackInterface> track() const override { return Track; }
	TStrongPtr<VideoTrackInterface> video_track() const override { return Video; }
	// The track's id doubles as the only stream id, so one name given to the constructor finds the
	// receiver by either.
	std::vector<std::string> stream_ids() const override { return {Track ? Track->id() : Video->id()}; }
	uint32 ssrc() const override { return 1; }
	// The concrete fakes, for delivering frames and counting sinks; each is null on a receiver of
	// the other medium.
	const TStrongPtr<FFakeVideoTrack>& FakeVideo() const { return Video; }
	const TStrongPtr<FScriptedTrack>& FakeAudio() const { return Track; }

private:
	TStrongPtr<FScriptedTrack> Track;
	TStrongPtr<FFakeVideoTrack> Video;
};

// A local video track as the layer makes it: its sinks are its source's.
class FScriptedLocalVideoTrack final : public VideoTrackInterface
{
public:
	// The source must not be null, as both sink methods go straight through it; the factory
	// refuses a null source before it gets here.
	FScriptedLocalVideoTrack(std::string InId, TStrongPtr<VideoTrackSourceInterface> InSource)
		: Id(std::move(InId))
		, Source(std::move(InSource))
	{
	}
	std::string id() const override { return Id; }
	bool enabled() const override { return bEnabled; }
	// Assigns, then returns the new value, so unlike the audio track this one remembers the
	// switch.
	bool set_enabled(bool bEnable) override { return bEnabled = bEnable; }
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants) override { Source->AddOrUpdateSink(Sink, Wants); }
	void RemoveSink(VideoSinkInterface<VideoFrame>* Sink) override { Source->RemoveSink(Sink); }

private:
	std::string Id;
	TStrongPtr<VideoTrackSourceInterface> Source;
	bool bEnabled = true;
};

// Answers description work at once: an error when the script names one for that step, else
// success (CreateAnswer with Answer). Records what was asked of it.
class FScriptedPeerConnection final : public PeerConnectionInterface
{
public:
	// Not locked: a test should read it only when the signalling thread is known to be idle, for
	// example after a blocking call.
	std::vector<std::string> Calls;
	std::vector<TStrongPtr<RtpReceiverInterface>> Receivers;
	// Only Close changes this; setting descriptions does not move it. A test that needs another
	// state sets it by hand.
	SignalingState Signaling = kStable;
	// Covers offers and answers alike, since both end in Complete.
	bool bFailCreate = false;
	bool bFailSetLocal = false;
	bool bFailSetRemote = false;
	bool bEventLogActive = false;
	int64 EventLogPeriodMs = 0;
	// The answer CreateAnswer gives, and the texts of the descriptions set, in order.
	std::string AnswerSdp = Answer;
	std::vector<std::string> RemoteSdps;
	std::vector<std::string> LocalSdps;
	TStrongPtr<RTCStatsReport> StatsReport;

	// Set by the scripted factory that made it.
	FScriptedFactory* Factory = nullptr;

	TStrongPtr<DataChannelInterface> CreateDataChannel(const std::string& Label, const DataChannelInit* Init) override;
	RTCError AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds) override;
	RTCError AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds) override;
	std::vector<TStrongPtr<RtpReceiverInterface>> GetReceivers() override { return Receivers; }
	void CreateOffer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions&) override
	{
		Calls.push_back("CreateOffer");
		// The observer is called before this method returns, so callers have to be ready for an
		// answer from inside their own call.
		Complete(Observer, SdpType::kOffer, Offer);
	}
	void CreateAnswer(TStrongPtr<CreateSessionDescriptionObserver> Observer, const RTCOfferAnswerOptions&) override
	{
		Calls.push_back("CreateAnswer");
		Complete(Observer, SdpType::kAnswer, AnswerSdp);
	}
	void SetLocalDescription(TStrongPtr<SetSessionDescriptionObserver> Observer, std::unique_ptr<SessionDescriptionInterface> Description) override
	{
		Calls.push_back(std::string("SetLocalDescription ") + Description->type());
		// The text is kept even when the step is refused next, so a test can see what was
		// attempted.
		LocalSdps.push_back(Description->sdp());
		bFailSetLocal ? Observer->OnFailure(RTCError(RTCErrorType::INVALID_STATE, "local refused")) : Observer->OnSuccess();
	}
	void SetRemoteDescription(TStrongPtr<SetSessionDescriptionObserver> Observer, std::unique_ptr<SessionDescriptionInterface> Description) override
	{
		Calls.push_back(std::string("SetRemoteDescription ") + Description->type());
		RemoteSdps.push_back(Description->sdp());
		bFailSetRemote ? Observer->OnFailure(RTCError(RTCErrorType::INVALID_PARAMETER, "remote refused")) : Observer->OnSuccess();
	}
	// The candidate is dropped and the callback is not called, so nothing may wait for its result.
	void AddIceCandidate(std::unique_ptr<IceCandidateInterface>, TCallable<void(RTCError)>) override {}
	void RestartIce() override {}
	RTCConfiguration GetConfiguration() override { return {}; }
	RTCError SetConfiguration(const RTCConfiguration&) override { return RTCError::OK(); }
	SignalingState signaling_state() override { return Signaling; }
	IceConnectionState ice_connection_state() override { return kIceConnectionNew; }
	IceConnectionState standardized_ice_connection_state() override { return kIceConnectionNew; }
	PeerConnectionState peer_connection_state() override { return PeerConnectionState::kNew; }
	IceGatheringState ice_gathering_state() override { return kIceGatheringNew; }
	std::string GetRemoteCertificatePem() override { return {}; }
	// Delivered at once with StatsReport (an empty report when the script sets none).
	void GetStats(TStrongPtr<RTCStatsCollectorCallback> Callback) override
	{
		Calls.push_back("GetStats");
		Callback->OnStatsDelivered(StatsReport ? StatsReport : RTCStatsReport::Create());
	}
	bool StartRtcEventLog(std::unique_ptr<RtcEventLogOutput> Output, int64 OutputPeriodMs) override
	{
		Calls.push_back("StartRtcEventLog");
		// True only if an output was given, reports itself active and takes a write. The checks
		// stop at the first that fails, so an inactive output is not written to.
		bEventLogActive = Output && Output->IsActive() && Output->Write("discarded");
		EventLogPeriodMs = OutputPeriodMs;
		// Success whatever the output did; the flag above tells whether it was usable.
		return true;
	}
	void StopRtcEventLog() override { Calls.push_back("StopRtcEventLog"); }
	void Close() override
	{
		// Recorded on every call, so a second close shows up as a second entry.
		Calls.push_back("Close");
		Signaling = kClosed;
	}

private:
	// The common end of CreateOffer and CreateAnswer: an error if the script asks for one,
	// otherwise a description of the given type and text.
	void Complete(const TStrongPtr<CreateSessionDescriptionObserver>& Observer, SdpType Type, const std::string& Sdp)
	{
		if (bFailCreate)
		{
			Observer->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR, "no description"));
			return;
		}
		Observer->OnSuccess(std::make_unique<SessionDescriptionInterface>(Type, Sdp));
	}
};


// Makes scripted connections; each step can be refused. Records what it was given.
class FScriptedFactory final : public PeerConnectionFactoryInterface
{
public:
	// The refusal flags from here to bRefuseAddVideoTrack are read when their step runs, so a
	// change also affects connections that already exist.
	bool bRefuseConnection = false;
	bool bRefuseDataChannel = false;
	bool bRefuseSource = false;
	bool bRefuseTrack = false;
	bool bRefuseAddTrack = false;
	bool bRefuseVideoTrack = false;
	bool bRefuseAddVideoTrack = false;
	// Each connection made refuses every remote description.
	bool bRefuseRemoteDescriptions = false;
	// These records are overwritten by the next creation. Holding the dependencies keeps the
	// device module and the audio processing alive for checks after the client has finished
	// building.
	PeerConnectionFactoryDependencies Dependencies;
	Options FactoryOptions;
	FPc::RTCConfiguration Configuration;
	AudioOptions SourceOptions;
	// Noted before the refusal is looked at, so it is filled in even when no track comes back.
	std::string TrackId;
	std::vector<std::string> StreamIds;
	// The last local video track asked for: its id, source and the stream ids it was added with.
	std::string VideoTrackId;
	TStrongPtr<VideoTrackSourceInterface> VideoSource;
	std::vector<std::string> VideoStreamIds;
	std::vector<std::string> DataChannels;
	// A strong reference, so the last connection and its recorded calls outlive the client's own
	// release of it.
	TStrongPtr<FScriptedPeerConnection> Connection;
	// The last connection's observer, through which a test raises the connection's events.
	PeerConnectionObserver* Observer = nullptr;

	void SetOptions(const Options& InOptions) override { FactoryOptions = InOptions; }
	TStrongPtr<FPc> CreatePeerConnection(const FPc::RTCConfiguration& InConfiguration, std::unique_ptr<BasicPortAllocator>,
		std::unique_ptr<RTCCertificateGeneratorInterface>, PeerConnectionObserver* InObserver) override
	{
		// Stored ahead of the refusal, so a failed creation still shows what it was asked for.
		Configuration = InConfiguration;
		Observer = InObserver;
		if (bRefuseConnection)
		{
			// Connection keeps its earlier value here; a test that creates repeatedly has to clear
			// it itself.
			return nullptr;
		}
		Connection = MakeStrong<FScriptedPeerConnection>();
		// A plain pointer back, since a counted one would form a cycle with Connection. The
		// factory therefore has to outlive the connections it makes.
		Connection->Factory = this;
		// Copied once, unlike the other refusals: changing the flag later affects new connections
		// only.
		Connection->bFailSetRemote = bRefuseRemoteDescriptions;
		return Connection;
	}
	TStrongPtr<AudioSourceInterface> CreateAudioSource(const AudioOptions& InOptions) override;
	TStrongPtr<VideoTrackInterface> CreateVideoTrack(const std::string& Id, TStrongPtr<VideoTrackSourceInterface> Source) override
	{
		VideoTrackId = Id;
		VideoSource = Source;
		// Reads as (refused or no source) ? null : track. The cast to the interface pointer gives
		// both branches one type.
		return bRefuseVideoTrack || !Source ? nullptr : TStrongPtr<VideoTrackInterface>(MakeStrong<FScriptedLocalVideoTrack>(Id, Source));
	}
	TStrongPtr<AudioTrackInterface> CreateAudioTrack(const std::string& Id, AudioSourceInterface* Source) override
	{
		TrackId = Id;
		// The source is only tested for null and not kept, so the audio track has no link to it.
		return bRefuseTrack || !Source ? nullptr : TStrongPtr<AudioTrackInterface>(MakeStrong<FScriptedTrack>("audio", Id));
	}
};

class FScriptedSource final : public AudioSourceInterface
{
public:
	explicit FScriptedSource(const AudioOptions& InOptions)
		: Options(InOptions)
	{
	}
	AudioOptions options() const override { return Options; }

private:
	AudioOptions Options;
};

// Defined down here because it needs the complete FScriptedSource. The options are recorded even
// when the source is refused.
inline TStrongPtr<AudioSourceInterface> FScriptedFactory::CreateAudioSource(const AudioOptions& InOptions)
{
	SourceOptions = InOptions;
	return bRefuseSource ? nullptr : TStrongPtr<AudioSourceInterface>(MakeStrong<FScriptedSource>(InOptions));
}

// Fixed answers, whatever label or id was asked for. It stays connecting, refuses every send and
// ignores its observer, so no channel event ever comes from it.
class FScriptedDataChannel final : public DataChannelInterface
{
public:
	void RegisterObserver(DataChannelObserver*) override {}
	void UnregisterObserver() override {}
	std::string label() const override { return "DataChannelLabel"; }
	int id() const override { return 1; }
	bool ordered() const override { return true; }
	std::optional<int> maxRetransmitsOpt() const override { return std::nullopt; }
	bool negotiated() const override { return true; }
	DataState state() const override { return kConnecting; }
	uint64 buffered_amount() const override { return 0; }
	bool Send(const DataBuffer&) override { return false; }
	void Close() override {}
};

// Init must not be null. An init with id 1, all flags off and protocol "p" is recorded as
// "CreateDataChannel L id 1 unreliable p" for label "L": the ordered and negotiated words appear
// only when set.
inline TStrongPtr<DataChannelInterface> FScriptedPeerConnection::CreateDataChannel(const std::string& Label, const DataChannelInit* Init)
{
	Calls.push_back("CreateDataChannel " + Label + " id " + std::to_string(Init->id) + (Init->reliable ? " reliable" : " unreliable") +
		(Init->ordered ? " ordered" : "") + (Init->negotiated ? " negotiated " : " ") + Init->protocol);
	// Without a factory nothing is refused.
	const bool bRefuse = Factory && Factory->bRefuseDataChannel;
	return bRefuse ? nullptr : TStrongPtr<DataChannelInterface>(MakeStrong<FScriptedDataChannel>());
}

inline RTCError FScriptedPeerConnection::AddTrack(TStrongPtr<AudioTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	// Recorded first, so a refused track still appears among the calls. Track must not be null.
	Calls.push_back("AddTrack " + Track->id());
	if (Factory)
	{
		// Stream ids go to the factory, where they stay readable if the connection is dropped
		// after a refusal.
		Factory->StreamIds = StreamIds;
		if (Factory->bRefuseAddTrack)
		{
			return RTCError(RTCErrorType::INVALID_STATE, "the track was refused");
		}
	}
	return RTCError::OK();
}

inline RTCError FScriptedPeerConnection::AddTrack(TStrongPtr<VideoTrackInterface> Track, const std::vector<std::string>& StreamIds)
{
	// A name of its own, since both overloads are called AddTrack and the list could not tell
	// audio from video otherwise.
	Calls.push_back("AddVideoTrack " + Track->id());
	if (Factory)
	{
		Factory->VideoStreamIds = StreamIds;
		if (Factory->bRefuseAddVideoTrack)
		{
			return RTCError(RTCErrorType::INVALID_STATE, "the video track was refused");
		}
	}
	return RTCError::OK();
}

// The factory the RTCP client builds its connections with while a test installs MakeScriptedFactory
// (SetPeerConnectionFactoryMakerForTesting); null: the creation fails.
inline FScriptedFactory* GScriptedFactory = nullptr;

inline TStrongPtr<PeerConnectionFactoryInterface> MakeScriptedFactory(PeerConnectionFactoryDependencies Dependencies)
{
	if (!GScriptedFactory)
	{
		return nullptr;
	}
	// Copied into the script on each build, so the records are those of the latest one.
	GScriptedFactory->Dependencies = Dependencies;
	// The test keeps the script; the client holds it only while it builds.
	return AdoptStrong<PeerConnectionFactoryInterface>(GScriptedFactory, [] {});
}
} // namespace LibRtcTest
