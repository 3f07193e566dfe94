// The UI module's registration with the component factory: the platform builds its UI component
// through this function without naming the module. Kept in a source of its own, which nothing
// refers to: a program that creates platforms links the module whole (UIService).
#include "Platform/ComponentFactory.h"
#include "UI/UIClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeUIClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FUIClient>();
}

const FComponentFactoryRegistration GUIRegistration(EFactoryComponent::UI, &MakeUIClient);
} // namespace
} // namespace Zelk::Farlink
