// The analytics module's registration with the component factory: the platform builds its first
// component, the analytics client, through this function without naming the module. Kept in a
// source of its own, which nothing refers to: a program that creates platforms links the module
// whole (AnalyticsService).
#include "Analytics/AnalyticsClient.h"
#include "EtAnalyticsModule.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeAnalyticsClient(const TStrongPtr<IPlatformInterface>&)
{
	RegisterAnalyticsModules();
	return MakeStrong<FAnalyticsClient>();
}

const FComponentFactoryRegistration GAnalyticsRegistration(EFactoryComponent::Analytics, &MakeAnalyticsClient);
} // namespace
} // namespace Zelk::Farlink
