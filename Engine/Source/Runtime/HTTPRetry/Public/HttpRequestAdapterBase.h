// FHttpRequestAdapterBase: a request that stands in front of another one (the inner request). It
// passes configuration and reading calls straight to the inner request, but keeps four delegates
// of its own, so a caller bound to it hears only what the adapter chooses to tell, never the inner
// request's own events. ProcessRequest and CancelRequest are left to the subclass.
// Made in a shared block by MakeShared, which points the adapter's self reference at that block
// so the adapter can hand strong references to itself to its delegates. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Templates/StrongPtr.h"

#include <utility>

class FHttpRequestAdapterBase : public IHttpRequest
{
public:
	explicit FHttpRequestAdapterBase(TStrongPtr<IHttpRequest> InInnerRequest);
	~FHttpRequestAdapterBase() override;

	FHttpRequestAdapterBase(const FHttpRequestAdapterBase&) = delete;
	FHttpRequestAdapterBase& operator=(const FHttpRequestAdapterBase&) = delete;

	// Forwarded unchanged to the inner request.
	FString GetURL() const override;
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(const FString& HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override;
	int32 GetContentLength() const override;
	const TArray<uint8>& GetContent() override;
	FString GetVerb() const override;
	void SetVerb(const FString& Verb) override;
	void SetURL(const FString& URL) override;
	void SetContent(const TArray<uint8>& ContentPayload) override;
	void SetContent(TArray<uint8>&& ContentPayload) override;
	void SetContentAsString(const FString& ContentString) override;
	bool SetContentAsStreamedFile(const FString& Filename) override;
	bool SetContentFromStream(void* Stream) override;
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override;
	void SetTimeout(float InTimeoutSecs) override;
	void ClearTimeout() override;
	TMaybe<float> GetTimeout() const override;
	// The inner request's state and response, those of the current (or last) attempt.
	EHttpRequestStatus GetStatus() const override;
	TStrongPtr<IHttpResponse> GetResponse() const override;
	void Tick(float DeltaSeconds) override;
	// Of the current attempt.
	float GetElapsedTime() const override;

	// The adapter's own delegates; the inner request's are not these.
	FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return CompleteDelegate; }
	FHttpRequestProgressDelegate& OnRequestProgress() override { return ProgressDelegate; }
	FHttpRequestWillRetryDelegate& OnRequestWillRetry() override { return WillRetryDelegate; }
	FHttpRequestHeaderReceivedDelegate& OnHeaderReceived() override { return HeaderReceivedDelegate; }

	const TStrongPtr<IHttpRequest>& GetInnerRequest() const { return InnerRequest; }

	// Makes a TRequest (a subclass) in one shared block and sets its self reference.
	template <typename TRequest, typename... TArgs>
	static TStrongPtr<TRequest> MakeShared(TArgs&&... Args)
	{
		TStrongPtr<TRequest> Request = MakeStrong<TRequest>(std::forward<TArgs>(Args)...);
		Request->Self = TStrongPtr<FHttpRequestAdapterBase>(Request);
		return Request;
	}

protected:
	// A strong reference to this adapter; empty when it was not made by MakeShared or is going away.
	TStrongPtr<IHttpRequest> AsShared() const;
	const TWeakRef<FHttpRequestAdapterBase>& AsWeak() const { return Self; }

	// Declared in this order so that destruction releases the inner request first and the
	// adapter's own delegates and self reference last.
private:
	TWeakRef<FHttpRequestAdapterBase> Self;

protected:
	FHttpRequestCompleteDelegate CompleteDelegate;
	FHttpRequestProgressDelegate ProgressDelegate;
	FHttpRequestWillRetryDelegate WillRetryDelegate;
	FHttpRequestHeaderReceivedDelegate HeaderReceivedDelegate;
	TStrongPtr<IHttpRequest> InnerRequest;
};
