#include "FakeHttpRequest.h"

TStrongPtr<FFakeHttpRequest> FFakeHttpRequest::Make()
{
	TStrongPtr<FFakeHttpRequest> Request = MakeStrong<FFakeHttpRequest>();
	Request->Self = Request;
	return Request;
}

void FFakeHttpRequest::CancelRequest()
{
	if (bCompleteInsideCancel)
	{
		Complete(false);
	}
	// Counted after the completion, as a request keeps its own books after notifying: a caller
	// that let the request die inside the completion makes this a use after free.
	++CancelCount;
}

void FFakeHttpRequest::Complete(bool bSucceeded)
{
	// A copy, so that the handler may unbind the request's own delegate.
	const FHttpRequestCompleteDelegate Handler = CompleteDelegate;
	Handler.InvokeIfBound(Self.Acquire(), TStrongPtr<IEngineHttpResponse>(), bSucceeded);
}

bool FFakeHttpRequest::HasAnyBinding() const
{
	return CompleteDelegate.IsBound() || ProgressDelegate.IsBound() || WillRetryDelegate.IsBound()
		|| HeaderReceivedDelegate.IsBound();
}
