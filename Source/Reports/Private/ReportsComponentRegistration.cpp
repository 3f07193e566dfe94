// The reports module's registration with the component factory: the platform builds its reports
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (ReportsService).
#include "Platform/ComponentFactory.h"
#include "Reports/ReportsClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeReportsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FReportsClient>();
}

const FComponentFactoryRegistration GReportsRegistration(EFactoryComponent::Reports, &MakeReportsClient);
} // namespace
} // namespace Zelk::Farlink
