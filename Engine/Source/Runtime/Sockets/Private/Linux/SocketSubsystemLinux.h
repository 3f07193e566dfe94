// This platform's socket layer over the BSD one: the subsystem registered as "Linux" (also the
// default), its sockets and its addresses. Sockets are IPv6 by default and accept IPv4 peers as
// v4-mapped addresses; no send ever raises SIGPIPE (every send carries MSG_NOSIGNAL, and the
// process's signal disposition, which belongs to the game, is never touched). The local adapters
// come from getifaddrs, named after the usual Linux interface names.
#pragma once

#include "BSDSockets/IPAddressBSD.h"
#include "BSDSockets/SocketSubsystemBSD.h"
#include "BSDSockets/SocketsBSD.h"

class FInternetAddrBSDLinux final : public FInternetAddrBSD
{
public:
	using FInternetAddrBSD::FInternetAddrBSD;

	// ff02::1, port 0, with the scope index of the first IPv6 bind address when there is one.
	void SetBroadcastAddress() override;
};

class FSocketBSDLinux final : public FSocketBSD
{
public:
	using FSocketBSD::FSocketBSD;

	using FSocketBSD::JoinGroup;
	using FSocketBSD::LeaveGroup;
	// An IPv6 interface address without a scope index means the group's own interface.
	bool JoinGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) override;
	bool LeaveGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress) override;

protected:
	int GetPlatformSendFlags() const override;
};

// The kind of a local adapter's address, in the order adapters are listed.
enum class EAdapterAddressKind : int32
{
	Any = 0,
	IPv6Wifi = 1,
	IPv4Wifi = 2,
	IPv6Cell = 3,
	IPv4Cell = 4,
};

// Whether an interface's name is that of a wireless or wired LAN ("en", "eth", "wl": Wifi kinds)
// or of a mobile modem ("ww", "rmnet": Cell kinds); other interfaces are not listed.
bool IsWifiInterfaceName(const char* Name);
bool IsCellInterfaceName(const char* Name);

class FSocketSubsystemLinux final : public FSocketSubsystemBSD
{
public:
	using FSocketSubsystemBSD::CreateSocket;
	FSocket* CreateSocket(FInternedName SocketType, const FString& Description, FInternedName ProtocolName) override;
	FSocketBSD* InternalBSDSocketFactory(int Descriptor, ESocketType SocketType, const FString& Description,
										 FInternedName ProtocolName) override;
	using FSocketSubsystemBSD::CreateAddress;
	TStrongPtr<FInternetAddr> CreateAddress(FInternedName ProtocolTypeName) override;
	FInternedName GetDefaultProtocol() const override;

	// Up and running interfaces other than loopback with a Wifi or Cell name; IPv6 Wifi addresses
	// first, then IPv4 Wifi, IPv6 Cell, IPv4 Cell. IPv6 addresses carry their interface's index as
	// scope.
	bool ListLocalAdapters(TArray<TStrongPtr<FInternetAddr>>& OutAddresses) override;
	// The multihome override alone, or the passive any address of an address lookup; each with the
	// scope index of the override or of the first local adapter.
	TArray<TStrongPtr<FInternetAddr>> ListBindAddresses() override;
	// An IPv6 override takes the scope index of the local adapter that has its address.
	bool GetMultihomeOverride(TStrongPtr<FInternetAddr>& OutAddress) override;
};
