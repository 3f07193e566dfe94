/*
 * Puts one request in front of another by sending each configuration and reading call on to the
 * inner request, which holds the URL, verb, headers, content and response. The adapter keeps no
 * copy, so a read shows whatever the inner request holds at that moment. Only the body receiver is
 * wrapped on its way through, and that needs the self reference set by MakeShared.
 */
#include "HttpRequestAdapterBase.h"

#include <utility>

// Takes over the caller's reference. It must not be null, since the forwarding methods dereference
// it unchecked.
FHttpRequestAdapterBase::FHttpRequestAdapterBase(TStrongPtr<IHttpRequest> InInnerRequest)
	: InnerRequest(std::move(InInnerRequest))
{
}

FHttpRequestAdapterBase::~FHttpRequestAdapterBase() = default;

// For an FRequest with retry domains this is the URL on the current alternate host, not
// necessarily the one the caller set.
FString FHttpRequestAdapterBase::GetURL() const
{
	return InnerRequest->GetURL();
}

FString FHttpRequestAdapterBase::GetURLParameter(const FString& ParameterName) const
{
	return InnerRequest->GetURLParameter(ParameterName);
}

FString FHttpRequestAdapterBase::GetHeader(FStringView HeaderName) const
{
	return InnerRequest->GetHeader(HeaderName);
}

TArray<FString> FHttpRequestAdapterBase::GetAllHeaders() const
{
	return InnerRequest->GetAllHeaders();
}

FString FHttpRequestAdapterBase::GetContentType() const
{
	return InnerRequest->GetContentType();
}

int32 FHttpRequestAdapterBase::GetContentLength() const
{
	return InnerRequest->GetContentLength();
}

const TArray<uint8>& FHttpRequestAdapterBase::GetContent()
{
	return InnerRequest->GetContent();
}

FString FHttpRequestAdapterBase::GetVerb() const
{
	return InnerRequest->GetVerb();
}

void FHttpRequestAdapterBase::SetVerb(const FString& Verb)
{
	InnerRequest->SetVerb(Verb);
}

void FHttpRequestAdapterBase::SetURL(const FString& URL)
{
	InnerRequest->SetURL(URL);
}

void FHttpRequestAdapterBase::SetVerb(FString&& Verb)
{
	// A named rvalue reference is an lvalue, so without the move the copying overload would be
	// chosen.
	InnerRequest->SetVerb(std::move(Verb));
}

void FHttpRequestAdapterBase::SetURL(FString&& URL)
{
	InnerRequest->SetURL(std::move(URL));
}

void FHttpRequestAdapterBase::SetContent(const TArray<uint8>& ContentPayload)
{
	InnerRequest->SetContent(ContentPayload);
}

void FHttpRequestAdapterBase::SetContent(TArray<uint8>&& ContentPayload)
{
	InnerRequest->SetContent(std::move(ContentPayload));
}

void FHttpRequestAdapterBase::SetContentAsString(const FString& ContentString)
{
	InnerRequest->SetContentAsString(ContentString);
}

bool FHttpRequestAdapterBase::SetContentAsStreamedFile(const FString& Filename)
{
	return InnerRequest->SetContentAsStreamedFile(Filename);
}

bool FHttpRequestAdapterBase::SetContentFromStream(void* Stream)
{
	return InnerRequest->SetContentFromStream(Stream);
}

void FHttpRequestAdapterBase::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	InnerRequest->SetHeader(HeaderName, HeaderValue);
}

void FHttpRequestAdapterBase::SetHeader(const TCHAR* HeaderName, FString&& HeaderValue)
{
	InnerRequest->SetHeader(HeaderName, std::move(HeaderValue));
}

void FHttpRequestAdapterBase::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
	InnerRequest->AppendToHeader(HeaderName, AdditionalHeaderValue);
}

// Separate from the retry timeout, which FManager::Update measures over the whole chain of
// attempts.
void FHttpRequestAdapterBase::SetTimeout(float InTimeoutSecs)
{
	InnerRequest->SetTimeout(InTimeoutSecs);
}

void FHttpRequestAdapterBase::ClearTimeout()
{
	InnerRequest->ClearTimeout();
}

TMaybe<float> FHttpRequestAdapterBase::GetTimeout() const
{
	return InnerRequest->GetTimeout();
}

bool FHttpRequestAdapterBase::SetResponseBodyReceiver(const FHttpResponseBodyDelegate& Receiver, int32 MaxBufferedBytes)
{
	// An unbound receiver goes through as it is; wrapped in the lambda it would look bound to the
	// inner request.
	if (!Receiver.IsBound())
	{
		return InnerRequest->SetResponseBodyReceiver(Receiver, MaxBufferedBytes);
	}
	// The receiver hears of the adapter, as its caller's other delegates do, never of the inner
	// request; the inner request keeps it across the attempts the adapter makes.
	FHttpResponseBodyDelegate Forward;
	// The capture is weak because the adapter owns the inner request, which keeps this lambda: a
	// strong one would form a cycle and neither would be freed. Data arriving after the adapter
	// has gone is dropped.
	Forward.BindLambda([WeakAdapter = Self, Receiver](TStrongPtr<IHttpRequest>, const uint8* Data, int32 Count) {
		if (const TStrongPtr<IHttpRequest> Adapter = WeakAdapter.Acquire())
		{
			Receiver.InvokeIfBound(Adapter, Data, Count);
		}
	});
	return InnerRequest->SetResponseBodyReceiver(Forward, MaxBufferedBytes);
}

// During a lockout this still reports the ended attempt, for example Failed, although another
// attempt is due.
EHttpRequestStatus FHttpRequestAdapterBase::GetStatus() const
{
	return InnerRequest->GetStatus();
}

TStrongPtr<IHttpResponse> FHttpRequestAdapterBase::GetResponse() const
{
	return InnerRequest->GetResponse();
}

void FHttpRequestAdapterBase::Tick(float DeltaSeconds)
{
	InnerRequest->Tick(DeltaSeconds);
}

float FHttpRequestAdapterBase::GetElapsedTime() const
{
	return InnerRequest->GetElapsedTime();
}
