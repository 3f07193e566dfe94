// Platform options every check of platform creation accepts: the current version, the product,
// sandbox, client and deployment ids the backend emulator's services know (the tests on fakes take
// the same ones), and nothing optional; and the options QNV_Initialize accepts, which the lifecycle
// tests of the frame and of the real-time layers start from. A test that needs more (a server, an
// encryption key, an older version) changes its copy. Header-only and needing only the C interface's headers: the
// platform's test programs include it, and so do the benchmarks and the shared-library test, which
// link no test-support library.
#pragma once

#include "qnv_init.h"
#include "qnv_platform.h"

#include <cstdint>

// Named apart from ValidOptions below, the options of QNV_Initialize.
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

// Options that QNV_Initialize accepts: version 4, nothing optional given.
inline QNV_InitOptions ValidOptions()
{
	QNV_InitOptions Options{};
	Options.ApiVersion = QNV_INITIALIZE_API_LATEST;
	Options.ProductName = "Lifecycle Tests";
	Options.ProductVersion = "1.0.0";
	return Options;
}
