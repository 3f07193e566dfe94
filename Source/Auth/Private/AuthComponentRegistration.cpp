// The Auth module's registration with the component factory: the platform builds its Auth
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (AuthService).
#include "AuthClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeAuthClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FAuthClient>();
}

const FComponentFactoryRegistration GAuthRegistration(EFactoryComponent::Auth, &MakeAuthClient);
} // namespace
} // namespace Zelk::Farlink
