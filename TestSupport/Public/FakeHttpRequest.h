// A stand-in for an HTTP request as backend tasks and the retry system hold it: it records starts,
// the URL of each start and cancellations, and lets the test finish each attempt by hand (with a
// status and an optional FFakeHttpResponse), calling the bound handler as a real request does on
// the ticking thread. Made with FFakeHttpRequest::Make, so it can hand itself to its delegates as a
// real request does.
#pragma once

#include "CoreTypes.h"
#include "FakeHttpResponse.h"
#include "Http/HttpRequest.h"
#include "Templates/StrongPtr.h"

class FFakeHttpRequest final : public IHttpRequest
{
public:
	static TStrongPtr<FFakeHttpRequest> Make();

	// Configuration is stored as given; nothing here touches a network.
	FString GetURL() const override { return URL; }
	FString GetURLParameter(const FString&) const override { return FString(); }
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override { return GetHeader(u"Content-Type"); }
	int32 GetContentLength() const override { return Content.Num(); }
	const TArray<uint8>& GetContent() override { return Content; }
	FString GetVerb() const override { return Verb; }
	void SetVerb(const FString& InVerb) override { Verb = InVerb; }
	void SetURL(const FString& InURL) override { URL = InURL; }
	using IHttpRequest::SetURL;
	using IHttpRequest::SetVerb;
	void SetContent(const TArray<uint8>& InContent) override { Content = InContent; }
	void SetContent(TArray<uint8>&& InContent) override { Content = std::move(InContent); }
	void SetContentAsString(const FString& Text) override;
	bool SetContentAsStreamedFile(const FString&) override { return false; }
	bool SetContentFromStream(void*) override { return false; }
	using IHttpRequest::SetHeader;
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void AppendToHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void SetTimeout(float Seconds) override { Timeout = Seconds; }
	void ClearTimeout() override { Timeout = TMaybe<float>(); }
	TMaybe<float> GetTimeout() const override { return Timeout; }
	// Counts the call and records the URL. Normally marks the request in flight with no response
	// yet; the test finishes it. With bRefuseStart it refuses as a real request refuses a bad URL:
	// state "Failed", the completion delegate called inside the call, false.
	bool ProcessRequest() override;
	EHttpRequestStatus GetStatus() const override { return Status; }
	TStrongPtr<IHttpResponse> GetResponse() const override { return Response; }
	void Tick(float) override {}
	float GetElapsedTime() const override { return 0.0f; }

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

	// Ends the attempt in flight with that state and response (empty for none) and calls a copy of
	// the completion delegate, when bound, with true only for "Succeeded".
	void Finish(EHttpRequestStatus InStatus, TStrongPtr<IHttpResponse> InResponse = nullptr);

	// Calls a copy of the will-retry delegate, when bound, as the retry system does before it
	// repeats an attempt: with this request, the failed attempt's response and the wait.
	void AnnounceRetry(TStrongPtr<IHttpResponse> FailedResponse, float WaitSeconds = 0.0f);

	// Calls a copy of the progress delegate, when bound, with this request and the totals.
	void ReportProgress(int32 BytesSent, int32 BytesReceived);

	// Whether any of the four delegates is bound.
	bool HasAnyBinding() const;

	int32 CancelCount = 0;
	int32 ProcessCount = 0;
	bool bCompleteInsideCancel = false;
	bool bRefuseStart = false;
	// The URL at each ProcessRequest call, refused ones included.
	TArray<FString> StartedURLs;

private:
	TWeakRef<FFakeHttpRequest> Self;
	FString URL;
	FString Verb;
	TArray<uint8> Content;
	// Names as given, in the order first set; values replace in place.
	TArray<FString> HeaderNames;
	TArray<FString> HeaderValues;
	TMaybe<float> Timeout;
	EHttpRequestStatus Status = EHttpRequestStatus::NotStarted;
	TStrongPtr<IHttpResponse> Response;
	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;
	FHttpRequestWillRetryDelegate WillRetryDelegate;
	FHttpRequestHeaderReceivedDelegate HeaderReceivedDelegate;
};
