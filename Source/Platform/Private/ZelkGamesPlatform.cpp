// The platform object's life: building its components in their fixed order, its Init and
// Shutdown, its tick, the P2P component made on first request, and the platform's creation and
// release. Its HTTP requests live in ZelkGamesPlatformHttp.cpp, its statuses, overrides, keys and
// store identifiers in ZelkGamesPlatformSettings.cpp.
#include "Platform/ZelkGamesPlatform.h"

#include "EncryptionContextOpenSSL.h"
#include "HAL/PlatformProcess.h"
#include "Linux/PlatformTexts.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/OutputDeviceHub.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Misc/GlobalId.h"
#include "Misc/PlatformTickCounter.h"
#include "Misc/SdkClock.h"
#include "Misc/SdkVersion.h"
#include "Misc/TraceScope.h"
#include "OnlineRetryManager.h"
#include "Platform/ContinuanceTokenOwners.h"
#include "Platform/IntegratedPlatformOptionsContainer.h"

#include <cfloat>
#include <cstring>
#include <limits>

namespace Zelk::Farlink
{
namespace
{
void UnregisterTokenOwners(const TArray<TStrongPtr<IComponent>>& Components)
{
	for (const TStrongPtr<IComponent>& Component : Components)
	{
		if (const IContinuanceTokenOwner* Owner = dynamic_cast<const IContinuanceTokenOwner*>(Component.Get()))
		{
			UnregisterContinuanceTokenOwner(*Owner);
		}
	}
}

const TCHAR* CallingLanguageName(int32 CallingLanguage)
{
	switch (CallingLanguage)
	{
	case 0:
		return u"C";
	case 1:
		return u"CSharp";
	default:
		return u"Unknown";
	}
}

const TCHAR* NetworkStatusName(QNV_ENetworkStatus Status)
{
	switch (Status)
	{
	case QNV_NS_Disabled:
		return u"QNV_NS_Disabled";
	case QNV_NS_Offline:
		return u"QNV_NS_Offline";
	case QNV_NS_Online:
		return u"QNV_NS_Online";
	}
	return u"Unknown";
}

FString LibraryVersionText()
{
	FString Text;
	Text.AppendAnsiChars(GSdkVersionText, static_cast<int32>(std::strlen(GSdkVersionText)));
	return Text;
}
} // namespace

FZelkGamesPlatform::FZelkGamesPlatform(std::unique_ptr<IComponentFactory> InFactory)
	: Factory(std::move(InFactory))
	, LastTickTime(std::numeric_limits<double>::lowest())
{
	QNV_LOG(LogQNV, Verbose, u"Default Network Status: %s", NetworkStatusName(NetworkStatus));
}

// A platform dropped without Shutdown still takes its owners out of the registry with it.
FZelkGamesPlatform::~FZelkGamesPlatform()
{
	UnregisterTokenOwners(Components);
}

bool FZelkGamesPlatform::BuildComponent(
	bool (IComponentFactory::*Create)(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>&), TStrongPtr<IComponent>& Member,
	const TCHAR* MemberName)
{
	const TStrongPtr<IPlatformInterface> Platform = AsShared();
	if ((Factory.get()->*Create)(Platform, Member) && Member)
	{
		if (Member->Init(Platform))
		{
			Components.Add(Member);
			if (const TStrongPtr<IHttpComponent> Service = AsHttpComponent(Member))
			{
				for (const FString& ServiceName : Service->GetServiceNames())
				{
					ServiceConfigs.Put(ServiceName, Service);
				}
			}
		}
		else
		{
			Member->Shutdown();
			Member.Reset();
		}
	}
	else
	{
		Member.Reset();
	}
	if (Member)
	{
		return true;
	}
	QNV_LOG(LogQNV, Error, u"Component '%s' failed to initialize", MemberName);
	Shutdown();
	return false;
}

bool FZelkGamesPlatform::Init(const FString& ProductName, const FString& ProductVersion, int32 CallingLanguage, const QNV_Platform_Options& Options)
{
	FTraceScope Scope("Zelk::Farlink::FZelkGamesPlatform::Init");
	QNV_LOG(LogQNV, Log, u"[Boot] DEVERE Version %s booting at %s using %s", *LibraryVersionText(),
		*FCalendarTime::UtcNow().ToString(u"%Y-%m-%dT%H:%M:%S.%sZ"), CallingLanguageName(CallingLanguage));

	FCheckedPlatformOptions Checked;
	if (!CheckAndCopyPlatformOptions(Options, ProductName, ProductVersion, CallingLanguage, Checked))
	{
		return false;
	}
	OptionsCopy = std::make_unique<FPlatformOptionsCopy>(std::move(Checked.Copy));
	// A creation that fails shuts the platform down, which may tick it while it waits for the
	// work the components built so far queued: that tick's delta counts from here.
	LastTickTime = Now();

	FString NameOverride;
	if (GConfig && GConfig->GetString(u"DEVERE", u"PlatformNameOverride", NameOverride, GSdkIniName) && !NameOverride.IsEmpty())
	{
		PlatformName = NameOverride;
	}
	else
	{
		PlatformName = GetOperatingSystemName();
	}

	QNV_LOG(LogQNV, Log,
		u"[Boot] DEVERE Platform Properties [OS=%s/%s, ClientId=%s, ProductId=%s, SandboxId=%s, DeploymentId=%s, ProductName=%s, ProductVersion=%s, IsServer=%s, Flags=%s]",
		GetOperatingSystemName(), *GetOperatingSystemVersion(), *Checked.ClientId, *OptionsCopy->ProductId, *OptionsCopy->SandboxId,
		*GetDeploymentId(), *OptionsCopy->ProductName, *OptionsCopy->ProductVersion, OptionsCopy->bIsServer ? u"true" : u"false",
		*PlatformFlagsText(OptionsCopy->Flags));

	if (!Factory->CreatePlatformModule(AsShared(), ExternalModuleSupport) || !ExternalModuleSupport)
	{
		QNV_LOG(LogQNV, Error, u"Failed to initialize external module support");
		return false;
	}

	UserAgent = FString::Printf(u"QNV-SDK/%s (%s/%s) %s/%s", *LibraryVersionText(), GetOperatingSystemName(),
		*GetOperatingSystemVersion(), *OptionsCopy->ProductName, *OptionsCopy->ProductVersion);

	RetryManager = MakeStrong<FOnlineRetryManager>(TMaybe<uint32>(5u), TMaybe<double>());

	TaskManager = std::make_unique<FTaskManager>();
	TaskManager->Platform = AsShared();
	TaskManager->Clock = Clock;
	TaskManager->TickBudgetSeconds = Checked.TickBudgetMs == 0 ? DBL_MAX : Checked.TickBudgetMs / 1000.0;
	TaskManager->NetworkStatus = NetworkStatus;
	{
		FTaskManager* const Tasks = TaskManager.get();
		TaskManager->NetworkStatusSubscription = AddNetworkStatusListener(
			[Tasks](QNV_ENetworkStatus, QNV_ENetworkStatus NewStatus) { Tasks->NetworkStatus = NewStatus; });
	}

	SubscriptionBroker = MakeStrong<FSubscriptionBroker>();

	IComponentFactory& Make = *Factory;
	(void)Make;
	const bool bBuildTelemetry = (OptionsCopy->Flags & 0x8) == 0;
	const bool bBuildStorage = Options.ApiVersion < 10 || !OptionsCopy->EncryptionKey.IsEmpty();
	const bool bBuildRtc = OptionsCopy->RTCOptions.HasValue();

#define QNV_BUILD(Name, Member)                                                                                       \
	if (!BuildComponent(&IComponentFactory::Create##Name, Member, u## #Member))                                        \
	{                                                                                                                 \
		return false;                                                                                                 \
	}
	QNV_BUILD(Analytics, AnalyticsClientPtr)
	// The overlay is optional: a factory that builds none (this platform's) leaves OverlayPtr empty
	// and the UI and commerce take their branches for a missing overlay.
	if (Factory->CreateOverlay(AsShared(), OverlayPtr) && OverlayPtr && OverlayPtr->Init(AsShared()))
	{
		Components.Add(OverlayPtr);
	}
	else
	{
		OverlayPtr.Reset();
	}
	QNV_BUILD(RateLimiter, RateLimiterPtr)
	QNV_BUILD(Metrics, MetricsClientPtr)
	if (bBuildTelemetry)
	{
		QNV_BUILD(Telemetry, TelemetryClientPtr)
	}
	QNV_BUILD(SDKConfig, SDKConfigClientPtr)
	OptionsCopy->ClientId = Checked.ClientId;
	OptionsCopy->ClientSecret = Checked.ClientSecret;
	QNV_BUILD(Auth, AuthClientPtr)
	QNV_BUILD(Connect, ConnectClientPtr)
	QNV_BUILD(Ecom, EcomClientPtr)
	QNV_BUILD(UI, UIClientPtr)
	QNV_BUILD(ZelkMessaging, ZelkMessagingPtr)
	QNV_BUILD(ConnectMessaging, ConnectMessagingPtr)
	QNV_BUILD(Presence, PresenceClientPtr)
	QNV_BUILD(Friend, FriendClientPtr)
	QNV_BUILD(Sessions, SessionsClientPtr)
	QNV_BUILD(UserInfo, UserInfoClientPtr)
	if (bBuildStorage)
	{
		QNV_BUILD(PlayerDataStorage, PlayerDataStorageClientPtr)
		QNV_BUILD(TitleStorage, TitleStorageClientPtr)
	}
	QNV_BUILD(Achievements, AchievementsClientPtr)
	QNV_BUILD(Stats, StatsClientPtr)
	QNV_BUILD(Leaderboards, LeaderboardsClientPtr)
	QNV_BUILD(Reports, ReportsClientPtr)
	QNV_BUILD(Sanctions, SanctionsClientPtr)
	QNV_BUILD(PVQ, PVQClientPtr)
	if (bBuildRtc)
	{
		QNV_BUILD(RTC, RTCClientPtr)
		QNV_BUILD(RTCAdmin, RTCAdminClientPtr)
	}
	QNV_BUILD(Lobby, LobbyClientPtr)
	QNV_BUILD(ProgressionSnapshot, ProgressionSnapshotClientPtr)
	QNV_BUILD(CustomInvites, CustomInvitesClientPtr)
	QNV_BUILD(Sanitizer, SanitizerClientPtr)
#undef QNV_BUILD

	// No integrated platform is supported here, so a container that holds one cannot be honoured.
	if (Options.ApiVersion >= 12 && !CopyIntegratedPlatformEntries(Options.IntegratedPlatforms).IsEmpty())
	{
		QNV_LOG(LogQNV, Error, u"IntegratedPlatforms disabled for host platform(%s).", GetOperatingSystemName());
		Shutdown();
		return false;
	}

	WireLoginStatus();
	IntroduceToSdkConfig();
	for (const TStrongPtr<IComponent>& Component : Components)
	{
		if (const IContinuanceTokenOwner* Owner = dynamic_cast<const IContinuanceTokenOwner*>(Component.Get()))
		{
			RegisterContinuanceTokenOwner(*Owner);
		}
	}

	bInitialized = true;
	InitializationTime = MonotonicSeconds();
	LastTickTime = Now();
	return true;
}

void FZelkGamesPlatform::WireLoginStatus()
{
	const TWeakRef<FZelkGamesPlatform> WeakSelf = Self;
	if (IAuthComponent* Auth = dynamic_cast<IAuthComponent*>(AuthClientPtr.Get()))
	{
		AuthLoginStatusId = Auth->AddLoginStatusChangedListener(
			[WeakSelf](QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) {
				const TStrongPtr<FZelkGamesPlatform> Platform = WeakSelf.Acquire();
				if (!Platform || Previous == Current)
				{
					return;
				}
				const TArray<TStrongPtr<IComponent>> Targets = Platform->Components;
				for (const TStrongPtr<IComponent>& Component : Targets)
				{
					Component->OnAuthLoginStatusChanged(AccountId, Previous, Current);
				}
			});
	}
	if (IConnectComponent* Connect = dynamic_cast<IConnectComponent*>(ConnectClientPtr.Get()))
	{
		ConnectLoginStatusId = Connect->AddLoginStatusListener(
			[WeakSelf](QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) {
				const TStrongPtr<FZelkGamesPlatform> Platform = WeakSelf.Acquire();
				if (!Platform || Previous == Current)
				{
					return;
				}
				const TArray<TStrongPtr<IComponent>> Targets = Platform->Components;
				for (const TStrongPtr<IComponent>& Component : Targets)
				{
					Component->OnConnectLoginStatusChanged(UserId, Previous, Current);
				}
			});
	}
}

void FZelkGamesPlatform::IntroduceToSdkConfig()
{
	ISDKConfigClient* SdkConfig = dynamic_cast<ISDKConfigClient*>(SDKConfigClientPtr.Get());
	if (!SdkConfig)
	{
		return;
	}
	for (const TStrongPtr<IComponent>& Component : Components)
	{
		SdkConfig->RegisterComponent(Component);
	}
	for (const auto& Entry : ServiceConfigs)
	{
		SdkConfig->AttachServiceConfig(Entry.Key, Entry.Value);
	}
}

void FZelkGamesPlatform::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FZelkGamesPlatform::Shutdown");
	bInitialized = false;
	// A token handle of this platform is refused from here on, before its owner starts to go.
	UnregisterTokenOwners(Components);
	for (const TStrongPtr<IComponent>& Component : Components)
	{
		Component->PreShutdown();
	}
	if (TaskManager)
	{
		// Pending tasks get a bounded time to finish, so that their completions still reach the
		// game inside this call. HTTP requests keep moving meanwhile: they run on the HTTP module's
		// I/O thread, and this loop ticks the core ticker that completes them.
		// A fetched document can set this too: a wait that is not a number, or longer than a minute,
		// would hold the game inside this call for as long as its slowest request.
		constexpr double DefaultTimeoutSeconds = 2.0;
		constexpr double MaxTimeoutSeconds = 60.0;
		double TimeoutSeconds = DefaultTimeoutSeconds;
		if (GConfig && GConfig->GetDouble(u"DEVERE", u"ShutdownTimeoutSec", TimeoutSeconds) && !(TimeoutSeconds <= MaxTimeoutSeconds))
		{
			QNV_LOG(LogQNV, Warning, u"[DEVERE] ShutdownTimeoutSec %f is out of range (at most %f): keeping %f",
				TimeoutSeconds, MaxTimeoutSeconds, DefaultTimeoutSeconds);
			TimeoutSeconds = DefaultTimeoutSeconds;
		}
		// Between ticks the thread sleeps a moment rather than only yielding: what the tasks wait
		// for (an answer on the HTTP thread, the network coming back, a retry's delay) takes far
		// longer than a tick, and ticks back to back kept a whole core busy for the whole wait,
		// tens of thousands of ticks a second, when a task could not finish.
		constexpr float TickIntervalSeconds = 0.001f;
		const double Deadline = Now() + TimeoutSeconds;
		while (Now() < Deadline && TaskManager->HasPendingWork())
		{
			Tick();
			if (TaskManager->HasPendingWork())
			{
				FPlatformProcess::Sleep(TickIntervalSeconds);
			}
		}
	}

	if (TaskManager && TaskManager->NetworkStatusSubscription != 0)
	{
		RemoveNetworkStatusListener(TaskManager->NetworkStatusSubscription);
		TaskManager->NetworkStatusSubscription = 0;
	}
	if (IAuthComponent* Auth = dynamic_cast<IAuthComponent*>(AuthClientPtr.Get()); Auth && AuthLoginStatusId != 0)
	{
		Auth->RemoveLoginStatusChangedListener(AuthLoginStatusId);
		AuthLoginStatusId = 0;
	}
	if (IConnectComponent* Connect = dynamic_cast<IConnectComponent*>(ConnectClientPtr.Get()); Connect && ConnectLoginStatusId != 0)
	{
		Connect->RemoveLoginStatusListener(ConnectLoginStatusId);
		ConnectLoginStatusId = 0;
	}
	// Inside a component's Tick (a release from a callback it runs), that component and any other
	// whose Tick is still on the stack outlive this: Tick lets them go when they return.
	for (IComponent* Ticking : TickingComponents)
	{
		for (const TStrongPtr<IComponent>& Component : Components)
		{
			if (Component.Get() == Ticking)
			{
				ComponentsPinnedByShutdown.Add(Component);
				break;
			}
		}
	}
	while (!Components.IsEmpty())
	{
		const TStrongPtr<IComponent> Last = Components[Components.Num() - 1];
		Last->Shutdown();
		Components.RemoveAt(Components.Num() - 1);
	}
	ServiceConfigs.Clear();
	while (!IntegratedPlatforms.IsEmpty())
	{
		IntegratedPlatforms.RemoveAt(IntegratedPlatforms.Num() - 1);
	}

	const auto Release = [](TStrongPtr<IComponent>& Member, const TCHAR* Name) {
		if (Member && Member.GetStrongRefCount() != 1)
		{
			QNV_LOG(LogQNV, Warning, u"Component '%s' was dangling at shutdown!", Name);
		}
		Member.Reset();
	};
	Release(SanitizerClientPtr, u"SanitizerClientPtr");
	Release(CustomInvitesClientPtr, u"CustomInvitesClientPtr");
	Release(ProgressionSnapshotClientPtr, u"ProgressionSnapshotClientPtr");
	Release(LobbyClientPtr, u"LobbyClientPtr");
	Release(RTCClientPtr, u"RTCClientPtr");
	Release(RTCAdminClientPtr, u"RTCAdminClientPtr");
	Release(PVQClientPtr, u"PVQClientPtr");
	Release(LeaderboardsClientPtr, u"LeaderboardsClientPtr");
	Release(SanctionsClientPtr, u"SanctionsClientPtr");
	Release(ReportsClientPtr, u"ReportsClientPtr");
	Release(StatsClientPtr, u"StatsClientPtr");
	Release(AchievementsClientPtr, u"AchievementsClientPtr");
	Release(TitleStorageClientPtr, u"TitleStorageClientPtr");
	Release(PlayerDataStorageClientPtr, u"PlayerDataStorageClientPtr");
	if (P2PClientPtr.HasValue())
	{
		Release(P2PClientPtr.Get(), u"P2PClientPtr.GetValue()");
	}
	Release(PresenceClientPtr, u"PresenceClientPtr");
	Release(UserInfoClientPtr, u"UserInfoClientPtr");
	Release(MetricsClientPtr, u"MetricsClientPtr");
	Release(TelemetryClientPtr, u"TelemetryClientPtr");
	Release(FriendClientPtr, u"FriendClientPtr");
	Release(SessionsClientPtr, u"SessionsClientPtr");
	Release(ZelkMessagingPtr, u"ZelkMessagingPtr");
	Release(ConnectMessagingPtr, u"ConnectMessagingPtr");
	Release(UIClientPtr, u"UIClientPtr");
	Release(EcomClientPtr, u"EcomClientPtr");
	Release(ConnectClientPtr, u"ConnectClientPtr");
	Release(AuthClientPtr, u"AuthClientPtr");
	Release(SDKConfigClientPtr, u"SDKConfigClientPtr");
	Release(RateLimiterPtr, u"RateLimiterPtr");
	Release(OverlayPtr, u"OverlayPtr");
	Release(AnalyticsClientPtr, u"AnalyticsClientPtr");

	OptionsCopy.reset();
	SubscriptionBroker.Reset();
	if (TaskManager)
	{
		TaskManager->Stop();
		if (TickDepth > 0)
		{
			TaskManagerStoppedInTick = std::move(TaskManager);
		}
		TaskManager.reset();
	}
	// Tasks freed above may have retired their requests; nothing ticks any more to free them.
	{
		const TArray<TStrongPtr<IHttpRequest>> Freed = std::move(RetiredRequests);
		RetiredRequests.Reset();
	}
	RetryManager.Reset();
	PlatformCrypto.reset();
	PlatformName = FString();
	UserAgent = FString();
}

double FZelkGamesPlatform::Now() const
{
	return Clock ? Clock() : MonotonicSeconds();
}

void FZelkGamesPlatform::SetClock(FSecondsClock InClock)
{
	Clock = InClock;
	LastTickTime = Now();
	if (TaskManager)
	{
		TaskManager->Clock = InClock;
	}
}

void FZelkGamesPlatform::Tick()
{
	// The game may release the platform from a callback this tick runs: the platform then goes
	// when the tick has unwound, not under it.
	const TStrongPtr<FZelkGamesPlatform> Pinned = Self.Acquire();
	FTraceScope Scope("Zelk::Farlink::FZelkGamesPlatform::Tick");
	++TickDepth;
	if (ApplicationStatus == QNV_AS_Foreground)
	{
		// The cached UTC clock: a calendar conversion every tick would cost more than the rest of an
		// idle tick.
		LastForegroundTime = CachedUtcNowTicks();
	}
	const double TickTime = Now();
	const float Delta = static_cast<float>(TickTime - LastTickTime);
	if (Delta > 3.0f)
	{
		QNV_LOG(LogQNV, Verbose, u"Large tick time detected %0.4f", static_cast<double>(Delta));
	}
	LastTickTime = TickTime;
	if (TaskManager)
	{
		TaskManager->Tick(Delta);
	}
	{
		FTraceScope ComponentsScope("Zelk::Farlink::FZelkGamesPlatform::TickComponents");
		// By index: a component's tick may add a component (the P2P getter) or the array may be
		// emptied by a release from inside it (Shutdown then keeps the ticking components alive).
		// One slot of the ticking stack serves the whole walk: it names the component whose tick
		// runs (a nested walk takes the slot above it). A push and a pop per component cost as
		// much as the idle components' ticks.
		const int32 Slot = TickingComponents.Num();
		TickingComponents.Add(nullptr);
		for (int32 Index = 0; Index < Components.Num(); ++Index)
		{
			IComponent* const Component = Components[Index].Get();
			TickingComponents[Slot] = Component;
			Component->Tick(Delta);
		}
		TickingComponents.RemoveAt(Slot, 1, /*bAllowShrinking=*/false);
		if (TickingComponents.IsEmpty() && !ComponentsPinnedByShutdown.IsEmpty())
		{
			const TArray<TStrongPtr<IComponent>> Released = std::move(ComponentsPinnedByShutdown);
		}
	}
	{
		FTraceScope TickerScope("Zelk::Farlink::FZelkGamesPlatform::TickCoreTicker");
		if (FCoreTicker* Ticker = FCoreTicker::GetCoreTicker())
		{
			Ticker->Tick(Delta);
		}
	}
	{
		FTraceScope RetryScope("Zelk::Farlink::FZelkGamesPlatform::TickUpdateHttpRetryManager");
		if (RetryManager && ApplicationStatus != QNV_AS_BackgroundSuspended && NetworkStatus == QNV_NS_Online)
		{
			RetryManager->Update();
		}
		FreeRetiredRequests();
	}
	{
		FTraceScope LogScope("Zelk::Farlink::FZelkGamesPlatform::TickFlushThreadedLogs");
		FOutputDeviceHub::Get().FlushThreadedLogs();
		FOutputDeviceHub::Get().Flush();
	}
	IncrementPlatformTickCounter();
	if (--TickDepth == 0 && TaskManagerStoppedInTick)
	{
		TaskManagerStoppedInTick.reset();
	}
}

void* FZelkGamesPlatform::GetP2PInterface()
{
	if (bInitialized && !P2PClientPtr.HasValue())
	{
		P2PClientPtr = TStrongPtr<IComponent>();
		const TStrongPtr<IPlatformInterface> Platform = AsShared();
		TStrongPtr<IComponent> P2P;
		if (Platform && Factory->CreateP2P(Platform, P2P) && P2P)
		{
			if (P2P->Init(Platform))
			{
				Components.Add(P2P);
				P2PClientPtr.Get() = P2P;
			}
			else
			{
				P2P->Shutdown();
			}
		}
		const TStrongPtr<IComponent>& Created = P2PClientPtr.Get();
		if (Created)
		{
			if (ISDKConfigClient* SdkConfig = dynamic_cast<ISDKConfigClient*>(SDKConfigClientPtr.Get()))
			{
				SdkConfig->RegisterComponent(Created);
				Created->LoadConfig();
			}
			if (const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthClientPtr.Get()))
			{
				for (QNV_ZelkAccountId Account : Auth->GetAccounts())
				{
					const TMaybe<FUserAuthRecord> Record = Auth->FindUserAuthRecord(Account);
					if (Record.HasValue() && Record.Get().LoginStatus == 2)
					{
						Created->OnAuthLoginStatusChanged(Account, 0, 2);
					}
				}
			}
			if (const IConnectComponent* Connect = dynamic_cast<const IConnectComponent*>(ConnectClientPtr.Get()))
			{
				for (QNV_ProductUserId User : Connect->GetProductUsers())
				{
					if (Connect->GetLoginStatus(User) == 2)
					{
						Created->OnConnectLoginStatusChanged(User, 0, 2);
					}
				}
			}
		}
	}
	return P2PClientPtr.HasValue() && P2PClientPtr.Get() ? static_cast<void*>(&P2PClientPtr.Get()) : nullptr;
}

ITaskManager& FZelkGamesPlatform::GetTaskManager()
{
	return TaskManager ? *TaskManager : IdleTaskManager;
}

TMaybe<uint64> FZelkGamesPlatform::FindIntegratedPlatformFor(const FIntegratedPlatformRequest& Source, uint64 Argument)
{
	(void)Source;
	(void)Argument;
	return TMaybe<uint64>();
}

TStrongPtr<IIntegratedPlatform> FZelkGamesPlatform::GetIntegratedPlatform(uint64 IntegratedPlatformId)
{
	(void)IntegratedPlatformId;
	return TStrongPtr<IIntegratedPlatform>();
}

TMaybe<FBaseRTCInitializationOptions> FZelkGamesPlatform::GetRTCOptions() const
{
	return OptionsCopy ? OptionsCopy->RTCOptions : TMaybe<FBaseRTCInitializationOptions>();
}

std::unique_ptr<IExternalModuleSupport> FZelkGamesPlatform::CreateOverlayExternalModule()
{
	std::unique_ptr<IExternalModuleSupport> Module;
	if (!Factory->CreateOverlayModule(AsShared(), Module))
	{
		Module.reset();
	}
	return Module;
}

FString FZelkGamesPlatform::GenerateGuidText() const
{
	return FGlobalId::NewGuid().ToString(EGlobalIdFormat::Base64Url22);
}

double FZelkGamesPlatform::GetTimeSinceInit() const
{
	return bInitialized ? MonotonicSeconds() - InitializationTime : 0.0;
}

TMaybe<FBaseRTCInitializationOptions> FZelkGamesPlatform::MakeRTCInitializationOptions(const QNV_Platform_RTCOptions& Options) const
{
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)", u"QNV_Platform_RTCOptions",
			Options.ApiVersion, 1, 1);
		return TMaybe<FBaseRTCInitializationOptions>();
	}
	return FBaseRTCInitializationOptions();
}

TStrongPtr<FZelkGamesPlatform> CreatePlatform(const QNV_Platform_Options& Options, const FString& ProductName,
	const FString& ProductVersion, int32 CallingLanguage, std::unique_ptr<IComponentFactory> Factory)
{
	TStrongPtr<FZelkGamesPlatform> Platform = MakeStrong<FZelkGamesPlatform>(std::move(Factory));
	Platform->SetSelf(Platform);
	if (!Platform->Init(ProductName, ProductVersion, CallingLanguage, Options))
	{
		Platform->Shutdown();
		return TStrongPtr<FZelkGamesPlatform>();
	}
	return Platform;
}

void ReleasePlatform(TStrongPtr<FZelkGamesPlatform>& Platform)
{
	if (Platform)
	{
		Platform->Shutdown();
	}
	Platform.Reset();
}
} // namespace Zelk::Farlink
