// The numeric addresses of the machine's interfaces that are up, loopback included, as texts
// ("127.0.0.1", "::1"), sorted. IPv6 link-local addresses are left out: ICE cannot use them
// without a scope. Any thread.
#pragma once

#include <string>
#include <vector>

namespace LibRtc
{
std::vector<std::string> ListInterfaceAddresses();
bool IsLoopbackAddress(const std::string& Address);
} // namespace LibRtc
