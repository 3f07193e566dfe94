#include "HttpManager.h"

#include "HAL/PlatformTime.h"
#include "HAL/RecursiveMutex.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/ConfigCache.h"
#include "Misc/GlobalId.h"

#include <new>
#include <thread>
#include <utility>

namespace
{
FString NewGuidCorrelationId()
{
	return FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
}

// The request lock: one for the process, guarding the list only (never held while a request is
// ticked or cancelled). Recursive since a request's own calls may reach the manager again. Never destroyed: the module may be torn
// down by static destruction, after function-local statics made later than the module manager.
FRecursiveMutex& RequestLock()
{
	alignas(FRecursiveMutex) static unsigned char Storage[sizeof(FRecursiveMutex)];
	static FRecursiveMutex* const Lock = ::new (Storage) FRecursiveMutex();
	return *Lock;
}

template <typename T>
void ReadHttpSetting(const TCHAR* Key, T& Value);

template <>
void ReadHttpSetting<double>(const TCHAR* Key, double& Value)
{
	if (GConfig != nullptr)
	{
		GConfig->GetDouble(u"HTTP", Key, Value);
	}
}

template <>
void ReadHttpSetting<bool>(const TCHAR* Key, bool& Value)
{
	if (GConfig != nullptr)
	{
		GConfig->GetBool(u"HTTP", Key, Value, GSdkIniName);
	}
}
} // namespace

FHttpManager::FHttpManager()
	: FCoreTickerObject(*FCoreTicker::GetCoreTicker())
	, CorrelationIdGenerator(&NewGuidCorrelationId)
{
}

FHttpManager::~FHttpManager() = default;

FString FHttpManager::CreateCorrelationId() const
{
	return CorrelationIdGenerator.Invoke();
}

void FHttpManager::SetCorrelationIdGenerator(TCallable<FString()> Generator)
{
	CorrelationIdGenerator = Generator.IsSet() ? std::move(Generator) : TCallable<FString()>(&NewGuidCorrelationId);
}

void FHttpManager::AddRequest(const TStrongPtr<IHttpRequest>& Request)
{
	FScopedMutexLock Lock(RequestLock());
	Requests.Add(Request);
	ListVersion.fetch_add(1, std::memory_order_release);
}

void FHttpManager::RemoveRequest(const IHttpRequest& Request)
{
	// The removed references are released after the lock: the last one may destroy the request.
	// The list holds a request once as a rule, so the first reference needs no array of its own.
	TStrongPtr<IHttpRequest> RemovedFirst;
	TArray<TStrongPtr<IHttpRequest>> Removed;
	{
		FScopedMutexLock Lock(RequestLock());
		for (int32 Index = 0; Index < Requests.Num();)
		{
			if (Requests[Index].Get() == &Request)
			{
				// While a walk runs its snapshot may point at the request: the reference waits for
				// the walk's end.
				if (ActiveWalks > 0)
				{
					Parked.Add(std::move(Requests[Index]));
				}
				else if (!RemovedFirst)
				{
					RemovedFirst = std::move(Requests[Index]);
				}
				else
				{
					Removed.Add(std::move(Requests[Index]));
				}
				// The list keeps its room: the next request is added without a block.
				Requests.RemoveAt(Index, 1, /*bAllowShrinking=*/false);
				ListVersion.fetch_add(1, std::memory_order_release);
			}
			else
			{
				++Index;
			}
		}
	}
}

bool FHttpManager::IsValidRequest(const IHttpRequest& Request) const
{
	FScopedMutexLock Lock(RequestLock());
	for (const TStrongPtr<IHttpRequest>& Entry : Requests)
	{
		if (Entry.Get() == &Request)
		{
			return true;
		}
	}
	return false;
}

int32 FHttpManager::GetRequestCount() const
{
	FScopedMutexLock Lock(RequestLock());
	return Requests.Num();
}

void FHttpManager::TakeSnapshot(TArray<IHttpRequest*>& Snapshot, uint64& SnapshotVersion) const
{
	Snapshot.Reset(Requests.Num());
	for (const TStrongPtr<IHttpRequest>& Entry : Requests)
	{
		Snapshot.Add(Entry.Get());
	}
	SnapshotVersion = ListVersion.load(std::memory_order_relaxed);
}

bool FHttpManager::Tick(float DeltaSeconds)
{
	// The lock guards the list only: each request is ticked (and its completion handlers run)
	// without it, so a handler that waits for another thread using the manager cannot deadlock.
	// The walk goes by index over the list as it is at each step, so a request that leaves the list
	// during the walk (itself or another one) is handled as it was before: the entry that moves into
	// its place waits for the next tick, and one added during the walk is ticked in it. The list is
	// read through a snapshot of its pointers, taken again only when the list's version moved, so a
	// step costs one load rather than the lock and a reference. Every request that a snapshot of
	// this walk names stays alive until the walk ends: its removal parks the list's reference
	// (RemoveRequest) instead of releasing it.
	TArray<IHttpRequest*> Snapshot;
	uint64 SnapshotVersion = 0;
	{
		FScopedMutexLock Lock(RequestLock());
		if (Requests.IsEmpty())
		{
			return true;
		}
		++ActiveWalks;
		Snapshot = std::move(SpareSnapshot);
		TakeSnapshot(Snapshot, SnapshotVersion);
	}
	for (int32 Index = 0;; ++Index)
	{
		if (ListVersion.load(std::memory_order_acquire) != SnapshotVersion)
		{
			FScopedMutexLock Lock(RequestLock());
			TakeSnapshot(Snapshot, SnapshotVersion);
		}
		if (Index >= Snapshot.Num())
		{
			break;
		}
		Snapshot[Index]->Tick(DeltaSeconds);
	}
	// The parked references are released after the lock: the last one may destroy its request.
	TArray<TStrongPtr<IHttpRequest>> Released;
	{
		FScopedMutexLock Lock(RequestLock());
		if (--ActiveWalks == 0 && !Parked.IsEmpty())
		{
			Released = std::move(Parked);
			Parked = std::move(SpareParked);
		}
		// The buffer serves the next walk (a nested walk, finding it taken, makes its own).
		if (SpareSnapshot.Max() < Snapshot.Max())
		{
			Snapshot.Reset();
			SpareSnapshot = std::move(Snapshot);
		}
	}
	if (!Released.IsEmpty())
	{
		Released.Reset();
		FScopedMutexLock Lock(RequestLock());
		if (SpareParked.Max() < Released.Max())
		{
			SpareParked = std::move(Released);
		}
	}
	return true;
}

TArray<TStrongPtr<IHttpRequest>> FHttpManager::CopyRequests() const
{
	FScopedMutexLock Lock(RequestLock());
	return Requests;
}

void FHttpManager::Flush(bool bShuttingDown)
{
	double MaxFlushTimeSeconds = -1.0;
	bool bAlwaysCancelRequestsOnFlush = false;
	ReadHttpSetting(u"MaxFlushTimeSeconds", MaxFlushTimeSeconds);
	ReadHttpSetting(u"bAlwaysCancelRequestsOnFlush", bAlwaysCancelRequestsOnFlush);
	// A fetched document can set this too: a limit that is not a number, or past a minute, would
	// keep the shutdown waiting for the slowest request, for good when requests have no idle limit.
	// Such a value gives way to the limit the default settings ship with. Zero or below stays "no
	// limit", as documented.
	constexpr double MaxFlushLimitSeconds = 60.0;
	constexpr double ShippedFlushLimitSeconds = 3.0;
	if (!(MaxFlushTimeSeconds <= MaxFlushLimitSeconds))
	{
		QNV_LOG(LogHttp, Warning, u"[HTTP] MaxFlushTimeSeconds %f is out of range (at most %f): using %f", MaxFlushTimeSeconds,
			MaxFlushLimitSeconds, ShippedFlushLimitSeconds);
		MaxFlushTimeSeconds = ShippedFlushLimitSeconds;
	}

	if (bShuttingDown)
	{
		const TArray<TStrongPtr<IHttpRequest>> Outstanding = CopyRequests();
		if (!Outstanding.IsEmpty())
		{
			QNV_LOG(LogHttp, Display, u"Http module shutting down, but needs to wait on %d outstanding Http requests:",
				Outstanding.Num());
		}
		for (const TStrongPtr<IHttpRequest>& Request : Outstanding)
		{
			Request->OnProcessRequestComplete().Unbind();
			Request->OnRequestProgress().Unbind();
			Request->OnHeaderReceived().Unbind();
			// The copy holds one reference more than the list does.
			QNV_LOG(LogHttp, Display, u"\tverb=[%s] url=[%s] refs=[%d] status=%s", *Request->GetVerb(),
				*RedactUrlForLog(*Request->GetURL()), Request.GetStrongRefCount() - 1, LexToString(Request->GetStatus()));
		}
	}

	QNV_LOG(LogHttp, Display, u"cleaning up %d outstanding Http requests.", GetRequestCount());
	const double StartTime = FPlatformClock::Seconds();
	double LastTime = StartTime;
	while (GetRequestCount() > 0)
	{
		const double Now = FPlatformClock::Seconds();
		const bool bTimedOut = bShuttingDown && MaxFlushTimeSeconds > 0.0 && Now - StartTime > MaxFlushTimeSeconds;
		if (bAlwaysCancelRequestsOnFlush || bTimedOut)
		{
			const TArray<TStrongPtr<IHttpRequest>> Copy = CopyRequests();
			if (bAlwaysCancelRequestsOnFlush)
			{
				QNV_LOG(LogHttp, Display, u"Immediately cancelling active HTTP requests");
			}
			else
			{
				QNV_LOG(LogHttp, Display, u"Canceling remaining HTTP requests after waiting %0.2f seconds", Now - StartTime);
			}
			for (const TStrongPtr<IHttpRequest>& Request : Copy)
			{
				Request->CancelRequest();
			}
		}
		Tick(static_cast<float>(Now - LastTime));
		LastTime = Now;
		if (GetRequestCount() > 0)
		{
			// The exchanges run on the I/O thread: give it the processor instead of spinning.
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
}
