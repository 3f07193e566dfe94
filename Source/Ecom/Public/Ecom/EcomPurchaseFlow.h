// FEcomPurchaseFlow: what the commerce client needs to show the purchase page: the platform, the
// page's base address ("EComClient" "PurchaseZelkIdUrl") and the outcome of registering the page's
// JavaScript objects with the platform's overlay. The client holds one while checkout is enabled
// and none otherwise; Setup decides which, each time the client reads its configuration.
//
// Ticking thread only.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class IPlatformOverlay;

class FEcomPurchaseFlow
{
public:
	// Whether checkout is enabled. Disabled: by the platform's creation flags QNV_PF_LOADING_IN_EDITOR
	// or QNV_PF_DISABLE_OVERLAY (a Verbose line), by an empty page address, or by a platform without
	// an overlay or an overlay that refused the page's objects (a Warning each once the SDK
	// configuration has arrived, as before it the address may still come).
	bool Setup(const TStrongPtr<IPlatformInterface>& InPlatform);

	const FString& GetPurchaseUrl() const { return PurchaseUrl; }
	const TWeakRef<IPlatformInterface>& GetPlatform() const { return Platform; }

	// The outcome of registering the page's objects with the overlay, kept for every later Setup.
	void SetRegistrationResult(QNV_EResult Result) { RegistrationResult = TMaybe<QNV_EResult>(Result); }

private:
	// Binds the page's JavaScript object, "purchaseflow" with "receipt" and "requestclose", through
	// the overlay. The page's handlers live in the JavaScript bridge, which this library does not
	// have yet: without it no object can be bound, and the answer is QNV_NotConfigured.
	QNV_EResult RegisterPageObjects(IPlatformOverlay& Overlay);

	TWeakRef<IPlatformInterface> Platform;
	TMaybe<QNV_EResult> RegistrationResult;
	FString PurchaseUrl;
};
} // namespace Zelk::Farlink
