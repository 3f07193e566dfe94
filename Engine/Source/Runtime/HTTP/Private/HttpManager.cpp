#include "HttpManager.h"

#include "HAL/PlatformTime.h"
#include "HAL/RecursiveMutex.h"
#include "Logging/CoreLogChannels.h"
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

// The request lock: one for the process, recursive because a request that finishes inside its
// Tick removes itself while the manager walks the list. Never destroyed: the module may be torn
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
}

void FHttpManager::RemoveRequest(const IHttpRequest& Request)
{
	// The removed references are released after the lock: the last one may destroy the request.
	TArray<TStrongPtr<IHttpRequest>> Removed;
	{
		FScopedMutexLock Lock(RequestLock());
		for (int32 Index = 0; Index < Requests.Num();)
		{
			if (Requests[Index].Get() == &Request)
			{
				Removed.Add(std::move(Requests[Index]));
				Requests.RemoveAt(Index);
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

bool FHttpManager::Tick(float DeltaSeconds)
{
	FScopedMutexLock Lock(RequestLock());
	for (int32 Index = 0; Index < Requests.Num(); ++Index)
	{
		// Keeps a request that finishes (and leaves the list) alive until its Tick returns.
		const TStrongPtr<IHttpRequest> Request = Requests[Index];
		Request->Tick(DeltaSeconds);
	}
	return true;
}

void FHttpManager::Flush(bool bShuttingDown)
{
	FScopedMutexLock Lock(RequestLock());
	double MaxFlushTimeSeconds = -1.0;
	bool bAlwaysCancelRequestsOnFlush = false;
	ReadHttpSetting(u"MaxFlushTimeSeconds", MaxFlushTimeSeconds);
	ReadHttpSetting(u"bAlwaysCancelRequestsOnFlush", bAlwaysCancelRequestsOnFlush);

	if (bShuttingDown)
	{
		if (!Requests.IsEmpty())
		{
			QNV_LOG(LogHttp, Display, u"Http module shutting down, but needs to wait on %d outstanding Http requests:", Requests.Num());
		}
		for (const TStrongPtr<IHttpRequest>& Request : Requests)
		{
			Request->OnProcessRequestComplete().Unbind();
			Request->OnRequestProgress().Unbind();
			Request->OnHeaderReceived().Unbind();
			QNV_LOG(LogHttp, Display, u"\tverb=[%s] url=[%s] refs=[%d] status=%s", *Request->GetVerb(), *Request->GetURL(),
				Request.GetStrongRefCount(), LexToString(Request->GetStatus()));
		}
	}

	QNV_LOG(LogHttp, Display, u"cleaning up %d outstanding Http requests.", Requests.Num());
	const double StartTime = FPlatformClock::Seconds();
	double LastTime = StartTime;
	while (!Requests.IsEmpty())
	{
		const double Now = FPlatformClock::Seconds();
		const bool bTimedOut = bShuttingDown && MaxFlushTimeSeconds > 0.0 && Now - StartTime > MaxFlushTimeSeconds;
		if (bAlwaysCancelRequestsOnFlush || bTimedOut)
		{
			const TArray<TStrongPtr<IHttpRequest>> Copy = Requests;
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
		if (!Requests.IsEmpty())
		{
			// The exchanges run on the I/O thread: give it the processor instead of spinning.
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
}
