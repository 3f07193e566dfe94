// FRetryableHttpRequest: the retrying request that the platform makes for every backend request,
// from the operation's FHttpRequestRetrySettings. It behaves exactly as FHttpRetrySystem::FRequest;
// the platform's requests have a type of their own so that they can be told apart from other
// users' wrappers (the analytics uploads). Ticking thread only.
#pragma once

#include "Http/HttpRequestRetrySettings.h"
#include "HttpRetrySystem.h"

class FRetryableHttpRequest final : public FHttpRetrySystem::FRequest
{
public:
	using FHttpRetrySystem::FRequest::FRequest;

	// Made in a shared block with its self reference set, as requests must be; the arguments are
	// those of FHttpRetrySystem::FRequest, in the order of the settings' fields.
	static TStrongPtr<FRetryableHttpRequest> Make(FHttpRetrySystem::FManager& InManager,
		TStrongPtr<IHttpRequest> InInnerRequest, const TMaybe<uint32>& InRetryLimitOverride,
		const TMaybe<double>& InRetryTimeoutOverride, const THashSet<int32>& InRetryResponseCodes,
		const THashSet<FInternedName>& InRetryVerbs, const TStrongPtr<FHttpRetrySystem::FRetryDomains>& InRetryDomains,
		float InBackoffMaxSeconds, float InBackoffBase, float InBackoffExponentBias, float InJitterMin, float InJitterMax)
	{
		return MakeShared<FRetryableHttpRequest>(InManager, std::move(InInnerRequest), InRetryLimitOverride,
			InRetryTimeoutOverride, InRetryResponseCodes, InRetryVerbs, InRetryDomains, InBackoffMaxSeconds, InBackoffBase,
			InBackoffExponentBias, InJitterMin, InJitterMax);
	}
};
