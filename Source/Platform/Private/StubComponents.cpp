#include "Platform/StubComponents.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "String/GenericWidePlatformString.h"

namespace Zelk::Farlink
{
FSDKConfigClient::FSDKConfigClient()
{
	AddService(u"SDKConfig", u"SDKConfig");
}

bool FSDKConfigClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	IComponent::Init(InPlatform);
	bGameDev = InPlatform->GetBackendEnvironment() == FString(u"GameDev");
	// Nothing is fetched yet: the configuration at hand is all there is.
	ConfigState = EConfigState::ProductApplied;
	return true;
}

void FSDKConfigClient::Shutdown()
{
	// The configurations hold their components: letting them go ends the cycle.
	ServiceConfigs.Clear();
	RegisteredComponents.Clear();
}

void FSDKConfigClient::RegisterComponent(const TStrongPtr<IComponent>& Component)
{
	if (!Component)
	{
		return;
	}
	const FString Name = Component->GetName();
	if (!RegisteredComponents.Find(Name))
	{
		RegisteredComponents.Put(Name, Component);
	}
}

bool FSDKConfigClient::AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component)
{
	if (ServiceName.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"Service Name is Empty!");
		return false;
	}
	if (!Component)
	{
		return false;
	}
	const FString ConfigName = Component->GetServiceConfigName(ServiceName);
	if (ConfigName.IsEmpty())
	{
		QNV_LOG(LogQNV, Warning, u"No Service Config Names Found, Service Name: %s", *ServiceName);
		return false;
	}
	if (const TStrongPtr<FServiceConfig>* Existing = ServiceConfigs.Find(ConfigName))
	{
		Component->SetServiceConfig(ServiceName, *Existing);
		// A second component sharing the configuration ("PublicAccounts" of UserInfo next to Auth's
		// "OAuth") would otherwise keep default retry settings for good.
		if ((*Existing)->Component.Get() != Component.Get())
		{
			LoadServiceRetrySettings(ConfigName, *Component);
		}
		return true;
	}
	TStrongPtr<FServiceConfig> Config = MakeStrong<FServiceConfig>();
	Config->Component = Component;
	Config->BaseUrl = ReadServiceConfigValue(ConfigName, u"BaseUrl");
	Config->RedirectUrl = ReadServiceConfigValue(ConfigName, u"RedirectUrl");
	ServiceConfigs.Put(ConfigName, Config);
	Component->SetServiceConfig(ServiceName, Config);
	LoadServiceRetrySettings(ConfigName, *Component);
	return true;
}

FString FSDKConfigClient::ReadServiceConfigValue(const FString& ConfigName, const TCHAR* Key) const
{
	FString Value;
	if (!GConfig)
	{
		return Value;
	}
	if (bGameDev)
	{
		const FString GameDevSection = ConfigName + u" GameDev";
		if (GConfig->GetString(*GameDevSection, Key, Value, GSdkIniName))
		{
			return Value;
		}
	}
	GConfig->GetString(*ConfigName, Key, Value, GSdkIniName);
	return Value;
}

void FSDKConfigClient::LoadServiceRetrySettings(const FString& ConfigName, IHttpComponent& Component)
{
	FHttpRequestRetrySettings Settings;
	if (GConfig)
	{
		const FString Sections[] = {FString(u"BaseService"), ConfigName};
		for (const FString& Section : Sections)
		{
			TArray<FString> Domains;
			GConfig->ForEachEntry(
				[&Settings, &Domains](const FString& Key, const FString& Value) {
					if (Key == u"HttpRetryLimit")
					{
						const int32 Limit = FGenericWidePlatformString::ToInt32(*Value);
						if (Limit > 0)
						{
							Settings.RetryLimit = static_cast<uint32>(Limit);
						}
					}
					else if (Key == u"HttpRetryTimeout")
					{
						const int32 Timeout = FGenericWidePlatformString::ToInt32(*Value);
						if (Timeout > 0)
						{
							Settings.RetryTimeout = static_cast<double>(Timeout);
						}
					}
					else if (Key == u"HttpRetryResponseCodes")
					{
						const int32 Code = FGenericWidePlatformString::ToInt32(*Value);
						if (Code > 0)
						{
							Settings.RetryResponseCodes.Add(Code);
						}
					}
					else if (Key == u"HttpRetryVerbs")
					{
						Settings.RetryVerbs.Add(FInternedName::FromWide(*Value));
					}
					else if (Key == u"AltDomains")
					{
						if (!Value.IsEmpty() && !Domains.Contains(Value))
						{
							Domains.Add(Value);
						}
					}
					else if (Key == u"HttpRetryBackoffMaxSeconds")
					{
						const float Seconds = FGenericWidePlatformString::ToFloat(*Value);
						if (Seconds > 0.0f)
						{
							Settings.BackoffMaxSeconds = Seconds;
						}
					}
					else if (Key == u"HttpRetryBackoffExponentialBase")
					{
						Settings.BackoffBase = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffExponentialExponentBias")
					{
						Settings.BackoffExponentBias = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffJitterCoefficientMin")
					{
						Settings.JitterMin = FGenericWidePlatformString::ToFloat(*Value);
					}
					else if (Key == u"HttpRetryBackoffJitterCoefficientMax")
					{
						Settings.JitterMax = FGenericWidePlatformString::ToFloat(*Value);
					}
				},
				*Section, GSdkIniName);
			if (!Domains.IsEmpty())
			{
				Settings.AltDomains = MakeStrong<FHttpRetrySystem::FRetryDomains>(std::move(Domains));
			}
		}
	}
	if (!(Settings.JitterMin >= 0.0f && Settings.JitterMin <= Settings.JitterMax && Settings.JitterMax > 0.001f))
	{
		Settings.JitterMin = 0.5f;
		Settings.JitterMax = 1.0f;
	}
	if (!(Settings.BackoffBase > 1.0f && Settings.BackoffExponentBias >= 0.0f))
	{
		Settings.BackoffBase = 2.0f;
		Settings.BackoffExponentBias = 1.0f;
	}
	Component.SetHttpRetrySettings(Settings);
}
} // namespace Zelk::Farlink
