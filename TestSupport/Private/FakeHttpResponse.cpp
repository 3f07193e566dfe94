/*
 * A canned HTTP response: the test fills in code, headers and body, and the code under test reads
 * them back. Headers sit in two parallel arrays in the order they were added, and the body is held
 * as bytes, with the string methods converting from and to UTF-8.
 */
#include "FakeHttpResponse.h"

#include "String/CharConversion.h"

#include <string>

TStrongPtr<FFakeHttpResponse> FFakeHttpResponse::Make(int32 ResponseCode)
{
	TStrongPtr<FFakeHttpResponse> Response = MakeStrong<FFakeHttpResponse>();
	Response->Code = ResponseCode;
	return Response;
}

FString FFakeHttpResponse::GetHeader(FStringView HeaderName) const
{
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		// Equal ignoring ASCII case.
		if (HeaderNames[Index] == HeaderName)
		{
			return HeaderValues[Index];
		}
	}
	return FString();
}

TArray<FString> FFakeHttpResponse::GetAllHeaders() const
{
	TArray<FString> Lines;
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		Lines.Add(FString::Printf(u"%s: %s", *HeaderNames[Index], *HeaderValues[Index]));
	}
	return Lines;
}

FString FFakeHttpResponse::GetContentAsString()
{
	// The converter receives no length, so the bytes are copied into a string that supplies the
	// terminating null.
	std::string Terminated(reinterpret_cast<const char*>(Content.GetData()), static_cast<size_t>(Content.Num()));
	const FUtf8ToWide Wide(Terminated.c_str());
	return FString(Wide.Get(), Wide.Length());
}

FFakeHttpResponse& FFakeHttpResponse::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	for (int32 Index = 0; Index < HeaderNames.Num(); ++Index)
	{
		// Equal ignoring ASCII case.
		if (HeaderNames[Index] == HeaderName)
		{
			// A repeated name replaces the value in its old place, so a name never appears twice.
			HeaderValues[Index] = HeaderValue;
			return *this;
		}
	}
	HeaderNames.Add(HeaderName);
	HeaderValues.Add(HeaderValue);
	return *this;
}

void FFakeHttpResponse::SetContentAsString(const FString& Text)
{
	const FWideToUtf8 Utf8(*Text, Text.Len());
	// Drops the previous body, so the new text replaces it instead of extending it.
	Content.Clear();
	for (int32 Index = 0; Index < Utf8.Length(); ++Index)
	{
		Content.Add(static_cast<uint8>(Utf8.Get()[Index]));
	}
}
