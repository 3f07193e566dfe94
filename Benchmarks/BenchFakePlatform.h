// A platform of TestSupport's fakes for the benchmarks that drive a component on one: the
// configuration cache with an SDK configuration address and no wait at release, the id registry,
// no analytics recording and no P2P component (a benchmark that wants one builds its own). The
// platform and the configuration cache go with the object; a fixture holds it as its first member,
// so that what it built on the platform goes first.
#pragma once

#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ConfigCache.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"

#include <memory>

namespace BenchSupport
{
using namespace Zelk::Farlink;

class FBenchFakePlatform
{
public:
	FBenchFakePlatform()
	{
		InitializeConfigCache(FString(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n"));
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		std::shared_ptr<PlatformFakes::FFakeFactorySettings> Settings = std::make_shared<PlatformFakes::FFakeFactorySettings>();
		Settings->bRecordAnalytics = false;
		Settings->bBuildP2P = false;
		Platform = CreatePlatform(ValidPlatformOptions(), FString(u"Bench"), FString(u"1.0"), 0,
			std::make_unique<PlatformFakes::FFakeComponentFactory>(Settings));
	}
	~FBenchFakePlatform()
	{
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}
	FBenchFakePlatform(const FBenchFakePlatform&) = delete;
	FBenchFakePlatform& operator=(const FBenchFakePlatform&) = delete;

	TStrongPtr<FZelkGamesPlatform> Platform;
};
} // namespace BenchSupport
