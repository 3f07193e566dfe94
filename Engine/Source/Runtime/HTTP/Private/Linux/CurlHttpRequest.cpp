// FCurlHttpRequest: what the caller configures (verb, URL, headers, body, timeout) and the request's
// state as the caller reads it. Its run is CurlHttpRequestProcessing.cpp, its response
// CurlHttpResponse.cpp.
#include "Linux/CurlHttpRequest.h"

#include "HttpText.h"
#include "Linux/CurlHttpFields.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace CurlHttpFields;

namespace
{
// The fields of a usual backend request (type, accept, authorisation, correlation id, user agent,
// version, length).
constexpr int32 TypicalRequestHeaderCount = 8;

// The names of those fields, as the backend frame and this module spell them: a field set under one
// of these exact texts points at the table's literal instead of holding a copy of its name.
constexpr const TCHAR* CommonRequestHeaderNames[] = {u"Content-Type", u"Accept", u"Authorization", u"X-Zelk-Correlation-ID",
	u"User-Agent", u"X-QNV-Version", u"Content-Length"};

// The table's literal spelled exactly as Name (a different spelling is kept as given), else null.
const TCHAR* FindCommonRequestHeaderName(FStringView Name)
{
	for (const TCHAR* Common : CommonRequestHeaderNames)
	{
		if (FStringView(Common).Equals(Name, ESearchCase::CaseSensitive))
		{
			return Common;
		}
	}
	return nullptr;
}

// No body: one shared, never-changed empty array, where each request made its own (a block per
// request); content set later replaces the request's reference.
const TStrongPtr<const TArray<uint8>>& NoBody()
{
	static const TStrongPtr<const TArray<uint8>> Empty = MakeStrong<const TArray<uint8>>();
	return Empty;
}

// The last URL that parsed on this thread, unit for unit: whether a text parses depends on the
// text alone, and a thread's requests mostly go to the same few URLs, so a repeat is not parsed
// again (the parse was about a tenth of a request's work on the ticking thread). Longer URLs are
// not kept; a fixed buffer needs no freeing when the thread ends.
struct FLastParsableUrl
{
	static constexpr int32 Capacity = 256;
	int32 Length = 0;
	TCHAR Units[Capacity];
};
thread_local FLastParsableUrl GLastParsableUrl;

// A URL that parses as an absolute URL is kept as written; anything else is no URL at all.
bool IsParsableUrl(const FString& Text)
{
	FLastParsableUrl& Last = GLastParsableUrl;
	const int32 Length = Text.Len();
	if (Length > 0 && Length == Last.Length && std::memcmp(*Text, Last.Units, sizeof(TCHAR) * static_cast<size_t>(Length)) == 0)
	{
		return true;
	}
	CURLU* Parsed = curl_url();
	if (Parsed == nullptr)
	{
		return false;
	}
	// With the string's terminator, so that the converted text is terminated too.
	const FWideToUtf8 Utf8(*Text, Text.Len() + 1);
	const bool bParsed =
		curl_url_set(Parsed, CURLUPART_URL, Utf8.Get(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
	curl_url_cleanup(Parsed);
	if (bParsed && Length > 0 && Length <= FLastParsableUrl::Capacity)
	{
		std::memcpy(Last.Units, *Text, sizeof(TCHAR) * static_cast<size_t>(Length));
		Last.Length = Length;
	}
	return bParsed;
}

} // namespace

FCurlHttpRequest::FCurlHttpRequest(float InDefaultTimeout)
	: Body(NoBody())
	, DefaultTimeout(InDefaultTimeout)
	, TimeoutInterval(InDefaultTimeout)
{
}

FCurlHttpRequest::~FCurlHttpRequest() = default;

FString FCurlHttpRequest::GetURL() const
{
	return Url;
}

FString FCurlHttpRequest::GetURLParameter(const FString& ParameterName) const
{
	return FindUrlQueryParameter(GetUrlQuery(Url), ParameterName);
}

FString FCurlHttpRequest::GetHeader(FStringView HeaderName) const
{
	const FHttpHeaderField* Field = FindField(Headers, HeaderName);
	return Field != nullptr ? Field->Value : FString();
}

TArray<FString> FCurlHttpRequest::GetAllHeaders() const
{
	return JoinFields(Headers);
}

FString FCurlHttpRequest::GetContentType() const
{
	return GetHeader(u"Content-Type");
}

int32 FCurlHttpRequest::GetContentLength() const
{
	return ContentBytesLength;
}

const TArray<uint8>& FCurlHttpRequest::GetContent()
{
	if (bIsPayloadFile)
	{
		RequestPayload.Reset();
		QNV_LOG(LogHttp, Warning,
			u"FCurlHttpRequest::GetContent() called on a request that is set up for streaming a file. Return value is an empty buffer");
		return RequestPayload;
	}
	RequestPayload = *Body;
	return RequestPayload;
}

FString FCurlHttpRequest::GetVerb() const
{
	return Verb.IsEmpty() ? FString(u"GET") : Verb;
}

void FCurlHttpRequest::SetVerb(const FString& InVerb)
{
	Verb = InVerb;
}

void FCurlHttpRequest::SetURL(const FString& InURL)
{
	Url = IsParsableUrl(InURL) ? InURL : FString();
}

void FCurlHttpRequest::SetVerb(FString&& InVerb)
{
	Verb = std::move(InVerb);
}

void FCurlHttpRequest::SetURL(FString&& InURL)
{
	if (IsParsableUrl(InURL))
	{
		Url = std::move(InURL);
	}
	else
	{
		Url = FString();
	}
}

void FCurlHttpRequest::SetContent(const TArray<uint8>& ContentPayload)
{
	if (IsInFlight())
	{
		QNV_LOG(LogHttp, Warning, u"FCurlHttpRequest::SetContent() - attempted to set content on a request that is inflight");
		return;
	}
	Body = MakeStrong<const TArray<uint8>>(ContentPayload);
	ContentBytesLength = ContentPayload.Num();
	bIsPayloadFile = false;
	PayloadFilePath = FString();
}

void FCurlHttpRequest::SetContent(TArray<uint8>&& ContentPayload)
{
	if (IsInFlight())
	{
		QNV_LOG(LogHttp, Warning, u"FCurlHttpRequest::SetContent() - attempted to set content on a request that is inflight");
		return;
	}
	ContentBytesLength = ContentPayload.Num();
	Body = MakeStrong<const TArray<uint8>>(std::move(ContentPayload));
	bIsPayloadFile = false;
	PayloadFilePath = FString();
}

void FCurlHttpRequest::SetContentAsString(const FString& ContentString)
{
	// A body may carry credentials (a token form, a password): only its length is logged.
	if (IsInFlight())
	{
		QNV_LOG(LogHttp, Warning, u"FCurlHttpRequest::SetContentAsString() - attempted to set content on a request that is inflight");
		return;
	}
	const FWideToUtf8 Utf8(*ContentString, ContentString.Len());
	TArray<uint8> Bytes;
	Bytes.Append(reinterpret_cast<const uint8*>(Utf8.Get()), Utf8.Length());
	ContentBytesLength = Bytes.Num();
	Body = MakeStrong<const TArray<uint8>>(std::move(Bytes));
	bIsPayloadFile = false;
	PayloadFilePath = FString();
}

bool FCurlHttpRequest::SetContentAsStreamedFile(const FString& Filename)
{
	if (IsInFlight())
	{
		QNV_LOG(LogHttp, Warning,
			u"FCurlHttpRequest::SetContentAsStreamedFile() - attempted to set content on a request that is inflight");
		return false;
	}
	Body = NoBody();
	struct stat Status = {};
	if (Filename.IsEmpty() || ::stat(ToUtf8(Filename).c_str(), &Status) != 0 || !S_ISREG(Status.st_mode) ||
		Status.st_size > INT32_MAX)
	{
		QNV_LOG(LogHttp, VeryVerbose, u"FCurlHttpRequest::SetContentAsStreamedFile failed to get file size");
		PayloadFilePath = FString();
		ContentBytesLength = 0;
		bIsPayloadFile = false;
		return false;
	}
	QNV_LOG(LogHttp, VeryVerbose, u"FCurlHttpRequest::SetContentAsStreamedFile succeeded in getting the file size - %d",
		static_cast<int32>(Status.st_size));
	PayloadFilePath = Filename;
	ContentBytesLength = static_cast<int32>(Status.st_size);
	bIsPayloadFile = true;
	return true;
}

bool FCurlHttpRequest::SetContentFromStream(void* /*Stream*/)
{
	QNV_LOG(LogHttp, Warning, u"FCurlHttpRequest::SetContentFromStream is not implemented");
	return false;
}

void FCurlHttpRequest::SetHeader(const FString& HeaderName, const FString& HeaderValue)
{
	if (FHttpHeaderField* Field = FindHeader(HeaderName))
	{
		Field->Value = HeaderValue;
		return;
	}
	AddHeader(HeaderName, FString(HeaderValue));
}

void FCurlHttpRequest::SetHeader(const TCHAR* HeaderName, FString&& HeaderValue)
{
	if (FHttpHeaderField* Field = FindHeader(FStringView(HeaderName)))
	{
		Field->Value = std::move(HeaderValue);
		return;
	}
	AddHeader(FStringView(HeaderName), std::move(HeaderValue));
}

FHttpHeaderField* FCurlHttpRequest::FindHeader(FStringView HeaderName)
{
	for (FHttpHeaderField& Field : Headers)
	{
		// Header names compare ignoring ASCII case.
		if (Field.GetName().Equals(HeaderName))
		{
			return &Field;
		}
	}
	return nullptr;
}

void FCurlHttpRequest::AddHeader(FStringView HeaderName, FString&& HeaderValue)
{
	if (Headers.IsEmpty())
	{
		// Room for a backend request's fields at once instead of growing field by field.
		Headers.Reserve(TypicalRequestHeaderCount);
	}
	FHttpHeaderField Field;
	Field.Value = std::move(HeaderValue);
	if (const TCHAR* Common = FindCommonRequestHeaderName(HeaderName))
	{
		Field.CommonName = Common;
		Field.CommonNameLength = HeaderName.Len();
	}
	else
	{
		Field.Name = FString(HeaderName.GetData(), HeaderName.Len());
	}
	Headers.Add(std::move(Field));
}

void FCurlHttpRequest::AppendToHeader(const FString& HeaderName, const FString& AdditionalHeaderValue)
{
	if (HeaderName.IsEmpty() || AdditionalHeaderValue.IsEmpty())
	{
		return;
	}
	const FHttpHeaderField* Field = FindField(Headers, HeaderName);
	if (Field != nullptr && !Field->Value.IsEmpty())
	{
		SetHeader(HeaderName, Field->Value + u", " + AdditionalHeaderValue);
	}
	else
	{
		SetHeader(HeaderName, AdditionalHeaderValue);
	}
}

void FCurlHttpRequest::SetTimeout(float InTimeoutSecs)
{
	TimeoutInterval = InTimeoutSecs;
}

void FCurlHttpRequest::ClearTimeout()
{
	TimeoutInterval = DefaultTimeout;
}

TMaybe<float> FCurlHttpRequest::GetTimeout() const
{
	return TMaybe<float>(TimeoutInterval);
}

bool FCurlHttpRequest::SetResponseBodyReceiver(const FHttpResponseBodyDelegate& Receiver, int32 MaxBufferedBytes)
{
	if (IsInFlight())
	{
		QNV_LOG(LogHttp, Warning, u"FCurlHttpRequest::SetResponseBodyReceiver() - attempted to stream the body of a request that is inflight");
		return false;
	}
	BodyReceiver = Receiver;
	BodyStreamLimit = Receiver.IsBound() && MaxBufferedBytes > 0 ? MaxBufferedBytes : 0;
	return true;
}

EHttpRequestStatus FCurlHttpRequest::GetStatus() const
{
	return CompletionStatus;
}

TStrongPtr<IHttpResponse> FCurlHttpRequest::GetResponse() const
{
	return Response;
}

float FCurlHttpRequest::GetElapsedTime() const
{
	return ElapsedTime;
}
