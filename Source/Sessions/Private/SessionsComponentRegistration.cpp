// The sessions module's registration with the component factory: the platform builds its sessions
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (SessionsService).
#include "Platform/ComponentFactory.h"
#include "Sessions/SessionsClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeSessionsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FSessionsClient>();
}

const FComponentFactoryRegistration GSessionsRegistration(EFactoryComponent::Sessions, &MakeSessionsClient);
} // namespace
} // namespace Zelk::Farlink
