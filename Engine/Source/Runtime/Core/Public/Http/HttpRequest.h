// IHttpRequest and IHttpResponse: one HTTP exchange as every caller of the library sees it. The
// caller configures a request (verb, URL, headers, body), starts it with ProcessRequest and learns
// the outcome through OnProcessRequestComplete. Requests are made only by the HTTP module, in a
// shared block, so a request can hand a strong reference to itself to its delegates.
//
// Everything here runs on the ticking thread: the caller's calls, Tick (from the HTTP manager) and
// every delegate. A request calls a copy of its delegate, never the delegate itself: the handler
// may unbind it, as a task does that finishes from inside its completion handler.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Delegates/SingleDelegate.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"

class IHttpRequest;
class IHttpResponse;

// The state of a request. The numbers are part of the log lines and must not change.
enum class EHttpRequestStatus : int32
{
	NotStarted = 0,
	Processing = 1,
	// Finished without a usable response.
	Failed = 2,
	// Finished without a response because the host could not be reached.
	ConnectionError = 3,
	// Finished with a response (of any status code).
	Succeeded = 4,
};

// "NotStarted" .. "Succeeded"; an empty text for a value outside the enumeration.
const TCHAR* LexToString(EHttpRequestStatus Status);

// (request, response (empty when none arrived), whether the connection succeeded).
using FHttpRequestCompleteDelegate =
	TSingleDelegate<void(TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, bool)>;
// (request, bytes sent so far, bytes received so far).
using FHttpRequestProgressDelegate = TSingleDelegate<void(TStrongPtr<IHttpRequest>, int32, int32)>;
// (request, response of the attempt that failed (may be empty), seconds until the next attempt).
using FHttpRequestWillRetryDelegate =
	TSingleDelegate<void(TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse>, float)>;
// (request, header name, header value).
using FHttpRequestHeaderReceivedDelegate =
	TSingleDelegate<void(TStrongPtr<IHttpRequest>, const FString&, const FString&)>;
// (request, the next bytes of the response body in order, their count); the bytes are lent for the
// call only.
using FHttpResponseBodyDelegate = TSingleDelegate<void(TStrongPtr<IHttpRequest>, const uint8*, int32)>;

// What requests and responses both answer: the URL, its parameters, the headers and the body.
class IHttpBase
{
public:
	virtual ~IHttpBase() = default;

	virtual FString GetURL() const = 0;
	// The value of the first query parameter of that name; empty when absent.
	virtual FString GetURLParameter(const FString& ParameterName) const = 0;
	// Empty when the header is absent.
	virtual FString GetHeader(FStringView HeaderName) const = 0;
	// One "name: value" entry per header.
	virtual TArray<FString> GetAllHeaders() const = 0;
	virtual FString GetContentType() const = 0;
	virtual int32 GetContentLength() const = 0;
	virtual const TArray<uint8>& GetContent() = 0;
};

class IHttpResponse : public IHttpBase
{
public:
	// 0 when no status line arrived.
	virtual int32 GetResponseCode() const = 0;
	// The body decoded as UTF-8.
	virtual FString GetContentAsString() = 0;
};

class IHttpRequest : public IHttpBase
{
public:
	virtual FString GetVerb() const = 0;
	virtual void SetVerb(const FString& Verb) = 0;
	virtual void SetURL(const FString& URL) = 0;
	// The same for a verb or URL the caller gives up: a request that keeps it takes its text instead
	// of a copy.
	virtual void SetVerb(FString&& Verb) { SetVerb(static_cast<const FString&>(Verb)); }
	virtual void SetURL(FString&& URL) { SetURL(static_cast<const FString&>(URL)); }
	// The three body setters are refused (with a warning) while the request is in flight.
	virtual void SetContent(const TArray<uint8>& ContentPayload) = 0;
	virtual void SetContent(TArray<uint8>&& ContentPayload) = 0;
	// The body becomes the text in UTF-8, without a terminator.
	virtual void SetContentAsString(const FString& ContentString) = 0;
	virtual bool SetContentAsStreamedFile(const FString& Filename) = 0;
	// Streams are not supported by the requests of this library; kept so callers can ask.
	virtual bool SetContentFromStream(void* Stream) = 0;
	// Replaces an earlier value of the header.
	virtual void SetHeader(const FString& HeaderName, const FString& HeaderValue) = 0;
	// The same for a name the caller only shows (a literal, zero-terminated) and a value it gives
	// up: a request that keeps its headers takes the value's text instead of a copy of it, and the
	// caller makes no text of the name.
	virtual void SetHeader(const TCHAR* HeaderName, FString&& HeaderValue) { SetHeader(FString(HeaderName), HeaderValue); }
	// Adds to an existing non-empty value after ", "; nothing for an empty name or value.
	virtual void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) = 0;
	virtual void SetTimeout(float InTimeoutSecs) = 0;
	virtual void ClearTimeout() = 0;
	virtual TMaybe<float> GetTimeout() const = 0;
	// Opt-in, before ProcessRequest, for the attempts that follow: the body of a successful (2xx)
	// answer goes to Receiver as it arrives, from Tick on the ticking thread, and is not kept for
	// GetContent (which stays empty); any other answer's body is kept whole as before, so that its
	// error can be read. At most MaxBufferedBytes of the body wait for a tick (or one piece of the
	// transport's, up to 16 KiB, when that is more): the transfer pauses while that much waits, so
	// a large download costs bounded memory however slowly the game ticks. Every byte reaches
	// Receiver before the completion delegate runs; an attempt that fails part-way has handed over
	// what it received, and a next attempt starts again from the body's first byte. An unbound
	// Receiver turns streaming off. False (nothing changes) when the request cannot stream or is in
	// flight.
	virtual bool SetResponseBodyReceiver(const FHttpResponseBodyDelegate& /*Receiver*/, int32 /*MaxBufferedBytes*/) { return false; }

	// Starts the exchange. A refused start completes the request as failed (its completion delegate
	// runs inside this call) and returns false.
	virtual bool ProcessRequest() = 0;

	// The request's own delegates, for binding and unbinding.
	virtual FHttpRequestCompleteDelegate& OnProcessRequestComplete() = 0;
	virtual FHttpRequestProgressDelegate& OnRequestProgress() = 0;
	virtual FHttpRequestWillRetryDelegate& OnRequestWillRetry() = 0;
	virtual FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() = 0;

	// Stops the exchange and completes the request as failed.
	virtual void CancelRequest() = 0;
	virtual EHttpRequestStatus GetStatus() const = 0;
	// The response of the current or last attempt; empty after a failure.
	virtual TStrongPtr<IHttpResponse> GetResponse() const = 0;
	// Called by the HTTP manager on every tick while the request is in flight: this is where
	// progress is reported and completion noticed.
	virtual void Tick(float DeltaSeconds) = 0;
	// Seconds from start to finish; 0 until the request finishes.
	virtual float GetElapsedTime() const = 0;
};
