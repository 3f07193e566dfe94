// The sanctions module's registration with the component factory: the platform builds its sanctions
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (SanctionsService).
#include "Platform/ComponentFactory.h"
#include "Sanctions/SanctionsClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeSanctionsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FSanctionsClient>();
}

const FComponentFactoryRegistration GSanctionsRegistration(EFactoryComponent::Sanctions, &MakeSanctionsClient);
} // namespace
} // namespace Zelk::Farlink
