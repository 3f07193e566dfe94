#include "RTCSubClients.h"

#include "RTCPlatform.h"

namespace Zelk::Farlink
{
bool FRTCAudioClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	Platform = InPlatform;
	return true;
}

void FRTCAudioClient::Shutdown()
{
	Platform = nullptr;
}

void FRTCAudioClient::Tick(float)
{
}

bool FRTCVideoClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	(void)Owner;
	Platform = InPlatform;
	return true;
}

void FRTCVideoClient::Shutdown()
{
	Platform = nullptr;
}

void FRTCVideoClient::Tick(float)
{
}

bool FRTCDataClient::Init(const TStrongPtr<IRTCPlatform>& InPlatform)
{
	(void)Owner;
	Platform = InPlatform;
	return true;
}

void FRTCDataClient::Shutdown()
{
	Platform = nullptr;
}

void FRTCDataClient::Tick(float)
{
}
} // namespace Zelk::Farlink
