// FSocketBSD: a socket over the system's BSD socket calls, owning its descriptor (closed by
// CloseSocket or the destructor). Made by its subsystem's socket factory. One owner thread at a
// time; no lock.
#pragma once

#include "Sockets.h"

class FInternetAddrBSD;
class FSocketSubsystemBSD;

class FSocketBSD : public FSocket
{
public:
	FSocketBSD(int InDescriptor, ESocketType InSocketType, const FString& InSocketDescription,
			   FInternedName InSocketProtocol, FSocketSubsystemBSD* InSubsystem);
	~FSocketBSD() override;

	bool ShutdownDirection(ESocketShutdownMode Mode) override;
	bool CloseSocket() override;
	bool BindTo(const FInternetAddr& Address) override;
	bool ConnectTo(const FInternetAddr& Address) override;
	bool StartListening(int32 MaxBacklog) override;
	bool PollPendingConnection(bool& bOutHasPendingConnection, int64 WaitTicks) override;
	bool PollPendingData(uint32& OutPendingDataSize) override;
	FSocket* AcceptConnection(const FString& InSocketDescription) override;
	FSocket* AcceptConnectionFrom(FInternetAddr& OutAddress, const FString& InSocketDescription) override;
	bool SendTo(const uint8* Data, int32 Count, int32& OutBytesSent, const FInternetAddr& Destination) override;
	bool Send(const uint8* Data, int32 Count, int32& OutBytesSent) override;
	bool RecvFrom(uint8* Data, int32 BufferSize, int32& OutBytesRead, FInternetAddr& OutSource,
				  ESocketReceiveFlags Flags = ESocketReceiveFlags::None) override;
	bool Recv(uint8* Data, int32 BufferSize, int32& OutBytesRead,
			  ESocketReceiveFlags Flags = ESocketReceiveFlags::None) override;
	bool WaitFor(ESocketWaitConditions Condition, int64 WaitTicks) override;
	ESocketConnectionState QueryConnectionState() override;
	bool GetLocalAddress(FInternetAddr& OutAddress) override;
	bool GetRemoteAddress(FInternetAddr& OutAddress) override;
	bool SetNonBlockingMode(bool bIsNonBlocking = true) override;
	bool SetBroadcastAllowed(bool bAllowBroadcast) override;
	bool SetTcpNoDelay(bool bIsNoDelay) override;
	bool JoinGroup(const FInternetAddr& GroupAddress) override;
	bool JoinGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) override;
	bool LeaveGroup(const FInternetAddr& GroupAddress) override;
	bool LeaveGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) override;
	bool SetGroupLoopback(bool bLoopback) override;
	bool SetGroupTtl(uint8 TimeToLive) override;
	bool SetGroupInterface(const FInternetAddr& InterfaceAddress) override;
	bool SetAddressReuse(bool bAllowReuse) override;
	bool SetLingerTime(bool bShouldLinger, int32 Timeout) override;
	bool SetReceiveErrors(bool bUseErrorQueue = true) override;
	bool ResizeSendBuffer(int32 Size, int32& OutNewSize) override;
	bool ResizeReceiveBuffer(int32 Size, int32& OutNewSize) override;
	int32 GetBoundPort() override;
	bool SetPacketInfo(bool bEnable) override;

	// Whether the state holds within WaitTicks (100-nanosecond ticks; negative: no limit). Any
	// descriptor number works: the wait is a poll, not a select set.
	ESocketBSDReturn PollState(ESocketBSDParam State, int64 WaitTicks);

	int GetDescriptor() const { return Descriptor; }

protected:
	// Flags added to every send of the platform's sockets.
	virtual int GetPlatformSendFlags() const { return 0; }
	// Joins or leaves a group through the given interface index (IPv6, host order) or address (IPv4).
	bool ChangeGroupMembership(const FInternetAddr& GroupAddress, const FInternetAddr* InterfaceAddress, bool bJoin);
	bool ReceiveResult(SSIZE_T Result, int32& OutBytesRead);

	int Descriptor;
	double LastActivityTime = 0.0;
	FSocketSubsystemBSD* SocketSubsystem;
};
