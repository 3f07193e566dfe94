// A listing against a backend that never ends it: pages that stay full with new records, a "total"
// of 2^31-1, or the same records on every page. The listing keeps no more than the configured
// maximum, so it asks a bounded number of pages, and ends with a partial result and a Warning. One
// scenario per child process.
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"

#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{

// Lists entitlements and offers from a backend set to endless pages, and checks the result, the
// number of requests, the records kept and the warning. ListOnce runs one listing to its final
// result, and CachedRecords then reads the count for the same kind. All rows share one platform,
// but each logs in an account of its own, so no row starts with another's records. The endless
// mode is switched off before the closing case, where a listing of exactly the maximum must
// succeed.
enum class EBoundedListing
{
	Entitlements,
	Offers,
};

// Both kinds report into the same result list, so the waiting is shared. If no callback comes,
// QNV_UnexpectedError is returned and the expectation on TickUntil fails too.
QNV_EResult ListOnce(const FEmulatorPlatform& Running, const FAccount& Account, EBoundedListing Kind)
{
	FEcomResults Results;
	if (Kind == EBoundedListing::Entitlements)
	{
		const QNV_Ecom_QueryEntitlementsOptions Options{QNV_ECOM_QUERYENTITLEMENTS_API_LATEST, Account.Id, nullptr, 0, 0};
		QNV_Ecom_QueryEntitlements(EcomOf(Running), &Options, &Results, &RecordEcomResult<QNV_Ecom_QueryEntitlementsCallbackInfo>);
	}
	else
	{
		const QNV_Ecom_QueryOffersOptions Options{QNV_ECOM_QUERYOFFERS_API_LATEST, Account.Id, nullptr};
		QNV_Ecom_QueryOffers(EcomOf(Running), &Options, &Results, &RecordEcomResult<QNV_Ecom_QueryOffersCallbackInfo>);
	}
	// The emptiness check protects back(), and QNV_OperationWillRetry is an interim code that must
	// not end the wait.
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }));
	return Results.empty() ? QNV_UnexpectedError : Results.back();
}

// Kind must be the one given to ListOnce, since entitlements and offers are counted separately.
uint32_t CachedRecords(const FEmulatorPlatform& Running, const FAccount& Account, EBoundedListing Kind)
{
	if (Kind == EBoundedListing::Entitlements)
	{
		const QNV_Ecom_GetEntitlementsCountOptions Options{QNV_ECOM_GETENTITLEMENTSCOUNT_API_LATEST, Account.Id};
		return QNV_Ecom_GetEntitlementsCount(EcomOf(Running), &Options);
	}
	const QNV_Ecom_GetOfferCountOptions Options{QNV_ECOM_GETOFFERCOUNT_API_LATEST, Account.Id};
	return QNV_Ecom_GetOfferCount(EcomOf(Running), &Options);
}
} // namespace

TEST(EcomListingBoundsAgainstEmulator, AListingThatNeverEndsStopsAtTheMaximumOrAtARepeatedPage)
{
	EXPECT_SCENARIO([] {
		struct FRow
		{
			const char* Name;
			EBoundedListing Kind;
			const char* Mode;
			size_t Requests;
			// Fresh pages keep 100 and then 50, which makes 150. Repeated pages also bring 150
			// records, but the second 50 are already known, so 100 are kept while the warning
			// speaks of 150 received.
			uint32_t Kept;
			const char* Warning;
		};
		// A maximum of 150: the second full page is cut to the 50 records left room for.
		const FRow Rows[] = {
			{"entitlements, new records on every page", EBoundedListing::Entitlements, "fresh", 2, 150,
				"LogQNVEcom: Warning: QNV_Ecom_QueryEntitlements stopped after keeping 150 entitlements: the listing goes past the "
				"cache's maximum of 150."},
			{"entitlements, the same records again", EBoundedListing::Entitlements, "repeat", 2, 100,
				"LogQNVEcom: Warning: QNV_Ecom_QueryEntitlements stopped after receiving 150 entitlements: a page repeated entitlements "
				"an earlier page gave."},
			{"offers, a total of 2^31-1", EBoundedListing::Offers, "fresh", 2, 150,
				"LogQNVEcom: Warning: QNV_Ecom_QueryOffers stopped after keeping 150 offers: the listing goes past the cache's maximum "
				"of 150."},
			{"offers, the same offers again", EBoundedListing::Offers, "repeat", 2, 100,
				"LogQNVEcom: Warning: QNV_Ecom_QueryOffers stopped after receiving 150 offers: a page repeated offers an earlier page "
				"gave."},
		};
		// 150 lies between one and two pages of 100, so the limit is reached in the middle of the
		// second page.
		FEmulatorPlatform Running = StartEcomPlatform("[EComClient]\nEcomCachedDataMaxCount=150\n");
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			FAccount Account;
			LogIn(Running, Account, std::string("ecom-bounds-") + (Row.Kind == EBoundedListing::Offers ? "offers-" : "entitlements-") + Row.Mode);
			// Drops the requests of the row before, which would otherwise be counted in this one.
			ClearRequestLog(Running);
			ServiceCall(Running, "ecommerce/endless-pages", std::string("{\"mode\": \"") + Row.Mode + "\"}");
			// A new capture for each row, so the warning found must come from this row's listing.
			FCapturedLogLines Log;
			EXPECT_EQ(ListOnce(Running, Account, Row.Kind), QNV_PartialResult);
			EXPECT_EQ(LoggedRequests(Running, "/ecommerce").size(), Row.Requests);
			EXPECT_EQ(CachedRecords(Running, Account, Row.Kind), Row.Kept);
			EXPECT_TRUE(Log.Contains(Row.Warning)) << Log.Text();
		}
		// A listing that ends within the maximum is whole.
		ServiceCall(Running, "ecommerce/endless-pages", R"({"mode": null})");
		FAccount Account;
		LogIn(Running, Account, "ecom-bounds-whole");
		// 150 offers are exactly the maximum. Only a listing that goes past it is partial, so this
		// one must end in success with nothing cut.
		ServiceCall(Running, "ecommerce/seed-offers", "{\"namespace\": \"sandbox-1\", \"offers\": [" + [] {
			std::string List;
			for (int Index = 0; Index < 150; ++Index)
			{
				// The std::string is needed: without it the line would add two character pointers,
				// which does not compile.
				List += std::string(Index ? ", " : "") + "{\"id\": \"o" + std::to_string(Index)
					+ "\", \"namespace\": \"sandbox-1\", \"title\": \"t\", \"description\": \"d\", \"items\": [], \"priceInfo\": "
					  "{\"currencyCode\": \"EUR\", \"originalPrice\": 1}}";
			}
			return List;
		}() + "]}");
		EXPECT_EQ(ListOnce(Running, Account, EBoundedListing::Offers), QNV_Success);
		EXPECT_EQ(CachedRecords(Running, Account, EBoundedListing::Offers), 150u);
		StopPlatform(Running);
	});
}
