#include "Backend/BackendOperation.h"

#include "Http/UrlUtilities.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"

namespace Zelk::Farlink
{
namespace
{
// A value as one path segment. "." and ".." pass the unreserved set unchanged, and the HTTP client
// would then resolve them as dot segments, so the request would name another resource ("/a/.."
// reaches "/"): their dots go as "%2E", which no client or server resolves.
FString EncodePathSegment(const FString& Value)
{
	if (Value == u"." || Value == u"..")
	{
		return Value.Len() == 1 ? FString(u"%2E") : FString(u"%2E%2E");
	}
	return UrlEncode(Value);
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

FString FillRoutePlaceholders(const TCHAR* Route, const TArray<FRoutePlaceholder>& Placeholders)
{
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
					int32 Length = 0;
					while (Placeholder.Name[Length] != 0)
					{
						++Length;
					}
					if (Length == NameLength && FString(Placeholder.Name) == FString(Cursor + 1, NameLength))
					{
						Match = &Placeholder;
						break;
					}
				}
				if (Match)
				{
					// Values are inserted, never scanned again: a value holding "{x}" stays text.
					Url += EncodePathSegment(Match->Value);
					Cursor = Close + 1;
					continue;
				}
			}
		}
		Url.AppendChar(*Cursor);
		++Cursor;
	}
	return Url;
}

TStrongPtr<IHttpRequest> CreateBackendRequest(const TStrongPtr<IPlatformInterface>& Platform, const FBackendRequestShape& Shape)
{
	if (!Platform)
	{
		return TStrongPtr<IHttpRequest>();
	}
	const FString ServiceName(Shape.ServiceName);
	const FString OperationName(Shape.OperationName);
	TStrongPtr<IHttpRequest> Request = Platform->CreateHttpRequest(ServiceName, OperationName);
	if (!Request)
	{
		return Request;
	}
	FString Url = Platform->GetBaseURL(ServiceName, OperationName);
	Url += FillRoutePlaceholders(Shape.Route, Shape.Placeholders);
	const FString Query = JoinStrings(Shape.Query, u"&");
	if (!Query.IsEmpty())
	{
		Url.AppendChar(u'?');
		Url += Query;
	}
	Request->SetURL(Url);
	Request->SetVerb(FString(Shape.Verb));
	switch (Shape.BodyKind)
	{
	case EBackendBody::Form:
		Request->SetContentAsString(Shape.Body);
		Request->SetHeader(FString(u"Content-Type"), FString(u"application/x-www-form-urlencoded"));
		break;
	case EBackendBody::Json:
		Request->SetContentAsString(Shape.Body);
		Request->SetHeader(FString(u"Content-Type"), FString(u"application/json"));
		break;
	case EBackendBody::None:
		if (Shape.bFormContentTypeWithoutBody)
		{
			Request->SetHeader(FString(u"Content-Type"), FString(u"application/x-www-form-urlencoded"));
		}
		break;
	}
	if (Shape.bAcceptJson)
	{
		Request->SetHeader(FString(u"Accept"), FString(u"application/json"));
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
	const FString& StatusText)
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		Pinned->RecordHttpCompleteEvent(FString(ServiceName), FString(OperationName), Status, StatusText);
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
