// Consent freshness (RFC 7675) on a connection's selected pair. A consent check, a STUN binding
// request, goes to the peer on the selected pair every half second at most; the peer consents
// only while it answers them: a binding success response to one of our checks, with our
// transaction id, authenticated with the peer's ICE password, arriving from the pair's remote
// address. Any other datagram consents to nothing: anybody can send to our port. The connection's
// receiving state counts every datagram from the pair's remote address; consent counts only the
// answers.
//
// libnice reads the pair's socket and keeps every STUN message to itself (answers to checks it did
// not send among them, which it drops), so the watch looks at each datagram before libnice reads
// it, without taking it: Peek runs on the thread that reads the socket, just before it does.
//
// MakeConsentRequest and IsConsentAnswer are pure, any thread. FConsentWatch: Watch, Unwatch and
// Expect on the connection's signalling thread, Peek and Hear on the reading thread, the times on
// any thread.
#pragma once

#include "CoreTypes.h"
#include "StunProber.h"

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <mutex>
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

using FStunTransactionId = std::array<uint8, Stun::TransactionIdSize>;

// A binding request with a fresh transaction id (bytes 8 to 19): USERNAME "remote:local", PRIORITY
// (of a peer-reflexive candidate), the role of this side (ICE-CONTROLLING or ICE-CONTROLLED with
// the tie-breaker), MESSAGE-INTEGRITY keyed with the peer's password and FINGERPRINT.
std::vector<uint8> MakeConsentRequest(const FConsentCredentials& Credentials);

// Whether Datagram answers one of our checks: a binding success response whose transaction id is
// one of Outstanding, with a MESSAGE-INTEGRITY keyed with RemotePwd and a FINGERPRINT after it, both
// right. With bRelayed the datagram came from the TURN server of a relayed pair and carries what
// the peer sent inside (a ChannelData message or a Data indication); the answer is read from there.
bool IsConsentAnswer(const uint8* Datagram, size_t Size, bool bRelayed, const FStunTransactionId* Outstanding, size_t OutstandingCount,
	const std::string& RemotePwd);

class FConsentWatch
{
public:
	// The selected pair: the socket libnice reads it from (a relayed pair's: the local socket its
	// allocation was made from), and the address the pair's datagrams come from (the peer's, or the
	// TURN server's for a relayed pair). The times go on from where they were.
	void Watch(int Descriptor, const sockaddr_storage& From, bool bRelayed);
	// No pair: nothing is heard until the next Watch.
	void Unwatch();
	// The check with TransactionId was sent; its answer is keyed with RemotePwd. The latest
	// checks are awaited; a new password forgets the checks made with the old one.
	void Expect(const FStunTransactionId& TransactionId, const std::string& RemotePwd);
	// One of libnice's own connectivity checks just succeeded on the pair (it became usable, or was
	// selected): the peer was heard and consented at NowNs.
	void Renew(int64 NowNs);

	// Looks at the datagram at the head of the socket's queue, if any, without taking it.
	void Peek(int64 NowNs);
	// A datagram from From read at NowNs: Peek's judgement, apart for tests.
	void Hear(const uint8* Datagram, size_t Size, const sockaddr* From, socklen_t FromSize, int64 NowNs);

	// Steady-clock nanoseconds (as NowNs) of the last datagram from the pair's remote address, and
	// of the last answer to a check; 0 before the first Renew.
	int64 LastHeardNs() const { return HeardNs.load(); }
	int64 LastAnswerNs() const { return AnswerNs.load(); }

private:
	static constexpr size_t MaxOutstanding = 8;

	std::mutex Mutex;
	int Descriptor = -1;
	sockaddr_storage From{};
	bool bRelayed = false;
	std::array<FStunTransactionId, MaxOutstanding> Outstanding{};
	size_t OutstandingCount = 0;
	size_t NextOutstanding = 0;
	std::string RemotePwd;
	std::atomic<int64> HeardNs{0};
	std::atomic<int64> AnswerNs{0};
};
} // namespace LibRtc
