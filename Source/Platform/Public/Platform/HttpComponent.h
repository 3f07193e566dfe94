// The service components: components that call backend services. Each names the backend services
// it uses (service names, as its requests give them) and maps each to a service-configuration name,
// under which the SDK configuration keeps the service's base URL. The platform finds the component
// of a service name and asks it for the service's base URL and its retry settings.
//
// FServiceConfig: one per service-configuration name, held strongly by the SDK configuration
// component; a service component keeps only a weak reference per service name, so a configuration
// lives as long as the SDK configuration keeps it. Ticking thread only.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Http/HttpRequestRetrySettings.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{

class IHttpComponent;

struct FServiceConfig
{
	// The component whose service first attached this configuration; its retry settings are the
	// ones loaded for this configuration.
	TStrongPtr<IHttpComponent> Component;
	// Requests append their routes to it.
	FString BaseUrl;
	// Empty when not configured.
	FString RedirectUrl;
};

class IHttpComponent
{
public:
	virtual ~IHttpComponent() = default;

	// The service names in the order they were added.
	virtual const TArray<FString>& GetServiceNames() const = 0;
	virtual void AddService(const FString& ServiceName, const FString& ServiceConfigName) = 0;
	// The mapped configuration name; empty (with a warning) for a service this component lacks.
	virtual FString GetServiceConfigName(const FString& ServiceName) const = 0;
	// The base URL of the service's configuration while it lives; empty (with a warning) otherwise.
	virtual FString GetBaseURL(const FString& ServiceName) const = 0;
	virtual const FHttpRequestRetrySettings& GetHttpRetrySettings() const = 0;
	// The settings of one of the component's services; the component's own unless it keeps other
	// settings for that name.
	virtual const FHttpRequestRetrySettings& GetHttpRetrySettings(const FString& ServiceName) const
	{
		(void)ServiceName;
		return GetHttpRetrySettings();
	}
	virtual void SetHttpRetrySettings(const FHttpRequestRetrySettings& Settings) = 0;
	// Whether the rate limiter lets this component's API run now; false when the platform is gone.
	virtual bool CheckThrottle(FStringView ApiName, bool bConsume) = 0;
	// The same check for an API call that costs Cost tokens; a refusal gives the seconds to wait.
	virtual bool CanProceed(FStringView ApiName, uint32 Cost, bool bConsume, float& OutWaitSeconds) = 0;
	// Keeps a weak reference to the configuration under the service name.
	virtual void SetServiceConfig(const FString& ServiceName, const TStrongPtr<FServiceConfig>& Config) = 0;
};

// The shared implementation of IHttpComponent over a component interface (IComponent or one
// derived from it).
class FHttpComponentState
{
public:
	const TArray<FString>& GetServiceNames() const { return ServiceNames; }
	void AddService(const FString& ServiceName, const FString& ServiceConfigName);
	FString GetServiceConfigName(const FString& ServiceName) const;
	FString GetBaseURL(const FString& ServiceName) const;
	const FHttpRequestRetrySettings& GetHttpRetrySettings() const { return RetrySettings; }
	void SetHttpRetrySettings(const FHttpRequestRetrySettings& Settings) { RetrySettings = Settings; }
	bool CheckThrottle(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName, bool bConsume) const;
	// The same for a call that costs Cost tokens (CanProceed without the wait).
	bool CheckThrottle(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName, uint32 Cost,
		bool bConsume) const;
	bool CanProceed(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName, uint32 Cost,
		bool bConsume, float& OutWaitSeconds) const;
	void SetServiceConfig(const FString& ServiceName, const TStrongPtr<FServiceConfig>& Config) { ServiceConfigs.Put(ServiceName, TWeakRef<FServiceConfig>(Config)); }

private:
	TArray<FString> ServiceNames;
	// Keys compare ignoring ASCII case.
	THashMap<FString, FString> ServiceConfigNames;
	FHttpRequestRetrySettings RetrySettings;
	THashMap<FString, TWeakRef<FServiceConfig>> ServiceConfigs;
};

template <typename TBase = IComponent>
class THttpComponentCommon : public TBase, public IHttpComponent
{
public:
	const TArray<FString>& GetServiceNames() const override { return State.GetServiceNames(); }
	void AddService(const FString& ServiceName, const FString& ServiceConfigName) override
	{
		State.AddService(ServiceName, ServiceConfigName);
	}
	FString GetServiceConfigName(const FString& ServiceName) const override { return State.GetServiceConfigName(ServiceName); }
	FString GetBaseURL(const FString& ServiceName) const override { return State.GetBaseURL(ServiceName); }
	using IHttpComponent::GetHttpRetrySettings;
	const FHttpRequestRetrySettings& GetHttpRetrySettings() const override { return State.GetHttpRetrySettings(); }
	void SetHttpRetrySettings(const FHttpRequestRetrySettings& Settings) override { State.SetHttpRetrySettings(Settings); }
	bool CheckThrottle(FStringView ApiName, bool bConsume) override
	{
		return State.CheckThrottle(this->GetPlatform(), this->GetName(), ApiName, bConsume);
	}
	// The check for a call that costs Cost tokens; a platform without a rate limiter lets it run.
	bool CheckThrottle(FStringView ApiName, uint32 Cost, bool bConsume)
	{
		return State.CheckThrottle(this->GetPlatform(), this->GetName(), ApiName, Cost, bConsume);
	}
	bool CanProceed(FStringView ApiName, uint32 Cost, bool bConsume, float& OutWaitSeconds) override
	{
		return State.CanProceed(this->GetPlatform(), this->GetName(), ApiName, Cost, bConsume, OutWaitSeconds);
	}
	void SetServiceConfig(const FString& ServiceName, const TStrongPtr<FServiceConfig>& Config) override
	{
		State.SetServiceConfig(ServiceName, Config);
	}

private:
	FHttpComponentState State;
};

// The service side of a component, or an empty pointer for a component that calls no service.
TStrongPtr<IHttpComponent> AsHttpComponent(const TStrongPtr<IComponent>& Component);
} // namespace Zelk::Farlink
