// The one frame every backend operation is built from. An operation describes its request (route
// with placeholders, query pairs, verb, body, headers) in an FBackendRequestShape; the frame turns
// it into a request of the platform and binds three handlers to it:
// - will-retry: the completion receives QNV_OperationWillRetry (19) with the failed attempt's
//   response, and the platform records a retry event;
// - completion: the response is classified (ClassifyBackendResponse); a failure reaches the
//   completion with its code; a success reads the payload into the operation's model (a model
//   that does not read gives QNV_UnrecognizedResponse, 12, and one Error line carrying the
//   request's own correlation id); then the platform records the complete event;
// - progress: only when a progress callable was given.
// The handlers hold the platform weakly: a request in flight never keeps it alive, and analytics
// are skipped once it is gone. The completion runs in every case. Ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Backend/BackendResponse.h"
#include "Backend/DefaultBackendHeaders.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "Json/JsonVariant.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

#include <cstddef>
#include <utility>

namespace Zelk::Farlink
{
// What an operation hands its completion: the model (alternative 0) or a result code
// (alternative 1), and the response of the attempt (null when none arrived). Members of this
// class go before the base's: destroying it releases the response, then the result.
template <typename TModel>
class THttpResult : public FBackendResult<TModel>
{
public:
	using FModel = TModel;
	using FResultUnion = typename FBackendResult<TModel>::FResultUnion;

	THttpResult() = default;
	THttpResult(FResultUnion InResult, TStrongPtr<IHttpResponse> InResponse)
		: FBackendResult<TModel>(std::move(InResult))
		, Response(std::move(InResponse))
	{
	}

	bool IsSuccess() const { return this->Result.ActiveIndex() == 0; }
	// The model on success, else null.
	const TModel* GetModel() const { return this->Result.template GetIf<0>(); }
	TModel* GetModel() { return this->Result.template GetIf<0>(); }
	// QNV_Success on success, else the failure code.
	QNV_EResult GetResultCode() const
	{
		const int32* Code = this->Result.template GetIf<1>();
		return Code ? static_cast<QNV_EResult>(*Code) : QNV_Success;
	}

	TStrongPtr<IHttpResponse> Response;
};

// The holder of operations whose success carries no payload: a success flag (true).
class FBackendResultHolder : public THttpResult<bool>
{
public:
	using THttpResult<bool>::THttpResult;
	using FModel = void;
};

template <typename TModel>
struct THttpResultOf
{
	using Type = THttpResult<TModel>;
};
template <>
struct THttpResultOf<void>
{
	using Type = FBackendResultHolder;
};

using FBackendProgress = TCallable<void(int32, int32)>;

struct FRoutePlaceholder
{
	// The placeholder's name without braces ("deploymentId").
	const TCHAR* Name;
	FString Value;
	// A path of segments rather than one: each "/" of Value stays a separator and each segment
	// between them is encoded on its own (a stored file's name "saves/slot1" is two segments of
	// the route). For the services that route on a name's structure; every other value is one
	// segment.
	bool bSegments = false;
};

enum class EBackendBody : uint8
{
	None,
	// Body holds the pairs joined with "&"; Content-Type "application/x-www-form-urlencoded".
	Form,
	// Body holds the condensed JSON text; Content-Type "application/json".
	Json,
};

struct FBackendRequestShape
{
	const TCHAR* ServiceName = u"";
	const TCHAR* OperationName = u"";
	// The path after the base URL, with "{name}" placeholders.
	const TCHAR* Route = u"";
	TArray<FRoutePlaceholder> Placeholders;
	// "name=value" pairs, values encoded (AppendQueryParam and its kin).
	TArray<FString> Query;
	const TCHAR* Verb = u"GET";
	EBackendBody BodyKind = EBackendBody::None;
	FString Body;
	// The form Content-Type on a request that sends no body.
	bool bFormContentTypeWithoutBody = false;
	// "Accept: application/json".
	bool bAcceptJson = false;
	TArray<FBackendHeader> Headers;
};

// A shape naming its service, operation, verb and route; the rest as the defaults above.
FBackendRequestShape MakeBackendRequestShape(const TCHAR* ServiceName, const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route);

// OutPath receives Route with every "{name}" replaced, in one pass, by its value percent-encoded
// as one path segment (a "/", "?" or "{" in a value cannot change the path), or, for a placeholder
// marked bSegments, by each "/"-separated segment of its value encoded on its own. A placeholder
// without a value stays as written. False (OutPath emptied) when a segment put in the route is "",
// "." or "..": no encoding makes those a segment of their own, since servers and proxies commonly
// decode "%2E" before they resolve dot segments and some collapse empty segments, so the request
// would name another resource.
bool FillRoutePlaceholders(const TCHAR* Route, const TArray<FRoutePlaceholder>& Placeholders, FString& OutPath);

// The request of Shape from the platform, with URL, verb, body and headers set; null when the
// platform gives none (OutResult QNV_UnexpectedError) or when the route refuses a placeholder's
// value (OutResult QNV_InvalidParameters; no request is asked of the platform). Not started; no
// handler bound.
TStrongPtr<IHttpRequest> CreateBackendRequest(const TStrongPtr<IPlatformInterface>& Platform, const FBackendRequestShape& Shape,
	QNV_EResult& OutResult);

// Parses the body and reads it into Out with FromJson (found next to the model); false for an
// empty body, text that is not JSON, or a model that does not read. The tree is handed over, so a
// model whose FromJson takes it (FJsonVariant&&) moves its texts out instead of copying them. A
// model with a FromJsonUtf8 (bytes, length, model) beside it is read by that from the body itself,
// with the same answers, without a tree.
template <typename TModel>
bool ReadBackendModel(const TArray<uint8>& Body, TModel& Out)
{
	if (Body.Num() == 0)
	{
		return false;
	}
	if constexpr (requires(const char* Bytes, int32 Length) { FromJsonUtf8(Bytes, Length, Out); })
	{
		return FromJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Out);
	}
	FJsonVariant Root;
	if (!ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Root))
	{
		return false;
	}
	return FromJson(std::move(Root), Out);
}

namespace BackendOperationPrivate
{
// The Error line of a payload that does not read, with the request's own correlation id.
void LogModelFailure(const TCHAR* ServiceName, const TCHAR* OperationName, int32 Status, const IHttpRequest* Request);
void RecordComplete(const TWeakRef<IPlatformInterface>& Platform, const TCHAR* ServiceName, const TCHAR* OperationName, int32 Status,
	FStringView StatusText);
void RecordRetry(const TWeakRef<IPlatformInterface>& Platform, const TCHAR* ServiceName, const TCHAR* OperationName);
} // namespace BackendOperationPrivate

// How an operation reads a success body into its model; FBackendResultHolder operations read none.
template <typename TModel>
struct TBackendBodyReader
{
	using Type = bool (*)(const TArray<uint8>& Body, TModel& Out);
	static constexpr Type Default = &ReadBackendModel<TModel>;
};
template <>
struct TBackendBodyReader<void>
{
	using Type = std::nullptr_t;
	static constexpr Type Default = nullptr;
};

// Binds the frame's handlers to Request. THolder is THttpResult<TModel> or FBackendResultHolder.
// ReadBody reads a success body into the model (for operations whose body is not simply their
// model's FromJson of the root).
template <typename THolder>
void BindBackendHandlers(IHttpRequest& Request, const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* ServiceName,
	const TCHAR* OperationName, TCallable<void(THolder&)>&& Completion, FBackendProgress&& Progress,
	typename TBackendBodyReader<typename THolder::FModel>::Type ReadBody)
{
	const TWeakRef<IPlatformInterface> WeakPlatform(Platform);
	if (Progress.IsSet())
	{
		Request.OnRequestProgress().BindLambda(
			[Progress = std::move(Progress)](TStrongPtr<IHttpRequest>, int32 Sent, int32 Received) { Progress.Invoke(Sent, Received); });
	}
	Request.OnRequestWillRetry().BindLambda([Completion, WeakPlatform, ServiceName, OperationName](TStrongPtr<IHttpRequest>,
												TStrongPtr<IHttpResponse> Response, float) {
		{
			THolder Holder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_OperationWillRetry)), Response);
			Completion.Invoke(Holder);
		}
		BackendOperationPrivate::RecordRetry(WeakPlatform, ServiceName, OperationName);
	});
	Request.OnProcessRequestComplete().BindLambda(
		[Completion = std::move(Completion), WeakPlatform, ServiceName, OperationName, ReadBody](
			TStrongPtr<IHttpRequest> InRequest, TStrongPtr<IHttpResponse> InResponse, bool) {
			// Both held for the whole handler: the completion may drop the caller's references.
			const TStrongPtr<IHttpRequest> HeldRequest = InRequest;
			const TStrongPtr<IHttpResponse> Response = InResponse;
			const int32 Status = Response ? Response->GetResponseCode() : 0;
			QNV_EResult Result = QNV_Success;
			// The completion event's status: a failure's text as classified, or one of the literals.
			FString StatusText;
			FStringView StatusView = FStringView(u"");
			if (ClassifyBackendResponse(ServiceName, OperationName, Response, Result, StatusText))
			{
				THolder Holder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(Result)), Response);
				Completion.Invoke(Holder);
				StatusView = StatusText;
			}
			else if constexpr (std::is_same_v<typename THolder::FModel, void>)
			{
				static_cast<void>(ReadBody);
				StatusView = FStringView(u"success");
				THolder Holder(typename THolder::FResultUnion(TOneOfIndex<0>{}, true), Response);
				Completion.Invoke(Holder);
			}
			else
			{
				typename THolder::FModel Model;
				if (ReadBody(Response->GetContent(), Model))
				{
					StatusView = FStringView(u"success");
					THolder Holder(typename THolder::FResultUnion(TOneOfIndex<0>{}, std::move(Model)), Response);
					Completion.Invoke(Holder);
				}
				else
				{
					StatusView = FStringView(u"model_deserialization_failure");
					BackendOperationPrivate::LogModelFailure(ServiceName, OperationName, Status, HeldRequest.Get());
					THolder Holder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_UnrecognizedResponse)), Response);
					Completion.Invoke(Holder);
				}
			}
			BackendOperationPrivate::RecordComplete(WeakPlatform, ServiceName, OperationName, Status, StatusView);
		});
}

template <typename THolder>
void BindBackendHandlers(IHttpRequest& Request, const TStrongPtr<IPlatformInterface>& Platform, const TCHAR* ServiceName,
	const TCHAR* OperationName, TCallable<void(THolder&)>&& Completion, FBackendProgress&& Progress)
{
	BindBackendHandlers<THolder>(Request, Platform, ServiceName, OperationName, std::move(Completion), std::move(Progress),
		TBackendBodyReader<typename THolder::FModel>::Default);
}

// The frame's body reader over a reader of (UTF-8 bytes, byte count, model).
template <typename TModel, bool (*ReadUtf8)(const char* Bytes, int32 Length, TModel& Out)>
bool ReadBodyUtf8(const TArray<uint8>& Body, TModel& Out)
{
	return ReadUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Out);
}

// An operation whose request its calling task builds and sends itself: the names it is classified,
// logged and counted under, and the reader of its success body (null for FBackendResultHolder
// operations, which never read the body). Bind attaches the frame's three handlers to the task's
// request; the completion receives 19 once per retried attempt, then the final holder.
template <typename THolder>
struct TBackendOperation
{
	using FHolder = THolder;

	const TCHAR* ServiceName;
	const TCHAR* OperationName;
	typename TBackendBodyReader<typename THolder::FModel>::Type ReadBody;

	void Bind(IHttpRequest& Request, const TStrongPtr<IPlatformInterface>& Platform, TCallable<void(THolder&)>&& Completion,
		FBackendProgress&& Progress = FBackendProgress()) const
	{
		BindBackendHandlers<THolder>(Request, Platform, ServiceName, OperationName, std::move(Completion), std::move(Progress), ReadBody);
	}
};

// The builder every operation's Build forwards to: OutRequest receives the request with its
// handlers bound; false (OutRequest null) when the platform gives no request. A route that refuses
// a placeholder's value also answers false, after Completion received QNV_InvalidParameters (with
// no response) inside the call: no request is built, and the caller learns why.
template <typename THolder>
bool BuildBackendOperation(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FBackendRequestShape& Shape, TCallable<void(THolder&)>&& Completion, FBackendProgress&& Progress)
{
	QNV_EResult Result = QNV_Success;
	OutRequest = CreateBackendRequest(Platform, Shape, Result);
	if (Result == QNV_InvalidParameters)
	{
		THolder Holder(typename THolder::FResultUnion(TOneOfIndex<1>{}, static_cast<int32>(QNV_InvalidParameters)), TStrongPtr<IHttpResponse>());
		Completion.Invoke(Holder);
	}
	if (!OutRequest)
	{
		return false;
	}
	BindBackendHandlers<THolder>(*OutRequest, Platform, Shape.ServiceName, Shape.OperationName, std::move(Completion), std::move(Progress));
	return true;
}
} // namespace Zelk::Farlink
