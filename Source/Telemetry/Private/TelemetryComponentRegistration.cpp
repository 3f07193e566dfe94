// The telemetry module's registration with the component factory: the platform builds its
// telemetry component through this function without naming the module (and only for platform
// options that ask for one). Kept in a source of its own, which nothing refers to: a program that
// creates platforms links the module whole (TelemetryService).
#include "Platform/ComponentFactory.h"
#include "Telemetry/TelemetryClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeTelemetryClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FTelemetryClient>();
}

const FComponentFactoryRegistration GTelemetryRegistration(EFactoryComponent::Telemetry, &MakeTelemetryClient);
} // namespace
} // namespace Zelk::Farlink
