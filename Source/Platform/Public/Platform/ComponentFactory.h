// IComponentFactory builds the components of one platform: the platform's Init asks it for each
// component in a fixed order, and for the peer-to-peer component on first use. Each create
// operation returns true with the new component in the out pointer, or false when this platform
// builds none (the platform's creation then fails for a component it asked for). The platform
// owns its factory. Ticking thread only.
//
// Also here: what the platform and the components need of the few components they talk to
// directly (the rate limiter, the SDK configuration, Auth and Connect).
#pragma once

#include "CoreTypes.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformComponent.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

#include <memory>

namespace Zelk::Farlink
{
class IHttpComponent;

// Every component that the platform builds, in the factory's table order.
#define QNV_PLATFORM_FACTORY_COMPONENTS(X)                                                                            \
	X(Achievements)                                                                                                   \
	X(Analytics)                                                                                                      \
	X(Auth)                                                                                                           \
	X(Connect)                                                                                                        \
	X(Ecom)                                                                                                           \
	X(Friend)                                                                                                         \
	X(Leaderboards)                                                                                                   \
	X(Lobby)                                                                                                          \
	X(ConnectMessaging)                                                                                               \
	X(ZelkMessaging)                                                                                                  \
	X(Metrics)                                                                                                        \
	X(Telemetry)                                                                                                      \
	X(Overlay)                                                                                                        \
	X(P2P)                                                                                                            \
	X(RTC)                                                                                                            \
	X(RTCAdmin)                                                                                                       \
	X(PlayerDataStorage)                                                                                              \
	X(TitleStorage)                                                                                                   \
	X(Presence)                                                                                                       \
	X(RateLimiter)                                                                                                    \
	X(Reports)                                                                                                        \
	X(SDKConfig)                                                                                                      \
	X(Sanctions)                                                                                                      \
	X(Sessions)                                                                                                       \
	X(Stats)                                                                                                          \
	X(UI)                                                                                                             \
	X(UserInfo)                                                                                                       \
	X(Mods)                                                                                                           \
	X(PVQ)                                                                                                            \
	X(CustomInvites)                                                                                                  \
	X(Sanitizer)                                                                                                      \
	X(ProgressionSnapshot)

class IComponentFactory
{
public:
	virtual ~IComponentFactory() = default;

#define QNV_DECLARE_CREATE(Name) virtual bool Create##Name(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& OutComponent);
	QNV_PLATFORM_FACTORY_COMPONENTS(QNV_DECLARE_CREATE)
#undef QNV_DECLARE_CREATE

	// The platform's external-module support.
	virtual bool CreatePlatformModule(const TStrongPtr<IPlatformInterface>& Platform, std::unique_ptr<IExternalModuleSupport>& OutModule);
	// This platform has no overlay module.
	virtual bool CreateOverlayModule(const TStrongPtr<IPlatformInterface>& Platform, std::unique_ptr<IExternalModuleSupport>& OutModule);
};

// The factory QNV_Platform_Create gives a new platform.
std::unique_ptr<IComponentFactory> MakeDefaultComponentFactory();

// Decides whether a component's API may run now.
class IRateLimiter : public IComponent
{
public:
	virtual bool CheckThrottle(const FString& ServiceName, const FString& OperationName, bool bConsume) = 0;
};

// The SDK configuration: it records every component and service of the platform, gives each
// service its configuration (base URL, retry settings) and says when the configuration is loaded.
class ISDKConfigClient : public IComponent
{
public:
	// Records the component under its name; a name already known is left as it is.
	virtual void RegisterComponent(const TStrongPtr<IComponent>& Component) = 0;
	// Finds or makes the configuration of the service and hands it to the component; false for an
	// empty service name or one the component maps to no configuration name.
	virtual bool AttachServiceConfig(const FString& ServiceName, const TStrongPtr<IHttpComponent>& Component) = 0;
	virtual bool IsConfigFullyLoaded() const = 0;
};

// Login-status changes of the accounts (Auth) or product users (Connect).
using FAuthLoginStatusChanged = TCallable<void(QNV_ZelkAccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue)>;
using FConnectLoginStatusChanged = TCallable<void(QNV_ProductUserId, QNV_ELoginStatusValue, QNV_ELoginStatusValue)>;

class IAuthComponent : public IComponent
{
public:
	virtual FNotificationId AddLoginStatusNotify(FAuthLoginStatusChanged&& Handler) = 0;
	virtual void RemoveLoginStatusNotify(FNotificationId Id) = 0;
	// Whether the account's token grants every scope of the set.
	virtual bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const = 0;
};

class IConnectComponent : public IComponent
{
public:
	virtual FNotificationId AddLoginStatusNotify(FConnectLoginStatusChanged&& Handler) = 0;
	virtual void RemoveLoginStatusNotify(FNotificationId Id) = 0;
};
} // namespace Zelk::Farlink
