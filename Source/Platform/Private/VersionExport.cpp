/*
 * Gives C callers the SDK's version text, without copying it.
 */
#include "Misc/SdkVersion.h"

#include "qnv_init.h"

const char* QNV_GetVersion(void)
{
	return GSdkVersionText;
}
