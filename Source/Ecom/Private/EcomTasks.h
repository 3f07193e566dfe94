// The commerce client's backend tasks: each sends one request of the "Ecommerce" service (the
// purchase token: of the "Payment" service) for a local account (on that account's user-authorised queue) and hands its page or failure to its
// completion on a later tick. A listing is a chain of tasks, each queued by the previous page's
// completion, so at most one request of a call is in flight. Ticking thread only.
#pragma once

#include "Backend/EcommerceOperations.h"
#include "Backend/PaymentOperations.h"
#include "Backend/UserResultTask.h"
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
