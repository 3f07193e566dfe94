/*
 * Hands out the request's delegates by reference for callers to bind in place, and runs the
 * completion one with the request itself, the response and the outcome.
 */
#include "HttpRequestImpl.h"

#include "Logging/CoreLogChannels.h"

FHttpRequestCompleteDelegate& FHttpRequestImpl::OnProcessRequestComplete()
{
	QNV_LOG(LogHttp, VeryVerbose, u"FHttpRequestImpl::OnProcessRequestComplete()");
	return CompleteDelegate;
}

FHttpRequestProgressDelegate& FHttpRequestImpl::OnRequestProgress()
{
	QNV_LOG(LogHttp, VeryVerbose, u"FHttpRequestImpl::OnRequestProgress()");
	return ProgressDelegate;
}

FHttpRequestWillRetryDelegate& FHttpRequestImpl::OnRequestWillRetry()
{
	QNV_LOG(LogHttp, VeryVerbose, u"FHttpRequestImpl::OnRequestWillRetry()");
	return WillRetryDelegate;
}

FHttpRequestHeaderReceivedDelegate& FHttpRequestImpl::OnHeaderReceived()
{
	QNV_LOG(LogHttp, VeryVerbose, u"FHttpRequestImpl::OnHeaderReceived()");
	return HeaderReceivedDelegate;
}

void FHttpRequestImpl::BroadcastCompletion(const TStrongPtr<IHttpResponse>& Response, bool bSucceeded)
{
	if (CompleteDelegate.IsBound())
	{
		// The call goes through a copy, so a handler that rebinds or unbinds CompleteDelegate does
		// not change the delegate object being invoked.
		const FHttpRequestCompleteDelegate Copy = CompleteDelegate;
		Copy.InvokeIfBound(AsStrong(), Response, bSucceeded);
	}
}
