// The operation "GetPurchaseToken" of the backend service "Payment", response side: the Ecom
// component builds and sends the request; Bind attaches the frame's handlers (BackendOperation.h),
// and a success delivers the checkout's purchase token. Results arrive on the thread that ticks the
// platform.
#pragma once

#include "Backend/BackendOperation.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
// Length bytes of UTF-8 whose root object holds "purchaseToken" as a string (an empty string is a
// token like any other). An empty body, text that is not JSON, a root of another kind and a token
// of another kind fail.
bool ReadPurchaseTokenBody(const char* Bytes, int32 Length, FString& Out);

namespace PaymentOperations
{
inline constexpr const TCHAR* ServiceName = u"Payment";

inline constexpr TBackendOperation<THttpResult<FString>> GetPurchaseToken{
	ServiceName, u"GetPurchaseToken", &ReadBodyUtf8<FString, &ReadPurchaseTokenBody>};
} // namespace PaymentOperations
} // namespace Zelk::Farlink
