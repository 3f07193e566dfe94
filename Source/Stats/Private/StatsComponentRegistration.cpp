// The stats module's registration with the component factory: the platform builds its stats
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (StatsService).
#include "Platform/ComponentFactory.h"
#include "Stats/StatsClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeStatsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FStatsClient>();
}

const FComponentFactoryRegistration GStatsRegistration(EFactoryComponent::Stats, &MakeStatsClient);
} // namespace
} // namespace Zelk::Farlink
