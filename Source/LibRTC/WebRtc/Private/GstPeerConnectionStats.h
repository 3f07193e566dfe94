// A connection's statistics report, made of two sources. webrtcbin's "get-stats" reply gives the
// RTP, codec and transport statistics it keeps, one GStreamer structure each, with dashed member
// names ("bytes-received") and its own type enum; they are read into the standard dictionaries
// (camelCase members, type names such as "inbound-rtp"). What webrtcbin (1.22) does not give, the
// connection knows itself and hands over as FStatsFacts: the streams and tracks of its sender and
// receivers (a receiver per remote SSRC, named by the remote description), the pair its ICE
// selected, and the message counts of its data channels. MakeStatsReport joins the two: each RTP
// statistic gets the track it carries and its medium, each codec its MIME type, the transport its
// selected pair (webrtcbin 1.22 gives its candidates under each other's type, and no selected pair).
//
// Pure functions over plain values; any thread (the connection calls them on its signalling thread).
#pragma once

#include "GstIncludes.h"
#include "PeerConnectionInterface.h"
#include "RtcAudioSdp.h"
#include "RTCStats.h"
#include "RtcTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
struct FStatsTrack
{
	std::string TrackId;
	// The streams the track belongs to (the ids AddTrack was given; a remote SSRC's msid).
	std::vector<std::string> StreamIds;
	// The SSRC the track is sent or received with; 0 while none is negotiated.
	uint32 Ssrc = 0;
	bool bRemote = false;
	// Its medium: "video" when set, else "audio".
	bool bVideo = false;
};

struct FStatsDataChannel
{
	int Id = -1;
	std::string Label;
	std::string Protocol;
	// "connecting", "open", "closing", "closed".
	std::string State;
	uint64 MessagesSent = 0;
	uint64 BytesSent = 0;
	uint64 MessagesReceived = 0;
	uint64 BytesReceived = 0;
};

struct FStatsFacts
{
	// Audio and video tracks alike.
	std::vector<FStatsTrack> Tracks;
	// The pair ICE selected last, with the relay protocol of a relayed local candidate ("udp",
	// "tcp", "tls"); none before ICE selected one.
	std::optional<CandidatePair> SelectedPair;
	std::string LocalRelayProtocol;
	std::vector<FStatsDataChannel> DataChannels;
	// The applied descriptions: a codec webrtcbin names only by payload type takes its MIME type
	// from their rtpmap lines.
	std::string LocalSdp;
	std::string RemoteSdp;
};

// webrtcbin's statistics in the reply's order, read as the standard dictionaries: dashed member
// names become camelCase, the type enum its standard name, webrtcbin's millisecond timestamp
// microseconds. Members the dictionaries cannot hold (webrtcbin's own nested "gst-..." structures)
// are left out. Empty for a null reply.
std::vector<RTCStats> ReadWebRtcBinStats(const GstStructure* Reply);

// The report: webrtcbin's statistics completed with the facts, then the statistics the layer makes
// itself ("stream", "track", "data-channel", and the transport, pair and candidates when webrtcbin
// has none for the selected pair).
TStrongPtr<RTCStatsReport> MakeStatsReport(std::vector<RTCStats> FromWebRtcBin, const FStatsFacts& Facts, int64 TimestampUs);


// How the client reaches the TURN server at ServerAddress ("udp", "tcp" or "tls"), read from the
// configured URL naming that host ("turns:" is TLS, "?transport=tcp" TCP), or from every TURN URL
// when they all agree; empty when it cannot be told.
std::string RelayProtocolOf(const std::vector<PeerConnectionInterface::IceServer>& Servers, const std::string& ServerAddress);
} // namespace LibRtc
