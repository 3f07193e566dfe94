// The progression-snapshot module's registration with the component factory: the platform builds
// its snapshot component through this function without naming the module. Kept in a source of its
// own, which nothing refers to: a program that creates platforms links the module whole
// (ProgressionSnapshotService).
#include "Platform/ComponentFactory.h"
#include "ProgressionSnapshot/ProgressionSnapshotClient.h"

namespace Zelk::Farlink
{
namespace
{
TStrongPtr<IComponent> MakeProgressionSnapshotClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FProgressionSnapshotClient>();
}

const FComponentFactoryRegistration GProgressionSnapshotRegistration(EFactoryComponent::ProgressionSnapshot, &MakeProgressionSnapshotClient);
} // namespace
} // namespace Zelk::Farlink
