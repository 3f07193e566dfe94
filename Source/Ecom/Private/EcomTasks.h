// The commerce client's backend tasks: each sends one request of the "Ecommerce" service for a
// local account (on that account's user-authorised queue) and hands its page or failure to its
// completion on a later tick. A listing is a chain of tasks, each queued by the previous page's
// completion, so at most one request of a call is in flight. Ticking thread only.
#pragma once

#include "Backend/EcommerceOperations.h"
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
} // namespace Zelk::Farlink
