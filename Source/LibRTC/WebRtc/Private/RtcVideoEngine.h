// Video over a connection's webrtcbin, in the codecs of the factory's video encoder and decoder
// factories (RtcVideoCodecs.h has the layer's rows of elements).
//
// FVideoConnection (one per connection) builds the send branch of the local video track (an appsrc
// fed by the track's source as its sink, the codec's encoder and payloader, a capsfilter naming
// payload type and SSRC) and a receive branch per remote video SSRC (the depayloader into an
// appsink whose frames go through a decoder of the decoder factory; its pictures go to the remote
// track's sinks as VideoFrames). A connection offers its preferred codec, the first format of the
// encoder factory that the decoder factory lists too, and answers an offer with the first offered
// format both list (the one it sends already, while that is offered). Remote tracks come from our
// own parse of the remote description's video section, as for audio; an SSRC it does not name gets
// a track when its pad appears.
//
// Threads: every method but LinkPad runs on the signalling thread; LinkPad runs on the streaming
// thread that added the pad. The source's thread (the application's) reaches only the send state,
// the decoder's streaming thread only its remote track.
#pragma once

#include "GstIncludes.h"
#include "GstPeerConnectionStats.h"
#include "PeerConnectionInterface.h"
#include "RtcAudioSdp.h"
#include "RtcRemoteReceivers.h"
#include "RtcVideoCodecs.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LibRtc
{
class Thread;

// The formats a connection carries both ways: those of the encoder factory, in its order, that the
// decoder factory lists too and the layer has elements for.
std::vector<SdpVideoFormat> CarriedVideoFormats(VideoEncoderFactory& Encoders, VideoDecoderFactory& Decoders);

class FLocalVideoTrack final : public VideoTrackInterface
{
public:
	FLocalVideoTrack(std::string InId, TStrongPtr<VideoTrackSourceInterface> InSource)
		: Id(std::move(InId))
		, Source(std::move(InSource))
	{
	}
	std::string id() const override { return Id; }
	bool enabled() const override { return bEnabled.load(); }
	bool set_enabled(bool bEnable) override
	{
		bEnabled.store(bEnable);
		return bEnable;
	}
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants) override { Source->AddOrUpdateSink(Sink, Wants); }
	void RemoveSink(VideoSinkInterface<VideoFrame>* Sink) override { Source->RemoveSink(Sink); }

private:
	const std::string Id;
	const TStrongPtr<VideoTrackSourceInterface> Source;
	std::atomic<bool> bEnabled{true};
};

class FRemoteVideoTrack final : public VideoTrackInterface
{
public:
	explicit FRemoteVideoTrack(std::string InId)
		: Id(std::move(InId))
	{
	}
	std::string id() const override
	{
		std::lock_guard Lock(IdMutex);
		return Id;
	}
	// Signalling thread: the stream id a remote description gives the track after its media came.
	void Rename(std::string NewId)
	{
		std::lock_guard Lock(IdMutex);
		Id = std::move(NewId);
	}
	bool enabled() const override { return bEnabled.load(); }
	bool set_enabled(bool bEnable) override
	{
		bEnabled.store(bEnable);
		return bEnable;
	}
	void AddOrUpdateSink(VideoSinkInterface<VideoFrame>* Sink, const VideoSinkWants& Wants) override;
	void RemoveSink(VideoSinkInterface<VideoFrame>* Sink) override;

	// Decoder thread: a decoded frame for the sinks.
	void Deliver(const VideoFrame& Frame);
	// Nothing is handed out any more.
	void End() { bEnded.store(true); }
	bool IsEnded() const { return bEnded.load(); }

private:
	mutable std::mutex IdMutex;
	std::string Id;
	std::atomic<bool> bEnabled{true};
	std::atomic<bool> bEnded{false};
	// Sinks are called with it held, so that RemoveSink waits for a call in progress.
	std::mutex SinkMutex;
	std::vector<VideoSinkInterface<VideoFrame>*> Sinks;
};

class FVideoReceiver final : public RtpReceiverInterface
{
public:
	FVideoReceiver(uint32 InSsrc, TStrongPtr<FRemoteVideoTrack> InTrack)
		: Ssrc(InSsrc)
		, Track(std::move(InTrack))
	{
	}
	TStrongPtr<AudioTrackInterface> track() const override { return nullptr; }
	TStrongPtr<VideoTrackInterface> video_track() const override { return Track; }
	std::vector<std::string> stream_ids() const override { return {Track->id()}; }
	uint32 ssrc() const override { return Ssrc; }
	const TStrongPtr<FRemoteVideoTrack>& RemoteTrack() const { return Track; }

private:
	const uint32 Ssrc;
	const TStrongPtr<FRemoteVideoTrack> Track;
};

// The local track's sink: what the application's thread shares with the connection.
class FVideoSendState final : public VideoSinkInterface<VideoFrame>
{
public:
	explicit FVideoSendState(TStrongPtr<FLocalVideoTrack> InTrack, GstElement* InAppSource)
		: Track(std::move(InTrack))
		, AppSource(InAppSource)
	{
	}
	~FVideoSendState() override;
	// The application's thread: the frame, as I420, into the encoder once sending.
	void OnFrame(const VideoFrame& Frame) override;

	const TStrongPtr<FLocalVideoTrack> Track;
	// Set once the local description naming our SSRC is applied: frames before are dropped.
	std::atomic<bool> bSending{false};

private:
	// Owned reference; only OnFrame uses it, and the track's source does not call OnFrame once the
	// sink is removed.
	GstElement* AppSource;
	// The application's thread only: the size the source's caps state.
	int Width = 0;
	int Height = 0;
};

class FVideoConnection : public std::enable_shared_from_this<FVideoConnection>
{
public:
	FVideoConnection(Thread* InSignaling, PeerConnectionObserver* InObserver, TStrongPtr<VideoDecoderFactory> InDecoders,
		std::vector<SdpVideoFormat> InFormats);

	// Signalling thread.
	RTCError AddTrack(GstElement* Pipeline, GstElement* WebRtc, const TStrongPtr<VideoTrackInterface>& Track);
	// Before a remote offer is applied: its video section needs a transceiver stating the codec
	// taken (see above) at the offer's payload type for webrtcbin to answer it, and the sender
	// uses the same codec and type.
	void PrepareRemote(GstElement* WebRtc, const std::string& Sdp);
	// After a remote description is applied: tracks for the SSRCs it adds, ends for those it drops.
	void RemoteApplied(const std::string& Sdp);
	// After a local description is applied: the sender takes the SSRC and payload type it names and
	// starts sending.
	void LocalApplied(const std::string& Sdp);
	// What our answer's video section may state: sending needs a local track.
	const char* CapableDirection() const { return Send ? "sendrecv" : "recvonly"; }
	// Answer, its video section naming our sender's SSRC when a track sends and webrtcbin named
	// none (it does only once media has flowed).
	std::string WithSendSsrc(const std::string& Answer) const;
	std::vector<TStrongPtr<RtpReceiverInterface>> GetReceivers();
	// The local track (in LocalStreamIds, with its SSRC) and each remote track still present (in
	// its msid's stream, with its SSRC), for a statistics report.
	std::vector<FStatsTrack> StatsTracks(const std::vector<std::string>& LocalStreamIds);
	// Stops taking frames, ends every track; no observer call follows.
	void Close();

	// Streaming thread of webrtcbin: a branch for a pad of a codec the layer decodes; false for any
	// other pad.
	bool LinkPad(GstElement* WebRtc, GstPad* Pad);

private:
	void UsePayloadType(int InPayloadType, std::optional<uint32> Ssrc = std::nullopt);
	// The payload of Sdp's video section the connection takes (see above); none when it carries none.
	std::optional<FVideoPayload> ChoosePayload(const std::string& Sdp) const;
	void Announce(const TStrongPtr<FVideoReceiver>& Receiver);

	Thread* Signaling;
	PeerConnectionObserver* Observer;
	const TStrongPtr<VideoDecoderFactory> Decoders;
	const std::vector<SdpVideoFormat> Formats;
	// The codec the sender uses: the preferred one until an offer takes another; null when the
	// connection carries none.
	const FVideoCodecRow* SendRow = nullptr;
	// Signalling thread only.
	bool bOpen = true;
	std::shared_ptr<FVideoSendState> Send;
	// The SSRC our sender uses: chosen when the track is added, then the applied description's.
	uint32 SendSsrc = 0;
	GstElement* SendFilter = nullptr;
	GstElement* Payloader = nullptr;
	GstWebRTCRTPTransceiver* Transceiver = nullptr;
	int PayloadType = 96;
	TRemoteReceivers<FVideoReceiver> Receivers;
};
} // namespace LibRtc
