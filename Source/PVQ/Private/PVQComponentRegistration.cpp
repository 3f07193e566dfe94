// The PVQ module's registration with the component factory: the platform builds its PVQ
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (PVQService).
#include "Platform/ComponentFactory.h"
#include "PVQ/PVQClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakePVQClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FPVQClient>();
}

const FComponentFactoryRegistration GPVQRegistration(EFactoryComponent::PVQ, &MakePVQClient);
} // namespace
} // namespace Zelk::Farlink
