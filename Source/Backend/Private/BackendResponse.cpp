/*
 * Decides what a finished HTTP exchange means before its payload is read as a model.
 * ClassifyBackendResponse returns true when the outcome is settled, with a result and an error
 * text, and false for statuses 200 to 206, where the result is QNV_Success, the error text is left
 * untouched and the body is still to be read. Other statuses, apart from 304, are explained by the
 * JSON error body if it can be read, otherwise by the status alone.
 */
#include "Backend/BackendResponse.h"

#include "Backend/BackendErrorCodes.h"
#include "Json/JsonVariant.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"

namespace Zelk::Farlink
{
namespace
{
struct FBackendErrorBody
{
	TMaybe<FString> ErrorCode;
	TMaybe<FString> ErrorMessage;
	TMaybe<int32> NumericErrorCode;
};

// True when Body is a JSON object whose three members, where present, have their types.
bool ReadBackendErrorBody(const TArray<uint8>& Body, FBackendErrorBody& Out)
{
	if (Body.Num() == 0)
	{
		return false;
	}
	FJsonVariant Root;
	if (!ParseJsonUtf8(reinterpret_cast<const char*>(Body.GetData()), Body.Num(), Root))
	{
		return false;
	}
	// Alternative 4 of the variant is the object pointer, so this index depends on the order of
	// the variant's alternatives. Arrays and plain values yield null here.
	const TStrongPtr<FJsonObject>* Object = Root.GetIf<4>();
	if (!Object || !*Object)
	{
		return false;
	}
	// A member that fails to read rejects the whole body, so the caller ignores even an errorCode
	// that was read before it.
	return JsonValueToMaybeString(JsonObjectGetField(**Object, u"errorCode"), Out.ErrorCode)
		&& JsonValueToMaybeString(JsonObjectGetField(**Object, u"errorMessage"), Out.ErrorMessage)
		&& JsonReadOptionalInt32(JsonObjectGetField(**Object, u"numericErrorCode"), Out.NumericErrorCode);
}
} // namespace

bool ClassifyBackendResponse(const TCHAR* ServiceName, const TCHAR* OperationName, const TStrongPtr<IHttpResponse>& Response,
	QNV_EResult& OutResult, FString& OutErrorText)
{
	OutResult = QNV_Success;
	if (!Response)
	{
		OutResult = QNV_NoConnection;
		OutErrorText = FString(u"no_connection");
		QNV_LOG(LogQNV, Warning, u"Failed to connect to the backend. ServiceName=[%s], OperationName=[%s], Url=[%s]", ServiceName,
			OperationName, RedactedText);
		return true;
	}
	const int32 Status = Response->GetResponseCode();
	if (Status == 304)
	{
		OutResult = QNV_NoChange;
		OutErrorText = FString(u"not_modified");
		return true;
	}
	if (Status >= 200 && Status <= 206)
	{
		return false;
	}
	const FString CorrelationId = Response->GetHeader(FString(u"X-Zelk-Correlation-ID"));
	FBackendErrorBody Body;
	if (ReadBackendErrorBody(Response->GetContent(), Body))
	{
		// A JSON object without an errorCode still counts as a readable error; the substitute text
		// is looked up like a real code.
		OutErrorText = Body.ErrorCode.HasValue() ? Body.ErrorCode.Get() : FString(u"json_unknown_error_code");
		OutResult = LookupBackendErrorCode(OutErrorText);
		if (LogQNV.Allows(EVerbosity::Warning))
		{
			const FString Numeric = Body.NumericErrorCode.HasValue() ? FString::Printf(u"%d", Body.NumericErrorCode.Get()) : FString(u"UNSET");
			const FString Message = Body.ErrorMessage.HasValue() ? Body.ErrorMessage.Get() : FString(u"UNSET");
			QNV_LOG(LogQNV, Warning,
				u"Error response received from backend. ServiceName=[%s], OperationName=[%s], Url=[%s], HttpStatus=[%d], "
				u"ErrorCode=[%s], NumericErrorCode=[%s], ErrorMessage=[%s], CorrId=[%s]",
				ServiceName, OperationName, RedactedText, Status, *OutErrorText, *Numeric, *Message, *CorrelationId);
		}
		return true;
	}
	OutErrorText = FString(u"error_response_not_json");
	// Reached only without a readable error body. A 404 that carries one takes its result from the
	// error code instead.
	OutResult = Status == 404 ? QNV_NotFound : QNV_UnrecognizedResponse;
	QNV_LOG(LogQNV, Warning,
		u"Error response received from backend. Response is not JSON. ServiceName=[%s], OperationName=[%s], Url=[%s], "
		u"HttpStatus=[%d], CorrId=[%s]",
		ServiceName, OperationName, RedactedText, Status, *CorrelationId);
	return true;
}

// Out keeps its earlier value when there is no response or the header is absent or empty, so a
// caller that reuses Out must clear it first.
void ReadOptionalResponseHeader(TMaybe<FString>& Out, IHttpResponse* Response, FStringView HeaderName)
{
	if (!Response)
	{
		return;
	}
	FString Value = Response->GetHeader(HeaderName);
	if (!Value.IsEmpty())
	{
		Out = std::move(Value);
	}
}
} // namespace Zelk::Farlink
