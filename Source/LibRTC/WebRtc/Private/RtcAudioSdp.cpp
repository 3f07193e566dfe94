/*
 * Reads facts out of session descriptions and makes edited copies of them, treating the text as a
 * list of lines from SplitSdpLines. Most readers go through a visitor that walks the first section
 * of one medium and hands each line to a callback, which keeps the first usable value. The writers
 * make one pass to find the section's bounds and what it already has, then a second that rebuilds
 * the text with CR LF line ends, or they return the input as it came when there is nothing to
 * change. Nothing is kept between calls, so each one splits the text again.
 */
#include "RtcAudioSdp.h"

#include "RtcSdp.h"

#include <cstdlib>
#include <strings.h>

#include <algorithm>
#include <cctype>

namespace LibRtc
{
namespace
{
bool StartsWith(const std::string& Text, const char* Prefix)
{
	// Searching backwards from position 0 can only match at index 0, so the rest of the text is
	// never scanned.
	return Text.rfind(Prefix, 0) == 0;
}

// The decimal SSRC at the start of Text up to a blank; none when it is not 1 to 10 digits within
// 32 bits.
std::optional<uint32> ReadSsrc(const std::string& Text, size_t& End)
{
	// End is left at the first character not read, which the caller uses to find what follows the
	// number.
	End = 0;
	uint64 Value = 0;
	// Ten digits at most keep Value far below the 64-bit limit. An eleventh digit stops the loop
	// and is then refused below, as it is not a blank; "4294967296" is read whole but refused as
	// one above the 32-bit range.
	while (End < Text.size() && Text[End] >= '0' && Text[End] <= '9' && End < 10)
	{
		Value = Value * 10 + static_cast<uint64>(Text[End] - '0');
		++End;
	}
	if (End == 0 || Value > 0xFFFFFFFFull || (End < Text.size() && Text[End] != ' '))
	{
		return std::nullopt;
	}
	return static_cast<uint32>(Value);
}

// The a=ssrc lines of the first section of Media ("m=audio ", "m=video "), one callback each with
// the SSRC and the rest.
template <typename TVisit>
void VisitFirstSsrcs(const std::string& Sdp, const char* Media, TVisit&& Visit)
{
	// Despite their names, both flags follow whichever Media was asked for. They turn true
	// together at the first matching m= line, so the next m= line of any kind ends the walk. Lines
	// before the first m= line are skipped because bInAudio is still false.
	bool bInAudio = false;
	bool bSeenAudio = false;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (StartsWith(Line, "m="))
		{
			if (bSeenAudio)
			{
				return;
			}
			bInAudio = StartsWith(Line, Media);
			bSeenAudio = bInAudio;
			continue;
		}
		if (!bInAudio || !StartsWith(Line, "a=ssrc:"))
		{
			continue;
		}
		const std::string Rest = Line.substr(7);
		size_t End = 0;
		const std::optional<uint32> Ssrc = ReadSsrc(Rest, End);
		if (Ssrc)
		{
			// For "1234 cname:x" End is 4, so the callback gets 1234 and "cname:x". An SSRC with
			// nothing after it is still reported, with an empty attribute.
			Visit(*Ssrc, End < Rest.size() ? Rest.substr(End + 1) : std::string());
		}
	}
}
} // namespace

namespace
{
// Keeps only the attributes that begin with "msid:", since an SSRC usually has several lines
// (cname, msid) and only that one names the stream.
std::vector<FAudioSsrcStream> ParseSsrcStreams(const std::string& Sdp, const char* Media)
{
	std::vector<FAudioSsrcStream> Streams;
	VisitFirstSsrcs(Sdp, Media, [&](uint32 Ssrc, const std::string& Attribute) {
		if (!StartsWith(Attribute, "msid:"))
		{
			return;
		}
		// The stream id runs from index 5, after "msid:", to the next blank: "msid:s1 t1" has its
		// blank at 7, so two characters, "s1", are taken. Without a track the whole remainder is
		// the stream id.
		const std::string StreamId = Attribute.substr(5, Attribute.find(' ', 5) == std::string::npos ? std::string::npos : Attribute.find(' ', 5) - 5);
		const bool bKnown = std::any_of(Streams.begin(), Streams.end(), [Ssrc](const FAudioSsrcStream& Stream) { return Stream.Ssrc == Ssrc; });
		// An empty stream id records nothing, so a later msid line of the same SSRC can still
		// supply one.
		if (!StreamId.empty() && !bKnown)
		{
			Streams.push_back({Ssrc, StreamId});
		}
	});
	return Streams;
}
} // namespace

std::vector<FAudioSsrcStream> ParseAudioSsrcStreams(const std::string& Sdp)
{
	return ParseSsrcStreams(Sdp, "m=audio ");
}

std::vector<FAudioSsrcStream> ParseVideoSsrcStreams(const std::string& Sdp)
{
	return ParseSsrcStreams(Sdp, "m=video ");
}

FAudioStreamChanges DiffAudioSsrcStreams(const std::vector<FAudioSsrcStream>& Before, const std::vector<FAudioSsrcStream>& After)
{
	FAudioStreamChanges Changes;
	for (const FAudioSsrcStream& Old : Before)
	{
		// Equality covers both fields: {1, "a"} before and {1, "b"} after puts the first in
		// Removed and the second in Added.
		if (std::find(After.begin(), After.end(), Old) == After.end())
		{
			Changes.Removed.push_back(Old);
		}
	}
	for (const FAudioSsrcStream& New : After)
	{
		if (std::find(Before.begin(), Before.end(), New) == Before.end())
		{
			Changes.Added.push_back(New);
		}
	}
	return Changes;
}

namespace
{
std::optional<uint32> FindSsrc(const std::string& Sdp, const char* Media)
{
	std::optional<uint32> Found;
	// The visitor cannot be stopped early, so later SSRCs are still visited and ignored. Any
	// attribute will do here, not just msid.
	VisitFirstSsrcs(Sdp, Media, [&](uint32 Ssrc, const std::string&) {
		if (!Found)
		{
			Found = Ssrc;
		}
	});
	return Found;
}
} // namespace

std::optional<uint32> FindAudioSsrc(const std::string& Sdp)
{
	return FindSsrc(Sdp, "m=audio ");
}

std::optional<uint32> FindVideoSsrc(const std::string& Sdp)
{
	return FindSsrc(Sdp, "m=video ");
}

namespace
{
// Each line of the first section of Media ("m=audio ", "m=video ") after its m= line.
template <typename TVisit>
void VisitFirstSection(const std::string& Sdp, const char* Media, TVisit&& Visit)
{
	// The same two flags as in VisitFirstSsrcs: they are set at the first matching m= line, and
	// the next m= line ends the walk.
	bool bInAudio = false;
	bool bSeenAudio = false;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (StartsWith(Line, "m="))
		{
			if (bSeenAudio)
			{
				return;
			}
			bInAudio = StartsWith(Line, Media);
			bSeenAudio = bInAudio;
		}
		else if (bInAudio)
		{
			Visit(Line);
		}
	}
}

template <typename TVisit>
void VisitFirstAudioSection(const std::string& Sdp, TVisit&& Visit)
{
	VisitFirstSection(Sdp, "m=audio ", Visit);
}
} // namespace

namespace
{
// Each "key=value" of an fmtp line's list ("a=fmtp:<type> k=v;k=v"), from Start on, blanks before
// a key dropped; a pair without "=" is left out.
template <typename TVisit>
void VisitFmtpParameters(const std::string& Line, size_t Start, TVisit&& Visit)
{
	// Start may equal the size: after a trailing ";" one last empty pair is read and dropped for
	// lack of "=", then Start passes the size and the loop ends.
	while (Start <= Line.size())
	{
		size_t End = Line.find(';', Start);
		if (End == std::string::npos)
		{
			End = Line.size();
		}
		std::string Pair = Line.substr(Start, End - Start);
		// For a pair of blanks alone the search gives npos, and erasing that many characters
		// empties it.
		Pair.erase(0, Pair.find_first_not_of(' '));
		const size_t Equals = Pair.find('=');
		if (Equals != std::string::npos)
		{
			// The split is at the first "=", so a value may hold more of them: "k=a=b" gives "k"
			// and "a=b". Blanks after a value stay part of it.
			Visit(Pair.substr(0, Equals), Pair.substr(Equals + 1));
		}
		Start = End + 1;
	}
}

// A decimal of 1 to 9 digits, the whole text; none otherwise.
std::optional<int32> ReadSmallNumber(const std::string& Text)
{
	// Nine digits reach 999999999 at most, which fits int32, so std::stol cannot throw for range.
	// The digit check also refuses the signs and leading blanks that std::stol would accept.
	if (Text.empty() || Text.size() > 9 || !std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; }))
	{
		return std::nullopt;
	}
	return static_cast<int32>(std::stol(Text));
}
} // namespace

FOpusParameters FindOpusParameters(const std::string& Sdp)
{
	FOpusParameters Parameters;
	// The payload type is looked up in a pass of its own, so the fmtp line is recognised even when
	// it stands before the rtpmap line.
	const std::optional<int> Opus = FindOpusPayloadType(Sdp);
	// The blank at the end keeps type 11 from matching "a=fmtp:111 ". Without Opus the prefix
	// stays empty, which the check below takes as no fmtp line to look for.
	const std::string Fmtp = Opus ? "a=fmtp:" + std::to_string(*Opus) + " " : std::string();
	bool bSeenFmtp = false;
	VisitFirstAudioSection(Sdp, [&](const std::string& Line) {
		if (StartsWith(Line, "a=ptime:"))
		{
			// The packet time is read whether or not Opus was found. With several a=ptime lines
			// the last readable one above zero wins.
			if (const std::optional<int32> Ptime = ReadSmallNumber(Line.substr(8)); Ptime && *Ptime > 0)
			{
				Parameters.PtimeMs = *Ptime;
			}
			return;
		}
		// Only the first fmtp line of the Opus type counts; later ones are ignored even if they
		// hold other keys.
		if (Fmtp.empty() || bSeenFmtp || !StartsWith(Line, Fmtp.c_str()))
		{
			return;
		}
		bSeenFmtp = true;
		VisitFmtpParameters(Line, Fmtp.size(), [&Parameters](std::string Key, const std::string& Value) {
			std::transform(Key.begin(), Key.end(), Key.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
			if (Key == "maxaveragebitrate")
			{
				if (const std::optional<int32> Bitrate = ReadSmallNumber(Value); Bitrate && *Bitrate > 0)
				{
					Parameters.MaxAverageBitrate = *Bitrate;
				}
			}
			else if (Key == "stereo" || Key == "useinbandfec" || Key == "usedtx")
			{
				// The reference picks the field the key stands for, so one check serves all three.
				// A value other than "0" or "1" leaves the flag as it was.
				bool& Flag = Key == "stereo" ? Parameters.bStereo : Key == "useinbandfec" ? Parameters.bInbandFec : Parameters.bDtx;
				if (Value == "0" || Value == "1")
				{
					Flag = Value == "1";
				}
			}
		});
	});
	return Parameters;
}

namespace
{
// The payload type the first section of Media maps to a codec whose rtpmap begins with Codec
// (lower case).
std::optional<int> FindPayloadType(const std::string& Sdp, const char* Media, const char* CodecPrefix)
{
	// The first line that passes every check wins; a line refused on the way leaves Found empty,
	// so a later one can still match.
	std::optional<int> Found;
	VisitFirstSection(Sdp, Media, [&](const std::string& Line) {
		if (Found || !StartsWith(Line, "a=rtpmap:"))
		{
			return;
		}
		const size_t Blank = Line.find(' ', 9);
		// The number starts at index 9, after "a=rtpmap:", so a blank at 10 to 12 means one to
		// three digits. In "a=rtpmap:111 opus/48000/2" the blank is at 12.
		if (Blank == std::string::npos || Blank == 9 || Blank > 12)
		{
			return;
		}
		std::string Codec = Line.substr(Blank + 1);
		std::transform(Codec.begin(), Codec.end(), Codec.begin(), [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
		// Comparing only the beginning lets a channel count follow: "opus/48000/2" matches
		// "opus/48000".
		if (!StartsWith(Codec, CodecPrefix))
		{
			return;
		}
		int Value = 0;
		for (size_t Index = 9; Index < Blank; ++Index)
		{
			if (Line[Index] < '0' || Line[Index] > '9')
			{
				return;
			}
			Value = Value * 10 + (Line[Index] - '0');
		}
		// Three digits can reach 999, but an RTP payload type has seven bits.
		if (Value <= 127)
		{
			Found = Value;
		}
	});
	return Found;
}
} // namespace

std::optional<int> FindOpusPayloadType(const std::string& Sdp)
{
	return FindPayloadType(Sdp, "m=audio ", "opus/48000");
}

namespace
{
std::string FindSectionStreamId(const std::string& Sdp, const char* Media)
{
	std::string Found;
	VisitFirstSection(Sdp, Media, [&](const std::string& Line) {
		// A line with an empty stream id leaves Found empty, so the next a=msid line is tried.
		if (Found.empty() && StartsWith(Line, "a=msid:"))
		{
			Found = Line.substr(7, Line.find(' ', 7) == std::string::npos ? std::string::npos : Line.find(' ', 7) - 7);
		}
	});
	return Found;
}
} // namespace

std::string FindAudioSectionStreamId(const std::string& Sdp)
{
	return FindSectionStreamId(Sdp, "m=audio ");
}

std::string FindVideoSectionStreamId(const std::string& Sdp)
{
	return FindSectionStreamId(Sdp, "m=video ");
}

bool HasUncarriedMediaSection(const std::string& Sdp, bool bCarriesAudio)
{
	// Every section is checked, not just the first of a medium, and the port is not looked at: a
	// section with port 0 counts like the others.
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (StartsWith(Line, "m=") && !(bCarriesAudio && StartsWith(Line, "m=audio ")) && !StartsWith(Line, "m=video ") &&
			!StartsWith(Line, "m=application "))
		{
			return true;
		}
	}
	return false;
}

std::string WithSetupInEverySection(const std::string& Sdp)
{
	const std::vector<std::string> Lines = SplitSdpLines(Sdp);
	std::string SessionSetup;
	// One entry per m= line, in order; the second pass walks the m= lines in the same order and
	// uses Section as the index.
	std::vector<bool> SectionHasSetup;
	for (const std::string& Line : Lines)
	{
		if (StartsWith(Line, "m="))
		{
			SectionHasSetup.push_back(false);
		}
		else if (StartsWith(Line, "a=setup:"))
		{
			// No m= line has been seen yet, so this is the session's own line. If there are
			// several, the last one is kept.
			if (SectionHasSetup.empty())
			{
				SessionSetup = Line;
			}
			else
			{
				SectionHasSetup.back() = true;
			}
		}
	}
	// std::all_of is true for an empty list, so a text without media sections is also returned as
	// it came.
	if (SessionSetup.empty() || std::all_of(SectionHasSetup.begin(), SectionHasSetup.end(), [](bool bHas) { return bHas; }))
	{
		return Sdp;
	}
	std::string Result;
	size_t Section = 0;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		// The last piece after a final line end is empty: no line of its own.
		if (Index + 1 == Lines.size() && Lines[Index].empty())
		{
			break;
		}
		Result += Lines[Index] + "\r\n";
		if (StartsWith(Lines[Index], "m="))
		{
			// With a session-level "a=setup:actpass" and flags {false, true}, only the first
			// section gets the copy; the second keeps the role it states itself.
			if (!SectionHasSetup[Section])
			{
				Result += SessionSetup + "\r\n";
			}
			++Section;
		}
	}
	return Result;
}

namespace
{
bool IsDirectionLine(const std::string& Line)
{
	// The whole line has to match; one with anything after the direction is not taken as a
	// direction line.
	return Line == "a=sendrecv" || Line == "a=sendonly" || Line == "a=recvonly" || Line == "a=inactive";
}

bool DirectionReceives(const std::string& Direction)
{
	return Direction == "sendrecv" || Direction == "recvonly";
}
} // namespace

std::string FindAudioDirection(const std::string& Sdp)
{
	return FindMediaDirection(Sdp, "audio");
}

std::string WithAudioDirection(const std::string& Sdp, const std::string& Direction)
{
	return WithMediaDirection(Sdp, "audio", Direction);
}

std::string FindMediaDirection(const std::string& Sdp, const std::string& Media)
{
	const std::string MediaLine = "m=" + Media + " ";
	bool bInAudio = false;
	bool bSeenAudio = false;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (StartsWith(Line, "m="))
		{
			if (bSeenAudio)
			{
				break;
			}
			bInAudio = StartsWith(Line, MediaLine.c_str());
			bSeenAudio = bInAudio;
		}
		else if (bInAudio && IsDirectionLine(Line))
		{
			// Dropping "a=" gives the bare word that WithMediaDirection and AnswerAudioDirection
			// take.
			return Line.substr(2);
		}
	}
	return bSeenAudio ? "sendrecv" : "";
}

std::string WithMediaDirection(const std::string& Sdp, const std::string& Media, const std::string& Direction)
{
	const std::string MediaLine = "m=" + Media + " ";
	const std::vector<std::string> Lines = SplitSdpLines(Sdp);
	// Lines.size() stands for "not found" in both indexes. If SectionEnd keeps it, the section
	// runs to the end of the text.
	size_t AudioLine = Lines.size();
	size_t SectionEnd = Lines.size();
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		if (!StartsWith(Lines[Index], "m="))
		{
			continue;
		}
		if (AudioLine != Lines.size())
		{
			SectionEnd = Index;
			break;
		}
		if (StartsWith(Lines[Index], MediaLine.c_str()))
		{
			AudioLine = Index;
		}
	}
	if (AudioLine == Lines.size())
	{
		return Sdp;
	}
	std::string Result;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		if (Lines[Index].empty() || (Index > AudioLine && Index < SectionEnd && IsDirectionLine(Lines[Index])))
		{
			continue;
		}
		Result += Lines[Index] + "\r\n";
		if (Index == AudioLine)
		{
			Result += "a=" + Direction + "\r\n";
		}
	}
	return Result;
}

std::string WithMediaSsrc(const std::string& Sdp, const std::string& Media, uint32 Ssrc, const std::string& TrackId)
{
	const std::string MediaLine = "m=" + Media + " ";
	const std::vector<std::string> Lines = SplitSdpLines(Sdp);
	// "-" is both the fallback and the mark that no cname was found yet.
	std::string Cname = "-";
	size_t SectionLine = Lines.size();
	size_t SectionEnd = Lines.size();
	bool bHasSsrc = false;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		const std::string& Line = Lines[Index];
		const size_t CnameAt = Line.find(" cname:");
		// This looks at the whole text, not just the wanted section, so the new SSRC shares the
		// cname another section already uses.
		if (StartsWith(Line, "a=ssrc:") && CnameAt != std::string::npos && Cname == "-")
		{
			Cname = Line.substr(CnameAt + 7);
		}
		if (StartsWith(Line, "m="))
		{
			// Closing the section has to be tested before opening it; the other way round, the m=
			// line that opens it would close it at once.
			if (SectionLine != Lines.size() && SectionEnd == Lines.size())
			{
				SectionEnd = Index;
			}
			if (SectionLine == Lines.size() && StartsWith(Line, MediaLine.c_str()))
			{
				SectionLine = Index;
			}
		}
		else if (SectionLine != Lines.size() && SectionEnd == Lines.size() && StartsWith(Line, "a=ssrc:"))
		{
			bHasSsrc = true;
		}
	}
	if (SectionLine == Lines.size() || bHasSsrc)
	{
		return Sdp;
	}
	std::string Result;
	for (size_t Index = 0; Index < Lines.size(); ++Index)
	{
		// The lines go in just before the next m= line, as the last ones of the section. For SSRC
		// 1234, track "t" and no cname they are "a=ssrc:1234 cname:-" and "a=ssrc:1234 msid:- t".
		if (Index == SectionEnd)
		{
			Result += "a=ssrc:" + std::to_string(Ssrc) + " cname:" + Cname + "\r\n";
			Result += "a=ssrc:" + std::to_string(Ssrc) + " msid:" + Cname + " " + TrackId + "\r\n";
		}
		if (!Lines[Index].empty())
		{
			Result += Lines[Index] + "\r\n";
		}
	}
	// When the section is the last one, the loop never reaches SectionEnd, so the same two lines
	// are appended here.
	if (SectionEnd == Lines.size())
	{
		Result += "a=ssrc:" + std::to_string(Ssrc) + " cname:" + Cname + "\r\n";
		Result += "a=ssrc:" + std::to_string(Ssrc) + " msid:" + Cname + " " + TrackId + "\r\n";
	}
	return Result;
}

std::string AnswerAudioDirection(const std::string& Offered, const std::string& Capable)
{
	// An offer of "sendonly" to a side capable of "sendrecv" gives bSend false and bReceive true,
	// hence "recvonly". A text that is none of the direction words neither sends nor receives,
	// which leads to "inactive".
	const bool bSend = AudioDirectionSends(Capable) && DirectionReceives(Offered);
	const bool bReceive = DirectionReceives(Capable) && AudioDirectionSends(Offered);
	return bSend ? (bReceive ? "sendrecv" : "sendonly") : (bReceive ? "recvonly" : "inactive");
}

bool AudioDirectionSends(const std::string& Direction)
{
	return Direction == "sendrecv" || Direction == "sendonly";
}

namespace
{
// The encoding name as its media type registration writes it ("opus", "VP8"): descriptions may
// write any case (webrtcbin writes "OPUS"), the MIME type a reader compares is the registered one.
std::string CanonicalEncodingName(const std::string& Name)
{
	static const char* const Registered[] = {"opus", "VP8", "VP9", "H264", "H265", "AV1", "PCMU", "PCMA", "G722", "telephone-event", "red",
		"ulpfec", "rtx", "CN"};
	for (const char* Known : Registered)
	{
		if (strcasecmp(Known, Name.c_str()) == 0)
		{
			return Known;
		}
	}
	// A name not in the list keeps the case the description wrote.
	return Name;
}
} // namespace

FRtpMap FindRtpMap(const std::string& Sdp, const std::string& WantedMedium, uint32 PayloadType)
{
	// Names the medium of the section being read. Unlike the first-section readers, this goes on
	// through later sections of the same medium until one maps the type.
	std::string Medium;
	const std::string Wanted = "a=rtpmap:" + std::to_string(PayloadType) + " ";
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind("m=", 0) == 0)
		{
			Medium = Line.substr(2, Line.find(' ') == std::string::npos ? std::string::npos : Line.find(' ') - 2);
		}
		else if (Line.rfind(Wanted, 0) == 0 && Medium == WantedMedium && (Medium == "audio" || Medium == "video"))
		{
			// "<name>/<clock rate>[/<channels>]"
			const std::string Encoding = Line.substr(Wanted.size());
			const size_t Slash = Encoding.find('/');
			FRtpMap Result;
			// A matching line without a name or without a clock rate ends the search with an empty
			// result; later sections are not tried.
			if (Slash == 0 || Slash == std::string::npos)
			{
				return Result;
			}
			Result.MimeType = Medium + "/" + CanonicalEncodingName(Encoding.substr(0, Slash));
			const std::string Rest = Encoding.substr(Slash + 1);
			// std::strtoull stops at the first character that is not a digit, so "48000/2" gives
			// 48000, and text without leading digits gives 0.
			Result.ClockRate = std::strtoull(Rest.c_str(), nullptr, 10);
			const size_t Second = Rest.find('/');
			// In "48000/2" the slash is at 5 and the channels are read from 6, giving 2. Without
			// that part audio counts as one channel and video as 0.
			Result.Channels = Second == std::string::npos ? (Medium == "audio" ? 1 : 0) : std::strtoull(Rest.c_str() + Second + 1, nullptr, 10);
			return Result;
		}
	}
	return {};
}

std::vector<FVideoPayload> FindVideoPayloads(const std::string& Sdp)
{
	std::vector<FVideoPayload> Result;
	// The types as the m= line lists them. Result fills in the order of the attribute lines
	// instead, so the two are joined at the end.
	std::vector<int> Order;
	bool bInVideo = false;
	bool bSeenVideo = false;
	// Reads the characters from Start up to but not including End as a payload type: one to three
	// digits, 127 at most.
	const auto ReadType = [](const std::string& Text, size_t Start, size_t End) -> std::optional<int> {
		if (End <= Start || End - Start > 3)
		{
			return std::nullopt;
		}
		int Value = 0;
		for (size_t Index = Start; Index < End; ++Index)
		{
			if (Text[Index] < '0' || Text[Index] > '9')
			{
				return std::nullopt;
			}
			Value = Value * 10 + (Text[Index] - '0');
		}
		return Value <= 127 ? std::optional<int>(Value) : std::nullopt;
	};
	// The pointer leads into Result and is stale after the next push_back, so callers use it at
	// once and do not keep it.
	const auto Find = [&Result](int Type) -> FVideoPayload* {
		for (FVideoPayload& Payload : Result)
		{
			if (Payload.PayloadType == Type)
			{
				return &Payload;
			}
		}
		return nullptr;
	};
	// Kept apart from Result because an fmtp line may yield no parameters, and empty parameters
	// could not tell that it was seen.
	std::vector<int> WithFmtp;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind("m=", 0) == 0)
		{
			if (bSeenVideo)
			{
				break;
			}
			bInVideo = Line.rfind("m=video ", 0) == 0;
			bSeenVideo = bInVideo;
			if (!bInVideo)
			{
				continue;
			}
			// "m=video <port> <proto> <fmt> <fmt>..."
			size_t Start = 0;
			// Finds the third blank, the one before the first type. In "m=video 9
			// UDP/TLS/RTP/SAVPF 96 97" the blanks are at 7, 9 and 27, so the first type starts at
			// 28. A line with fewer fields gives npos and lists no types.
			for (int Field = 0; Field < 3 && Start != std::string::npos; ++Field)
			{
				Start = Line.find(' ', Start + 1);
			}
			while (Start != std::string::npos)
			{
				const size_t End = Line.find(' ', Start + 1);
				if (const std::optional<int> Type = ReadType(Line, Start + 1, End == std::string::npos ? Line.size() : End))
				{
					Order.push_back(*Type);
				}
				Start = End;
			}
			continue;
		}
		if (!bInVideo)
		{
			continue;
		}
		const bool bRtpMap = Line.rfind("a=rtpmap:", 0) == 0;
		const bool bFmtp = Line.rfind("a=fmtp:", 0) == 0;
		if (!bRtpMap && !bFmtp)
		{
			continue;
		}
		const size_t TypeStart = bRtpMap ? 9 : 7;
		const size_t Blank = Line.find(' ', TypeStart);
		const std::optional<int> Type = ReadType(Line, TypeStart, Blank == std::string::npos ? Line.size() : Blank);
		if (!Type || Blank == std::string::npos)
		{
			continue;
		}
		if (bRtpMap)
		{
			const std::string Encoding = Line.substr(Blank + 1);
			const size_t Slash = Encoding.find('/');
			FVideoPayload* Known = Find(*Type);
			// An entry with a name already has its rtpmap, and the first one wins. An entry
			// without a name was made by an earlier fmtp line and is completed here.
			if (Slash == 0 || Slash == std::string::npos || (Known && !Known->Format.name.empty()))
			{
				continue;
			}
			if (Known)
			{
				Known->Format.name = Encoding.substr(0, Slash);
			}
			else
			{
				Result.push_back({*Type, SdpVideoFormat(Encoding.substr(0, Slash))});
			}
			continue;
		}
		// "a=fmtp:<type> key=value;key=value"; only the first fmtp line of a type counts.
		if (std::find(WithFmtp.begin(), WithFmtp.end(), *Type) != WithFmtp.end())
		{
			continue;
		}
		WithFmtp.push_back(*Type);
		std::map<std::string, std::string> Parameters;
		VisitFmtpParameters(Line, Blank + 1, [&Parameters](std::string Key, const std::string& Value) {
			if (!Key.empty())
			{
				// emplace leaves an existing key alone, so the first value of a repeated key is
				// kept. Keys keep their case here, unlike in FindOpusParameters.
				Parameters.emplace(std::move(Key), Value);
			}
		});
		// The fmtp line may come before the rtpmap: the parameters wait for it.
		if (FVideoPayload* Payload = Find(*Type))
		{
			Payload->Format.parameters = std::move(Parameters);
		}
		else
		{
			// The empty name marks an entry still waiting for its rtpmap; if none comes, the last
			// loop leaves it out.
			Result.push_back({*Type, SdpVideoFormat("", std::move(Parameters))});
		}
	}
	std::vector<FVideoPayload> Ordered;
	// Walking Order decides both sequence and membership: with "97 96" on the m= line, 97 comes
	// first even if its rtpmap is second. A type mapped but not listed is dropped, and one listed
	// twice is taken once.
	for (const int Type : Order)
	{
		const FVideoPayload* Payload = Find(Type);
		if (Payload && !Payload->Format.name.empty() &&
			std::none_of(Ordered.begin(), Ordered.end(), [Type](const FVideoPayload& Taken) { return Taken.PayloadType == Type; }))
		{
			Ordered.push_back(*Payload);
		}
	}
	return Ordered;
}
} // namespace LibRtc
