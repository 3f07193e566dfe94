// Platform options every check of platform creation accepts: the current version, the product,
// sandbox, client and deployment ids the backend emulator's services know (the tests on fakes take
// the same ones), and nothing optional. A test that needs more (a server, an encryption key, an
// older version) changes its copy. Header-only and needing only the C interface's headers: the
// platform's test programs include it, and so do the benchmarks and the shared-library test, which
// link no test-support library.
#pragma once

#include "qnv_platform.h"

#include <cstdint>

// Named apart from the lifecycle tests' ValidOptions, which are the options of QNV_Initialize.
inline QNV_Platform_Options ValidPlatformOptions(int32_t ApiVersion = QNV_PLATFORM_OPTIONS_API_LATEST)
{
	QNV_Platform_Options Options{};
	Options.ApiVersion = ApiVersion;
	Options.ProductId = "product-1";
	Options.SandboxId = "sandbox-1";
	Options.ClientId = "client-id";
	Options.ClientSecret = "client-secret";
	Options.DeploymentId = "deployment-1";
	return Options;
}
