#include "Platform/ApiUsageMetric.h"

#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
void FApiUsageMetric::Record(const FString& ApiName, EApiUsageKind Kind)
{
	FCounts* Found = Counts.GetOrInsert(ApiName);
	++Found->ByKind[static_cast<int32>(Kind)];
}

uint32 FApiUsageMetric::Count(const FString& ApiName, EApiUsageKind Kind) const
{
	const FCounts* Found = Counts.Find(ApiName);
	return Found ? Found->ByKind[static_cast<int32>(Kind)] : 0;
}

FApiUsageMetric* IAnalyticsComponent::FindOrAddUsageMetric(const FString& ComponentName)
{
	if (!WantsUsageMetrics())
	{
		return nullptr;
	}
	TStrongPtr<FApiUsageMetric>* Slot = UsageMetrics.GetOrInsert(ComponentName);
	if (!*Slot)
	{
		*Slot = MakeStrong<FApiUsageMetric>(ComponentName);
	}
	return Slot->Get();
}

const FApiUsageMetric* IAnalyticsComponent::FindUsageMetric(const FString& ComponentName) const
{
	const TStrongPtr<FApiUsageMetric>* Slot = UsageMetrics.Find(ComponentName);
	return Slot ? Slot->Get() : nullptr;
}

void RecordApiUsageWithPlatform(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	EApiUsageKind Kind)
{
	if (!Platform)
	{
		return;
	}
	const TStrongPtr<IComponent> Component = Platform->GetAnalytics();
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
	if (FApiUsageMetric* Metric = Analytics ? Analytics->FindOrAddUsageMetric(ComponentName) : nullptr)
	{
		Metric->Record(ApiName, Kind);
	}
}
} // namespace Zelk::Farlink
