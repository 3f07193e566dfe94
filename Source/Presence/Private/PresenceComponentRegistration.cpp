// The presence module's registration with the component factory: the platform builds its presence
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (PresenceService).
#include "Platform/ComponentFactory.h"
#include "Presence/PresenceClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakePresenceClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FPresenceClient>();
}

const FComponentFactoryRegistration GPresenceRegistration(EFactoryComponent::Presence, &MakePresenceClient);
} // namespace
} // namespace Zelk::Farlink
