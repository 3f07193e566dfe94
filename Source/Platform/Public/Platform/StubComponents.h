// The components of a platform as far as the platform frame needs them: each has its name, and
// each service component names its backend services and their configuration names. The services
// themselves replace these one by one, each in the default factory. The SDK configuration does the
// local half of its work here (components, services, base URLs and retry settings from the
// configuration); fetching configuration from the backend comes with its own client.
// Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// A component that only has a name.
class FNamedStubComponent : public IComponent
{
public:
	explicit FNamedStubComponent(const TCHAR* InName)
		: Name(InName)
	{
	}
	FString GetName() const override { return Name; }

private:
	FString Name;
};

// A service component that only has a name and its services.
class FServiceStubComponent : public THttpComponentCommon<IComponent>
{
public:
	explicit FServiceStubComponent(const TCHAR* InName)
		: Name(InName)
	{
	}
	FString GetName() const override { return Name; }

private:
	FString Name;
};

// Presence support is off: ending an account's presence has nothing to ask the backend.
class FPresenceClient final : public THttpComponentCommon<IComponent>
{
public:
	FString GetName() const override { return FString(u"PresenceClient"); }
	// Runs Completion at once.
	void EndAccountPresence(QNV_ZelkAccountId AccountId, TCallable<void()>&& Completion)
	{
		(void)AccountId;
		Completion.Invoke();
	}
};

class FConnectClient final : public THttpComponentCommon<IConnectComponent>
{
public:
	FString GetName() const override { return FString(u"ConnectClient"); }
	FNotificationId AddLoginStatusNotify(FConnectLoginStatusChanged&& Handler) override { return LoginStatusNotify.Add(std::move(Handler)); }
	void RemoveLoginStatusNotify(FNotificationId Id) override { LoginStatusNotify.Remove(Id); }
	int32 NumLoginStatusSubscribers() const { return LoginStatusNotify.Num(); }

private:
	FNotifyRegistry<QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue> LoginStatusNotify;
};

// The service configurations of a platform: one FServiceConfig per configuration name, its base
// URL from the configuration's section ("[FriendZelkId] BaseUrl"; in the "GameDev" backend
// environment the section "<name> GameDev" first) and the retry settings of the service's
// component from "BaseService" and then the configuration's own section.
class FSDKConfigClient final : public THttpComponentCommon<ISDKConfigClient>
{
public:
	// What configuration is in place: none yet, the platform's, the product's (fully loaded).
	enum class EConfigState : uint8
	{
		None = 0,
		PlatformApplied = 1,
		ProductApplied = 2,
	};

	FSDKConfigClient();

	FString GetName() const override { return FString(u"SDKConfigClient"); }
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;

	void RegisterComponent(const TStrongPtr<IComponent>& Component) override;
	bool AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component) override;
	bool IsConfigFullyLoaded() const override { return ConfigState == EConfigState::ProductApplied; }

	void SetConfigState(EConfigState State) { ConfigState = State; }
	// The configuration of that name, or an empty pointer.
	TStrongPtr<FServiceConfig> FindServiceConfig(const FString& ConfigName) const { return ServiceConfigs.FindCopy(ConfigName); }
	bool IsComponentRegistered(const FString& Name) const { return RegisteredComponents.Find(Name) != nullptr; }

private:
	// The GameDev section first when in that environment, then the configuration's own section.
	FString ReadServiceConfigValue(const FString& ConfigName, const TCHAR* Key) const;
	// The retry keys of "BaseService", then of the configuration's own section, into Component.
	void LoadServiceRetrySettings(const FString& ConfigName, IHttpComponent& Component);

	THashMap<FString, TStrongPtr<FServiceConfig>> ServiceConfigs;
	THashMap<FString, TStrongPtr<IComponent>> RegisteredComponents;
	bool bGameDev = false;
	EConfigState ConfigState = EConfigState::None;
};
} // namespace Zelk::Farlink
