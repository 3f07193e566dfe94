/*
 * Keeps the service names and configurations an HTTP component works with, and asks the platform's
 * rate limiter whether a call may go ahead. Failed lookups log a warning and return an empty
 * string, so callers must test for emptiness. Both CheckThrottle overloads end in CanProceed,
 * which holds the actual decision.
 */
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"

#include "Logging/CoreLogChannels.h"

namespace Zelk::Farlink
{
void FHttpComponentState::AddService(const FString& ServiceName, const FString& ServiceConfigName)
{
	// Only the names are recorded here. GetBaseURL reads ServiceConfigs, which this call leaves
	// alone, so adding a service does not by itself give it a base URL.
	ServiceNames.Add(ServiceName);
	ServiceConfigNames.Put(ServiceName, ServiceConfigName);
}

FString FHttpComponentState::GetServiceConfigName(const FString& ServiceName) const
{
	if (const FString* Name = ServiceConfigNames.Find(ServiceName))
	{
		return *Name;
	}
	QNV_LOG(LogQNV, Warning, u"FHttpCompomentCommon::GetServiceConfigName(%s) service name not found.", *ServiceName);
	return FString();
}

FString FHttpComponentState::GetBaseURL(const FString& ServiceName) const
{
	if (const TWeakRef<FServiceConfig>* Weak = ServiceConfigs.Find(ServiceName))
	{
		// The reference is weak: a configuration that has expired falls through to the same
		// warning as an unknown name.
		if (const TStrongPtr<FServiceConfig> Config = Weak->Acquire())
		{
			return Config->BaseUrl;
		}
	}
	QNV_LOG(LogQNV, Warning, u"FHttpCompomentCommon::GetBaseURL(%s) service name not found.", *ServiceName);
	return FString();
}

bool FHttpComponentState::CheckThrottle(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName,
	bool bConsume) const
{
	return CheckThrottle(Platform, ComponentName, ApiName, 1, bConsume);
}

bool FHttpComponentState::CheckThrottle(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName,
	uint32 Cost, bool bConsume) const
{
	// The wait time is dropped here; a caller that wants to schedule a retry has to use
	// CanProceed.
	float WaitSeconds = 0.0f;
	return CanProceed(Platform, ComponentName, ApiName, Cost, bConsume, WaitSeconds);
}

bool FHttpComponentState::CanProceed(const TStrongPtr<IPlatformInterface>& Platform, FStringView ComponentName, FStringView ApiName,
	uint32 Cost, bool bConsume, float& OutWaitSeconds) const
{
	OutWaitSeconds = 0.0f;
	if (!Platform)
	{
		// Without a platform the call is refused with a wait of 0, so a zero wait does not mean
		// that the call may proceed.
		return false;
	}
	const TStrongPtr<IComponent> Limiter = Platform->GetRateLimiter();
	IRateLimiter* RateLimiter = dynamic_cast<IRateLimiter*>(Limiter.Get());
	// A platform without a rate limiter limits nothing.
	return !RateLimiter || RateLimiter->CanProceed(ComponentName, ApiName, Cost, bConsume, OutWaitSeconds);
}

TStrongPtr<IHttpComponent> AsHttpComponent(const TStrongPtr<IComponent>& Component)
{
	IHttpComponent* Service = dynamic_cast<IHttpComponent*>(Component.Get());
	return Service ? TStrongPtr<IHttpComponent>(Component, Service) : TStrongPtr<IHttpComponent>();
}
} // namespace Zelk::Farlink
