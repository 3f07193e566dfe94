/* The integrated-platform options container: where an application describes the outside platforms
 * whose accounts and services the library would manage, before it passes the container in
 * QNV_Platform_Options.IntegratedPlatforms. No integrated platform is supported on this operating
 * system: every add that passes its checks is refused, so a container stays empty.
 *
 * A container handle belongs to the application from its creation until
 * QNV_IntegratedPlatformOptionsContainer_Release; a platform created with it keeps what it needs,
 * so the handle may be released right after QNV_Platform_Create. Any thread, one call at a time
 * per container. */
#ifndef QNV_INTEGRATED_PLATFORM_H
#define QNV_INTEGRATED_PLATFORM_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bits of QNV_IntegratedPlatform_Options.Flags. Disabled goes with neither ManagedBy bit, and the
   two ManagedBy bits exclude each other. */
#define QNV_IPMF_Disabled 0x0001
#define QNV_IPMF_ManagedByApplication 0x0002
#define QNV_IPMF_ManagedBySDK 0x0004

/* One integrated platform. */
#define QNV_INTEGRATEDPLATFORM_OPTIONS_API_LATEST 1
typedef struct QNV_IntegratedPlatform_Options
{
	int32_t ApiVersion;
	/* Required: UTF-8 name of the integrated platform. */
	const char* Type;
	/* QNV_IPMF_ bits. */
	uint32_t Flags;
} QNV_IntegratedPlatform_Options;

/* Any version from 1 up is accepted. */
#define QNV_INTEGRATEDPLATFORM_CREATEINTEGRATEDPLATFORMOPTIONSCONTAINER_API_LATEST 1
typedef struct QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions
{
	int32_t ApiVersion;
} QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions;

/* Exactly version 1. */
#define QNV_INTEGRATEDPLATFORMOPTIONSCONTAINER_ADD_API_LATEST 1
typedef struct QNV_IntegratedPlatformOptionsContainer_AddOptions
{
	int32_t ApiVersion;
	/* Required. */
	const QNV_IntegratedPlatform_Options* Options;
} QNV_IntegratedPlatformOptionsContainer_AddOptions;

/* QNV_Success with a new, empty container in *OutIntegratedPlatformOptionsContainerHandle (the
   caller releases it); QNV_InvalidParameters for null options or a null out pointer;
   QNV_IncompatibleVersion for an ApiVersion below 1. */
QNV_API QNV_EResult QNV_CALL QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainer(
	const QNV_IntegratedPlatform_CreateIntegratedPlatformOptionsContainerOptions* Options,
	QNV_HIntegratedPlatformOptionsContainer* OutIntegratedPlatformOptionsContainerHandle);

/* QNV_InvalidParameters for a null handle or options, options that fail their checks, and (on this
   operating system) every integrated platform; QNV_IncompatibleVersion for an ApiVersion other
   than 1. The reason is in the log ("LogQNVIntegratedPlatform"); a refused add changes nothing. */
QNV_API QNV_EResult QNV_CALL QNV_IntegratedPlatformOptionsContainer_Add(QNV_HIntegratedPlatformOptionsContainer Handle,
	const QNV_IntegratedPlatformOptionsContainer_AddOptions* InOptions);

/* Frees the handle; a null handle is ignored. */
QNV_API void QNV_CALL QNV_IntegratedPlatformOptionsContainer_Release(QNV_HIntegratedPlatformOptionsContainer Handle);

#ifdef __cplusplus
}
#endif

#endif /* QNV_INTEGRATED_PLATFORM_H */
