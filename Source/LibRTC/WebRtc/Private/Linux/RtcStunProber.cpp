// The prober's sockets: non-blocking UDP sockets of this machine, read on a short poll of the
// prober's thread (the probe lasts a few seconds at most, and its thread has no socket server).
#include "StunProber.h"

#include "Linux/LocalAddresses.h"
#include "RtcLogging.h"
#include "RtcThread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace LibRtc
{
namespace
{
// How often the sockets are read while the probe runs.
constexpr uint32 PollIntervalMs = 5;

using FClock = std::chrono::steady_clock;

// Cuts at the last colon and then strips brackets: "[::1]:3478" becomes "[::1]" and then "::1",
// the form ListInterfaceAddresses gives, so that FillStats can compare the two.
std::string HostOf(const std::string& Address)
{
	const size_t Colon = Address.rfind(':');
	std::string Host = Colon == std::string::npos ? Address : Address.substr(0, Colon);
	if (Host.size() >= 2 && Host.front() == '[' && Host.back() == ']')
	{
		Host = Host.substr(1, Host.size() - 2);
	}
	return Host;
}
} // namespace

// The probe's state, apart from StunProber so that posted tasks can refer to it weakly. RunPrepare
// fills Resolved, Sockets and Requests; Step then sends the requests in order and polls itself
// until Finish. Tasks run on Owner, and nothing here is locked.
class StunProber::FImpl
{
public:
	struct FRequest
	{
		// Indexes into Sockets and Resolved, not descriptors or ids.
		size_t Socket = 0;
		size_t Server = 0;
		uint8 TransactionId[Stun::TransactionIdSize] = {};
		bool bAnswered = false;
	};

	Thread* Owner = nullptr;
	StunProber* Prober = nullptr;
	Observer* Listener = nullptr;
	std::vector<StunServerAddress> Servers;
	std::vector<sockaddr_in> Resolved;
	bool bShared = true;
	int IntervalMs = 0;
	int RequestsPerServer = 0;
	int TimeoutMs = 0;
	std::vector<int> Sockets;
	std::vector<FRequest> Requests;
	// One set of reflexive addresses per socket.
	std::vector<std::set<std::string>> Reflexive;
	// Also the index in Requests of the next one to send.
	size_t NumSent = 0;
	int NumAnswered = 0;
	FClock::time_point NextSend;
	FClock::time_point LastSend;
	// Set when Prepare accepts the call and not cleared, so a failed preparation cannot be retried
	// on the same prober; bPrepared is set only once RunPrepare succeeds.
	bool bPrepareCalled = false;
	bool bPrepared = false;
	bool bStarted = false;
	bool bFinished = false;
	bool bStopped = false;

	~FImpl() { CloseSockets(); }

	void CloseSockets()
	{
		for (const int Socket : Sockets)
		{
			close(Socket);
		}
		Sockets.clear();
	}

	void RunPrepare()
	{
		// The prober can be destroyed while a task still pins this object.
		if (bStopped)
		{
			return;
		}
		for (const StunServerAddress& Server : Servers)
		{
			addrinfo Hints{};
			// Only IPv4 is asked for, which is what lets the result be read as a sockaddr_in
			// below. The first address found is the one used.
			Hints.ai_family = AF_INET;
			Hints.ai_socktype = SOCK_DGRAM;
			addrinfo* Found = nullptr;
			const std::string Port = std::to_string(Server.port);
			if (Server.port <= 0 || Server.port > 65535 || getaddrinfo(Server.host.c_str(), Port.c_str(), &Hints, &Found) != 0 || !Found)
			{
				if (Found)
				{
					freeaddrinfo(Found);
				}
				// One server that does not resolve fails the whole preparation.
				Listener->OnPrepared(Prober, RESOLVE_FAILED);
				return;
			}
			Resolved.push_back(*reinterpret_cast<const sockaddr_in*>(Found->ai_addr));
			freeaddrinfo(Found);
		}
		// With 2 servers and 3 requests each there are 6 requests, sent from one socket when
		// shared and from 6 otherwise.
		const size_t NumRequests = Resolved.size() * static_cast<size_t>(RequestsPerServer);
		const size_t NumSockets = bShared ? 1 : NumRequests;
		for (size_t Index = 0; Index < NumSockets; ++Index)
		{
			const int Socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
			sockaddr_in Any{};
			// Address and port stay zero: any interface, and a port the system picks.
			Any.sin_family = AF_INET;
			if (Socket < 0 || bind(Socket, reinterpret_cast<sockaddr*>(&Any), sizeof(Any)) != 0)
			{
				if (Socket >= 0)
				{
					close(Socket);
				}
				CloseSockets();
				Listener->OnPrepared(Prober, GENERIC_FAILURE);
				return;
			}
			Sockets.push_back(Socket);
		}
		Reflexive.assign(NumSockets, {});
		std::random_device Random;
		for (size_t Index = 0; Index < NumRequests; ++Index)
		{
			FRequest Request;
			Request.Socket = bShared ? 0 : Index;
			// Goes round the servers: with 2 of them the requests go to 0, 1, 0, 1 and so on, so
			// those to one server are spread over the probe.
			Request.Server = Index % Resolved.size();
			for (uint8& Byte : Request.TransactionId)
			{
				Byte = static_cast<uint8>(Random());
			}
			Requests.push_back(Request);
		}
		// Set before the callback, so the listener can call Start from inside OnPrepared.
		bPrepared = true;
		Listener->OnPrepared(Prober, SUCCESS);
	}

	// Reads what came back, sends what is due, and ends the probe or polls again.
	void Step(const std::shared_ptr<FImpl>& Self)
	{
		if (bStopped || bFinished)
		{
			return;
		}
		// Answers are read before the time is checked, so one already waiting in a socket counts
		// even when the timeout has passed.
		if (!ReadAnswers())
		{
			Finish(READ_FAILED);
			return;
		}
		const FClock::time_point Now = FClock::now();
		// At most one request goes out per step, so an IntervalMs below the poll interval does not
		// send faster than one request per poll.
		if (NumSent < Requests.size() && Now >= NextSend)
		{
			const FRequest& Request = Requests[NumSent];
			const std::vector<uint8> Message = Stun::MakeBindingRequest(Request.TransactionId);
			const sockaddr_in& To = Resolved[Request.Server];
			if (sendto(Sockets[Request.Socket], Message.data(), Message.size(), 0, reinterpret_cast<const sockaddr*>(&To), sizeof(To)) !=
				static_cast<ssize_t>(Message.size()))
			{
				Finish(WRITE_FAILED);
				return;
			}
			++NumSent;
			LastSend = Now;
			NextSend = Now + std::chrono::milliseconds(IntervalMs);
		}
		const bool bAllSent = NumSent == Requests.size();
		// The timeout runs from the last request sent. Running out of time is a SUCCESS as well,
		// even with no answer at all; FillStats then returns false.
		if (bAllSent && (NumAnswered == static_cast<int>(Requests.size()) || Now >= LastSend + std::chrono::milliseconds(TimeoutMs)))
		{
			Finish(SUCCESS);
			return;
		}
		// A weak reference, so that a waiting poll does not keep the state alive after the prober
		// is gone.
		const std::weak_ptr<FImpl> Weak = Self;
		Owner->PostDelayedTask(
			[Weak] {
				if (const std::shared_ptr<FImpl> Pinned = Weak.lock())
				{
					Pinned->Step(Pinned);
				}
			},
			PollIntervalMs);
	}

	// False on a socket error other than an answer not there yet or an ICMP refusal.
	bool ReadAnswers()
	{
		uint8 Buffer[1500];
		for (size_t Index = 0; Index < Sockets.size(); ++Index)
		{
			// Empties the socket, since several answers may have come in since the last poll.
			for (;;)
			{
				const ssize_t Received = recv(Sockets[Index], Buffer, sizeof(Buffer), 0);
				if (Received < 0)
				{
					if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED || errno == EINTR)
					{
						// Leaves this socket until the next poll. A refusal concerns one server,
						// and the others may still answer.
						break;
					}
					return false;
				}
				for (FRequest& Request : Requests)
				{
					std::string Mapped;
					// The transaction id ties a datagram to its request, and bAnswered keeps a
					// repeated response from being counted twice.
					if (Request.Socket == Index && !Request.bAnswered &&
						Stun::ReadBindingResponse(Buffer, static_cast<size_t>(Received), Request.TransactionId, Mapped))
					{
						Request.bAnswered = true;
						++NumAnswered;
						Reflexive[Index].insert(Mapped);
						break;
					}
				}
			}
		}
		return true;
	}

	void Finish(Status Result)
	{
		// Set before OnFinished, because FillStats gives nothing until then: the listener can call
		// GetStats from inside the callback.
		bFinished = true;
		CloseSockets();
		LogMessage::Log(LS_INFO, "STUN probe finished: " + std::to_string(NumSent) + " requests sent, " + std::to_string(NumAnswered) +
									 " answered");
		Listener->OnFinished(Prober, Result);
	}

	bool FillStats(Stats& Out) const
	{
		if (!bFinished || NumAnswered == 0)
		{
			return false;
		}
		Out.num_request_sent = static_cast<int>(NumSent);
		Out.num_response_received = NumAnswered;
		bool bSymmetric = false;
		for (const std::set<std::string>& OfSocket : Reflexive)
		{
			// One socket seen from outside under two addresses, say ports 4000 and 4001, means the
			// mapping depends on the server asked.
			bSymmetric = bSymmetric || OfSocket.size() > 1;
			Out.srflx_addrs.insert(OfSocket.begin(), OfSocket.end());
		}
		const std::vector<std::string> Local = ListInterfaceAddresses();
		bool bBehindNat = false;
		for (const std::string& Address : Out.srflx_addrs)
		{
			// A reflexive host that no local interface has was put there by a translator. One such
			// address is enough.
			bBehindNat = bBehindNat || std::find(Local.begin(), Local.end(), HostOf(Address)) == Local.end();
		}
		if (!bBehindNat)
		{
			Out.nat_type = NATTYPE_NONE;
		}
		else if (!bShared)
		{
			// One socket per request shows no mapping twice: the kind of NAT cannot be told.
			Out.nat_type = NATTYPE_UNKNOWN;
		}
		else
		{
			Out.nat_type = bSymmetric ? NATTYPE_SYMMETRIC : NATTYPE_NON_SYMMETRIC;
		}
		return true;
	}
};

StunProber::StunProber(Thread* InThread)
	: Impl(std::make_shared<FImpl>())
{
	Impl->Owner = InThread;
	Impl->Prober = this;
}

StunProber::~StunProber()
{
	// A task that is running holds its own reference, so the state may outlive this object; the
	// flag stops its further steps.
	Impl->bStopped = true;
	Impl->CloseSockets();
}

bool StunProber::Prepare(const std::vector<StunServerAddress>& Servers, bool bSharedSocketMode, int IntervalMs, int RequestsPerServer,
	int TimeoutMs, Observer* InObserver)
{
	// Refused unless called on the owner thread, and only the first accepted call counts. False
	// means no callback will follow from this call.
	if (!Impl->Owner || !Impl->Owner->IsCurrent() || Impl->bPrepareCalled || Servers.empty() || IntervalMs <= 0 || RequestsPerServer <= 0 ||
		TimeoutMs <= 0 || !InObserver)
	{
		return false;
	}
	Impl->bPrepareCalled = true;
	Impl->Servers = Servers;
	Impl->bShared = bSharedSocketMode;
	Impl->IntervalMs = IntervalMs;
	Impl->RequestsPerServer = RequestsPerServer;
	Impl->TimeoutMs = TimeoutMs;
	Impl->Listener = InObserver;
	const std::weak_ptr<FImpl> Weak = Impl;
	return Impl->Owner->PostTask([Weak] {
		if (const std::shared_ptr<FImpl> Pinned = Weak.lock())
		{
			Pinned->RunPrepare();
		}
	});
}

bool StunProber::Start(Observer* InObserver)
{
	if (!Impl->Owner || !Impl->Owner->IsCurrent() || !Impl->bPrepared || Impl->bStarted || !InObserver)
	{
		return false;
	}
	Impl->bStarted = true;
	// Replaces the observer given to Prepare; OnFinished goes to this one.
	Impl->Listener = InObserver;
	// Due at once, so the first step already sends a request.
	Impl->NextSend = FClock::now();
	const std::weak_ptr<FImpl> Weak = Impl;
	return Impl->Owner->PostTask([Weak] {
		if (const std::shared_ptr<FImpl> Pinned = Weak.lock())
		{
			Pinned->Step(Pinned);
		}
	});
}

bool StunProber::GetStats(Stats* OutStats) const
{
	return OutStats && Impl->FillStats(*OutStats);
}
} // namespace LibRtc
