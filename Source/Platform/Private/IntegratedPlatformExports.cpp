// The integrated-platform options container's C face: each export checks its handle and pointers,
// answers a failed check with its fixed value, and otherwise calls the container.
#include "Platform/ForwardingExports.h"
#include "Platform/IntegratedPlatformOptionsContainer.h"
#include "qnv_integrated_platform.h"

using namespace Zelk::Farlink;

QNV_EResult QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(
	const QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions* Options,
	QNV_HIntegratedPlatformOptionsContainer* OutIntegratedPlatformOptionsContainerHandle)
{
	// A null out pointer would leave the new container with no one to release it.
	return ForwardResult(
		[&] {
			if (Options->ApiVersion < 1)
			{
				return QNV_IncompatibleVersion;
			}
			*OutIntegratedPlatformOptionsContainerHandle =
				new QNV_IntegratedPlatformOptionsContainerHandle{FIntegratedPlatformOptionsContainer::Create()};
			return QNV_Success;
		},
		Options, OutIntegratedPlatformOptionsContainerHandle);
}

QNV_EResult QNV_IntegratedPlatformOptionsContainer_Add(QNV_HIntegratedPlatformOptionsContainer Handle,
	const QNV_IntegratedPlatformOptionsContainer_AddOptions* InOptions)
{
	return ForwardResult([&] { return Handle->Container ? Handle->Container->Add(*InOptions) : QNV_InvalidParameters; },
		Handle, InOptions);
}

void QNV_IntegratedPlatformOptionsContainer_Release(QNV_HIntegratedPlatformOptionsContainer Handle)
{
	delete Handle;
}
