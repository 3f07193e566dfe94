#include "HttpRetrySystem.h"

#include "Containers/RemoveAtSwap.h"
#include "HttpRetryDelay.h"
#include "HttpRetryUrl.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/SdkClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace FHttpRetrySystem
{
	namespace
	{
		int32 CLibraryRandom()
		{
			return std::rand();
		}

		bool HasFinished(ERetryState State)
		{
			return State == ERetryState::Cancelled || State == ERetryState::RetriesExhausted
				|| State == ERetryState::TimedOut || State == ERetryState::Succeeded;
		}

		// Without a response an attempt may be repeated only when its verb allows it: by default
		// the verbs without side effects, since a POST that failed mid-way may have been applied.
		bool IsVerbRetryable(const THashSet<FInternedName>& RetryVerbs, const FString& Verb)
		{
			const FInternedName Name = FInternedName::FromWide(*Verb);
			if (!RetryVerbs.IsEmpty())
			{
				return RetryVerbs.Contains(Name);
			}
			return Name == FInternedName::FromWide(u"GET") || Name == FInternedName::FromWide(u"HEAD");
		}

		// Each "name: value" line of the headers split at its first ":", the value without leading
		// white space.
		void BroadcastHeaders(const TStrongPtr<IHttpRequest>& Request, const FHttpRequestHeaderReceivedDelegate& Delegate,
			const TStrongPtr<IHttpResponse>& Response)
		{
			if (!Response || !Delegate.IsBound())
			{
				return;
			}
			for (const FString& Line : Response->GetAllHeaders())
			{
				FString Name;
				FString Value;
				if (Line.Split(u":", &Name, &Value))
				{
					Value.TrimLeadingInPlace();
					Delegate.InvokeIfBound(Request, Name, Value);
				}
			}
		}
	} // namespace

	FRequest::FRequest(FManager& InManager, TStrongPtr<IHttpRequest> InInnerRequest, const TMaybe<uint32>& InRetryLimitOverride,
		const TMaybe<double>& InRetryTimeoutOverride, const THashSet<int32>& InRetryResponseCodes,
		const THashSet<FInternedName>& InRetryVerbs, const TStrongPtr<FRetryDomains>& InRetryDomains,
		float InBackoffMaxSeconds, float InBackoffBase, float InBackoffExponentBias, float InJitterMin, float InJitterMax)
		: FHttpRequestAdapterBase(std::move(InInnerRequest))
		, RetryLimitOverride(InRetryLimitOverride)
		, RetryTimeoutOverride(InRetryTimeoutOverride)
		, RetryResponseCodes(InRetryResponseCodes)
		, RetryVerbs(InRetryVerbs)
		, BackoffMaxSeconds(InBackoffMaxSeconds)
		, BackoffBase(InBackoffBase)
		, BackoffExponentBias(InBackoffExponentBias)
		, JitterMin(InJitterMin)
		, JitterMax(InJitterMax)
		, RetryManager(&InManager)
	{
		if (InRetryDomains && InRetryDomains->Domains.Num() > 0)
		{
			RetryDomains = InRetryDomains;
			RetryDomainIndex = RetryDomains->ActiveIndex.load();
		}
		if (BackoffBase > 1.0f && BackoffExponentBias >= 0.0f)
		{
			BackoffMaxExponent = std::log(BackoffMaxSeconds) / std::log(BackoffBase);
		}
	}

	FRequest::~FRequest() = default;

	TStrongPtr<FRequest> FRequest::Make(FManager& InManager, TStrongPtr<IHttpRequest> InInnerRequest,
		const TMaybe<uint32>& InRetryLimitOverride, const TMaybe<double>& InRetryTimeoutOverride,
		const THashSet<int32>& InRetryResponseCodes, const THashSet<FInternedName>& InRetryVerbs,
		const TStrongPtr<FRetryDomains>& InRetryDomains, float InBackoffMaxSeconds, float InBackoffBase,
		float InBackoffExponentBias, float InJitterMin, float InJitterMax)
	{
		return MakeShared<FRequest>(InManager, std::move(InInnerRequest), InRetryLimitOverride, InRetryTimeoutOverride,
			InRetryResponseCodes, InRetryVerbs, InRetryDomains, InBackoffMaxSeconds, InBackoffBase, InBackoffExponentBias,
			InJitterMin, InJitterMax);
	}

	bool FRequest::ProcessRequest()
	{
		// A second entry for the same wrapper would complete its caller twice.
		if (RetryManager->FindEntry(this) != -1)
		{
			return false;
		}
		const TStrongPtr<FRequest> Strong(Self.Acquire(), this);
		if (!Strong.IsValid())
		{
			// Not made by Make: nothing could hold the wrapper while it waits.
			return false;
		}
		// A finished wrapper starts over.
		RetryState = ERetryState::NotStarted;

		// The caller's URL is kept only to be moved onto the alternate hosts (a copy per start
		// otherwise).
		if (RetryDomains)
		{
			CallerURL = InnerRequest->GetURL();
			RewriteUrlForDomain();
		}

		const TWeakRef<IHttpRequest> WeakWrapper = Self;
		InnerRequest->OnRequestProgress().BindLambda(
			[WeakWrapper](TStrongPtr<IHttpRequest>, int32 BytesSent, int32 BytesReceived) {
				const TStrongPtr<IHttpRequest> Wrapper = WeakWrapper.Acquire();
				// The inner request reports on every tick while it moves: the copy (which lets the
				// handler rebind itself) is made only when someone listens.
				if (Wrapper && Wrapper->OnRequestProgress().IsBound())
				{
					const FHttpRequestProgressDelegate Handler = Wrapper->OnRequestProgress();
					Handler.InvokeIfBound(Wrapper, BytesSent, BytesReceived);
				}
			});

		const bool bStarted = InnerRequest->ProcessRequest();
		RetryManager->AddEntry(Strong, /*bCancelRequested=*/false, /*bStartRefused=*/!bStarted);
		return bStarted;
	}

	void FRequest::CancelRequest()
	{
		const int32 Index = RetryManager->FindEntry(this);
		if (Index != -1)
		{
			RetryManager->Entries[Index].bCancelRequested = true;
		}
		else if (HasFinished(RetryState))
		{
			// Its caller has heard the end already; a second completion, as cancelled, would
			// contradict the first (backend tasks cancel the request they have just finished).
			return;
		}
		else
		{
			const TStrongPtr<FRequest> Strong(Self.Acquire(), this);
			if (Strong.IsValid())
			{
				RetryManager->AddEntry(Strong, /*bCancelRequested=*/true, /*bStartRefused=*/false);
			}
		}
		InnerRequest->CancelRequest();
	}

	void FRequest::RewriteUrlForDomain()
	{
		const TArray<FString>& Domains = RetryDomains->Domains;
		if (RetryDomainIndex < 0 || RetryDomainIndex >= Domains.Num())
		{
			return;
		}
		InnerRequest->SetURL(ReplaceUrlHost(CallerURL, Domains[RetryDomainIndex]));
	}

	void FRequest::AdvanceDomain()
	{
		const int32 Next = (RetryDomainIndex + 1) % RetryDomains->Domains.Num();
		int32 Seen = RetryDomainIndex;
		// When another request already moved on from our host, follow it rather than moving again.
		if (RetryDomains->ActiveIndex.compare_exchange_strong(Seen, Next))
		{
			RetryDomainIndex = Next;
		}
		else
		{
			RetryDomainIndex = Seen;
		}
		RewriteUrlForDomain();
	}

	FString FRequest::UrlForLog() const
	{
		return RedactUrlForLog(*GetURL());
	}

	FManager::FManager(const TMaybe<uint32>& InDefaultRetryLimit, const TMaybe<double>& InDefaultRetryTimeout)
		: MonotonicClock(&MonotonicSeconds)
		, UtcClock(&UtcNowTicks)
		, RandomSource(&CLibraryRandom)
		, DefaultRetryLimit(InDefaultRetryLimit)
		, DefaultRetryTimeout(InDefaultRetryTimeout)
	{
	}

	FManager::~FManager() = default;

	void FManager::AddEntry(const TStrongPtr<FRequest>& Request, bool bCancelRequested, bool bStartRefused)
	{
		FRetryEntry Entry;
		Entry.bCancelRequested = bCancelRequested;
		Entry.bStartRefused = bStartRefused;
		Entry.StartTime = MonotonicClock.Invoke();
		Entry.Request = Request;
		Entries.Add(std::move(Entry));
	}

	int32 FManager::FindEntry(const FRequest* Request) const
	{
		for (int32 Index = 0; Index < Entries.Num(); ++Index)
		{
			if (Entries[Index].Request.Get() == Request)
			{
				return Index;
			}
		}
		return -1;
	}

	uint32 FManager::RetryLimitFor(const FRequest& Request) const
	{
		if (Request.RetryLimitOverride.HasValue())
		{
			return Request.RetryLimitOverride.Get();
		}
		return DefaultRetryLimit.HasValue() ? DefaultRetryLimit.Get() : 0u;
	}

	float FManager::Jitter(const FRequest& Request, float Seconds) const
	{
		if (Request.JitterMin >= 0.0f && Request.JitterMin <= Request.JitterMax && Request.JitterMax > 0.001f && std::isfinite(Request.JitterMax))
		{
			const float Random = static_cast<float>(RandomSource.Invoke() & 0xFFFFFF) / 16777215.0f;
			return Seconds * (Request.JitterMin + (Request.JitterMax - Request.JitterMin) * Random);
		}
		return Seconds;
	}

	void FManager::ScheduleRetry(int32 Index, double Now, EHttpRequestStatus Status, const TStrongPtr<IHttpResponse>& Response)
	{
		const TStrongPtr<FRequest> Request = Entries[Index].Request;
		FRequest& Wrapper = *Request;

		float BaseLockout = 0.0f;
		bool bHaveBase = false;
		if (Response && (Response->GetResponseCode() == 503 || Response->GetResponseCode() == 429))
		{
			const TMaybe<double> ServerDelay = ServerRetryDelaySeconds(
				Response->GetHeader(u"Retry-After"), Response->GetHeader(u"X-Rate-Limit-Reset"), UtcClock.Invoke());
			if (ServerDelay.HasValue())
			{
				const double Capped = std::min(ServerDelay.Get(), static_cast<double>(Wrapper.BackoffMaxSeconds));
				if (Capped > 0.0)
				{
					BaseLockout = static_cast<float>(Capped);
					bHaveBase = true;
				}
			}
		}

		float Lockout = 0.0f;
		if (!bHaveBase && Status == EHttpRequestStatus::ConnectionError && Wrapper.RetryDomains)
		{
			// The next host is tried at once.
			Lockout = 0.0f;
		}
		else
		{
			if (!bHaveBase)
			{
				const float Exponent = std::min(
					Wrapper.BackoffExponentBias + static_cast<float>(Entries[Index].RetryCount + 1), Wrapper.BackoffMaxExponent);
				BaseLockout = std::min(std::pow(Wrapper.BackoffBase, Exponent), Wrapper.BackoffMaxSeconds);
			}
			Lockout = Jitter(Wrapper, BaseLockout);
			if (Lockout > 0.0f)
			{
				QNV_LOG(LogHttp, Warning, u"Lockout of %fs on %s", static_cast<double>(Lockout), *Wrapper.UrlForLog());
			}
		}

		Entries[Index].LockoutEndTime = Now + static_cast<double>(Lockout);
		Wrapper.RetryState = ERetryState::LockedOut;
		const FHttpRequestWillRetryDelegate Handler = Wrapper.OnRequestWillRetry();
		Handler.InvokeIfBound(TStrongPtr<IHttpRequest>(Request), Response, Lockout);
	}

	void FManager::Update(uint32* OutEntryCount, uint32* OutLockedOutCount, uint32* OutFailedCount, uint32* OutCompletedCount)
	{
		if (OutEntryCount)
		{
			*OutEntryCount = static_cast<uint32>(Entries.Num());
		}
		if (Entries.IsEmpty())
		{
			// The platform updates on every tick: an idle one reads no clock.
			return;
		}
		const double Now = MonotonicClock.Invoke();
		const auto Increment = [](uint32* Counter) {
			if (Counter)
			{
				++*Counter;
			}
		};

		const auto IsStillMoving = [this, Now](const FRetryEntry& Entry) {
			const FRequest& Wrapper = *Entry.Request;
			if (Entry.bCancelRequested || Entry.bStartRefused || Wrapper.RetryState != ERetryState::Processing
				|| Wrapper.InnerRequest->GetStatus() != EHttpRequestStatus::Processing)
			{
				return false;
			}
			const TMaybe<double>& Timeout = Wrapper.RetryTimeoutOverride.HasValue() ? Wrapper.RetryTimeoutOverride : DefaultRetryTimeout;
			return !Timeout.HasValue() || Now < Entry.StartTime + Timeout.Get();
		};

		int32 Index = 0;
		while (Index < Entries.Num())
		{
			// Most entries, on most updates, have an attempt in flight that is still moving: nothing
			// below would change for them.
			if (IsStillMoving(Entries[Index]))
			{
				++Index;
				continue;
			}
			// Delegates below may add entries (and so move the array): re-read Entries[Index] after
			// each, and keep the wrapper alive through them.
			const TStrongPtr<FRequest> Request = Entries[Index].Request;
			FRequest& Wrapper = *Request;
			const EHttpRequestStatus Status = Wrapper.InnerRequest->GetStatus();

			TMaybe<double> Timeout = Wrapper.RetryTimeoutOverride;
			if (!Timeout.HasValue())
			{
				Timeout = DefaultRetryTimeout;
			}

			if (Entries[Index].bCancelRequested)
			{
				QNV_LOG(LogHttp, Warning, u"Request cancelled on %s", *Wrapper.UrlForLog());
				Wrapper.RetryState = ERetryState::Cancelled;
			}
			else if (Timeout.HasValue() && Now >= Entries[Index].StartTime + Timeout.Get())
			{
				QNV_LOG(LogHttp, Warning, u"Timeout on retry %d: %s", static_cast<int32>(Entries[Index].RetryCount + 1),
					*Wrapper.UrlForLog());
				Wrapper.RetryState = ERetryState::TimedOut;
				// The attempt in flight ends with the chain: left running, it would refuse the
				// restart a completion handler asks for, and finish on its own later.
				if (Status == EHttpRequestStatus::Processing)
				{
					Wrapper.InnerRequest->CancelRequest();
				}
				Increment(OutFailedCount);
			}
			else if (Entries[Index].bStartRefused)
			{
				// Nothing was sent; the refusal (bad URL, unknown service, domain not allowed) would
				// only repeat.
				QNV_LOG(LogHttp, Warning, u"Retry exhausted on %s", *Wrapper.UrlForLog());
				Wrapper.RetryState = ERetryState::RetriesExhausted;
				Increment(OutFailedCount);
			}
			else
			{
				if (Status != EHttpRequestStatus::NotStarted && Wrapper.RetryState == ERetryState::NotStarted)
				{
					Wrapper.RetryState = ERetryState::Processing;
				}

				if (Wrapper.RetryState == ERetryState::Processing)
				{
					const bool bFailed =
						Status == EHttpRequestStatus::Failed || Status == EHttpRequestStatus::ConnectionError;
					if (Status == EHttpRequestStatus::ConnectionError && Wrapper.RetryDomains)
					{
						Wrapper.AdvanceDomain();
					}
					if (bFailed || Status == EHttpRequestStatus::Succeeded)
					{
						const TStrongPtr<IHttpResponse> Response = Wrapper.GetResponse();
						bool bRetryable = false;
						if (Response)
						{
							bRetryable = Wrapper.RetryResponseCodes.Contains(Response->GetResponseCode());
						}
						else
						{
							bRetryable = Status == EHttpRequestStatus::ConnectionError
								|| (Status == EHttpRequestStatus::Failed
									&& IsVerbRetryable(Wrapper.RetryVerbs, Wrapper.GetVerb()));
						}
						if (bRetryable && Entries[Index].RetryCount < RetryLimitFor(Wrapper))
						{
							ScheduleRetry(Index, Now, Status, Response);
						}
						else if (bFailed)
						{
							QNV_LOG(LogHttp, Warning, u"Retry exhausted on %s", *Wrapper.UrlForLog());
							Increment(OutFailedCount);
							Wrapper.RetryState = ERetryState::RetriesExhausted;
						}
						else
						{
							if (Entries[Index].RetryCount > 0)
							{
								QNV_LOG(LogHttp, Warning, u"Success on %s", *Wrapper.UrlForLog());
							}
							Increment(OutCompletedCount);
							Wrapper.RetryState = ERetryState::Succeeded;
						}
					}
				}

				// A handler of the will-retry notification may have cancelled the wrapper: then it
				// is not restarted, and the next Update completes it as cancelled.
				if (Wrapper.RetryState == ERetryState::LockedOut && !Entries[Index].bCancelRequested)
				{
					if (Now >= Entries[Index].LockoutEndTime)
					{
						if (Wrapper.InnerRequest->ProcessRequest())
						{
							QNV_LOG(LogHttp, Warning, u"Retry %d on %s", static_cast<int32>(Entries[Index].RetryCount + 1),
								*Wrapper.UrlForLog());
							++Entries[Index].RetryCount;
							Wrapper.RetryState = ERetryState::Processing;
						}
						else
						{
							// A refused restart is a failed attempt: it uses up a retry, so a
							// request whose restarts keep being refused still ends.
							++Entries[Index].RetryCount;
							if (Entries[Index].RetryCount < RetryLimitFor(Wrapper))
							{
								ScheduleRetry(Index, Now, EHttpRequestStatus::Failed, TStrongPtr<IHttpResponse>());
							}
							else
							{
								QNV_LOG(LogHttp, Warning, u"Retry exhausted on %s", *Wrapper.UrlForLog());
								Increment(OutFailedCount);
								Wrapper.RetryState = ERetryState::RetriesExhausted;
							}
						}
					}
					Increment(OutLockedOutCount);
				}
			}

			if (!HasFinished(Wrapper.RetryState))
			{
				++Index;
				continue;
			}

			// The entry goes before the caller hears of the end, so that its handler may start the
			// wrapper again; the entry moved into this place is walked next.
			RemoveAtSwap(Entries, Index, /*bAllowShrinking=*/false);
			const TStrongPtr<IHttpRequest> AsRequest(Request);
			const TStrongPtr<IHttpResponse> Response = Wrapper.GetResponse();
			const bool bSucceeded = Wrapper.RetryState == ERetryState::Succeeded;
			// The copy (which lets a handler rebind itself) is made only when someone listens.
			if (bSucceeded && Wrapper.OnHeaderReceived().IsBound())
			{
				const FHttpRequestHeaderReceivedDelegate HeaderHandler = Wrapper.OnHeaderReceived();
				BroadcastHeaders(AsRequest, HeaderHandler, Response);
			}
			const FHttpRequestCompleteDelegate Handler = Wrapper.OnProcessRequestComplete();
			Handler.InvokeIfBound(AsRequest, Response, bSucceeded);
		}
	}
} // namespace FHttpRetrySystem
