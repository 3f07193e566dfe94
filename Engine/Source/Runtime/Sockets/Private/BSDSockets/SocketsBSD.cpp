/*
 * Wraps one BSD socket descriptor: opening calls, data transfer, options and readiness checks go
 * straight to the system, and the outcome comes back as a bool or a small enum. Readiness
 * questions go through PollState, which the pending, wait and connection-state methods build on,
 * while both receive calls hand their raw result to ReceiveResult. Successful transfers stamp
 * LastActivityTime, and QueryConnectionState relies on that stamp to avoid polling a busy socket.
 * The subsystem pointer supplies error translation and the objects for accepted connections, so it
 * must outlive the socket. Address arguments must be the BSD address type, as they are cast
 * without a check.
 */
#include "BSDSockets/SocketsBSD.h"

#include "BSDSockets/IPAddressBSD.h"
#include "BSDSockets/SocketSubsystemBSD.h"
#include "HAL/PlatformTime.h"
#include "Logging/LogChannel.h"
#include "SocketsLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace
{
// One tick is 100 nanoseconds, so 10,000 of them make a millisecond.
constexpr int64 TicksPerMillisecond = 10000;

// The cast is unchecked: an address object of another class would be read as if it had the BSD
// layout.
const FInternetAddrBSD& AsBSD(const FInternetAddr& Address)
{
	return static_cast<const FInternetAddrBSD&>(Address);
}

// A wait of 100-nanosecond ticks as poll's milliseconds: negative waits without limit, and a
// part of a millisecond counts as a whole one so that a short wait never turns into none.
int ToPollTimeout(int64 WaitTicks)
{
	if (WaitTicks < 0)
	{
		return -1;
	}
	// 15,000 ticks give 1 whole millisecond and a remainder, so 2; a single tick gives 1; 0 stays
	// 0 and makes poll return at once.
	const int64 Milliseconds = WaitTicks / TicksPerMillisecond + (WaitTicks % TicksPerMillisecond != 0 ? 1 : 0);
	// poll takes an int, so a longer wait is cut to INT_MAX milliseconds, about 24.8 days, rather
	// than wrapping to a negative number, which would mean no limit.
	return Milliseconds > INT_MAX ? INT_MAX : static_cast<int>(Milliseconds);
}

// For options whose value the system reads as an int. Options that take a byte or a structure call
// setsockopt themselves.
bool SetIntOption(int Descriptor, int Level, int Option, int Value)
{
	return setsockopt(Descriptor, Level, Option, &Value, sizeof(Value)) == 0;
}
} // namespace

FSocketBSD::FSocketBSD(int InDescriptor, ESocketType InSocketType, const FString& InSocketDescription,
					   FInternedName InSocketProtocol, FSocketSubsystemBSD* InSubsystem)
	: FSocket(InSocketType, InSocketDescription, InSocketProtocol)
	, Descriptor(InDescriptor)
	, SocketSubsystem(InSubsystem)
{
}

// Harmless after an explicit CloseSocket, because the descriptor is then -1 and the second call
// returns early.
FSocketBSD::~FSocketBSD()
{
	CloseSocket();
}

bool FSocketBSD::ShutdownDirection(ESocketShutdownMode Mode)
{
	// Any mode other than Read or Write shuts down both directions.
	const int How = Mode == ESocketShutdownMode::Read ? SHUT_RD : Mode == ESocketShutdownMode::Write ? SHUT_WR : SHUT_RDWR;
	return shutdown(Descriptor, How) == 0;
}

// Returns true only if this call closed the descriptor without error; a socket that is already
// closed gives false.
bool FSocketBSD::CloseSocket()
{
	if (Descriptor == -1)
	{
		return false;
	}
	// Shutting down first ends the connection even if another process or a duplicate still holds
	// the descriptor, which close alone would not do. The result is ignored because an unconnected
	// socket fails here and still has to be closed.
	shutdown(Descriptor, SHUT_RDWR);
	const bool bClosed = close(Descriptor) == 0;
	// Forgotten even when close fails: the system may already have given the number to another
	// file, and a second close would then hit that one.
	Descriptor = -1;
	return bClosed;
}

bool FSocketBSD::BindTo(const FInternetAddr& Address)
{
	// Checked before the system call so that a mismatch of IPv4 and IPv6 is logged with both
	// protocol names and not just reported as a failed bind.
	if (Address.GetProtocolName() != SocketProtocol)
	{
		const FString AddressProtocol = Address.GetProtocolName().ToString();
		const FString OwnProtocol = SocketProtocol.ToString();
		QNV_LOG(LogSockets, Warning, u"Tried to bind address with protocol %s to a socket with protocol %s",
				*AddressProtocol, *OwnProtocol);
		return false;
	}
	const FInternetAddrBSD& Native = AsBSD(Address);
	return bind(Descriptor, reinterpret_cast<const sockaddr*>(&Native.GetStorage()), Native.GetNativeSize()) == 0;
}

// True means connected or still connecting. On a non-blocking socket the handshake usually goes on
// after the return, so a caller must not take true as proof that the peer answered.
bool FSocketBSD::ConnectTo(const FInternetAddr& Address)
{
	if (Address.GetProtocolName() != SocketProtocol)
	{
		const FString AddressProtocol = Address.GetProtocolName().ToString();
		const FString OwnProtocol = SocketProtocol.ToString();
		QNV_LOG(LogSockets, Warning, u"Tried to connect with an address with protocol %s using a socket with protocol %s",
				*AddressProtocol, *OwnProtocol);
		return false;
	}
	const FInternetAddrBSD& Native = AsBSD(Address);
	const int Result =
		connect(Descriptor, reinterpret_cast<const sockaddr*>(&Native.GetStorage()), Native.GetNativeSize());
	// errno is meaningful only after a failure, and a successful connect may leave an old value in
	// it, so success is passed on as 0.
	const ESocketErrors Error = SocketSubsystem->TranslateErrno(Result == 0 ? 0 : errno);
	return Error == SE_NO_ERROR || Error == SE_EWOULDBLOCK || Error == SE_EINPROGRESS;
}

bool FSocketBSD::StartListening(int32 MaxBacklog)
{
	return listen(Descriptor, MaxBacklog) == 0;
}

// Returns false only when the check itself fails or the socket has an exceptional condition; a
// wait that runs out returns true with bOutHasPendingConnection false.
bool FSocketBSD::PollPendingConnection(bool& bOutHasPendingConnection, int64 WaitTicks)
{
	bOutHasPendingConnection = false;
	if (PollState(ESocketBSDParam::HasError, 0) != ESocketBSDReturn::No)
	{
		return false;
	}
	// A listening socket becomes readable when a connection is ready to be accepted. Only this
	// second poll uses the caller's wait; the one above returns at once.
	const ESocketBSDReturn Readable = PollState(ESocketBSDParam::CanRead, WaitTicks);
	if (Readable == ESocketBSDReturn::EncounteredError)
	{
		return false;
	}
	bOutHasPendingConnection = Readable == ESocketBSDReturn::Yes;
	return true;
}

// Never waits. False covers an error as well as nothing to read, and the size is then 0.
bool FSocketBSD::PollPendingData(uint32& OutPendingDataSize)
{
	OutPendingDataSize = 0;
	if (PollState(ESocketBSDParam::CanRead, 0) != ESocketBSDReturn::Yes)
	{
		return false;
	}
	int Pending = 0;
	// A socket can be readable with no bytes behind it, for example after the peer has closed a
	// stream, so a count of 0 is reported as no pending data.
	if (ioctl(Descriptor, FIONREAD, &Pending) != 0 || Pending <= 0)
	{
		return false;
	}
	OutPendingDataSize = static_cast<uint32>(Pending);
	return true;
}

// The new socket takes over the listener's type and protocol. A null result also covers a
// non-blocking listener with no connection waiting.
FSocket* FSocketBSD::AcceptConnection(const FString& InSocketDescription)
{
	const int NewDescriptor = accept(Descriptor, nullptr, nullptr);
	if (NewDescriptor == -1)
	{
		return nullptr;
	}
	return SocketSubsystem->InternalBSDSocketFactory(NewDescriptor, SocketType, InSocketDescription, SocketProtocol);
}

FSocket* FSocketBSD::AcceptConnectionFrom(FInternetAddr& OutAddress, const FString& InSocketDescription)
{
	FInternetAddrBSD& Native = static_cast<FInternetAddrBSD&>(OutAddress);
	sockaddr_storage Storage;
	// Goes in as the room available and comes back as the length of the peer's address, which
	// SetIpFromStorageLength needs along with the bytes.
	socklen_t Size = sizeof(Storage);
	const int NewDescriptor = accept(Descriptor, reinterpret_cast<sockaddr*>(&Storage), &Size);
	if (NewDescriptor == -1)
	{
		return nullptr;
	}
	Native.SetIpFromStorageLength(Storage, Size);
	return SocketSubsystem->InternalBSDSocketFactory(NewDescriptor, SocketType, InSocketDescription, SocketProtocol);
}

// True means the system took the data, not that it arrived. Unlike the receive methods, a send
// that would block returns false, with OutBytesSent 0.
bool FSocketBSD::SendTo(const uint8* Data, int32 Count, int32& OutBytesSent, const FInternetAddr& Destination)
{
	OutBytesSent = 0;
	if (Destination.GetProtocolName() != SocketProtocol)
	{
		const FString DestinationProtocol = Destination.GetProtocolName().ToString();
		const FString OwnProtocol = SocketProtocol.ToString();
		const FString DestinationText = Destination.ToString(true);
		QNV_LOG(LogSockets, Warning, u"Destination protocol of '%s' does not match protocol: '%s' for address: '%s'",
				*DestinationProtocol, *OwnProtocol, *DestinationText);
		return false;
	}
	const FInternetAddrBSD& Native = AsBSD(Destination);
	// A negative Count becomes 0, since the cast to an unsigned size would otherwise turn -1 into
	// a huge length.
	const SSIZE_T Result = sendto(Descriptor, Data, Count < 0 ? 0 : static_cast<SIZE_T>(Count), GetPlatformSendFlags(),
								  reinterpret_cast<const sockaddr*>(&Native.GetStorage()), Native.GetNativeSize());
	if (Result < 0)
	{
		return false;
	}
	OutBytesSent = static_cast<int32>(Result);
	LastActivityTime = FPlatformClock::Seconds();
	return true;
}

// Needs a connected socket, as no destination is passed. A stream may take fewer bytes than Count,
// so the caller has to look at OutBytesSent and send the rest.
bool FSocketBSD::Send(const uint8* Data, int32 Count, int32& OutBytesSent)
{
	OutBytesSent = 0;
	const SSIZE_T Result = send(Descriptor, Data, Count < 0 ? 0 : static_cast<SIZE_T>(Count), GetPlatformSendFlags());
	if (Result < 0)
	{
		return false;
	}
	OutBytesSent = static_cast<int32>(Result);
	LastActivityTime = FPlatformClock::Seconds();
	return true;
}

namespace
{
int NativeReceiveFlags(ESocketReceiveFlags Flags)
{
	switch (Flags)
	{
	// A peek must never block the caller, whatever the socket's mode.
	case ESocketReceiveFlags::Peek:
		return MSG_PEEK | MSG_DONTWAIT;
	// Blocks until the buffer is full, though the system may still return less on a signal, an
	// error or the end of the stream.
	case ESocketReceiveFlags::WaitAll:
		return MSG_WAITALL;
	default:
		return 0;
	}
}
} // namespace

// Turns the raw result of recv or recvfrom into the return value and byte count. It must run
// before anything else can change errno, since a negative result is explained by the last socket
// error. True with 0 bytes means nothing there yet on a stream, but an empty packet on a datagram
// socket.
bool FSocketBSD::ReceiveResult(SSIZE_T Result, int32& OutBytesRead)
{
	OutBytesRead = 0;
	if (Result < 0)
	{
		// On a stream a receive with nothing there yet is not a failure; on a datagram socket it is.
		return SocketType == ESocketType::Streaming && SocketSubsystem->GetLastSocketError() == SE_EWOULDBLOCK;
	}
	if (Result == 0 && SocketType == ESocketType::Streaming)
	{
		// The peer closed its side.
		return false;
	}
	OutBytesRead = static_cast<int32>(Result);
	LastActivityTime = FPlatformClock::Seconds();
	return true;
}

bool FSocketBSD::RecvFrom(uint8* Data, int32 BufferSize, int32& OutBytesRead, FInternetAddr& OutSource,
						  ESocketReceiveFlags Flags)
{
	FInternetAddrBSD& Native = static_cast<FInternetAddrBSD&>(OutSource);
	sockaddr_storage Storage;
	socklen_t Size = sizeof(Storage);
	const SSIZE_T Result = recvfrom(Descriptor, Data, BufferSize < 0 ? 0 : static_cast<SIZE_T>(BufferSize),
									NativeReceiveFlags(Flags), reinterpret_cast<sockaddr*>(&Storage), &Size);
	// The system may give no source address, in which case Size comes back as 0 and OutSource
	// keeps what it held.
	if (Result >= 0 && Size > 0)
	{
		Native.SetIpFromStorageLength(Storage, Size);
	}
	return ReceiveResult(Result, OutBytesRead);
}

bool FSocketBSD::Recv(uint8* Data, int32 BufferSize, int32& OutBytesRead, ESocketReceiveFlags Flags)
{
	const SSIZE_T Result =
		recv(Descriptor, Data, BufferSize < 0 ? 0 : static_cast<SIZE_T>(BufferSize), NativeReceiveFlags(Flags));
	return ReceiveResult(Result, OutBytesRead);
}

// A wait that runs out and a poll that fails look the same to the caller: both give false.
bool FSocketBSD::WaitFor(ESocketWaitConditions Condition, int64 WaitTicks)
{
	if (Condition == ESocketWaitConditions::WaitForRead || Condition == ESocketWaitConditions::WaitForReadOrWrite)
	{
		if (PollState(ESocketBSDParam::CanRead, WaitTicks) == ESocketBSDReturn::Yes)
		{
			return true;
		}
	}
	if (Condition == ESocketWaitConditions::WaitForWrite || Condition == ESocketWaitConditions::WaitForReadOrWrite)
	{
		if (PollState(ESocketBSDParam::CanWrite, WaitTicks) == ESocketBSDReturn::Yes)
		{
			return true;
		}
	}
	return false;
}

// Judges the connection from recent traffic first and from readiness second; it sends nothing to
// the peer.
ESocketConnectionState FSocketBSD::QueryConnectionState()
{
	if (PollState(ESocketBSDParam::HasError, 0) != ESocketBSDReturn::No)
	{
		return ESocketConnectionState::ConnectionError;
	}
	const double Now = FPlatformClock::Seconds();
	// A transfer within the last 5 seconds counts as proof of a connection and saves the two polls
	// below, which can wait up to a millisecond each.
	if (Now - LastActivityTime < 5.0)
	{
		return ESocketConnectionState::Connected;
	}
	const ESocketBSDReturn Writable = PollState(ESocketBSDParam::CanWrite, TicksPerMillisecond);
	const ESocketBSDReturn Readable = PollState(ESocketBSDParam::CanRead, TicksPerMillisecond);
	if (Writable != ESocketBSDReturn::Yes && Readable != ESocketBSDReturn::Yes)
	{
		// NotConnected needs two clean polls that found nothing. If either one failed, the answer
		// is ConnectionError.
		if (Writable == ESocketBSDReturn::No && Readable == ESocketBSDReturn::No)
		{
			return ESocketConnectionState::NotConnected;
		}
		return ESocketConnectionState::ConnectionError;
	}
	// The positive answer counts as activity, so calls in the next 5 seconds take the short path
	// above.
	LastActivityTime = FPlatformClock::Seconds();
	return ESocketConnectionState::Connected;
}

bool FSocketBSD::GetLocalAddress(FInternetAddr& OutAddress)
{
	FInternetAddrBSD& Native = static_cast<FInternetAddrBSD&>(OutAddress);
	sockaddr_storage Storage;
	socklen_t Size = sizeof(Storage);
	if (getsockname(Descriptor, reinterpret_cast<sockaddr*>(&Storage), &Size) != 0)
	{
		const ESocketErrors Error = SocketSubsystem->GetLastSocketError();
		QNV_LOG(LogSockets, Error, u"Failed to read address for socket (%s)", SocketSubsystem->GetErrorName(Error));
		return false;
	}
	Native.SetIpFromStorageLength(Storage, Size);
	return true;
}

// Fails, and logs an error, on a socket without a peer, such as a datagram socket that was never
// connected.
bool FSocketBSD::GetRemoteAddress(FInternetAddr& OutAddress)
{
	FInternetAddrBSD& Native = static_cast<FInternetAddrBSD&>(OutAddress);
	sockaddr_storage Storage;
	socklen_t Size = sizeof(Storage);
	if (getpeername(Descriptor, reinterpret_cast<sockaddr*>(&Storage), &Size) != 0)
	{
		const ESocketErrors Error = SocketSubsystem->GetLastSocketError();
		QNV_LOG(LogSockets, Error, u"Failed to read address for socket (%s) with error %d",
				SocketSubsystem->GetErrorName(Error), static_cast<int32>(Error));
		return false;
	}
	Native.SetIpFromStorageLength(Storage, Size);
	return true;
}

bool FSocketBSD::SetNonBlockingMode(bool bIsNonBlocking)
{
	// The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
	// alone would clear the others.
	int Flags = fcntl(Descriptor, F_GETFL, 0);
	if (Flags == -1)
	{
		return false;
	}
	Flags = bIsNonBlocking ? (Flags | O_NONBLOCK) : (Flags & ~O_NONBLOCK);
	return fcntl(Descriptor, F_SETFL, Flags) != -1;
}

bool FSocketBSD::SetBroadcastAllowed(bool bAllowBroadcast)
{
	return SetIntOption(Descriptor, SOL_SOCKET, SO_BROADCAST, bAllowBroadcast ? 1 : 0);
}

bool FSocketBSD::SetTcpNoDelay(bool bIsNoDelay)
{
	// TCP_NODELAY exists only for TCP, so other sockets report success with nothing changed.
	if (SocketType != ESocketType::Streaming)
	{
		return true;
	}
	return SetIntOption(Descriptor, IPPROTO_TCP, TCP_NODELAY, bIsNoDelay ? 1 : 0);
}

// Joins or leaves a multicast group. A null InterfaceAddress leaves the interface to the group's
// own scope on IPv6 and to the system on IPv4. Leaving should name the same interface as the join
// did, since membership is held per interface.
bool FSocketBSD::ChangeGroupMembership(const FInternetAddr& GroupAddress, const FInternetAddr* InterfaceAddress,
									   bool bJoin)
{
	const FInternetAddrBSD& Group = AsBSD(GroupAddress);
	if (SocketProtocol == FNetworkProtocolTypes::IPv6())
	{
		ipv6_mreq Request;
		std::memset(&Request, 0, sizeof(Request));
		std::memcpy(&Request.ipv6mr_multiaddr, &reinterpret_cast<const sockaddr_in6&>(Group.GetStorage()).sin6_addr,
					sizeof(in6_addr));
		// IPv6 names an interface by index and not by address, so only the scope index of the
		// chosen address is used here.
		const FInternetAddrBSD& Interface = InterfaceAddress != nullptr ? AsBSD(*InterfaceAddress) : Group;
		Request.ipv6mr_interface = ntohl(Interface.GetScopeIndex());
		return setsockopt(Descriptor, IPPROTO_IPV6, bJoin ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &Request,
						  sizeof(Request)) == 0;
	}
	// IPv4 names the interface by one of its local addresses, which stays in network byte order as
	// stored.
	ip_mreq Request;
	std::memset(&Request, 0, sizeof(Request));
	Request.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(Group.GetStorage()).sin_addr;
	Request.imr_interface.s_addr =
		InterfaceAddress != nullptr ? reinterpret_cast<const sockaddr_in&>(AsBSD(*InterfaceAddress).GetStorage()).sin_addr.s_addr
									: htonl(INADDR_ANY);
	return setsockopt(Descriptor, IPPROTO_IP, bJoin ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &Request,
					  sizeof(Request)) == 0;
}

bool FSocketBSD::JoinGroup(const FInternetAddr& GroupAddress)
{
	return ChangeGroupMembership(GroupAddress, nullptr, true);
}

bool FSocketBSD::JoinGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress)
{
	return ChangeGroupMembership(GroupAddress, &InterfaceAddress, true);
}

bool FSocketBSD::LeaveGroup(const FInternetAddr& GroupAddress)
{
	return ChangeGroupMembership(GroupAddress, nullptr, false);
}

bool FSocketBSD::LeaveGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress)
{
	return ChangeGroupMembership(GroupAddress, &InterfaceAddress, false);
}

bool FSocketBSD::SetGroupLoopback(bool bLoopback)
{
	if (SocketProtocol == FNetworkProtocolTypes::IPv6())
	{
		return SetIntOption(Descriptor, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, bLoopback ? 1 : 0);
	}
	// The IPv4 multicast options are passed as a single byte, the form BSD systems expect, while
	// their IPv6 counterparts take an int.
	const uint8 Value = bLoopback ? 1 : 0;
	return setsockopt(Descriptor, IPPROTO_IP, IP_MULTICAST_LOOP, &Value, sizeof(Value)) == 0;
}

bool FSocketBSD::SetGroupTtl(uint8 TimeToLive)
{
	if (SocketProtocol == FNetworkProtocolTypes::IPv6())
	{
		// The byte widens to an int here, so the value always lies within 0 to 255.
		return SetIntOption(Descriptor, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, TimeToLive);
	}
	return setsockopt(Descriptor, IPPROTO_IP, IP_MULTICAST_TTL, &TimeToLive, sizeof(TimeToLive)) == 0;
}

bool FSocketBSD::SetGroupInterface(const FInternetAddr& InterfaceAddress)
{
	const FInternetAddrBSD& Interface = AsBSD(InterfaceAddress);
	if (SocketProtocol == FNetworkProtocolTypes::IPv6())
	{
		return SetIntOption(Descriptor, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(ntohl(Interface.GetScopeIndex())));
	}
	const in_addr Address = reinterpret_cast<const sockaddr_in&>(Interface.GetStorage()).sin_addr;
	return setsockopt(Descriptor, IPPROTO_IP, IP_MULTICAST_IF, &Address, sizeof(Address)) == 0;
}

bool FSocketBSD::SetAddressReuse(bool bAllowReuse)
{
	const int Value = bAllowReuse ? 1 : 0;
	// Both options are tried before the results are combined, so a failure of the first does not
	// keep the second from being set.
	const bool bAddress = SetIntOption(Descriptor, SOL_SOCKET, SO_REUSEADDR, Value);
	const bool bPort = SetIntOption(Descriptor, SOL_SOCKET, SO_REUSEPORT, Value);
	return bAddress && bPort;
}

bool FSocketBSD::SetLingerTime(bool bShouldLinger, int32 Timeout)
{
	linger Linger;
	Linger.l_onoff = bShouldLinger ? 1 : 0;
	// Counted in seconds, and used by the system only while lingering is on.
	Linger.l_linger = Timeout;
	return setsockopt(Descriptor, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger)) == 0;
}

bool FSocketBSD::SetReceiveErrors(bool /*bUseErrorQueue*/)
{
	return true;
}

// The return value tells only whether the request was accepted. OutNewSize is read back in either
// case, because the system may settle on another size: Linux doubles the request, so 65536 can
// read back as 131072.
bool FSocketBSD::ResizeSendBuffer(int32 Size, int32& OutNewSize)
{
	const bool bSet = SetIntOption(Descriptor, SOL_SOCKET, SO_SNDBUF, Size);
	socklen_t Length = sizeof(OutNewSize);
	getsockopt(Descriptor, SOL_SOCKET, SO_SNDBUF, &OutNewSize, &Length);
	return bSet;
}

bool FSocketBSD::ResizeReceiveBuffer(int32 Size, int32& OutNewSize)
{
	const bool bSet = SetIntOption(Descriptor, SOL_SOCKET, SO_RCVBUF, Size);
	socklen_t Length = sizeof(OutNewSize);
	getsockopt(Descriptor, SOL_SOCKET, SO_RCVBUF, &OutNewSize, &Length);
	return bSet;
}

// Returns the port in host byte order. 0 means either that the lookup failed, which is logged, or
// that the socket has no port yet.
int32 FSocketBSD::GetBoundPort()
{
	sockaddr_storage Storage;
	socklen_t Size = sizeof(Storage);
	if (getsockname(Descriptor, reinterpret_cast<sockaddr*>(&Storage), &Size) != 0)
	{
		const ESocketErrors Error = SocketSubsystem->GetLastSocketError();
		QNV_LOG(LogSockets, Error, u"Failed to read address for socket (%s)", SocketSubsystem->GetErrorName(Error));
		return 0;
	}
	// sin_port and sin6_port share their place.
	return ntohs(reinterpret_cast<const sockaddr_in&>(Storage).sin_port);
}

bool FSocketBSD::SetPacketInfo(bool bEnable)
{
	if (!SetIntOption(Descriptor, IPPROTO_IP, IP_PKTINFO, bEnable ? 1 : 0))
	{
		const ESocketErrors Error = SocketSubsystem->GetLastSocketError();
		QNV_LOG(LogSockets, Error, u"Failed to set sock IP_PKTINFO for socket (%s)", SocketSubsystem->GetErrorName(Error));
		return false;
	}
	return true;
}

ESocketBSDReturn FSocketBSD::PollState(ESocketBSDParam State, int64 WaitTicks)
{
	// The events that make select report the descriptor in its read, write or exception set, so
	// that the answers stay those of a select while any descriptor number can be asked about.
	short Events;
	// Holds the bits that count as Yes. It can include POLLERR and POLLHUP although Events does
	// not, because poll reports those two unasked.
	short Ready;
	switch (State)
	{
	case ESocketBSDParam::CanRead:
		Events = POLLIN | POLLRDNORM | POLLRDBAND;
		// A hang-up or an error counts as readable because a receive would then return at once
		// instead of blocking.
		Ready = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
		break;
	case ESocketBSDParam::CanWrite:
		Events = POLLOUT | POLLWRNORM | POLLWRBAND;
		// A hang-up alone does not count as writable, but an error does, since a send would fail
		// at once.
		Ready = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
		break;
	case ESocketBSDParam::HasError:
		// Only exceptional conditions such as urgent data answer Yes here. A pending socket error
		// shows up as readable and writable instead.
		Events = POLLPRI;
		Ready = POLLPRI;
		break;
	default:
		return ESocketBSDReturn::No;
	}
	// poll skips negative descriptors and would sit out the whole wait, so a closed socket is
	// answered here.
	if (Descriptor < 0)
	{
		return ESocketBSDReturn::EncounteredError;
	}
	pollfd Entry;
	Entry.fd = Descriptor;
	Entry.events = Events;
	Entry.revents = 0;
	// A signal that interrupts the wait also makes poll return -1, and so gives EncounteredError.
	const int Result = poll(&Entry, 1, ToPollTimeout(WaitTicks));
	// A descriptor that is not open makes select fail; poll reports it in the entry instead.
	if (Result < 0 || (Result > 0 && (Entry.revents & POLLNVAL) != 0))
	{
		return ESocketBSDReturn::EncounteredError;
	}
	// A positive result is not enough, as the entry may hold only bits that were not asked about.
	// If a HasError query comes back with just POLLHUP, Result is 1, the mask leaves 0 and the
	// answer is No.
	return Result > 0 && (Entry.revents & Ready) != 0 ? ESocketBSDReturn::Yes : ESocketBSDReturn::No;
}
