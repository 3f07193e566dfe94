// The run of an FCurlHttpRequest on the ticking thread: its start (the exchange built, its easy
// handle configured from the request and the module's settings, handed to the I/O thread), the
// tick that streams the body and notices the end, the completion, the cancel and the clean-up.
#include "Linux/CurlHttpRequest.h"

#include "HAL/PlatformTime.h"
#include "Http/HeaderValidation.h"
#include "HttpManager.h"
#include "HttpModule.h"
#include "HttpText.h"
#include "Linux/CurlHttpFields.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace CurlHttpFields;

namespace
{
// Whether a header's name is Name (of Length units), ignoring ASCII case as header names do; the
// length is compared first, which settles most names without a look at their units.
bool IsHeaderName(const FHttpHeaderField& Field, const TCHAR* Name, int32 Length)
{
	const FStringView FieldName = Field.GetName();
	return FieldName.Len() == Length && FieldName.Equals(FStringView(Name, Length));
}

// Whether Text is Literal (of Length units), unit for unit.
bool IsExactly(const FString& Text, const TCHAR* Literal, int32 Length)
{
	return Text.Len() == Length && std::memcmp(*Text, Literal, sizeof(TCHAR) * static_cast<size_t>(Length)) == 0;
}
} // namespace

bool FCurlHttpRequest::RefuseProcessRequest(const FString& Warning)
{
	QNV_LOG(LogHttp, Warning, u"%s", *Warning);
	// A refused start never reports an earlier attempt's response as its own.
	Response.Reset();
	FinishedRequest();
	return false;
}

bool FCurlHttpRequest::ProcessRequest()
{
	// A view into the URL: the scheme is only compared.
	const FStringView Scheme = GetUrlSchemeView(Url);

	if (IsInFlight())
	{
		return RefuseProcessRequest(u"ProcessRequest failed. Still processing last request.");
	}
	if (Url.IsEmpty())
	{
		return RefuseProcessRequest(u"ProcessRequest failed. No URL was specified.");
	}
	// Ignoring ASCII case, as schemes do.
	if (!(Scheme.Equals(u"http") || Scheme.Equals(u"https")))
	{
		return RefuseProcessRequest(
			FString::Printf(u"ProcessRequest failed. URL '%s' is not a valid HTTP request. %p", *RedactUrlForLog(*Url),
				static_cast<void*>(this)));
	}
	const FHttpModule* Module = GetHttpModule();
	if (Module == nullptr)
	{
		return RefuseProcessRequest(u"ProcessRequest failed. The HTTP module is shut down.");
	}
	if (!Module->IsUrlDomainAllowed(Url))
	{
		return RefuseProcessRequest(FString::Printf(u"ProcessRequest failed. URL '%s' is not using a whitelisted domain. %p",
			*RedactUrlForLog(*Url), static_cast<void*>(this)));
	}
	for (const FHttpHeaderField& Field : Headers)
	{
		if (!IsValidHttpHeaderName(Field.GetName()) || !IsValidHttpHeaderValue(Field.Value))
		{
			return RefuseProcessRequest(FString::Printf(
				u"ProcessRequest failed. A header name or value holds a line break or a zero unit. %p", static_cast<void*>(this)));
		}
	}
	if (!StartRequest())
	{
		FinishedRequest();
		return false;
	}
	return true;
}

bool FCurlHttpRequest::StartRequest()
{
	// The length is the current body's: one an earlier start set goes, so a request reused with
	// less (or no) content never announces bytes it does not send.
	for (int32 Index = Headers.Num() - 1; Index >= 0; --Index)
	{
		if (IsHeaderName(Headers[Index], u"Content-Length", 14))
		{
			Headers.RemoveAt(Index);
		}
	}
	if (GetContentLength() > 0)
	{
		SetHeader(u"Content-Length", FString::Printf(u"%d", GetContentLength()));
	}
	FHttpModule* Module = GetHttpModule();
	if (Module == nullptr)
	{
		QNV_LOG(LogHttp, Warning, u"ProcessRequest failed. Could not initialize Internet connection.");
		CompletionStatus = EHttpRequestStatus::ConnectionError;
		return false;
	}
	const FHttpHeaderField* UserAgent = FindField(Headers, u"User-Agent");
	if (UserAgent == nullptr || UserAgent->Value.IsEmpty())
	{
		SetHeader(u"User-Agent", FString(Module->GetDefaultUserAgent()));
	}

	const TStrongPtr<FCurlHttpExchange> NewExchange = MakeStrong<FCurlHttpExchange>();
	Response = MakeStrong<FCurlHttpResponse>(NewExchange, Url);

	FCurlHttpThread* IoThread = Module->GetIoThread();
	FHttpManager* Manager = Module->GetHttpManager();
	const bool bStarted = IoThread != nullptr && Manager != nullptr && ConfigureExchange(*Module, *IoThread, *NewExchange);
	if (bStarted)
	{
		CompletionStatus = EHttpRequestStatus::Processing;
		Exchange = NewExchange;
		IoThread->AddExchange(NewExchange);
		QNV_LOG(LogHttp, Verbose, u"[Connection start]");
		Manager->AddRequest(AsStrong());
	}
	else
	{
		QNV_LOG(LogHttp, Warning, u"ProcessRequest failed. Could not initialize Internet connection.");
		CompletionStatus = EHttpRequestStatus::ConnectionError;
	}
	StartRequestTime = FPlatformClock::Seconds();
	ElapsedTime = 0.0f;
	return bStarted;
}

bool FCurlHttpRequest::ConfigureExchange(const FHttpModule& Module, FCurlHttpThread& IoThread, FCurlHttpExchange& Target)
{
	CURL* Easy = IoThread.TakeEasyHandle();
	if (Easy == nullptr)
	{
		return false;
	}
	Target.Easy = Easy;
	Target.Url = ToUtf8(Url);
	Target.StreamLimit = BodyStreamLimit;
	Target.AllowedDomains = Module.GetAllowedDomains();

	bool bOk = true;
	const auto Set = [&bOk, Easy](CURLoption Option, auto Value) { bOk = bOk && curl_easy_setopt(Easy, Option, Value) == CURLE_OK; };
	// The handle comes with the options every exchange sets alike (FCurlHttpThread::
	// SetCommonOptions: protocols, redirects, the callbacks, progress, TLS checking); these are the
	// exchange's own.
	Target.ParsedUrl = IoThread.AcquireParsedUrl(Target.Url);
	if (Target.ParsedUrl != nullptr)
	{
		Set(CURLOPT_CURLU, Target.ParsedUrl->Parsed);
	}
	else
	{
		Set(CURLOPT_URL, Target.Url.c_str());
	}
	Set(CURLOPT_PRIVATE, static_cast<void*>(&Target));
	Set(CURLOPT_ERRORBUFFER, Target.ErrorText);
	// A redirect never goes from https down to http. From http it may go to either: the handle's
	// protocols (http and https, set with the common options) bound its redirects already, so an
	// http exchange sets nothing (the option's text is parsed on each set, about 700 instructions
	// for the pair).
	if (GetUrlSchemeView(Url).Equals(u"https"))
	{
		Set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
		Target.HandleUse.bNarrowedRedirects = true;
	}
	Set(CURLOPT_PREREQDATA, static_cast<void*>(&Target));
	Set(CURLOPT_HEADERDATA, static_cast<void*>(&Target));
	Set(CURLOPT_WRITEDATA, static_cast<void*>(&Target));
	Set(CURLOPT_XFERINFODATA, static_cast<void*>(&Target));
	if (!Module.GetCaCertificateFile().IsEmpty())
	{
		Set(CURLOPT_CAINFO, Module.GetCaCertificateFileUtf8().c_str());
		Target.HandleUse.bNeedsWholeReset = true;
	}

	// The timeout interval is an idle limit: no connection within it, or no byte moving for it.
	if (TimeoutInterval > 0.0f)
	{
		const long Milliseconds = static_cast<long>(std::ceil(static_cast<double>(TimeoutInterval) * 1000.0));
		Set(CURLOPT_CONNECTTIMEOUT_MS, Milliseconds);
		Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
		Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::ceil(static_cast<double>(TimeoutInterval))));
	}

	// The verb as written (case counts); only a verb of its own is converted for the transport.
	const bool bGet = Verb.IsEmpty() || IsExactly(Verb, u"GET", 3);
	const bool bHead = IsExactly(Verb, u"HEAD", 4);
	if (bIsPayloadFile)
	{
		// Close-on-exec: a child process the game starts meanwhile must not inherit the file.
		Target.HandleUse.bNeedsWholeReset = true;
		Target.BodyFile = std::fopen(ToUtf8(PayloadFilePath).c_str(), "rbe");
		if (Target.BodyFile == nullptr)
		{
			return false;
		}
		Set(CURLOPT_POST, 1L);
		Set(CURLOPT_READFUNCTION, &FCurlHttpExchange::OnReadBody);
		Set(CURLOPT_READDATA, static_cast<void*>(&Target));
		Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ContentBytesLength));
	}
	else if (!Body->IsEmpty() || (!bGet && !bHead))
	{
		Target.Body = Body;
		Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Target.Body->Num()));
		Set(CURLOPT_POSTFIELDS, Target.Body->IsEmpty() ? "" : reinterpret_cast<const char*>(Target.Body->GetData()));
	}
	if (bHead)
	{
		Set(CURLOPT_NOBODY, 1L);
	}
	else if (bGet && Body->IsEmpty() && !bIsPayloadFile)
	{
		Set(CURLOPT_HTTPGET, 1L);
	}
	else
	{
		// The transport keeps a copy of the text.
		Set(CURLOPT_CUSTOMREQUEST, Verb.IsEmpty() ? "GET" : ToUtf8(Verb).c_str());
	}

	bool bHasExpect = false;
	bool bHasContentType = false;
	for (const FHttpHeaderField& Field : Headers)
	{
		bHasExpect = bHasExpect || IsHeaderName(Field, u"Expect", 6);
		bHasContentType = bHasContentType || IsHeaderName(Field, u"Content-Type", 12);
	}
	static constexpr char NoExpect[] = "Expect:";
	static constexpr char NoContentType[] = "Content-Type:";
	const bool bAddNoContentType = !bHasContentType && Target.Body;
	// The list's nodes and lines in one block of the exchange's own, where the transport's own list
	// made two blocks a line (node and copy) here and freed them one by one on the I/O thread. The
	// transport reads a list it is given and never frees or changes it; the block goes with the
	// exchange's transport, after the handle has let go of it.
	const int32 LineCount = Headers.Num() + (bHasExpect ? 0 : 1) + (bAddNoContentType ? 1 : 0);
	size_t TextRoom = (bHasExpect ? 0 : sizeof(NoExpect)) + (bAddNoContentType ? sizeof(NoContentType) : 0);
	for (const FHttpHeaderField& Field : Headers)
	{
		// The name, ": " or ";", the value and the terminator, at their longest.
		TextRoom += 3 * (static_cast<size_t>(Field.GetName().Len()) + static_cast<size_t>(Field.Value.Len())) + 3;
	}
	const size_t BlockBytes = sizeof(curl_slist) * static_cast<size_t>(LineCount) + TextRoom;
	Target.HeaderBlock.SetNum(static_cast<int32>((BlockBytes + sizeof(uint64) - 1) / sizeof(uint64)));
	curl_slist* const Nodes = reinterpret_cast<curl_slist*>(Target.HeaderBlock.GetData());
	char* Text = reinterpret_cast<char*>(Nodes + LineCount);
	int32 Linked = 0;
	const auto Link = [Nodes, &Linked](char* Line) {
		Nodes[Linked].data = Line;
		Nodes[Linked].next = nullptr;
		if (Linked > 0)
		{
			Nodes[Linked - 1].next = &Nodes[Linked];
		}
		++Linked;
	};
	for (const FHttpHeaderField& Field : Headers)
	{
		char* const Line = Text;
		int64 At = WriteUtf8(Line, Field.GetName());
		// "Name;" is how the transport sends a header with an empty value ("Name:" would remove it).
		if (Field.Value.IsEmpty())
		{
			Line[At++] = ';';
		}
		else
		{
			Line[At++] = ':';
			Line[At++] = ' ';
			At += WriteUtf8(Line + At, Field.Value);
		}
		Line[At] = 0;
		Text += At + 1;
		Link(Line);
	}
	if (!bHasExpect)
	{
		// No waiting for an interim answer before a large body.
		std::memcpy(Text, NoExpect, sizeof(NoExpect));
		Link(Text);
		Text += sizeof(NoExpect);
	}
	if (bAddNoContentType)
	{
		// A body set through the transport's form fields (an empty one for DELETE, PUT or POST
		// included) would otherwise go out as "application/x-www-form-urlencoded": the request
		// sends only the type its caller set.
		std::memcpy(Text, NoContentType, sizeof(NoContentType));
		Link(Text);
		Text += sizeof(NoContentType);
	}
	Target.HeaderList = Linked > 0 ? Nodes : nullptr;
	Set(CURLOPT_HTTPHEADER, Target.HeaderList);
	return bOk;
}

void FCurlHttpRequest::CancelRequest()
{
	// Only a request in flight, or one never started, completes here: a finished request was
	// completed once already, and its caller must not hear of it again.
	if (CompletionStatus != EHttpRequestStatus::Processing && CompletionStatus != EHttpRequestStatus::NotStarted)
	{
		return;
	}
	QNV_LOG(LogHttp, Verbose, u"FCurlHttpRequest::CancelRequest()");
	StopExchange();
	FinishedRequest();
}

void FCurlHttpRequest::Tick(float /*DeltaSeconds*/)
{
	if (!Response || !(IsInFlight() || Response->HadError()))
	{
		return;
	}
	// In flight, the request's own reference names the response's exchange: the exchange is read
	// without a look at the response object (one block less per request on every tick).
	const FCurlHttpExchange& Current = IsInFlight() && Exchange ? *Exchange : Response->GetExchange();
	// Readiness is read before the byte counts: the I/O thread publishes the final counts before it
	// marks the exchange ready, so the last progress report before completion carries them. The
	// same holds for a streamed body's last bytes, which are taken after it.
	const bool bReady = Current.IsReady();
	if (IsInFlight() && Exchange && Exchange->IsStreamed())
	{
		DeliverStreamedBody(Exchange);
		// The receiver may have cancelled the request, which completed it.
		if (!IsInFlight())
		{
			return;
		}
	}
	if (ProgressDelegate.IsBound())
	{
		const int32 Written = Current.GetBytesWritten();
		const int32 Received = Current.GetBytesReceived();
		if (Written > 0 || Received > 0)
		{
			const FHttpRequestProgressDelegate Copy = ProgressDelegate;
			Copy.InvokeIfBound(AsStrong(), Written, Received);
		}
	}
	if (bReady && Response)
	{
		FinishedRequest();
	}
}

void FCurlHttpRequest::DeliverStreamedBody(const TStrongPtr<FCurlHttpExchange>& Current)
{
	// Held for the call: a receiver that cancels the request makes it let go of the exchange.
	const TStrongPtr<FCurlHttpExchange> Held = Current;
	if (Held->TakeStreamedBody(StreamedBody))
	{
		// Resumed before the bytes are handed over: the transport fills the other buffer meanwhile.
		FHttpModule* Module = GetHttpModule();
		if (FCurlHttpThread* IoThread = Module != nullptr ? Module->GetIoThread() : nullptr)
		{
			IoThread->ResumeExchange(Held);
		}
	}
	if (!StreamedBody.IsEmpty() && BodyReceiver.IsBound())
	{
		const FHttpResponseBodyDelegate Copy = BodyReceiver;
		Copy.InvokeIfBound(AsStrong(), StreamedBody.GetData(), StreamedBody.Num());
	}
}

void FCurlHttpRequest::FinishedRequest()
{
	ElapsedTime = static_cast<float>(FPlatformClock::Seconds() - StartRequestTime);
	// Keeps this request alive while the manager lets go of it and the handlers run.
	const TStrongPtr<IHttpRequest> Keep = AsStrong();

	const bool bSucceeded = Response && Response->IsReady() && !Response->HadError();
	TStrongPtr<FCurlHttpResponse> Finished;
	if (bSucceeded)
	{
		QNV_LOG(LogHttp, Verbose, u"Request succeeded");
		CompletionStatus = EHttpRequestStatus::Succeeded;
		Finished = Response;
	}
	else
	{
		QNV_LOG(LogHttp, Verbose, u"Request failed");
		const bool bHostFailure = Response && Response->IsReady() && Response->GetExchange().IsHostConnectionFailure();
		CompletionStatus = bHostFailure ? EHttpRequestStatus::ConnectionError : EHttpRequestStatus::Failed;
		Response.Reset();
	}

	// The transport and the manager let go before any handler runs, so a handler that starts this
	// request again starts from a clean slate.
	CleanupRequest();
	FHttpModule* Module = GetHttpModule();
	if (FHttpManager* Manager = Module != nullptr ? Module->GetHttpManager() : nullptr)
	{
		// Removes the request when the list holds it, in one look under the lock.
		Manager->RemoveRequest(*this);
	}

	if (bSucceeded)
	{
		if (HeaderReceivedDelegate.IsBound())
		{
			for (const FString& Entry : Finished->GetAllHeaders())
			{
				FString Name;
				FString Value;
				if (Entry.Split(u":", &Name, &Value))
				{
					Value.TrimLeadingInPlace();
					const FHttpRequestHeaderReceivedDelegate Copy = HeaderReceivedDelegate;
					Copy.InvokeIfBound(Keep, Name, Value);
				}
			}
		}
		BroadcastCompletion(Finished, true);
	}
	else
	{
		BroadcastCompletion(TStrongPtr<IHttpResponse>(), false);
	}
}

void FCurlHttpRequest::CleanupRequest()
{
	// An attempt that is still running (a refused second start, a cancel) is stopped rather than
	// left behind.
	StopExchange();
	Exchange.Reset();
}

void FCurlHttpRequest::StopExchange()
{
	if (Exchange && !Exchange->IsReady())
	{
		FHttpModule* Module = GetHttpModule();
		if (FCurlHttpThread* IoThread = Module != nullptr ? Module->GetIoThread() : nullptr)
		{
			IoThread->CancelExchange(Exchange);
		}
	}
}
