// The lobby module's registration with the component factory: the platform builds its lobby client
// through this function without naming the module. Kept in a source of its own, which nothing
// refers to: a program that creates platforms links the module whole (LobbyService).
#include "Lobby/LobbyClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeLobbyClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FLobbyClient>();
}

const FComponentFactoryRegistration GLobbyClientRegistration(EFactoryComponent::Lobby, &MakeLobbyClient);
} // namespace
} // namespace Zelk::Farlink
