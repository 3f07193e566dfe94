// FInternetAddr: a socket endpoint, an IPv4 or IPv6 address with a port. Made only by a socket
// subsystem (CreateAddress, ParseAddress) and handed around as a TStrongPtr; it keeps a plain
// pointer to its subsystem and must not outlive it. One owner thread at a time; no lock.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

class FInternetAddr
{
public:
	virtual ~FInternetAddr() = default;

	// Equal endpoints, also across families: ::ffff:a.b.c.d equals a.b.c.d, :: equals 0.0.0.0, ::1
	// equals 127.0.0.1 and a link-local IPv6 multicast group any IPv4 multicast group; ports must
	// always match.
	virtual bool EqualsAddress(const FInternetAddr& Other) const = 0;
	// On an IPv4 address the value (host order); on an IPv6 one 0 gives ::, all bits set ff02::1 and
	// anything else the IPv4-mapped ::ffff:a.b.c.d.
	virtual void SetIpUInt32(uint32 HostOrderValue) = 0;
	// Parses "a.b.c.d", "a.b.c.d:port", an IPv6 text or "[v6]:port"; bOutValid tells whether the
	// address part parsed (the address is then changed, otherwise left as it was).
	virtual void SetIpFromText(const FString& Text, bool& bOutValid) = 0;
	// IPv4 in host order; the embedded value of an IPv4-mapped IPv6 address; else 0.
	virtual void GetIpUInt32(uint32& OutValue) const = 0;
	virtual void SetPort(int32 Port) = 0;
	virtual void GetPortInto(int32& OutPort) const = 0;
	virtual int32 GetPort() const = 0;
	virtual void SetPlatformPort(int32 Port) = 0;
	virtual int32 GetPlatformPort() const = 0;
	// 4 bytes make an IPv4 address, 16 or more an IPv6 address from the first 16; any other length
	// clears the address (no family, port 0).
	virtual void SetAddressBytes(const TArray<uint8>& Bytes) = 0;
	// The address in network order: 4 or 16 bytes, none without a family.
	virtual TArray<uint8> GetAddressBytes() const = 0;
	// The any, broadcast and loopback address of the address's own family; they need the subsystem.
	virtual void SetAnyAddress() = 0;
	virtual void SetBroadcastAddress() = 0;
	virtual void SetLoopbackAddress() = 0;
	// The numeric text, never with an IPv6 zone; with the port "a.b.c.d:p" or "[v6]:p". Empty when
	// the address has no family.
	virtual FString ToString(bool bAppendPort) const = 0;
	// Same family, same address bytes, same port (scope and flow label are not compared).
	virtual bool EqualsSameFamily(const FInternetAddr& Other) const = 0;
	virtual uint32 ComputeHash() const = 0;
	// Not the any address of its family; false without a family.
	virtual bool IsValid() const = 0;
	virtual TStrongPtr<FInternetAddr> Clone() const = 0;
	// "IPv4", "IPv6" or None.
	virtual FInternedName GetProtocolName() const = 0;
	virtual void DumpAddrData() const = 0;
};
