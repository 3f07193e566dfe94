// Listing a namespace's offers: the front of QNV_Ecom_QueryOffers (checks, the answer from the
// cache), the page task and the page completion that merges, continues and reports.
#include "AuthClient.h"
#include "Ecom/EcomClient.h"
#include "EcomTasks.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/SdkClock.h"
#include "Platform/ApiUsageMetric.h"
#include "Async/PostedCompletions.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

namespace Zelk::Farlink
{
namespace
{
// Answers a query for a namespace's offers from the per-user cache, or fetches the listing page by
// page and merges it into that cache. QueryOffers queues the first page through QueueOffersPage;
// the task converts the response, and OnQueryOffersPageComplete either queues the next page or
// calls the caller's completion. FOffersListing carries the progress between pages: the login, the
// count and ids received, and the result so far. The cache's bOffersValid flag stays false while a
// listing that has brought offers is unfinished, so half a listing cannot answer a later query.
constexpr const TCHAR* QueryOffersApiName = u"QNV_Ecom_QueryOffers";
} // namespace

// A failure is both stored through FinishWithResult and returned. On success the task stays open
// until OnResult receives the response.
QNV_EResult QueryOffersTask::CreateRequest()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		FinishWithResult(QNV_UnexpectedError);
		return QNV_UnexpectedError;
	}
	FEcommerceGetOffersRequest Params;
	Params.AccountId = GetLocalUserId();
	Params.Namespace = Namespace;
	Params.Start = PageRange.StartIndex;
	Params.Count = PageRange.Count;
	Params.Locale = Pinned->GetActiveLocale(GetLocalUserId());
	// Weak, so the callback does not keep the task alive; a response that arrives after the task
	// is gone is dropped.
	const TWeakRef<FBackendTask> WeakThis = AsWeak();
	TCallable<void(FEcommerceGetOffersRequest::FHolder&)> OnDone([WeakThis](FEcommerceGetOffersRequest::FHolder& Holder) {
		if (const TStrongPtr<FBackendTask> Task = WeakThis.Acquire())
		{
			static_cast<QueryOffersTask&>(*Task).OnResult(Holder);
		}
	});
	if (!FEcommerceGetOffersRequest::Build(Request, Pinned, Params, std::move(OnDone), FBackendProgress()))
	{
		// A route value the path refuses (an empty identity) was already stored as the failure.
		const QNV_EResult Code = GetResultCode() == QNV_InvalidParameters ? QNV_InvalidParameters : QNV_UnexpectedError;
		FinishWithResult(Code);
		return Code;
	}
	return QNV_Success;
}

void QueryOffersTask::OnResult(FEcommerceGetOffersRequest::FHolder& Holder)
{
	// True means this response is dealt with, by an end or a retry. Past this point the model is
	// dereferenced without another check.
	if (EndsOrRetries(Holder.GetResultCode()))
	{
		return;
	}
	// The page is stored before the state becomes Succeeded, so whoever reacts to the state finds
	// it in place. Positions count from the requested start, not from the one the response names.
	Result = FResult(TOneOfIndex<0>{}, ConvertOffersPage(std::move(*Holder.GetModel()), PageRange.StartIndex, CachedUtcNowTicks()));
	FinishRequest();
	SetState(EBackendTaskState::Succeeded);
}

// Flattens the nested response: items go into one list in offer order, and each offer keeps only
// their ids. OnQueryOffersPageComplete relies on that order when it cuts a page. ServerIndex is
// the position in the whole listing: with StartIndex 100, the third element gets 102.
FOfferQueryPage QueryOffersTask::ConvertOffersPage(Ecommerce::Schema::FCatalogOfferListModel&& Model, int32 StartIndex, int64 NowTicks)
{
	FOfferQueryPage Page;
	Page.StartIndex = Model.StartIndex;
	Page.Count = Model.Count;
	Page.Total = Model.Total;
	int32 ItemCount = 0;
	for (const Ecommerce::Schema::FCatalogOfferElement& Element : Model.Elements)
	{
		ItemCount += Element.Items.Num();
	}
	Page.Offers.Reserve(Model.Elements.Num());
	Page.Items.Reserve(ItemCount);
	int32 Position = 0;
	for (Ecommerce::Schema::FCatalogOfferElement& Element : Model.Elements)
	{
		FEcomOfferRecord Offer;
		Offer.ServerIndex = StartIndex + Position++;
		Offer.ExpirationTimestamp = ToEcomUnixTimestamp(Element.Offer.ExpiryDate);
		Offer.FetchedAtTicks = NowTicks;
		Offer.ItemIds.Reserve(Element.Items.Num());
		for (Ecommerce::Schema::FCatalogItemModel& ItemModel : Element.Items)
		{
			// The id is copied because the model itself is moved into the item record below; the
			// end date must be read before that move too.
			Offer.ItemIds.Add(ItemModel.Id);
			FEcomItemRecord Item;
			Item.EntitlementEndTimestamp = ToEcomUnixTimestamp(ItemModel.EntitlementEndDate);
			Item.FetchedAtTicks = NowTicks;
			Item.Item = std::move(ItemModel);
			Page.Items.Add(std::move(Item));
		}
		Offer.Offer = std::move(Element.Offer);
		Page.Offers.Add(std::move(Offer));
	}
	return Page;
}

// One missing or stale record rejects the whole cache, as the answer covers the full listing. A
// valid cache with no offers still returns true.
bool FEcomClient::AnswerOffersFromCache(QNV_ZelkAccountId LocalUserId, const FString& Namespace) const
{
	const FEcomUserCache* Cache = FindUserCache(LocalUserId);
	if (!Cache || !Cache->bOffersValid || !(Cache->OffersNamespace == Namespace))
	{
		return false;
	}
	for (const FString& Id : Cache->Offers.GetIds())
	{
		const FEcomOfferRecord* Offer = Cache->Offers.Find(Id);
		if (!Offer)
		{
			QNV_LOG(LogQNVEcom, Error, u"Offer cache is corrupt.");
			return false;
		}
		if (!IsRecordFresh(Offer->FetchedAtTicks))
		{
			QNV_LOG(LogQNVEcom, Log, u"Offer cache is out of date.");
			return false;
		}
	}
	return true;
}

void FEcomClient::QueryOffers(const QNV_Ecom_QueryOffersOptions& Options, void* ClientData, QNV_Ecom_OnQueryOffersCallback Completion)
{
	const QNV_ZelkAccountId LocalUserId = Options.LocalUserId;
	// Captures by value, because a copy of it goes into the posted callback and runs after
	// QueryOffers and its Options reference are gone.
	const auto Complete = [ClientData, Completion, LocalUserId](QNV_EResult Code) {
		const QNV_Ecom_QueryOffersCallbackInfo Info{Code, ClientData, LocalUserId};
		Completion(&Info);
	};
	if (Options.ApiVersion != 1)
	{
		LogIncompatibleApiVersion(LogQNVEcom, QueryOffersApiName, Options.ApiVersion);
		RecordUsage(QueryOffersApiName, EApiUsageKind::InvalidUsage);
		Complete(QNV_IncompatibleVersion);
		return;
	}
	// Null is allowed and selects the platform's sandbox id further down; only an empty string is
	// refused.
	if (Options.OverrideCatalogNamespace && Options.OverrideCatalogNamespace[0] == '\0')
	{
		QNV_LOG(LogQNVEcom, Error,
			u"Invalid parameter QNV_Ecom_QueryOffersOptions.OverrideCatalogNamespace reason: OverrideCatalogNamespace cannot be empty");
		RecordUsage(QueryOffersApiName, EApiUsageKind::InvalidUsage);
		Complete(QNV_InvalidParameters);
		return;
	}
	if (const QNV_EResult Valid = CheckLocalUser(LocalUserId, u"QNV_Ecom_QueryOffersOptions"); Valid != QNV_Success)
	{
		RecordUsage(QueryOffersApiName, EApiUsageKind::InvalidUsage);
		Complete(Valid);
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		Complete(QNV_UnexpectedError);
		return;
	}
	const FString Namespace = Options.OverrideCatalogNamespace ? FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Options.OverrideCatalogNamespace)).Get()) : Pinned->GetSandboxId();
	// Comes before the throttle check, so queries the cache can answer are not turned away with
	// QNV_TooManyRequests.
	if (AnswerOffersFromCache(LocalUserId, Namespace))
	{
		RecordUsage(QueryOffersApiName, EApiUsageKind::Success);
		// The cache's answer is for this login only: the account may log out before the next tick.
		PostToCallbackQueue(*Pinned, [Complete, WeakSelf = WeakSelf, LocalUserId, Login = CurrentLogin(LocalUserId)]() {
			const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire();
			Complete(Client && Client->IsCurrentLogin(LocalUserId, Login) ? QNV_Success : QNV_InvalidUser);
		});
		return;
	}
	if (!CheckThrottle(FString(u"QueryOffer"), true))
	{
		RecordUsage(QueryOffersApiName, EApiUsageKind::Throttled);
		Complete(QNV_TooManyRequests);
		return;
	}
	FindOrAddUserCache(LocalUserId);
	FOffersListing Listing;
	Listing.LocalUserId = LocalUserId;
	Listing.Namespace = Namespace;
	Listing.ClientData = ClientData;
	Listing.Completion = Completion;
	// Taken once at the start and copied from page to page, so a logout between pages is noticed
	// when the next one completes.
	Listing.Login = CurrentLogin(LocalUserId);
	QueueOffersPage(std::move(Listing), FEcomPageRange());
}

void FEcomClient::QueueOffersPage(FOffersListing&& Listing, const FEcomPageRange& Range)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// Copied out first: Listing is moved into the completion inside the same call expression, and
	// C++ does not fix the order in which arguments are evaluated.
	const QNV_ZelkAccountId LocalUserId = Listing.LocalUserId;
	const FString Namespace = Listing.Namespace;
	QueueAccountTask(LocalUserId, MakeBackendTask<QueryOffersTask>(Pinned, LocalUserId, Namespace, Range,
		QueryOffersTask::FCompletion([WeakSelf = WeakSelf, Listing = std::move(Listing), Range](const QueryOffersTask::FResult& Result) {
			if (const TStrongPtr<FEcomClient> Client = WeakSelf.Acquire())
			{
				Client->OnQueryOffersPageComplete(Result, Listing, Range);
			}
		})));
}

void FEcomClient::OnQueryOffersPageComplete(const TOneOf<FOfferQueryPage, QNV_EResult>& Result, const FOffersListing& Listing,
	const FEcomPageRange& Range)
{
	const QNV_ZelkAccountId LocalUserId = Listing.LocalUserId;
	const auto Complete = [&Listing](QNV_EResult Code) {
		const QNV_Ecom_QueryOffersCallbackInfo Info{Code, Listing.ClientData, Listing.LocalUserId};
		Listing.Completion(&Info);
	};
	// Checked before the cache is touched, so a page fetched for an ended login is not merged into
	// the cache of a later one.
	if (!IsCurrentLogin(LocalUserId, Listing.Login))
	{
		if (ReportsEndedLogin(QueryOffersApiName, Result.GetIf<1>()))
		{
			Complete(QNV_InvalidUser);
		}
		return;
	}
	if (const QNV_EResult* Code = Result.GetIf<1>())
	{
		if (Listing.Received != 0)
		{
			QNV_LOG(LogQNVEcom, Warning, u"QNV_Ecom_QueryOffers request failed after receiving %d offers.", Listing.Received);
		}
		if (FEcomUserCache* Cache = FindUserCache(LocalUserId))
		{
			// Offers merged from earlier pages stay in the cache, but without the flag they cannot
			// answer a query.
			Cache->bOffersValid = false;
		}
		RecordUsage(QueryOffersApiName, EApiUsageKind::Failure);
		// With 100 offers already received, a failing second page reports QNV_PartialResult; a
		// failing first page reports its own code. QNV_OperationWillRetry is passed on in both
		// cases.
		Complete(Listing.Received == 0 || *Code == QNV_OperationWillRetry ? *Code : QNV_PartialResult);
		return;
	}
	// A copy: the same result reaches no other completion, but the callable is const.
	FOfferQueryPage Page = *Result.GetIf<0>();
	FEcomUserCache& Cache = FindOrAddUserCache(LocalUserId);
	const int32 MaxCount = GetEcomCachedDataMaxCount();
	THashSet<FString> ReceivedIds = Listing.ReceivedIds;
	const EEcomListingPage Bound = BoundListingPage(Page.Offers, ReceivedIds, Listing.Received, MaxCount);
	if (Bound == EEcomListingPage::OverLong)
	{
		// The items of the offers cut off go with them (the flat list holds them in offer order).
		int32 KeptItems = 0;
		for (const FEcomOfferRecord& Offer : Page.Offers)
		{
			KeptItems += Offer.ItemIds.Num();
		}
		// If the cut leaves two offers with 1 and 3 items, the first 4 items stay.
		Page.Items.SetNum(KeptItems);
	}
	// Counted after the cut and before the merge moves the offers away; the total and the next
	// start index both build on it.
	const int32 Incoming = Page.Offers.Num();
	QNV_EResult SoFar = Listing.ResultSoFar;
	if (Incoming != 0)
	{
		// The listing is incomplete until its last page arrives.
		Cache.bOffersValid = false;
		Cache.EvictOffersForPage(Listing.Received, Incoming, MaxCount, CachedUtcNowTicks());
		// Has to run before the merge, which moves the offers out. One offer without a price sets
		// the final code for the whole listing, but the offers are still merged and later pages
		// still requested.
		for (const FEcomOfferRecord& Offer : Page.Offers)
		{
			if (!Offer.Offer.PriceInfo.HasValue())
			{
				SoFar = QNV_Ecom_CatalogOfferPriceInvalid;
			}
		}
		Cache.MergeOfferPage(std::move(Page.Offers), std::move(Page.Items));
	}
	const int32 Received = Listing.Received + Incoming;
	if (Bound != EEcomListingPage::Kept)
	{
		LogListingStopped(Bound, QueryOffersApiName, u"offers", Received, MaxCount);
		// Needed again here, since a page with no offers left skips the block above and an older
		// valid flag would survive.
		Cache.bOffersValid = false;
		RecordUsageForResult(QueryOffersApiName, QNV_PartialResult);
		Complete(QNV_PartialResult);
		return;
	}
	// An empty page ends the listing even below Total; otherwise the same start index would be
	// requested again and again. With Total 250 and 200 received another page is queued; after 50
	// more, 250 < 250 fails and the listing is done.
	if (Incoming != 0 && Received < Page.Total)
	{
		QNV_LOG(LogQNVEcom, Log, u"QNV_Ecom_QueryOffers requesting additional offers after receiving %d offers.", Received);
		FOffersListing Next = Listing;
		Next.Received = Received;
		Next.ReceivedIds = std::move(ReceivedIds);
		Next.ResultSoFar = SoFar;
		QueueOffersPage(std::move(Next), FEcomPageRange{true, Range.StartIndex + Incoming, 100});
		return;
	}
	// Reached only after the last page. The flag and the namespace are set together because
	// AnswerOffersFromCache tests both.
	Cache.bOffersValid = true;
	Cache.OffersNamespace = Listing.Namespace;
	RecordUsageForResult(QueryOffersApiName, SoFar);
	Complete(SoFar);
}
} // namespace Zelk::Farlink
