#include "Protocols/MediaService/SdpOffer.h"

#include "Protocols/MediaService/RtcpConnectionWrapper.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include <string>

namespace LibRtc
{
namespace
{
	// The offer's fixed session origin: the same id and version in every negotiation.
	constexpr const TCHAR* SessionOrigin = u"o=- 4497464085605897243 2 IN IP4 127.0.0.1";
	constexpr uint8 OpusPayloadType = 100;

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

	void WriteRtpSection(FString& Out, const FSdpMediaSection& Section)
	{
		const bool bAudio = Section.Media == FString(u"audio");
		Out += u"m=";
		Out += Section.Media;
		Out += u" 9 UDP/TLS/RTP/SAVPF";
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
			Out += u"a=rtcp-fb:";
			AppendNumber(Out, Codec.PayloadType);
			AppendLine(Out, u" transport-cc");
		}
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

uint32 SdpCandidatePriority(bool bUdp, int32 HostIndex)
{
	const uint32 TypePreference = bUdp ? 126u : 80u;
	const uint32 LocalPreference = 32768u - static_cast<uint32>(HostIndex);
	return (TypePreference << 24) | (LocalPreference << 8) | (256u - 1u);
}

FSdpDescription BuildAudioOfferDescription(const FRtcpMediaOptions& Options, const TArray<FRemoteStream>& AudioStreams, bool bAudioActive)
{
	FSdpDescription Description;
	Description.IceUfrag = Options.IceUfrag;
	Description.IcePwd = Options.IcePwd;
	Description.Fingerprint = Options.Fingerprint;
	Description.VideoStartBitrate = Options.MediaSettings[0];
	Description.VideoMinBitrate = Options.MediaSettings[1];
	Description.VideoMaxBitrate = Options.MediaSettings[2];

	FSdpMediaSection Audio;
	Audio.Media = FString(u"audio");
	Audio.Direction = FString(bAudioActive ? u"sendrecv" : u"inactive");
	Audio.Codecs.Add(FSdpCodec{FString(u"opus/48000/2"), OpusPayloadType, Options.bDtx,
		Options.PacketTime > 0 ? static_cast<int32>(Options.PacketTime) : 20});
	for (const FRemoteStream& Stream : AudioStreams)
	{
		Audio.Ssrcs.Add(FSdpSsrc{Stream.StreamId, Stream.Ssrc});
	}
	Description.Media.Add(std::move(Audio));
	if (Options.bDataEnabled)
	{
		FSdpMediaSection Data;
		Data.Media = FString(u"application");
		Description.Media.Add(std::move(Data));
	}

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
	FString Out;
	AppendLine(Out, u"v=0");
	AppendLine(Out, SessionOrigin);
	AppendLine(Out, u"s=-");
	AppendLine(Out, u"t=0 0");
	AppendLine(Out, u"a=ice-lite");
	AppendLine(Out, u"a=msid-semantic:WMS *");
	Out += u"a=group:BUNDLE";
	for (const FSdpMediaSection& Section : Description.Media)
	{
		Out += u" ";
		Out += Section.Media;
	}
	Out += u"\r\n";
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
			WriteRtpSection(Out, Section);
		}
		AppendLine(Out, FString(u"a=mid:") + Section.Media);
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
	FString Out;
	bool bInVideo = false;
	ForEachLine(Answer, [&](const FString& Line) {
		if (Line.StartsWith(u"m=video", ESearchCase::CaseSensitive))
		{
			bInVideo = true;
		}
		FString Rest;
		if (Line.StartsWith(u"a=ssrc:", ESearchCase::CaseSensitive) && Line.Split(u" ", nullptr, &Rest))
		{
			Out += u"a=ssrc:";
			AppendNumber(Out, bInVideo ? VideoSsrc : AudioSsrc);
			Out += u" ";
			AppendLine(Out, Rest);
			return;
		}
		AppendLine(Out, Line);
	});
	return Out;
}
} // namespace LibRtc
