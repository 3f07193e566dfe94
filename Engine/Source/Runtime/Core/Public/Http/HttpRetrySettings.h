// FHttpRetrySettings: how the retrying request of one service client repeats a failed attempt.
// A value type: each service client keeps its own and the platform hands copies to the requests
// it creates; only the list of alternate domains is shared between copies. One thread at a time.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

// The pacing of the waits between attempts, copied as one block.
struct FHttpRetryBackoffSettings
{
	// Cap on a wait before jitter, in seconds.
	float MaxSeconds = 60.0f;
	float ExponentialBase = 2.0f;
	// Added to the attempt number to form the exponent.
	float ExponentBias = 1.0f;
	// Lowest and highest random factor applied to a wait.
	float JitterCoefficientMin = 0.5f;
	float JitterCoefficientMax = 1.0f;
};

// Copying copies everything and takes a new reference to the alternate domains; destruction
// releases them, then the verb set, then the response-code set. What an unset limit or timeout
// and empty sets mean is the retrying request's business.
struct FHttpRetrySettings
{
	TMaybe<int32> RetryLimit;
	TMaybe<double> RetryTimeoutSeconds;
	THashSet<int32> RetryResponseCodes;
	// Verbs compare ignoring ASCII case.
	THashSet<FString> RetryVerbs;
	// Domains to try the request at instead of its own; empty when there are none.
	TStrongPtr<TArray<FString>> AlternateDomains;
	FHttpRetryBackoffSettings Backoff;
};
