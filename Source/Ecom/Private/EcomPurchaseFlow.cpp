/*
 * Runs the checkout page in the overlay's browser and turns what happens there into one purchase
 * outcome. Setup creates the bridge and registers the page's script methods, and must have run
 * before OpenPage, which uses the bridge unchecked. Browser states and script calls then reach
 * static handlers that work on the page state kept in the browser's registration. Whichever
 * handler ends the page goes through FinishPurchaseFlow, which invokes the completion once.
 */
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

constexpr const TCHAR* PageObjectName = u"purchaseflow";

// The page's options as the overlay takes them: the last four set, no value.
FOverlayPageOptions PurchasePageOptions()
{
	FOverlayPageOptions Options;
	for (int32 Index = 4; Index < 8; ++Index)
	{
		Options.Options[Index] = true;
	}
	return Options;
}
} // namespace

FEcomPurchaseFlow::FEcomPurchaseFlow() = default;

FEcomPurchaseFlow::~FEcomPurchaseFlow() = default;

// Can be called repeatedly: the bridge is created once, while the flags and the address are read
// afresh. True means that both the address and the page objects are ready.
bool FEcomPurchaseFlow::Setup(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	Platform = InPlatform;
	if (!Bridge)
	{
		Bridge = MakeStrong<FJavascriptBridge>(Platform);
		Bridge->BindSelf(Bridge);
	}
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
	// Stays as the reported reason when the platform has no overlay.
	QNV_EResult Result = QNV_NotConfigured;
	if (const TStrongPtr<IPlatformOverlay> Overlay = GetPlatformOverlay(*InPlatform))
	{
		// The first registration's result is kept, even a failure, so later calls do not add the
		// methods twice. Without an overlay nothing is stored, and the next Setup tries again.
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

QNV_EResult FEcomPurchaseFlow::RegisterPageObjects(IPlatformOverlay& Overlay)
{
	const FString Name(PageObjectName);
	// The handlers capture nothing and get the platform and the page as arguments, so they do not
	// depend on this object's lifetime.
	Bridge->AddObjectMethod(Name, FString(u"receipt"),
		FJavascriptMethod([](const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, const FJavascriptCall& Call) {
			return FJavascriptMethodResult(TOneOfIndex<0>{}, OnReceipt(Owner, Context, Call));
		}));
	Bridge->AddObjectMethod(Name, FString(u"requestclose"),
		FJavascriptMethod([](const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, const FJavascriptCall& Call) {
			return FJavascriptMethodResult(TOneOfIndex<0>{}, OnRequestClose(Owner, Context, Call));
		}));
	return Bridge->RegisterObjects(Overlay);
}

// The completion is moved into the created callback and from there into the page state, so that
// callback can hand it over only once. Raw browser states are mapped first: LoadComplete becomes
// EndLoad and leaves the page open, while LoadError finishes it.
void FEcomPurchaseFlow::OpenPage(const FString& Url, FPurchaseCompletion&& Completion)
{
	Bridge->CreateBrowser(Url, TArray<FString>(), TArray<FOverlayStartupScript>(), FOverlayDisplaySettings(), PurchasePageOptions(),
		FBrowserStateChange([](const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, int32 State) {
			OnPageStatus(Owner, Context, static_cast<int32>(PurchasePageStatusOf(State)));
		}),
		FBrowserCreated([Done = std::move(Completion)](const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context,
							int32 Result) mutable { OnPageOpened(Owner, Context, Result, std::move(Done)); }));
}

void FEcomPurchaseFlow::FinishOpenPages()
{
	if (!Bridge)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Owner = Platform.Acquire();
	// Walks ids, not registrations: finishing a page can destroy its registration, so each one is
	// looked up again and may be gone.
	for (const int64 BrowserId : Bridge->BrowserIds())
	{
		FBrowserRegistration* Context = Bridge->FindBrowser(BrowserId);
		// Held here: finishing releases the registration that owns it.
		const TStrongPtr<FBrowserPageState> Held = Context ? Context->PageState : TStrongPtr<FBrowserPageState>();
		if (FPurchasePageState* PageState = Context ? Context->AsPageState<FPurchasePageState>() : nullptr)
		{
			// True closes the browser at once instead of on the next tick. A page that already
			// holds a receipt still reports by its TransactionState.
			FinishPurchaseFlow(*PageState, Owner, *Context, true);
		}
	}
}
} // namespace Zelk::Farlink
