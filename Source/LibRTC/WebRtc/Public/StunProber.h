// LibRtc::StunProber: finds what kind of NAT lies between this machine and the STUN servers it is
// given. It sends STUN binding requests (RFC 5389) from one UDP socket (shared-socket mode) or from
// one socket per request, to every server address in turn, and reads the addresses the servers saw
// (server-reflexive addresses). One such address that is an address of this machine means no NAT;
// one address that is not, a NAT that maps a socket to the same address whatever the destination
// (non-symmetric); several addresses for one socket, a NAT that maps per destination (symmetric).
//
// All calls and both observer calls belong to the thread given to the constructor, which must run
// until the prober is destroyed; destroying the prober stops it (no observer call follows).
#pragma once

#include "CoreTypes.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace LibRtc
{
class Thread;

// A server of the probe: a host name or numeric IPv4 address, and a port.
struct StunServerAddress
{
	std::string host;
	int port = 3478;
};

class StunProber
{
public:
	enum Status
	{
		SUCCESS = 0,
		GENERIC_FAILURE = 1,
		RESOLVE_FAILED = 2,
		WRITE_FAILED = 3,
		READ_FAILED = 4,
	};

	enum NatType
	{
		NATTYPE_INVALID = 0,
		NATTYPE_NONE = 1,
		NATTYPE_UNKNOWN = 2,
		NATTYPE_SYMMETRIC = 3,
		NATTYPE_NON_SYMMETRIC = 4,
	};

	struct Stats
	{
		int num_request_sent = 0;
		int num_response_received = 0;
		NatType nat_type = NATTYPE_INVALID;
		std::set<std::string> srflx_addrs;
	};

	class Observer
	{
	public:
		virtual ~Observer() = default;
		// Once per Prepare that returned true: SUCCESS when every server resolved and the sockets
		// are open, else the failure.
		virtual void OnPrepared(StunProber* Prober, Status Result) = 0;
		// Once per Start that returned true: SUCCESS when every request went out and the probe ran
		// to its end (the statistics say what came back), else the failure.
		virtual void OnFinished(StunProber* Prober, Status Result) = 0;
	};

	explicit StunProber(Thread* InThread);
	~StunProber();
	StunProber(const StunProber&) = delete;
	StunProber& operator=(const StunProber&) = delete;

	// Resolves the servers (IPv4) and opens the sockets; the result comes through the observer.
	// False (and no observer call) for an empty server list, non-positive counts or times, a
	// second Prepare, or a call off the prober's thread.
	bool Prepare(const std::vector<StunServerAddress>& Servers, bool bSharedSocketMode, int IntervalMs, int RequestsPerServer,
		int TimeoutMs, Observer* InObserver);
	// Sends the requests, one every IntervalMs, the servers in turn, and ends once every request
	// is answered or TimeoutMs after the last one went. False unless prepared successfully and not
	// started before.
	bool Start(Observer* InObserver);
	// The probe's statistics; false when they say nothing: not finished, or no answer came back.
	bool GetStats(Stats* OutStats) const;

	class FImpl;

private:
	std::shared_ptr<FImpl> Impl;
};

// The STUN messages of the probe, apart from the sockets (any thread).
namespace Stun
{
constexpr size_t TransactionIdSize = 12;
constexpr uint32 MagicCookie = 0x2112A442;

// A field of a STUN message: 2 or 4 bytes at At, network order.
uint16 Read16(const uint8* At);
uint32 Read32(const uint8* At);

// A binding request with the given transaction id: 20 bytes.
std::vector<uint8> MakeBindingRequest(const uint8 (&TransactionId)[TransactionIdSize]);

// Reads a datagram as a success response to the binding request of TransactionId: true with the
// mapped address ("a.b.c.d:port" for IPv4, "[v6]:port" for IPv6) from XOR-MAPPED-ADDRESS, or
// from MAPPED-ADDRESS when the former is missing. False for anything else: another message type
// or transaction, a wrong magic cookie, a length that does not match, a truncated attribute, or
// no address.
bool ReadBindingResponse(const uint8* Data, size_t Size, const uint8 (&TransactionId)[TransactionIdSize], std::string& OutMappedAddress);
} // namespace Stun
} // namespace LibRtc
