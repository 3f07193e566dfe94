// The checks of a game's platform options over arbitrary texts: the first byte picks the options'
// version and the IsServer and flag bits, the rest is split at zero bytes into the product id, the
// sandbox id, the deployment id, the client secret, the encryption key, the override codes and the
// cache directory (as UTF-8). Accepted options must leave a copy that keeps the checks' promises.
#include "FuzzRequire.h"
#include "FuzzSetUp.h"
#include "Platform/PlatformOptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
void Prepare()
{
	PrepareLoggingFuzzTarget();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	Prepare();
	if (Size == 0)
	{
		return 0;
	}
	const uint8_t Control = Data[0];
	std::vector<std::string> Fields;
	std::string Current;
	for (size_t Index = 1; Index < Size; ++Index)
	{
		if (Data[Index] == 0)
		{
			Fields.push_back(Current);
			Current.clear();
		}
		else
		{
			Current.push_back(static_cast<char>(Data[Index]));
		}
	}
	Fields.push_back(Current);
	Fields.resize(8);

	QNV_Platform_Options Options{};
	Options.ApiVersion = Control % 14;
	Options.ProductId = Fields[0].c_str();
	Options.SandboxId = Fields[1].c_str();
	Options.DeploymentId = Fields[2].c_str();
	Options.ClientId = "client";
	Options.ClientSecret = Fields[3].c_str();
	Options.EncryptionKey = Fields[4].empty() ? nullptr : Fields[4].c_str();
	Options.OverrideCountryCode = Fields[5].empty() ? nullptr : Fields[5].c_str();
	Options.OverrideLocaleCode = Fields[6].empty() ? nullptr : Fields[6].c_str();
	Options.CacheDirectory = Fields[7].empty() ? nullptr : Fields[7].c_str();
	Options.IsServer = (Control & 0x10) != 0;
	Options.Flags = (Control & 0x20) != 0 ? ~0ull : 0;

	FCheckedPlatformOptions Checked;
	if (!CheckAndCopyPlatformOptions(Options, FString(u"Fuzz"), FString(u"1"), 0, Checked))
	{
		return 0;
	}
	const FPlatformOptionsCopy& Copy = Checked.Copy;
	Require(Options.ApiVersion >= 1 && Options.ApiVersion <= 12);
	Require(Copy.ProductId.Len() >= 2 && Copy.ProductId.Len() <= 64);
	Require(Copy.SandboxId.Len() >= 2 && Copy.SandboxId.Len() <= 64);
	Require(Copy.DeploymentId.HasValue() == (Options.ApiVersion >= 4));
	Require(Copy.bIsServer == (Options.IsServer != 0));
	if (Options.ApiVersion >= 2 && Options.EncryptionKey)
	{
		Require(Copy.EncryptionKey.Num() == static_cast<int32>((Fields[4].size() + 1) / 2));
	}
	else
	{
		Require(Copy.EncryptionKey.IsEmpty());
	}
	Require(Copy.OverrideCountryCode.Len() <= 4);
	Require(Copy.OverrideLocaleCode.Len() <= 9);
	Require(Options.ApiVersion < 5 ? Copy.Flags == 0 : (Copy.Flags & 0x8) != 0 && (Copy.Flags & ~0x7Full) == 0);
	Require(Copy.CacheDirectory.IsEmpty() || Copy.CacheDirectory[0] == u'/');
	return 0;
}
