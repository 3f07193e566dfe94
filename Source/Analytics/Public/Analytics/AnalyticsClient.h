// FAnalyticsClient ("SDKAnalytics"): the platform component through which every part of the
// library reports analytics events. It is the first component the platform builds and so the last
// shut down. It owns two upload routes, each with at most one event provider (EtAnalyticsProvider.h):
// route 0 uploads anonymously, route 1 with the client's access token from Connect. While a route
// has no provider, or the application is suspended or offline, its events wait in the route's
// queue (an expiring event is dropped once it waited 300 s, and counted in the route's next
// "SessionStart"). It also keeps the analytics sinks of the components (usage metrics), ticks
// them, hands them their configuration and flushes them at shutdown.
//
// The configuration load (section "SDKAnalytics") sets the phase, the disabled events and the user
// id and creates, reconfigures or replaces the route providers; it runs at Init, on LoadConfig,
// when the client token changes and when the client becomes suspended or resumes.
//
// Owned by the platform; holds the platform weakly, its providers and sinks strongly. Ticking
// thread only; queue times and upload timers read the platform's clock.
#pragma once

#include "Analytics/EventAttribute.h"
#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "EtProviderConfig.h"
#include "Platform/ComponentFactory.h"
#include "Platform/NotifyRegistry.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

class FEtAnalyticsProvider;

namespace Zelk::Farlink
{
enum class EAnalyticsDevPhase : int32
{
	Permissive = 0,
	Dev = 1,
	Release = 2,
	Disabled = 3,
};

struct FQueuedAnalyticsEvent
{
	double Timestamp = 0.0;
	FString EventName;
	TArray<FEventAttribute> Attributes;
	bool bCanExpire = true;
	uint8 Route = 0;
};

struct FAnalyticsRoute
{
	TStrongPtr<FEtAnalyticsProvider> Provider;
	bool bReady = false;
	TArray<FQueuedAnalyticsEvent> Queue;
	uint32 NumDroppedEvents = 0;
};

class FAnalyticsClient final : public IAnalyticsComponent
{
public:
	enum class EState : uint8
	{
		Created = 0,
		Initialized = 1,
		Finalized = 2,
		PreShutdown = 3,
		ShutDown = 4,
	};

	static constexpr double MaxQueuedSeconds = 300.0;

	FAnalyticsClient();
	~FAnalyticsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// The SDK configuration applied a document: the load again.
	void LoadConfig() override { ApplyConfiguration(); }
	FString GetName() const override { return FString(u"SDKAnalytics"); }

	bool IsPhaseEnabled(int32 Phase) const override;
	bool IsEventEnabled(const FString& EventName) const override;
	void RecordEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, int32 Routes) override;
	// Also hands the sink the configuration at once when the client is past its construction.
	void RegisterProvider(int32 TypeId, TStrongPtr<FAnalyticsSinkBase> Sink) override;

	// Drops expiring events that waited MaxAgeSeconds or more, route 0 then route 1.
	void PruneQueues(double MaxAgeSeconds);
	// The configuration load.
	void ApplyConfiguration();
	// "<BaseAppId>[.Internal].Phase<...>.ReleaseBuild".
	FString BuildAppId(const FString& SectionName) const;
	// The SDK's version text and " - %VERSION%".
	static FString GetAppVersion();
	// Empty unless "RequireUserId": "<machine id>|<account id>|||".
	FString BuildUserId(const FString& SectionName, QNV_ZelkAccountId AccountId) const;
	// The text of "DevPhase" as a phase (2 for an empty or unreadable text).
	static int32 ParseDevPhase(const FString& Text);
	// Whether the internal-build marker file ("QNVInternalBuild" in the engine directory) exists;
	// looked up once per process.
	static bool IsInternalBuild();

	EState GetState() const { return State; }
	int32 GetDevPhase() const { return DevPhase; }
	const FString& GetUserID() const { return UserID; }
	const FAnalyticsRoute& GetRoute(int32 Index) const { return Routes[Index]; }
	bool IsSuspended() const { return bSuspended; }
	const TMaybe<FString>& GetAuthorization() const { return Authorization; }

private:
	void RecordToRoute(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, uint8 Route);
	void DrainQueue(uint8 Route);
	void FinalizeInit();
	void OnClientAuthResult(QNV_EResult Result);
	void OnStatusChanged();
	bool ComputeSuspended() const;
	TStrongPtr<FEtAnalyticsProvider> CreateRouteProvider(const FEtProviderConfig& Config) const;
	void StartRoute(uint8 Route, const FEtProviderConfig& Config);
	double Now() const;

	TWeakRef<FAnalyticsClient> WeakSelf;
	int32 DevPhase = static_cast<int32>(EAnalyticsDevPhase::Release);
	FString AppEnvironment;
	FString UserID;
	QNV_ZelkAccountId CurrentAccount = nullptr;
	THashSet<FString> DisabledEvents;
	bool bRequireUserId = false;
	TMaybe<FString> Authorization;
	FNotificationId ClientTokenNotifyId = 0;
	FAnalyticsRoute Routes[2];
	EState State = EState::Created;
	bool bSuspended = false;
	int32 ApplicationStatus = 3;
	int32 NetworkStatus = 0;
	FNotificationId NetworkStatusNotifyId = 0;
	FNotificationId ApplicationStatusNotifyId = 0;
};
} // namespace Zelk::Farlink
