/*
 * Counts API calls by component, API name and kind of outcome, and turns the counts into analytics
 * events one time window at a time. The free functions find the platform's analytics component,
 * fetch or create the owner's metric there and add to its map. FApiUsageCounter is the quicker
 * path: it keeps a pointer into that map between calls and compares generation numbers to learn
 * when the pointer is stale. Tick moves the whole map out and records one event for each pair in
 * it. Metrics and shared attribute sinks sit in one array of the analytics component, indexed by
 * process-wide type ids.
 */
#include "Platform/ApiUsageMetric.h"

#include "Analytics/AnalyticsCaching.h"
#include "Misc/ConfigCache.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The same object as a T when it is one, sharing the owner's block; empty otherwise.
template <typename T, typename U>
TStrongPtr<T> DynamicCastStrong(const TStrongPtr<U>& Owner)
{
	// An empty owner gives a null pointer here, and dynamic_cast of null is null, so the result is
	// empty too.
	T* Cast = dynamic_cast<T*>(Owner.Get());
	return Cast ? TStrongPtr<T>(Owner, Cast) : TStrongPtr<T>();
}

constexpr int32 NumOwners = static_cast<int32>(EApiUsageOwner::Count);

// Indexed by the value of EApiUsageOwner, so the rows must stay in the enum's order. A component
// may have two rows that differ only in route, and a row left out at the end would have a null
// name.
const FApiUsageOwnerRow OwnerRows[NumOwners] = {
	{u"AchievementsClient", EAnalyticsRoute::Both},
	{u"AchievementsClient", EAnalyticsRoute::First},
	{u"AuthClient", EAnalyticsRoute::Both},
	{u"SDKConfigClient", EAnalyticsRoute::First},
	{u"ConnectClient", EAnalyticsRoute::Both},
	{u"CustomInvitesClient", EAnalyticsRoute::First},
	{u"CustomInvitesClient", EAnalyticsRoute::Both},
	{u"EcomClient", EAnalyticsRoute::Both},
	{u"FriendsClient", EAnalyticsRoute::Both},
	{u"PVQClient", EAnalyticsRoute::Both},
	{u"LeaderboardsClient", EAnalyticsRoute::Both},
	{u"LobbyClient", EAnalyticsRoute::Both},
	{u"MetricsClient", EAnalyticsRoute::Both},
	{u"P2PClient", EAnalyticsRoute::Both},
	{u"ZelkConnectMessaging", EAnalyticsRoute::First},
	{u"StompMessaging", EAnalyticsRoute::First},
	{u"PlayerDataStorageClient", EAnalyticsRoute::Both},
	{u"PresenceClient", EAnalyticsRoute::Both},
	{u"ProgressionSnapshotClient", EAnalyticsRoute::Both},
	{u"ReportsClient", EAnalyticsRoute::Both},
	{u"RTCAdminClient", EAnalyticsRoute::Both},
	{u"RTCClient", EAnalyticsRoute::Both},
	{u"SanctionsClient", EAnalyticsRoute::Both},
	{u"SessionsClient", EAnalyticsRoute::Both},
	{u"SessionsClient", EAnalyticsRoute::First},
	{u"StatsClient", EAnalyticsRoute::Both},
	{u"TelemetryClient", EAnalyticsRoute::First},
	{u"TitleStorageClient", EAnalyticsRoute::Both},
	{u"UI", EAnalyticsRoute::Both},
	{u"UserInfoClient", EAnalyticsRoute::Both},
};

// The type ids of the owners' providers and of the components' attribute sinks, each taken the
// first time it is asked for. The owners of one component share the sink slot of the first owner
// row naming that component.
struct FTypeIds
{
	// Guards the slots of both arrays below.
	std::mutex Mutex;
	// -1 marks a slot whose id has not been taken; 0 cannot, because it is the first id handed
	// out.
	int32 Providers[NumOwners];
	int32 AttributeSinks[NumOwners];
	FTypeIds()
	{
		for (int32 Index = 0; Index < NumOwners; ++Index)
		{
			Providers[Index] = -1;
			AttributeSinks[Index] = -1;
		}
	}
};

FTypeIds& TypeIds()
{
	// Never destroyed: a provider may ask for its id from a static's destructor at exit.
	static FTypeIds* const Ids = new FTypeIds();
	return *Ids;
}

// Slot must be an element of the arrays in TypeIds(). The test and the assignment share one lock,
// so two threads asking for the same slot get the same id and no id is spent twice on it.
int32 TakeTypeId(int32& Slot)
{
	std::lock_guard<std::mutex> Lock(TypeIds().Mutex);
	if (Slot < 0)
	{
		Slot = IAnalyticsComponent::NewProviderTypeId();
	}
	return Slot;
}

// Searches the owner rows by name for the first match. The two SessionsClient rows, at indexes 23
// and 24, both lead to AttributeSinks[23]; a name that no row has gives -1.
int32 AttributeSinkTypeId(const TCHAR* ComponentName)
{
	int32 First = 0;
	while (First < NumOwners && FString(OwnerRows[First].ComponentName) != FString(ComponentName))
	{
		++First;
	}
	if (First == NumOwners)
	{
		return -1;
	}
	return TakeTypeId(TypeIds().AttributeSinks[First]);
}

// The returned pointer is borrowed from OutPin, so the caller must keep OutPin for as long as it
// uses the pointer. The result is null without a platform, without a component, or when the
// component is not an IAnalyticsComponent.
IAnalyticsComponent* AnalyticsOf(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& OutPin)
{
	OutPin = Platform ? Platform->GetAnalytics() : TStrongPtr<IComponent>();
	return dynamic_cast<IAnalyticsComponent*>(OutPin.Get());
}
} // namespace

const FApiUsageOwnerRow& GetApiUsageOwnerRow(EApiUsageOwner Owner)
{
	const int32 Index = static_cast<int32>(Owner);
	// An owner outside the table gets row 0, so callers can use the reference without a check.
	return OwnerRows[Index >= 0 && Index < NumOwners ? Index : 0];
}

// Returns false, with OutKind untouched, for results that must not be counted. A result not named
// here counts as a failure, so a new code needs a case only when it means something else.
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

int32 FComponentAnalyticsSink::GetAttributeCount() const
{
	// The sum must match what AppendAttributes adds, because Tick reserves room by it.
	return Attributes.Num() + (SharedAttributes ? SharedAttributes->GetAttributeCount() : 0);
}

void FComponentAnalyticsSink::AppendAttributes(TArray<FEventAttribute>& Out) const
{
	// The component's shared attributes go in ahead of the sink's own.
	if (SharedAttributes)
	{
		SharedAttributes->AppendAttributes(Out);
	}
	FAnalyticsSinkBase::AppendAttributes(Out);
}

// Joins the attribute sink that the owners of one component share, making and registering it when
// this is the first owner to ask. Later owners of that component find the same sink under the same
// type id.
void FComponentAnalyticsSink::AttachAttributeSink(const TStrongPtr<IPlatformInterface>& InPlatform, const TCHAR* ComponentName)
{
	TStrongPtr<IComponent> Pin;
	IAnalyticsComponent* Analytics = AnalyticsOf(InPlatform, Pin);
	const int32 TypeId = AttributeSinkTypeId(ComponentName);
	if (!Analytics || TypeId < 0)
	{
		// SharedAttributes keeps its value; while it is empty, the count and append methods above
		// work with the sink's own attributes alone.
		return;
	}
	SharedAttributes = Analytics->FindProvider(TypeId);
	if (!SharedAttributes)
	{
		SharedAttributes = MakeStrong<FComponentAttributeSink>();
		// Initialised before it is registered, so whoever finds it by its id gets a sink that is
		// ready.
		SharedAttributes->Initialize(InPlatform);
		Analytics->RegisterProvider(TypeId, SharedAttributes);
	}
}

FApiUsageMetric::FApiUsageMetric(EApiUsageOwner InOwner)
	: Owner(InOwner)
	, EventName(u"UsageMetric")
{
}

// An owner out of range gives -1, which FindProvider answers with an empty pointer and
// RegisterProvider ignores.
int32 FApiUsageMetric::GetTypeId(EApiUsageOwner Owner)
{
	const int32 Index = static_cast<int32>(Owner);
	return Index >= 0 && Index < NumOwners ? TakeTypeId(TypeIds().Providers[Index]) : -1;
}

// Only looks: unlike GetOrCreate, it leaves the analytics component unchanged when the owner has
// no metric yet.
TStrongPtr<FApiUsageMetric> FApiUsageMetric::Find(const TStrongPtr<IPlatformInterface>& InPlatform, EApiUsageOwner Owner)
{
	TStrongPtr<IComponent> Pin;
	IAnalyticsComponent* Analytics = AnalyticsOf(InPlatform, Pin);
	if (!Analytics)
	{
		return TStrongPtr<FApiUsageMetric>();
	}
	return DynamicCastStrong<FApiUsageMetric>(Analytics->FindProvider(GetTypeId(Owner)));
}

// The strong pointer from FindProvider ends with this statement, so the result is valid only while
// the analytics component keeps the metric registered.
const FApiUsageMetric* FApiUsageMetric::FindIn(const IAnalyticsComponent* Analytics, EApiUsageOwner Owner)
{
	return Analytics ? dynamic_cast<const FApiUsageMetric*>(Analytics->FindProvider(GetTypeId(Owner)).Get()) : nullptr;
}

TStrongPtr<FApiUsageMetric> FApiUsageMetric::GetOrCreate(const TStrongPtr<IPlatformInterface>& InPlatform, EApiUsageOwner Owner)
{
	TStrongPtr<IComponent> Pin;
	IAnalyticsComponent* Analytics = AnalyticsOf(InPlatform, Pin);
	if (!Analytics)
	{
		return TStrongPtr<FApiUsageMetric>();
	}
	const int32 TypeId = GetTypeId(Owner);
	if (TStrongPtr<FAnalyticsSinkBase> Found = Analytics->FindProvider(TypeId))
	{
		// A sink of another class under this id gives an empty pointer; it is not replaced.
		return DynamicCastStrong<FApiUsageMetric>(Found);
	}
	TStrongPtr<FApiUsageMetric> Made = MakeStrong<FApiUsageMetric>(Owner);
	// Initialize may itself register the shared attribute sink and so grow the providers array.
	// The metric goes in afterwards by its id, which does not depend on the array's size.
	Made->Initialize(InPlatform);
	Analytics->RegisterProvider(TypeId, Made);
	return Made;
}

void FApiUsageMetric::Initialize(const TStrongPtr<IPlatformFrame>& InPlatform)
{
	FAnalyticsSinkBase::Initialize(InPlatform);
	// The attribute sink needs the full platform interface. If the frame is not one, the cast is
	// empty and AttachAttributeSink returns without attaching anything.
	const TStrongPtr<IPlatformInterface> Full = DynamicCastStrong<IPlatformInterface>(InPlatform);
	AttachAttributeSink(Full, GetApiUsageOwnerRow(Owner).ComponentName);
}

// The reference holds only until another pair is added or Tick takes the map, so use it at once or
// keep Generation beside it, as FApiUsageCounter does.
FApiUsageCounts& FApiUsageMetric::FindOrAddCounts(FString ComponentName, FString ApiName)
{
	FStringPair Key{std::move(ComponentName), std::move(ApiName)};
	// Looking first keeps Generation unchanged for a known pair; otherwise each call would make
	// the counters search again.
	if (FApiUsageCounts* Found = Counts.Find(Key))
	{
		return *Found;
	}
	// A new pair may move every record: hot counters find theirs again.
	++Generation;
	return *Counts.GetOrInsert(std::move(Key));
}

void FApiUsageMetric::AddUsage(FString ComponentName, FString ApiName, EApiUsageKind Kind)
{
	FApiUsageCounts& Record = FindOrAddCounts(std::move(ComponentName), std::move(ApiName));
	switch (Kind)
	{
	case EApiUsageKind::Success:
		++Record.SuccessCount;
		break;
	case EApiUsageKind::InvalidUsage:
		++Record.InvalidUsageCount;
		break;
	case EApiUsageKind::Throttled:
		++Record.ThrottledCount;
		break;
	case EApiUsageKind::Retry:
		++Record.RetryCount;
		break;
	default:
		++Record.FailureCount;
		break;
	}
	// Record must not be used after this Tick, which may have moved the map it points into.
	if (bFlushImmediately)
	{
		Tick(0.0f);
	}
}

// Covers the current window only: once Tick has taken the counts, the answer is 0 again until new
// usage arrives.
uint32 FApiUsageMetric::Count(const FString& ComponentName, const FString& ApiName, EApiUsageKind Kind) const
{
	const FApiUsageCounts* Found = Counts.Find(FStringPair{ComponentName, ApiName});
	if (!Found)
	{
		return 0;
	}
	switch (Kind)
	{
	case EApiUsageKind::Success:
		return Found->SuccessCount;
	case EApiUsageKind::InvalidUsage:
		return Found->InvalidUsageCount;
	case EApiUsageKind::Throttled:
		return Found->ThrottledCount;
	case EApiUsageKind::Retry:
		return Found->RetryCount;
	default:
		return Found->FailureCount;
	}
}

void FApiUsageMetric::Tick(float DeltaSeconds)
{
	// Time is not added while there are no counts, so a window's duration starts with the first
	// tick that finds some.
	if (Counts.Num() == 0)
	{
		return;
	}
	WindowSeconds += DeltaSeconds;
	// The negated comparison makes a NaN count as not yet reached. With a RecordRate of 60 and
	// ticks of 25 seconds, the sums 25 and 50 wait and the third tick records with a duration of
	// 75. Immediate flushing or disabled caching skips the wait.
	if (!(WindowSeconds >= RecordRate) && !bFlushImmediately && !IsAnalyticsCachingDisabled())
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = DynamicCastStrong<IPlatformInterface>(Platform.Acquire());
	if (!Pinned)
	{
		// The counts wait for a tick that finds the platform.
		return;
	}
	// The map is taken out before events are recorded, so usage counted meanwhile lands in the new
	// map and does not disturb the loop. The assignment makes the moved-from map surely empty, and
	// the new generation tells counters that their pointers are stale.
	const THashMap<FStringPair, FApiUsageCounts> Window = std::move(Counts);
	Counts = THashMap<FStringPair, FApiUsageCounts>();
	++Generation;
	const float Duration = WindowSeconds;
	WindowSeconds = 0.0f;
	TStrongPtr<IComponent> Pin;
	IAnalyticsComponent* Analytics = AnalyticsOf(Pinned, Pin);
	// The window is already reset here, so counts that cannot be reported are dropped instead of
	// piling up.
	if (!Analytics || !Analytics->IsEventEnabled(EventName))
	{
		return;
	}
	for (const auto& Pair : Window)
	{
		TArray<FEventAttribute> Event;
		// Eight is the number of attributes added below before AppendAttributes; change it
		// together with them.
		Event.Reserve(GetAttributeCount() + 8);
		Event.Add(FEventAttribute(FString(u"ComponentName"), Pair.Key.First));
		Event.Add(FEventAttribute(FString(u"ApiName"), Pair.Key.Second));
		Event.Add(FEventAttribute(FString(u"SuccessCount"), Pair.Value.SuccessCount));
		Event.Add(FEventAttribute(FString(u"FailureCount"), Pair.Value.FailureCount));
		Event.Add(FEventAttribute(FString(u"InvalidUsageCount"), Pair.Value.InvalidUsageCount));
		Event.Add(FEventAttribute(FString(u"ThrottledCount"), Pair.Value.ThrottledCount));
		Event.Add(FEventAttribute(FString(u"DurationSeconds"), Duration));
		Event.Add(FEventAttribute(FString(u"RetryCount"), Pair.Value.RetryCount));
		AppendAttributes(Event);
		Analytics->RecordEvent(EventName, Event, CanExpire(), static_cast<int32>(GetRoutes()));
	}
}

// The flag is set before the tick, which would otherwise wait for the window to fill. It is left
// set, so usage recorded later goes out at once.
void FApiUsageMetric::Flush()
{
	bFlushImmediately = true;
	Tick(0.0f);
}

EAnalyticsRoute FApiUsageMetric::GetRoutes() const
{
	return GetApiUsageOwnerRow(Owner).Routes;
}

void FApiUsageMetric::LoadConfig(const FString& SectionName)
{
	if (GConfig)
	{
		// A SectionName of "Analytics" reads RecordRate from "Analytics.UsageMetric". Without
		// GConfig the rate keeps its value.
		const FString Section = SectionName + FString(u".UsageMetric");
		GConfig->GetFloat(*Section, u"RecordRate", RecordRate);
	}
}

int32 FApiUsageMetric::GetAttributeCount() const
{
	return FComponentAnalyticsSink::GetAttributeCount();
}

// Works through three cached steps: the analytics component, the owner's metric, and the record
// for this component and API name. Each step is redone only when its check fails, so a repeated
// call mostly just increments a number.
void FApiUsageCounter::Record(const IPlatformInterface* Platform, EApiUsageKind Kind)
{
	if (!Platform)
	{
		return;
	}
	// The component seen last is still the platform's when the platform shows the same address and
	// the weakly held block says that object lives (a live object is the only one at its address):
	// no reference is taken on every record.
	const IComponent* Current = Platform->PeekAnalytics();
	const FRefControlBlock* Block = AnalyticsRef.GetControlBlock();
	if (Current != AnalyticsSeen || (Current != nullptr && (Block == nullptr || Block->GetStrongRefCount() == 0)))
	{
		const TStrongPtr<IComponent> Pin = Platform->GetAnalytics();
		AnalyticsRef = Pin;
		AnalyticsSeen = Pin.Get();
		Analytics = dynamic_cast<IAnalyticsComponent*>(Pin.Get());
		// The metric and the counts pointer belong to the component seen before, so both go with
		// it.
		Metric = TStrongPtr<FApiUsageMetric>();
		Counts = nullptr;
	}
	// Tested before the metric is looked up, so none is created while the phase is disabled.
	if (!Analytics || !Analytics->IsPhaseEnabled(0))
	{
		return;
	}
	// Kept in the counter, so the lock in TakeTypeId is taken once and not on each record.
	if (TypeId < 0)
	{
		TypeId = FApiUsageMetric::GetTypeId(Owner);
	}
	// The provider kept is still the one registered: no look-up by name, no cast.
	const bool bKept = Metric && Counts != nullptr && Generation == Metric->GetGeneration()
		&& Analytics->PeekProvider(TypeId) == static_cast<const FAnalyticsSinkBase*>(Metric.Get());
	if (!bKept)
	{
		const TStrongPtr<FApiUsageMetric> Current = FApiUsageMetric::GetOrCreate(Platform->AsShared(), Owner);
		if (!Current)
		{
			return;
		}
		Metric = Current;
		Counts = &Metric->FindOrAddCounts(FString(ComponentName), FString(ApiName));
		// Read after FindOrAddCounts, which may advance it. If adding the pair moves the metric
		// from 4 to 5, storing 5 keeps the pointer usable next time; storing 4 would force another
		// look-up.
		Generation = Metric->GetGeneration();
	}
	switch (Kind)
	{
	case EApiUsageKind::Success:
		++Counts->SuccessCount;
		break;
	case EApiUsageKind::InvalidUsage:
		++Counts->InvalidUsageCount;
		break;
	case EApiUsageKind::Throttled:
		++Counts->ThrottledCount;
		break;
	case EApiUsageKind::Retry:
		++Counts->RetryCount;
		break;
	default:
		++Counts->FailureCount;
		break;
	}
	// This path does not go through AddUsage, so it flushes for itself. If the tick takes the map,
	// Counts is left stale, but the generation has moved and the next call looks it up before use.
	if (Metric->IsFlushingImmediately())
	{
		Metric->Tick(0.0f);
	}
}

// A result that is only a step, such as QNV_Auth_MFARequired, records nothing.
void FApiUsageCounter::RecordForResult(const IPlatformInterface* Platform, QNV_EResult Result)
{
	EApiUsageKind Kind = EApiUsageKind::Failure;
	if (ApiUsageKindOf(Result, Kind))
	{
		Record(Platform, Kind);
	}
}

// Stores the sink under its id and also lists it for ticking and configuration if it asks for
// them. A negative id or an empty sink is ignored.
void IAnalyticsComponent::RegisterProvider(int32 TypeId, TStrongPtr<FAnalyticsSinkBase> Sink)
{
	if (TypeId < 0 || !Sink)
	{
		return;
	}
	if (TypeId >= Sinks.Num())
	{
		// Ids are shared by the whole process, so one component may see gaps: id 7 in an array of
		// 3 grows it to 8 and leaves slots 3 to 6 empty.
		Sinks.SetNum(TypeId + 1);
	}
	Sinks[TypeId] = Sink;
	if (Sink->IsTickable())
	{
		TickList.Add(Sink);
	}
	if (Sink->WantsConfig())
	{
		ConfigList.Add(Sink);
	}
}

TStrongPtr<FAnalyticsSinkBase> IAnalyticsComponent::FindProvider(int32 TypeId) const
{
	return TypeId >= 0 && TypeId < Sinks.Num() ? Sinks[TypeId] : TStrongPtr<FAnalyticsSinkBase>();
}

int32 IAnalyticsComponent::NewProviderTypeId()
{
	// Small and dense: the ids index the providers array of every analytics component.
	static std::atomic<int32> Next{0};
	// Relaxed order is enough: the ids only have to differ, and no other data is published through
	// the counter.
	return Next.fetch_add(1, std::memory_order_relaxed);
}

void IAnalyticsComponent::TickProviders(float DeltaSeconds)
{
	// By index: a sink's tick may record an event that registers another sink.
	for (int32 Index = 0; Index < TickList.Num(); ++Index)
	{
		// A copy, not a reference: the list may grow and move its elements during Tick, and the
		// copy keeps the sink alive meanwhile.
		const TStrongPtr<FAnalyticsSinkBase> Sink = TickList[Index];
		Sink->Tick(DeltaSeconds);
	}
}

// Walks the full array and not TickList, so sinks that do not tick are flushed too. Empty slots
// left by the id gaps are skipped.
void IAnalyticsComponent::FlushProviders()
{
	for (int32 Index = 0; Index < Sinks.Num(); ++Index)
	{
		if (const TStrongPtr<FAnalyticsSinkBase> Sink = Sinks[Index])
		{
			Sink->Flush();
		}
	}
}

void IAnalyticsComponent::LoadProviderConfig(const FString& SectionName)
{
	for (int32 Index = 0; Index < ConfigList.Num(); ++Index)
	{
		const TStrongPtr<FAnalyticsSinkBase> Sink = ConfigList[Index];
		Sink->LoadConfig(SectionName);
	}
}

// For callers that hold the platform weakly: if it is gone, the usage is dropped silently.
void RecordApiUsage(const TWeakRef<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName, FString ApiName,
	EApiUsageKind Kind)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		RecordApiUsageWithPlatform(Pinned, Owner, std::move(ComponentName), std::move(ApiName), Kind);
	}
}

void RecordApiUsageWithPlatform(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName,
	FString ApiName, EApiUsageKind Kind)
{
	TStrongPtr<IComponent> Pin;
	IAnalyticsComponent* Analytics = AnalyticsOf(Platform, Pin);
	// As in FApiUsageCounter::Record, a disabled phase returns before a metric is created.
	if (!Analytics || !Analytics->IsPhaseEnabled(0))
	{
		return;
	}
	if (const TStrongPtr<FApiUsageMetric> Metric = FApiUsageMetric::GetOrCreate(Platform, Owner))
	{
		Metric->AddUsage(std::move(ComponentName), std::move(ApiName), Kind);
	}
}

// QNV_TooManyRequests adds to the throttled count, while QNV_Auth_PinGrantCode adds nothing.
void RecordApiUsageForResult(const TStrongPtr<IPlatformInterface>& Platform, EApiUsageOwner Owner, FString ComponentName,
	FString ApiName, QNV_EResult Result)
{
	EApiUsageKind Kind = EApiUsageKind::Failure;
	if (ApiUsageKindOf(Result, Kind))
	{
		RecordApiUsageWithPlatform(Platform, Owner, std::move(ComponentName), std::move(ApiName), Kind);
	}
}
} // namespace Zelk::Farlink
