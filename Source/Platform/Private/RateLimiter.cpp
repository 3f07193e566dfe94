/*
 * Answers whether a service's operation may go ahead now, by asking a bucket set up with a message
 * count and a time interval. Init reads the limits from the configuration and makes a bucket for
 * each configured service and each listed operation. CanProceed tries the operation's bucket, then
 * the service's, and last adds a service bucket with the default limit. An operation with its own
 * bucket does not draw on its service's. Shutdown drops all buckets.
 */
#include "Platform/RateLimiter.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Misc/IniFile.h"
#include "Misc/SdkClock.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"

#include <atomic>

namespace Zelk::Farlink
{
namespace
{
// Null selects the monotonic clock, so overriding with null goes back to it.
std::atomic<double (*)()> GRateLimiterClock{nullptr};

const TCHAR* const SectionName = u"RateLimiter";

// Adds a bucket for Limit under Key, or gives the existing one the new limit (keeping what it used).
template <typename TKey>
void PutBucket(THashMap<TKey, TStrongPtr<FRateLimiter::FBucket>>& Map, const TKey& Key, const FRateLimit& Limit,
	const FRateLimiter& Limiter)
{
	if (TStrongPtr<FRateLimiter::FBucket>* Existing = Map.Find(Key))
	{
		(*Existing)->Reconfigure(Limit.MessageCount, Limit.TimeIntervalInSeconds);
	}
	else
	{
		Map.Put(Key, Limiter.CreateBucket(Limit));
	}
}
} // namespace

double FRateLimiterClock::Seconds()
{
	double (*Clock)() = GRateLimiterClock.load(std::memory_order_acquire);
	return Clock ? Clock() : MonotonicSeconds();
}

void FRateLimiterClock::Override(double (*Clock)())
{
	GRateLimiterClock.store(Clock, std::memory_order_release);
}

bool FRateLimiter::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FRateLimiter::Init");
	IComponent::Init(InPlatform);
	LoadConfig();
	return true;
}

void FRateLimiter::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FRateLimiter::Shutdown");
	ServiceBuckets.Clear();
	OperationBuckets.Clear();
}

void FRateLimiter::Tick(float DeltaSeconds)
{
	(void)DeltaSeconds;
	FTraceScope Scope("Zelk::Farlink::FRateLimiter::Tick");
}

bool FRateLimiter::IsSdkConfigLoaded() const
{
	// The strong pointer keeps the platform alive during the check. A missing platform, a missing
	// component or one of another type leaves Config null, which answers false.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> SdkConfig = Pinned ? Pinned->GetSDKConfig() : TStrongPtr<IComponent>();
	const ISDKConfigClient* Config = dynamic_cast<const ISDKConfigClient*>(SdkConfig.Get());
	return Config && Config->IsConfigReady();
}

// Each key is judged by itself: a missing or refused value keeps the one from DefaultLimit.
// MessageCount=0 with TimeIntervalInSeconds=30 gives the default count over 30 seconds.
FRateLimit FRateLimiter::ReadLimit(const FString& Section) const
{
	FRateLimit Limit = DefaultLimit;
	if (!GConfig)
	{
		return Limit;
	}
	int32 Count = Limit.MessageCount;
	if (GConfig->GetInt(*Section, u"MessageCount", Count))
	{
		if (Count > 0)
		{
			Limit.MessageCount = Count;
		}
		else
		{
			QNV_LOG(LogQNVRateLimiter, Error, u"Rate Limiter has a malformed MessageCount config entry in section [%s].", *Section);
		}
	}
	double Interval = Limit.TimeIntervalInSeconds;
	if (GConfig->GetDouble(*Section, u"TimeIntervalInSeconds", Interval))
	{
		// Past a day the bucket would all but never refill: its service would stop for good.
		constexpr double MaxIntervalSeconds = 86400.0;
		// NaN fails these comparisons too and is refused. 86400 passes, 86401 does not.
		if (Interval > 0.0 && Interval <= MaxIntervalSeconds)
		{
			Limit.TimeIntervalInSeconds = Interval;
		}
		else
		{
			QNV_LOG(LogQNVRateLimiter, Error, u"Rate Limiter has a malformed TimeIntervalInSeconds config entry in section [%s].",
				*Section);
		}
	}
	return Limit;
}

void FRateLimiter::LoadConfig()
{
	// ReadLimit starts from DefaultLimit, so the built-in values go back first and the general
	// section is read before any service section inherits from it.
	DefaultLimit = FRateLimit();
	DefaultLimit = ReadLimit(FString(SectionName));
	FIniFile* File = GConfig ? GConfig->FindConfigFile(GSdkIniName) : nullptr;
	if (!File)
	{
		return;
	}
	// The names first: reading values below may not change the file, but a copy costs little and
	// keeps the walk independent of it.
	TArray<FString> Sections;
	for (const auto& Entry : File->Sections)
	{
		Sections.Add(Entry.Key);
	}
	const FString Prefix(u"RateLimiter.");
	for (const FString& Section : Sections)
	{
		if (Section.Len() <= Prefix.Len() || !Section.StartsWith(Prefix, ESearchCase::CaseSensitive))
		{
			continue;
		}
		const FString Rest(*Section + Prefix.Len(), Section.Len() - Prefix.Len());
		// The first dot ends the service name: "RateLimiter.AuthClient.Operations" leaves
		// "AuthClient.Operations", Dot is 10 and Service becomes "AuthClient".
		const int32 Dot = Rest.Find(u".", ESearchCase::CaseSensitive);
		const FRateLimit Limit = ReadLimit(Section);
		if (Dot == -1)
		{
			PutBucket(ServiceBuckets, Rest, Limit, *this);
			continue;
		}
		const FString Service(*Rest, Dot);
		// An operations section may come before its service's section or stand without one. The
		// service bucket is then made from that section, or from the default limit if there is
		// none; meeting the section later only reconfigures it.
		if (!ServiceBuckets.Find(Service))
		{
			FString ServiceSection = Prefix;
			ServiceSection += Service;
			PutBucket(ServiceBuckets, Service, ReadLimit(ServiceSection), *this);
		}
		TArray<FString> Operations;
		GConfig->GetArray(*Section, u"Operation", Operations, GSdkIniName);
		for (const FString& Operation : Operations)
		{
			// Each operation gets the full limit for itself: three operations listed under 300
			// messages have 300 each, not 300 together.
			PutBucket(*OperationBuckets.GetOrInsert(Service), Operation, Limit, *this);
		}
	}
}

TStrongPtr<FRateLimiter::FBucket> FRateLimiter::CreateBucket(const FRateLimit& Limit) const
{
	return MakeStrong<FBucket>(Limit.MessageCount, Limit.TimeIntervalInSeconds);
}

// True means the call may proceed, despite the name. The wait time is dropped.
bool FRateLimiter::CheckThrottle(FStringView ServiceName, FStringView OperationName, bool bConsume)
{
	float WaitSeconds = 0.0f;
	return CanProceed(ServiceName, OperationName, 1, bConsume, WaitSeconds);
}

bool FRateLimiter::CanProceed(FStringView ServiceName, FStringView OperationName, uint32 Cost, bool bConsume, float& OutWaitSeconds)
{
	// Looked up and logged from the callers' texts: a name is made only for a new bucket.
	const THashMap<FString, TStrongPtr<FBucket>>* Operations = OperationBuckets.FindAs(ServiceName);
	const TStrongPtr<FBucket>* Found = Operations ? Operations->FindAs(OperationName) : nullptr;
	FBucket* Bucket = Found ? Found->Get() : nullptr;
	if (!Bucket)
	{
		// Until the SDK configuration is ready, both fallbacks below happen without a warning.
		const bool bLoaded = IsSdkConfigLoaded();
		if (bLoaded)
		{
			QNV_LOG(LogQNVRateLimiter, Warning,
				u"Operation [%.*s.%.*s] has no specific configuration.  Falling back to the configuration of service level limits.",
				ServiceName.Len(), ServiceName.GetData(), OperationName.Len(), OperationName.GetData());
		}
		const TStrongPtr<FBucket>* Service = ServiceBuckets.FindAs(ServiceName);
		Bucket = Service ? Service->Get() : nullptr;
		if (!Bucket)
		{
			if (bLoaded)
			{
				QNV_LOG(LogQNVRateLimiter, Warning, u"Service [%.*s] was not setup prior to query.  An entry with default config was added.",
					ServiceName.Len(), ServiceName.GetData());
			}
			// This runs even when bConsume is false, so a mere query can add to the map. Later
			// calls for the service find this bucket.
			Bucket = ServiceBuckets.Put(FString(ServiceName.GetData(), ServiceName.Len()), CreateBucket(DefaultLimit))->Get();
		}
	}
	const bool bAnswer = Bucket->TryConsume(Cost, bConsume, OutWaitSeconds);
	if (!bAnswer && bConsume)
	{
		QNV_LOG(LogQNVRateLimiter, Verbose, u"Operation [%.*s.%.*s] was throttled [Available in about %f secs.].", ServiceName.Len(),
			ServiceName.GetData(), OperationName.Len(), OperationName.GetData(), static_cast<double>(OutWaitSeconds));
	}
	return bAnswer;
}
} // namespace Zelk::Farlink
