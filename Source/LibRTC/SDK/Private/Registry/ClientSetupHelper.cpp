#include "Registry/ClientSetupHelper.h"

#include "WebSocketsModule.h"

namespace LibRtc
{
template <>
void BuildService<FClientSetupHelper>(TStrongPtr<FClientSetupHelper>& Slot)
{
	Slot = MakeStrong<FClientSetupHelper>();
}

TStrongPtr<IWebSocket> FClientSetupHelper::CreateWebSocket(const FString& Url, const FString& Protocol)
{
	FWebSocketsModule* Module = GetWebSocketsModule();
	if (!Module)
	{
		return TStrongPtr<IWebSocket>();
	}
	return Module->CreateWebSocket(Url, Protocol, THashMap<FString, FString>());
}
} // namespace LibRtc
