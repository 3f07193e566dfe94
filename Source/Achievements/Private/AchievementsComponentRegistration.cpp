// The achievements module's registration with the component factory: the platform builds its
// achievements component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (AchievementsService).
#include "Achievements/AchievementsClient.h"
#include "Platform/ComponentFactory.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeAchievementsClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FAchievementsClient>();
}

const FComponentFactoryRegistration GAchievementsRegistration(EFactoryComponent::Achievements, &MakeAchievementsClient);
} // namespace
} // namespace Zelk::Farlink
