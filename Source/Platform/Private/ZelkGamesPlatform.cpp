#include "Platform/ZelkGamesPlatform.h"

#include "EncryptionContextOpenSSL.h"
#include "Linux/PlatformTexts.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"
#include "Misc/SdkClock.h"
#include "Misc/SdkVersion.h"
#include "Misc/Timespan.h"
#include "Misc/TraceScope.h"
#include "Modules/ModuleManager.h"
#include "OnlineRetryManager.h"
#include "Platform/IntegratedPlatformOptionsContainer.h"

#include <cfloat>
#include <cstring>
#include <limits>

namespace Zelk::Farlink
{
namespace
{
constexpr double TicksPerSecond = 10000000.0;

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

FZelkGamesPlatform::~FZelkGamesPlatform() = default;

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

	bInitialized = true;
	InitializationTime = MonotonicSeconds();
	LastTickTime = InitializationTime;
	return true;
}

void FZelkGamesPlatform::WireLoginStatus()
{
	const TWeakRef<FZelkGamesPlatform> WeakSelf = Self;
	if (IAuthComponent* Auth = dynamic_cast<IAuthComponent*>(AuthClientPtr.Get()))
	{
		AuthLoginStatusId = Auth->AddLoginStatusNotify(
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
		ConnectLoginStatusId = Connect->AddLoginStatusNotify(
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
	for (const TStrongPtr<IComponent>& Component : Components)
	{
		Component->PreShutdown();
	}
	// Pending tasks are waited for once the platform ticks them; until then there are none.

	if (TaskManager && TaskManager->NetworkStatusSubscription != 0)
	{
		RemoveNetworkStatusListener(TaskManager->NetworkStatusSubscription);
		TaskManager->NetworkStatusSubscription = 0;
	}
	if (IAuthComponent* Auth = dynamic_cast<IAuthComponent*>(AuthClientPtr.Get()); Auth && AuthLoginStatusId != 0)
	{
		Auth->RemoveLoginStatusNotify(AuthLoginStatusId);
		AuthLoginStatusId = 0;
	}
	if (IConnectComponent* Connect = dynamic_cast<IConnectComponent*>(ConnectClientPtr.Get()); Connect && ConnectLoginStatusId != 0)
	{
		Connect->RemoveLoginStatusNotify(ConnectLoginStatusId);
		ConnectLoginStatusId = 0;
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
	TaskManager.reset();
	RetryManager.Reset();
	PlatformCrypto.reset();
	PlatformName = FString();
	UserAgent = FString();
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

FString FZelkGamesPlatform::GetBaseURL(const FString& ServiceName, const FString& OperationName) const
{
	(void)OperationName;
	if (const TStrongPtr<IHttpComponent>* Component = ServiceConfigs.Find(ServiceName))
	{
		return (*Component)->GetBaseURL(ServiceName);
	}
	QNV_LOG(LogQNV, Warning, u"ZelkGamesPlatform::GetBaseURL(%s) service name not found.", *ServiceName);
	return FString(u"NOT YET IMPLEMENTED");
}

FHttpRequestRetrySettings FZelkGamesPlatform::GetHttpRetrySettings(const FString& ServiceName, const FString& OperationName) const
{
	(void)OperationName;
	if (const TStrongPtr<IHttpComponent>* Component = ServiceConfigs.Find(ServiceName))
	{
		return (*Component)->GetHttpRetrySettings();
	}
	return FHttpRequestRetrySettings();
}

QNV_EResult FZelkGamesPlatform::GetDesktopCrossplayStatus(const QNV_Platform_GetDesktopCrossplayStatusOptions& Options,
	QNV_Platform_GetDesktopCrossplayStatusInfo& OutInfo) const
{
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_Platform_GetDesktopCrossplayStatus", Options.ApiVersion, 1, 1);
		return QNV_IncompatibleVersion;
	}
	std::memset(&OutInfo, 0, sizeof(OutInfo));
	return QNV_NotImplemented;
}

QNV_EResult FZelkGamesPlatform::SetApplicationStatus(QNV_EApplicationStatus NewStatus)
{
	if (static_cast<uint32>(NewStatus) > 3)
	{
		return QNV_InvalidParameters;
	}
	const QNV_EApplicationStatus Previous = ApplicationStatus;
	ApplicationStatus = NewStatus;
	double SecondsAway = 0.0;
	if (NewStatus == QNV_AS_Foreground)
	{
		const int64 TicksAway = UtcNowTicks() - LastForegroundTime;
		SecondsAway = static_cast<double>(TicksAway) / TicksPerSecond;
		QNV_LOG(LogQNV, Verbose,
			u"SetApplicationStatus [Foreground] - OldStatus: %u, NewStatus: %u, Elapsed Time: %s, Elapsed Secs: %.4f",
			static_cast<uint32>(Previous), static_cast<uint32>(NewStatus), *TimespanToString(TicksAway), SecondsAway);
	}
	else
	{
		QNV_LOG(LogQNV, Verbose, u"SetApplicationStatus [Background] - OldStatus: %u, NewStatus: %u, Current Time: %s",
			static_cast<uint32>(Previous), static_cast<uint32>(NewStatus), *FCalendarTime(LastForegroundTime).ToString(u"%Y.%m.%d-%H.%M.%S"));
	}
	ApplicationStatusListeners.Broadcast(Previous, NewStatus, SecondsAway);
	return QNV_Success;
}

QNV_EResult FZelkGamesPlatform::SetNetworkStatus(QNV_ENetworkStatus NewStatus)
{
	if (static_cast<uint32>(NewStatus) > 2)
	{
		return QNV_InvalidParameters;
	}
	const QNV_ENetworkStatus Previous = NetworkStatus;
	NetworkStatus = NewStatus;
	QNV_LOG(LogQNV, Verbose, u"SetNetworkStatus - OldStatus: %u, NewStatus: %u", static_cast<uint32>(Previous), static_cast<uint32>(NewStatus));
	NetworkStatusListeners.Broadcast(Previous, NewStatus);
	return QNV_Success;
}

FString FZelkGamesPlatform::GetDeploymentId() const
{
	return OptionsCopy && OptionsCopy->DeploymentId.HasValue() ? OptionsCopy->DeploymentId.Get() : FString();
}

FString FZelkGamesPlatform::GetActiveCountry(QNV_ZelkAccountId AccountId) const
{
	(void)AccountId;
	// The accounts' own countries come with the Auth component's user records.
	return OptionsCopy ? OptionsCopy->OverrideCountryCode : FString();
}

FString FZelkGamesPlatform::GetActiveLocale(QNV_ZelkAccountId AccountId) const
{
	(void)AccountId;
	return OptionsCopy ? OptionsCopy->OverrideLocaleCode : FString();
}

TArray<uint8> FZelkGamesPlatform::GetUserEncryptionKey(QNV_ProductUserId UserId) const
{
	TArray<uint8> Key = GetEncryptionKey();
	const FString Text = ProductUserIdToString(UserId);
	for (int32 Index = 0; Index < Key.Num() && Index < Text.Len(); ++Index)
	{
		Key[Index] = static_cast<uint8>(Key[Index] ^ static_cast<uint8>(Text[Index] & 0xFF));
	}
	return Key;
}

const TArray<uint8>& FZelkGamesPlatform::GetEncryptionKey() const
{
	static const TArray<uint8> NoKey;
	return OptionsCopy ? OptionsCopy->EncryptionKey : NoKey;
}

FEncryptionContextOpenSSL* FZelkGamesPlatform::GetPlatformCrypto()
{
	if (!PlatformCrypto)
	{
		const FInternedName Module = FInternedName::FromAnsi("PlatformCrypto");
		FModuleManager& Modules = FModuleManager::Get();
		if (!Modules.HasLoadedModule(Module))
		{
			EModuleLoadResult Reason = EModuleLoadResult::Loaded;
			if (!Modules.LoadModuleWithReason(Module, Reason))
			{
				return nullptr;
			}
		}
		PlatformCrypto = std::make_unique<FEncryptionContextOpenSSL>();
	}
	return PlatformCrypto.get();
}

TMaybe<FInternedName> FZelkGamesPlatform::GetActiveStoreIdentifier() const
{
	return StoreIdentifiers.IsEmpty() ? TMaybe<FInternedName>() : TMaybe<FInternedName>(StoreIdentifiers[0]);
}

FString FZelkGamesPlatform::GetActiveStoreIdentifierName() const
{
	return StoreIdentifiers.IsEmpty() ? FInternedName().ToString() : StoreIdentifiers[0].ToString();
}

bool FZelkGamesPlatform::HasActiveStoreIntegration() const
{
	const IStoreIntegration* Store = ExternalModuleSupport ? ExternalModuleSupport->GetStoreIntegration() : nullptr;
	return Store && Store->IsActive();
}

FString FZelkGamesPlatform::GetStoreIdentifierText() const
{
	if (!StoreIdentifiers.IsEmpty())
	{
		return StoreIdentifiers[0].ToString();
	}
	if (HasActiveStoreIntegration())
	{
		return FString(u"TWF");
	}
	return FString(u"UNKNOWN");
}

TArray<FString> FZelkGamesPlatform::GetStoreIdentifierTexts() const
{
	TArray<FString> Texts;
	for (const FInternedName& Identifier : StoreIdentifiers)
	{
		Texts.Add(Identifier.ToString());
	}
	if (Texts.IsEmpty() && HasActiveStoreIntegration())
	{
		Texts.Add(FString(u"TWF"));
	}
	return Texts;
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

TMaybe<FString> FZelkGamesPlatform::GetConnectionId(QNV_ZelkAccountId AccountId) const
{
	const FString* Found = ConnectionIds.Find(AccountId);
	return Found ? TMaybe<FString>(*Found) : TMaybe<FString>();
}

void FZelkGamesPlatform::SetConnectionId(QNV_ZelkAccountId AccountId, const TMaybe<FString>& ConnectionId)
{
	if (ConnectionId.HasValue())
	{
		ConnectionIds.Put(AccountId, ConnectionId.Get());
	}
	else
	{
		ConnectionIds.Remove(AccountId);
	}
}

bool FZelkGamesPlatform::HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const
{
	const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthClientPtr.Get());
	return Auth && Auth->HasAuthScopes(AccountId, Scopes);
}

bool FZelkGamesPlatform::HasAuthScopes(QNV_ProductUserId UserId, uint32 Scopes) const
{
	(void)UserId;
	// Product users are linked to accounts once Connect logs them in; no one is linked yet.
	return HasAuthScopes(QNV_ZelkAccountId(), Scopes);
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
