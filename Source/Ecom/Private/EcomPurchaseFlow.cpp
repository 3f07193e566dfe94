#include "Ecom/EcomPurchaseFlow.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/ConfigCache.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"
#include "qnv_platform.h"

namespace Zelk::Farlink
{
namespace
{
// Before the SDK configuration has arrived a missing address or overlay is no news: the backend's
// document may still bring the address, and the configuration step runs again when it does.
bool IsSdkConfigLoaded(const IPlatformInterface& Platform)
{
	const TStrongPtr<IComponent> Component = Platform.GetSDKConfig();
	const ISDKConfigClient* Config = dynamic_cast<const ISDKConfigClient*>(Component.Get());
	return Config && Config->IsConfigReady();
}
} // namespace

bool FEcomPurchaseFlow::Setup(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	Platform = InPlatform;
	if (!InPlatform)
	{
		return false;
	}
	if (InPlatform->HasAnyFlags(QNV_PF_LOADING_IN_EDITOR | QNV_PF_DISABLE_OVERLAY))
	{
		QNV_LOG(LogQNVEcom, Verbose, u"Purchase flow is disabled due to flags passed to QNV_Platform_Create");
		return false;
	}
	PurchaseUrl = GConfig ? GConfig->GetStringValue(u"EComClient", u"PurchaseZelkIdUrl") : FString();
	if (PurchaseUrl.IsEmpty())
	{
		if (IsSdkConfigLoaded(*InPlatform))
		{
			QNV_LOG(LogQNVEcom, Warning, u"Purchase flow is disabled due to invalid purchase flow config.");
		}
		return false;
	}
	QNV_EResult Result = QNV_NotConfigured;
	if (const TStrongPtr<IPlatformOverlay> Overlay = GetPlatformOverlay(*InPlatform))
	{
		if (!RegistrationResult.HasValue())
		{
			RegistrationResult = TMaybe<QNV_EResult>(RegisterPageObjects(*Overlay));
		}
		Result = RegistrationResult.Get();
	}
	if (Result != QNV_Success)
	{
		if (IsSdkConfigLoaded(*InPlatform))
		{
			QNV_LOG(LogQNVEcom, Warning, u"Purchase flow is disabled due to overlay setup failure (%s).", *ResultCodeToString(Result));
		}
		return false;
	}
	return true;
}

QNV_EResult FEcomPurchaseFlow::RegisterPageObjects(IPlatformOverlay&)
{
	return QNV_NotConfigured;
}
} // namespace Zelk::Farlink
