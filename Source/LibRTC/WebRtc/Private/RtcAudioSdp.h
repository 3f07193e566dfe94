// What the layer's audio reads in, or changes of, a description. The media server describes every
// remote audio stream in one audio section, one SSRC each with its own msid ("a=ssrc:N msid:STREAM
// TRACK"); webrtcbin gives a pad per SSRC but names no stream on it, so the streams come from this
// parse. Pure functions; any thread. Texts here are never logged.
#pragma once

#include "CoreTypes.h"
#include "VideoCodecs.h"

#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
struct FAudioSsrcStream
{
	uint32 Ssrc = 0;
	std::string StreamId;

	bool operator==(const FAudioSsrcStream& Other) const = default;
};

// The SSRCs of the first audio section that carry an msid, in order, each with the stream id the
// msid names; an SSRC named again keeps its first stream id. Lines that do not parse are skipped.
std::vector<FAudioSsrcStream> ParseAudioSsrcStreams(const std::string& Sdp);

struct FAudioStreamChanges
{
	std::vector<FAudioSsrcStream> Added;
	std::vector<FAudioSsrcStream> Removed;
};
// What a new description added and removed, by SSRC (an SSRC whose stream id changed is removed and
// added again), each list in its description's order.
FAudioStreamChanges DiffAudioSsrcStreams(const std::vector<FAudioSsrcStream>& Before, const std::vector<FAudioSsrcStream>& After);

// The SSRC a (local) description names for its first audio section: the one the sender puts on
// the wire once that description is applied. None without one.
std::optional<uint32> FindAudioSsrc(const std::string& Sdp);

// The payload type the first audio section maps to "opus/48000"; none without one.
std::optional<int> FindOpusPayloadType(const std::string& Sdp);

// How the receiver of an Opus stream asks it to be encoded: the first audio section's a=ptime and
// the Opus payload type's a=fmtp parameters (RFC 7587). Absent or unreadable values keep the
// defaults; values outside what an encoder can do are brought within it by the encoder's settings.
struct FOpusParameters
{
	// Milliseconds of audio per packet.
	int32 PtimeMs = 20;
	// Bits per second; none without the parameter.
	std::optional<int32> MaxAverageBitrate;
	bool bStereo = false;
	bool bInbandFec = false;
	bool bDtx = false;

	bool operator==(const FOpusParameters& Other) const = default;
};
FOpusParameters FindOpusParameters(const std::string& Sdp);

// The stream id of the first audio section's a=msid line ("a=msid:STREAM TRACK"), as a peer
// that writes one section per stream names it; empty without one.
std::string FindAudioSectionStreamId(const std::string& Sdp);

// Whether a description has a media section other than video and data, or audio when the
// connection cannot carry it (no device module).
bool HasUncarriedMediaSection(const std::string& Sdp, bool bCarriesAudio);

// The video counterparts of the audio readers above, over the first video section: its SSRCs with
// their msid stream ids, the first SSRC it names, and the stream id of its a=msid line (its
// payloads: FindVideoPayloads below).
std::vector<FAudioSsrcStream> ParseVideoSsrcStreams(const std::string& Sdp);
std::optional<uint32> FindVideoSsrc(const std::string& Sdp);
// A payload type of a description's first video section with its rtpmap name and fmtp parameters.
struct FVideoPayload
{
	int PayloadType = 0;
	SdpVideoFormat Format{""};
};
// The payload types of the first video section in the order its m= line lists them, each with
// the rtpmap and the first fmtp line the section gives it; types without an rtpmap, or beyond
// 127, are left out.
std::vector<FVideoPayload> FindVideoPayloads(const std::string& Sdp);

std::string FindVideoSectionStreamId(const std::string& Sdp);

// webrtcbin (1.22) takes the DTLS role only from a media section and refuses a section without
// one: a session-level a=setup is copied into every media section that has none, right after its
// m= line. Other texts come back unchanged.
std::string WithSetupInEverySection(const std::string& Sdp);

// The direction the first audio section states ("sendrecv", "sendonly", "recvonly" or
// "inactive"), as its writer sees it; "sendrecv" when it states none; empty without an audio
// section.
std::string FindAudioDirection(const std::string& Sdp);
// The text with the first audio section stating Direction: its direction line replaced, or one
// added right after its m= line; every line ends in CR LF, empty lines are left out. A text
// without an audio section comes back unchanged.
std::string WithAudioDirection(const std::string& Sdp, const std::string& Direction);
// The same for the first section of Media ("audio", "video").
std::string FindMediaDirection(const std::string& Sdp, const std::string& Media);
std::string WithMediaDirection(const std::string& Sdp, const std::string& Media, const std::string& Direction);
// The text with the first section of Media naming Ssrc (cname: the first one the text names, else
// "-"; msid: that cname and TrackId) when it names no SSRC yet; otherwise unchanged. webrtcbin
// writes a sender's SSRC only once media has flowed through its pad, which a track added after a
// negotiation has not done when the next answer is made.
std::string WithMediaSsrc(const std::string& Sdp, const std::string& Media, uint32 Ssrc, const std::string& TrackId);
// The direction an answerer states to an offered one when it could itself do Capable: it sends
// only what the offerer receives and receives only what the offerer sends.
std::string AnswerAudioDirection(const std::string& Offered, const std::string& Capable);
// Whether a local description's direction lets its writer send.
bool AudioDirectionSends(const std::string& Direction);
// What an "a=rtpmap:<PayloadType> <name>/<clock rate>[/<channels>]" line of a section of Medium
// ("audio" or "video") in Sdp says: MimeType is "<medium>/<name>", a known encoding's name in its
// registered case whatever case the line writes ("audio/opus", "video/VP8"); empty when no such
// section maps the payload type. Payload types are a section's own: an offer may give the audio's
// Opus and the video's VP8 the same number.
struct FRtpMap
{
	std::string MimeType;
	uint64 ClockRate = 0;
	uint64 Channels = 0;
};
FRtpMap FindRtpMap(const std::string& Sdp, const std::string& Medium, uint32 PayloadType);
} // namespace LibRtc
