// FCurlHttpResponse: what a finished exchange answered, read on the ticking thread.
#include "Linux/CurlHttpRequest.h"

#include "HttpText.h"
#include "Linux/CurlHttpFields.h"
#include "String/CharConversion.h"

#include <string>

using namespace CurlHttpFields;

namespace
{
FString FromUtf8Bytes(const TArray<uint8>& Bytes)
{
	// The payload carries no terminator, and the conversion below takes only a pointer, so the
	// copy supplies one. The text therefore ends at the first zero byte.
	std::string Terminated(reinterpret_cast<const char*>(Bytes.GetData()), static_cast<size_t>(Bytes.Num()));
	const FUtf8ToWide Wide(Terminated.c_str());
	return FString(Wide.Get(), Wide.Length());
}
} // namespace

// StartRequest makes the response before the I/O thread gets the exchange, so every getter must
// cope with an unfinished one. InExchange must not be null: it is dereferenced unchecked.
FCurlHttpResponse::FCurlHttpResponse(const TStrongPtr<FCurlHttpExchange>& InExchange, const FString& InRequestUrl)
	: Exchange(InExchange)
	, RequestUrl(InRequestUrl)
{
}

FCurlHttpResponse::~FCurlHttpResponse() = default;

bool FCurlHttpResponse::IsReady() const
{
	return Exchange->IsReady();
}

bool FCurlHttpResponse::HadError() const
{
	return Exchange->HadError();
}

bool FCurlHttpResponse::HasResponse() const
{
	// Until the I/O thread marks the exchange ready, its results may still change, so readiness is
	// tested first.
	return Exchange->IsReady() && !Exchange->HadError();
}

FString FCurlHttpResponse::GetURL() const
{
	return GetUrlQuery(RequestUrl);
}

FString FCurlHttpResponse::GetURLParameter(const FString& ParameterName) const
{
	// Decoded only after the lookup, so an escaped "&" (%26) inside a value does not split it.
	return PercentDecode(FindUrlQueryParameter(GetUrlQuery(RequestUrl), ParameterName));
}

FString FCurlHttpResponse::GetHeader(FStringView HeaderName) const
{
	return HasResponse() ? Exchange->GetHeaderValue(HeaderName) : FString();
}

TArray<FString> FCurlHttpResponse::GetAllHeaders() const
{
	return HasResponse() ? JoinFields(Exchange->GetHeaders()) : TArray<FString>();
}

FString FCurlHttpResponse::GetContentType() const
{
	return GetHeader(u"Content-Type");
}

int32 FCurlHttpResponse::GetContentLength() const
{
	if (!HasResponse())
	{
		return 0;
	}
	const int64 Length = Exchange->GetExpectedContentLength();
	// Clamped because a plain cast would wrap: 3221225472 bytes would read as -1073741824 instead
	// of 2147483647.
	return Length > INT32_MAX ? INT32_MAX : static_cast<int32>(Length);
}

const TArray<uint8>& FCurlHttpResponse::GetContent()
{
	// Once published the exchange's payload no longer changes and lives as long as this response
	// (which holds the exchange), so it is lent as it is instead of copied.
	if (HasResponse())
	{
		return Exchange->GetPayload();
	}
	return NoPayload;
}

int32 FCurlHttpResponse::GetResponseCode() const
{
	return HasResponse() ? Exchange->GetResponseCode() : 0;
}

FString FCurlHttpResponse::GetContentAsString()
{
	// Decodes as UTF-8 whatever charset Content-Type names, and anew on each call.
	return FromUtf8Bytes(GetContent());
}
