// The few things the layer reads in, or changes of, an SDP text or a candidate line. Pure
// functions; any thread. Texts here are never logged.
#pragma once

#include "RtcTypes.h"

#include <optional>
#include <string>
#include <vector>

namespace LibRtc
{
// The lines of a text without their CR LF or LF ends.
std::vector<std::string> SplitSdpLines(const std::string& Text);
// The text with its ASCII letters in upper case: SDP's names (encodings, digests) compare without
// case, and the layer writes them in upper case.
std::string UpperAscii(std::string Text);
// "sha-256 AB:CD:..." of the first certificate of a PEM text; empty when there is none.
std::string Sha256FingerprintOfPem(const std::string& Pem);
// The a=fingerprint of an SDP (session level, else the first media section) as "algo HEX:HEX",
// the algorithm in lower case and the digest in upper case; empty when there is none.
std::string FindFingerprint(const std::string& Sdp);
// The first a=ice-ufrag of an SDP; empty when there is none.
std::string FindIceUfrag(const std::string& Sdp);
// The first a=ice-pwd of an SDP; empty when there is none.
std::string FindIcePwd(const std::string& Sdp);
// Every a=ice-ufrag and a=ice-pwd of an SDP replaced by the given values.
std::string ReplaceIceCredentials(const std::string& Sdp, const std::string& Ufrag, const std::string& Pwd);
// Every a=fingerprint of an SDP replaced by Fingerprint ("algo HEX:...").
std::string ReplaceFingerprint(const std::string& Sdp, const std::string& Fingerprint);
// Whether Sdp is an SDP text: lines of "<letter>=<text>", beginning with "v=0", with "o=", "s="
// and "t=" lines. False with Error filled otherwise.
bool CheckSdp(const std::string& Sdp, SdpParseError* Error);
// The fields of a candidate line; empty when it is not one.
std::optional<Candidate> ParseCandidateLine(const std::string& Line);
} // namespace LibRtc
