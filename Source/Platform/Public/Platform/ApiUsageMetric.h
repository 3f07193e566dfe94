// Usage metrics of the components' APIs. Every owner below (a component, or a message handler of
// one) has one provider, FApiUsageMetric, registered with the platform's analytics component under
// a type id of its own on the first outcome it records. The provider counts outcomes per
// (ComponentName, ApiName), compared without regard to ASCII case, and at the end of each counting
// window ("RecordRate" of "SDKAnalytics.UsageMetric", 60 seconds) hands one "UsageMetric" event per
// pair to the analytics component. Nothing is counted while the analytics phase is the disabled
// one. Everything here runs on the ticking thread, but for the one-time type ids.
#pragma once

#include "Analytics/AnalyticsSinkBase.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class IAnalyticsComponent;
class IComponent;

// An outcome; a value outside 0 to 4 counts as a failure.
enum class EApiUsageKind : uint8
{
	Success = 0,
	Failure = 1,
	InvalidUsage = 2,
	Throttled = 3,
	Retry = 4,
};

// Who records: each has its own provider, type id, window and routes.
enum class EApiUsageOwner : uint8
{
	Achievements,
	AchievementsUnlockedMessages,
	Auth,
	SDKConfig,
	Connect,
	CustomInviteMessages,
	CustomInvites,
	Ecom,
	Friends,
	PVQ,
	Leaderboards,
	Lobby,
	Metrics,
	P2P,
	ZelkConnectMessaging,
	StompMessaging,
	PlayerDataStorage,
	Presence,
	ProgressionSnapshot,
	Reports,
	RTCAdmin,
	RTC,
	Sanctions,
	Sessions,
	SessionInviteMessages,
	Stats,
	Telemetry,
	TitleStorage,
	UI,
	UserInfo,
	Count
};

// The owner's component (the owners of one component share its attribute sink) and the routes of
// its events.
struct FApiUsageOwnerRow
{
	const TCHAR* ComponentName;
	EAnalyticsRoute Routes;
};
const FApiUsageOwnerRow& GetApiUsageOwnerRow(EApiUsageOwner Owner);

struct FApiUsageCounts
{
	uint32 SuccessCount = 0;
	uint32 FailureCount = 0;
	uint32 InvalidUsageCount = 0;
	uint32 ThrottledCount = 0;
	uint32 RetryCount = 0;
};

// The attributes every event provider of one component adds (none in this library); registered
// under a type id of the component's, neither ticked nor configured.
class FComponentAttributeSink final : public FAnalyticsSinkBase
{
};

// The base of the event providers of one component: they share the component's attribute sink.
class FComponentAnalyticsSink : public FAnalyticsSinkBase
{
public:
	int32 GetAttributeCount() const override;
	// The shared sink's attributes, then the provider's own.
	void AppendAttributes(TArray<FEventAttribute>& Out) const override;

protected:
	// Gets or makes the component's attribute sink in the platform's analytics component.
	void AttachAttributeSink(const TStrongPtr<IPlatformInterface>& InPlatform, const TCHAR* ComponentName);

	TStrongPtr<FAnalyticsSinkBase> SharedAttributes;
};

class FApiUsageMetric final : public FComponentAnalyticsSink
{
public:
	explicit FApiUsageMetric(EApiUsageOwner InOwner);

	// The owner's provider in the platform's analytics component, made and registered on first
	// use; null without an analytics component.
	static TStrongPtr<FApiUsageMetric> GetOrCreate(const TStrongPtr<IPlatformInterface>& InPlatform, EApiUsageOwner Owner);
	// The owner's provider type id, taken on first use.
	static int32 GetTypeId(EApiUsageOwner Owner);
	// The owner's provider when it exists; null otherwise (a reader's lookup: makes nothing).
	static TStrongPtr<FApiUsageMetric> Find(const TStrongPtr<IPlatformInterface>& InPlatform, EApiUsageOwner Owner);
	// The same in a given analytics component; the provider lives as long as that component.
	static const FApiUsageMetric* FindIn(const IAnalyticsComponent* Analytics, EApiUsageOwner Owner);

	// Counts one outcome of the pair; in immediate mode the counts leave at once.
	void AddUsage(FString ComponentName, FString ApiName, EApiUsageKind Kind);
	// The pair's counters, made on first use. They stay where they are until the next new pair or
	// the window's end; Generation changes then.
	FApiUsageCounts& FindOrAddCounts(FString ComponentName, FString ApiName);
	uint32 GetGeneration() const { return Generation; }
	// How many outcomes of the kind the pair had in the open window.
	uint32 Count(const FString& ComponentName, const FString& ApiName, EApiUsageKind Kind) const;
	float GetRecordRate() const { return RecordRate; }
	bool IsFlushingImmediately() const { return bFlushImmediately; }

	const FString& GetName() const override { return EventName; }
	bool IsTickable() const override { return true; }
	// Closes the window when it has lasted RecordRate (or at once in immediate mode, or with
	// "ANALYTICSDISABLECACHING"): one event per pair.
	void Tick(float DeltaSeconds) override;
	// Immediate mode from now on, and the open window leaves.
	void Flush() override;
	bool WantsConfig() const override { return true; }
	EAnalyticsRoute GetRoutes() const override;
	// "RecordRate" of SectionName + ".UsageMetric"; an absent key keeps the rate.
	void LoadConfig(const FString& SectionName) override;
	int32 GetAttributeCount() const override;
	void Initialize(const TStrongPtr<IPlatformFrame>& InPlatform) override;

private:
	EApiUsageOwner Owner;
	FString EventName;
	float RecordRate = 60.0f;
	float WindowSeconds = 0.0f;
	bool bFlushImmediately = false;
	uint32 Generation = 0;
	THashMap<FStringPair, FApiUsageCounts> Counts;
};

// One API of one owner as a hot path records it: the counters are found by name on the first
// record and kept while the provider's generation holds, so later records add to them without
// building or hashing a name; the analytics component's interface is resolved once per component,
// not cast on every record. Ticking thread only.
class FApiUsageCounter
{
public:
	// Both names must outlive the counter (literals).
	FApiUsageCounter(EApiUsageOwner InOwner, const TCHAR* InComponentName, const TCHAR* InApiName)
		: Owner(InOwner)
		, ComponentName(InComponentName)
		, ApiName(InApiName)
	{
	}

	// As RecordApiUsageWithPlatform and RecordApiUsageForResult. The platform may be given as the
	// caller sees it, without a reference (null for none): one is taken only when the provider has
	// to be found again.
	void Record(const IPlatformInterface* Platform, EApiUsageKind Kind);
	void RecordForResult(const IPlatformInterface* Platform, QNV_EResult Result);
	void Record(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageKind Kind) { Record(Platform.Get(), Kind); }
	void RecordForResult(const TStrongPtr<IPlatformInterface>& Platform, QNV_EResult Result) { RecordForResult(Platform.Get(), Result); }

private:
	EApiUsageOwner Owner;
	const TCHAR* ComponentName;
	const TCHAR* ApiName;
	TStrongPtr<FApiUsageMetric> Metric;
	uint32 Generation = 0;
	FApiUsageCounts* Counts = nullptr;
	// The owner's provider type id, taken once (it never changes).
	int32 TypeId = -1;
	// The platform's analytics component as last seen, and its analytics interface (null when it
	// has none). Held weakly: its block stays, so no later component can be taken for it.
	TWeakRef<IComponent> AnalyticsRef;
	const IComponent* AnalyticsSeen = nullptr;
	IAnalyticsComponent* Analytics = nullptr;
};

// Counts one outcome of (ComponentName, ApiName) in the owner's provider when the analytics phase
// allows it; nothing without a platform or an analytics component. RecordApiUsage takes the
// platform weakly and does nothing when it is gone.
void RecordApiUsage(const TWeakRef<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName, FString ApiName,
	EApiUsageKind Kind);
void RecordApiUsageWithPlatform(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName,
	FString ApiName, EApiUsageKind Kind);

// The one mapping of a finished call's result to its outcome, recorded as above: 0 as success; 10,
// 13 and 34 as invalid usage; 8 as throttled; 19 as retry; 1020 and 1060 not at all (a login still
// running); every other code as failure.
void RecordApiUsageForResult(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName,
	FString ApiName, QNV_EResult Result);
// False for the results that are no outcome.
bool ApiUsageKindOf(QNV_EResult Result, EApiUsageKind& OutKind);
} // namespace Zelk::Farlink
