// Usage metrics of the components' APIs: per component, counters keyed by API name, one per kind of
// outcome. The analytics component keeps one FApiUsageMetric per component that records, made on
// first use; nothing is counted while it does not want usage metrics. Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

enum class EApiUsageKind : uint8
{
	Success = 0,
	Failure = 1,
	InvalidUsage = 2,
	Throttled = 3,
	Retry = 4,
};

class FApiUsageMetric
{
public:
	static constexpr int32 NumKinds = 5;
	// What the provider reports under, and how often (seconds).
	static constexpr const TCHAR* EventName = u"UsageMetric";
	static constexpr double DefaultRecordRateSeconds = 60.0;

	struct FCounts
	{
		uint32 ByKind[NumKinds] = {};
	};

	explicit FApiUsageMetric(const FString& InComponentName)
		: ComponentName(InComponentName)
	{
	}

	void Record(const FString& ApiName, EApiUsageKind Kind);
	// The API's counters, made on first use; they stay at their address as long as the metric
	// lives, so a caller may keep them (FApiUsageCounter).
	FCounts& FindOrAddCounts(const FString& ApiName);
	// How many outcomes of the kind the API had; 0 for an API never recorded.
	uint32 Count(const FString& ApiName, EApiUsageKind Kind) const;
	const FString& GetComponentName() const { return ComponentName; }
	const THashMap<FString, TStrongPtr<FCounts>>& GetCounts() const { return Counts; }

private:
	FString ComponentName;
	THashMap<FString, TStrongPtr<FCounts>> Counts;
};

// One API of one component as a hot path records it: the counters are found by name on the first
// record and kept, so later records add to them without building or hashing a name. They are found
// again only when the platform's analytics component is another one. Ticking thread only.
class FApiUsageCounter
{
public:
	// Both names must outlive the counter (literals).
	FApiUsageCounter(const TCHAR* InComponentName, const TCHAR* InApiName)
		: ComponentName(InComponentName)
		, ApiName(InApiName)
	{
	}

	// As RecordApiUsageWithPlatform and RecordApiUsageForResult.
	void Record(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageKind Kind);
	void RecordForResult(const TStrongPtr<IPlatformInterface>& Platform, QNV_EResult Result);

private:
	const TCHAR* ComponentName;
	const TCHAR* ApiName;
	// The analytics component the counters were found with (compared only, never followed), and
	// the metric that owns them, kept alive with them.
	const void* FoundWith = nullptr;
	TStrongPtr<FApiUsageMetric> Metric;
	FApiUsageMetric::FCounts* Counts = nullptr;
};

// Adds one outcome of Kind to (ComponentName, ApiName) when the platform's analytics component
// wants usage metrics; otherwise (no platform, no analytics component) does nothing.
void RecordApiUsageWithPlatform(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	EApiUsageKind Kind);

// The one mapping of a finished call's result to its outcome, recorded as above: 0 as success; 10,
// 13 and 34 as invalid usage; 8 as throttled; 19 as retry; 1020 and 1060 not at all (a login still
// running); every other code as failure.
void RecordApiUsageForResult(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	QNV_EResult Result);
} // namespace Zelk::Farlink
