// FZelkGamesPlatform: one platform a game created. It owns every component of the library for
// that platform, the task manager, the HTTP retry manager, the service configuration and the copy
// of its options. It lives in a TStrongPtr block; the game's handle holds the one owning
// reference and the components hold weak ones, so releasing the handle destroys it at once (or, when
// released from a callback its Tick runs, as soon as that Tick has returned).
// Ticking thread only: the game must not call into one platform from two threads at once.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOptions.h"
#include "Platform/SubscriptionBroker.h"
#include "Platform/TaskManager.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_platform.h"

#include <atomic>
#include <memory>

class FEncryptionContextOpenSSL;
class FOnlineRetryManager;

namespace Zelk::Farlink
{
class FZelkGamesPlatform final : public IPlatformInterface
{
public:
	explicit FZelkGamesPlatform(std::unique_ptr<IComponentFactory> InFactory);
	~FZelkGamesPlatform() override;

	FZelkGamesPlatform(const FZelkGamesPlatform&) = delete;
	FZelkGamesPlatform& operator=(const FZelkGamesPlatform&) = delete;

	// Checks and copies the options, then builds the components. False leaves a partial platform
	// that Shutdown takes apart.
	bool Init(const FString& ProductName, const FString& ProductVersion, int32 CallingLanguage, const QNV_Platform_Options& Options);
	// Ends every component in reverse creation order and empties every member; may run more than
	// once.
	void Shutdown();

	void SetSelf(const TStrongPtr<FZelkGamesPlatform>& InSelf) { Self = InSelf; }

	// One pass of the library's main loop: the task manager, the components, the core ticker (where
	// HTTP requests complete), the retry manager (only in the foreground and online) and the log
	// lines other threads buffered.
	void Tick();

	// Made on the first call after Init through the factory, tried once per platform; null when
	// there is none.
	void* GetP2PInterface();

	// The country and locale copy-outs of the C interface.
	QNV_EResult GetActiveCountryCode(QNV_ZelkAccountId AccountId, char* OutBuffer, int32* InOutLength) const;
	QNV_EResult GetActiveLocaleCode(QNV_ZelkAccountId AccountId, char* OutBuffer, int32* InOutLength) const;
	QNV_EResult GetOverrideCountryCode(char* OutBuffer, int32* InOutLength) const;
	QNV_EResult GetOverrideLocaleCode(char* OutBuffer, int32* InOutLength) const;
	QNV_EResult SetOverrideCountryCode(const char* CountryCode);
	QNV_EResult SetOverrideLocaleCode(const char* LocaleCode);

	// The monotonic clock the tick and the shutdown wait read; tests inject theirs.
	void SetClock(FSecondsClock InClock);
	// That clock's seconds (the analytics queues and upload timers read it too).
	double Now() const;

	// The interface handles: the address of the component member, or null when it is empty.
	void* GetMetricsInterface() { return HandleOf(MetricsClientPtr); }
	void* GetAuthInterface() { return HandleOf(AuthClientPtr); }
	void* GetConnectInterface() { return HandleOf(ConnectClientPtr); }
	void* GetEcomInterface() { return HandleOf(EcomClientPtr); }
	void* GetUIInterface() { return HandleOf(UIClientPtr); }
	void* GetFriendsInterface() { return HandleOf(FriendClientPtr); }
	void* GetPresenceInterface() { return HandleOf(PresenceClientPtr); }
	void* GetSessionsInterface() { return HandleOf(SessionsClientPtr); }
	void* GetLobbyInterface() { return HandleOf(LobbyClientPtr); }
	void* GetUserInfoInterface() { return HandleOf(UserInfoClientPtr); }
	void* GetRTCInterface() { return HandleOf(RTCClientPtr); }
	void* GetRTCAdminInterface() { return HandleOf(RTCAdminClientPtr); }
	void* GetPlayerDataStorageInterface() { return HandleOf(PlayerDataStorageClientPtr); }
	void* GetTitleStorageInterface() { return HandleOf(TitleStorageClientPtr); }
	void* GetAchievementsInterface() { return HandleOf(AchievementsClientPtr); }
	void* GetStatsInterface() { return HandleOf(StatsClientPtr); }
	void* GetLeaderboardsInterface() { return HandleOf(LeaderboardsClientPtr); }
	void* GetModsInterface() { return HandleOf(ModsClientPtr); }
	void* GetProgressionSnapshotInterface() { return HandleOf(ProgressionSnapshotClientPtr); }
	void* GetReportsInterface() { return HandleOf(ReportsClientPtr); }
	void* GetSanctionsInterface() { return HandleOf(SanctionsClientPtr); }
	void* GetPVQInterface() { return HandleOf(PVQClientPtr); }
	void* GetCustomInvitesInterface() { return HandleOf(CustomInvitesClientPtr); }

	// The components in creation order (for tests and the tick).
	const TArray<TStrongPtr<IComponent>>& GetComponents() const { return Components; }
	FTaskManager* GetTaskManagerIfAny() const { return TaskManager.get(); }
	bool IsInitialized() const { return bInitialized; }
	// The copy of the options; null before Init checked them and after Shutdown.
	const FPlatformOptionsCopy* GetOptionsCopy() const { return OptionsCopy.get(); }

	// IPlatformFrame
	ITaskManager& GetTaskManager() override;
	void RetireRequest(TStrongPtr<IHttpRequest>&& Request) override;
	TStrongPtr<IListenerRegistry> GetListenerRegistry() override { return SubscriptionBroker; }
	TMaybe<uint64> FindIntegratedPlatformFor(const FIntegratedPlatformRequest& Source, uint64 Argument) override;
	TStrongPtr<IIntegratedPlatform> GetIntegratedPlatform(uint64 IntegratedPlatformId) override;

	// IPlatformInterface
	TStrongPtr<IHttpRequest> CreateHttpRequest(FStringView ServiceName, FStringView OperationName) override;
	void RecordHttpRetryEvent(const FString& ServiceName, const FString& OperationName) override;
	void RecordHttpCompleteEvent(FStringView ServiceName, FStringView OperationName, int32 HttpStatusCode,
		FStringView StatusText) override;
	FString GetBaseURL(FStringView ServiceName, FStringView OperationName) const override;
	FHttpRequestRetrySettings GetHttpRetrySettings(const FString& ServiceName, const FString& OperationName) const override;
	const FString& GetUserAgent() const override { return UserAgent; }
	TStrongPtr<IPlatformInterface> AsShared() const override { return Self.Acquire(); }
	QNV_EResult GetDesktopCrossplayStatus(const QNV_Platform_GetDesktopCrossplayStatusOptions& Options,
		QNV_Platform_GetDesktopCrossplayStatusInfo& OutInfo) const override;
	QNV_EResult SetApplicationStatus(QNV_EApplicationStatus NewStatus) override;
	QNV_EApplicationStatus GetApplicationStatus() const override { return ApplicationStatus; }
	QNV_EResult SetNetworkStatus(QNV_ENetworkStatus NewStatus) override;
	QNV_ENetworkStatus GetNetworkStatus() const override { return NetworkStatus; }
	bool IsServer() const override { return OptionsCopy && OptionsCopy->bIsServer; }
	bool HasAnyFlags(uint64 Mask) const override { return (GetFlags() & Mask) != 0; }
	bool HasAllFlags(uint64 Mask) const override { return (GetFlags() & Mask) == Mask; }
	uint64 GetFlags() const override { return OptionsCopy ? OptionsCopy->Flags : 0; }
	FString GetBackendEnvironment() const override { return OptionsCopy ? OptionsCopy->BackendEnvironment : FString(); }
	FString GetDefaultBackendEnvironment() const override { return FString(u"Prod"); }
	FString GetClientId() const override { return OptionsCopy ? OptionsCopy->ClientId : FString(); }
	FString GetClientSecret() const override { return OptionsCopy ? OptionsCopy->ClientSecret : FString(); }
	FString GetProductId() const override { return OptionsCopy ? OptionsCopy->ProductId : FString(); }
	FString GetSandboxId() const override { return OptionsCopy ? OptionsCopy->SandboxId : FString(); }
	FString GetDeploymentId() const override;
	FString GetProductName() const override { return OptionsCopy ? OptionsCopy->ProductName : FString(); }
	FString GetProductVersion() const override { return OptionsCopy ? OptionsCopy->ProductVersion : FString(); }
	int32 GetCallingLanguage() const override { return OptionsCopy ? OptionsCopy->CallingLanguage : 0; }
	FString GetPlatformName() const override { return PlatformName; }
	FString GetActiveCountry(QNV_ZelkAccountId AccountId) const override;
	FString GetActiveLocale(QNV_ZelkAccountId AccountId) const override;

	TStrongPtr<IComponent> GetMetrics() const override { return MetricsClientPtr; }
	TStrongPtr<IComponent> GetTelemetry() const override { return TelemetryClientPtr; }
	TStrongPtr<IComponent> GetAuth() const override { return AuthClientPtr; }
	TStrongPtr<IComponent> GetConnect() const override { return ConnectClientPtr; }
	TStrongPtr<IComponent> GetEcom() const override { return EcomClientPtr; }
	TStrongPtr<IComponent> GetUI() const override { return UIClientPtr; }
	TStrongPtr<IComponent> GetFriends() const override { return FriendClientPtr; }
	TStrongPtr<IComponent> GetLobby() const override { return LobbyClientPtr; }
	TStrongPtr<IComponent> GetSessions() const override { return SessionsClientPtr; }
	TStrongPtr<IComponent> GetUserInfo() const override { return UserInfoClientPtr; }
	TStrongPtr<IComponent> GetPresence() const override { return PresenceClientPtr; }
	TStrongPtr<IComponent> GetP2P() const override { return P2PClientPtr.HasValue() ? P2PClientPtr.Get() : TStrongPtr<IComponent>(); }
	TStrongPtr<IComponent> GetRTC() const override { return RTCClientPtr; }
	TStrongPtr<IComponent> GetRTCAdmin() const override { return RTCAdminClientPtr; }
	TStrongPtr<IComponent> GetZelkMessaging() const override { return ZelkMessagingPtr; }
	TStrongPtr<IComponent> GetConnectMessaging() const override { return ConnectMessagingPtr; }
	TStrongPtr<IComponent> GetRateLimiter() const override { return RateLimiterPtr; }
	TStrongPtr<IComponent> GetOverlay() const override { return OverlayPtr; }
	TStrongPtr<IComponent> GetPlayerDataStorage() const override { return PlayerDataStorageClientPtr; }
	TStrongPtr<IComponent> GetTitleStorage() const override { return TitleStorageClientPtr; }
	TStrongPtr<IComponent> GetAnalytics() const override { return AnalyticsClientPtr; }
	const IComponent* PeekConnect() const override { return ConnectClientPtr.Get(); }
	const IComponent* PeekAnalytics() const override { return AnalyticsClientPtr.Get(); }
	TArray<uint8> GetUserEncryptionKey(QNV_ProductUserId UserId) const override;
	const TArray<uint8>& GetEncryptionKey() const override;
	FEncryptionContextOpenSSL* GetPlatformCrypto() override;
	TStrongPtr<IComponent> GetSDKConfig() const override { return SDKConfigClientPtr; }
	TStrongPtr<IComponent> GetAchievements() const override { return AchievementsClientPtr; }
	TStrongPtr<IComponent> GetStats() const override { return StatsClientPtr; }
	TStrongPtr<IComponent> GetLeaderboards() const override { return LeaderboardsClientPtr; }
	TStrongPtr<FSubscriptionBroker> GetSubscriptionBroker() const override { return SubscriptionBroker; }
	const TArray<FInternedName>& GetStoreIdentifiers() const override { return StoreIdentifiers; }
	const TArray<TStrongPtr<IIntegratedPlatform>>& GetIntegratedPlatforms() const override { return IntegratedPlatforms; }
	TMaybe<FInternedName> GetActiveStoreIdentifier() const override;
	FString GetActiveStoreIdentifierName() const override;
	FString GetStoreIdentifierText() const override;
	TArray<FString> GetStoreIdentifierTexts() const override;
	TStrongPtr<IComponent> GetMods() const override { return ModsClientPtr; }
	TStrongPtr<IComponent> GetReports() const override { return ReportsClientPtr; }
	TStrongPtr<IComponent> GetSanctions() const override { return SanctionsClientPtr; }
	TStrongPtr<IComponent> GetProgressionSnapshot() const override { return ProgressionSnapshotClientPtr; }
	TStrongPtr<IComponent> GetPVQ() const override { return PVQClientPtr; }
	TStrongPtr<IComponent> GetCustomInvites() const override { return CustomInvitesClientPtr; }
	TStrongPtr<IComponent> GetSanitizer() const override { return SanitizerClientPtr; }
	IExternalModuleSupport* GetExternalModuleSupport() const override { return ExternalModuleSupport.get(); }
	IFilesystem& GetFilesystem() override { return Filesystem; }
	FString GetCacheDirectory() const override { return OptionsCopy ? OptionsCopy->CacheDirectory : FString(); }
	TMaybe<FBaseRTCInitializationOptions> GetRTCOptions() const override;
	std::unique_ptr<IExternalModuleSupport> CreateOverlayExternalModule() override;
	FString GenerateGuidText() const override;
	TMaybe<FString> GetConnectionId(QNV_ZelkAccountId AccountId) const override;
	bool HasConnectionId(QNV_ZelkAccountId AccountId) const override { return ConnectionIds.Find(AccountId) != nullptr; }
	void SetConnectionId(QNV_ZelkAccountId AccountId, const TMaybe<FString>& ConnectionId) override;
	void BroadcastAccountResult(QNV_ZelkAccountId AccountId, QNV_EResult Result) override { AccountResultListeners.Broadcast(AccountId, Result); }
	FNotificationId AddAccountResultListener(FAccountResult&& Listener) override { return AccountResultListeners.Add(std::move(Listener)); }
	void RemoveAccountResultListener(const FNotificationId& Id) override { AccountResultListeners.Remove(Id); }
	void BroadcastProductUserResult(QNV_ProductUserId UserId, QNV_EResult Result) override { ProductUserResultListeners.Broadcast(UserId, Result); }
	FNotificationId AddProductUserResultListener(FProductUserResult&& Listener) override { return ProductUserResultListeners.Add(std::move(Listener)); }
	void RemoveProductUserResultListener(const FNotificationId& Id) override { ProductUserResultListeners.Remove(Id); }
	bool HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const override;
	bool HasAuthScopes(QNV_ProductUserId UserId, uint32 Scopes) const override;
	double GetTimeSinceInit() const override;
	FNotificationId AddApplicationStatusListener(FApplicationStatusChanged&& Listener) override { return ApplicationStatusListeners.Add(std::move(Listener)); }
	void RemoveApplicationStatusListener(const FNotificationId& Id) override { ApplicationStatusListeners.Remove(Id); }
	FNotificationId AddNetworkStatusListener(FNetworkStatusChanged&& Listener) override { return NetworkStatusListeners.Add(std::move(Listener)); }
	void RemoveNetworkStatusListener(const FNotificationId& Id) override { NetworkStatusListeners.Remove(Id); }
	TMaybe<FBaseRTCInitializationOptions> MakeRTCInitializationOptions(const QNV_Platform_RTCOptions& Options) const override;

	// Where the time away of the application status starts: stamped by the tick while in the
	// foreground.
	void SetLastForegroundTime(int64 UtcTicks) { LastForegroundTime = UtcTicks; }

private:
	struct FBuildStep;

	static void* HandleOf(TStrongPtr<IComponent>& Member) { return Member ? static_cast<void*>(&Member) : nullptr; }

	// Builds and initialises one component into Member; false (after shutting the platform down)
	// when it cannot.
	bool BuildComponent(bool (IComponentFactory::*Create)(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>&),
		TStrongPtr<IComponent>& Member, const TCHAR* MemberName);
	void WireLoginStatus();
	// Whether the module support has a store integration that reports itself active.
	bool HasActiveStoreIntegration() const;
	void IntroduceToSdkConfig();

	TWeakRef<FZelkGamesPlatform> Self;
	TStrongPtr<FOnlineRetryManager> RetryManager;
	TArray<TStrongPtr<IComponent>> Components;
	// The components whose Tick is running, innermost last (a tick may run another platform tick
	// through a release from inside it). A Shutdown that runs inside one of them takes references
	// to them here, so that none is destroyed under its own Tick; the outermost component loop of
	// Tick lets them go. Pinning each component on every tick instead would cost two atomic
	// operations per component per tick.
	TArray<IComponent*> TickingComponents;
	TArray<TStrongPtr<IComponent>> ComponentsPinnedByShutdown;
	// Ticks on the stack. A Shutdown inside one (a release from a completion callback) stops the
	// task manager whose Tick runs that callback and leaves it here, for the outermost Tick to
	// delete once the stack has unwound.
	int32 TickDepth = 0;
	std::unique_ptr<FTaskManager> TaskManagerStoppedInTick;
	// The serving component of a service and the name it was registered under; null when none serves it.
	const TMapPair<FString, TStrongPtr<IHttpComponent>>* FindService(FStringView ServiceName) const;
	// The settings of a registered service, or null.
	const FHttpRequestRetrySettings* FindHttpRetrySettings(FStringView ServiceName) const;
	// Service name (compared ignoring ASCII case) to the component that serves it.
	THashMap<FString, TStrongPtr<IHttpComponent>> ServiceConfigs;
	std::unique_ptr<IComponentFactory> Factory;

	TStrongPtr<IComponent> AuthClientPtr;
	TStrongPtr<IComponent> ConnectClientPtr;
	TStrongPtr<IComponent> ZelkMessagingPtr;
	TStrongPtr<IComponent> ConnectMessagingPtr;
	TStrongPtr<IComponent> EcomClientPtr;
	TStrongPtr<IComponent> UIClientPtr;
	TStrongPtr<IComponent> FriendClientPtr;
	TStrongPtr<IComponent> MetricsClientPtr;
	TStrongPtr<IComponent> TelemetryClientPtr;
	TStrongPtr<IComponent> SessionsClientPtr;
	TStrongPtr<IComponent> LobbyClientPtr;
	TStrongPtr<IComponent> UserInfoClientPtr;
	TStrongPtr<IComponent> PresenceClientPtr;
	// Set once the P2P interface was first asked for.
	TMaybe<TStrongPtr<IComponent>> P2PClientPtr;
	TStrongPtr<IComponent> RTCClientPtr;
	TStrongPtr<IComponent> RTCAdminClientPtr;
	TStrongPtr<IComponent> RateLimiterPtr;
	// This platform has no overlay.
	TStrongPtr<IComponent> OverlayPtr;
	TStrongPtr<IComponent> PlayerDataStorageClientPtr;
	TStrongPtr<IComponent> TitleStorageClientPtr;
	TStrongPtr<IComponent> SDKConfigClientPtr;
	TStrongPtr<IComponent> AnalyticsClientPtr;
	TStrongPtr<IComponent> AchievementsClientPtr;
	TStrongPtr<IComponent> StatsClientPtr;
	TStrongPtr<IComponent> LeaderboardsClientPtr;
	TStrongPtr<FSubscriptionBroker> SubscriptionBroker;
	// No step of creation fills it: the mods interface is null on this platform.
	TStrongPtr<IComponent> ModsClientPtr;
	TStrongPtr<IComponent> ReportsClientPtr;
	TStrongPtr<IComponent> SanctionsClientPtr;
	TStrongPtr<IComponent> ProgressionSnapshotClientPtr;
	TStrongPtr<IComponent> PVQClientPtr;
	TStrongPtr<IComponent> CustomInvitesClientPtr;
	TStrongPtr<IComponent> SanitizerClientPtr;

	// Always empty on this platform.
	TArray<TStrongPtr<IIntegratedPlatform>> IntegratedPlatforms;
	TArray<FInternedName> StoreIdentifiers;
	std::unique_ptr<FPlatformOptionsCopy> OptionsCopy;
	std::unique_ptr<FTaskManager> TaskManager;
	// What GetTaskManager answers outside Init .. Shutdown, when posting may come from any thread:
	// its queues are never drained, so what lands there is dropped with the platform, as tasks
	// pending at shutdown are.
	FTaskManager IdleTaskManager;
	double LastTickTime;
	FNotificationId AuthLoginStatusId = 0;
	FNotificationId ConnectLoginStatusId = 0;
	FNotifyRegistry<QNV_ZelkAccountId, QNV_EResult> AccountResultListeners;
	FNotifyRegistry<QNV_ProductUserId, QNV_EResult> ProductUserResultListeners;
	FString PlatformName;
	FString UserAgent;
	std::unique_ptr<FEncryptionContextOpenSSL> PlatformCrypto;
	std::unique_ptr<IExternalModuleSupport> ExternalModuleSupport;
	FDefaultFilesystem Filesystem;
	// Account id (by handle) to its messaging connection id.
	THashMap<QNV_ZelkAccountId, FString> ConnectionIds;
	bool bInitialized = false;
	double InitializationTime = 0.0;
	QNV_EApplicationStatus ApplicationStatus = QNV_AS_Foreground;
	QNV_ENetworkStatus NetworkStatus = QNV_NS_Online;
	FNotifyRegistry<QNV_EApplicationStatus, QNV_EApplicationStatus, double> ApplicationStatusListeners;
	FNotifyRegistry<QNV_ENetworkStatus, QNV_ENetworkStatus> NetworkStatusListeners;
	int64 LastForegroundTime = 0;
	FSecondsClock Clock = nullptr;
	// The HTTP-complete event's name and its four attributes, named once: the event goes out for
	// every backend request and only the values change. While one event is out they are taken, so
	// an event recorded meanwhile (from inside the analytics component, or another thread) builds
	// its own.
	FString CompleteEventName;
	TArray<FEventAttribute> CompleteEventAttributes;
	std::atomic<bool> bCompleteEventTaken{false};
	// The analytics component's interface, cast again only when the component changes; read only
	// by the holder of bCompleteEventTaken.
	TComponentCast<IAnalyticsComponent> CompleteEventAnalyticsCast;
	// Requests that finished tasks let go of (RetireRequest), and how many ticks have passed since
	// the oldest came; see FreeRetiredRequests.
	TArray<TStrongPtr<IHttpRequest>> RetiredRequests;
	TArray<TStrongPtr<IHttpRequest>> SpareRetiredRequests;
	int32 RetiredRequestsTicks = 0;
	void FreeRetiredRequests();
};

// QNV_Platform_Create behind its check of the library's state: a new platform built by Factory,
// or an empty pointer.
TStrongPtr<FZelkGamesPlatform> CreatePlatform(const QNV_Platform_Options& Options, const FString& ProductName,
	const FString& ProductVersion, int32 CallingLanguage, std::unique_ptr<IComponentFactory> Factory);

// What QNV_Platform_Create builds its platform's factory with; null restores the default factory.
// For tests that drive platforms through the C interface with fake components.
using FComponentFactoryMaker = std::unique_ptr<IComponentFactory> (*)();
void SetComponentFactoryMaker(FComponentFactoryMaker Maker);
// The platform behind a handle of QNV_Platform_Create (for tests); empty for null.
TStrongPtr<FZelkGamesPlatform> PlatformFromHandle(QNV_HPlatform Handle);

// The internal event the platform publishes when the override locale changes.
struct FOverrideLocaleChanged
{
	FString LocaleCode;
};

// QNV_Platform_Release behind its null check.
void ReleasePlatform(TStrongPtr<FZelkGamesPlatform>& Platform);
} // namespace Zelk::Farlink
