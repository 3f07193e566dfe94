#include "Platform/ApiUsageMetric.h"

#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

#include <atomic>
#include <utility>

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

void IAnalyticsComponent::RegisterProvider(int32 TypeId, TStrongPtr<FAnalyticsSinkBase> Sink)
{
	if (TypeId < 0)
	{
		return;
	}
	if (TypeId >= Providers.Num())
	{
		Providers.SetNum(TypeId + 1);
	}
	Providers[TypeId] = std::move(Sink);
}

TStrongPtr<FAnalyticsSinkBase> IAnalyticsComponent::FindProvider(int32 TypeId) const
{
	return TypeId >= 0 && TypeId < Providers.Num() ? Providers[TypeId] : TStrongPtr<FAnalyticsSinkBase>();
}

int32 IAnalyticsComponent::NewProviderTypeId()
{
	// Small and dense: the ids index the providers array of every analytics component.
	static std::atomic<int32> Next{0};
	return Next.fetch_add(1, std::memory_order_relaxed);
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

void RecordApiUsageForResult(const TStrongPtr<IPlatformInterface>& Platform, const FString& ComponentName, const FString& ApiName,
	QNV_EResult Result)
{
	EApiUsageKind Kind = EApiUsageKind::Failure;
	switch (Result)
	{
	case QNV_Success:
		Kind = EApiUsageKind::Success;
		break;
	case QNV_InvalidParameters:
	case QNV_IncompatibleVersion:
	case QNV_Invalid_ProductUserID:
		Kind = EApiUsageKind::InvalidUsage;
		break;
	case QNV_TooManyRequests:
		Kind = EApiUsageKind::Throttled;
		break;
	case QNV_OperationWillRetry:
		Kind = EApiUsageKind::Retry;
		break;
	case QNV_Auth_PinGrantCode:
	case QNV_Auth_MFARequired:
		// Steps of a login still running, not outcomes.
		return;
	default:
		break;
	}
	RecordApiUsageWithPlatform(Platform, ComponentName, ApiName, Kind);
}
} // namespace Zelk::Farlink
