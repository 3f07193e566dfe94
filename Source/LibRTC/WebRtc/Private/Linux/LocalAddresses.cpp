/*
 * Takes one snapshot of the interface list per call and returns its IPv4 and IPv6 addresses as
 * distinct texts; nothing is kept between calls.
 */
#include "Linux/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace LibRtc
{
std::vector<std::string> ListInterfaceAddresses()
{
	std::vector<std::string> Addresses;
	ifaddrs* List = nullptr;
	if (getifaddrs(&List) != 0)
	{
		return Addresses;
	}
	for (ifaddrs* Entry = List; Entry; Entry = Entry->ifa_next)
	{
		// An interface can be listed without an address, so the null test comes before the family
		// is read.
		if (!Entry->ifa_addr || (Entry->ifa_flags & IFF_UP) == 0)
		{
			continue;
		}
		char Text[INET6_ADDRSTRLEN] = {};
		if (Entry->ifa_addr->sa_family == AF_INET)
		{
			inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(Entry->ifa_addr)->sin_addr, Text, sizeof(Text));
		}
		else if (Entry->ifa_addr->sa_family == AF_INET6)
		{
			const in6_addr& Address = reinterpret_cast<sockaddr_in6*>(Entry->ifa_addr)->sin6_addr;
			if (IN6_IS_ADDR_LINKLOCAL(&Address))
			{
				continue;
			}
			inet_ntop(AF_INET6, &Address, Text, sizeof(Text));
		}
		else
		{
			continue;
		}
		Addresses.emplace_back(Text);
	}
	freeifaddrs(List);
	std::sort(Addresses.begin(), Addresses.end());
	// std::unique drops only equal neighbours, hence the sort before it.
	Addresses.erase(std::unique(Addresses.begin(), Addresses.end()), Addresses.end());
	return Addresses;
}

bool IsLoopbackAddress(const std::string& Address)
{
	return Address == "::1" || Address.rfind("127.", 0) == 0;
}
} // namespace LibRtc
