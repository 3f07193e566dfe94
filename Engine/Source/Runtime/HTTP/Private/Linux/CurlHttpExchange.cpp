// The exchange record's transport side: the easy handle's callbacks on the I/O thread (header
// lines, body bytes, upload progress, the allow-list check before each request), the publication
// of the outcome, and the reading of a published response's header fields on the ticking thread.
#include "Linux/CurlHttpThread.h"

#include "HttpModule.h"
#include "HttpText.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

#include <climits>
#include <cstring>

namespace
{
// A body is kept in memory with a 32-bit count; a larger one fails the exchange.
constexpr int64 MaxPayloadBytes = INT32_MAX - 1;
// The largest room reserved up front for a body the server announced: the announcement is the
// server's word only, so a larger body grows the buffer as its bytes arrive.
constexpr int64 MaxReservedBytes = 64 * 1024;

// Fields of a usual response (a backend's carries about ten), and the bytes of their names and values.
constexpr int32 TypicalHeaderFieldCount = 12;
constexpr int32 TypicalHeaderBytes = 512;

FString WideFromUtf8(const char* Text)
{
	const FUtf8ToWide Wide(Text != nullptr ? Text : "");
	return FString(Wide.Get(), Wide.Length());
}

int32 ClampToInt32(curl_off_t Value)
{
	return Value < 0 ? 0 : (Value > INT32_MAX ? INT32_MAX : static_cast<int32>(Value));
}

bool IsAsciiOnly(const ANSICHAR* Data, int32 Count)
{
	for (int32 Index = 0; Index < Count; ++Index)
	{
		if (static_cast<uint8>(Data[Index]) >= 0x80)
		{
			return false;
		}
	}
	return true;
}

TCHAR FoldAsciiCase(TCHAR Unit)
{
	return Unit >= u'a' && Unit <= u'z' ? static_cast<TCHAR>(Unit - (u'a' - u'A')) : Unit;
}

void AddHeaderField(TArray<FHttpHeaderField>& Headers, FString&& Name, FString&& Value)
{
	for (FHttpHeaderField& Field : Headers)
	{
		// FString equality ignores ASCII case, as header names do.
		if (Field.Name == Name)
		{
			Field.Value += u", ";
			Field.Value += Value;
			return;
		}
	}
	Headers.Add(FHttpHeaderField{std::move(Name), std::move(Value)});
}

bool IsHostOrConnectFailure(int CurlResult)
{
	return CurlResult == CURLE_COULDNT_RESOLVE_HOST || CurlResult == CURLE_COULDNT_RESOLVE_PROXY ||
		CurlResult == CURLE_COULDNT_CONNECT;
}
} // namespace

FCurlHttpExchange::FCurlHttpExchange() = default;

FCurlHttpExchange::~FCurlHttpExchange()
{
	ReleaseTransport();
}

size_t FCurlHttpExchange::OnHeaderLine(char* Data, size_t Size, size_t Count, void* UserData)
{
	FCurlHttpExchange& Exchange = *static_cast<FCurlHttpExchange*>(UserData);
	const size_t Bytes = Size * Count;
	if (Bytes > static_cast<size_t>(INT32_MAX))
	{
		return 0;
	}
	const FHttpHeaderLineSpans Line = ParseHttpHeaderLineSpans(Data, static_cast<int32>(Bytes));
	switch (Line.Kind)
	{
	case EHttpHeaderLineKind::StatusLine:
		// A further response (after a redirect or an interim answer) starts everything again.
		Exchange.ResponseCode = Line.StatusCode;
		Exchange.RawHeaders.Reset();
		Exchange.HeaderBytes.Reset();
		// Room for a usual response's fields at once instead of growing field by field.
		Exchange.RawHeaders.Reserve(TypicalHeaderFieldCount);
		Exchange.HeaderBytes.Reserve(TypicalHeaderBytes);
		Exchange.Payload.Reset();
		Exchange.BytesReceived.store(0, std::memory_order_relaxed);
		Exchange.ExpectedContentLength = -1;
		Exchange.bInHeaderBlock = true;
		Exchange.bStreamingBody = false;
		break;
	case EHttpHeaderLineKind::Field:
		if (Exchange.bInHeaderBlock)
		{
			static constexpr ANSICHAR ContentLength[] = "Content-Length";
			constexpr int32 ContentLengthCount = sizeof(ContentLength) - 1;
			bool bIsContentLength = Line.NameLength == ContentLengthCount;
			for (int32 Index = 0; bIsContentLength && Index < ContentLengthCount; ++Index)
			{
				bIsContentLength = FoldAsciiCase(static_cast<TCHAR>(static_cast<uint8>(Data[Line.NameStart + Index]))) ==
					FoldAsciiCase(static_cast<TCHAR>(ContentLength[Index]));
			}
			if (bIsContentLength)
			{
				const int64 Length = ParseHttpContentLength(Data + Line.ValueStart, Line.ValueLength);
				// A length that is not one number of 64 bits, or a second one that differs, leaves
				// the body's end in doubt, and the transport settles it its own way (the first
				// number of a list, or the close for a number beyond 64 bits): it would hand over
				// a cut body as whole. The largest number stands for the ones beyond it.
				if (Length < 0 || Length == INT64_MAX ||
					(Exchange.ExpectedContentLength >= 0 && Length != Exchange.ExpectedContentLength))
				{
					QNV_LOG(LogHttp, Warning, u"Response refused: its Content-Length is no length or contradicts another: %p",
						&Exchange);
					return 0;
				}
				Exchange.ExpectedContentLength = Length;
			}
			Exchange.KeepRawField(Data, Line.NameStart, Line.NameLength, Line.ValueStart, Line.ValueLength, /*bContinuation=*/false);
		}
		break;
	case EHttpHeaderLineKind::Continuation:
		// Joined to a field only: one before any field of the block is dropped.
		if (Exchange.bInHeaderBlock && !Exchange.RawHeaders.IsEmpty())
		{
			Exchange.KeepRawField(Data, 0, 0, Line.ValueStart, Line.ValueLength, /*bContinuation=*/true);
		}
		break;
	case EHttpHeaderLineKind::End:
		if (Exchange.bInHeaderBlock)
		{
			Exchange.bInHeaderBlock = false;
			const int64 Expected = Exchange.ExpectedContentLength;
			// Only a successful answer's body streams: an error's stays whole for its reader, and
			// a redirect's is dropped with its answer.
			Exchange.bStreamingBody = Exchange.StreamLimit > 0 && Exchange.ResponseCode >= 200 && Exchange.ResponseCode < 300;
			if (Exchange.bStreamingBody)
			{
				QNV_LOG(LogHttp, Verbose, u"didReceiveResponse: expectedContentLength = %d, streamed: %p", static_cast<int32>(Expected),
					&Exchange);
			}
			else if (Expected > 0)
			{
				Exchange.Payload.Reserve(static_cast<int32>(Expected < MaxReservedBytes ? Expected : MaxReservedBytes));
			}
			if (!Exchange.bStreamingBody)
			{
				QNV_LOG(LogHttp, Verbose, u"didReceiveResponse: expectedContentLength = %d. Length = %d: %p",
					static_cast<int32>(Expected), Exchange.Payload.Max(), &Exchange);
			}
		}
		break;
	case EHttpHeaderLineKind::Malformed:
		break;
	}
	return Bytes;
}

void FCurlHttpExchange::KeepRawField(
	const ANSICHAR* Data, int32 NameStart, int32 NameLength, int32 ValueStart, int32 ValueLength, bool bContinuation)
{
	FRawHeaderField Field;
	Field.bContinuation = bContinuation;
	Field.NameStart = HeaderBytes.Num();
	Field.NameLength = NameLength;
	HeaderBytes.Append(Data + NameStart, NameLength);
	Field.ValueStart = HeaderBytes.Num();
	Field.ValueLength = ValueLength;
	HeaderBytes.Append(Data + ValueStart, ValueLength);
	RawHeaders.Add(Field);
}

FString FCurlHttpExchange::RawText(int32 Start, int32 Length) const
{
	return HttpHeaderText(HeaderBytes.GetData() + Start, Length);
}

bool FCurlHttpExchange::RawNameIs(const FRawHeaderField& Field, FStringView Name) const
{
	const ANSICHAR* Bytes = HeaderBytes.GetData() + Field.NameStart;
	if (!IsAsciiOnly(Bytes, Field.NameLength))
	{
		// Compared as the text it reads as (UTF-8, a bad byte replaced).
		return RawText(Field.NameStart, Field.NameLength) == Name;
	}
	if (Field.NameLength != Name.Len())
	{
		return false;
	}
	for (int32 Index = 0; Index < Field.NameLength; ++Index)
	{
		if (FoldAsciiCase(static_cast<TCHAR>(Bytes[Index])) != FoldAsciiCase(Name.GetData()[Index]))
		{
			return false;
		}
	}
	return true;
}

bool FCurlHttpExchange::RawNamesEqual(const FRawHeaderField& A, const FRawHeaderField& B) const
{
	const ANSICHAR* ABytes = HeaderBytes.GetData() + A.NameStart;
	const ANSICHAR* BBytes = HeaderBytes.GetData() + B.NameStart;
	if (!IsAsciiOnly(ABytes, A.NameLength) || !IsAsciiOnly(BBytes, B.NameLength))
	{
		return RawText(A.NameStart, A.NameLength) == RawText(B.NameStart, B.NameLength);
	}
	if (A.NameLength != B.NameLength)
	{
		return false;
	}
	for (int32 Index = 0; Index < A.NameLength; ++Index)
	{
		if (FoldAsciiCase(static_cast<TCHAR>(ABytes[Index])) != FoldAsciiCase(static_cast<TCHAR>(BBytes[Index])))
		{
			return false;
		}
	}
	return true;
}

TArray<FHttpHeaderField> FCurlHttpExchange::GetHeaders() const
{
	TArray<FHttpHeaderField> Fields;
	Fields.Reserve(RawHeaders.Num());
	for (const FRawHeaderField& Raw : RawHeaders)
	{
		FString Value = RawText(Raw.ValueStart, Raw.ValueLength);
		if (Raw.bContinuation)
		{
			// Joined to the entry made last, which need not be the field just before it.
			FString& Last = Fields.Last().Value;
			Last += u" ";
			Last += Value;
			continue;
		}
		AddHeaderField(Fields, RawText(Raw.NameStart, Raw.NameLength), std::move(Value));
	}
	return Fields;
}

FString FCurlHttpExchange::GetHeaderValue(FStringView Name) const
{
	// GetHeaders' reading for one entry: its fields' values in order, and the folded lines that
	// follow while it is the entry made last.
	FString Value;
	bool bFound = false;
	bool bLastMadeIsName = false;
	for (int32 Index = 0; Index < RawHeaders.Num(); ++Index)
	{
		const FRawHeaderField& Raw = RawHeaders[Index];
		if (Raw.bContinuation)
		{
			if (bLastMadeIsName)
			{
				Value += u" ";
				Value += RawText(Raw.ValueStart, Raw.ValueLength);
			}
			continue;
		}
		if (RawNameIs(Raw, Name))
		{
			if (bFound)
			{
				Value += u", ";
				Value += RawText(Raw.ValueStart, Raw.ValueLength);
			}
			else
			{
				Value = RawText(Raw.ValueStart, Raw.ValueLength);
				bFound = true;
				bLastMadeIsName = true;
			}
			continue;
		}
		// Another name makes an entry of its own the first time it comes.
		bool bFirstOfItsName = true;
		for (int32 Earlier = 0; Earlier < Index && bFirstOfItsName; ++Earlier)
		{
			bFirstOfItsName = RawHeaders[Earlier].bContinuation || !RawNamesEqual(RawHeaders[Earlier], Raw);
		}
		if (bFirstOfItsName)
		{
			bLastMadeIsName = false;
		}
	}
	return Value;
}

size_t FCurlHttpExchange::OnBodyData(char* Data, size_t Size, size_t Count, void* UserData)
{
	FCurlHttpExchange& Exchange = *static_cast<FCurlHttpExchange*>(UserData);
	const size_t Bytes = Size * Count;
	if (Exchange.bStreamingBody)
	{
		return Exchange.StreamBodyData(Data, Bytes);
	}
	if (static_cast<int64>(Bytes) > MaxPayloadBytes - Exchange.Payload.Num())
	{
		return 0;
	}
	Exchange.Payload.Append(reinterpret_cast<const uint8*>(Data), static_cast<int32>(Bytes));
	// A body that has reached its announced length is counted with the completion (Finish), which
	// follows in this pass of the thread: counted now, every tick until then would report the
	// finished transfer as still moving.
	if (Exchange.ExpectedContentLength < 0 || Exchange.Payload.Num() < Exchange.ExpectedContentLength)
	{
		Exchange.BytesReceived.store(Exchange.Payload.Num(), std::memory_order_relaxed);
	}
	QNV_LOG(LogHttp, Verbose, u"didReceiveData with %d bytes. After Append, Payload Length = %d: %p",
		static_cast<int32>(Bytes), Exchange.Payload.Num(), &Exchange);
	return Bytes;
}

size_t FCurlHttpExchange::StreamBodyData(const char* Data, size_t Bytes)
{
	// A piece is at most the transport's write size (16 KiB), so a count of 32 bits holds it.
	if (Bytes > static_cast<size_t>(INT32_MAX))
	{
		return 0;
	}
	{
		std::lock_guard<std::mutex> Lock(StreamMutex);
		// An empty buffer takes any piece: the transport hands over none smaller, and a limit below
		// one piece would otherwise stop the body for good.
		const int32 Waiting = Streamed.Num();
		if (Waiting > 0 && static_cast<int64>(Waiting) + static_cast<int64>(Bytes) > StreamLimit)
		{
			bStreamPaused = true;
			return CURL_WRITEFUNC_PAUSE;
		}
		if (Streamed.Max() == 0)
		{
			// Both buffers grow once, to the limit (or the announced body when that is smaller),
			// and are reused from then on.
			const int64 Expected = ExpectedContentLength;
			Streamed.Reserve(Expected > 0 && Expected < StreamLimit ? static_cast<int32>(Expected) : StreamLimit);
		}
		Streamed.Append(reinterpret_cast<const uint8*>(Data), static_cast<int32>(Bytes));
	}
	StreamedTotal += static_cast<int64>(Bytes);
	// As for a kept body: the piece that completes the announced length is counted with the
	// completion.
	if (ExpectedContentLength < 0 || StreamedTotal < ExpectedContentLength)
	{
		BytesReceived.store(StreamedTotal > INT32_MAX ? INT32_MAX : static_cast<int32>(StreamedTotal), std::memory_order_relaxed);
	}
	return Bytes;
}

bool FCurlHttpExchange::TakeStreamedBody(TArray<uint8>& Out)
{
	Out.Reset();
	std::lock_guard<std::mutex> Lock(StreamMutex);
	std::swap(Out, Streamed);
	const bool bWasPaused = bStreamPaused;
	bStreamPaused = false;
	return bWasPaused;
}

size_t FCurlHttpExchange::OnReadBody(char* Buffer, size_t Size, size_t Count, void* UserData)
{
	FCurlHttpExchange& Exchange = *static_cast<FCurlHttpExchange*>(UserData);
	if (Exchange.BodyFile == nullptr)
	{
		return CURL_READFUNC_ABORT;
	}
	const size_t Read = std::fread(Buffer, 1, Size * Count, Exchange.BodyFile);
	if (Read == 0 && std::ferror(Exchange.BodyFile))
	{
		return CURL_READFUNC_ABORT;
	}
	return Read;
}

int FCurlHttpExchange::OnTransferProgress(
	void* UserData, curl_off_t /*DownloadTotal*/, curl_off_t /*DownloadNow*/, curl_off_t UploadTotal, curl_off_t UploadNow)
{
	FCurlHttpExchange& Exchange = *static_cast<FCurlHttpExchange*>(UserData);
	const int32 Written = ClampToInt32(UploadNow);
	if (Written != Exchange.BytesWritten.load(std::memory_order_relaxed))
	{
		Exchange.BytesWritten.store(Written, std::memory_order_relaxed);
		QNV_LOG(LogHttp, Verbose, u"didSendBodyData: totalBytesWritten = %d, totalBytesExpectedToWrite = %d: %p", Written,
			ClampToInt32(UploadTotal), &Exchange);
	}
	return 0;
}

int FCurlHttpExchange::OnPreRequest(void* UserData, char* PrimaryIp, char* /*LocalIp*/, int PrimaryPort, int /*LocalPort*/)
{
	FCurlHttpExchange& Exchange = *static_cast<FCurlHttpExchange*>(UserData);
	// Every domain is allowed and nothing would be logged: nothing to look at.
	if (Exchange.AllowedDomains.IsEmpty() && !LogHttp.Allows(EVerbosity::Verbose))
	{
		return CURL_PREREQFUNC_OK;
	}
	char* Current = nullptr;
	if (Exchange.Easy == nullptr || curl_easy_getinfo(Exchange.Easy, CURLINFO_EFFECTIVE_URL, &Current) != CURLE_OK ||
		Current == nullptr)
	{
		return CURL_PREREQFUNC_ABORT;
	}
	const FString CurrentUrl = WideFromUtf8(Current);
	if (!IsUrlDomainInAllowList(CurrentUrl, Exchange.AllowedDomains))
	{
		QNV_LOG(LogHttp, Warning, u"Redirect refused. URL '%s' is not using a whitelisted domain. %p", *RedactUrlForLog(*CurrentUrl),
			&Exchange);
		return CURL_PREREQFUNC_ABORT;
	}
	QNV_LOG(LogHttp, Verbose, u"Sending request to %s at %s port %d: %p", *RedactUrlForLog(*CurrentUrl), *WideFromUtf8(PrimaryIp),
		PrimaryPort, &Exchange);
	return CURL_PREREQFUNC_OK;
}

void FCurlHttpExchange::Finish(int CurlResult)
{
	// The transport takes a connection that closed inside a header block (after the status line,
	// before its empty line) for an answer without a body; its fields and body never came.
	if (CurlResult == CURLE_OK && bInHeaderBlock)
	{
		std::snprintf(ErrorText, sizeof(ErrorText), "%s", "the answer ended inside its header block");
		CurlResult = CURLE_PARTIAL_FILE;
	}
	if (CurlResult == CURLE_OK)
	{
		long Code = 0;
		if (Easy != nullptr && curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Code) == CURLE_OK && Code > 0)
		{
			ResponseCode = static_cast<int32>(Code);
		}
		QNV_LOG(LogHttp, Verbose, u"connectionDidFinishLoading: %p", this);
	}
	else
	{
		// An exchange the library itself ended (the thread stopping) is no failure of the transport.
		if (CurlResult != CURLE_ABORTED_BY_CALLBACK)
		{
			const char* Description = ErrorText[0] != 0 ? ErrorText : curl_easy_strerror(static_cast<CURLcode>(CurlResult));
			QNV_LOG(LogHttp, Warning, u"didFailWithError. Http request failed - %s %s: %p", *WideFromUtf8(Description),
				*RedactUrlForLog(*WideFromUtf8(Url.c_str())), this);
		}
		bIsHostConnectionFailure.store(IsHostOrConnectFailure(CurlResult), std::memory_order_relaxed);
		bHadError.store(true, std::memory_order_relaxed);
	}
	const int64 Received = bStreamingBody ? StreamedTotal : Payload.Num();
	BytesReceived.store(Received > INT32_MAX ? INT32_MAX : static_cast<int32>(Received), std::memory_order_relaxed);
	// The hand-over: everything above is complete before the ticking thread may read it.
	bIsReady.store(true, std::memory_order_release);
}

void FCurlHttpExchange::ReleaseTransport(FCurlHttpThread* Pool)
{
	if (Easy != nullptr)
	{
		if (Pool != nullptr)
		{
			Pool->GiveBackEasyHandle(Easy, HandleUse);
		}
		else
		{
			curl_easy_cleanup(Easy);
		}
		Easy = nullptr;
	}
	FSharedParsedUrl::Release(ParsedUrl);
	ParsedUrl = nullptr;
	HeaderList = nullptr;
	HeaderBlock.Clear();
	if (BodyFile != nullptr)
	{
		std::fclose(BodyFile);
		BodyFile = nullptr;
	}
	Body.Reset();
}
