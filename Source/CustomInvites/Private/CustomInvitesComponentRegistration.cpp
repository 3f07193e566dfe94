// The custom-invite module's registration with the component factory: the platform builds its
// custom-invite component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (CustomInvitesService).
#include "CustomInvites/CustomInvitesClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeCustomInvitesClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FCustomInvitesClient>();
}

const FComponentFactoryRegistration GCustomInvitesRegistration(EFactoryComponent::CustomInvites, &MakeCustomInvitesClient);
} // namespace
} // namespace Zelk::Farlink
