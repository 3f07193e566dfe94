// What every backend request asks the platform before it is built: the component that serves its
// service name (a caseless map of texts) and a copy of that component's retry settings. Measured
// through a real platform (its service map filled by Init from the default factory, the settings
// loaded from a configuration with response codes, verbs and alternate domains) against an anchor
// of standard containers holding the same data: std::unordered_map<std::u16string, ...> looked up
// by the exact key, then a copy of an equivalent settings record of std::optional,
// std::unordered_set and a shared std::vector.
#include "Misc/ConfigCache.h"
#include "Platform/ZelkGamesPlatform.h"
#include "TestPlatformOptions.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
const char16_t* const BenchIni = u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n"
								 u"[BaseService]\nHttpRetryLimit=3\nHttpRetryTimeout=30\n"
								 u"HttpRetryResponseCodes=429\nHttpRetryResponseCodes=503\nHttpRetryResponseCodes=504\n"
								 u"HttpRetryVerbs=GET\nHttpRetryVerbs=HEAD\n"
								 u"AltDomains=alt1.example.test\nAltDomains=alt2.example.test\n";

// The service names requests give, in the letter case the components registered them.
const char16_t* const ServiceNames[] = {u"Friend", u"OAuth", u"QNVAuth", u"Leaderboards", u"Lobby", u"StatsIngest",
	u"PublicAccounts", u"Sessions"};
constexpr size_t NumServices = sizeof(ServiceNames) / sizeof(ServiceNames[0]);

struct FStdRetrySettings
{
	std::optional<uint32_t> RetryLimit;
	std::optional<double> RetryTimeout;
	std::unordered_set<int32_t> RetryResponseCodes;
	std::unordered_set<std::u16string> RetryVerbs;
	std::shared_ptr<std::vector<std::u16string>> AltDomains;
	float BackoffMaxSeconds = 60.0f;
	float BackoffBase = 2.0f;
	float BackoffExponentBias = 1.0f;
	float JitterMin = 0.5f;
	float JitterMax = 1.0f;
};

struct FStdComponent
{
	FStdRetrySettings Settings;
};

class FPlatformFixture
{
public:
	FPlatformFixture()
	{
		InitializeConfigCache(FString(BenchIni));
		const QNV_Platform_Options Options = ValidPlatformOptions();
		Platform = CreatePlatform(Options, FString(u"Bench"), FString(u"1.0"), 0, MakeDefaultComponentFactory());
		for (const char16_t* Name : ServiceNames)
		{
			Names.Add(FString(Name));
		}
	}
	~FPlatformFixture()
	{
		ReleasePlatform(Platform);
		ShutdownConfigCache();
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	TArray<FString> Names;
	FString Operation{u"QueryFriends"};
};

void BM_PlatformServiceLookup(benchmark::State& State)
{
	FPlatformFixture Fixture;
	if (!Fixture.Platform)
	{
		State.SkipWithError("the platform could not be created");
		return;
	}
	size_t Index = 0;
	for (auto _ : State)
	{
		FHttpRequestRetrySettings Settings = Fixture.Platform->GetHttpRetrySettings(Fixture.Names[static_cast<int32>(Index)], Fixture.Operation);
		benchmark::DoNotOptimize(Settings);
		Index = (Index + 1) % NumServices;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_PlatformServiceLookup);

// Anchor: the same lookups and copies over standard containers.
void BM_StdServiceLookup(benchmark::State& State)
{
	FStdRetrySettings Loaded;
	Loaded.RetryLimit = 3;
	Loaded.RetryTimeout = 30.0;
	Loaded.RetryResponseCodes = {429, 503, 504};
	Loaded.RetryVerbs = {u"GET", u"HEAD"};
	Loaded.AltDomains = std::make_shared<std::vector<std::u16string>>(std::vector<std::u16string>{u"alt1.example.test", u"alt2.example.test"});
	std::unordered_map<std::u16string, std::shared_ptr<FStdComponent>> Services;
	// As many services and components as the platform registers.
	for (int Component = 0; Component < 30; ++Component)
	{
		auto Entry = std::make_shared<FStdComponent>();
		Entry->Settings = Loaded;
		Services[u"Service" + std::u16string(1, static_cast<char16_t>(u'A' + Component))] = Entry;
	}
	for (const char16_t* Name : ServiceNames)
	{
		auto Entry = std::make_shared<FStdComponent>();
		Entry->Settings = Loaded;
		Services[Name] = Entry;
	}
	std::vector<std::u16string> Names(std::begin(ServiceNames), std::end(ServiceNames));
	const std::u16string Operation = u"QueryFriends";
	size_t Index = 0;
	for (auto _ : State)
	{
		const auto Found = Services.find(Names[Index]);
		FStdRetrySettings Settings = Found != Services.end() ? Found->second->Settings : FStdRetrySettings();
		benchmark::DoNotOptimize(Settings);
		benchmark::DoNotOptimize(Operation);
		Index = (Index + 1) % NumServices;
	}
	State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_StdServiceLookup);
} // namespace
