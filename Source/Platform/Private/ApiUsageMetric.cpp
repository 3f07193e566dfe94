#include "Platform/ApiUsageMetric.h"

#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The one mapping of a finished call's result to its outcome; false for a result not recorded.
bool ApiUsageKindOf(QNV_EResult Result, EApiUsageKind& OutKind)
{
	switch (Result)
	{
	case QNV_Success:
		OutKind = EApiUsageKind::Success;
		return true;
	case QNV_InvalidParameters:
	case QNV_IncompatibleVersion:
	case QNV_Invalid_ProductUserID:
		OutKind = EApiUsageKind::InvalidUsage;
		return true;
	case QNV_TooManyRequests:
		OutKind = EApiUsageKind::Throttled;
		return true;
	case QNV_OperationWillRetry:
		OutKind = EApiUsageKind::Retry;
		return true;
	case QNV_Auth_PinGrantCode:
	case QNV_Auth_MFARequired:
		// Steps of a login still running, not outcomes.
		return false;
	default:
		OutKind = EApiUsageKind::Failure;
		return true;
	}
}
} // namespace

void FApiUsageMetric::Record(const FString& ApiName, EApiUsageKind Kind)
{
	++FindOrAddCounts(ApiName).ByKind[static_cast<int32>(Kind)];
}

FApiUsageMetric::FCounts& FApiUsageMetric::FindOrAddCounts(const FString& ApiName)
{
	TStrongPtr<FCounts>* Slot = Counts.GetOrInsert(ApiName);
	if (!*Slot)
	{
		*Slot = MakeStrong<FCounts>();
	}
	return **Slot;
}

uint32 FApiUsageMetric::Count(const FString& ApiName, EApiUsageKind Kind) const
{
	const TStrongPtr<FCounts>* Found = Counts.Find(ApiName);
	return Found ? (*Found)->ByKind[static_cast<int32>(Kind)] : 0;
}

void FApiUsageCounter::Record(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageKind Kind)
{
	if (!Platform)
	{
		return;
	}
	const TStrongPtr<IComponent> Component = Platform->GetAnalytics();
	if (Component.Get() != FoundWith || Counts == nullptr)
	{
		IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
		FApiUsageMetric* Found = Analytics ? Analytics->FindOrAddUsageMetric(FString(ComponentName)) : nullptr;
		if (Found == nullptr)
		{
			// Nothing wants the metric now; the next record asks again.
			Metric = TStrongPtr<FApiUsageMetric>();
			Counts = nullptr;
			FoundWith = nullptr;
			return;
		}
		Metric = Analytics->FindUsageMetricShared(FString(ComponentName));
		Counts = &Found->FindOrAddCounts(FString(ApiName));
		FoundWith = Component.Get();
	}
	++Counts->ByKind[static_cast<int32>(Kind)];
}

void FApiUsageCounter::RecordForResult(const TStrongPtr<IPlatformInterface>& Platform, QNV_EResult Result)
{
	EApiUsageKind Kind = EApiUsageKind::Failure;
	if (ApiUsageKindOf(Result, Kind))
	{
		Record(Platform, Kind);
	}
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

TStrongPtr<FApiUsageMetric> IAnalyticsComponent::FindUsageMetricShared(const FString& ComponentName) const
{
	const TStrongPtr<FApiUsageMetric>* Slot = UsageMetrics.Find(ComponentName);
	return Slot ? *Slot : TStrongPtr<FApiUsageMetric>();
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
	if (ApiUsageKindOf(Result, Kind))
	{
		RecordApiUsageWithPlatform(Platform, ComponentName, ApiName, Kind);
	}
}
} // namespace Zelk::Farlink
