// A stand-in for an HTTP request as backend tasks hold it: it records cancellations and lets the
// test complete it by hand, calling the bound handler as a real request does on the ticking thread.
// Made with FFakeHttpRequest::Make, so it can hand itself to its delegates as a real request does.
#pragma once

#include "CoreTypes.h"
#include "Http/EngineHttpRequest.h"
#include "Templates/StrongPtr.h"

class FFakeHttpRequest final : public IEngineHttpRequest
{
public:
	static TStrongPtr<FFakeHttpRequest> Make();

	// Counts the call. A real request completes later; with bCompleteInsideCancel the fake breaks
	// that rule and completes as cancelled inside the call, to test callers that must survive it.
	void CancelRequest() override;

	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return CompleteDelegate; }
	FHttpRequestProgressDelegate& OnRequestProgress() override { return ProgressDelegate; }
	FHttpRequestWillRetryDelegate& OnRequestWillRetry() override { return WillRetryDelegate; }
	FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() override { return HeaderReceivedDelegate; }

	// Calls a copy of the completion delegate, when bound, with this request, no response and
	// bSucceeded.
	void Complete(bool bSucceeded);

	// Whether any of the four delegates is bound.
	bool HasAnyBinding() const;

	int32 CancelCount = 0;
	bool bCompleteInsideCancel = false;

private:
	TWeakRef<FFakeHttpRequest> Self;
	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;
	FHttpRequestWillRetryDelegate WillRetryDelegate;
	FHttpRequestHeaderReceivedDelegate HeaderReceivedDelegate;
};
