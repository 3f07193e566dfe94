// The metrics module's registration with the component factory: the platform builds its metrics
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (MetricsService).
#include "Metrics/MetricsClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeMetricsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FMetricsClient>();
}

const FComponentFactoryRegistration GMetricsRegistration(EFactoryComponent::Metrics, &MakeMetricsClient);
} // namespace
} // namespace Zelk::Farlink
