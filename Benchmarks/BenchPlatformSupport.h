// What the benchmark programs that build platforms or feed bodies share.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "qnv_platform.h"

#include <string>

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

// A body's bytes, as a response carries them.
inline TArray<uint8> BytesOf(const std::string& Text)
{
	TArray<uint8> Bytes;
	Bytes.Reserve(static_cast<int32>(Text.size()));
	for (char Byte : Text)
	{
		Bytes.Add(static_cast<uint8>(Byte));
	}
	return Bytes;
}
