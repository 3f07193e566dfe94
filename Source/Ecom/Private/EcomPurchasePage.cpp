// The purchase page's side of a checkout: the "purchaseflow" object's handlers, the browser's
// states as page statuses, and the one finish of every page with its "PurchaseFlowComplete" event.
#include "Analytics/AnalyticsSinkBase.h"
#include "Async/PostedCompletions.h"
#include "Ecom/EcomPurchaseFlow.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Platform/PlatformOverlay.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The analytics phase whose events include the purchase page's.
constexpr int32 PurchaseFlowAnalyticsPhase = 2;

// The event provider of "PurchaseFlowComplete": one of the commerce component's providers, so its
// events carry the component's shared attributes first. Neither ticked nor configured.
class FPurchaseFlowCompleteEvent final : public FComponentAnalyticsSink
{
public:
	const FString& GetName() const override
	{
		static const FString* const Name = new FString(u"PurchaseFlowComplete"); // never destroyed: read by late events
		return *Name;
	}
	// Its platform, and the commerce component's shared attributes.
	void Attach(const TStrongPtr<IPlatformInterface>& InPlatform)
	{
		Initialize(InPlatform);
		AttachAttributeSink(InPlatform, GetApiUsageOwnerRow(EApiUsageOwner::Ecom).ComponentName);
	}
	static int32 TypeId()
	{
		static const int32 Id = IAnalyticsComponent::NewProviderTypeId();
		return Id;
	}
};

void RecordPurchaseFlowComplete(const TStrongPtr<IPlatformInterface>& Platform, const FPurchasePageState& PageState)
{
	const TStrongPtr<IComponent> Pin = Platform ? Platform->GetAnalytics() : TStrongPtr<IComponent>();
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Pin.Get());
	if (!Analytics || !Analytics->IsPhaseEnabled(PurchaseFlowAnalyticsPhase))
	{
		return;
	}
	TStrongPtr<FAnalyticsSinkBase> Provider = Analytics->FindProvider(FPurchaseFlowCompleteEvent::TypeId());
	if (!Provider)
	{
		const TStrongPtr<FPurchaseFlowCompleteEvent> Made = MakeStrong<FPurchaseFlowCompleteEvent>();
		Made->Attach(Platform);
		Provider = Made;
		Analytics->RegisterProvider(FPurchaseFlowCompleteEvent::TypeId(), Provider);
	}
	if (!Analytics->IsEventEnabled(Provider->GetName()))
	{
		return;
	}
	TArray<FEventAttribute> Attributes;
	Attributes.Reserve(Provider->GetAttributeCount() + 4);
	Provider->AppendAttributes(Attributes);
	Attributes.Add(FEventAttribute(FString(u"ReceiptCallCount"), PageState.ReceiptCallCount));
	Attributes.Add(FEventAttribute(FString(u"RequestCloseCallCount"), PageState.RequestCloseCallCount));
	Attributes.Add(FEventAttribute(FString(u"StatusEventCount"), PageState.StatusEventCount));
	Attributes.Add(FEventAttribute(FString(u"LastStatusEvent"),
		PageState.LastStatusEvent.HasValue() ? PurchasePageStatusName(PageState.LastStatusEvent.Get()) : u"None"));
	Analytics->RecordEvent(Provider->GetName(), Attributes, Provider->CanExpire(), static_cast<int32>(Provider->GetRoutes()));
}

// The live page of Context: none once the page has finished (its later events are ignored).
FPurchasePageState* LivePage(FBrowserRegistration& Context)
{
	FPurchasePageState* PageState = Context.AsPageState<FPurchasePageState>();
	return PageState && !PageState->bFinished ? PageState : nullptr;
}

bool ReadMember(const FJsonTypedValue& Object, const char* Name, FString& Out)
{
	return ReadTypedValueString(Object.GetField(Name), Out);
}

const FJsonTypedValue* ArrayMember(const FJsonTypedValue& Object, const char* Name)
{
	const FJsonTypedValue* Member = Object.GetField(Name);
	return Member && Member->GetType() == static_cast<int32>(EJsonTypedValueType::Array) ? Member : nullptr;
}

bool IsObject(const FJsonTypedValue* Value)
{
	return Value && Value->GetType() == static_cast<int32>(EJsonTypedValueType::Object);
}

// FString's equality ignores ASCII case.
bool EqualsCaseless(const FString& Text, const TCHAR* Expected)
{
	return Text == Expected;
}
} // namespace

EPurchasePageStatus PurchasePageStatusOf(int32 BrowserState)
{
	switch (static_cast<EOverlayBrowserState>(BrowserState))
	{
	case EOverlayBrowserState::None:
		return EPurchasePageStatus::BeginLoad;
	case EOverlayBrowserState::LoadComplete:
		return EPurchasePageStatus::EndLoad;
	case EOverlayBrowserState::LoadError:
		return EPurchasePageStatus::LoadError;
	case EOverlayBrowserState::UnexpectedFailure:
		return EPurchasePageStatus::Crashed;
	default:
		return EPurchasePageStatus::Closed;
	}
}

const TCHAR* PurchasePageStatusName(int32 Status)
{
	static constexpr const TCHAR* Names[] = {u"BeginLoad", u"EndLoad", u"LoadError", u"Closed", u"Crashed"};
	return Status >= 0 && Status < 5 ? Names[Status] : u"";
}

QNV_EResult PurchaseReasonResult(const FString& Reason)
{
	if (EqualsCaseless(Reason, u"canceled") || EqualsCaseless(Reason, u"usercanceled"))
	{
		return QNV_Canceled;
	}
	if (EqualsCaseless(Reason, u"wassuccessful") || EqualsCaseless(Reason, u"purchased"))
	{
		return QNV_Success;
	}
	return QNV_UnrecognizedResponse;
}

// The receipt, as the page sends it:
//   {"TransactionId": "...", "TransactionState": "...",
//    "Offers": [{"OfferNamespace": "...", "OfferId": "...",
//                "Items": [{"ItemId": "...", "EntitlementId": "...", "EntitlementName": "..."}]}]}
bool ParsePurchaseReceipt(const FJsonTypedValue* Value, FPurchaseReceipt& Out)
{
	if (!IsObject(Value) || !ReadMember(*Value, "TransactionId", Out.TransactionId) ||
		!ReadMember(*Value, "TransactionState", Out.TransactionState))
	{
		return false;
	}
	const FJsonTypedValue* Offers = ArrayMember(*Value, "Offers");
	if (!Offers)
	{
		return false;
	}
	Out.Offers.Reset();
	const int32 OfferCount = static_cast<int32>(Offers->GetLength());
	for (int32 OfferIndex = 0; OfferIndex < OfferCount; ++OfferIndex)
	{
		const FJsonTypedValue* OfferValue = Offers->GetElement(OfferIndex);
		FPurchaseReceiptOffer Offer;
		if (!IsObject(OfferValue) || !ReadMember(*OfferValue, "OfferNamespace", Offer.OfferNamespace) ||
			!ReadMember(*OfferValue, "OfferId", Offer.OfferId))
		{
			return false;
		}
		const FJsonTypedValue* Items = ArrayMember(*OfferValue, "Items");
		if (!Items)
		{
			return false;
		}
		const int32 ItemCount = static_cast<int32>(Items->GetLength());
		for (int32 ItemIndex = 0; ItemIndex < ItemCount; ++ItemIndex)
		{
			const FJsonTypedValue* ItemValue = Items->GetElement(ItemIndex);
			FPurchaseReceiptItem Item;
			if (!IsObject(ItemValue) || !ReadMember(*ItemValue, "ItemId", Item.ItemId) || !ReadMember(*ItemValue, "EntitlementId", Item.EntitlementId) ||
				!ReadMember(*ItemValue, "EntitlementName", Item.EntitlementName))
			{
				return false;
			}
			Offer.Items.Add(std::move(Item));
		}
		Out.Offers.Add(std::move(Offer));
	}
	return true;
}

void FEcomPurchaseFlow::OnPageOpened(const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, int32 Status,
	FPurchaseCompletion&& Completion)
{
	const TStrongPtr<FPurchasePageState> PageState = MakeStrong<FPurchasePageState>(std::move(Completion));
	Context.PageState = PageState;
	if (Status == 0)
	{
		return;
	}
	// The overlay could not open the page: not ready (1) or a failed load (2) is a load error.
	PageState->Outcome = FPurchaseOutcome(TOneOfIndex<1>{}, Status == 1 || Status == 2 ? QNV_Ecom_CheckoutLoadError : QNV_UnexpectedError);
	FinishPurchaseFlow(*PageState, Owner, Context, false);
}

void FEcomPurchaseFlow::OnPageStatus(const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, int32 Status)
{
	FPurchasePageState* PageState = LivePage(Context);
	if (!PageState)
	{
		return;
	}
	++PageState->StatusEventCount;
	PageState->LastStatusEvent = TMaybe<int32>(Status);
	QNV_EResult Result = QNV_UnexpectedError;
	switch (Status)
	{
	case static_cast<int32>(EPurchasePageStatus::BeginLoad):
	case static_cast<int32>(EPurchasePageStatus::EndLoad):
		return;
	case static_cast<int32>(EPurchasePageStatus::LoadError):
		Result = QNV_Ecom_CheckoutLoadError;
		break;
	case static_cast<int32>(EPurchasePageStatus::Closed):
		Result = QNV_Canceled;
		break;
	default:
		break;
	}
	// The page is gone: even a receipt received before does not count without the page's close.
	const TStrongPtr<FBrowserPageState> Held = Context.PageState;
	PageState->Outcome = FPurchaseOutcome(TOneOfIndex<1>{}, Result);
	FinishPurchaseFlow(*PageState, Owner, Context, false);
}

QNV_EResult FEcomPurchaseFlow::OnReceipt(const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context, const FJavascriptCall& Call)
{
	FPurchasePageState* PageState = LivePage(Context);
	if (!PageState)
	{
		return QNV_NotFound;
	}
	++PageState->ReceiptCallCount;
	FPurchaseReceipt Receipt;
	if (ParsePurchaseReceipt(Call.Arguments.Num() > 0 ? &Call.Arguments[0] : nullptr, Receipt))
	{
		QNV_LOG(LogQNVEcom, Log, u"Purchase update: Receipt received (Offers: %d).", Receipt.Offers.Num());
		PageState->Outcome = FPurchaseOutcome(TOneOfIndex<0>{}, std::move(Receipt));
		return QNV_Success;
	}
	QNV_LOG(LogQNVEcom, Warning, u"Purchase failed: Unrecognized reciept received from checkout page.");
	const TStrongPtr<FBrowserPageState> Held = Context.PageState;
	PageState->Outcome = FPurchaseOutcome(TOneOfIndex<1>{}, QNV_UnrecognizedResponse);
	FinishPurchaseFlow(*PageState, Owner, Context, false);
	return QNV_Success;
}

QNV_EResult FEcomPurchaseFlow::OnRequestClose(const TStrongPtr<IPlatformInterface>& Owner, FBrowserRegistration& Context,
	const FJavascriptCall& Call)
{
	FPurchasePageState* PageState = LivePage(Context);
	if (!PageState)
	{
		return QNV_NotFound;
	}
	++PageState->RequestCloseCallCount;
	FString Reason;
	if (Call.Arguments.Num() == 0 || !ReadTypedValueString(&Call.Arguments[0], Reason))
	{
		Reason = FString(u"unknown");
	}
	const QNV_EResult* Error = PageState->Outcome.GetIf<1>();
	if (Error && *Error == QNV_UnexpectedError)
	{
		// "wassuccessful" without a receipt stays the error alternative, carrying QNV_Success.
		PageState->Outcome = FPurchaseOutcome(TOneOfIndex<1>{}, PurchaseReasonResult(Reason));
	}
	// The reason is the page's own text: shown as the page named it, capped and on one line, as a
	// hostile page could send any text of any size.
	const FString ShownReason = CapTextForLog(Reason);
	if (PageState->Outcome.GetIf<1>())
	{
		QNV_LOG(LogQNVEcom, Warning, u"Purchase failed: reason(%s)", *ShownReason);
	}
	else
	{
		QNV_LOG(LogQNVEcom, Log, u"Purchase complete: reason(%s)", *ShownReason);
	}
	const TStrongPtr<FBrowserPageState> Held = Context.PageState;
	FinishPurchaseFlow(*PageState, Owner, Context, false);
	return QNV_Success;
}

void FEcomPurchaseFlow::FinishPurchaseFlow(FPurchasePageState& PageState, const TStrongPtr<IPlatformInterface>& Owner,
	FBrowserRegistration& Context, bool bCloseNow)
{
	if (PageState.bFinished)
	{
		return;
	}
	PageState.bFinished = true;
	// The close forgets the registration (and may destroy it); the overlay's own close waits for
	// the next tick unless asked now.
	FJavascriptBridge::ReleaseBrowser(Context, Owner, bCloseNow);
	if (const FPurchaseReceipt* Receipt = PageState.Outcome.GetIf<0>())
	{
		if (const QNV_EResult Result = PurchaseReasonResult(Receipt->TransactionState); Result != QNV_Success)
		{
			PageState.Outcome = FPurchaseOutcome(TOneOfIndex<1>{}, Result);
		}
	}
	RecordPurchaseFlowComplete(Owner, PageState);
	const FPurchaseCompletion Completion = std::move(PageState.Completion);
	Completion.Invoke(std::move(PageState.Outcome));
}
} // namespace Zelk::Farlink
