/*
 * Reads, edits and checks SDP text line by line, and computes a certificate's fingerprint in the
 * form SDP carries. The finders and replacers split the text with SplitSdpLines and match lines by
 * prefix; the replacers join the lines again with CRLF. The functions keep no state between calls,
 * and the finders answer an empty string when nothing matches.
 */
#include "RtcSdp.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <sstream>
#include <vector>

namespace LibRtc
{
namespace
{
std::string Lower(std::string Text)
{
	for (char& Character : Text)
	{
		// The cast matters: tolower is undefined for a negative char other than EOF.
		Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
	}
	return Text;
}
} // namespace

std::string UpperAscii(std::string Text)
{
	for (char& Character : Text)
	{
		// Only a to z change, whatever the locale; other bytes pass through.
		if (Character >= 'a' && Character <= 'z')
		{
			Character = static_cast<char>(Character - 'a' + 'A');
		}
	}
	return Text;
}

// Takes both LF and CRLF endings. Blank lines inside the text are kept, but a final line break
// adds none: "v=0\r\n\r\ns=-\r\n" gives "v=0", "" and "s=-".
std::vector<std::string> SplitSdpLines(const std::string& Text)
{
	std::vector<std::string> Lines;
	size_t Start = 0;
	while (Start < Text.size())
	{
		size_t End = Text.find('\n', Start);
		if (End == std::string::npos)
		{
			End = Text.size();
		}
		std::string Line = Text.substr(Start, End - Start);
		if (!Line.empty() && Line.back() == '\r')
		{
			Line.pop_back();
		}
		Lines.push_back(std::move(Line));
		Start = End + 1;
	}
	return Lines;
}

std::string Sha256FingerprintOfPem(const std::string& Pem)
{
	BIO* Bio = BIO_new_mem_buf(Pem.data(), static_cast<int>(Pem.size()));
	X509* Certificate = Bio ? PEM_read_bio_X509(Bio, nullptr, nullptr, nullptr) : nullptr;
	// The certificate is a parsed copy, so the BIO can go now; BIO_free accepts null.
	BIO_free(Bio);
	if (!Certificate)
	{
		return {};
	}
	unsigned char Digest[EVP_MAX_MD_SIZE];
	unsigned int Length = 0;
	const bool bDigested = X509_digest(Certificate, EVP_sha256(), Digest, &Length) == 1;
	X509_free(Certificate);
	if (!bDigested)
	{
		return {};
	}
	static constexpr char Hex[] = "0123456789ABCDEF";
	std::string Text = "sha-256 ";
	for (unsigned int Index = 0; Index < Length; ++Index)
	{
		if (Index > 0)
		{
			Text += ':';
		}
		// High four bits first: byte 0x4F is written as "4F".
		Text += Hex[Digest[Index] >> 4];
		Text += Hex[Digest[Index] & 15];
	}
	return Text;
}

std::string FindFingerprint(const std::string& Sdp)
{
	static constexpr char Prefix[] = "a=fingerprint:";
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind(Prefix, 0) != 0)
		{
			continue;
		}
		// sizeof counts the terminating zero, so one less is the prefix's length.
		std::istringstream Fields(Line.substr(sizeof(Prefix) - 1));
		std::string Algorithm;
		std::string Value;
		Fields >> Algorithm >> Value;
		if (Algorithm.empty() || Value.empty())
		{
			// The first fingerprint line decides: if it is incomplete, later ones are not tried.
			return {};
		}
		// The same letter case as Sha256FingerprintOfPem writes, so the two strings can be
		// compared directly.
		return Lower(Algorithm) + " " + UpperAscii(Value);
	}
	return {};
}

namespace
{
// The value of the first line that begins with Prefix; empty when there is none.
std::string FindSdpLineValue(const std::string& Sdp, const std::string& Prefix)
{
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind(Prefix, 0) == 0)
		{
			return Line.substr(Prefix.size());
		}
	}
	return {};
}
} // namespace

std::string FindIceUfrag(const std::string& Sdp)
{
	return FindSdpLineValue(Sdp, "a=ice-ufrag:");
}

std::string FindIcePwd(const std::string& Sdp)
{
	return FindSdpLineValue(Sdp, "a=ice-pwd:");
}

// Replaces the credentials in every section, not just the first, and adds none where a line is
// absent.
std::string ReplaceIceCredentials(const std::string& Sdp, const std::string& Ufrag, const std::string& Pwd)
{
	std::string Result;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		if (Line.rfind("a=ice-ufrag:", 0) == 0)
		{
			Result += "a=ice-ufrag:" + Ufrag;
		}
		else if (Line.rfind("a=ice-pwd:", 0) == 0)
		{
			Result += "a=ice-pwd:" + Pwd;
		}
		else
		{
			Result += Line;
		}
		Result += "\r\n";
	}
	return Result;
}

std::string ReplaceFingerprint(const std::string& Sdp, const std::string& Fingerprint)
{
	std::string Result;
	for (const std::string& Line : SplitSdpLines(Sdp))
	{
		Result += Line.rfind("a=fingerprint:", 0) == 0 ? "a=fingerprint:" + Fingerprint : Line;
		Result += "\r\n";
	}
	return Result;
}

// Checks form only: the first line, the "x=" shape of the others, and that o=, s= and t= occur
// somewhere, in any order. Error may be null and is written only on failure.
bool CheckSdp(const std::string& Sdp, SdpParseError* Error)
{
	auto Fail = [Error](const std::string& Line, const char* Description) {
		if (Error)
		{
			Error->line = Line;
			Error->description = Description;
		}
		return false;
	};
	const std::vector<std::string> Lines = SplitSdpLines(Sdp);
	if (Lines.empty() || Lines.front() != "v=0")
	{
		return Fail(Lines.empty() ? std::string() : Lines.front(), "Expect line: v=0");
	}
	bool bOrigin = false;
	bool bName = false;
	bool bTiming = false;
	for (const std::string& Line : Lines)
	{
		if (Line.empty())
		{
			continue;
		}
		if (Line.size() < 2 || !std::islower(static_cast<unsigned char>(Line[0])) || Line[1] != '=')
		{
			return Fail(Line, "Invalid SDP line.");
		}
		bOrigin |= Line[0] == 'o';
		bName |= Line[0] == 's';
		bTiming |= Line[0] == 't';
	}
	if (!bOrigin || !bName || !bTiming)
	{
		return Fail({}, "Missing mandatory session line (o=, s= or t=).");
	}
	return true;
}

// Accepts the line with or without "a=". Foundation, component and priority are read only to reach
// the fields after them, and whatever follows the type is ignored.
std::optional<Candidate> ParseCandidateLine(const std::string& Line)
{
	std::string Text = Line;
	if (Text.rfind("a=", 0) == 0)
	{
		Text = Text.substr(2);
	}
	if (Text.rfind("candidate:", 0) != 0)
	{
		return {};
	}
	// 10 is the length of "candidate:".
	std::istringstream Fields(Text.substr(10));
	std::string Foundation;
	std::string Component;
	std::string Transport;
	std::string Priority;
	std::string Address;
	std::string Port;
	std::string Typ;
	std::string Type;
	Fields >> Foundation >> Component >> Transport >> Priority >> Address >> Port >> Typ >> Type;
	// Type is read last, so it stays empty if any field before it is missing.
	if (Type.empty() || Typ != "typ")
	{
		return {};
	}
	char* End = nullptr;
	const long PortNumber = std::strtol(Port.c_str(), &End, 10);
	// The whole field must be a number: "50x" stops at the x and is refused, as is a field with no
	// digits.
	if (End == Port.c_str() || *End != 0 || PortNumber < 0 || PortNumber > 65535)
	{
		return {};
	}
	Candidate Result;
	Result.type = Type;
	Result.protocol = Lower(Transport);
	Result.address = Address;
	Result.port = static_cast<int>(PortNumber);
	return Result;
}
} // namespace LibRtc
