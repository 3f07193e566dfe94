// What a backend response means for the operation that sent the request: success (200 to 206,
// the operation goes on to read its payload) or a result code and a short error text, with one
// warning line that never shows the request's URL. Ticking thread.
#pragma once

#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// Response is null when no response arrived. True when OutResult is not QNV_Success; then
// OutErrorText names the failure ("no_connection", "not_modified", the body's "errorCode",
// "json_unknown_error_code" or "error_response_not_json"). On success OutErrorText is untouched.
// ServiceName and OperationName only name the operation in the log line.
bool ClassifyBackendResponse(const TCHAR* ServiceName, const TCHAR* OperationName, const TStrongPtr<IHttpResponse>& Response,
	QNV_EResult& OutResult, FString& OutErrorText);

// Sets Out to the header's value when Response exists and the value is non-empty; else Out is left
// unset.
void ReadOptionalResponseHeader(TMaybe<FString>& Out, IHttpResponse* Response, FStringView HeaderName);
} // namespace Zelk::Farlink
