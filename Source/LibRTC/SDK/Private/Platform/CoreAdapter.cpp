#include "Platform/CoreAdapter.h"

#include "Misc/SdkClock.h"
#include "Platform/LibrarySettings.h"
#include "WebSocketsModule.h"

namespace LibRtc
{
FCoreAdapter::FCoreAdapter(TStrongPtr<FLogger> InLogger)
	: Logger(std::move(InLogger))
{
}

FCoreAdapter::~FCoreAdapter() = default;

bool FCoreAdapter::StartCore()
{
	if (bFailNextStart)
	{
		bFailNextStart = false;
		return false;
	}
	// Through the module's own loader: it registers the module's initialiser with the module
	// manager before it loads it, where a bare load by name would start the core's placeholder.
	LoadWebSocketsModule();
	return true;
}

void FCoreAdapter::ApplyOptions(const FPlatformInitOptions& Options)
{
	if (!Options.IceServerUrl.HasValue())
	{
		return;
	}
	if (TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings())
	{
		Settings->SetIceServerUrl(Options.IceServerUrl.Get());
	}
}

void FCoreAdapter::ResetOptions()
{
	if (TStrongPtr<FLibrarySettings> Settings = GetLibrarySettings())
	{
		Settings->ResetIceServerUrl();
	}
}

double FCoreAdapter::GetCurrentTime()
{
	return Clock.IsSet() ? Clock.Invoke() : MonotonicSeconds();
}

void FCoreAdapter::StopCore()
{
}
} // namespace LibRtc
