// The media server's offer, written by the client: the server is an ICE-lite endpoint that never
// sends SDP, so the join response's ICE credentials, fingerprint, addresses and SSRCs are turned
// into a description record and then into text. Also the two readings of the local answer the
// negotiation needs: its ICE credentials and fingerprint, and its "a=ssrc:" lines rewritten to the
// SSRCs the server assigned.
//
// Threads: any; pure functions of their arguments.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Protocols/Rtcp/RtcpVideoFormat.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"

namespace LibRtc
{
struct FRtcpMediaOptions;
struct FVideoStreamEntry;
class FRtcpStreamPoolWrapper;

struct FSdpCodec
{
	FString Name;
	uint8 PayloadType = 0;
	bool bDtx = false;
	int32 Ptime = 20;
};

// Name is the stream's cname and msid.
struct FSdpSsrc
{
	FString Name;
	uint32 Ssrc = 0;
};

// Media is "audio", "video" or "application", and the section's mid.
struct FSdpMediaSection
{
	FString Media;
	FString Direction;
	TArray<FSdpSsrc> Ssrcs;
	TArray<FSdpCodec> Codecs;
};

struct FSdpCandidate
{
	FString Transport;
	uint32 Priority = 0;
	FString Address;
	uint16 Port = 0;
};

struct FSdpDescription
{
	FString IceUfrag;
	FString IcePwd;
	FString Fingerprint;
	TArray<FSdpMediaSection> Media;
	TArray<FSdpCandidate> Candidates;
	TMaybe<int32> VideoStartBitrate;
	TMaybe<int32> VideoMinBitrate;
	TMaybe<int32> VideoMaxBitrate;
};

// The host candidate priority of the address at HostIndex (0 to 2): UDP or ssltcp type preference,
// local preference falling with the index.
uint32 SdpCandidatePriority(bool bUdp, int32 HostIndex);

// Why an offer could not be built: a result code and its message.
struct FSdpOfferError
{
	int32 Code = 0;
	FString Message;
};

// What the offer describes besides the join response's options (Options). VideoStreams are the
// participants of the conference as the media-service client lists them; the audio pool gives the
// audio section's SSRC lines for them and the video pool each one's video stream name. The audio
// section sends and receives with reserved audio streams or anyone in VideoStreams, otherwise it is
// inactive; the video section (Options.bVideoEnabled) is inactive without streams, receive-only for
// the server ("sendonly") while own video is muted. SupportedVideoFormats are the formats the
// connection both sends and receives.
struct FSdpOfferInput
{
	const FRtcpMediaOptions* Options = nullptr;
	const TArray<FVideoStreamEntry>* VideoStreams = nullptr;
	const FRtcpStreamPoolWrapper* AudioPool = nullptr;
	const FRtcpStreamPoolWrapper* VideoPool = nullptr;
	bool bReservedAudioStreams = false;
	bool bOwnVideoMuted = true;
	TArray<FRtcpVideoFormat> SupportedVideoFormats;
};

// The description of the server's offer, or 4018 when video is enabled and no codec of
// Options.VideoCodecs is both known and supported in the variant the offer names it in (each
// unusable name is logged as a Warning).
TOneOf<FSdpDescription, FSdpOfferError> BuildSdpOfferDescription(const FSdpOfferInput& Input);

// The text, each line ended by CR LF.
FString WriteSdpOffer(const FSdpDescription& Description);

// What the media server must learn of the local answer.
struct FSdpAnswerCredentials
{
	FString IceUfrag;
	FString IcePwd;
	FString Fingerprint;
};
// The last "a=ice-ufrag:", "a=ice-pwd:" and "a=fingerprint:" values of the answer (case ignored).
FSdpAnswerCredentials ReadSdpAnswerCredentials(const FString& Answer);

// The answer's lines with every "a=ssrc:" line holding a blank written as "a=ssrc:{ssrc} {rest}":
// VideoSsrc after an "m=video" line, AudioSsrc before one. Empty lines are dropped; each line is
// ended by CR LF.
FString RewriteSdpAnswerSsrcs(const FString& Answer, uint32 AudioSsrc, uint32 VideoSsrc);
} // namespace LibRtc
