// IEngineHttpRequest: an HTTP request as the core's backend tasks hold it (through TStrongPtr).
// This is the part of the request that tasks need to end one: cancelling and the four delegates a
// task binds to hear from its request. Requests are driven on the ticking thread, and every
// delegate runs there. A request calls a copy of its delegate, never the delegate itself: the
// handler may unbind it, as a task does that finishes from inside its completion handler.
#pragma once

#include "CoreTypes.h"
#include "Delegates/SingleDelegate.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

class IEngineHttpRequest;
class IEngineHttpResponse;

// (request, response (empty when none arrived), whether the connection succeeded).
using FHttpRequestCompleteDelegate =
	TSingleDelegate<void(TStrongPtr<IEngineHttpRequest>, TStrongPtr<IEngineHttpResponse>, bool)>;
// (request, bytes sent so far, bytes received so far).
using FHttpRequestProgressDelegate = TSingleDelegate<void(TStrongPtr<IEngineHttpRequest>, int32, int32)>;
// (request, response of the attempt that failed (may be empty), seconds until the next attempt).
using FHttpRequestWillRetryDelegate =
	TSingleDelegate<void(TStrongPtr<IEngineHttpRequest>, TStrongPtr<IEngineHttpResponse>, float)>;
// (request, header name, header value).
using FHttpRequestHeaderReceivedDelegate =
	TSingleDelegate<void(TStrongPtr<IEngineHttpRequest>, const FString&, const FString&)>;

class IEngineHttpRequest
{
public:
	virtual ~IEngineHttpRequest() = default;

	// Asks the request to stop. It does not complete inside this call: it completes later, as
	// cancelled, through OnProcessRequestComplete.
	virtual void CancelRequest() = 0;

	// The request's own delegates, for binding and unbinding.
	virtual FHttpRequestCompleteDelegate& OnProcessRequestComplete() = 0;
	virtual FHttpRequestProgressDelegate& OnRequestProgress() = 0;
	virtual FHttpRequestWillRetryDelegate& OnRequestWillRetry() = 0;
	virtual FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() = 0;
};
