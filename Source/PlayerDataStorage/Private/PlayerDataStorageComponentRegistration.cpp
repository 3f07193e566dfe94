// The player data storage module's registration with the component factory: the platform builds
// its player data storage component through this function without naming the module. Kept in a
// source of its own, which nothing refers to: a program that creates platforms links the module
// whole (PlayerDataStorageService).
#include "PlayerDataStorage/PlayerDataStorageClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakePlayerDataStorageClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FPlayerDataStorageClient>();
}

const FComponentFactoryRegistration GPlayerDataStorageRegistration(EFactoryComponent::PlayerDataStorage, &MakePlayerDataStorageClient);
} // namespace
} // namespace Zelk::Farlink
