// The commerce module's registration with the component factory: the platform builds its commerce
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (EcomService).
#include "Ecom/EcomClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeEcomClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FEcomClient>();
}

const FComponentFactoryRegistration GEcomRegistration(EFactoryComponent::Ecom, &MakeEcomClient);
} // namespace
} // namespace Zelk::Farlink
