// The default headers of every backend request: a fresh correlation id, the platform's User-Agent
// and the library's version. A backend task applies them after setting its own headers and before
// sending; the lobby's WebSocket opening request sends the same set. Ticking thread only.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Http/HttpRequest.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

struct FBackendHeader
{
	FString Name;
	FString Value;
};

// Empties OutHeaders, then adds "X-Zelk-Correlation-ID", "User-Agent" and "X-QNV-Version" in
// that order.
void BuildDefaultBackendHeaders(TArray<FBackendHeader>& OutHeaders, const TStrongPtr<IPlatformInterface>& Platform);

// Sets each default header that the request does not already carry with a non-empty value: a
// task's own correlation id or a preset User-Agent is kept, an empty one is replaced. Does not
// start the request.
void ApplyDefaultBackendHeaders(const TStrongPtr<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request);

// Sends a backend request with the default headers (an "Authorization" the caller set stays),
// holding it while it starts: a refused start completes the request inside the call, which
// releases it.
void SendWithDefaultHeaders(const TWeakRef<IPlatformInterface>& Platform, const TStrongPtr<IHttpRequest>& Request);
} // namespace Zelk::Farlink
