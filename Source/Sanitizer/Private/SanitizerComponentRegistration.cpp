// The sanitizer module's registration with the component factory: the platform builds its
// sanitizer component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (SanitizerService).
#include "Platform/ComponentFactory.h"
#include "Sanitizer/SanitizerClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeSanitizerClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FSanitizerClient>();
}

const FComponentFactoryRegistration GSanitizerRegistration(EFactoryComponent::Sanitizer, &MakeSanitizerClient);
} // namespace
} // namespace Zelk::Farlink
