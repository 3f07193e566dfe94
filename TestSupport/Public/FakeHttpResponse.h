// A stand-in for an HTTP response: a status code, headers and a body that the test sets. Made with
// FFakeHttpResponse::Make; one thread at a time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Templates/StrongPtr.h"

class FFakeHttpResponse final : public IHttpResponse
{
public:
	static TStrongPtr<FFakeHttpResponse> Make(int32 ResponseCode);

	FString GetURL() const override { return URL; }
	FString GetURLParameter(const FString&) const override { return FString(); }
	// Header names compare ignoring ASCII case, as HTTP has them.
	FString GetHeader(FStringView HeaderName) const override;
	TArray<FString> GetAllHeaders() const override;
	FString GetContentType() const override { return GetHeader(u"Content-Type"); }
	int32 GetContentLength() const override { return Content.Num(); }
	const TArray<uint8>& GetContent() override { return Content; }
	int32 GetResponseCode() const override { return Code; }
	FString GetContentAsString() override;

	// Replaces an earlier value of the header; returns this response for chaining.
	FFakeHttpResponse& SetHeader(const FString& HeaderName, const FString& HeaderValue);
	// The body becomes the text in UTF-8.
	void SetContentAsString(const FString& Text);

	int32 Code = 0;
	FString URL;

private:
	TArray<FString> HeaderNames;
	TArray<FString> HeaderValues;
	TArray<uint8> Content;
};
