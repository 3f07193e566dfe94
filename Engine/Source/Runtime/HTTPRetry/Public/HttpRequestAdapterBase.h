// FHttpRequestAdapterBase: a request that stands in front of another one (the inner request). It
// passes configuration and reading calls straight to the inner request, but keeps four delegates
// of its own, so a caller bound to it hears only what the adapter chooses to tell, never the inner
// request's own events. ProcessRequest and CancelRequest are left to the subclass.
// Its delegates, their accessors and its self reference are those of every engine request
// (FHttpRequestImpl). Made in a shared block by MakeShared, which points the self reference at that
// block so the adapter can hand strong references to itself to its delegates. Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "HttpRequestImpl.h"
#include "Templates/StrongPtr.h"

#include <utility>

class FHttpRequestAdapterBase : public FHttpRequestImpl
{
public:
	explicit FHttpRequestAdapterBase(TStrongPtr<IHttpRequest> InInnerRequest);
	~FHttpRequestAdapterBase() override;

	FHttpRequestAdapterBase(const FHttpRequestAdapterBase&) = delete;
	FHttpRequestAdapterBase& operator=(const FHttpRequestAdapterBase&) = delete;

	// Forwarded unchanged to the inner request.
	FString GetURL() const override;
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override;
	int32 GetContentLength() const override;
	const TArray<uint8>& GetContent() override;
	FString GetVerb() const override;
	void SetVerb(const FString& Verb) override;
	void SetURL(const FString& URL) override;
	void SetVerb(FString&& Verb) override;
	void SetURL(FString&& URL) override;
	void SetContent(const TArray<uint8>& ContentPayload) override;
	void SetContent(TArray<uint8>&& ContentPayload) override;
	void SetContentAsString(const FString& ContentString) override;
	bool SetContentAsStreamedFile(const FString& Filename) override;
	bool SetContentFromStream(void* Stream) override;
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void SetHeader(const TCHAR* HeaderName, FString&& HeaderValue) override;
	void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override;
	void SetTimeout(float InTimeoutSecs) override;
	void ClearTimeout() override;
	TMaybe<float> GetTimeout() const override;
	// Passed to the inner request, with the receiver called with the adapter.
	bool SetResponseBodyReceiver(const FHttpResponseBodyDelegate& Receiver, int32 MaxBufferedBytes) override;
	// The inner request's state and response, those of the current (or last) attempt.
	EHttpRequestStatus GetStatus() const override;
	TStrongPtr<IHttpResponse> GetResponse() const override;
	void Tick(float DeltaSeconds) override;
	// Of the current attempt.
	float GetElapsedTime() const override;

	const TStrongPtr<IHttpRequest>& GetInnerRequest() const { return InnerRequest; }

	// Makes a TRequest (a subclass) in one shared block and sets its self reference.
	template <typename TRequest, typename... TArgs>
	static TStrongPtr<TRequest> MakeShared(TArgs&&... Args)
	{
		TStrongPtr<TRequest> Request = MakeStrong<TRequest>(std::forward<TArgs>(Args)...);
		Request->SetSelf(TStrongPtr<IHttpRequest>(Request));
		return Request;
	}

protected:
	// Destroyed before the base, so the inner request goes first and the adapter's own delegates
	// and self reference last.
	TStrongPtr<IHttpRequest> InnerRequest;
};
