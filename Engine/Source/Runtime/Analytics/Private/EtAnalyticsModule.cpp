/*
 * Registers the two analytics modules with the module manager and builds analytics providers from
 * a config struct, a lookup callback or the SDK's ini file. The routes converge: the ini route
 * supplies a module name and a lookup, the named module is loaded, the lookup fills a config, and
 * the config overload makes the provider. Registration must come before a module is loaded by
 * name, so each loading path triggers it first. Creation reports failure by a log line and a null
 * pointer, so callers have to test the result.
 */
#include "EtAnalyticsModule.h"

#include "EngineBuildText.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "String/StringView.h"
#include "Misc/CommandLine.h"
#include "Misc/ConfigCache.h"
#include "Misc/ConfigSection.h"
#include "Misc/ConfigValue.h"
#include "Misc/IniFile.h"
#include "Misc/InternedName.h"
#include "Modules/ModuleManager.h"

#include <atomic>

namespace
{
// Gives the module manager's initializer an object and a method to bind to; each call makes a new
// module and hands it over as a raw pointer.
struct FEtModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FEtAnalyticsModule(); }
};

struct FAnalyticsModuleRegistrant
{
	IEngineModule* InitializeModule() { return new FAnalyticsModule(); }
};
} // namespace

// May be called any number of times: the work sits in the initializers of function statics, which
// C++ runs once even when several threads arrive together.
void RegisterAnalyticsModules()
{
	// Never destroyed: the module manager calls them until the process ends.
	static FEtModuleRegistrant* const EtRegistrant = new FEtModuleRegistrant();
	static FAnalyticsModuleRegistrant* const AnalyticsRegistrant = new FAnalyticsModuleRegistrant();
	static const bool bRegistered = [] {
		FModuleInitializer EtInitializer;
		// BindRaw takes a plain pointer, so the registrant has to outlive the binding.
		EtInitializer.BindRaw(EtRegistrant, &FEtModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("AnalyticsET"), EtInitializer);
		FModuleInitializer AnalyticsInitializer;
		AnalyticsInitializer.BindRaw(AnalyticsRegistrant, &FAnalyticsModuleRegistrant::InitializeModule);
		FModuleManager::Get().AddModuleInitializer(FDeferredName("Analytics"), AnalyticsInitializer);
		return true;
	}();
	(void)bRegistered;
}

void FEtAnalyticsModule::OnStartup()
{
	// Loads HTTP along with this module, ahead of the first upload that needs it.
	LoadHttpModule();
}

FEtAnalyticsModule* FEtAnalyticsModule::Load()
{
	RegisterAnalyticsModules();
	// The cast gives null both when loading gave null and when the module under this name has
	// another type.
	return dynamic_cast<FEtAnalyticsModule*>(FModuleManager::Get().LoadModule(FInternedName::FromAnsi("AnalyticsET")));
}

FAnalyticsModule* FAnalyticsModule::Load()
{
	RegisterAnalyticsModules();
	return dynamic_cast<FAnalyticsModule*>(FModuleManager::Get().LoadModule(FInternedName::FromAnsi("Analytics")));
}

// Only a missing API key stops creation. An empty server still gives a provider, but its
// ShouldRecordEvent then turns every event away, so callers can use it without a special case.
TStrongPtr<FEtAnalyticsProvider> FEtAnalyticsModule::CreateAnalyticsProvider(const FEtProviderConfig& Config) const
{
	if (Config.APIKeyET.IsEmpty())
	{
		QNV_LOG(LogAnalytics, Warning, u"CreateAnalyticsProvider config not contain required parameter %s", u"APIKeyET");
		return TStrongPtr<FEtAnalyticsProvider>();
	}
	const TStrongPtr<FEtAnalyticsProvider> Provider = MakeStrong<FEtAnalyticsProvider>(Config);
	// With this switch each recorded event is flushed at once instead of waiting for the timer,
	// and the log is opened up so that the single uploads can be followed.
	if (FProcessCommandLineArgs::HasSwitch(u"ANALYTICSDISABLECACHING"))
	{
		LogAnalytics.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
		Provider->SetShouldCacheEvents(false);
	}
	QNV_LOG(LogAnalytics, Verbose, u"[%s] Initializing ET Analytics provider", *Config.APIKeyET);
	FString Version = Config.AppVersionET;
	FString Override;
	if (FProcessCommandLineArgs::GetValue(u"ANALYTICSAPPVERSION=", Override, true))
	{
		Version = Override;
	}
	// The placeholder is replaced in a command line version too, since the override is taken
	// first. With a build text of 1.2, "game-%VERSION%" becomes "game-1.2", and an empty version
	// becomes "1.2".
	Version = Version.IsEmpty() ? GetEngineBuildText() : Version.Replace(u"%VERSION%", *GetEngineBuildText());
	Provider->SetStoredAppVersion(Version);
	QNV_LOG(LogAnalytics, Display, u"[%s] APIServer = %s. AppVersion = %s", *Config.APIKeyET, *Config.APIServerET, *Version);
	if (Config.APIServerET.IsEmpty())
	{
		QNV_LOG(LogAnalytics, Warning, u"AnalyticsET: APIServerET is empty for APIKey (%s), creating as a NULL provider!", *Config.APIKeyET);
	}
	// Legacy requests carry neither of these two fields, so the defaults are filled in for the
	// other protocol only.
	if (!Config.UseLegacyProtocol)
	{
		Provider->SetProtocolDefaults(Config.AppEnvironment.IsEmpty() ? FString(u"datacollector-binary") : Config.AppEnvironment,
			Config.UploadType.IsEmpty() ? FString(u"eteventstream") : Config.UploadType);
	}
	// Can only be done once a strong pointer exists, so not in the constructor. Without it the
	// completion handlers could not reach the provider and would log nothing.
	Provider->SetWeakSelf(Provider);
	return Provider;
}

TStrongPtr<FEtAnalyticsProvider> FEtAnalyticsModule::CreateAnalyticsProvider(const FAnalyticsConfigLookup& Lookup) const
{
	if (!Lookup.IsSet())
	{
		QNV_LOG(LogAnalytics, Warning, u"CreateAnalyticsProvider called with an unbound delegate");
		return TStrongPtr<FEtAnalyticsProvider>();
	}
	FEtProviderConfig Config;
	Config.APIKeyET = Lookup.Invoke(FString(u"APIKeyET"), true);
	Config.APIServerET = Lookup.Invoke(FString(u"APIServerET"), true);
	Config.AppVersionET = Lookup.Invoke(FString(u"AppVersionET"), false);
	// Read before the next two keys because it decides whether they are asked for at all; a legacy
	// setup is thus not reported as lacking them.
	Config.UseLegacyProtocol = Lookup.Invoke(FString(u"UseLegacyProtocol"), false).ToBool();
	if (!Config.UseLegacyProtocol)
	{
		Config.AppEnvironment = Lookup.Invoke(FString(u"AppEnvironment"), true);
		Config.UploadType = Lookup.Invoke(FString(u"UploadType"), true);
	}
	return CreateAnalyticsProvider(Config);
}

TStrongPtr<FEtAnalyticsProvider> FAnalyticsModule::CreateAnalyticsProvider(const FString& ModuleName, const FAnalyticsConfigLookup& Lookup) const
{
	if (ModuleName.IsEmpty())
	{
		QNV_LOG(LogAnalytics, Warning, u"CreateAnalyticsProvider called with a module name of None.");
		return TStrongPtr<FEtAnalyticsProvider>();
	}
	RegisterAnalyticsModules();
	IEngineModule* Module = FModuleManager::Get().LoadModule(FInternedName::FromWide(*ModuleName));
	// A module that loads but is not of the provider type is treated like one that was not found.
	const FEtAnalyticsModule* ProviderModule = dynamic_cast<const FEtAnalyticsModule*>(Module);
	if (!ProviderModule)
	{
		QNV_LOG(LogAnalytics, Warning, u"Failed to find Analytics provider named %s.", *ModuleName);
		return TStrongPtr<FEtAnalyticsProvider>();
	}
	QNV_LOG(LogAnalytics, Log, u"Creating configured Analytics provider %s", *ModuleName);
	return ProviderModule->CreateAnalyticsProvider(Lookup);
}

TStrongPtr<FEtAnalyticsProvider> FAnalyticsModule::CreateConfiguredAnalyticsProvider() const
{
	FString ModuleName;
	// Without a config the name stays empty, and the call below answers with its warning and a
	// null pointer.
	if (GConfig)
	{
		GConfig->GetString(u"Analytics", u"ProviderModuleName", ModuleName, GSdkIniName);
	}
	return CreateAnalyticsProvider(ModuleName, FAnalyticsConfigLookup([](const FString& Key, bool bIsRequired) {
		return GetConfigValueFromIni(GSdkIniName, FString(u"Analytics"), Key, bIsRequired);
	}));
}

// A missing key gives an empty string whether or not it is required; the flag only decides if the
// absence is logged.
FString FAnalyticsModule::GetConfigValueFromIni(const FString& IniName, const FString& SectionName, const FString& KeyName, bool bIsRequired)
{
	FString Value;
	if (!GConfig || !GConfig->GetString(*SectionName, *KeyName, Value, IniName))
	{
		if (bIsRequired)
		{
			QNV_LOG(LogAnalytics, Verbose, u"Analytics missing Key %s from %s[%s].", *KeyName, *IniName, *SectionName);
		}
	}
	return Value;
}

// Changes the loaded config in memory and marks the file dirty; nothing is written to disk here.
void FAnalyticsModule::WriteConfigValueToIni(const FString& IniName, const FString& SectionName, const FString& KeyName, const FString& Value)
{
	if (!GConfig)
	{
		return;
	}
	FIniFile* File = GConfig->Find(IniName, true);
	if (!File)
	{
		return;
	}
	FConfigSection& Section = File->FindOrAddSection(SectionName);
	const FInternedName Key = FInternedName::FromWide(*KeyName);
	FConfigValue* Existing = Section.Find(Key);
	if (Existing)
	{
		// An equal value returns before the dirty mark, so repeated writes do not make the file
		// look changed. Case counts: "Abc" over "abc" is a change.
		if (FStringView(*Existing->SavedValue, Existing->SavedValue.Len()).Equals(FStringView(*Value, Value.Len()), ESearchCase::CaseSensitive))
		{
			return;
		}
		*Existing = MakeConfigValue(Value);
	}
	else
	{
		Section.Add(Key, MakeConfigValue(Value));
	}
	File->bDirty = true;
}
