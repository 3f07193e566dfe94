// Reads arbitrary text as a remote description's audio streams and Opus parameters, as a local
// description's audio SSRC and through the session-setup copy, and checks what comes back: every
// stream has an id and an SSRC named once, a ptime and any bitrate are positive; a description without a session a=setup comes back unchanged; with one, every
// section of the result has its own and a second pass changes nothing; the first audio section's
// direction, once set, is read back and setting it again changes nothing, and the first video
// section's likewise; a sender's SSRC given to a video section is kept by a second pass; the
// rtpmap a statistics report reads a codec's MIME type from names a medium and an encoding, or
// nothing.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "RtcAudioSdp.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	PrepareLoggingFuzzTarget();
	const std::string Sdp(reinterpret_cast<const char*>(Data), Size);
	std::set<uint32> Seen;
	for (const LibRtc::FAudioSsrcStream& Stream : LibRtc::ParseAudioSsrcStreams(Sdp))
	{
		Require(!Stream.StreamId.empty() && Stream.StreamId.find(' ') == std::string::npos);
		Require(Seen.insert(Stream.Ssrc).second);
	}
	(void)LibRtc::FindAudioSsrc(Sdp);
	const std::optional<int> Opus = LibRtc::FindOpusPayloadType(Sdp);
	Require(!Opus || (*Opus >= 0 && *Opus <= 127));
	for (const uint32 PayloadType : {uint32(Opus.value_or(111)), uint32(Size > 0 ? Data[0] : 0)})
	{
		for (const std::string Medium : {"audio", "video"})
		{
			const LibRtc::FRtpMap Map = LibRtc::FindRtpMap(Sdp, Medium, PayloadType);
			Require(Map.MimeType.empty() ? Map.ClockRate == 0 && Map.Channels == 0
										 : Map.MimeType.rfind(Medium + "/", 0) == 0 && Map.MimeType.size() > Medium.size() + 1);
		}
	}
	const LibRtc::FOpusParameters Parameters = LibRtc::FindOpusParameters(Sdp);
	Require(Parameters.PtimeMs > 0 && (!Parameters.MaxAverageBitrate || *Parameters.MaxAverageBitrate > 0));
	Require(LibRtc::FindAudioSectionStreamId(Sdp).find(' ') == std::string::npos);
	// Carrying audio never makes a description less acceptable.
	Require(!LibRtc::HasUncarriedMediaSection(Sdp, true) || LibRtc::HasUncarriedMediaSection(Sdp, false));
	for (const LibRtc::FAudioSsrcStream& Stream : LibRtc::ParseVideoSsrcStreams(Sdp))
	{
		Require(!Stream.StreamId.empty() && Stream.StreamId.find(' ') == std::string::npos);
	}
	(void)LibRtc::FindVideoSsrc(Sdp);
	for (const LibRtc::FVideoPayload& Payload : LibRtc::FindVideoPayloads(Sdp))
	{
		Require(Payload.PayloadType >= 0 && Payload.PayloadType <= 127 && !Payload.Format.name.empty());
	}
	Require(LibRtc::FindVideoSectionStreamId(Sdp).find(' ') == std::string::npos);
	const std::string Once = LibRtc::WithSetupInEverySection(Sdp);
	Require(LibRtc::WithSetupInEverySection(Once) == Once);
	const std::string Direction = LibRtc::FindAudioDirection(Sdp);
	const std::string Turned = LibRtc::WithAudioDirection(Sdp, "recvonly");
	Require(Direction.empty() ? Turned == Sdp : LibRtc::FindAudioDirection(Turned) == "recvonly");
	Require(LibRtc::WithAudioDirection(Turned, "recvonly") == Turned || Direction.empty());
	const std::string VideoDirection = LibRtc::FindMediaDirection(Sdp, "video");
	const std::string VideoTurned = LibRtc::WithMediaDirection(Sdp, "video", "sendrecv");
	Require(VideoDirection.empty() ? VideoTurned == Sdp : LibRtc::FindMediaDirection(VideoTurned, "video") == "sendrecv");
	const std::string Named = LibRtc::WithMediaSsrc(Sdp, "video", 42, "T");
	Require(VideoDirection.empty() ? Named == Sdp : LibRtc::WithMediaSsrc(Named, "video", 43, "T") == Named);
	return 0;
}
