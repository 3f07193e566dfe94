// FEcomPurchaseFlow: what the commerce client needs to show the purchase page: the platform, the
// page's base address ("EComClient" "PurchaseZelkIdUrl"), the JavaScript bridge that opens the page
// and carries its calls to the "purchaseflow" object, and the outcome of registering that object
// with the platform's overlay. The client holds one while checkout is enabled and none otherwise;
// Setup decides which, each time the client reads its configuration.
//
// A page's protocol: once loaded it calls "receipt" with the purchase's receipt (a JSON object) and
// "requestclose" with a reason text; the overlay reports the browser's states beside. The first of
// requestclose, a refused receipt, a load error, a close or a crash ends the page: it is closed, a
// "PurchaseFlowComplete" event is recorded and the checkout's completion runs with the outcome.
// Every page ends exactly once; what the page or the overlay send after that is refused
// (QNV_NotFound) or ignored.
//
// Ticking thread only: the overlay calls the handlers there, and page closes are deferred through
// the platform's completion-callback queue.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Ecom/EcomTransaction.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "UI/JavascriptBridge.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;
class IPlatformOverlay;

// A page's outcome: the receipt of a purchase, or why there is none.
using FPurchaseOutcome = TOneOf<FPurchaseReceipt, QNV_EResult>;
using FPurchaseCompletion = TCallable<void(FPurchaseOutcome&&)>;

// The page statuses, as "PurchaseFlowComplete" names them.
enum class EPurchasePageStatus : int32
{
	BeginLoad = 0,
	EndLoad = 1,
	LoadError = 2,
	Closed = 3,
	Crashed = 4,
};
// The status a browser state stands for: a load begun, completed or failed as such, an unexpected
// failure as Crashed, and any other state (the overlay's ways of a browser going away) as Closed.
EPurchasePageStatus PurchasePageStatusOf(int32 BrowserState);
// "BeginLoad" to "Crashed"; empty for a value outside them.
const TCHAR* PurchasePageStatusName(int32 Status);
// The reason and transaction-state texts, without regard to ASCII case: "canceled" and
// "usercanceled" QNV_Canceled, "wassuccessful" and "purchased" QNV_Success, any other
// QNV_UnrecognizedResponse.
QNV_EResult PurchaseReasonResult(const FString& Reason);
// The receipt of a "receipt" call: every member present with its kind (extra members ignored).
bool ParsePurchaseReceipt(const FJsonTypedValue* Value, FPurchaseReceipt& Out);

// One open purchase page, held by its browser registration in the bridge.
class FPurchasePageState final : public FBrowserPageState
{
public:
	explicit FPurchasePageState(FPurchaseCompletion&& InCompletion)
		: Completion(std::move(InCompletion))
	{
	}

	FPurchaseCompletion Completion;
	FPurchaseOutcome Outcome{TOneOfIndex<1>{}, QNV_UnexpectedError};
	int32 ReceiptCallCount = 0;
	int32 RequestCloseCallCount = 0;
	int32 StatusEventCount = 0;
	TMaybe<int32> LastStatusEvent;
	// Set by the first finish; the page is deaf from then on.
	bool bFinished = false;
};

class FEcomPurchaseFlow
{
public:
	FEcomPurchaseFlow();
	~FEcomPurchaseFlow();

	// Whether checkout is enabled. Disabled: by the platform's creation flags QNV_PF_LOADING_IN_EDITOR
	// or QNV_PF_DISABLE_OVERLAY (a Verbose line), by an empty page address, or by a platform without
	// an overlay or an overlay that refused the page's objects (a Warning each once the SDK
	// configuration has arrived, as before it the address may still come).
	bool Setup(const TStrongPtr<IPlatformInterface>& InPlatform);

	const FString& GetPurchaseUrl() const { return PurchaseUrl; }
	const TWeakRef<IPlatformInterface>& GetPlatform() const { return Platform; }
	FJavascriptBridge& GetBridge() const { return *Bridge; }

	// The outcome of registering the page's objects with the overlay, kept for every later Setup.
	void SetRegistrationResult(QNV_EResult Result) { RegistrationResult = TMaybe<QNV_EResult>(Result); }

	// Opens the purchase page on Url. Completion runs once, on a later tick or inside FinishOpenPages,
	// with the page's outcome; at once when the overlay is gone (QNV_Ecom_CheckoutLoadError).
	void OpenPage(const FString& Url, FPurchaseCompletion&& Completion);
	// Ends every open page with its current outcome, closing it at once (shutdown).
	void FinishOpenPages();

	// The page's handlers and the overlay's callbacks of an open page.
	static QNV_EResult OnReceipt(const TStrongPtr<IPlatformInterface>& Platform, FBrowserRegistration& Context, const FJavascriptCall& Call);
	static QNV_EResult OnRequestClose(const TStrongPtr<IPlatformInterface>& Platform, FBrowserRegistration& Context,
		const FJavascriptCall& Call);
	static void OnPageStatus(const TStrongPtr<IPlatformInterface>& Platform, FBrowserRegistration& Context, int32 Status);
	static void OnPageOpened(const TStrongPtr<IPlatformInterface>& Platform, FBrowserRegistration& Context, int32 Status,
		FPurchaseCompletion&& Completion);
	// Closes the page (at once, or from the completion-callback queue on the next tick), judges a
	// receipt by its transaction state, records "PurchaseFlowComplete" and runs the completion. Only
	// the first call for a page does anything. Context is not touched after the close: it may be
	// the registration the close destroys.
	static void FinishPurchaseFlow(FPurchasePageState& PageState, const TStrongPtr<IPlatformInterface>& Platform,
		FBrowserRegistration& Context, bool bCloseNow);

private:
	// Shows the page's JavaScript object, "purchaseflow" with "receipt" and "requestclose", to the
	// overlay's pages through the bridge.
	QNV_EResult RegisterPageObjects(IPlatformOverlay& Overlay);

	TStrongPtr<FJavascriptBridge> Bridge;
	TWeakRef<IPlatformInterface> Platform;
	TMaybe<QNV_EResult> RegistrationResult;
	FString PurchaseUrl;
};
} // namespace Zelk::Farlink
