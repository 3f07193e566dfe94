// The analytics engine modules, created by the module manager on their first load:
// "AnalyticsET" (FEtAnalyticsModule) makes event providers from a configuration or from a lookup
// of configuration keys; "Analytics" (FAnalyticsModule) makes a provider through whichever
// provider module the configuration names and reads and writes configuration values for
// providers. They keep no state; every provider they make belongs to the caller. Ticking thread.
#pragma once

#include "CoreTypes.h"
#include "EtAnalyticsProvider.h"
#include "EtProviderConfig.h"
#include "Modules/EngineModule.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

class FInternedName;

// (key, bIsRequired) -> the key's value, empty when absent.
using FAnalyticsConfigLookup = TCallable<FString(const FString&, bool)>;

class FEtAnalyticsModule final : public IEngineModule
{
public:
	// Loads "HTTP" so that uploads can go out.
	void OnStartup() override;

	// Null (with a Warning) for an empty application id.
	TStrongPtr<FEtAnalyticsProvider> CreateAnalyticsProvider(const FEtProviderConfig& Config) const;
	// Null (with a Warning) for an unbound lookup.
	TStrongPtr<FEtAnalyticsProvider> CreateAnalyticsProvider(const FAnalyticsConfigLookup& Lookup) const;

	// The module, loaded on first use; null when it cannot be had.
	static FEtAnalyticsModule* Load();
};

class FAnalyticsModule final : public IEngineModule
{
public:
	// Through the module of that name ("AnalyticsET" is the only provider module here).
	TStrongPtr<FEtAnalyticsProvider> CreateAnalyticsProvider(const FString& ModuleName, const FAnalyticsConfigLookup& Lookup) const;
	// The module named by "ProviderModuleName" of section "Analytics", with keys of that section.
	TStrongPtr<FEtAnalyticsProvider> CreateConfiguredAnalyticsProvider() const;
	static FString GetConfigValueFromIni(const FString& IniName, const FString& SectionName, const FString& KeyName, bool bIsRequired);
	static void WriteConfigValueToIni(const FString& IniName, const FString& SectionName, const FString& KeyName, const FString& Value);

	static FAnalyticsModule* Load();
};

// Puts both modules in place of the core's placeholders; once per process, any thread.
void RegisterAnalyticsModules();
