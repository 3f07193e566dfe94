// The P2P module's registration with the component factory: the platform builds its P2P client on
// first use through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (P2PService).
#include "P2P/P2PClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeP2PClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FP2PClient>();
}

const FComponentFactoryRegistration GP2PClientRegistration(EFactoryComponent::P2P, &MakeP2PClient);
} // namespace
} // namespace Zelk::Farlink
