// Makes the WebSockets of the library (the media service's signalling connections) through the
// engine's WebSockets module, which the platform's start loads. Game thread, as the module asks.
#pragma once

#include "CoreTypes.h"
#include "IWebSocket.h"
#include "Registry/ServiceRegistry.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FClientSetupHelper
{
public:
	virtual ~FClientSetupHelper() = default;

	// A new, unconnected WebSocket for Url offering Protocol and no extra upgrade headers; empty
	// when the WebSockets module is not running.
	virtual TStrongPtr<IWebSocket> CreateWebSocket(const FString& Url, const FString& Protocol);
};

template <>
void BuildService<FClientSetupHelper>(TStrongPtr<FClientSetupHelper>& Slot);
} // namespace LibRtc
