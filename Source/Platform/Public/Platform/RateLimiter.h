// FRateLimiter: decides whether a component's API call may run now. Every service component asks it
// (CheckThrottle) before it queues a backend task and completes the call with QNV_TooManyRequests
// when the answer is no. Limits are token buckets per service ("RateLimiter.<Service>") and per
// operation ("RateLimiter.<Service>.<Group>" with its repeated "Operation" keys), read from the
// configuration; an unknown service gets the default limit of section "RateLimiter". Buckets refill
// only when asked. Ticking thread only.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <algorithm>

namespace Zelk::Farlink
{

struct FRateLimit
{
	int32 MessageCount = 300;
	double TimeIntervalInSeconds = 60.0;
};

// A bucket of Capacity tokens refilled at MessageCount per interval, read from TClock::Seconds().
template <typename TClock>
class TTokenBucket
{
public:
	TTokenBucket(int32 MessageCount, double IntervalSeconds)
		: RefillRate(IntervalSeconds > 0.0 ? MessageCount / IntervalSeconds : 0.0)
		, Capacity(MessageCount)
		, Tokens(MessageCount)
	{
	}
	virtual ~TTokenBucket() = default;

	// Takes Cost tokens (when Consume) and answers true when there are enough; otherwise false with
	// the seconds until there would be.
	virtual bool TryConsume(uint32 Cost, bool bConsume, float& OutWaitSeconds)
	{
		const double Now = TClock::Seconds();
		const double Elapsed = Now - LastRefill;
		LastRefill = Now;
		Tokens = std::clamp(Tokens + Elapsed * RefillRate, 0.0, Capacity);
		if (Cost > Tokens + static_cast<double>(0.0001f))
		{
			// A bucket that never refills has no wait to offer.
			OutWaitSeconds = RefillRate > 0.0 ? static_cast<float>(std::min(Capacity, Cost - Tokens) / RefillRate) : 0.0f;
			return false;
		}
		OutWaitSeconds = 0.0f;
		if (bConsume)
		{
			Tokens -= Cost;
		}
		return true;
	}

	// A new limit that keeps the tokens already used.
	virtual void Reconfigure(int32 MessageCount, double IntervalSeconds)
	{
		RefillRate = IntervalSeconds > 0.0 ? MessageCount / IntervalSeconds : 0.0;
		Tokens += MessageCount - Capacity;
		Capacity = MessageCount;
		Tokens = std::clamp(Tokens, 0.0, Capacity);
	}

	double GetTokens() const { return Tokens; }
	double GetCapacity() const { return Capacity; }
	double GetRefillRate() const { return RefillRate; }

private:
	double RefillRate;
	double Capacity;
	double Tokens;
	double LastRefill = 0.0;
};

// The clock the platform's buckets read.
struct FRateLimiterClock
{
	static double Seconds();
	// Tests replace the clock; null restores the monotonic one.
	static void Override(double (*Clock)());
};

class FRateLimiter final : public IRateLimiter
{
public:
	using FBucket = TTokenBucket<FRateLimiterClock>;

	FString GetName() const override { return FString(u"RateLimiter"); }
	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void LoadConfig() override;

	bool CheckThrottle(FStringView ServiceName, FStringView OperationName, bool bConsume) override;
	bool CanProceed(FStringView ServiceName, FStringView OperationName, uint32 Cost, bool bConsume, float& OutWaitSeconds) override;
	TStrongPtr<FBucket> CreateBucket(const FRateLimit& Limit) const;

	const FRateLimit& GetDefaultLimit() const { return DefaultLimit; }
	TStrongPtr<FBucket> FindServiceBucket(const FString& ServiceName) const { return ServiceBuckets.FindCopy(ServiceName); }
	TStrongPtr<FBucket> FindOperationBucket(const FString& ServiceName, const FString& OperationName) const
	{
		const THashMap<FString, TStrongPtr<FBucket>>* Operations = OperationBuckets.Find(ServiceName);
		return Operations ? Operations->FindCopy(OperationName) : TStrongPtr<FBucket>();
	}

private:
	FRateLimit ReadLimit(const FString& Section) const;
	bool IsSdkConfigLoaded() const;

	FRateLimit DefaultLimit;
	THashMap<FString, TStrongPtr<FBucket>> ServiceBuckets;
	// Service name, then operation name: a lookup builds no key.
	THashMap<FString, THashMap<FString, TStrongPtr<FBucket>>> OperationBuckets;
};
} // namespace Zelk::Farlink
