/*
 * Turns the conference's media options and stream list into SDP offer text, and reads and edits
 * the answer that comes back. The offer is made in two steps: BuildSdpOfferDescription takes every
 * decision (directions, codecs, SSRCs, candidates) and can fail, then WriteSdpOffer only formats
 * the result. Sections are added as audio, video, application, and RewriteSdpAnswerSsrcs relies on
 * audio coming before video when it picks an SSRC. The functions keep no state between calls.
 */
#include "Protocols/MediaService/SdpOffer.h"

#include "Conferences/Conference.h"
#include "Logging/LibRtcLog.h"
#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Results/ResultCodes.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include <string>

namespace LibRtc
{
namespace
{
	// The offer's fixed session origin: the same id and version in every negotiation.
	constexpr const TCHAR* SessionOrigin = u"o=- 4497464085605897243 2 IN IP4 127.0.0.1";
	// Payload types must differ across audio and video as well, because the offer bundles the
	// sections on one transport, where the number tells the codecs apart. The VP9 values are named
	// because WriteVideoCodecLines picks the profile-id line by them.
	constexpr uint8 OpusPayloadType = 100;
	constexpr uint8 Vp9PayloadType = 103;
	constexpr uint8 Vp9Profile2PayloadType = 106;

	// The video codecs the server may name, with the payload type and rtpmap name the offer gives
	// each, and the parameter that tells the variant the offer describes from the codec's others
	// where the name does not. Both VP9 profiles share the rtpmap name; their profile-id lines tell
	// them apart (the library's name of profile 2 says it). H.264 gets no fmtp line, which means one
	// NAL unit per packet (packetization mode 0): a connection that only sends fragmented units
	// (mode 1) could take the offer but send nothing in it, so it does not count as supporting the
	// codec.
	struct FVideoCodecRow
	{
		const TCHAR* Name;
		uint8 PayloadType;
		const TCHAR* RtpMap;
		const TCHAR* VariantKey;
		const TCHAR* VariantValue;
	};
	// Names must be unique, since FindVideoCodec stops at the first row that matches. Row order
	// has no effect on the offer, whose codecs follow the order in the options.
	constexpr FVideoCodecRow VideoCodecTable[] = {
		{u"H264", 102, u"H264/90000", u"packetization-mode", u"0"},
		{u"VP9", Vp9PayloadType, u"VP9/90000", u"profile-id", u"0"},
		{u"VP9_PROFILE_2", Vp9Profile2PayloadType, u"VP9/90000", nullptr, nullptr},
		{u"VP8", 101, u"VP8/90000", nullptr, nullptr},
	};

	// Whether Format is Row's codec in the variant the offer writes. Both variant keys mean 0 when
	// a format leaves them out.
	bool IsOfferedVariant(const FVideoCodecRow& Row, const FRtcpVideoFormat& Format)
	{
		if (Format.Name != Row.Name)
		{
			return false;
		}
		if (!Row.VariantKey)
		{
			return true;
		}
		// Starting from "0" supplies the default for a missing key. An H264 format with
		// packetization-mode=1 ends with "1" and is refused, while one without the key is
		// accepted. If a key is repeated, the last value counts.
		FString Value(u"0");
		for (const FRtcpVideoFormatParameter& Parameter : Format.Parameters)
		{
			if (Parameter.Key == Row.VariantKey)
			{
				Value = Parameter.Value;
			}
		}
		return Value == Row.VariantValue;
	}

	// Returns null both for a name not in the table and for a known codec that the connection
	// lacks in the offered variant. Otherwise the pointer is into the constant table and stays
	// valid.
	const FVideoCodecRow* FindVideoCodec(const FString& Name, const TArray<FRtcpVideoFormat>& Supported)
	{
		for (const FVideoCodecRow& Row : VideoCodecTable)
		{
			if (Name != Row.Name)
			{
				continue;
			}
			for (const FRtcpVideoFormat& Format : Supported)
			{
				if (IsOfferedVariant(Row, Format))
				{
					return &Row;
				}
			}
			return nullptr;
		}
		return nullptr;
	}

	// Takes an unsigned 64-bit value so that a full-range SSRC such as 4294967295 prints without a
	// sign; a caller with a negative number writes the minus itself.
	void AppendNumber(FString& Out, uint64 Value)
	{
		const std::string Digits = std::to_string(Value);
		Out.AppendAnsiChars(Digits.data(), static_cast<int32>(Digits.size()));
	}

	void AppendLine(FString& Out, const FString& Line)
	{
		Out += Line;
		Out += u"\r\n";
	}

	void AppendLine(FString& Out, const TCHAR* Line)
	{
		Out += Line;
		Out += u"\r\n";
	}

	// Adds no line end: Value must bring its own or the caller must append it. "a=rtcp-fb:", 102
	// and " nack\r\n" give the line "a=rtcp-fb:102 nack".
	void AppendAttribute(FString& Out, const TCHAR* Attribute, uint8 PayloadType, const TCHAR* Value)
	{
		Out += Attribute;
		AppendNumber(Out, PayloadType);
		Out += Value;
	}

	// Start, minimum and maximum bitrate (those set), the four feedback lines and, for the VP9
	// profiles, the profile-id.
	void WriteVideoCodecLines(FString& Out, uint8 PayloadType, const TMaybe<int32> (&Bitrates)[3])
	{
		static constexpr const TCHAR* BitrateNames[] = {u" x-google-start-bitrate=", u" x-google-min-bitrate=", u" x-google-max-bitrate="};
		// The index pairs each bitrate with its name, so the array must arrive as start, minimum,
		// maximum. With payload type 102 and only a start bitrate of 800, the single line is
		// "a=fmtp:102 x-google-start-bitrate=800".
		for (int32 Index = 0; Index < 3; ++Index)
		{
			if (Bitrates[Index].HasValue())
			{
				AppendAttribute(Out, u"a=fmtp:", PayloadType, BitrateNames[Index]);
				const int32 Value = Bitrates[Index].Get();
				if (Value < 0)
				{
					Out += u"-";
				}
				// Negating in unsigned arithmetic gives the magnitude without signed overflow,
				// even for the lowest int32: -5 yields 5 and -2147483648 yields 2147483648.
				AppendNumber(Out, Value < 0 ? 0ull - static_cast<uint64>(static_cast<int64>(Value)) : static_cast<uint64>(Value));
				Out += u"\r\n";
			}
		}
		static constexpr const TCHAR* Feedback[] = {u" nack\r\n", u" nack pli\r\n", u" ccm fir\r\n", u" goog-remb\r\n"};
		for (const TCHAR* Line : Feedback)
		{
			AppendAttribute(Out, u"a=rtcp-fb:", PayloadType, Line);
		}
		if (PayloadType == Vp9Profile2PayloadType)
		{
			AppendAttribute(Out, u"a=fmtp:", PayloadType, u" profile-id=2\r\n");
		}
		else if (PayloadType == Vp9PayloadType)
		{
			AppendAttribute(Out, u"a=fmtp:", PayloadType, u" profile-id=0\r\n");
		}
	}

	void WriteRtpSection(FString& Out, const FSdpMediaSection& Section, const TMaybe<int32> (&Bitrates)[3])
	{
		const bool bAudio = Section.Media == FString(u"audio");
		Out += u"m=";
		Out += Section.Media;
		// Port 9 is SDP's customary placeholder when ICE is used; the real ports are in the
		// candidate lines.
		Out += u" 9 UDP/TLS/RTP/SAVPF";
		// The order of payload types on this line states codec preference, so it has to follow
		// Section.Codecs as built.
		for (const FSdpCodec& Codec : Section.Codecs)
		{
			Out += u" ";
			AppendNumber(Out, Codec.PayloadType);
		}
		Out += u"\r\n";
		AppendLine(Out, u"c=IN IP4 0.0.0.0");
		AppendLine(Out, u"a=rtcp:9 IN IP4 0.0.0.0");
		AppendLine(Out, u"a=rtcp-mux");
		AppendLine(Out, u"a=rtcp-rsize");
		// The packet time applies to the whole section and is taken from the first codec. It must
		// not be negative, as the unsigned cast would turn it into a huge number; the builder
		// supplies a positive value or 20.
		if (bAudio && Section.Codecs.Num() > 0)
		{
			Out += u"a=ptime:";
			AppendNumber(Out, static_cast<uint64>(Section.Codecs[0].Ptime));
			Out += u"\r\n";
		}
		AppendLine(Out, FString(u"a=") + Section.Direction);
		if (bAudio)
		{
			AppendLine(Out, u"a=extmap:5 urn:ietf:params:rtp-hdrext:ssrc-audio-level");
		}
		else
		{
			AppendLine(Out, u"a=extmap:2 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01");
			AppendLine(Out, u"a=extmap:4 urn:3gpp:video-orientation");
		}
		for (const FSdpCodec& Codec : Section.Codecs)
		{
			Out += u"a=rtpmap:";
			AppendNumber(Out, Codec.PayloadType);
			Out += u" ";
			AppendLine(Out, Codec.Name);
			if (bAudio)
			{
				Out += u"a=fmtp:";
				AppendNumber(Out, Codec.PayloadType);
				AppendLine(Out, Codec.bDtx ? u" minptime=10;useinbandfec=1;usedtx=1" : u" minptime=10;useinbandfec=1;usedtx=0");
			}
			else
			{
				WriteVideoCodecLines(Out, Codec.PayloadType, Bitrates);
			}
			Out += u"a=rtcp-fb:";
			AppendNumber(Out, Codec.PayloadType);
			AppendLine(Out, u" transport-cc");
		}
		// Each stream gets two lines. For SSRC 1234 named s1 in the video section they are
		// "a=ssrc:1234 cname:s1" and "a=ssrc:1234 msid:s1 video-s1", where msid gives the stream
		// id and then the track id.
		for (const FSdpSsrc& Ssrc : Section.Ssrcs)
		{
			Out += u"a=ssrc:";
			AppendNumber(Out, Ssrc.Ssrc);
			Out += u" cname:";
			AppendLine(Out, Ssrc.Name);
			Out += u"a=ssrc:";
			AppendNumber(Out, Ssrc.Ssrc);
			Out += u" msid:";
			Out += Ssrc.Name;
			Out += u" ";
			Out += Section.Media;
			Out += u"-";
			AppendLine(Out, Ssrc.Name);
		}
	}

	// Data runs over SCTP, so this section has neither payload types nor SSRC lines.
	void WriteApplicationSection(FString& Out, const FSdpMediaSection& Section)
	{
		Out += u"m=";
		Out += Section.Media;
		AppendLine(Out, u" 9 UDP/DTLS/SCTP webrtc-datachannel");
		AppendLine(Out, u"c=IN IP4 0.0.0.0");
		AppendLine(Out, u"a=setup:actpass");
		AppendLine(Out, u"a=sctp-port:5000");
		AppendLine(Out, u"a=max-message-size:262144");
	}

	void ForEachLine(const FString& Text, const auto& Visit)
	{
		TArray<FString> Lines;
		Text.SplitToArray(Lines, u"\r\n");
		for (const FString& Line : Lines)
		{
			Visit(Line);
		}
	}
} // namespace

// Follows the ICE priority formula: type preference in the top byte, local preference in the
// middle, component 1 at the bottom. UDP host 0 gives 2122318079, UDP host 1 gives 2122317823 and
// ssltcp host 0 gives 1350566143, so every UDP candidate ranks above every ssltcp one and earlier
// hosts rank first. HostIndex must lie within 0 to 32768, or the local preference wraps.
uint32 SdpCandidatePriority(bool bUdp, int32 HostIndex)
{
	const uint32 TypePreference = bUdp ? 126u : 80u;
	const uint32 LocalPreference = 32768u - static_cast<uint32>(HostIndex);
	return (TypePreference << 24) | (LocalPreference << 8) | (256u - 1u);
}

TOneOf<FSdpDescription, FSdpOfferError> BuildSdpOfferDescription(const FSdpOfferInput& Input)
{
	// Options and VideoStreams must be set; the two pools may be null.
	const FRtcpMediaOptions& Options = *Input.Options;
	const TArray<FVideoStreamEntry>& Streams = *Input.VideoStreams;
	FSdpDescription Description;
	Description.IceUfrag = Options.IceUfrag;
	Description.IcePwd = Options.IcePwd;
	Description.Fingerprint = Options.Fingerprint;
	Description.VideoStartBitrate = Options.MediaSettings[0];
	Description.VideoMinBitrate = Options.MediaSettings[1];
	Description.VideoMaxBitrate = Options.MediaSettings[2];

	FSdpMediaSection Audio;
	Audio.Media = FString(u"audio");
	// Audio is inactive only when there are no streams and the pool is not a reserved one.
	Audio.Direction = FString(Input.bReservedAudioStreams || Streams.Num() > 0 ? u"sendrecv" : u"inactive");
	Audio.Codecs.Add(FSdpCodec{FString(u"opus/48000/2"), OpusPayloadType, Options.bDtx,
		Options.PacketTime > 0 ? static_cast<int32>(Options.PacketTime) : 20});
	if (Input.AudioPool)
	{
		for (const FRemoteStream& Stream : Input.AudioPool->ListRemoteStreams(Streams))
		{
			Audio.Ssrcs.Add(FSdpSsrc{Stream.StreamId, Stream.Ssrc});
		}
	}
	Description.Media.Add(std::move(Audio));

	if (Options.bVideoEnabled)
	{
		FSdpMediaSection Video;
		Video.Media = FString(u"video");
		// Directions are from the offering server's side: sendonly means the client just receives,
		// which suits a muted own video. An empty stream list wins over the mute state.
		Video.Direction = FString(Streams.Num() == 0 ? u"inactive" : Input.bOwnVideoMuted ? u"sendonly" : u"sendrecv");
		for (const FString& Name : Options.VideoCodecs)
		{
			const FVideoCodecRow* Row = FindVideoCodec(Name, Input.SupportedVideoFormats);
			if (!Row)
			{
				LogFormatted(GetLog(), ELogLevel::Warning, ELogCategory::MediaService, u"Unsupported video codec: {0}", Name);
				continue;
			}
			Video.Codecs.Add(FSdpCodec{FString(Row->RtpMap), Row->PayloadType, false, 0});
		}
		// An empty codec list, or one with nothing supported, fails the whole offer; there is no
		// fallback to audio alone.
		if (Video.Codecs.Num() == 0)
		{
			return FSdpOfferError{static_cast<int32>(EResultCode::NoSupportedVideoCodecs),
				FString(u"Failed to create offer. No supported video codecs")};
		}
		for (const FVideoStreamEntry& Entry : Streams)
		{
			// Own video is not received, so it gets no SSRC. With bSyncSubscribe set, unsubscribed
			// streams are left out too. The participant test must come before its Id is read
			// below.
			if (Entry.bIsOwn || (Options.bSyncSubscribe && !Entry.bVideoSubscribed) || !Entry.Participant)
			{
				continue;
			}
			// Without a pool the name is empty, but the SSRC is still listed.
			FString Name = Input.VideoPool ? Input.VideoPool->StreamIdFromParticipant(Entry.Participant->Id) : FString();
			Video.Ssrcs.Add(FSdpSsrc{std::move(Name), Entry.VideoSsrc});
		}
		Description.Media.Add(std::move(Video));
	}

	if (Options.bDataEnabled)
	{
		FSdpMediaSection Data;
		Data.Media = FString(u"application");
		Description.Media.Add(std::move(Data));
	}

	// At most three hosts are used and each yields a UDP and an ssltcp candidate: two hosts give
	// four candidates, five hosts give six.
	const int32 Hosts = Options.CandidateHosts.Num() < 3 ? Options.CandidateHosts.Num() : 3;
	for (int32 Index = 0; Index < Hosts; ++Index)
	{
		const FString& Address = Options.CandidateHosts[Index];
		Description.Candidates.Add(FSdpCandidate{FString(u"UDP"), SdpCandidatePriority(true, Index), Address, Options.UdpPort});
		Description.Candidates.Add(FSdpCandidate{FString(u"ssltcp"), SdpCandidatePriority(false, Index), Address, Options.TlsPort});
	}
	return Description;
}

FString WriteSdpOffer(const FSdpDescription& Description)
{
	const TMaybe<int32> Bitrates[3] = {Description.VideoStartBitrate, Description.VideoMinBitrate, Description.VideoMaxBitrate};
	FString Out;
	AppendLine(Out, u"v=0");
	AppendLine(Out, SessionOrigin);
	AppendLine(Out, u"s=-");
	AppendLine(Out, u"t=0 0");
	AppendLine(Out, u"a=ice-lite");
	AppendLine(Out, u"a=msid-semantic:WMS *");
	Out += u"a=group:BUNDLE";
	// The bundle group must repeat the a=mid values written below; both come from Section.Media,
	// so they stay in step.
	for (const FSdpMediaSection& Section : Description.Media)
	{
		Out += u" ";
		Out += Section.Media;
	}
	Out += u"\r\n";
	// ICE credentials and fingerprint are written before the first m= line, at session level, and
	// so apply to all sections.
	AppendLine(Out, FString(u"a=ice-ufrag:") + Description.IceUfrag);
	AppendLine(Out, FString(u"a=ice-pwd:") + Description.IcePwd);
	AppendLine(Out, FString(u"a=fingerprint:") + Description.Fingerprint);
	AppendLine(Out, u"a=setup:actpass");
	for (const FSdpMediaSection& Section : Description.Media)
	{
		if (Section.Media == FString(u"application"))
		{
			WriteApplicationSection(Out, Section);
		}
		else
		{
			WriteRtpSection(Out, Section, Bitrates);
		}
		AppendLine(Out, FString(u"a=mid:") + Section.Media);
		// The full candidate list is repeated in every section, with foundation 0 and component 1;
		// the latter matches the component used in the priority.
		for (const FSdpCandidate& Candidate : Description.Candidates)
		{
			Out += u"a=candidate:0 1 ";
			Out += Candidate.Transport;
			Out += u" ";
			AppendNumber(Out, Candidate.Priority);
			Out += u" ";
			Out += Candidate.Address;
			Out += u" ";
			AppendNumber(Out, Candidate.Port);
			AppendLine(Out, u" typ host");
		}
	}
	return Out;
}

FSdpAnswerCredentials ReadSdpAnswerCredentials(const FString& Answer)
{
	FSdpAnswerCredentials Credentials;
	ForEachLine(Answer, [&Credentials](const FString& Line) {
		FString Value = Line;
		// The chain depends on RemoveFromStart changing Value only when the prefix matches. If an
		// attribute occurs in several sections the last one is kept, and a missing one leaves its
		// field empty, which OnAnswer tests for the fingerprint.
		if (Value.RemoveFromStart(u"a=ice-ufrag:"))
		{
			Credentials.IceUfrag = std::move(Value);
		}
		else if (Value.RemoveFromStart(u"a=ice-pwd:"))
		{
			Credentials.IcePwd = std::move(Value);
		}
		else if (Value.RemoveFromStart(u"a=fingerprint:"))
		{
			Credentials.Fingerprint = std::move(Value);
		}
	});
	return Credentials;
}

FString RewriteSdpAnswerSsrcs(const FString& Answer, uint32 AudioSsrc, uint32 VideoSsrc)
{
	// One pass over the text, each line copied as a run of units: the answer of a large conference
	// has hundreds of lines, and a string per line would cost an allocation each.
	static constexpr TCHAR SsrcPrefix[] = u"a=ssrc:";
	static constexpr TCHAR VideoPrefix[] = u"m=video";
	// Compares within a counted run, since a line here is a slice of the answer with no terminator
	// of its own.
	auto StartsWith = [](const TCHAR* Line, int32 Count, const TCHAR* Prefix, int32 PrefixCount) {
		if (Count < PrefixCount)
		{
			return false;
		}
		for (int32 Index = 0; Index < PrefixCount; ++Index)
		{
			if (Line[Index] != Prefix[Index])
			{
				return false;
			}
		}
		return true;
	};
	FString Out;
	const TCHAR* Text = *Answer;
	const int32 Length = Answer.Len();
	bool bInVideo = false;
	int32 Start = 0;
	while (Start < Length)
	{
		int32 End = Start;
		// Only the pair CR LF ends a line; a lone CR or LF stays in the text. The bound on End + 1
		// keeps the look-ahead inside the string.
		while (End < Length && !(Text[End] == u'\r' && End + 1 < Length && Text[End + 1] == u'\n'))
		{
			++End;
		}
		const TCHAR* Line = Text + Start;
		const int32 Count = End - Start;
		// Empty lines are dropped, while any other line is written with CR LF even if the last one
		// had none.
		if (Count > 0)
		{
			// Once set, the flag holds to the end of the text, so SSRC lines before the first
			// m=video line get AudioSsrc and those after it VideoSsrc.
			bInVideo = bInVideo || StartsWith(Line, Count, VideoPrefix, 7);
			int32 Blank = 0;
			while (Blank < Count && Line[Blank] != u' ')
			{
				++Blank;
			}
			// Only the number is replaced: with AudioSsrc 42, "a=ssrc:777 cname:x" becomes
			// "a=ssrc:42 cname:x". A line with no blank after the number is copied unchanged, as
			// is "a=ssrc-group:", which fails on the seventh character of the prefix.
			if (Blank < Count && StartsWith(Line, Count, SsrcPrefix, 7))
			{
				Out.AppendChars(SsrcPrefix, 7);
				AppendNumber(Out, bInVideo ? VideoSsrc : AudioSsrc);
				Out.AppendChars(Line + Blank, Count - Blank);
			}
			else
			{
				Out.AppendChars(Line, Count);
			}
			Out.AppendChars(u"\r\n", 2);
		}
		// Steps over CR LF. After a last line without them Start passes Length, which simply ends
		// the loop.
		Start = End + 2;
	}
	return Out;
}
} // namespace LibRtc
