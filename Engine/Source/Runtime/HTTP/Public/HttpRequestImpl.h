// FHttpRequestImpl: the base of every request the HTTP module makes. It owns the four request
// delegates and the optional timeout, and the weak reference to the request itself from which the
// request hands strong references of itself to its delegates (requests are made in a shared block by
// the module, which sets it).
#pragma once

#include "Http/HttpRequest.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

class FHttpRequestImpl : public IHttpRequest
{
public:
	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override;
	FHttpRequestProgressDelegate& OnRequestProgress() override;
	FHttpRequestWillRetryDelegate& OnRequestWillRetry() override;
	FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() override;

	// Called once by the maker, right after the request is made in its shared block.
	void SetSelf(const TStrongPtr<IHttpRequest>& InSelf) { Self = InSelf; }

protected:
	// A strong reference to this request (empty while none is left, as during destruction).
	TStrongPtr<IHttpRequest> AsStrong() const { return Self.Acquire(); }

	// Runs a copy of the completion delegate when bound: the handler may unbind or rebind it.
	void BroadcastCompletion(const TStrongPtr<IHttpResponse>& Response, bool bSucceeded);

	TWeakRef<IHttpRequest> Self;
	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;
	FHttpRequestWillRetryDelegate WillRetryDelegate;
	FHttpRequestHeaderReceivedDelegate HeaderReceivedDelegate;
	TMaybe<float> TimeoutSeconds;
};
