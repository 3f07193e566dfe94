// What the benchmark programs that build platforms share.
#pragma once

#include "qnv_platform.h"

// Options of a platform that needs no backend of its own.
inline QNV_Platform_Options BenchPlatformOptions()
{
	QNV_Platform_Options Options{};
	Options.ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST;
	Options.ProductId = "product-1";
	Options.SandboxId = "sandbox-1";
	Options.ClientId = "client";
	Options.ClientSecret = "secret";
	Options.DeploymentId = "deployment-1";
	return Options;
}
