// The RTC module's registration with the component factory: a platform created with RTC options
// builds its RTC component through this function without naming the module. Kept in a source of
// its own, which nothing refers to: a program that creates such platforms links the module whole
// (RTCService).
#include "Platform/ComponentFactory.h"
#include "RTCClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeRTCClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FRTCClient>();
}

const FComponentFactoryRegistration GRTCRegistration(EFactoryComponent::RTC, &MakeRTCClient);
} // namespace
} // namespace Zelk::Farlink
