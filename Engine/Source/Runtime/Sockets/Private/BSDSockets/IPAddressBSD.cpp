/*
 * Holds an IPv4 or IPv6 address in one sockaddr_storage and reads it through the native layout
 * that the family field names. Setters that change the family go through SetFamily, which clears
 * the old form but carries the port over; the Make functions wipe the whole storage, so a port has
 * to be set after them. Text comes in through the subsystem's ParseAddress, whose bytes are copied
 * here, and goes out through getnameinfo. Equality and hashing use the address bytes and the port,
 * and leave the IPv6 scope out.
 */
#include "BSDSockets/IPAddressBSD.h"

#include "BSDSockets/SocketSubsystemBSD.h"
#include "Hash/KeyHash.h"
#include "Logging/LogChannel.h"
#include "SocketsLog.h"
#include "String/CharConversion.h"
#include "String/GenericWidePlatformString.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace
{
constexpr socklen_t IPv4NativeSize = sizeof(sockaddr_in);
constexpr socklen_t IPv6NativeSize = sizeof(sockaddr_in6);
static_assert(IPv4NativeSize == 16 && IPv6NativeSize == 28, "the native sizes the socket calls take");

// ff02::1, all nodes on the link.
constexpr uint8 IPv6AllNodesMulticast[16] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// An IPv4-mapped IPv6 address has ten zero bytes, then FF FF, then the IPv4 address in network
// order in bytes 12 to 15. Only the prefix is tested here; callers read the last four bytes
// themselves.
bool IsIPv4MappedPrefix(const uint8* Bytes)
{
	for (int32 Index = 0; Index < 10; ++Index)
	{
		if (Bytes[Index] != 0)
		{
			return false;
		}
	}
	return Bytes[10] == 0xFF && Bytes[11] == 0xFF;
}

// A multicast group of link scope whose flags are not "prefix-based and transient" (0x3).
bool IsIPv6LinkLocalMulticast(const uint8* Bytes)
{
	// The second byte holds the flags in its high half and the scope in its low half: 0x02 (flags
	// 0, scope 2) passes, 0x32 fails on its flags and 0x05 on its scope.
	return Bytes[0] == 0xFF && (Bytes[1] >> 4) != 0x3 && (Bytes[1] & 0x0F) == 0x2;
}

// The cast is unchecked, so both sides of a comparison must be FInternetAddrBSD objects.
const FInternetAddrBSD* AsBSDAddress(const FInternetAddr& Address)
{
	return static_cast<const FInternetAddrBSD*>(&Address);
}
} // namespace

FInternetAddrBSD::FInternetAddrBSD(FSocketSubsystemBSD* InSubsystem, FInternedName ProtocolName)
	: SocketSubsystem(InSubsystem)
{
	std::memset(&Addr, 0, sizeof(Addr));
	// Only None is replaced by the default protocol. Another name that is neither IPv4 nor IPv6 is
	// kept and ends in AF_UNSPEC below.
	if (ProtocolName.IsNone() && SocketSubsystem != nullptr)
	{
		ProtocolName = SocketSubsystem->GetDefaultProtocol();
	}
	if (ProtocolName == FNetworkProtocolTypes::IPv4())
	{
		Addr.ss_family = AF_INET;
	}
	else if (ProtocolName == FNetworkProtocolTypes::IPv6())
	{
		Addr.ss_family = AF_INET6;
	}
	else
	{
		Addr.ss_family = AF_UNSPEC;
	}
}

void FInternetAddrBSD::SetFamily(sa_family_t Family)
{
	// Returning before the wipe lets an IPv6 address take new bytes and keep its scope index and
	// port.
	if (Addr.ss_family == Family)
	{
		return;
	}
	// The port is saved and put back in network order, so it needs no conversion.
	const in_port_t Port = AsIPv4().sin_port;
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = Family;
	AsIPv4().sin_port = Port;
}

// Unlike EqualsSameFamily, this can also match an IPv4 address with an IPv6 one. The ports must be
// equal first; then the IPv6 side is tested for link-local multicast, the mapped form, the
// unspecified address and loopback, each with its own IPv4 counterpart.
bool FInternetAddrBSD::EqualsAddress(const FInternetAddr& Other) const
{
	const FInternetAddrBSD& That = *AsBSDAddress(Other);
	if (GetPort() != That.GetPort())
	{
		return false;
	}
	if (GetFamily() == That.GetFamily())
	{
		return EqualsSameFamily(Other);
	}
	const FInternetAddrBSD* V6 = nullptr;
	const FInternetAddrBSD* V4 = nullptr;
	if (GetFamily() == AF_INET6 && That.GetFamily() == AF_INET)
	{
		V6 = this;
		V4 = &That;
	}
	else if (GetFamily() == AF_INET && That.GetFamily() == AF_INET6)
	{
		V6 = &That;
		V4 = this;
	}
	else
	{
		// Reached when the families differ and one of them is neither IPv4 nor IPv6, so there is
		// nothing to compare.
		return false;
	}
	const uint8* Bytes = V6->AsIPv6().sin6_addr.s6_addr;
	// Host order is needed for the shift and the INADDR constants below, which are host-order
	// values.
	const uint32 IPv4Value = ntohl(V4->AsIPv4().sin_addr.s_addr);
	if (IsIPv6LinkLocalMulticast(Bytes))
	{
		// The top four bits 1110 mark IPv4 multicast, so the whole range matches, not one group:
		// 0xE0000001 >> 28 is 0xE.
		return (IPv4Value >> 28) == 0xE;
	}
	if (IsIPv4MappedPrefix(Bytes))
	{
		uint32 Embedded;
		// Copied out rather than read through a cast pointer, which would break the aliasing rules
		// and could be misaligned.
		std::memcpy(&Embedded, Bytes + 12, sizeof(Embedded));
		return ntohl(Embedded) == IPv4Value;
	}
	const in6_addr& V6Address = V6->AsIPv6().sin6_addr;
	if (IN6_IS_ADDR_UNSPECIFIED(&V6Address))
	{
		return IPv4Value == INADDR_ANY;
	}
	if (IN6_IS_ADDR_LOOPBACK(&V6Address))
	{
		return IPv4Value == INADDR_LOOPBACK;
	}
	return false;
}

// An IPv6 address stays IPv6 and takes the value in mapped form; any other address becomes IPv4.
// On an IPv6 address the values 0 and 0xFFFFFFFF go through Make functions that also clear the
// port, so callers set the port after the value.
void FInternetAddrBSD::SetIpUInt32(uint32 HostOrderValue)
{
	if (GetFamily() != AF_INET6)
	{
		SetFamily(AF_INET);
		AsIPv4().sin_addr.s_addr = htonl(HostOrderValue);
		return;
	}
	if (HostOrderValue == 0)
	{
		MakeIPv6Any();
	}
	else if (HostOrderValue == 0xFFFFFFFFu)
	{
		MakeIPv6Broadcast();
	}
	else
	{
		// 0x0A000001 ends as ten zero bytes, FF FF, 0A 00 00 01, which GetIpUInt32 turns back into
		// 0x0A000001.
		uint8* Bytes = AsIPv6().sin6_addr.s6_addr;
		std::memset(Bytes, 0, 10);
		Bytes[10] = 0xFF;
		Bytes[11] = 0xFF;
		const uint32 NetworkValue = htonl(HostOrderValue);
		std::memcpy(Bytes + 12, &NetworkValue, sizeof(NetworkValue));
	}
}

// Splits off an optional port, strips brackets and leaves the rest to ParseAddress. The address
// changes only if bOutValid comes back true.
void FInternetAddrBSD::SetIpFromText(const FString& Text, bool& bOutValid)
{
	bOutValid = false;
	FString AddressText = Text;
	FString PortText;
	const int32 FirstColon = Text.FindChar(u':');
	int32 LastColon = -1;
	for (int32 Index = Text.Len() - 1; Index >= 0; --Index)
	{
		if (Text[Index] == u':')
		{
			LastColon = Index;
			break;
		}
	}
	// A single colon can only separate an IPv4 address from its port, while several colons mean
	// IPv6, where a port needs the bracketed form. "[::1]:80" has its last colon at index 5 and
	// splits into "[::1]" and "80"; "::1" has two colons and no "]:", so it stays whole.
	const bool bBracketedWithPort = Text.Find(u"]:", ESearchCase::CaseSensitive) != -1;
	if (bBracketedWithPort || (FirstColon != -1 && FirstColon == LastColon))
	{
		PortText = FString(*Text + LastColon + 1, Text.Len() - LastColon - 1);
		AddressText = FString(*Text, LastColon);
	}
	AddressText.RemoveFromStart(u"[");
	// Stripped separately from the port, so that "[::1]" without a port is read too.
	if (AddressText.Len() > 0 && AddressText[AddressText.Len() - 1] == u']')
	{
		AddressText = FString(*AddressText, AddressText.Len() - 1);
	}

	if (SocketSubsystem == nullptr)
	{
		QNV_LOG(LogSockets, Verbose, u"SocketSubsystem pointer is null, cannot resolve the stringed address");
		return;
	}
	const TStrongPtr<FInternetAddr> Parsed = SocketSubsystem->ParseAddress(AddressText);
	if (!Parsed)
	{
		return;
	}
	bOutValid = true;
	SetAddressBytes(Parsed->GetAddressBytes());
	// Without a port in the text the previous port stays, since SetAddressBytes keeps it even when
	// the family changes.
	if (!PortText.IsEmpty())
	{
		SetPort(FGenericWidePlatformString::ToInt32(*PortText));
	}
}

// Gives 0 for an IPv6 address that is not mapped and for an address without a family, so 0 does
// not prove that the address is the IPv4 any-address.
void FInternetAddrBSD::GetIpUInt32(uint32& OutValue) const
{
	OutValue = 0;
	if (GetFamily() == AF_INET)
	{
		OutValue = ntohl(AsIPv4().sin_addr.s_addr);
	}
	else if (GetFamily() == AF_INET6 && IsIPv4MappedPrefix(AsIPv6().sin6_addr.s6_addr))
	{
		uint32 Embedded;
		std::memcpy(&Embedded, AsIPv6().sin6_addr.s6_addr + 12, sizeof(Embedded));
		OutValue = ntohl(Embedded);
	}
}

// Only the low 16 bits are kept: 65616 is stored as 80.
void FInternetAddrBSD::SetPort(int32 Port)
{
	// sin_port and sin6_port share their place in the storage.
	AsIPv4().sin_port = htons(static_cast<uint16>(Port));
}

int32 FInternetAddrBSD::GetPort() const
{
	return ntohs(AsIPv4().sin_port);
}

// The number of bytes chooses the family: 4 for IPv4, 16 or more for IPv6, of which the first 16
// are used. Any other count, including none, resets the address to AF_UNSPEC and drops the port.
void FInternetAddrBSD::SetAddressBytes(const TArray<uint8>& Bytes)
{
	if (Bytes.Num() == 4)
	{
		SetFamily(AF_INET);
		std::memcpy(&AsIPv4().sin_addr, Bytes.GetData(), 4);
	}
	else if (Bytes.Num() >= 16)
	{
		SetFamily(AF_INET6);
		std::memcpy(AsIPv6().sin6_addr.s6_addr, Bytes.GetData(), 16);
	}
	else
	{
		std::memset(&Addr, 0, sizeof(Addr));
	}
}

// The bytes are in network order, without port or scope, and the array is empty for an address
// without a family. SetAddressBytes accepts each of these forms.
TArray<uint8> FInternetAddrBSD::GetAddressBytes() const
{
	TArray<uint8> Bytes;
	if (GetFamily() == AF_INET)
	{
		Bytes.Append(reinterpret_cast<const uint8*>(&AsIPv4().sin_addr), 4);
	}
	else if (GetFamily() == AF_INET6)
	{
		Bytes.Append(AsIPv6().sin6_addr.s6_addr, 16);
	}
	return Bytes;
}

void FInternetAddrBSD::SetAnyAddress()
{
	if (SocketSubsystem == nullptr)
	{
		QNV_LOG(LogSockets, Warning, u"Could not determine the default protocol to use in SetAnyAddress!");
		return;
	}
	// An address without a family becomes IPv4 here. Both calls also clear the port.
	GetFamily() == AF_INET6 ? MakeIPv6Any() : MakeIPv4Any();
}

void FInternetAddrBSD::SetBroadcastAddress()
{
	if (SocketSubsystem == nullptr)
	{
		QNV_LOG(LogSockets, Warning, u"Could not determine the default protocol to use in SetBroadcastAddress!");
		return;
	}
	// IPv6 has no broadcast, so the all-nodes multicast group is used in its place.
	GetFamily() == AF_INET6 ? MakeIPv6Broadcast() : MakeIPv4Broadcast();
}

void FInternetAddrBSD::SetLoopbackAddress()
{
	if (SocketSubsystem == nullptr)
	{
		QNV_LOG(LogSockets, Warning, u"Could not determine the default protocol to use in SetLoopbackAddress!");
		return;
	}
	GetFamily() == AF_INET6 ? MakeIPv6Loopback() : MakeIPv4Loopback();
}

FString FInternetAddrBSD::ToString(bool bAppendPort) const
{
	char Host[1025];
	// NI_NUMERICHOST prints the digits and avoids a reverse name lookup. getnameinfo refuses
	// AF_UNSPEC, so an address without a family prints as an empty text.
	if (getnameinfo(reinterpret_cast<const sockaddr*>(&Addr), GetNativeSize(), Host, sizeof(Host), nullptr, 0,
					NI_NUMERICHOST) != 0)
	{
		return FString();
	}
	FString HostText(FNarrowToWide(Host).Get());
	if (GetFamily() == AF_INET6)
	{
		// The zone ("%eth0") belongs to this host alone; peers and the backend never see it.
		const int32 Zone = HostText.FindChar(u'%');
		if (Zone != -1)
		{
			HostText = FString(*HostText, Zone);
		}
		if (bAppendPort)
		{
			// The brackets keep the port's colon apart from those of the address, as SetIpFromText
			// expects.
			return FString::Printf(u"[%s]:%d", *HostText, GetPort());
		}
		return HostText;
	}
	if (bAppendPort)
	{
		return FString::Printf(u"%s:%d", *HostText, GetPort());
	}
	return HostText;
}

bool FInternetAddrBSD::EqualsSameFamily(const FInternetAddr& Other) const
{
	const FInternetAddrBSD& That = *AsBSDAddress(Other);
	if (GetFamily() != That.GetFamily() || GetPort() != That.GetPort())
	{
		return false;
	}
	if (GetFamily() == AF_INET6)
	{
		return std::memcmp(AsIPv6().sin6_addr.s6_addr, That.AsIPv6().sin6_addr.s6_addr, 16) == 0;
	}
	if (GetFamily() == AF_INET)
	{
		return AsIPv4().sin_addr.s_addr == That.AsIPv4().sin_addr.s_addr;
	}
	// Two addresses without a family are never equal, not even an address to itself.
	return false;
}

// Addresses equal under EqualsSameFamily hash alike. IPv6 hashes its text, from which ToString has
// cut the zone, so the scope has no influence. For IPv4 loopback on port 80 the sum is 80 * 23 +
// 2130706433 = 2130708273; larger sums wrap.
uint32 FInternetAddrBSD::ComputeHash() const
{
	if (GetFamily() == AF_INET)
	{
		return static_cast<uint32>(GetPort()) * 23u + ntohl(AsIPv4().sin_addr.s_addr);
	}
	if (GetFamily() == AF_INET6)
	{
		return HashStringCaseless(ToString(true));
	}
	return 0;
}

// False for the any-address as well as for an address without a family. The port is not looked at.
bool FInternetAddrBSD::IsValid() const
{
	if (GetFamily() == AF_INET)
	{
		return AsIPv4().sin_addr.s_addr != INADDR_ANY;
	}
	if (GetFamily() == AF_INET6)
	{
		return !IN6_IS_ADDR_UNSPECIFIED(&AsIPv6().sin6_addr);
	}
	return false;
}

TStrongPtr<FInternetAddr> FInternetAddrBSD::Clone() const
{
	TStrongPtr<FInternetAddr> Copy;
	if (SocketSubsystem != nullptr)
	{
		Copy = SocketSubsystem->CreateAddress(GetProtocolName());
	}
	else
	{
		Copy = MakeStrong<FInternetAddrBSD>(nullptr, GetProtocolName());
	}
	// Copying the whole storage carries over port and scope, and also restores AF_UNSPEC if the
	// subsystem gave the new address a default family.
	static_cast<FInternetAddrBSD*>(Copy.Get())->Addr = Addr;
	return Copy;
}

FInternedName FInternetAddrBSD::GetProtocolName() const
{
	if (GetFamily() == AF_INET)
	{
		return FNetworkProtocolTypes::IPv4();
	}
	if (GetFamily() == AF_INET6)
	{
		return FNetworkProtocolTypes::IPv6();
	}
	return FInternedName();
}

void FInternetAddrBSD::DumpAddrData() const
{
	// Checked first so that the texts are not built when the line would be dropped.
	if (LogSockets.Allows(EVerbosity::Log))
	{
		const FString Text = ToString(false);
		const FString Protocol = GetProtocolName().ToString();
		QNV_LOG(LogSockets, Log, u"Dumping Addr Data : Addr = %s Protocol = %s Port = %i PlatformPort = %i", *Text,
				*Protocol, GetPort(), GetPlatformPort());
	}
}

void FInternetAddrBSD::SetIpFromInAddr(const in_addr& Address)
{
	SetFamily(AF_INET);
	AsIPv4().sin_addr = Address;
}

void FInternetAddrBSD::SetIpFromIn6Addr(const in6_addr& Address)
{
	SetFamily(AF_INET6);
	AsIPv6().sin6_addr = Address;
}

// Replaces family, port and scope along with the address, unlike the setters that take only
// address bytes.
void FInternetAddrBSD::SetIpFromStorage(const sockaddr_storage& Storage)
{
	Addr = Storage;
}

void FInternetAddrBSD::SetIpFromStorageLength(const sockaddr_storage& Storage, SIZE_T Length)
{
	const SIZE_T Copied = Length < sizeof(Addr) ? Length : sizeof(Addr);
	std::memset(&Addr, 0, sizeof(Addr));
	std::memcpy(&Addr, &Storage, Copied);
}

// As in the other Make functions, the storage is zeroed first, which drops the port and scope and
// lets the call work from any previous family.
void FInternetAddrBSD::MakeIPv4Any()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET;
	AsIPv4().sin_addr.s_addr = htonl(INADDR_ANY);
}

void FInternetAddrBSD::MakeIPv6Any()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET6;
	AsIPv6().sin6_addr = in6addr_any;
}

void FInternetAddrBSD::MakeIPv4Broadcast()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET;
	AsIPv4().sin_addr.s_addr = htonl(INADDR_BROADCAST);
}

void FInternetAddrBSD::MakeIPv6Broadcast()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET6;
	std::memcpy(AsIPv6().sin6_addr.s6_addr, IPv6AllNodesMulticast, 16);
}

void FInternetAddrBSD::MakeIPv4Loopback()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET;
	AsIPv4().sin_addr.s_addr = htonl(INADDR_LOOPBACK);
}

void FInternetAddrBSD::MakeIPv6Loopback()
{
	std::memset(&Addr, 0, sizeof(Addr));
	Addr.ss_family = AF_INET6;
	AsIPv6().sin6_addr = in6addr_loopback;
}

socklen_t FInternetAddrBSD::GetNativeSize() const
{
	return GetFamily() == AF_INET ? IPv4NativeSize : IPv6NativeSize;
}

void FInternetAddrBSD::SetScopeIndex(uint32 NetworkOrderIndex)
{
	if (GetFamily() == AF_INET6)
	{
		// On a little-endian machine index 2 arrives as 0x02000000 and is stored as 2.
		AsIPv6().sin6_scope_id = ntohl(NetworkOrderIndex);
	}
}

uint32 FInternetAddrBSD::GetScopeIndex() const
{
	return GetFamily() == AF_INET6 ? htonl(AsIPv6().sin6_scope_id) : 0;
}
