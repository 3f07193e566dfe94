// The user-info module's registration with the component factory: the platform builds its
// user-info component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (UserInfoService).
#include "Platform/ComponentFactory.h"
#include "UserInfo/UserInfoClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeUserInfoClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FUserInfoClient>();
}

const FComponentFactoryRegistration GUserInfoRegistration(EFactoryComponent::UserInfo, &MakeUserInfoClient);
} // namespace
} // namespace Zelk::Farlink
