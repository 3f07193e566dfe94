// The retry system: a retrying request (FHttpRetrySystem::FRequest) wraps an engine request with
// the retry settings of its operation, and a retry manager (FHttpRetrySystem::FManager) decides,
// on each Update, whether an attempt that ended is repeated (after a back-off with jitter, or the
// wait the server asked for, or at once on the next alternate domain), and when the request is
// done. The caller binds the wrapper's delegates and hears OnRequestWillRetry before each repeat
// and OnProcessRequestComplete exactly once, from Update, when no further attempt follows.
//
// Ownership: the manager holds a strong reference to each started wrapper until it is finished,
// so a caller may drop its own; a wrapper points at its manager, which must outlive it.
// Threads: everything here (construction, ProcessRequest, CancelRequest, Update and every delegate
// call) runs on the ticking thread; only FRetryDomains::ActiveIndex is shared beyond it.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Http/HttpRequestRetrySettings.h"
#include "HttpRequestAdapterBase.h"
#include "Misc/InternedName.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

namespace FHttpRetrySystem
{
	class FManager;

	// The retry system's state of one wrapper. The numbers are fixed.
	enum class ERetryState : int32
	{
		// Created; the manager has not yet seen its inner request moving.
		NotStarted = 0,
		// An attempt is in flight.
		Processing = 1,
		// Waiting for the lockout to end before the next attempt.
		LockedOut = 2,
		// The final states.
		Cancelled = 3,
		RetriesExhausted = 4,
		TimedOut = 5,
		Succeeded = 6,
	};

	class FRequest : public FHttpRequestAdapterBase
	{
	public:
		// The arguments are the fields of the operation's FHttpRequestRetrySettings in their order.
		// Domains are kept only when they hold at least one host.
		FRequest(FManager& InManager, TStrongPtr<IHttpRequest> InInnerRequest, const TMaybe<uint32>& InRetryLimitOverride,
			const TMaybe<double>& InRetryTimeoutOverride, const THashSet<int32>& InRetryResponseCodes,
			const THashSet<FInternedName>& InRetryVerbs, const TStrongPtr<FRetryDomains>& InRetryDomains,
			float InBackoffMaxSeconds, float InBackoffBase, float InBackoffExponentBias, float InJitterMin,
			float InJitterMax);
		~FRequest() override;

		// The same in a shared block with the self reference set, as requests must be made.
		static TStrongPtr<FRequest> Make(FManager& InManager, TStrongPtr<IHttpRequest> InInnerRequest,
			const TMaybe<uint32>& InRetryLimitOverride, const TMaybe<double>& InRetryTimeoutOverride,
			const THashSet<int32>& InRetryResponseCodes, const THashSet<FInternedName>& InRetryVerbs,
			const TStrongPtr<FRetryDomains>& InRetryDomains, float InBackoffMaxSeconds, float InBackoffBase,
			float InBackoffExponentBias, float InJitterMin, float InJitterMax);

		// Starts the first attempt (on the current alternate domain, when there are any) and hands
		// the wrapper to the manager. Returns what the inner request's start returned. A refused
		// start still completes the wrapper once, as failed, on the next Update, so the caller is
		// never left waiting. While the manager still holds the wrapper (in flight, locked out, or
		// cancelled and not yet completed) a second start is refused with false and changes nothing.
		bool ProcessRequest() override;

		// Marks the wrapper cancelled (also before ProcessRequest) and cancels the inner request;
		// the caller's completion runs, with false, on the next Update, never inside this call.
		void CancelRequest() override;

		ERetryState GetRetryState() const { return RetryState; }

	private:
		friend class FManager;

		// Sets the inner request's URL to CallerURL on the host at RetryDomainIndex.
		void RewriteUrlForDomain();
		// After a connection error: the next host, agreed with other requests through ActiveIndex.
		void AdvanceDomain();
		// The URL as warnings print it (RedactUrlForLog).
		FString UrlForLog() const;

		ERetryState RetryState = ERetryState::NotStarted;
		TMaybe<uint32> RetryLimitOverride;
		TMaybe<double> RetryTimeoutOverride;
		THashSet<int32> RetryResponseCodes;
		THashSet<FInternedName> RetryVerbs;
		TStrongPtr<FRetryDomains> RetryDomains;
		int32 RetryDomainIndex = 0;
		// The URL the caller set, read at each start; kept only for a wrapper with domains.
		FString CallerURL;
		float BackoffMaxSeconds;
		float BackoffBase;
		float BackoffExponentBias;
		float JitterMin;
		float JitterMax;
		// The exponent at which BackoffBase reaches BackoffMaxSeconds; 0 when the base or bias
		// make no growing back-off.
		float BackoffMaxExponent = 0.0f;
		FManager* RetryManager;
	};

	class FManager
	{
	public:
		// One wrapper the manager holds, from its start (or its cancellation before a start) until
		// it is finished.
		struct FRetryEntry
		{
			bool bCancelRequested = false;
			// The first start was refused: the wrapper ends as failed on the next Update.
			bool bStartRefused = false;
			// Attempts repeated so far.
			uint32 RetryCount = 0;
			// Monotonic seconds when the entry was made.
			double StartTime = 0.0;
			// Monotonic seconds when the current lockout ends.
			double LockoutEndTime = 0.0;
			TStrongPtr<FRequest> Request;
		};

		// The limit and the total timeout of wrappers that bring none of their own; unset limit
		// means no retry, unset timeout none.
		FManager(const TMaybe<uint32>& InDefaultRetryLimit, const TMaybe<double>& InDefaultRetryTimeout);
		virtual ~FManager();

		FManager(const FManager&) = delete;
		FManager& operator=(const FManager&) = delete;

		// One pass over every held wrapper: notices ended attempts, schedules repeats, restarts
		// wrappers whose lockout ended and completes finished ones. The optional counters are for
		// statistics: the number of entries at entry, and (incremented) the wrappers locked out,
		// failed and completed.
		void Update(uint32* OutEntryCount = nullptr, uint32* OutLockedOutCount = nullptr,
			uint32* OutFailedCount = nullptr, uint32* OutCompletedCount = nullptr);

		// Whether the manager holds a wrapper (started, waiting or cancelled, and not yet finished).
		bool HasEntries() const { return !Entries.IsEmpty(); }

		// Where "now" and the jitter come from. The defaults are the monotonic clock in seconds,
		// UTC now in 100-ns ticks, and the C library's rand (of which 24 bits are used); tests put
		// their own in.
		TCallable<double()> MonotonicClock;
		TCallable<int64()> UtcClock;
		TCallable<int32()> RandomSource;

	private:
		friend class FRequest;

		void AddEntry(const TStrongPtr<FRequest>& Request, bool bCancelRequested, bool bStartRefused);
		// The held entry of Request, or -1.
		int32 FindEntry(const FRequest* Request) const;
		uint32 RetryLimitFor(const FRequest& Request) const;
		// Sets the lockout of the entry at Index and tells the caller of the coming retry. A
		// response of the attempt that failed may carry the server's wait.
		void ScheduleRetry(int32 Index, double Now, EHttpRequestStatus Status, const TStrongPtr<IHttpResponse>& Response);
		float Jitter(const FRequest& Request, float Seconds) const;

		TMaybe<uint32> DefaultRetryLimit;
		TMaybe<double> DefaultRetryTimeout;
		TArray<FRetryEntry> Entries;
	};
} // namespace FHttpRetrySystem
