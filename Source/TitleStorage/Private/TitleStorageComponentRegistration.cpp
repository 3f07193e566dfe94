// The title storage module's registration with the component factory: the platform builds its
// title storage component through this function without naming the module. Kept in a source of
// its own, which nothing refers to: a program that creates platforms links the module whole
// (TitleStorageService).
#include "Platform/ComponentFactory.h"
#include "TitleStorage/TitleStorageClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeTitleStorageClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FTitleStorageClient>();
}

const FComponentFactoryRegistration GTitleStorageRegistration(EFactoryComponent::TitleStorage, &MakeTitleStorageClient);
} // namespace
} // namespace Zelk::Farlink
