/*
 * Lets time pass in place of a network transfer, then fails. Starting hands the request to the
 * HTTP manager, whose ticks add up the elapsed seconds until the limit is reached. Timeout and
 * cancelling meet in one finishing step, which marks the request failed, takes it off the
 * manager's list and tells the caller, with no response.
 */
#include "NullHttpRequest.h"

#include "HttpManager.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

FNullHttpRequest::FNullHttpRequest(float InModuleTimeout)
	: ModuleTimeout(InModuleTimeout)
{
}

FString FNullHttpRequest::GetHeader(FStringView HeaderName) const
{
	for (const FHttpHeaderField& Field : Headers)
	{
		if (Field.Name == HeaderName)
		{
			return Field.Value;
		}
	}
	return FString();
}

TArray<FString> FNullHttpRequest::GetAllHeaders() const
{
	TArray<FString> Entries;
	for (const FHttpHeaderField& Field : Headers)
	{
		Entries.Add(FString::Printf(u"%s: %s", *Field.Name, *Field.Value));
	}
	return Entries;
}

// Content is stored as UTF-8 bytes, so its length can exceed the character count: "é" counts as 2.
void FNullHttpRequest::SetContentAsString(const FString& ContentString)
{
	const FWideToUtf8 Utf8(*ContentString, ContentString.Len());
	Payload.Reset();
	Payload.Append(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
}

bool FNullHttpRequest::SetContentAsStreamedFile(const FString& /*Filename*/)
{
	QNV_LOG(LogHttp, Warning, u"FNullHttpRequest::SetContentAsStreamedFile is not implemented");
	return false;
}

bool FNullHttpRequest::SetContentFromStream(void* /*Stream*/)
{
	QNV_LOG(LogHttp, Warning, u"FNullHttpRequest::SetContentFromStream is not implemented");
	return false;
}

void FNullHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	for (FHttpHeaderField& Field : Headers)
	{
		if (Field.Name == HeaderName)
		{
			Field.Value = HeaderValue;
			return;
		}
	}
	Headers.Add(FHttpHeaderField{HeaderName, HeaderValue});
}

void FNullHttpRequest::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
	if (HeaderName.IsEmpty() || AdditionalHeaderValue.IsEmpty())
	{
		return;
	}
	const FString Existing = GetHeader(HeaderName);
	// With "a" stored, appending "b" gives "a, b"; a header that is absent or holds an empty value
	// takes the addition alone, without a leading comma.
	SetHeader(HeaderName, Existing.IsEmpty() ? AdditionalHeaderValue : Existing + u", " + AdditionalHeaderValue);
}

bool FNullHttpRequest::ProcessRequest()
{
	ElapsedTime = 0.0f;
	CompletionStatus = EHttpRequestStatus::Processing;
	QNV_LOG(LogHttp, Log, u"Start request. %p %s url=%s", static_cast<void*>(this), *Verb, *RedactUrlForLog(*Url));
	FHttpModule* Module = GetHttpModule();
	FHttpManager* Manager = Module != nullptr ? Module->GetHttpManager() : nullptr;
	if (Manager == nullptr)
	{
		// Nothing would tick the request to its end.
		FinishedRequest();
		return false;
	}
	Manager->AddRequest(AsStrong());
	return true;
}

void FNullHttpRequest::CancelRequest()
{
	// A finished request stays finished: its caller heard of it once.
	if (CompletionStatus == EHttpRequestStatus::Failed)
	{
		return;
	}
	FinishedRequest();
}

void FNullHttpRequest::Tick(float DeltaSeconds)
{
	if (CompletionStatus != EHttpRequestStatus::Processing)
	{
		return;
	}
	ElapsedTime += DeltaSeconds;
	// The request's own timeout wins even when it is 0, and a limit of 0 or less never expires.
	// With a limit of 1.0 and ticks of 0.4, the sums 0.4 and 0.8 pass and 1.2 ends it.
	const float Limit = TimeoutSeconds.HasValue() ? TimeoutSeconds.Get() : ModuleTimeout;
	if (Limit > 0.0f && Limit <= ElapsedTime)
	{
		QNV_LOG(LogHttp, Warning, u"Timeout processing Http request. %p", static_cast<void*>(this));
		FinishedRequest();
	}
}

void FNullHttpRequest::FinishedRequest()
{
	// The manager may hold the last other reference, so without this one RemoveRequest could
	// destroy the object while its members are still needed below.
	const TStrongPtr<IHttpRequest> Keep = AsStrong();
	// Set before the broadcast, so a handler that calls CancelRequest returns at once instead of
	// finishing again.
	CompletionStatus = EHttpRequestStatus::Failed;
	FHttpModule* Module = GetHttpModule();
	if (FHttpManager* Manager = Module != nullptr ? Module->GetHttpManager() : nullptr)
	{
		Manager->RemoveRequest(*this);
	}
	QNV_LOG(LogHttp, Log, u"Finished request %p. no response %s url=%s elapsed=%.3f", static_cast<void*>(this), *Verb,
		*RedactUrlForLog(*Url),
		static_cast<double>(ElapsedTime));
	BroadcastCompletion(TStrongPtr<IHttpResponse>(), false);
}
