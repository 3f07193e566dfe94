/*
 * Stores a port range, or keeps the old one if invalid.
 */
#include "NetworkManager.h"

namespace LibRtc
{
bool BasicPortAllocator::SetPortRange(int Min, int Max)
{
	if (Min > Max || Min < 0 || Max > 65535)
	{
		return false;
	}
	MinPort = Min;
	MaxPort = Max;
	return true;
}
} // namespace LibRtc
