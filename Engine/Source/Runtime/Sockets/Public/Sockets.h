// FSocket: one socket of a socket subsystem, made by its CreateSocket or by accepting a connection
// and destroyed by the subsystem's DestroySocket. Failures are results: false, or an empty value.
// A socket is not locked: one owner uses it at a time.
#pragma once

#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "SocketTypes.h"
#include "String/FString.h"

class FInternetAddr;

class FSocket
{
public:
	FSocket(ESocketType InSocketType, const FString& InSocketDescription, FInternedName InSocketProtocol)
		: SocketType(InSocketType)
		, SocketDescription(InSocketDescription)
		, SocketProtocol(InSocketProtocol)
	{
	}
	virtual ~FSocket() = default;

	FSocket(const FSocket&) = delete;
	FSocket& operator=(const FSocket&) = delete;

	virtual bool ShutdownDirection(ESocketShutdownMode Mode) = 0;
	virtual bool CloseSocket() = 0;
	// The address's protocol must be the socket's.
	virtual bool BindTo(const FInternetAddr& Address) = 0;
	// A non-blocking connect that is still in progress counts as success.
	virtual bool ConnectTo(const FInternetAddr& Address) = 0;
	virtual bool StartListening(int32 MaxBacklog) = 0;
	// WaitTicks are 100-nanosecond ticks; a negative wait has no limit.
	virtual bool PollPendingConnection(bool& bOutHasPendingConnection, int64 WaitTicks) = 0;
	// True when data can be read now; OutPendingDataSize is then its size (more than 0).
	virtual bool PollPendingData(uint32& OutPendingDataSize) = 0;
	// The accepted socket, or null; the caller destroys it through the subsystem.
	virtual FSocket* AcceptConnection(const FString& InSocketDescription) = 0;
	virtual FSocket* AcceptConnectionFrom(FInternetAddr& OutAddress, const FString& InSocketDescription) = 0;
	virtual bool SendTo(const uint8* Data, int32 Count, int32& OutBytesSent, const FInternetAddr& Destination) = 0;
	// Sending never raises SIGPIPE: a closed peer gives false.
	virtual bool Send(const uint8* Data, int32 Count, int32& OutBytesSent) = 0;
	// On a stream socket a closed peer gives false, and a would-block true with 0 bytes.
	virtual bool RecvFrom(uint8* Data, int32 BufferSize, int32& OutBytesRead, FInternetAddr& OutSource,
						  ESocketReceiveFlags Flags = ESocketReceiveFlags::None) = 0;
	virtual bool Recv(uint8* Data, int32 BufferSize, int32& OutBytesRead,
					  ESocketReceiveFlags Flags = ESocketReceiveFlags::None) = 0;
	virtual bool WaitFor(ESocketWaitConditions Condition, int64 WaitTicks) = 0;
	virtual ESocketConnectionState QueryConnectionState() = 0;
	virtual bool GetLocalAddress(FInternetAddr& OutAddress) = 0;
	virtual bool GetRemoteAddress(FInternetAddr& OutAddress) = 0;
	virtual bool SetNonBlockingMode(bool bIsNonBlocking = true) = 0;
	virtual bool SetBroadcastAllowed(bool bAllowBroadcast) = 0;
	virtual bool SetTcpNoDelay(bool bIsNoDelay) = 0;
	virtual bool JoinGroup(const FInternetAddr& GroupAddress) = 0;
	virtual bool JoinGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) = 0;
	virtual bool LeaveGroup(const FInternetAddr& GroupAddress) = 0;
	virtual bool LeaveGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) = 0;
	virtual bool SetGroupLoopback(bool bLoopback) = 0;
	virtual bool SetGroupTtl(uint8 TimeToLive) = 0;
	virtual bool SetGroupInterface(const FInternetAddr& InterfaceAddress) = 0;
	virtual bool SetAddressReuse(bool bAllowReuse) = 0;
	virtual bool SetLingerTime(bool bShouldLinger, int32 Timeout) = 0;
	virtual bool SetReceiveErrors(bool bUseErrorQueue = true) = 0;
	virtual bool ResizeSendBuffer(int32 Size, int32& OutNewSize) = 0;
	virtual bool ResizeReceiveBuffer(int32 Size, int32& OutNewSize) = 0;
	// The bound port, 0 when it cannot be read.
	virtual int32 GetBoundPort() = 0;
	virtual bool SetPacketInfo(bool bEnable) = 0;

	ESocketType GetSocketType() const { return SocketType; }
	const FString& GetDescription() const { return SocketDescription; }
	FInternedName GetProtocol() const { return SocketProtocol; }

protected:
	const ESocketType SocketType;
	FString SocketDescription;
	FInternedName SocketProtocol;
};
