// The liveness of a connection's selected pair as ICE sees it. A consent check (a STUN binding
// request, RFC 7675) goes to the peer on the selected pair, and every packet libnice reads from the
// pair's socket, the peer's answers and its own checks as well as data, counts as the peer heard.
// libnice handles those STUN messages itself and never hands them on; the kernel's timestamp of
// the socket's last read packet shows them. Every standard peer answers such a check, so a quiet
// peer is told from a lost one without any message of our own making.
//
// Pure functions; MakeConsentRequest on any thread, LastSelectedPairPacketNs wherever the agent may
// be used.
#pragma once

#include "CoreTypes.h"

#include "GstIncludes.h"

#include <string>
#include <vector>

namespace LibRtc
{
struct FConsentCredentials
{
	std::string LocalUfrag;
	std::string RemoteUfrag;
	// The peer's ICE password: the key of the check's MESSAGE-INTEGRITY.
	std::string RemotePwd;
	bool bControlling = false;
	uint64 TieBreaker = 0;
};

// A binding request with a fresh transaction id: USERNAME "remote:local", PRIORITY (of a
// peer-reflexive candidate), the role of this side (ICE-CONTROLLING or ICE-CONTROLLED with the
// tie-breaker), MESSAGE-INTEGRITY keyed with the peer's password and FINGERPRINT.
std::vector<uint8> MakeConsentRequest(const FConsentCredentials& Credentials);

// Steady-clock nanoseconds (as NowNs) of the last packet libnice read on the socket of Stream's
// selected pair (for a relayed pair, the local socket the relay was allocated from, which all its
// traffic reaches through the TURN server); 0 when there is no such socket or no packet was read
// since the first call (which starts the socket's timestamps).
int64 LastSelectedPairPacketNs(NiceAgent* Agent, guint Stream);
} // namespace LibRtc
