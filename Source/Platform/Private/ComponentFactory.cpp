/*
 * Builds the platform's components, preferring the one a service module registered over the
 * frame's own fallback. Registrations store one function per EFactoryComponent in a table of
 * atomics, and they must run before the matching Create method is called to have an effect. Most
 * Create methods look in that table, go through BuildRegistered when they find a function, and
 * otherwise build a fallback with Build, Service or Named. Auth and Connect have no fallback and
 * fail with a logged error, while Overlay and Mods just return false. On both building paths the
 * component is given its own pointer through SetSelf before it is handed out.
 */
#include "Platform/ComponentFactory.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/RTCClientInterface.h"
#include "Platform/RateLimiter.h"
#include "Platform/StubComponents.h"
#include "SDKConfig/SDKConfigClient.h"

#include <atomic>
#include <initializer_list>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
struct FServiceRow
{
	const TCHAR* ServiceName;
	const TCHAR* ServiceConfigName;
};

// Makes a TComponent from Args, adds the services and hands it out through OutComponent. It has no
// failure path of its own, so a Create method that ends in it returns true.
template <typename TComponent, typename... TArgs>
bool Build(TStrongPtr<IComponent>& OutComponent, std::initializer_list<FServiceRow> Services, TArgs&&... Args)
{
	TStrongPtr<TComponent> Component = MakeStrong<TComponent>(std::forward<TArgs>(Args)...);
	// Decided at compile time, so a component that is not an IHttpComponent needs no AddService; a
	// list passed for such a type would be ignored.
	if constexpr (std::is_base_of_v<IHttpComponent, TComponent>)
	{
		for (const FServiceRow& Row : Services)
		{
			Component->AddService(Row.ServiceName, Row.ServiceConfigName);
		}
	}
	OutComponent = Component;
	// This has to wait until MakeStrong has returned, because the component's constructor has no
	// strong pointer to itself yet.
	OutComponent->SetSelf(OutComponent);
	return true;
}

bool Named(TStrongPtr<IComponent>& Out, const TCHAR* Name)
{
	return Build<FNamedStubComponent>(Out, {}, Name);
}

bool Service(TStrongPtr<IComponent>& Out, const TCHAR* Name, std::initializer_list<FServiceRow> Services)
{
	return Build<FServiceStubComponent>(Out, Services, Name);
}

// Empty because the default behaviour is in IComponentFactory's own Create methods below.
class FDefaultComponentFactory final : public IComponentFactory
{
};

// Filled during static start-up, read afterwards: constant-initialised, so a registration that runs
// before this unit's dynamic initialisers still finds it ready.
std::atomic<FComponentFactoryFunction> GFactoryFunctions[static_cast<size_t>(EFactoryComponent::Count)] = {};

// Gives the enumerator's name for the log. The cases come from the same list macro that names the
// components, so a component added to that list gets its name here without further work.
const TCHAR* ComponentName(EFactoryComponent Component)
{
	switch (Component)
	{
// For Lobby this expands to a case for EFactoryComponent::Lobby that returns u"Lobby".
#define QNV_FACTORY_COMPONENT_NAME(Name)                                                                             \
	case EFactoryComponent::Name:                                                                                    \
		return u## #Name;
		QNV_PLATFORM_FACTORY_COMPONENTS(QNV_FACTORY_COMPONENT_NAME)
#undef QNV_FACTORY_COMPONENT_NAME
	case EFactoryComponent::Count:
		// Count is a size and not a component, so it falls through to the "?" below, as does a
		// value outside the enum.
		break;
	}
	return u"?";
}

// The component of the service module that registered it.
bool BuildRegistered(EFactoryComponent Component, const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	const FComponentFactoryFunction Function = FindComponentFactoryFunction(Component);
	// Out is assigned in both cases, so a pointer it held before is gone even when building fails.
	Out = Function ? Function(Platform) : TStrongPtr<IComponent>();
	// No registered function and a function that returned nothing end the same way: an error in
	// the log and false.
	if (!Out)
	{
		QNV_LOG(LogQNV, Error, u"No %s component: its service module is not linked into this program or could not build it.",
			ComponentName(Component));
		return false;
	}
	// Done here for all registered components, so a module's function does not have to do it.
	Out->SetSelf(Out);
	return true;
}
} // namespace

FComponentFactoryRegistration::FComponentFactoryRegistration(EFactoryComponent Component, FComponentFactoryFunction Function)
{
	// Count and values above it have no slot, and such a registration is ignored. A second
	// registration for the same component replaces the first.
	if (Component < EFactoryComponent::Count)
	{
		// Release here pairs with the acquire load in FindComponentFactoryFunction, so a thread
		// that sees the function also sees what was written before it was stored.
		GFactoryFunctions[static_cast<size_t>(Component)].store(Function, std::memory_order_release);
	}
}

// Null means either that nothing is registered or that the value is out of range. The Create
// methods take null as the sign to use their fallback.
FComponentFactoryFunction FindComponentFactoryFunction(EFactoryComponent Component)
{
	return Component < EFactoryComponent::Count ? GFactoryFunctions[static_cast<size_t>(Component)].load(std::memory_order_acquire)
												: nullptr;
}

// Each row: the component a service module registered, else the frame's stand-in with the backend
// services it names (and their configuration names), or none.
bool IComponentFactory::CreateAchievements(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Achievements))
	{
		return BuildRegistered(EFactoryComponent::Achievements, Platform, Out);
	}
	return Service(Out, u"AchievementsClient", {{u"StatsAchievements", u"StatsAchievements"}});
}
bool IComponentFactory::CreateAnalytics(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Analytics))
	{
		return BuildRegistered(EFactoryComponent::Analytics, Platform, Out);
	}
	// A class of its own with an empty service list, so no service is added at this point.
	return Build<FAnalyticsStubClient>(Out, {});
}
bool IComponentFactory::CreateAuth(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	// The frame has no stand-in for Auth: only the module's registration builds one.
	return BuildRegistered(EFactoryComponent::Auth, Platform, Out);
}
bool IComponentFactory::CreateConnect(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	// Nor for Connect: the client token and the product users come only from its module.
	return BuildRegistered(EFactoryComponent::Connect, Platform, Out);
}
bool IComponentFactory::CreateEcom(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Ecom))
	{
		return BuildRegistered(EFactoryComponent::Ecom, Platform, Out);
	}
	// Two services, each with a configuration name that differs from the service name; swapping
	// the columns would still compile.
	return Service(Out, u"EcomClient", {{u"ECommerce", u"ECommerceZelkId"}, {u"Payment", u"PaymentZelkId"}});
}
bool IComponentFactory::CreateFriend(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Friend))
	{
		return BuildRegistered(EFactoryComponent::Friend, Platform, Out);
	}
	return Build<FFriendStubClient>(Out, {{u"Friend", u"FriendZelkId"}});
}
bool IComponentFactory::CreateLeaderboards(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Leaderboards))
	{
		return BuildRegistered(EFactoryComponent::Leaderboards, Platform, Out);
	}
	return Service(Out, u"LeaderboardsClient", {{u"Leaderboards", u"Leaderboards"}});
}
bool IComponentFactory::CreateLobby(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Lobby))
	{
		return BuildRegistered(EFactoryComponent::Lobby, Platform, Out);
	}
	return Service(Out, u"LobbyClient", {{u"Lobby", u"Lobby"}});
}
bool IComponentFactory::CreateConnectMessaging(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::ConnectMessaging))
	{
		return BuildRegistered(EFactoryComponent::ConnectMessaging, Platform, Out);
	}
	return Named(Out, u"StompMessaging");
}
bool IComponentFactory::CreateZelkMessaging(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::ZelkMessaging))
	{
		return BuildRegistered(EFactoryComponent::ZelkMessaging, Platform, Out);
	}
	return Named(Out, u"ZelkConnectMessagingClient");
}
bool IComponentFactory::CreateMetrics(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Metrics))
	{
		return BuildRegistered(EFactoryComponent::Metrics, Platform, Out);
	}
	return Service(Out, u"MetricsClient", {{u"Metrics", u"Metrics"}});
}
bool IComponentFactory::CreateTelemetry(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Telemetry))
	{
		return BuildRegistered(EFactoryComponent::Telemetry, Platform, Out);
	}
	return Service(Out, u"TelemetryClient", {{u"Telemetry", u"Telemetry"}});
}
bool IComponentFactory::CreateOverlay(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Overlay))
	{
		return BuildRegistered(EFactoryComponent::Overlay, Platform, Out);
	}
	return false;
}
bool IComponentFactory::CreateP2P(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::P2P))
	{
		return BuildRegistered(EFactoryComponent::P2P, Platform, Out);
	}
	return Named(Out, u"P2PClient");
}
bool IComponentFactory::CreateRTC(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::RTC))
	{
		return BuildRegistered(EFactoryComponent::RTC, Platform, Out);
	}
	return Build<FRTCStubClient>(Out, {});
}
bool IComponentFactory::CreateRTCAdmin(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::RTCAdmin))
	{
		return BuildRegistered(EFactoryComponent::RTCAdmin, Platform, Out);
	}
	return Service(Out, u"RTCAdminClient", {{u"RTC", u"RTC"}});
}
bool IComponentFactory::CreatePlayerDataStorage(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::PlayerDataStorage))
	{
		return BuildRegistered(EFactoryComponent::PlayerDataStorage, Platform, Out);
	}
	return Service(Out, u"PlayerDataStorageClient", {{u"DataStorage", u"DataStorage"}});
}
bool IComponentFactory::CreateTitleStorage(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::TitleStorage))
	{
		return BuildRegistered(EFactoryComponent::TitleStorage, Platform, Out);
	}
	return Service(Out, u"TitleStorageClient", {{u"TitleStorage", u"TitleStorage"}});
}
bool IComponentFactory::CreatePresence(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Presence))
	{
		return BuildRegistered(EFactoryComponent::Presence, Platform, Out);
	}
	return Service(Out, u"PresenceClient", {{u"Presence", u"Presence"}});
}
bool IComponentFactory::CreateRateLimiter(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::RateLimiter))
	{
		return BuildRegistered(EFactoryComponent::RateLimiter, Platform, Out);
	}
	// The fallback is the frame's FRateLimiter, made without constructor arguments or services.
	return Build<FRateLimiter>(Out, {});
}
bool IComponentFactory::CreateReports(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Reports))
	{
		return BuildRegistered(EFactoryComponent::Reports, Platform, Out);
	}
	return Service(Out, u"ReportsClient", {{u"Reports", u"Reports"}});
}
bool IComponentFactory::CreateSDKConfig(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::SDKConfig))
	{
		return BuildRegistered(EFactoryComponent::SDKConfig, Platform, Out);
	}
	// The client adds its own service in its constructor.
	return Build<FSDKConfigClient>(Out, {});
}
bool IComponentFactory::CreateSanctions(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Sanctions))
	{
		return BuildRegistered(EFactoryComponent::Sanctions, Platform, Out);
	}
	return Service(Out, u"SanctionsClient", {{u"Sanctions", u"Sanctions"}});
}
bool IComponentFactory::CreateSessions(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Sessions))
	{
		return BuildRegistered(EFactoryComponent::Sessions, Platform, Out);
	}
	return Service(Out, u"SessionsClient", {{u"Sessions", u"Sessions"}});
}
bool IComponentFactory::CreateStats(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Stats))
	{
		return BuildRegistered(EFactoryComponent::Stats, Platform, Out);
	}
	return Service(Out, u"StatsClient", {{u"StatsAchievements", u"StatsAchievements"}, {u"StatsIngest", u"StatsIngest"}});
}
bool IComponentFactory::CreateUI(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::UI))
	{
		return BuildRegistered(EFactoryComponent::UI, Platform, Out);
	}
	return Build<FUIStubClient>(Out, {});
}
bool IComponentFactory::CreateUserInfo(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::UserInfo))
	{
		return BuildRegistered(EFactoryComponent::UserInfo, Platform, Out);
	}
	// The service PublicAccounts is configured under the name AccountsZelkId.
	return Build<FUserInfoStubClient>(Out, {{u"PublicAccounts", u"AccountsZelkId"}});
}
bool IComponentFactory::CreateMods(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Mods))
	{
		return BuildRegistered(EFactoryComponent::Mods, Platform, Out);
	}
	// As with the overlay, a missing module is no error: false is returned, nothing is logged and
	// Out is untouched.
	return false;
}
bool IComponentFactory::CreatePVQ(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::PVQ))
	{
		return BuildRegistered(EFactoryComponent::PVQ, Platform, Out);
	}
	return Service(Out, u"PVQClient", {{u"PVQ", u"PVQ"}});
}
bool IComponentFactory::CreateCustomInvites(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::CustomInvites))
	{
		return BuildRegistered(EFactoryComponent::CustomInvites, Platform, Out);
	}
	return Service(Out, u"CustomInvitesClient", {{u"CustomInvites", u"CustomInvites"}});
}
bool IComponentFactory::CreateSanitizer(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::Sanitizer))
	{
		return BuildRegistered(EFactoryComponent::Sanitizer, Platform, Out);
	}
	return Build<FSanitizerStubClient>(Out, {{u"Sanitizer", u"Sanitizer"}});
}
bool IComponentFactory::CreateProgressionSnapshot(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out)
{
	if (FindComponentFactoryFunction(EFactoryComponent::ProgressionSnapshot))
	{
		return BuildRegistered(EFactoryComponent::ProgressionSnapshot, Platform, Out);
	}
	return Service(Out, u"ProgressionSnapshotClient", {{u"ProgressionSnapshot", u"ProgressionSnapshot"}});
}
// Does not consult the registration table, so a service module cannot replace this one by
// registering; it hands back a generic module each time.
bool IComponentFactory::CreatePlatformModule(const TStrongPtr<IPlatformInterface>&, std::unique_ptr<IExternalModuleSupport>& OutModule)
{
	OutModule = std::make_unique<FGenericExternalModuleSupport>();
	return true;
}
bool IComponentFactory::CreateOverlayModule(const TStrongPtr<IPlatformInterface>&, std::unique_ptr<IExternalModuleSupport>&)
{
	// The default factory offers no overlay module, and the caller's pointer is left as it was.
	return false;
}

// Changes no text: the strings come back as they were given, with QNV_Success. The answer is
// posted to the platform's callback queue instead of being invoked from inside this call.
void FSanitizerStubClient::SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// The queue is reached through the platform, so without one nothing is posted and Completion
	// is not invoked.
	if (!Pinned)
	{
		return;
	}
	// Texts is captured by copy, because the caller's array may be gone by the time the queue runs
	// the lambda. Completion is moved in, so the lambda owns it.
	PostToCallbackQueue(*Pinned, [Texts, Completion = std::move(Completion)]() { Completion.Invoke(QNV_Success, Texts); });
}

// The caller owns the factory and sees only the interface, since the concrete class is private to
// this unit.
std::unique_ptr<IComponentFactory> MakeDefaultComponentFactory()
{
	return std::make_unique<FDefaultComponentFactory>();
}
} // namespace Zelk::Farlink
