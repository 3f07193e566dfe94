#include "Logging/LogChannel.h"
#include "Platform/PlatformComponent.h"

namespace Zelk::Farlink
{
void LogIncompatibleApiVersion(const FLogChannel& Channel, const TCHAR* Function, int32 Version, int32 Maximum)
{
	QNV_LOG(Channel, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", Function, Version, 1, Maximum);
}
} // namespace Zelk::Farlink
