#include "Backend/BackendOperation.h"

#include "Http/UrlUtilities.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"
#include "String/StringView.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// "." and ".." pass the unreserved set unchanged and would be resolved as dot segments ("/a/.."
// reaches "/"); encoded as "%2E" they are still decoded and resolved by many servers and proxies;
// an empty value leaves an empty segment that some of them collapse. None of them can name one
// resource below its route.
bool IsPathSegmentValue(const FString& Value)
{
	return !Value.IsEmpty() && Value != u"." && Value != u"..";
}

// Each "/"-separated segment of Value encoded on its own, the separators kept; false when any
// segment (a leading or trailing "/" or "//" leaves an empty one) cannot stand alone.
bool AppendEncodedSegments(const FString& Value, FString& Url)
{
	const int32 Length = Value.Len();
	int32 Start = 0;
	for (int32 Index = 0; Index <= Length; ++Index)
	{
		if (Index < Length && Value[Index] != u'/')
		{
			continue;
		}
		const FString Segment(*Value + Start, Index - Start);
		if (!IsPathSegmentValue(Segment))
		{
			return false;
		}
		if (Start > 0)
		{
			Url.AppendChar(u'/');
		}
		AppendUrlEncoded(Url, Segment);
		Start = Index + 1;
	}
	return true;
}
} // namespace

FBackendRequestShape MakeBackendRequestShape(const TCHAR* ServiceName, const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = ServiceName;
	Shape.OperationName = OperationName;
	Shape.Verb = Verb;
	Shape.Route = Route;
	return Shape;
}

bool FillRoutePlaceholders(const TCHAR* Route, const TArray<FRoutePlaceholder>& Placeholders, FString& OutPath)
{
	OutPath = FString();
	FString Url;
	const TCHAR* Cursor = Route;
	while (*Cursor != 0)
	{
		if (*Cursor == u'{')
		{
			const TCHAR* Close = Cursor + 1;
			while (*Close != 0 && *Close != u'}')
			{
				++Close;
			}
			if (*Close == u'}')
			{
				const int32 NameLength = static_cast<int32>(Close - Cursor - 1);
				const FRoutePlaceholder* Match = nullptr;
				for (const FRoutePlaceholder& Placeholder : Placeholders)
				{
					// Compared in place (ASCII letters folded, as texts compare): every request fills
					// its route, and a text made of each name to compare would cost two blocks.
					if (FStringView(Placeholder.Name).Equals(FStringView(Cursor + 1, NameLength)))
					{
						Match = &Placeholder;
						break;
					}
				}
				if (Match)
				{
					// Values are inserted, never scanned again: a value holding "{x}" stays text.
					if (!Match->bSegments)
					{
						if (!IsPathSegmentValue(Match->Value))
						{
							return false;
						}
						AppendUrlEncoded(Url, Match->Value);
					}
					else if (!AppendEncodedSegments(Match->Value, Url))
					{
						return false;
					}
					Cursor = Close + 1;
					continue;
				}
			}
		}
		Url.AppendChar(*Cursor);
		++Cursor;
	}
	OutPath = std::move(Url);
	return true;
}

TStrongPtr<IHttpRequest> CreateBackendRequest(const TStrongPtr<IPlatformInterface>& Platform, const FBackendRequestShape& Shape,
	QNV_EResult& OutResult)
{
	OutResult = QNV_UnexpectedError;
	if (!Platform)
	{
		return TStrongPtr<IHttpRequest>();
	}
	// A route without placeholders is its own path (most are): it is appended as it stands.
	FString Path;
	if (!Shape.Placeholders.IsEmpty() && !FillRoutePlaceholders(Shape.Route, Shape.Placeholders, Path))
	{
		QNV_LOG(LogQNV, Warning, u"Refused a path parameter that is empty or a dot segment. ServiceName=[%s], OperationName=[%s]",
			Shape.ServiceName, Shape.OperationName);
		OutResult = QNV_InvalidParameters;
		return TStrongPtr<IHttpRequest>();
	}
	const FStringView ServiceName(Shape.ServiceName);
	const FStringView OperationName(Shape.OperationName);
	TStrongPtr<IHttpRequest> Request = Platform->CreateHttpRequest(ServiceName, OperationName);
	if (!Request)
	{
		return Request;
	}
	OutResult = QNV_Success;
	FString Url = Platform->GetBaseURL(ServiceName, OperationName);
	if (Shape.Placeholders.IsEmpty())
	{
		Url += Shape.Route;
	}
	else
	{
		Url += Path;
	}
	const FString Query = JoinStrings(Shape.Query, u"&");
	if (!Query.IsEmpty())
	{
		Url.AppendChar(u'?');
		Url += Query;
	}
	Request->SetURL(std::move(Url));
	Request->SetVerb(FString(Shape.Verb));
	switch (Shape.BodyKind)
	{
	case EBackendBody::Form:
		Request->SetContentAsString(Shape.Body);
		Request->SetHeader(u"Content-Type", FString(u"application/x-www-form-urlencoded"));
		break;
	case EBackendBody::Json:
		Request->SetContentAsString(Shape.Body);
		Request->SetHeader(u"Content-Type", FString(u"application/json"));
		break;
	case EBackendBody::None:
		if (Shape.bFormContentTypeWithoutBody)
		{
			Request->SetHeader(u"Content-Type", FString(u"application/x-www-form-urlencoded"));
		}
		break;
	}
	if (Shape.bAcceptJson)
	{
		Request->SetHeader(u"Accept", FString(u"application/json"));
	}
	for (const FBackendHeader& Header : Shape.Headers)
	{
		Request->SetHeader(Header.Name, Header.Value);
	}
	return Request;
}

namespace BackendOperationPrivate
{
void LogModelFailure(const TCHAR* ServiceName, const TCHAR* OperationName, int32 Status, const IHttpRequest* Request)
{
	if (!LogHttpSerialization.Allows(EVerbosity::Error))
	{
		return;
	}
	FString CorrelationId = Request ? Request->GetHeader(FString(u"X-Zelk-Correlation-ID")) : FString();
	if (CorrelationId.IsEmpty())
	{
		CorrelationId = FString(u"UNSET");
	}
	QNV_LOG(LogHttpSerialization, Error,
		u"Received successful response code from backend, but failed to deserialize payload. ServiceName=[%s], "
		u"OperationName=[%s], Url=[%s], HttpStatus=[%d], CorrId=[%s]",
		ServiceName, OperationName, RedactedText, Status, *CorrelationId);
}

void RecordComplete(const TWeakRef<IPlatformInterface>& Platform, const TCHAR* ServiceName, const TCHAR* OperationName, int32 Status,
	FStringView StatusText)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		Pinned->RecordHttpCompleteEvent(ServiceName, OperationName, Status, StatusText);
	}
}

void RecordRetry(const TWeakRef<IPlatformInterface>& Platform, const TCHAR* ServiceName, const TCHAR* OperationName)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		Pinned->RecordHttpRetryEvent(FString(ServiceName), FString(OperationName));
	}
}
} // namespace BackendOperationPrivate
} // namespace Zelk::Farlink
