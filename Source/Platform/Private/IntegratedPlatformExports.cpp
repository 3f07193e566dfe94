// The integrated-platform options container's C face: each export checks its handle and pointers,
// answers a failed check with its fixed value, and otherwise calls the container.
#include "Platform/IntegratedPlatformOptionsContainer.h"
#include "qnv_integrated_platform.h"

using namespace Zelk::Farlink;

QNV_EResult QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(
	const QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions* Options,
	QNV_HIntegratedPlatformOptionsContainer* OutIntegratedPlatformOptionsContainerHandle)
{
	// A null out pointer would leave the new container with no one to release it.
	if (!Options || !OutIntegratedPlatformOptionsContainerHandle)
	{
		return QNV_InvalidParameters;
	}
	if (Options->ApiVersion < 1)
	{
		return QNV_IncompatibleVersion;
	}
	*OutIntegratedPlatformOptionsContainerHandle =
		new QNV_IntegratedPlatformOptionsContainerHandle{FIntegratedPlatformOptionsContainer::Create()};
	return QNV_Success;
}

QNV_EResult QNV_IntegratedPlatformOptionsContainer_Add(QNV_HIntegratedPlatformOptionsContainer Handle,
	const QNV_IntegratedPlatformOptionsContainer_AddOptions* InOptions)
{
	if (!Handle || !Handle->Container || !InOptions)
	{
		return QNV_InvalidParameters;
	}
	return Handle->Container->Add(*InOptions);
}

void QNV_IntegratedPlatformOptionsContainer_Release(QNV_HIntegratedPlatformOptionsContainer Handle)
{
	delete Handle;
}
