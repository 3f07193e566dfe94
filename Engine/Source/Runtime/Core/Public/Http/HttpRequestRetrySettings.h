// FHttpRequestRetrySettings: how the retrying requests of one service operation repeat a failed
// attempt. A value type: each service client keeps its own and the platform hands copies to the
// requests it creates; only the alternate domains are shared between copies (and between the
// requests built from them), so that one request's move to another domain is seen by the next.
// One thread at a time, except FRetryDomains::ActiveIndex (see there).
#pragma once

#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

#include <atomic>

namespace FHttpRetrySystem
{
	// The alternate host names of a service and the one that new requests start on. Requests that
	// fail to connect advance ActiveIndex with a compare-and-replace, so that of several requests
	// failing on the same host only the first moves it and the others follow instead of skipping a
	// host.
	struct FRetryDomains
	{
		FRetryDomains() = default;
		explicit FRetryDomains(TArray<FString> InDomains)
			: Domains(std::move(InDomains))
		{
		}
		FRetryDomains(const FRetryDomains&) = delete;
		FRetryDomains& operator=(const FRetryDomains&) = delete;

		TArray<FString> Domains;
		std::atomic<int32> ActiveIndex{0};
	};
} // namespace FHttpRetrySystem

// Copying copies everything and takes a new reference to the alternate domains. What an unset
// limit or timeout and empty sets mean is the retry manager's business.
struct FHttpRequestRetrySettings
{
	// Retries after the first attempt; unset leaves it to the retry manager.
	TMaybe<uint32> RetryLimit;
	// Seconds from the start of the first attempt until the request gives up.
	TMaybe<double> RetryTimeout;
	// Response codes worth another attempt.
	THashSet<int32> RetryResponseCodes;
	// Verbs whose attempts may be repeated when no response arrived (names ignore ASCII case).
	THashSet<FInternedName> RetryVerbs;
	// Null when the service has no alternate domains.
	TStrongPtr<FHttpRetrySystem::FRetryDomains> AltDomains;
	// Cap on a wait before jitter, in seconds.
	float BackoffMaxSeconds = 60.0f;
	float BackoffBase = 2.0f;
	// Added to the attempt number to form the exponent.
	float BackoffExponentBias = 1.0f;
	// Lowest and highest random factor applied to a wait; a range that is not usable (below 0,
	// reversed, at most 0.001 or endless) leaves the wait unscaled.
	float JitterMin = 0.5f;
	float JitterMax = 1.0f;
};
