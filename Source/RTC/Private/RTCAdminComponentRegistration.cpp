// The RTC administration's registration with the component factory: the platform builds its
// admin component through this function without naming the module. Kept in a source of its own,
// which nothing refers to: a program that creates platforms links the module whole (RTCService).
#include "Platform/ComponentFactory.h"
#include "RTCAdminClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeRTCAdminClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FRTCAdminClient>();
}

const FComponentFactoryRegistration GRTCAdminRegistration(EFactoryComponent::RTCAdmin, &MakeRTCAdminClient);
} // namespace
} // namespace Zelk::Farlink
