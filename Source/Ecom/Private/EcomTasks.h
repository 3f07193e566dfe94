// The commerce client's backend tasks: each sends one request of the "Ecommerce" service (the
// purchase token: of the "Payment" service) for a local account (on that account's user-authorised queue) and hands its page or failure to its
// completion on a later tick. A listing is a chain of tasks, each queued by the previous page's
// completion, so at most one request of a call is in flight. Ticking thread only.
#pragma once

#include "Backend/EcommerceOperations.h"
#include "Backend/PaymentOperations.h"
#include "Backend/UserResultTask.h"
#include "Containers/HashSet.h"
#include "Ecom/EcomUserCache.h"

namespace Zelk::Farlink
{
// The page a task asks for; a listing starts at {true, 0, 100}.
struct FEcomPageRange
{
	bool bPaged = true;
	int32 StartIndex = 0;
	int32 Count = 100;
};

// How a page leaves its listing (offers or entitlements). The backend decides how long a listing
// runs (full pages, a "total" it may set to 2^31-1), so the listing bounds itself: it keeps no more
// records than the cache's maximum, which also bounds its pages, and a page that repeats records an
// earlier page of the listing gave shows a backend going round in circles.
enum class EEcomListingPage : uint8
{
	// Kept whole; the listing goes on as the page suggests.
	Kept,
	// Cut to the records the maximum leaves room for: the listing ends as a partial result.
	OverLong,
	// Holds a record an earlier page gave: the listing ends as a partial result.
	Repeats,
};

// Cuts Records to what a listing that kept Received records so far may keep under MaxCount, and
// adds the ids of the records kept to ReceivedIds (the ids of the listing's earlier pages).
template <typename RecordType>
EEcomListingPage BoundListingPage(TArray<RecordType>& Records, THashSet<FString>& ReceivedIds, int32 Received, int32 MaxCount)
{
	bool bRepeats = false;
	for (const RecordType& Record : Records)
	{
		bRepeats = bRepeats || ReceivedIds.Contains(Record.GetId());
	}
	const int32 Room = MaxCount > Received ? MaxCount - Received : 0;
	const bool bOverLong = Records.Num() > Room;
	if (bOverLong)
	{
		Records.SetNum(Room);
	}
	for (const RecordType& Record : Records)
	{
		ReceivedIds.Add(Record.GetId());
	}
	return bRepeats ? EEcomListingPage::Repeats : (bOverLong ? EEcomListingPage::OverLong : EEcomListingPage::Kept);
}

// The Warning of a listing that a page ended (Bound is not Kept): ApiName's listing stopped after
// Received records (Records names them: "entitlements", "offers").
void LogListingStopped(EEcomListingPage Bound, const TCHAR* ApiName, const TCHAR* Records, int32 Received, int32 MaxCount);

struct FOfferQueryPage
{
	TArray<FEcomOfferRecord> Offers;
	// The items of every offer, offers in order and items in order within each.
	TArray<FEcomItemRecord> Items;
	int32 StartIndex = 0;
	int32 Count = 0;
	int32 Total = 0;
};

class QueryOffersTask final : public FUserResultTask<FOfferQueryPage>
{
public:
	QueryOffersTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, const FString& InNamespace,
		const FEcomPageRange& InPageRange, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
		, Namespace(InNamespace)
		, PageRange(InPageRange)
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryOffersTask"; }

	// Builds the page from an answer, read at NowTicks.
	static FOfferQueryPage ConvertOffersPage(Ecommerce::Schema::FCatalogOfferListModel&& Model, int32 StartIndex, int64 NowTicks);

private:
	void OnResult(FEcommerceGetOffersRequest::FHolder& Holder);

	FString Namespace;
	FEcomPageRange PageRange;
};
struct FEntitlementQueryPage
{
	TArray<FEcomEntitlementRecord> Records;
	// For a paged request: the start, the records received, and the total they suggest (a full page
	// suggests that more follow); -1 each for a query by names.
	int32 StartIndex = -1;
	int32 Count = -1;
	int32 ExpectedTotal = -1;
};

class QueryEntitlementsTask final : public FUserResultTask<FEntitlementQueryPage>
{
public:
	QueryEntitlementsTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, TArray<FString>&& InNames,
		const FString& InSandboxId, bool bInIncludeRedeemed, const FEcomPageRange& InPageRange, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
		, EntitlementNames(std::move(InNames))
		, SandboxId(InSandboxId)
		, bIncludeRedeemed(bInIncludeRedeemed)
		, PageRange(InPageRange)
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"QueryEntitlementsTask"; }

	static FEntitlementQueryPage ConvertEntitlementsPage(TArray<Ecommerce::Schema::FEntitlementModel>&& Models, const FEcomPageRange& Range,
		int64 NowTicks);

private:
	void OnResult(FEcommerceGetEntitlementsRequest::FHolder& Holder);

	TArray<FString> EntitlementNames;
	FString SandboxId;
	bool bIncludeRedeemed = false;
	FEcomPageRange PageRange;
};

class RedeemEntitlementsTask final : public FUserResultTask<Ecommerce::Schema::FRedeemEntitlementsModel>
{
public:
	RedeemEntitlementsTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, const TArray<FString>& InIds,
		const FString& InSandboxId, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
		, EntitlementIds(InIds)
		, SandboxId(InSandboxId)
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"RedeemEntitlementsTask"; }

private:
	void OnResult(FEcommerceRedeemEntitlementsRequest::FHolder& Holder);

	TArray<FString> EntitlementIds;
	FString SandboxId;
};

// The purchase token of a checkout: GET "/v1/purchaseToken" with "namespace", one "offers" per
// offer id in order and "locale" (the account's active locale, empty when it has none), answered
// with {"purchaseToken": "..."}. The token is a credential of the purchase: never logged.
class GetPurchaseTokenTask final : public FUserResultTask<FString>
{
public:
	GetPurchaseTokenTask(const TStrongPtr<IPlatformInterface>& InPlatform, QNV_ZelkAccountId InLocalUserId, const FString& InNamespace,
		TArray<FString>&& InOfferIds, FCompletion&& InCompletion)
		: FUserResultTask(InPlatform, InLocalUserId, std::move(InCompletion))
		, Namespace(InNamespace)
		, OfferIds(std::move(InOfferIds))
	{
	}
	QNV_EResult CreateRequest() override;
	const TCHAR* GetTaskName() const override { return u"GetPurchaseTokenTask"; }

private:
	void OnResult(THttpResult<FString>& Holder);

	FString Namespace;
	TArray<FString> OfferIds;
};
} // namespace Zelk::Farlink
