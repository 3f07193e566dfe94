// The analytics client's lifecycle, event recording, route queues, phases and the client-token and
// status listeners. The configuration load is in AnalyticsConfiguration.cpp.
#include "Analytics/AnalyticsClient.h"

#include "Async/PostedCompletions.h"
#include "EtAnalyticsProvider.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "Platform/ZelkGamesPlatform.h"

#include <utility>

namespace Zelk::Farlink
{
// Moves analytics events from callers to two upload providers and holds them back while a route
// cannot send. An event enters at RecordEvent and goes through RecordToRoute either straight to
// the route's provider or into its queue, which DrainQueue later replays through RecordToRoute.
// Listeners set up in FinalizeInit update the stored status values or Authorization, and
// ApplyConfiguration runs when that makes a difference. State orders the lifecycle: Init, the
// posted FinalizeInit, PreShutdown, then Shutdown.
FAnalyticsClient::FAnalyticsClient() = default;

FAnalyticsClient::~FAnalyticsClient() = default;

// Queue ages are differences between two results of this method, so stamping and pruning must both
// use it. If the platform is gone or is not an FZelkGamesPlatform, Frame is null and the monotonic
// clock is read instead.
double FAnalyticsClient::Now() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const FZelkGamesPlatform* Frame = dynamic_cast<const FZelkGamesPlatform*>(Pinned.Get());
	return Frame ? Frame->Now() : MonotonicSeconds();
}

bool FAnalyticsClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Self = AsSharedComponent();
	if (FAnalyticsClient* Cast = dynamic_cast<FAnalyticsClient*>(Self.Get()))
	{
		// Needed before ApplyConfiguration, because StartRoute captures WeakSelf for the
		// provider's clock callback.
		WeakSelf = TStrongPtr<FAnalyticsClient>(Self, Cast);
	}
	if (InPlatform)
	{
		// Read before the load, which decides suspension from these values. The defaults 3 and 0
		// would count as suspended, since NetworkStatus is not 2.
		ApplicationStatus = static_cast<int32>(InPlatform->GetApplicationStatus());
		NetworkStatus = static_cast<int32>(InPlatform->GetNetworkStatus());
	}
	ApplyConfiguration();
	// Set after the load, so the first load still runs in Created and does not warn about routes
	// without a provider.
	State = EState::Initialized;
	if (InPlatform)
	{
		const TWeakRef<FAnalyticsClient> Weak = WeakSelf;
		// Posted rather than called, because this client is built first and FinalizeInit needs
		// Connect. The weak reference makes the callback do nothing if the client is gone by then.
		PostToCallbackQueue(*InPlatform, TCallable<void()>([Weak] {
			if (const TStrongPtr<FAnalyticsClient> Client = Weak.Acquire())
			{
				Client->FinalizeInit();
			}
		}));
	}
	return true;
}

void FAnalyticsClient::FinalizeInit()
{
	// PreShutdown may come before the posted call. A token listener added after it would miss the
	// removal there.
	if (State != EState::Initialized)
	{
		QNV_LOG(LogQNVAnalytics, Error, u"FinalizeInit did not occurr due to Tick happening during shutdown.");
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	const TWeakRef<FAnalyticsClient> Weak = WeakSelf;
	const TStrongPtr<IComponent> ConnectComponent = Pinned->GetConnect();
	if (IConnectComponent* Connect = dynamic_cast<IConnectComponent*>(ConnectComponent.Get()))
	{
		ClientTokenNotifyId = Connect->AddClientAuthListener(TCallable<void(QNV_EResult)>([Weak](QNV_EResult Result) {
			if (const TStrongPtr<FAnalyticsClient> Client = Weak.Acquire())
			{
				Client->OnClientAuthResult(Result);
			}
		}));
	}
	ApplicationStatusNotifyId = Pinned->AddApplicationStatusListener(
		FApplicationStatusChanged([Weak](QNV_EApplicationStatus, QNV_EApplicationStatus Current, double) {
			if (const TStrongPtr<FAnalyticsClient> Client = Weak.Acquire())
			{
				Client->ApplicationStatus = static_cast<int32>(Current);
				Client->OnStatusChanged();
			}
		}));
	NetworkStatusNotifyId = Pinned->AddNetworkStatusListener(FNetworkStatusChanged([Weak](QNV_ENetworkStatus, QNV_ENetworkStatus Current) {
		if (const TStrongPtr<FAnalyticsClient> Client = Weak.Acquire())
		{
			Client->NetworkStatus = static_cast<int32>(Current);
			Client->OnStatusChanged();
		}
	}));
	// A status change between Init and the registrations above reached no listener, so both values
	// are read again and the load repeats if the suspension differs from the one applied.
	ApplicationStatus = static_cast<int32>(Pinned->GetApplicationStatus());
	NetworkStatus = static_cast<int32>(Pinned->GetNetworkStatus());
	if (ComputeSuspended() != bSuspended)
	{
		ApplyConfiguration();
	}
	State = EState::Finalized;
}

// Application 3 with network 2 is not suspended; application 2 with network 2, or application 3
// with network 0, is.
bool FAnalyticsClient::ComputeSuspended() const
{
	return ApplicationStatus == 2 || NetworkStatus != 2;
}

void FAnalyticsClient::OnStatusChanged()
{
	// bSuspended is written by ApplyConfiguration, so here it still holds the applied value. A
	// change that leaves the outcome alone, such as network 0 to 1, costs no reload.
	if (ComputeSuspended() != bSuspended)
	{
		ApplyConfiguration();
	}
}

void FAnalyticsClient::OnClientAuthResult(QNV_EResult Result)
{
	// These results do not settle the login, so the current Authorization stays in use.
	if (Result == QNV_OperationWillRetry || Result == QNV_Auth_PinGrantCode || Result == QNV_Auth_MFARequired)
	{
		return;
	}
	const bool bRunning = State == EState::Initialized || State == EState::Finalized;
	// Stays empty when the client is not running or the token is missing, not valid or out of
	// time. An empty candidate then clears an Authorization held so far.
	TMaybe<FString> Candidate;
	if (bRunning)
	{
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const TStrongPtr<IComponent> ConnectComponent = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
		if (const IConnectComponent* Connect = dynamic_cast<const IConnectComponent*>(ConnectComponent.Get()))
		{
			const TStrongPtr<FConnectAuthToken> Token = Connect->GetClientAuthToken();
			if (Token && Token->State == EConnectTokenState::Valid && Token->HasTimeLeft())
			{
				Candidate = FTaskManager::MakeBearerAuthorization(Token->Fields.AccessToken);
			}
		}
	}
	// Both empty, or both holding the same text. Get is reached only when both have a value. A
	// renewed token with a new text counts as a change, so the reload can pass the new header to
	// route 1.
	const bool bSame = Candidate.HasValue() == Authorization.HasValue()
		&& (!Candidate.HasValue() || Candidate.Get() == Authorization.Get());
	if (!bSame)
	{
		Authorization = Candidate;
		if (bRunning)
		{
			ApplyConfiguration();
		}
	}
	if (!Authorization.HasValue())
	{
		QNV_LOG(LogQNVAnalytics, Error, u"Unable to get the client client auth token. Last result: %s.", *ResultCodeToString(Result));
	}
}

void FAnalyticsClient::PreShutdown()
{
	if (ClientTokenNotifyId != 0 && (State == EState::Initialized || State == EState::Finalized))
	{
		const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
		const TStrongPtr<IComponent> ConnectComponent = Pinned ? Pinned->GetConnect() : TStrongPtr<IComponent>();
		if (IConnectComponent* Connect = dynamic_cast<IConnectComponent*>(ConnectComponent.Get()))
		{
			Connect->RemoveClientAuthListener(&ClientTokenNotifyId);
		}
		ClientTokenNotifyId = 0;
	}
	// From here FinalizeInit refuses to run, and a token result clears Authorization without a
	// reload. The status listeners stay until Shutdown.
	State = EState::PreShutdown;
}

void FAnalyticsClient::Shutdown()
{
	if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
	{
		if (ApplicationStatusNotifyId != 0)
		{
			Pinned->RemoveApplicationStatusListener(ApplicationStatusNotifyId);
			ApplicationStatusNotifyId = 0;
		}
		if (NetworkStatusNotifyId != 0)
		{
			Pinned->RemoveNetworkStatusListener(NetworkStatusNotifyId);
			NetworkStatusNotifyId = 0;
		}
	}
	// The usage metrics send what they counted, the other components' shutdown calls included.
	FlushProviders();
	// Comes after FlushProviders, so the events the sinks have just recorded still find live
	// providers and are part of this last flush.
	for (FAnalyticsRoute& Route : Routes)
	{
		if (Route.Provider)
		{
			Route.Provider->FlushEvents();
			Route.Provider.Reset();
		}
	}
	State = EState::ShutDown;
}

void FAnalyticsClient::Tick(float DeltaSeconds)
{
	TickProviders(DeltaSeconds);
}

// With DevPhase 2, phases 0 and 2 pass and phase 1 does not. DevPhase 0 passes all but phase 3,
// and DevPhase 3 passes none. Before Init the phase counts as 0.
bool FAnalyticsClient::IsPhaseEnabled(int32 Phase) const
{
	const int32 Configured = State != EState::Created ? DevPhase : 0;
	if (Phase == 3 || Configured == 3)
	{
		return false;
	}
	return Configured == 0 || Phase == 0 || Phase == Configured;
}

bool FAnalyticsClient::IsEventEnabled(const FString& EventName) const
{
	return !DisabledEvents.Contains(EventName);
}

void FAnalyticsClient::RegisterProvider(int32 TypeId, TStrongPtr<FAnalyticsSinkBase> Sink)
{
	// Sink is moved into the base call below, so a second reference is needed to configure it
	// afterwards.
	const TStrongPtr<FAnalyticsSinkBase> Kept = Sink;
	IAnalyticsComponent::RegisterProvider(TypeId, std::move(Sink));
	if (Kept && TypeId >= 0 && State != EState::Created)
	{
		Kept->LoadConfig(GetName());
	}
}

// Selector 1 means both routes, 2 means route 1 alone, and any other value route 0 alone. The
// routes are handled apart, so one may send the event while the other queues it.
void FAnalyticsClient::RecordEvent(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, int32 RouteSelector)
{
	if (RouteSelector == 1)
	{
		RecordToRoute(EventName, Attributes, bCanExpire, 0);
		RecordToRoute(EventName, Attributes, bCanExpire, 1);
	}
	else if (RouteSelector == 2)
	{
		RecordToRoute(EventName, Attributes, bCanExpire, 1);
	}
	else
	{
		RecordToRoute(EventName, Attributes, bCanExpire, 0);
	}
}

void FAnalyticsClient::RecordToRoute(const FString& EventName, const TArray<FEventAttribute>& Attributes, bool bCanExpire, uint8 RouteIndex)
{
	FAnalyticsRoute& Route = Routes[RouteIndex];
	if (Route.Provider && Route.bReady && !bSuspended)
	{
		// The attributes may hold what a player typed: never in a log line.
		QNV_LOG(LogQNVAnalytics, Verbose, u"Record Event: %s %s", *EventName, u"<Redacted>");
		// Handed on as they came: the provider writes them into its payload, and every backend
		// request records one such event, so a copy here would cost a block per text.
		Route.Provider->RecordEvent(EventName, Attributes);
		return;
	}
	// Pruning happens as an event is about to wait, and covers both queues, not just this route's.
	PruneQueues(MaxQueuedSeconds);
	FQueuedAnalyticsEvent Queued;
	Queued.Timestamp = Now();
	Queued.EventName = EventName;
	Queued.Attributes = Attributes;
	Queued.bCanExpire = bCanExpire;
	Queued.Route = RouteIndex;
	Route.Queue.Add(std::move(Queued));
}

void FAnalyticsClient::PruneQueues(double MaxAgeSeconds)
{
	for (int32 Index = 0; Index < 2; ++Index)
	{
		FAnalyticsRoute& Route = Routes[Index];
		const double Current = Now();
		TArray<FQueuedAnalyticsEvent> Kept;
		Kept.Reserve(Route.Queue.Num());
		int32 Dropped = 0;
		for (FQueuedAnalyticsEvent& Event : Route.Queue)
		{
			// The limit itself is too old: with 300, an age of 299.9 is kept and 300.0 is dropped.
			// Events with bCanExpire false stay at any age, and the order of the kept ones does
			// not change.
			if (Event.bCanExpire && !(Current - Event.Timestamp < MaxAgeSeconds))
			{
				++Dropped;
				continue;
			}
			Kept.Add(std::move(Event));
		}
		Route.Queue = std::move(Kept);
		Route.NumDroppedEvents += static_cast<uint32>(Dropped);
		if (Dropped >= 1)
		{
			QNV_LOG(LogQNVAnalytics, Verbose, u"Dropped %d metrics from the queue[%d]", Dropped, Index);
		}
	}
}

void FAnalyticsClient::DrainQueue(uint8 RouteIndex)
{
	FAnalyticsRoute& Route = Routes[RouteIndex];
	if (!Route.bReady || !Route.Provider)
	{
		return;
	}
	// The queue is emptied before the loop, because RecordToRoute appends to this same queue while
	// the client is suspended and would change the array being walked.
	TArray<FQueuedAnalyticsEvent> Waiting = std::move(Route.Queue);
	Route.Queue = TArray<FQueuedAnalyticsEvent>();
	for (FQueuedAnalyticsEvent& Event : Waiting)
	{
		// Asked again because the disabled list may have changed while the event waited. An event
		// refused here is discarded without counting in NumDroppedEvents.
		if (IsEventEnabled(Event.EventName))
		{
			RecordToRoute(Event.EventName, Event.Attributes, Event.bCanExpire, Event.Route);
		}
	}
}

void FAnalyticsClient::OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue, QNV_ELoginStatusValue)
{
	const FString Previous = UserID;
	CurrentAccount = AccountId;
	UserID = BuildUserId(GetName(), CurrentAccount);
	// When no user id is required both texts are empty, so a login change does not reach the
	// providers. A provider started later gets the id in StartRoute.
	if (!(UserID == Previous))
	{
		for (FAnalyticsRoute& Route : Routes)
		{
			if (Route.Provider)
			{
				Route.Provider->SetUserId(UserID);
			}
		}
	}
}
} // namespace Zelk::Farlink
