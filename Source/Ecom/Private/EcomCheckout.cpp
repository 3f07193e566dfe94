// Checkout: the front of QNV_Ecom_Checkout (its checks in order, the refusals inside the call), the
// purchase-token task of the "Payment" service, and the checkout's outcome to the game.
#include "AuthClient.h"
#include "Backend/BackendRequestHelpers.h"
#include "Ecom/EcomClient.h"
#include "EcomRecordCopies.h"
#include "EcomTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/ResultCodeText.h"
#include "Misc/SdkClock.h"
#include "Http/UrlUtilities.h"
#include "String/CharConversion.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformOverlay.h"
#include "Platform/TaskManager.h"

namespace Zelk::Farlink
{
namespace
{
using namespace EcomCopies;

// Runs a checkout from the game's call to its completion callback. Checkout validates the options
// and the client's state, then queues a token request; the token becomes part of a page address
// that PurchaseFlow opens, and the page's outcome ends in OnCheckoutComplete. Two pieces of shared
// state steer this: bCheckoutInProgress admits one checkout at a time for the whole client, and
// the login captured in the call decides whether a late answer still belongs to the account. A
// successful receipt is written into the entitlement cache and stored as a transaction before the
// game hears of it.
constexpr const TCHAR* CheckoutApiName = u"QNV_Ecom_Checkout";
constexpr uint32 MaxCheckoutEntries = QNV_ECOM_CHECKOUT_MAX_ENTRIES;

void CompleteCheckout(const FCheckoutCall& Call, QNV_EResult Code)
{
	// The last field, the transaction id, stays null here; the success path in OnCheckoutComplete
	// builds its own info to pass one.
	const QNV_Ecom_CheckoutCallbackInfo Info{Code, Call.ClientData, Call.LocalUserId, nullptr};
	Call.Completion(&Info);
}
} // namespace

// A failure is both set on the task through FinishWithResult and returned, so the two must carry
// the same code.
QNV_EResult GetPurchaseTokenTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	FBackendRequestShape Shape =
		MakeBackendRequestShape(PaymentOperations::ServiceName, PaymentOperations::GetPurchaseToken.OperationName, u"GET", u"/v1/purchaseToken");
	Shape.bAcceptJson = true;
	AppendQueryParam(Shape.Query, FStringView(u"namespace"), Namespace);
	for (const FString& OfferId : OfferIds)
	{
		// The parameter is appended once per offer, so two ids give two "offers" parameters rather
		// than one joined value.
		AppendQueryParam(Shape.Query, FStringView(u"offers"), OfferId);
	}
	AppendQueryParam(Shape.Query, FStringView(u"locale"), Pinned->GetActiveLocale(GetLocalUserId()));
	QNV_EResult Created = QNV_Success;
	Request = CreateBackendRequest(Pinned, Shape, Created);
	if (!Request)
	{
		// If no request came back although Created still says success, the code falls back to
		// QNV_UnexpectedError, so a failure is never returned as success.
		const QNV_EResult Code = Created != QNV_Success ? Created : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	// The callback holds the task weakly: a response that arrives after the task is gone does
	// nothing. The cast below relies on the weak reference having been taken from this very task
	// type.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	PaymentOperations::GetPurchaseToken.Bind(*Request, Pinned, [WeakThis](THttpResult<FString>& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<GetPurchaseTokenTask&>(*Task).OnResult(Holder);
		}
	});
	return QNV_Success;
}

void GetPurchaseTokenTask::OnResult(THttpResult<FString>& Holder)
{
	// True means the response has been dealt with, as an end or a retry. The model is dereferenced
	// right after this, so a response without one must not get past here.
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// The token goes in as alternative 0 before the state turns to Succeeded, so whatever reacts
	// to the state finds the result in place.
	Result = FResult(TOneOfIndex<0>{}, std::move(*Holder.GetModel()));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

void FEcomClient::Checkout(const QNV_Ecom_CheckoutOptions& Options, void* ClientData, QNV_Ecom_OnCheckoutCallback Completion)
{
	FCheckoutCall Call{Options.LocalUserId, ClientData, Completion, TWeakRef<FEcomAccountLogin>()};
	// Refusals run the game's completion before Checkout returns. They leave bCheckoutInProgress
	// alone, since a refused call may meet a checkout that is still running.
	const auto Refuse = [this, &Call](QNV_EResult Code, EApiUsageKind Kind) {
		RecordUsage(CheckoutApiName, Kind);
		CompleteCheckout(Call, Code);
	};
	if (!CheckVersion(CheckoutApiName, Options.ApiVersion, 1))
	{
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	// A null namespace is accepted and replaced by the sandbox id further down; a non-null empty
	// string is what gets refused.
	if (Options.OverrideCatalogNamespace && Options.OverrideCatalogNamespace[0] == '\0')
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CheckoutOptions.OverrideCatalogNamespace reason: cannot be null or empty");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.EntryCount == 0 || !Options.Entries)
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CheckoutOptions.Entries reason: cannot be null or empty");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	if (Options.EntryCount > MaxCheckoutEntries)
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter range QNV_Ecom_CheckoutOptions.EntryCount (%d), expected (%d) to (%d) ",
			static_cast<int32>(Options.EntryCount), 1, static_cast<int32>(MaxCheckoutEntries));
		Refuse(QNV_LimitExceeded, EApiUsageKind::InvalidUsage);
		return;
	}
	// Every entry is checked before anything is queued, so one bad entry refuses the whole
	// checkout.
	for (uint32 Index = 0; Index < Options.EntryCount; ++Index)
	{
		const QNV_Ecom_CheckoutEntry& Entry = Options.Entries[Index];
		if (!CheckVersion(u"QNV_Ecom_CheckoutEntry", Entry.ApiVersion, 1))
		{
			Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
			return;
		}
		if (IsMissing(Entry.OfferId))
		{
			QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CheckoutOptions.Entries reason: OfferId in Entries cannot be null or empty");
			Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
			return;
		}
	}
	// PurchaseFlow is null when LoadConfig could not set it up, and again after Shutdown.
	if (!PurchaseFlow)
	{
		Refuse(QNV_NotConfigured, EApiUsageKind::Failure);
		return;
	}
	if (bCheckoutInProgress)
	{
		Refuse(QNV_AlreadyPending, EApiUsageKind::Failure);
		return;
	}
	// The throttle is asked after the argument and pending checks, so calls refused by those never
	// reach it.
	if (!CheckThrottle(FString(u"Checkout"), true))
	{
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	// Refuse is not used here because the usage kind has to follow from the returned code instead
	// of being fixed.
	if (const QNV_EResult Valid = CheckLocalUser(Call.LocalUserId, u"QNV_Ecom_CheckoutOptions"); Valid != QNV_Success)
	{
		RecordUsageForResult(CheckoutApiName, Valid);
		CompleteCheckout(Call, Valid);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TStrongPtr<IComponent> AuthComponent = Pinned ? Pinned->GetAuth() : TStrongPtr<IComponent>();
	const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthComponent.Get());
	// A missing platform or auth component ends here too, which is why Pinned can be dereferenced
	// below without another test.
	if (!Auth || !Auth->FindUserAuthRecord(Call.LocalUserId).HasValue())
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	// Namespace and offer ids are turned into strings of our own, because the task runs on after
	// the call while the option pointers belong to the caller.
	const FString Namespace = Options.OverrideCatalogNamespace ? TextOf(Options.OverrideCatalogNamespace) : Pinned->GetSandboxId();
	TArray<FString> OfferIds;
	OfferIds.Reserve(static_cast<int32>(Options.EntryCount));
	for (uint32 Index = 0; Index < Options.EntryCount; ++Index)
	{
		OfferIds.Add(TextOf(Options.Entries[Index].OfferId));
	}
	// Set before queueing: a completion that ran during the queueing call would clear the flag,
	// and setting it afterwards would block later checkouts.
	bCheckoutInProgress = true;
	// Must be filled before the lambda below copies Call, as the later login checks compare
	// against this reference.
	Call.Login = CurrentLogin(Call.LocalUserId);
	const bool bQueued = QueuePurchaseToken(Call.LocalUserId, Namespace, std::move(OfferIds),
		[WeakSelf = WeakSelf, Call](const TOneOf<FString, QNV_EResult>& Result) {
			if (const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire())
			{
				Client->OnPurchaseTokenComplete(Result, Call);
			}
		});
	if (!bQueued)
	{
		// A platform going away: no completion would ever end this checkout.
		bCheckoutInProgress = false;
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
	}
}

bool FEcomClient::QueuePurchaseToken(QNV_ZelkAccountId LocalUserId, const FString& Namespace, TArray<FString>&& OfferIds,
	TCallable<void(const TOneOf<FString, QNV_EResult>&)>&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Going through QueueAccountTask puts the task on the login's list, so a logout cancels it.
	return QueueAccountTask(LocalUserId, MakeBackendTask<GetPurchaseTokenTask>(Pinned, LocalUserId, Namespace, std::move(OfferIds),
		GetPurchaseTokenTask::FCompletion(std::move(Completion))));
}

void FEcomClient::OnPurchaseTokenComplete(const TOneOf<FString, QNV_EResult>& Result, const FCheckoutCall& Call)
{
	// A token for a login that has ended opens no page in the name of whoever is logged in now.
	if (!IsCurrentLogin(Call.LocalUserId, Call.Login) && !Result.GetIf<1>())
	{
		OnCheckoutComplete(FPurchaseOutcome(TOneOfIndex<1>{}, QNV_InvalidUser), Call);
		return;
	}
	// This also carries QNV_OperationWillRetry, which is not final: the callback can come here
	// again for the same checkout.
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		OnCheckoutComplete(FPurchaseOutcome(TOneOfIndex<1>{}, *Code), Call);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Checked again because the configuration or the platform may have changed while the token
	// request was under way.
	if (!PurchaseFlow || !Pinned || !GetPlatformOverlay(*Pinned))
	{
		OnCheckoutComplete(FPurchaseOutcome(TOneOfIndex<1>{}, QNV_NotConfigured), Call);
		return;
	}
	// The page's address carries the purchase token: a credential, never shown.
	FString Url = PurchaseFlow->GetPurchaseUrl();
	// The purchase URL must not bring a query string of its own, since the "?" is added here.
	// Token and locale are encoded so that characters such as "&" cannot split the query.
	Url += u"?purchaseToken=";
	Url += UrlEncode(*Result.GetIf<0>());
	Url += u"&lang=";
	Url += UrlEncode(Pinned->GetActiveLocale(Call.LocalUserId));
	QNV_LOG(LogQNVEcom, Verbose, u"Sending purchase request: %s", u"<Redacted>");
	PurchaseFlow->OpenPage(Url, FPurchaseCompletion([WeakSelf = WeakSelf, Call](FPurchaseOutcome&& Outcome) {
		if (const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire())
		{
			Client->OnCheckoutComplete(std::move(Outcome), Call);
		}
	}));
}

void FEcomClient::OnCheckoutComplete(FPurchaseOutcome&& Outcome, const FCheckoutCall& Call)
{
	// Exactly one of the two pointers is set, so Error can be dereferenced wherever Receipt is
	// null. Failures from before a page opened arrive here as well.
	FPurchaseReceipt* Receipt = Outcome.GetIf<0>();
	const QNV_EResult* Error = Outcome.GetIf<1>();
	if (Receipt)
	{
		QNV_LOG(LogQNVEcom, Log, u"Overlay Closed: Checkout: Success(Offers: %d)", Receipt->Offers.Num());
	}
	else if (*Error == QNV_Canceled)
	{
		QNV_LOG(LogQNVEcom, Warning, u"Overlay Closed: Checkout: Canceled");
	}
	else
	{
		QNV_LOG(LogQNVEcom, Error, u"Overlay Closed: Checkout: Failed(%s)", *ResultCodeToString(*Error));
	}
	if (!IsCurrentLogin(Call.LocalUserId, Call.Login))
	{
		// The purchase itself stands at the backend: the next login's query finds its entitlements.
		if (Error && *Error == QNV_OperationWillRetry)
		{
			// The request is still being retried, so the flag stays set and the game is told
			// nothing until the final result.
			return;
		}
		bCheckoutInProgress = false;
		// The retry case has already returned, so this reports and the game gets QNV_InvalidUser,
		// even for a receipt. That receipt is not cached, because the cache would belong to
		// another login.
		if (ReportsEndedLogin(CheckoutApiName, Error))
		{
			CompleteCheckout(Call, QNV_InvalidUser);
		}
		return;
	}
	if (Error)
	{
		// A retry notice reaches the game but keeps the checkout pending and records no usage, so
		// the completion can run more than once. On a final error the flag is cleared before the
		// callback, which lets the game start a new checkout from inside it.
		if (*Error != QNV_OperationWillRetry)
		{
			bCheckoutInProgress = false;
			RecordUsageForResult(CheckoutApiName, *Error);
		}
		CompleteCheckout(Call, *Error);
		return;
	}
	bCheckoutInProgress = false;
	// Has to come before StoreTransaction, which takes the receipt by move.
	StoreReceiptEntitlements(Call.LocalUserId, *Receipt);
	const FString TransactionId = StoreTransaction(Call.LocalUserId, std::move(*Receipt));
	RecordUsage(CheckoutApiName, EApiUsageKind::Success);
	const FWideToUtf8 Id(*TransactionId);
	// The id points into the local buffer Id, so it is valid only while the callback runs.
	const QNV_Ecom_CheckoutCallbackInfo Info{QNV_Success, Call.ClientData, Call.LocalUserId, reinterpret_cast<const char*>(Id.Get())};
	Call.Completion(&Info);
}

void FEcomClient::StoreReceiptEntitlements(QNV_ZelkAccountId LocalUserId, const FPurchaseReceipt& Receipt)
{
	FEcomUserCache& Cache = FindOrAddUserCache(LocalUserId);
	// What the cache holds now is no backend listing: the next query asks the backend again.
	Cache.EntitlementsState = EEcomEntitlementsState::NeverFilled;
	// Read once, so all records of one receipt share the same fetch time.
	const int64 Now = CachedUtcNowTicks();
	for (const FPurchaseReceiptOffer& Offer : Receipt.Offers)
	{
		for (const FPurchaseReceiptItem& Item : Offer.Items)
		{
			FEcomEntitlementRecord Record;
			Record.ServerIndex = -1;
			Record.Entitlement.CatalogItemId = Item.ItemId;
			Record.Entitlement.EntitlementName = Item.EntitlementName;
			Record.Entitlement.Id = Item.EntitlementId;
			Record.Entitlement.Namespace = Offer.OfferNamespace;
			Record.Entitlement.EntitlementType = TMaybe<Ecommerce::Schema::EEntitlementType>(Ecommerce::Schema::EEntitlementType::Entitlement);
			Record.Entitlement.Status = TMaybe<FString>(FString(u"ACTIVE"));
			Record.FetchedAtTicks = Now;
			Record.EndTimestamp = -1;
			// An id granted again under another name leaves its old name's list: a copy by the old
			// name would hand out an entitlement of another name.
			if (const FEcomEntitlementRecord* Existing = Cache.Entitlements.Find(Item.EntitlementId);
				Existing && !(Existing->Entitlement.EntitlementName == Item.EntitlementName))
			{
				// For example, id E1 cached as "Sword" and now granted as "Shield" is taken off
				// the "Sword" list here, the list is dropped if that empties it, and E1 joins
				// "Shield" below.
				const FString OldName = Existing->Entitlement.EntitlementName;
				if (TArray<FString>* OldIds = Cache.EntitlementIdsByName.Find(OldName))
				{
					OldIds->Remove(Item.EntitlementId);
					if (OldIds->Num() == 0)
					{
						Cache.EntitlementIdsByName.Remove(OldName);
					}
				}
			}
			TArray<FString>* IdsOfName = Cache.EntitlementIdsByName.Find(Item.EntitlementName);
			if (!IdsOfName)
			{
				IdsOfName = Cache.EntitlementIdsByName.Put(Item.EntitlementName, TArray<FString>());
			}
			// An id that was already cached or that repeats within the receipt is listed once.
			if (!IdsOfName->Contains(Item.EntitlementId))
			{
				IdsOfName->Add(Item.EntitlementId);
			}
			// Merged last: the rename check above needs the old record, whose name this could
			// replace.
			Cache.Entitlements.Merge(std::move(Record));
		}
	}
}
} // namespace Zelk::Farlink
