// The Connect module's registration with the component factory: the platform builds its Connect
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (ConnectService).
#include "ConnectClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeConnectClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FConnectClient>();
}

const FComponentFactoryRegistration GConnectRegistration(EFactoryComponent::Connect, &MakeConnectClient);
} // namespace
} // namespace Zelk::Farlink
