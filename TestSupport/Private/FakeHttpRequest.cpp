/*
 * An HTTP request without a network: ProcessRequest only records the start, and the test then
 * decides the outcome through Finish, Complete, AnnounceRetry or ReportProgress. These invoke the
 * bound delegates directly on the calling thread. Create it with Make, which fills Self, because
 * each notification passes the request to its handler through Self.
 */
#include "FakeHttpRequest.h"

#include "String/CharConversion.h"

TStrongPtr<FFakeHttpRequest> FFakeHttpRequest::Make()
{
	TStrongPtr<FFakeHttpRequest> Request = MakeStrong<FFakeHttpRequest>();
	Request->Self = Request;
	return Request;
}

void FFakeHttpRequest::CancelRequest()
{
	// Lets the completion handler run in the middle of the cancel. Otherwise cancelling only
	// counts, and the status stays as it was.
	if (bCompleteInsideCancel)
	{
		Complete(false);
	}
	// Counted after the completion, as a request keeps its own books after notifying: a caller
	// that let the request die inside the completion makes this a use after free.
	++CancelCount;
}

FString FFakeHttpRequest::GetHeader(FStringView HeaderName) const
{
	// HeaderNames and HeaderValues are parallel arrays: an index refers to the same header in
	// both.
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		if (HeaderNames[Index] == HeaderName)
		{
			return HeaderValues[Index];
		}
	}
	return FString();
}

TArray<FString> FFakeHttpRequest::GetAllHeaders() const
{
	TArray<FString> Lines;
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		Lines.Add(FString::Printf(u"%s: %s", *HeaderNames[Index], *HeaderValues[Index]));
	}
	return Lines;
}

void FFakeHttpRequest::SetContentAsString(const FString& Text)
{
	// Length counts UTF-8 bytes, which can exceed Text.Len(): a character such as é adds two.
	const FWideToUtf8 Utf8(*Text, Text.Len());
	Content.Clear();
	for (int32 Index = 0; Index < Utf8.Length(); ++Index)
	{
		Content.Add(static_cast<uint8>(Utf8.Get()[Index]));
	}
}

void FFakeHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		if (HeaderNames[Index] == HeaderName)
		{
			// Replacing in place keeps the header's position and a single entry per name.
			HeaderValues[Index] = HeaderValue;
			return;
		}
	}
	HeaderNames.Add(HeaderName);
	HeaderValues.Add(HeaderValue);
}

void FFakeHttpRequest::AppendToHeader(const FString& HeaderName, const FString& HeaderValue)
{
	// Ignoring empty input avoids a nameless header or a dangling separator.
	if (HeaderName.IsEmpty() || HeaderValue.IsEmpty())
	{
		return;
	}
	const FString Previous = GetHeader(HeaderName);
	// Appending "b" to a header holding "a" gives "a, b". A header that is absent or empty simply
	// takes the new value.
	SetHeader(HeaderName, Previous.IsEmpty() ? HeaderValue : Previous + u", " + HeaderValue);
}

bool FFakeHttpRequest::ProcessRequest()
{
	// Counted and logged before the refusal check, so refused starts show up as well.
	++ProcessCount;
	StartedURLs.Add(URL);
	if (bRefuseStart)
	{
		// On a refused start the completion handler runs before this method returns false.
		Finish(EHttpRequestStatus::Failed);
		return false;
	}
	Status = EHttpRequestStatus::Processing;
	// A request started again must not show the response of its previous run.
	Response.Reset();
	return true;
}

void FFakeHttpRequest::Finish(EHttpRequestStatus InStatus, TStrongPtr<IHttpResponse> InResponse)
{
	// Status and Response are stored first, so a handler that asks the request sees the final
	// state.
	Status = InStatus;
	Response = std::move(InResponse);
	const FHttpRequestCompleteDelegate Handler = CompleteDelegate;
	Handler.InvokeIfBound(Self.Acquire(), Response, InStatus == EHttpRequestStatus::Succeeded);
}

void FFakeHttpRequest::AnnounceRetry(TStrongPtr<IHttpResponse> FailedResponse, float WaitSeconds)
{
	const FHttpRequestWillRetryDelegate Handler = WillRetryDelegate;
	Handler.InvokeIfBound(Self.Acquire(), std::move(FailedResponse), WaitSeconds);
}

void FFakeHttpRequest::ReportProgress(int32 BytesSent, int32 BytesReceived)
{
	const FHttpRequestProgressDelegate Handler = ProgressDelegate;
	Handler.InvokeIfBound(Self.Acquire(), BytesSent, BytesReceived);
}

// Unlike Finish, hands the handler an empty response even on success and leaves the stored
// Response untouched.
void FFakeHttpRequest::Complete(bool bSucceeded)
{
	Status = bSucceeded ? EHttpRequestStatus::Succeeded : EHttpRequestStatus::Failed;
	// A copy, so that the handler may unbind the request's own delegate.
	const FHttpRequestCompleteDelegate Handler = CompleteDelegate;
	Handler.InvokeIfBound(Self.Acquire(), TStrongPtr<IHttpResponse>(), bSucceeded);
}

bool FFakeHttpRequest::HasAnyBinding() const
{
	return CompleteDelegate.IsBound() || ProgressDelegate.IsBound() || WillRetryDelegate.IsBound()
		|| HeaderReceivedDelegate.IsBound();
}
