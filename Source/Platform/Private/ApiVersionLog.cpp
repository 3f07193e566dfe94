/*
 * Checks a version number against a range and logs one error with the function's name, the version
 * and the range when it does not fit.
 */
#include "Logging/LogChannel.h"
#include "Platform/PlatformComponent.h"

namespace Zelk::Farlink
{
namespace
{
void LogVersionOutsideRange(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Minimum, int32 Maximum)
{
	QNV_LOG(Channel, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", Function, Version, Minimum, Maximum);
}
} // namespace

// Only logs; the caller has already refused the version. The lower bound shown is 1.
void LogIncompatibleApiVersion(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Maximum)
{
	LogVersionOutsideRange(Channel, Function, Version, 1, Maximum);
}

bool AcceptApiVersion(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Minimum, int32 Maximum)
{
	// Both ends are accepted: for 1 to 3, 0 and 4 fail.
	if (Version >= Minimum && Version <= Maximum)
	{
		return true;
	}
	LogVersionOutsideRange(Channel, Function, Version, Minimum, Maximum);
	return false;
}
} // namespace Zelk::Farlink
