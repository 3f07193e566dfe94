// The catalog end to end through the C interface against the emulator: an account logged in by
// password through the real Auth lists a namespace's offers page by page, answers again from its
// cache, and copies the offers, items, key images and releases it holds. One scenario per child
// process.
#include "AuthClient.h"
#include "EcomEmulatorSupport.h"
#include "Platform/ApiUsageMetric.h"
#include "qnv_ecom.h"
#include "qnv_logging.h"

#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{
// Gathers what one query reports. Its address goes to the service as ClientData, so it has to
// outlive the call, the final callback included.
struct FQueryRecorder
{
	// Kept in order of arrival, since a call may report more than once: a retried listing leaves
	// {QNV_OperationWillRetry, QNV_Success}.
	std::vector<QNV_EResult> Results;
	// An empty list means no callback has come yet. A list ending in QNV_OperationWillRetry means
	// another one is still due, so neither counts as finished.
	bool IsDone() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};

// ClientData must point to an FQueryRecorder, because the cast cannot check it. Redeem calls pass
// a bare vector and use RecordRedeemResult instead.
void QNV_CALL RecordQuery(const QNV_Ecom_QueryOffersCallbackInfo* Info)
{
	static_cast<FQueryRecorder*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

// An offer as the wire writes it, with Items items and, unless bPriced is false, a price.
std::string OfferJson(const std::string& Id, int Items, bool bPriced = true, const std::string& Price = "1000")
{
	// The width of -4 is there to be clamped: PagingEdges copies this image and expects a width of
	// 0.
	std::string Json = "{\"id\": \"" + Id + "\", \"title\": \"Title " + Id + "\", \"description\": \"About " + Id
		+ "\", \"namespace\": \"ns\", \"keyImages\": [{\"type\": \"Thumb\", \"url\": \"https://img.invalid/" + Id
		+ ".png\", \"width\": -4, \"height\": 16}], \"items\": [";
	for (int Index = 0; Index < Items; ++Index)
	{
		// Item ids derive from the offer's id, so offer "big" with one item holds "big-item0". The
		// type "subscription" is neither durable nor consumable, which makes the copied item
		// QNV_EIT_Other.
		Json += std::string(Index ? ", " : "") + "{\"id\": \"" + Id + "-item" + std::to_string(Index)
			+ "\", \"title\": \"Item\", \"description\": \"d\", \"entitlementName\": \"Ent\", \"namespace\": \"ns\", "
			  "\"itemType\": \"subscription\", \"releaseInfo\": [{\"compatibleApps\": [], \"platform\": [\"Linux\", \"Mac\"]}]}";
	}
	Json += "]";
	if (bPriced)
	{
		// Price is pasted in as raw JSON, so it must be the text of a number; being a string, it
		// can hold values beyond 32 bits such as 3000000000. The discount of 150 lies above the
		// percentage range and is copied as 100.
		Json += ", \"priceInfo\": {\"currencyCode\": \"EUR\", \"originalPrice\": " + Price + ", \"discountPercentage\": 150}";
	}
	return Json + "}";
}

// Offers are finished JSON objects, joined here into one array. Namespace is inserted without
// escaping, so it must not contain quotes or backslashes.
void SeedOffers(const FEmulatorPlatform& Running, const std::string& Namespace, const std::vector<std::string>& Offers)
{
	std::string List;
	for (const std::string& Offer : Offers)
	{
		List += (List.empty() ? "" : ", ") + Offer;
	}
	ServiceCall(Running, "ecommerce/seed-offers", "{\"namespace\": \"" + Namespace + "\", \"offers\": [" + List + "]}");
}

// Ids run from "offer0" to "offer<Count-1>". With 250 offers the last is "offer249", so the number
// in an id equals the offer's position in the listing.
std::vector<std::string> NumberedOffers(int Count, int Items = 0)
{
	std::vector<std::string> Offers;
	for (int Index = 0; Index < Count; ++Index)
	{
		Offers.push_back(OfferJson("offer" + std::to_string(Index), Items));
	}
	return Offers;
}

// Starts a query and ticks the platform until Seen holds a final result. Seen should be fresh for
// each call: with an earlier final result in it, IsDone would be true at once. A null Namespace
// leaves the choice to the client, which the scenarios see asking for "sandbox-1".
QNV_EResult QueryOffers(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const char* Namespace, FQueryRecorder& Seen)
{
	const QNV_Ecom_QueryOffersOptions Options{QNV_ECOM_QUERYOFFERS_API_LATEST, Account, Namespace};
	QNV_Ecom_QueryOffers(EcomOf(Running), &Options, &Seen, &RecordQuery);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.IsDone(); }));
	// Without any callback the list is empty and back() would be undefined, so an error result
	// stands in and the caller's own comparison fails as well.
	return Seen.Results.empty() ? QNV_UnexpectedError : Seen.Results.back();
}

// For callers that need just the final result; retry notices received on the way are dropped with
// the local recorder.
QNV_EResult QueryOffers(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const char* Namespace = nullptr)
{
	FQueryRecorder Seen;
	return QueryOffers(Running, Account, Namespace, Seen);
}

// A 0 is ambiguous, since the count also answers 0 for a refused version or account. Scenarios
// that rely on 0 therefore keep the account logged in.
uint32_t OfferCount(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account)
{
	const QNV_Ecom_GetOfferCountOptions Options{QNV_ECOM_GETOFFERCOUNT_API_LATEST, Account};
	return QNV_Ecom_GetOfferCount(EcomOf(Running), &Options);
}

// Both parts go in as given, so a namespace with reserved characters must be passed
// percent-encoded, as in "a%2Fb%3Fc".
std::string OffersPath(const std::string& Account, const std::string& Namespace)
{
	return "/ecommerce/v2/identities/" + Account + "/namespaces/" + Namespace + "/offers";
}

} // namespace

TEST(EcomOffersAgainstEmulator, AListingFollowsThePagesAndTheCacheAnswersWithinItsLifetime)
{
	EXPECT_SCENARIO([] {
		// Room for the whole listing: a listing keeps no more than the maximum.
		FEmulatorPlatform Running = StartEcomPlatform("[EComClient]\nEcomCachedDataTTL=3600\nEcomCachedDataMaxCount=300\n");
		// Capture starts before the login, so the search for the access token at the end covers
		// the login as well as the queries.
		FCapturedLogLines Log;
		// With every category at its most detailed level, the token search below also covers lines
		// that are normally filtered out.
		ASSERT_EQ(QNV_Logging_SetLogLevel(QNV_LC_ALL_CATEGORIES, QNV_LOG_VeryVerbose), QNV_Success);
		FAccount Account;
		LogIn(Running, Account, "ecom-pages");
		// 250 offers at 100 per page take three requests, starting at 0, 100 and 200; the last
		// page brings 50.
		SeedOffers(Running, "sandbox-1", NumberedOffers(250, 1));
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_Success);

		const std::vector<FLoggedRequest> Pages = RequestsTo(Running, OffersPath(Account.Text, "sandbox-1"));
		// An assertion rather than an expectation, because the lines below index into Pages.
		ASSERT_EQ(Pages.size(), 3u);
		EXPECT_EQ(Pages[0].Query, "start=0&count=100&locale=");
		EXPECT_EQ(Pages[1].Query, "start=100&count=100&locale=");
		EXPECT_EQ(Pages[2].Query, "start=200&count=100&locale=");
		EXPECT_EQ(Pages[0].Method, "GET");
		EXPECT_EQ(Pages[0].Header("Accept"), "application/json");
		// The header is compared with the token the account holds now, which ties the request to
		// this login and not merely to some bearer token.
		EXPECT_EQ(Pages[0].Header("Authorization"), "Bearer " + CopyToken(Running, Account.Id).Access);
		EXPECT_NE(Pages[0].Header("X-Zelk-Correlation-ID"), "\x01");
		EXPECT_NE(Pages[0].Header("User-Agent"), "\x01");
		EXPECT_NE(Pages[0].Header("X-QNV-Version"), "\x01");
		EXPECT_EQ(OfferCount(Running, Account.Id), 250u);

		// The ServerIndex follows the pages.
		const QNV_Ecom_CopyOfferByIndexOptions ByIndex{QNV_ECOM_COPYOFFERBYINDEX_API_LATEST, Account.Id, 249};
		QNV_Ecom_CatalogOffer* Last = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyOfferByIndex(EcomOf(Running), &ByIndex, &Last), QNV_Success);
		EXPECT_EQ(Last->ServerIndex, 249);
		EXPECT_STREQ(Last->Id, "offer249");
		QNV_Ecom_CatalogOffer_Release(Last);

		// Within the lifetime: answered on a later tick without a request.
		ClearRequestLog(Running);
		const QNV_Ecom_QueryOffersOptions Options{QNV_ECOM_QUERYOFFERS_API_LATEST, Account.Id, nullptr};
		FQueryRecorder Cached;
		// Called directly because the helper ticks the platform. The check that follows must look
		// before the first tick, to show that a cached answer is not delivered inside the call.
		QNV_Ecom_QueryOffers(EcomOf(Running), &Options, &Cached, &RecordQuery);
		EXPECT_TRUE(Cached.Results.empty());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Cached.IsDone(); }));
		// Comparing the whole list also proves that the callback came exactly once.
		EXPECT_EQ(Cached.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_TRUE(RequestsTo(Running, OffersPath(Account.Text, "sandbox-1")).empty());

		// Another namespace is not answered by the cached listing of the first.
		SeedOffers(Running, "other", NumberedOffers(1));
		// The account's first listing is still within its hour here, so a request can be explained
		// only by the different namespace.
		EXPECT_EQ(QueryOffers(Running, Account.Id, "other"), QNV_Success);
		EXPECT_EQ(RequestsTo(Running, OffersPath(Account.Text, "other")).size(), 1u);

		const FCopiedToken Token = CopyToken(Running, Account.Id);
		// The token is searched for as bare text in all captured lines, so it would be found
		// whatever surrounds it.
		EXPECT_EQ(Log.Text().find(Token.Access), std::string::npos);
		StopPlatform(Running);
	});
}

TEST(EcomOffersAgainstEmulator, PagingEdges)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-edges");
		const std::string Path = OffersPath(Account.Text, "sandbox-1");

		// A server that answers fewer than asked: the next page starts after what arrived.
		SeedOffers(Running, "sandbox-1", NumberedOffers(50));
		// With 50 offers and a cap of 40, the first page brings offers 0 to 39 and the second
		// starts at 40 for the remaining 10. Stepping by the requested 100 instead would skip
		// those 10.
		ServiceCall(Running, "ecommerce/page-cap", R"({"cap": 40})");
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_Success);
		std::vector<FLoggedRequest> Pages = RequestsTo(Running, Path);
		ASSERT_EQ(Pages.size(), 2u);
		// The client goes on asking for 100 even after a shorter page; only the start moves.
		EXPECT_EQ(Pages[1].Query, "start=40&count=100&locale=");
		EXPECT_EQ(OfferCount(Running, Account.Id), 50u);
		ServiceCall(Running, "ecommerce/page-cap", R"({"cap": null})");

		// An empty first page ends the call even when the total promises more.
		ClearRequestLog(Running);
		// The next start follows from what has arrived, so after an empty page it would still be
		// 0. Going on until the total of 5 is reached would ask for the same page forever.
		Script(Running, "GET", "/ecommerce/v2/identities/{identityId}/namespaces/{namespace}/offers",
			R"([{"status": 200, "json": {"elements": [], "paging": {"count": 0, "start": 0, "total": 5}}}])");
		EXPECT_EQ(QueryOffers(Running, Account.Id, "empty"), QNV_Success);
		EXPECT_EQ(RequestsTo(Running, OffersPath(Account.Text, "empty")).size(), 1u);

		// An offer without a price ends an otherwise complete listing with the price result, and the
		// offer is cached all the same.
		SeedOffers(Running, "unpriced", {OfferJson("priced", 0), OfferJson("free", 0, false)});
		EXPECT_EQ(QueryOffers(Running, Account.Id, "unpriced"), QNV_Ecom_CatalogOfferPriceInvalid);
		// The id is written in capitals while the offer was seeded as "free": the lookup ignores
		// case.
		const QNV_Ecom_CopyOfferByIdOptions Free{QNV_ECOM_COPYOFFERBYID_API_LATEST, Account.Id, "FREE"};
		QNV_Ecom_CatalogOffer* Offer = nullptr;
		EXPECT_EQ(QNV_Ecom_CopyOfferById(EcomOf(Running), &Free, &Offer), QNV_Ecom_CatalogOfferPriceInvalid);
		// The result is not a success and yet the record is filled in, so the caller must release
		// it just as after a success.
		ASSERT_NE(Offer, nullptr);
		// CopyOffer returns early when there is no price, before it sets a currency or an amount.
		EXPECT_EQ(Offer->CurrencyCode, nullptr);
		EXPECT_EQ(Offer->OriginalPrice64, 0u);
		QNV_Ecom_CatalogOffer_Release(Offer);
		const QNV_Ecom_CopyOfferImageInfoByIndexOptions Image{QNV_ECOM_COPYOFFERIMAGEINFOBYINDEX_API_LATEST, Account.Id, "free", 0};
		QNV_Ecom_KeyImageInfo* Info = nullptr;
		// The image itself is fine. The result describes the offer it belongs to, which has no
		// price.
		EXPECT_EQ(QNV_Ecom_CopyOfferImageInfoByIndex(EcomOf(Running), &Image, &Info), QNV_Ecom_CatalogOfferPriceInvalid);
		ASSERT_NE(Info, nullptr);
		// The seeded width is -4, and a negative size is copied as 0.
		EXPECT_EQ(Info->Width, 0u);
		EXPECT_STREQ(Info->Url, "https://img.invalid/free.png");
		QNV_Ecom_KeyImageInfo_Release(Info);
		StopPlatform(Running);
	});
}

TEST(EcomOffersAgainstEmulator, FailedAndRetriedPages)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-failures");
		SeedOffers(Running, "sandbox-1", NumberedOffers(150));
		ClearRequestLog(Running);
		// The placeholders stand for whole path segments, so one pattern serves this account with
		// each of the namespaces queried below.
		const std::string Pattern = "/ecommerce/v2/identities/{identityId}/namespaces/{namespace}/offers";
		const std::string Error =
			R"({"errorCode": "errors.com.zelkgames.common.server_error", "errorMessage": "down", "numericErrorCode": 1000})";

		// The second page fails: the first page's offers stay cached and the call is partial.
		const std::string FirstPage = "{\"elements\": [" + OfferJson("a", 1) + ", " + OfferJson("b", 0)
			+ "], \"paging\": {\"count\": 2, \"start\": 0, \"total\": 5}}";
		// The scripted answers are used up in order: the first page succeeds and the second fails
		// with 400. Later requests reach the seeded offers again.
		Script(Running, "GET", Pattern, "[{\"status\": 200, \"json\": " + FirstPage + "}, {\"status\": 400, \"json\": " + Error + "}]");
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_PartialResult);
		// Offers "a" and "b" of the first page are kept although the listing did not finish.
		EXPECT_EQ(OfferCount(Running, Account.Id), 2u);
		const std::vector<FLoggedRequest> Pages = RequestsTo(Running, OffersPath(Account.Text, "sandbox-1"));
		ASSERT_EQ(Pages.size(), 2u);
		EXPECT_EQ(Pages[1].Query, "start=2&count=100&locale=");
		// The incomplete listing does not answer from the cache: the next call asks again.
		ClearRequestLog(Running);
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_Success);
		// Two requests because the 150 seeded offers take two pages, the second bringing 50.
		EXPECT_EQ(RequestsTo(Running, OffersPath(Account.Text, "sandbox-1")).size(), 2u);

		// A body that breaks the model fails the first page.
		FCapturedLogLines Log;
		// The paging object lacks its total, which is enough to make an otherwise successful
		// answer unreadable.
		Script(Running, "GET", Pattern, R"([{"status": 200, "json": {"elements": [], "paging": {"count": 0, "start": 0}}}])");
		EXPECT_EQ(QueryOffers(Running, Account.Id, "broken"), QNV_UnrecognizedResponse);
		// The line names the service and the operation but holds a placeholder where the address
		// would be, so the account id in the path stays out of the log.
		EXPECT_TRUE(Log.HasLineContaining("LogHttpSerialization: Error: Received successful response code from backend, but failed to "
										  "deserialize payload. ServiceName=[Ecommerce], OperationName=[GetOffersForZelkAccount], "
										  "Url=[<Redacted>]"))
			<< Log.Text();
		StopPlatform(Running);
	});
}

TEST(EcomOffersAgainstEmulator, RefusalsCompleteInsideTheCall)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-refusals");
		// One capture serves all the cases. That works because each case expects a different line,
		// so a match cannot come from an earlier case.
		FCapturedLogLines Log;
		struct FCase
		{
			const char* Name;
			int32_t Version;
			QNV_ZelkAccountId Account;
			const char* Namespace;
			QNV_EResult Expected;
			const char* Line;
		};
		// Each row breaks one rule and keeps the rest valid, so the result shows which check
		// refused the call. Version 2 is one past the range of 1 to 1, and an empty namespace is
		// refused where a null one is accepted.
		const FCase Cases[] = {
			{"version", 2, Account.Id, nullptr, QNV_IncompatibleVersion,
				"LogQNVEcom: Error: Incompatible QNV_Ecom_QueryOffers version specified (2), expected range (1 to 1)"},
			{"empty namespace", 1, Account.Id, "", QNV_InvalidParameters,
				"Invalid parameter QNV_Ecom_QueryOffersOptions.OverrideCatalogNamespace reason: OverrideCatalogNamespace cannot be empty"},
			{"no account", 1, nullptr, nullptr, QNV_InvalidUser,
				"Invalid parameter QNV_Ecom_QueryOffersOptions.LocalUserId reason: must be the ID for a logged in user"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			const QNV_Ecom_QueryOffersOptions Options{Case.Version, Case.Account, Case.Namespace};
			FQueryRecorder Seen;
			QNV_Ecom_QueryOffers(EcomOf(Running), &Options, &Seen, &RecordQuery);
			// Nothing ticks the platform between the call and this line, so a single recorded
			// result means that the callback ran inside the call.
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
		}
		// None of the refused calls reached the service.
		EXPECT_TRUE(LoggedRequests(Running, "/ecommerce/").empty());

		// A namespace holding "/" and "?" reaches the service as one segment.
		SeedOffers(Running, "a/b?c", NumberedOffers(1));
		EXPECT_EQ(QueryOffers(Running, Account.Id, "a/b?c"), QNV_Success);
		// "/" becomes %2F and "?" becomes %3F. Sent as they are, the first would split the path
		// and the second would begin the query string.
		EXPECT_EQ(RequestsTo(Running, OffersPath(Account.Text, "a%2Fb%3Fc")).size(), 1u);

		// Logging out empties the caches: after a new login the count is 0 until the next query.
		EXPECT_EQ(OfferCount(Running, Account.Id), 1u);
		ASSERT_TRUE(Logout(Running, Account.Recorder, Account.Id));
		// This has to log in the same account as before, since the checks below go on using
		// Account.Id.
		const std::string Username = "ecom-refusals-" + RunId() + "@example.invalid";
		ASSERT_TRUE(Login(Running, Account.Recorder, Credentials(QNV_LCT_Password, Username.c_str(), "ecom-refusals-pass")));
		ASSERT_EQ(Account.Recorder.LoginResult, QNV_Success);
		// The account is logged in again, so this 0 comes from an empty cache. Asked while logged
		// out, the count would be 0 through the account check and prove nothing.
		EXPECT_EQ(OfferCount(Running, Account.Id), 0u);
		EXPECT_EQ(QueryOffers(Running, Account.Id, "a/b?c"), QNV_Success);
		EXPECT_EQ(OfferCount(Running, Account.Id), 1u);
		StopPlatform(Running);
	});
}

// Price rules of each options version, item types and releases, as copied.
TEST(EcomOffersAgainstEmulator, CopiesFollowThePriceRulesOfEachVersion)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-copies");
		// 3000000000 is above INT32_MAX (2147483647) and 250 is below it, so the pair covers both
		// sides of the 32-bit limit.
		SeedOffers(Running, "sandbox-1", {OfferJson("big", 1, true, "3000000000"), OfferJson("small", 0, true, "250")});
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_Success);
		struct FCase
		{
			int32_t OptionsVersion;
			const char* Id;
			// The version stamped on the copied record, which differs from the version of the
			// options: options 1 yield record 2, while options 2 and 3 yield record 5.
			int32_t RecordVersion;
			QNV_EResult PriceResult;
			uint32_t OriginalPrice;
			uint64_t OriginalPrice64;
		};
		// A version 2 record carries its price in 32 bits, so "big" is reported as over the limit
		// with a price of 0, while "small" gives 250. A version 5 record fills the 64-bit price
		// and leaves the 32-bit one at 0. "BIG" checks once more that case is ignored.
		const FCase Cases[] = {
			{1, "big", 2, QNV_LimitExceeded, 0, 0},
			{2, "big", 5, QNV_Success, 0, 3000000000ull},
			{3, "BIG", 5, QNV_Success, 0, 3000000000ull},
			{1, "small", 2, QNV_Success, 250, 0},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(std::string(Case.Id) + " version " + std::to_string(Case.OptionsVersion));
			// A new capture for each case, because the deprecation note must be absent for options
			// version 3 and an earlier case's note would still be found.
			FCapturedLogLines Log;
			const QNV_Ecom_CopyOfferByIdOptions Options{Case.OptionsVersion, Account.Id, Case.Id};
			QNV_Ecom_CatalogOffer* Offer = nullptr;
			// The copy succeeds even when the price does not fit; that failure appears only in the
			// record's PriceResult.
			ASSERT_EQ(QNV_Ecom_CopyOfferById(EcomOf(Running), &Options, &Offer), QNV_Success);
			EXPECT_EQ(Offer->ApiVersion, Case.RecordVersion);
			EXPECT_EQ(Offer->PriceResult, Case.PriceResult);
			EXPECT_EQ(Offer->OriginalPrice, Case.OriginalPrice);
			EXPECT_EQ(Offer->OriginalPrice64, Case.OriginalPrice64);
			// Seeded as 150 and clamped to 100.
			EXPECT_EQ(Offer->DiscountPercentage, 100);
			EXPECT_EQ(Offer->PurchasedCount, 0u);
			// The seeded JSON names neither a limit nor an availability, so this and the checks
			// below show the defaults: -1 for no limit, and available.
			EXPECT_EQ(Offer->PurchaseLimit, -1);
			EXPECT_EQ(Offer->ExpiryTimestamp, -1);
			EXPECT_EQ(Offer->bAvailableForPurchase, 1);
			EXPECT_EQ(Log.HasLineContaining("Note: QNV_Ecom_CatalogOffer.PurchasedCount value is deprecated"), Case.OptionsVersion < 3);
			QNV_Ecom_CatalogOffer_Release(Offer);
		}

		const QNV_Ecom_GetOfferItemCountOptions Count{QNV_ECOM_GETOFFERITEMCOUNT_API_LATEST, Account.Id, "big"};
		EXPECT_EQ(QNV_Ecom_GetOfferItemCount(EcomOf(Running), &Count), 1u);
		const QNV_Ecom_CopyOfferItemByIndexOptions ItemOptions{QNV_ECOM_COPYOFFERITEMBYINDEX_API_LATEST, Account.Id, "big", 0};
		QNV_Ecom_CatalogItem* Item = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyOfferItemByIndex(EcomOf(Running), &ItemOptions, &Item), QNV_Success);
		// "subscription" is not one of the two types that have a public value of their own.
		EXPECT_EQ(Item->ItemType, QNV_EIT_Other);
		EXPECT_EQ(Item->Developer, nullptr);
		EXPECT_EQ(Item->EntitlementEndTimestamp, -1);
		QNV_Ecom_CatalogItem_Release(Item);
		// "BIG-ITEM0" finds the item seeded as "big-item0"; item ids ignore case as offer ids do.
		const QNV_Ecom_CopyItemReleaseByIndexOptions ReleaseOptions{QNV_ECOM_COPYITEMRELEASEBYINDEX_API_LATEST, Account.Id, "BIG-ITEM0", 0};
		QNV_Ecom_CatalogRelease* Release = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyItemReleaseByIndex(EcomOf(Running), &ReleaseOptions, &Release), QNV_Success);
		EXPECT_EQ(Release->CompatibleAppCount, 0u);
		ASSERT_EQ(Release->PlatformCount, 2u);
		EXPECT_STREQ(Release->Platforms[1], "Mac");
		EXPECT_EQ(Release->ReleaseNote, nullptr);
		QNV_Ecom_CatalogRelease_Release(Release);
		const QNV_Ecom_CopyItemByIdOptions Missing{QNV_ECOM_COPYITEMBYID_API_LATEST, Account.Id, "nothing"};
		EXPECT_EQ(QNV_Ecom_CopyItemById(EcomOf(Running), &Missing, &Item), QNV_NotFound);
		// Item still held the address released above, so a null here shows that the copy clears
		// its out value before it looks anything up.
		EXPECT_EQ(Item, nullptr);
		StopPlatform(Running);
	});
}

namespace
{
// ClientData is a plain vector of results here, since the throttling scenario only counts the
// answers and reads the second.
void QNV_CALL RecordRedeemResult(const QNV_Ecom_RedeemEntitlementsCallbackInfo* Info)
{
	static_cast<std::vector<QNV_EResult>*>(Info->ClientData)->push_back(Info->ResultCode);
}
} // namespace

// A retried later page reaches the application and the call goes on; the lifetime comes from the
// backend's document; a throttled call and each final outcome are counted under "EcomClient".
TEST(EcomOffersAgainstEmulator, RetriesLifetimeFromTheBackendThrottlesAndUsage)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		// Both services are reset before the platform starts, so that scripts, offers and
		// configuration from elsewhere do not leak into the counts below.
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("service/ecommerce/reset");
		// Adds two things to the configuration: retries on 503 for this client, and a limit of one
		// RedeemEntitlements call per 600 seconds, a window long enough for the second redeem
		// below to fall inside it.
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId", "ECommerceZelkId=/ecommerce"},
			RetryOn503("EComClient") + "[RateLimiter.EComClient.Redeem]\nMessageCount=1\nTimeIntervalInSeconds=600\nOperation=RedeemEntitlements\n",
			false, &MakeEcomFactory);
		EmulatorControl("service/sdkconfig/set", R"({"document": "product", "client": {"EComClient": {"EcomCachedDataTTL": "0"}}})");
		// The lifetime of 0 holds only once the document has arrived, so the wait must come before
		// the first query.
		ASSERT_TRUE(WaitForSdkConfig(Running));
		FAccount Account;
		LogIn(Running, Account, "ecom-retries");
		ClearRequestLog(Running);

		const std::string Pattern = "/ecommerce/v2/identities/{identityId}/namespaces/{namespace}/offers";
		// Two of three offers arrive first, so the request that meets the 503 is the second page
		// and not the start of the listing.
		const std::string First = "{\"elements\": [" + OfferJson("a", 0) + ", " + OfferJson("b", 0) + "], \"paging\": {\"count\": 2, \"start\": 0, \"total\": 3}}";
		const std::string Second = "{\"elements\": [" + OfferJson("c", 0) + "], \"paging\": {\"count\": 1, \"start\": 2, \"total\": 3}}";
		Script(Running, "GET", Pattern,
			"[{\"status\": 200, \"json\": " + First + "}, {\"status\": 503, \"body\": \"busy\"}, {\"status\": 200, \"json\": " + Second + "}]");
		FQueryRecorder Seen;
		EXPECT_EQ(QueryOffers(Running, Account.Id, nullptr, Seen), QNV_Success);
		// The retry notice comes before the final result, and the page that had already succeeded
		// brings no callback of its own.
		EXPECT_EQ(Seen.Results, (std::vector<QNV_EResult>{QNV_OperationWillRetry, QNV_Success}));
		EXPECT_EQ(OfferCount(Running, Account.Id), 3u);
		// The call counts once, although it took three requests and two callbacks.
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_QueryOffers", EApiUsageKind::Success), 1u);

		// A lifetime of 0 from the backend's document: every copy is stale and every query asks again.
		const QNV_Ecom_CopyOfferByIdOptions ById{QNV_ECOM_COPYOFFERBYID_API_LATEST, Account.Id, "c"};
		QNV_Ecom_CatalogOffer* Offer = nullptr;
		// A stale copy is still a full record: it is handed out together with the result and must
		// be released.
		EXPECT_EQ(QNV_Ecom_CopyOfferById(EcomOf(Running), &ById, &Offer), QNV_Ecom_CatalogOfferStale);
		ASSERT_NE(Offer, nullptr);
		QNV_Ecom_CatalogOffer_Release(Offer);
		SeedOffers(Running, "sandbox-1", NumberedOffers(1));
		ClearRequestLog(Running);
		EXPECT_EQ(QueryOffers(Running, Account.Id), QNV_Success);
		// The same namespace was listed in full a moment ago; with any lifetime above 0 this query
		// could have been answered without a request.
		EXPECT_EQ(RequestsTo(Running, OffersPath(Account.Text, "sandbox-1")).size(), 1u);

		// The second redeem within the window is throttled inside the call and sends nothing.
		const char* Ids[] = {"x"};
		const QNV_Ecom_RedeemEntitlementsOptions Redeem{QNV_ECOM_REDEEMENTITLEMENTS_API_LATEST, Account.Id, 1, Ids};
		std::vector<QNV_EResult> Redeemed;
		QNV_Ecom_RedeemEntitlements(EcomOf(Running), &Redeem, &Redeemed, &RecordRedeemResult);
		// Waits only for the first redeem to finish. What it returned is not checked, because it
		// is needed just to use up the window's single call.
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return Redeemed.size() == 1; }));
		QNV_Ecom_RedeemEntitlements(EcomOf(Running), &Redeem, &Redeemed, &RecordRedeemResult);
		// No tick since the second call, so a second entry means that the refusal was delivered
		// inside it. The assertion also guards the index below.
		ASSERT_EQ(Redeemed.size(), 2u);
		EXPECT_EQ(Redeemed[1], QNV_TooManyRequests);
		// The one request belongs to the first redeem.
		EXPECT_EQ(RequestsTo(Running, "/ecommerce/v1/identities/" + Account.Text + "/entitlements/redeem").size(), 1u);
		EXPECT_EQ(EcomUsageCount(Running, u"QNV_Ecom_RedeemEntitlements", EApiUsageKind::Throttled), 1u);
		StopPlatform(Running);
	});
}

// A request for another account's identity, sent with this account's token, is a path of another
// owner: the backend answers 403, which the game receives as QNV_AccessDenied, and nothing is cached.
TEST(EcomOffersAgainstEmulator, AnotherAccountsIdentityIsRefusedAsAccessDenied)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Owner;
		FAccount Other;
		LogIn(Running, Owner, "ecom-identity-owner");
		LogIn(Running, Other, "ecom-identity-other");
		SeedOffers(Running, "sandbox-1", NumberedOffers(3));
		// The other account's requests go out with the owner's token from here on.
		const FAuthClient* Auth = dynamic_cast<const FAuthClient*>(Running.Platform->GetAuth().Get());
		ASSERT_NE(Auth, nullptr);
		const TStrongPtr<FTrackedUserAuth> Record = Auth->GetTracker()->GetUserAuth(Other.Id);
		ASSERT_TRUE(Record);
		const std::string OwnersToken = CopyToken(Running, Owner.Id).Access;
		// Only the token is replaced; the record still belongs to Other. The next request
		// therefore names Other in its path and carries Owner's token.
		Record->Token.AccessToken = Utf8ToFString(OwnersToken.c_str());
		ClearRequestLog(Running);
		EXPECT_EQ(QueryOffers(Running, Other.Id), QNV_AccessDenied);
		// A single request also shows that the 403 was not retried.
		ASSERT_EQ(RequestsTo(Running, OffersPath(Other.Text, "sandbox-1")).size(), 1u);
		// Three offers were seeded for this namespace, so 0 means that the refused listing left
		// nothing behind.
		EXPECT_EQ(OfferCount(Running, Other.Id), 0u);
		StopPlatform(Running);
	});
}
