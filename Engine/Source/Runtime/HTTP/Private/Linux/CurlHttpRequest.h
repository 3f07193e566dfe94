// FCurlHttpRequest and FCurlHttpResponse: the request of this platform and its response. The
// request keeps what the caller configures (verb, URL, headers, body, timeout); ProcessRequest
// builds one exchange from it and hands it to the HTTP module's I/O thread, and the HTTP manager's
// Tick polls the exchange and completes the request on the ticking thread.
//
// Everything here runs on the ticking thread; the exchange record is the only thing shared with
// the I/O thread (see CurlHttpThread.h).
#pragma once

#include "Containers/Array.h"
#include "HttpRequestImpl.h"
#include "Linux/CurlHttpThread.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

class FCurlHttpRequest;
class FHttpModule;

class FCurlHttpResponse final : public IHttpResponse
{
public:
	// RequestUrl is the owning request's URL when the exchange started: the response keeps its own
	// copy, so it stays usable after the request is gone.
	FCurlHttpResponse(const TStrongPtr<FCurlHttpExchange>& InExchange, const FString& InRequestUrl);
	~FCurlHttpResponse() override;

	FString GetURL() const override;
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override;
	int32 GetContentLength() const override;
	const TArray<uint8>& GetContent() override;
	int32 GetResponseCode() const override;
	FString GetContentAsString() override;

	// The exchange has ended (by success or failure) / ended in failure.
	bool IsReady() const;
	bool HadError() const;

	const FCurlHttpExchange& GetExchange() const { return *Exchange; }

private:
	// Whether the exchange is ready without error (its status and fields may be read).
	bool HasResponse() const;

	TStrongPtr<FCurlHttpExchange> Exchange;
	FString RequestUrl;
	// What GetContent lends before the exchange has a response (always empty).
	TArray<uint8> NoPayload;
};

class FCurlHttpRequest final : public FHttpRequestImpl
{
public:
	// Timeout: the module's "HttpTimeout" seconds.
	explicit FCurlHttpRequest(float InDefaultTimeout);
	~FCurlHttpRequest() override;

	FString GetURL() const override;
	FString GetURLParameter(const FString& ParameterName) const override;
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override;
	int32 GetContentLength() const override;
	const TArray<uint8>& GetContent() override;
	FString GetVerb() const override;
	void SetVerb(const FString& InVerb) override;
	void SetURL(const FString& InURL) override;
	void SetVerb(FString&& InVerb) override;
	void SetURL(FString&& InURL) override;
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
	bool SetResponseBodyReceiver(const FHttpResponseBodyDelegate& Receiver, int32 MaxBufferedBytes) override;
	bool ProcessRequest() override;
	void CancelRequest() override;
	EHttpRequestStatus GetStatus() const override;
	TStrongPtr<IHttpResponse> GetResponse() const override;
	void Tick(float DeltaSeconds) override;
	float GetElapsedTime() const override;

private:
	// Refuses the start: logs the warning, completes the request as failed, returns false.
	bool RefuseProcessRequest(const FString& Warning);
	// Builds the exchange and hands it to the I/O thread; false when that could not be done.
	bool StartRequest();
	// The field named HeaderName (ASCII case ignored), or null.
	FHttpHeaderField* FindHeader(FStringView HeaderName);
	// Appends a field (the name not yet among them).
	void AddHeader(FStringView HeaderName, FString&& HeaderValue);
	void FinishedRequest();
	void CleanupRequest();
	// Asks the I/O thread to drop the current attempt's exchange while it still runs.
	void StopExchange();
	// Builds the easy handle of an exchange (one of the I/O thread's reused handles) from this
	// request and the module's settings; false when libcurl refused.
	bool ConfigureExchange(const FHttpModule& Module, FCurlHttpThread& IoThread, FCurlHttpExchange& Target);
	bool IsInFlight() const { return CompletionStatus == EHttpRequestStatus::Processing; }
	// Hands the body bytes the transport streamed since the last tick to BodyReceiver, and lets a
	// transfer that paused for room go on.
	void DeliverStreamedBody(const TStrongPtr<FCurlHttpExchange>& Current);

	// Empty until set, and read as "GET" then: a backend request sets its own verb, so a default
	// text made in every request's constructor would be thrown away at once.
	FString Verb;
	FString Url;
	TArray<FHttpHeaderField> Headers;
	// The body; a new array each time it is set, so an exchange may keep the one it started with.
	TStrongPtr<const TArray<uint8>> Body;
	FString PayloadFilePath;
	bool bIsPayloadFile = false;
	int32 ContentBytesLength = 0;
	TArray<uint8> RequestPayload;
	float DefaultTimeout;
	float TimeoutInterval;

	// Streaming of a successful answer's body (SetResponseBodyReceiver); a limit of 0 keeps it whole.
	FHttpResponseBodyDelegate BodyReceiver;
	int32 BodyStreamLimit = 0;
	// The bytes handed to BodyReceiver on a tick; its room goes back to the transport.
	TArray<uint8> StreamedBody;

	TStrongPtr<FCurlHttpResponse> Response;
	// The exchange of the current attempt, until the request finishes.
	TStrongPtr<FCurlHttpExchange> Exchange;
	EHttpRequestStatus CompletionStatus = EHttpRequestStatus::NotStarted;
	double StartRequestTime = 0.0;
	float ElapsedTime = 0.0f;
};
