/*
 * Implements the Linux sockets, addresses and subsystem, mostly by adding IPv6 scope handling to
 * the BSD base classes. ListLocalAdapters is the source of scope indexes: it reads the system's
 * interfaces and sorts their addresses. GetMultihomeOverride copies a matching adapter's index
 * into the override, ListBindAddresses stamps one index on its whole result, and
 * SetBroadcastAddress takes its own from that list. The calls run in that one direction, so an
 * adapter listing must not ask for bind addresses.
 */
#include "Linux/SocketSubsystemLinux.h"

#include "Logging/LogChannel.h"
#include "SocketsLog.h"
#include "String/CharConversion.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace
{
bool StartsWith(const char* Name, const char* Prefix)
{
	// Compares only the prefix's length. A shorter name such as "e" against "en" differs at its
	// terminator, so nothing past its end is read.
	return std::strncmp(Name, Prefix, std::strlen(Prefix)) == 0;
}

const TCHAR* KindText(EAdapterAddressKind Kind)
{
	switch (Kind)
	{
	case EAdapterAddressKind::IPv6Wifi:
		return u"IPv6 Wifi";
	case EAdapterAddressKind::IPv4Wifi:
		return u"IPv4 Wifi";
	case EAdapterAddressKind::IPv6Cell:
		return u"IPv6 Cell";
	case EAdapterAddressKind::IPv4Cell:
		return u"IPv4 Cell";
	default:
		return u"Invalid/Any";
	}
}

// One accepted interface address while the list is being sorted; the callers of ListLocalAdapters
// receive only Address.
struct FLocalAdapter
{
	TStrongPtr<FInternetAddr> Address;
	FString InterfaceName;
	EAdapterAddressKind Kind = EAdapterAddressKind::Any;

	FString Describe() const
	{
		const FString AddressText = Address->ToString(false);
		return FString::Printf(u"%s [Interface: %s] %s (%d)", *AddressText, *InterfaceName, KindText(Kind),
							   static_cast<int32>(Kind));
	}
};

// The cast is unchecked: the address must derive from FInternetAddrBSD, as those made by
// CreateAddress below do.
FInternetAddrBSD& AsBSD(FInternetAddr& Address)
{
	return static_cast<FInternetAddrBSD&>(Address);
}
} // namespace

bool IsWifiInterfaceName(const char* Name)
{
	// Matching is case-sensitive and by prefix alone: "enp3s0", "eth0" and "wlan0" pass, while
	// "wwan0" fails here and is left to the Cell test.
	return StartsWith(Name, "en") || StartsWith(Name, "eth") || StartsWith(Name, "wl");
}

bool IsCellInterfaceName(const char* Name)
{
	return StartsWith(Name, "ww") || StartsWith(Name, "rmnet");
}

// Without a subsystem, or when the text does not parse, the address bytes stay as they were and
// only the port is reset.
void FInternetAddrBSDLinux::SetBroadcastAddress()
{
	if (SocketSubsystem == nullptr)
	{
		QNV_LOG(LogSockets, Warning, u"Could not get the socketsubsystem for querying the scope id of the broadcast address");
	}
	else if (const TStrongPtr<FInternetAddr> Broadcast = SocketSubsystem->ParseAddress(FString(u"ff02::1")); !Broadcast)
	{
		QNV_LOG(LogSockets, Warning, u"Could not resolve the broadcast address for Linux, this address will just be blank");
	}
	else
	{
		SetAddressBytes(Broadcast->GetAddressBytes());
		bool bScopeSet = false;
		for (const TStrongPtr<FInternetAddr>& Bound : SocketSubsystem->ListBindAddresses())
		{
			if (Bound->GetProtocolName() == FNetworkProtocolTypes::IPv6())
			{
				SetScopeIndex(AsBSD(*Bound).GetScopeIndex());
				bScopeSet = true;
				break;
			}
		}
		if (!bScopeSet)
		{
			QNV_LOG(LogSockets, Verbose,
					u"Could not get binding addresses to set the internal scope id for the broadcast address");
		}
	}
	SetPort(0);
}

// The null interface is passed only when the socket itself is IPv6 and the index is 0; an IPv4
// socket hands over the interface address in every case.
bool FSocketBSDLinux::JoinGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress)
{
	if (SocketProtocol == FNetworkProtocolTypes::IPv6() &&
		static_cast<const FInternetAddrBSD&>(InterfaceAddress).GetScopeIndex() == 0)
	{
		return ChangeGroupMembership(GroupAddress, nullptr, true);
	}
	return ChangeGroupMembership(GroupAddress, &InterfaceAddress, true);
}

// Mirrors JoinGroup's choice of interface, so that leaving with the same arguments names the same
// membership that was joined.
bool FSocketBSDLinux::LeaveGroup(const FInternetAddr& GroupAddress, const FInternetAddr& InterfaceAddress)
{
	if (SocketProtocol == FNetworkProtocolTypes::IPv6() &&
		static_cast<const FInternetAddrBSD&>(InterfaceAddress).GetScopeIndex() == 0)
	{
		return ChangeGroupMembership(GroupAddress, nullptr, false);
	}
	return ChangeGroupMembership(GroupAddress, &InterfaceAddress, false);
}

int FSocketBSDLinux::GetPlatformSendFlags() const
{
	// With this flag, a send on a stream whose peer has closed fails with EPIPE instead of raising
	// the signal.
	return MSG_NOSIGNAL;
}

FSocket* FSocketSubsystemLinux::CreateSocket(FInternedName SocketType, const FString& Description,
											 FInternedName ProtocolName)
{
	FSocket* Socket = FSocketSubsystemBSD::CreateSocket(SocketType, Description, ProtocolName);
	// The protocol is read from the finished socket, not from ProtocolName, because an unknown
	// name yields a socket of the default protocol.
	if (Socket != nullptr && Socket->GetProtocol() == FNetworkProtocolTypes::IPv6())
	{
		// Dual-stack: one IPv6 socket also reaches and accepts IPv4 peers as ::ffff:a.b.c.d.
		const int Off = 0;
		// This has to happen before the socket is bound, since Linux refuses the option
		// afterwards. A failure is only logged and the socket is still returned.
		if (setsockopt(static_cast<FSocketBSD*>(Socket)->GetDescriptor(), IPPROTO_IPV6, IPV6_V6ONLY, &Off,
					   sizeof(Off)) != 0)
		{
			QNV_LOG(LogSockets, Warning, u"Failed to set sock opt for socket (%s)", *Description);
		}
	}
	return Socket;
}

FSocketBSD* FSocketSubsystemLinux::InternalBSDSocketFactory(int Descriptor, ESocketType SocketType,
															const FString& Description, FInternedName ProtocolName)
{
	QNV_LOG(LogSockets, Log, u" FSocketSubsystemLinux::InternalBSDSocketFactory");
	// Building the derived class here is what gives the subsystem's sockets the send flag and the
	// group handling above.
	return new FSocketBSDLinux(Descriptor, SocketType, Description, ProtocolName, this);
}

TStrongPtr<FInternetAddr> FSocketSubsystemLinux::CreateAddress(FInternedName ProtocolTypeName)
{
	return MakeStrong<FInternetAddrBSDLinux>(this, ProtocolTypeName);
}

FInternedName FSocketSubsystemLinux::GetDefaultProtocol() const
{
	return FNetworkProtocolTypes::IPv6();
}

// Appends to OutAddresses without clearing it, and leaves it untouched on failure. True with
// nothing added is possible, when no interface passes the filters.
bool FSocketSubsystemLinux::ListLocalAdapters(TArray<TStrongPtr<FInternetAddr>>& OutAddresses)
{
	ifaddrs* Interfaces = nullptr;
	if (getifaddrs(&Interfaces) != 0)
	{
		return false;
	}
	TArray<FLocalAdapter> Adapters;
	for (const ifaddrs* Interface = Interfaces; Interface != nullptr; Interface = Interface->ifa_next)
	{
		// getifaddrs gives one entry per address, and an interface without one has a null
		// ifa_addr.
		if (Interface->ifa_addr == nullptr || Interface->ifa_name == nullptr)
		{
			continue;
		}
		const unsigned int Flags = Interface->ifa_flags;
		if ((Flags & IFF_LOOPBACK) != 0 || (Flags & IFF_UP) == 0 || (Flags & IFF_RUNNING) == 0)
		{
			continue;
		}
		const bool bWifi = IsWifiInterfaceName(Interface->ifa_name);
		if (!bWifi && !IsCellInterfaceName(Interface->ifa_name))
		{
			continue;
		}
		const int Family = Interface->ifa_addr->sa_family;
		TStrongPtr<FInternetAddr> Address;
		if (Family == AF_INET)
		{
			Address = CreateAddress(FNetworkProtocolTypes::IPv4());
			AsBSD(*Address).SetIpFromInAddr(reinterpret_cast<const sockaddr_in*>(Interface->ifa_addr)->sin_addr);
		}
		else if (Family == AF_INET6)
		{
			const sockaddr_in6& Native = *reinterpret_cast<const sockaddr_in6*>(Interface->ifa_addr);
			Address = CreateAddress(FNetworkProtocolTypes::IPv6());
			AsBSD(*Address).SetIpFromIn6Addr(Native.sin6_addr);
			// The index is kept in network byte order: interface 2 is stored as 0x02000000 on a
			// little-endian machine. Code that copies scope indexes between addresses passes this
			// form on unchanged.
			AsBSD(*Address).SetScopeIndex(htonl(if_nametoindex(Interface->ifa_name)));
		}
		else
		{
			continue;
		}
		// Drops an address that is still the any address of its family, such as 0.0.0.0.
		if (!Address->IsValid())
		{
			continue;
		}
		FLocalAdapter Adapter;
		Adapter.Address = Address;
		Adapter.InterfaceName = FString(FNarrowToWide(Interface->ifa_name).Get());
		if (bWifi)
		{
			Adapter.Kind = Family == AF_INET6 ? EAdapterAddressKind::IPv6Wifi : EAdapterAddressKind::IPv4Wifi;
		}
		else
		{
			Adapter.Kind = Family == AF_INET6 ? EAdapterAddressKind::IPv6Cell : EAdapterAddressKind::IPv4Cell;
		}
		if (LogSockets.Allows(EVerbosity::VeryVerbose))
		{
			const FString AddressText = Address->ToString(false);
			QNV_LOG(LogSockets, VeryVerbose, u"Added address %s with interface %s", *AddressText, *Adapter.InterfaceName);
		}
		// Kept ordered by kind as they come in; equal kinds stay in the system's order.
		int32 Position = Adapters.Num();
		// The strict comparison keeps equal kinds in arrival order. With kinds 1, 2, 4 and a new
		// 3, Position goes from 3 to 2 and stops at the 2, giving 1, 2, 3, 4.
		while (Position > 0 && static_cast<int32>(Adapters[Position - 1].Kind) > static_cast<int32>(Adapter.Kind))
		{
			--Position;
		}
		Adapters.Insert(std::move(Adapter), Position);
	}
	// The loop above leaves entries only through continue, so the system's list is released on
	// every path. The adapters hold no pointers into it.
	freeifaddrs(Interfaces);

	for (const FLocalAdapter& Adapter : Adapters)
	{
		if (LogSockets.Allows(EVerbosity::VeryVerbose))
		{
			const FString Description = Adapter.Describe();
			QNV_LOG(LogSockets, VeryVerbose, u"Ordered Address: %s", *Description);
		}
		OutAddresses.Add(Adapter.Address);
	}
	return true;
}

TArray<TStrongPtr<FInternetAddr>> FSocketSubsystemLinux::ListBindAddresses()
{
	TArray<TStrongPtr<FInternetAddr>> Addresses;
	TStrongPtr<FInternetAddr> Override;
	const bool bHasOverride = GetMultihomeOverride(Override);
	if (bHasOverride)
	{
		Addresses.Add(Override);
	}
	else
	{
		// No host, service "0" and the bindable flag ask for wildcard addresses with port 0,
		// leaving the choice of port to the system at bind time.
		const FAddressInfoResult Result = GetAddressInfo(
			nullptr, u"0",
			EAddressInfoFlags::AllResults | EAddressInfoFlags::OnlyUsableAddresses | EAddressInfoFlags::BindableAddress |
				EAddressInfoFlags::AllowV4MappedAddresses,
			FInternedName(), ESocketType::Unknown);
		for (const FAddressInfoResultData& Entry : Result.Results)
		{
			Addresses.Add(Entry.Address);
		}
	}

	uint32 ScopeIndex = 0;
	if (bHasOverride)
	{
		// GetMultihomeOverride has already matched an IPv6 override to its adapter, so its index
		// is used without listing the adapters again.
		ScopeIndex = AsBSD(*Override).GetScopeIndex();
	}
	else
	{
		TArray<TStrongPtr<FInternetAddr>> Adapters;
		// Success alone is not enough, as the listing may be empty. The first entry has the lowest
		// kind, so an IPv6 Wifi address wins when there is one.
		if (ListLocalAdapters(Adapters) && !Adapters.IsEmpty())
		{
			ScopeIndex = AsBSD(*Adapters[0]).GetScopeIndex();
		}
		else
		{
			QNV_LOG(LogSockets, Warning,
					u"Unable to grab the local adapters on this device in order to write scope id on binding addreesses!");
		}
	}
	QNV_LOG(LogSockets, VeryVerbose, u"Using scope id %u for binding addresses", ScopeIndex);
	for (const TStrongPtr<FInternetAddr>& Address : Addresses)
	{
		AsBSD(*Address).SetScopeIndex(ScopeIndex);
	}
	return Addresses;
}

bool FSocketSubsystemLinux::GetMultihomeOverride(TStrongPtr<FInternetAddr>& OutAddress)
{
	if (!FSocketSubsystemBSD::GetMultihomeOverride(OutAddress))
	{
		return false;
	}
	// An override that matches no adapter keeps the index it has and still counts as an override.
	if (OutAddress->GetProtocolName() == FNetworkProtocolTypes::IPv6())
	{
		TArray<TStrongPtr<FInternetAddr>> Adapters;
		if (ListLocalAdapters(Adapters))
		{
			for (const TStrongPtr<FInternetAddr>& Adapter : Adapters)
			{
				// EqualsAddress compares ports too, so the override is found only while its port
				// equals the adapter address's.
				if (Adapter->EqualsAddress(*OutAddress))
				{
					AsBSD(*OutAddress).SetScopeIndex(AsBSD(*Adapter).GetScopeIndex());
					break;
				}
			}
		}
	}
	return true;
}
