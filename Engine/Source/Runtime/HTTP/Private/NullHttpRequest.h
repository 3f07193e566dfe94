// FNullHttpRequest: the offline request the HTTP module makes when "bUseNullHttp" is set. It keeps
// what the caller configures and never touches the network: once started it fails, after its
// timeout (its own, else the module's "HttpTimeout") or at once when cancelled.
#pragma once

#include "Containers/Array.h"
#include "HttpRequestImpl.h"
#include "Linux/CurlHttpThread.h"
#include "String/FString.h"

// SetSelf has to come before ProcessRequest, since the strong reference that AsStrong makes from
// it is what the manager keeps.
class FNullHttpRequest final : public FHttpRequestImpl
{
public:
	explicit FNullHttpRequest(float InModuleTimeout);

	FString GetURL() const override { return Url; }
	// Answers empty for every name, even when the URL carries parameters.
	FString GetURLParameter(const FString&) const override { return FString(); }
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override { return GetHeader(u"Content-Type"); }
	int32 GetContentLength() const override { return Payload.Num(); }
	const TArray<uint8>& GetContent() override { return Payload; }
	FString GetVerb() const override { return Verb; }
	void SetVerb(const FString& InVerb) override { Verb = InVerb; }
	void SetURL(const FString& InURL) override { Url = InURL; }
	using IHttpRequest::SetURL;
	using IHttpRequest::SetVerb;
	void SetContent(const TArray<uint8>& ContentPayload) override { Payload = ContentPayload; }
	void SetContent(TArray<uint8>&& ContentPayload) override { Payload = std::move(ContentPayload); }
	void SetContentAsString(const FString& ContentString) override;
	bool SetContentAsStreamedFile(const FString& Filename) override;
	bool SetContentFromStream(void* Stream) override;
	using IHttpRequest::SetHeader;
	void SetHeader(const FString& HeaderName, const FString& HeaderValue) override;
	void AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue) override;
	// Zero or a negative value counts as set: it switches the time limit off rather than falling
	// back to the module's, which takes ClearTimeout.
	void SetTimeout(float InTimeoutSecs) override { TimeoutSeconds = InTimeoutSecs; }
	void ClearTimeout() override { TimeoutSeconds = TMaybe<float>(); }
	TMaybe<float> GetTimeout() const override { return TimeoutSeconds; }
	bool ProcessRequest() override;
	void CancelRequest() override;
	EHttpRequestStatus GetStatus() const override { return CompletionStatus; }
	TStrongPtr<IHttpResponse> GetResponse() const override { return TStrongPtr<IHttpResponse>(); }
	void Tick(float DeltaSeconds) override;
	// Sum of the tick deltas since the last start, not clock time; it stops growing once the
	// request has failed.
	float GetElapsedTime() const override { return ElapsedTime; }

private:
	void FinishedRequest();

	FString Url;
	FString Verb;
	TArray<uint8> Payload;
	// Moves from NotStarted to Processing to Failed, or straight to Failed when cancelled before a
	// start; no path reports success.
	EHttpRequestStatus CompletionStatus = EHttpRequestStatus::NotStarted;
	// Kept in the order names were first set, with one entry per name.
	TArray<FHttpHeaderField> Headers;
	float ElapsedTime = 0.0f;
	// Taken at construction, so later changes of the module's timeout don't reach this request.
	float ModuleTimeout;
};
