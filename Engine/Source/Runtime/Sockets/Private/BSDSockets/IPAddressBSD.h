// FInternetAddrBSD: an address held in the system's own socket-address storage, so that the
// socket calls receive it unchanged. The family field says what it holds: AF_INET (a sockaddr_in,
// native size 16), AF_INET6 (a sockaddr_in6, native size 28) or AF_UNSPEC (nothing). Ports and
// IPv4 values cross the interface in host order; the scope index crosses it in network order
// (SetScopeIndex(htonl(index))), while the storage keeps it in host order as the system expects.
#pragma once

#include "IPAddress.h"

#include <netinet/in.h>
#include <sys/socket.h>

class FSocketSubsystemBSD;

class FInternetAddrBSD : public FInternetAddr
{
public:
	// A zeroed address of the protocol (None: the subsystem's default protocol, or none without a
	// subsystem).
	explicit FInternetAddrBSD(FSocketSubsystemBSD* InSubsystem, FInternedName ProtocolName = FInternedName());

	bool EqualsAddress(const FInternetAddr& Other) const override;
	void SetIpUInt32(uint32 HostOrderValue) override;
	void SetIpFromText(const FString& Text, bool& bOutValid) override;
	void GetIpUInt32(uint32& OutValue) const override;
	void SetPort(int32 Port) override;
	void GetPortInto(int32& OutPort) const override { OutPort = GetPort(); }
	int32 GetPort() const override;
	void SetPlatformPort(int32 Port) override { SetPort(Port); }
	int32 GetPlatformPort() const override { return GetPort(); }
	void SetAddressBytes(const TArray<uint8>& Bytes) override;
	TArray<uint8> GetAddressBytes() const override;
	void SetAnyAddress() override;
	void SetBroadcastAddress() override;
	void SetLoopbackAddress() override;
	FString ToString(bool bAppendPort) const override;
	bool EqualsSameFamily(const FInternetAddr& Other) const override;
	uint32 ComputeHash() const override;
	bool IsValid() const override;
	TStrongPtr<FInternetAddr> Clone() const override;
	FInternedName GetProtocolName() const override;
	void DumpAddrData() const override;

	void SetIpFromInAddr(const in_addr& Address);
	void SetIpFromIn6Addr(const in6_addr& Address);
	void SetIpFromStorage(const sockaddr_storage& Storage);
	// Copies Length bytes (at most the storage's size) and zeroes the rest.
	void SetIpFromStorageLength(const sockaddr_storage& Storage, SIZE_T Length);

	void MakeIPv4Any();
	void MakeIPv6Any();
	void MakeIPv4Broadcast();
	void MakeIPv6Broadcast();
	void MakeIPv4Loopback();
	void MakeIPv6Loopback();

	// 16 for IPv4, 28 otherwise.
	socklen_t GetNativeSize() const;
	// IPv6 only; network order (see above). GetScopeIndex is 0 for IPv4.
	void SetScopeIndex(uint32 NetworkOrderIndex);
	uint32 GetScopeIndex() const;

	sa_family_t GetFamily() const { return Addr.ss_family; }
	const sockaddr_storage& GetStorage() const { return Addr; }
	// For the calls that fill the address (accept, getsockname, recvfrom).
	sockaddr_storage& GetWritableStorage() { return Addr; }
	FSocketSubsystemBSD* GetSubsystem() const { return SocketSubsystem; }

protected:
	const sockaddr_in& AsIPv4() const { return *reinterpret_cast<const sockaddr_in*>(&Addr); }
	sockaddr_in& AsIPv4() { return *reinterpret_cast<sockaddr_in*>(&Addr); }
	const sockaddr_in6& AsIPv6() const { return *reinterpret_cast<const sockaddr_in6*>(&Addr); }
	sockaddr_in6& AsIPv6() { return *reinterpret_cast<sockaddr_in6*>(&Addr); }
	// Gives the storage the family; a change of family clears everything but the port, so no
	// bytes of the old form (an IPv4 address in the IPv6 flow label) survive.
	void SetFamily(sa_family_t Family);

	sockaddr_storage Addr;
	FSocketSubsystemBSD* SocketSubsystem;
};
