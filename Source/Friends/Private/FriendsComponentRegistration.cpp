// The friends module's registration with the component factory: the platform builds its friends
// component through this function without naming the module. Kept in a source of its own, which
// nothing refers to: a program that creates platforms links the module whole (FriendsService).
#include "Friends/FriendClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeFriendClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FFriendClient>();
}

const FComponentFactoryRegistration GFriendRegistration(EFactoryComponent::Friend, &MakeFriendClient);
} // namespace
} // namespace Zelk::Farlink
