// The leaderboards module's registration with the component factory: the platform builds its
// leaderboards component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (LeaderboardsService).
#include "Leaderboards/LeaderboardsClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeLeaderboardsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FLeaderboardsClient>();
}

const FComponentFactoryRegistration GLeaderboardsRegistration(EFactoryComponent::Leaderboards, &MakeLeaderboardsClient);
} // namespace
} // namespace Zelk::Farlink
