/*
 * Keeps one event session per logged-in product user and turns login changes and ticks into
 * uploads. A login puts a session in the map and records its first event; a tick that passes the
 * heartbeat grid records a heartbeat in each session and flushes it; a logout or the shutdown
 * takes the session out, records its end and flushes at once. Each flush empties the session's
 * cache into one payload and queues it with the task manager under that user.
 */
#include "Telemetry/TelemetryClient.h"

#include "FlushTelemetryTask.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "Platform/ZelkGamesPlatform.h"
#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr double MinimumHeartbeatIntervalSeconds = 0.1;
} // namespace

FTelemetrySession::FTelemetrySession()
	: EventCache(-1, -1)
	, SessionID(FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32))
{
}

double ClampHeartbeatInterval(double Seconds)
{
	return Seconds < MinimumHeartbeatIntervalSeconds ? MinimumHeartbeatIntervalSeconds : Seconds;
}

bool AdvanceHeartbeatGrid(double& LastHeartbeatTime, double Interval, double Now)
{
	// The comparison is strict: with a last heartbeat at 0 and an interval of 60, a tick at 60 is
	// not due and one at 60.5 is.
	if (!(Now > LastHeartbeatTime + Interval))
	{
		return false;
	}
	// From 0 with interval 60 and Now 250 the grid steps to 60, 120, 180 and 240, then stops
	// because 300 is past Now. The interval must be positive or the loop would not end; the clamp
	// in LoadConfig ensures that.
	while (!(LastHeartbeatTime + Interval > Now))
	{
		LastHeartbeatTime += Interval;
	}
	return true;
}

FTelemetryClient::FTelemetryClient()
{
	AddService(FString(TelemetryOperations::ServiceName), FString(u"Telemetry"));
}

FTelemetryClient::~FTelemetryClient() = default;

bool FTelemetryClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	const FTraceScope Trace("Zelk::Farlink::FTelemetryClient::Init");
	IComponent::Init(InPlatform);
	// The grid starts with the client: a user's first heartbeat comes at most one interval after
	// the login.
	LastHeartbeatTime = GetCurrentTime();
	LoadConfig();
	return true;
}

void FTelemetryClient::LoadConfig()
{
	if (GConfig)
	{
		GConfig->GetDouble(ComponentName, u"HeartbeatIntervalSec", HeartbeatIntervalSec);
	}
	// Runs without a configuration too, when the interval is still the member's default.
	HeartbeatIntervalSec = ClampHeartbeatInterval(HeartbeatIntervalSec);
}

void FTelemetryClient::PreShutdown()
{
	const FTraceScope Trace("Zelk::Farlink::FTelemetryClient::PreShutdown");
	// The keys are copied first because RemoveUser erases from the map this loop would otherwise
	// be walking.
	TArray<QNV_ProductUserId> Users;
	for (const auto& Entry : Sessions)
	{
		Users.Add(Entry.Key);
	}
	for (QNV_ProductUserId User : Users)
	{
		RemoveUser(User);
	}
	Sessions.Clear();
}

void FTelemetryClient::Tick(float)
{
	if (!AdvanceHeartbeatGrid(LastHeartbeatTime, HeartbeatIntervalSec, GetCurrentTime()))
	{
		return;
	}
	// A copy of the entries: a flush reaches the task manager, which may reach back here.
	TArray<QNV_ProductUserId> Users;
	// Strong references keep a session alive for its turn even if a call back into the client
	// removes it from the map meanwhile.
	TArray<TStrongPtr<FTelemetrySession>> Held;
	for (const auto& Entry : Sessions)
	{
		Users.Add(Entry.Key);
		Held.Add(Entry.Value);
	}
	for (int32 Index = 0; Index < Users.Num(); ++Index)
	{
		RecordEvent(*Held[Index], u"Usage.Heartbeat");
		FlushUserEvents(Users[Index], *Held[Index]);
	}
}

void FTelemetryClient::OnConnectLoginStatusChanged(QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current)
{
	if (Previous == 0 && Current != 0)
	{
		AddUser(UserId);
	}
	else if (Previous != 0 && Current == 0)
	{
		RemoveUser(UserId);
	}
}

void FTelemetryClient::AddUser(QNV_ProductUserId UserId)
{
	// A repeated login keeps the running session with its id and cached events, and counts as a
	// failed call.
	if (Sessions.Find(UserId))
	{
		RecordUsage(u"AddUser", false);
		return;
	}
	const TStrongPtr<FTelemetrySession> Session = MakeStrong<FTelemetrySession>();
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Set before "BeginSession" is recorded, so the session's first event has its source too.
	TArray<FEventAttribute> Defaults;
	Defaults.Add(FEventAttribute(FString(u"Source"), FString(Pinned && Pinned->IsServer() ? u"server" : u"client")));
	Session->EventCache.SetDefaultEventAttributes(std::move(Defaults));
	Sessions.Put(UserId, Session);
	// Nothing leaves at login: the first upload is the next heartbeat's.
	RecordEvent(*Session, u"BeginSession");
	RecordUsage(u"AddUser", true);
}

void FTelemetryClient::RemoveUser(QNV_ProductUserId UserId)
{
	const TStrongPtr<FTelemetrySession>* Found = Sessions.Find(UserId);
	if (!Found)
	{
		RecordUsage(u"RemoveUser", false);
		return;
	}
	// Found points into the map, so the session is held by its own reference before the entry
	// goes.
	const TStrongPtr<FTelemetrySession> Session = *Found;
	// Removed before the flush: a second logout arriving during it finds no session and cannot
	// send another "EndSession".
	Sessions.Remove(UserId);
	RecordEvent(*Session, u"EndSession");
	// One payload: what the session closed earlier and has not sent yet goes with it.
	FlushUserEvents(UserId, *Session);
	RecordUsage(u"RemoveUser", true);
}

void FTelemetryClient::FlushUserEvents(QNV_ProductUserId UserId, FTelemetrySession& Session)
{
	if (!Session.EventCache.HasFlushableEvents())
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	// Checked before the cache is emptied, so without a task manager the events stay in the
	// session.
	if (!Tasks)
	{
		return;
	}
	FString Payload;
	{
		const std::lock_guard<std::recursive_mutex> Guard(Session.EventCache.GetLock());
		TArray<uint8> Bytes = Session.EventCache.FlushCache();
		// The conversion below gets only a pointer, so the bytes need a terminating zero.
		Bytes.Add(0);
		Payload = FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Bytes.GetData())).Get());
	}
	Tasks->AddProductUserAuthTask(UserId,
		MakeBackendTask<FFlushTelemetryTask>(Pinned, MakeTelemetryRequest(*Pinned, UserId, Session.SessionID, std::move(Payload))));
}

void FTelemetryClient::RecordEvent(FTelemetrySession& Session, const TCHAR* EventName)
{
	Session.EventCache.AddToCache(FString(EventName), TArray<FEventAttribute>());
}

double FTelemetryClient::GetCurrentTime() const
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// A null platform, or one of another class, gives a null Frame, and the monotonic clock is
	// used instead.
	const FZelkGamesPlatform* Frame = dynamic_cast<const FZelkGamesPlatform*>(Pinned.Get());
	return Frame ? Frame->Now() : MonotonicSeconds();
}

void FTelemetryClient::RecordUsage(const TCHAR* ApiName, bool bSuccess) const
{
	RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Telemetry, FString(ComponentName), FString(ApiName),
		bSuccess ? EApiUsageKind::Success : EApiUsageKind::Failure);
}
} // namespace Zelk::Farlink
