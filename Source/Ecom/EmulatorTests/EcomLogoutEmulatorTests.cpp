// A commerce answer that arrives after its account logged out belongs to no one logged in: the call
// ends with QNV_InvalidUser, and nothing of the answer reaches the account's cache, also when the
// account has logged in again by then. One scenario per child process.
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"

#include <functional>
#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{


std::string HeldEntitlementJson(const std::string& Id)
{
	return "{\"id\": \"" + Id + "\", \"entitlementName\": \"Coin\", \"catalogItemId\": \"item-" + Id + "\", \"namespace\": \"sandbox-1\"}";
}

std::string HeldOfferJson(const std::string& Id)
{
	return "{\"id\": \"" + Id + "\", \"namespace\": \"sandbox-1\", \"title\": \"t\", \"description\": \"d\", \"items\": [], "
		   "\"priceInfo\": {\"currencyCode\": \"EUR\", \"originalPrice\": 100}}";
}

} // namespace

// Each row starts one call whose answer the emulator holds back, then the account logs out and in
// again before the answer arrives. The reproduction: a listing of three entitlements answered after
// a new login counted 3 with no query made.
TEST(EcomLogoutAgainstEmulator, AnAnswerAfterTheLogoutEndsAsInvalidUserAndChangesNoCache)
{
	EXPECT_SCENARIO([] {
		struct FRow
		{
			const char* Name;
			const char* Verb;
			std::string Route;
			std::string HeldAnswer;
			std::function<void(const FEmulatorPlatform&, const FAccount&, FEcomResults&)> Start;
			// What the account's cache shows afterwards: all of it is expected to be 0.
			std::function<uint32_t(const FEmulatorPlatform&, const FAccount&)> Cached;
		};
		const std::string Three = "[" + HeldEntitlementJson("a") + ", " + HeldEntitlementJson("b") + ", " + HeldEntitlementJson("c") + "]";
		const FRow Rows[] = {
			{"entitlements", "GET", "/ecommerce/v1/identities/{identityId}/entitlements", Three,
				[](const FEmulatorPlatform& Running, const FAccount& Account, FEcomResults& Results) {
					const QNV_Ecom_QueryEntitlementsOptions Options{QNV_ECOM_QUERYENTITLEMENTS_API_LATEST, Account.Id, nullptr, 0, 0};
					QNV_Ecom_QueryEntitlements(EcomOf(Running), &Options, &Results, &RecordEcomResult<QNV_Ecom_QueryEntitlementsCallbackInfo>);
				},
				&CachedEntitlementCount},
			{"offers", "GET", "/ecommerce/v2/identities/{identityId}/namespaces/{namespace}/offers",
				"{\"elements\": [" + HeldOfferJson("o1") + ", " + HeldOfferJson("o2") + "], \"paging\": {\"start\": 0, \"count\": 2, \"total\": 2}}",
				[](const FEmulatorPlatform& Running, const FAccount& Account, FEcomResults& Results) {
					const QNV_Ecom_QueryOffersOptions Options{QNV_ECOM_QUERYOFFERS_API_LATEST, Account.Id, nullptr};
					QNV_Ecom_QueryOffers(EcomOf(Running), &Options, &Results, &RecordEcomResult<QNV_Ecom_QueryOffersCallbackInfo>);
				},
				[](const FEmulatorPlatform& Running, const FAccount& Account) {
					const QNV_Ecom_GetOfferCountOptions Options{QNV_ECOM_GETOFFERCOUNT_API_LATEST, Account.Id};
					return QNV_Ecom_GetOfferCount(EcomOf(Running), &Options);
				}},
			{"redeem", "PUT", "/ecommerce/v1/identities/{identityId}/entitlements/redeem",
				R"({"sandboxId": "sandbox-1", "redeemedEntitlementIds": ["a"]})",
				[](const FEmulatorPlatform& Running, const FAccount& Account, FEcomResults& Results) {
					const char* Ids[] = {"a"};
					const QNV_Ecom_RedeemEntitlementsOptions Options{QNV_ECOM_REDEEMENTITLEMENTS_API_LATEST, Account.Id, 1, Ids};
					QNV_Ecom_RedeemEntitlements(EcomOf(Running), &Options, &Results, &RecordEcomResult<QNV_Ecom_RedeemEntitlementsCallbackInfo>);
				},
				[](const FEmulatorPlatform& Running, const FAccount& Account) {
					const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions Options{
						QNV_ECOM_GETLASTREDEEMEDENTITLEMENTSCOUNT_API_LATEST, Account.Id};
					return QNV_Ecom_GetLastRedeemedEntitlementsCount(EcomOf(Running), &Options);
				}},
		};
		FEmulatorPlatform Running = StartEcomPlatform();
		FCapturedLogLines Log;
		for (const FRow& Row : Rows)
		{
			SCOPED_TRACE(Row.Name);
			const std::string Name = std::string("ecom-logout-") + Row.Name;
			FAccount Account;
			LogIn(Running, Account, Name);
			// Held back long enough for a logout and a login; a cancelled request does not wait. (The
			// log's reset forgets scripts too: it goes first.)
			ClearRequestLog(Running);
			Script(Running, Row.Verb, Row.Route, "[{\"status\": 200, \"delay\": 2.0, \"json\": " + Row.HeldAnswer + "}]");
			FEcomResults Results;
			Row.Start(Running, Account, Results);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !LoggedRequests(Running, "/ecommerce").empty(); }));
			ASSERT_TRUE(Logout(Running, Account.Recorder, Account.Id));
			LogInAgain(Running, Account, Name);
			ASSERT_TRUE(TickUntil(Running.Handle, [&] { return IsFinalEcomResult(Results); }));
			EXPECT_EQ(Results, FEcomResults{QNV_InvalidUser});
			EXPECT_EQ(Row.Cached(Running, Account), 0u);
			EXPECT_EQ(LoggedRequests(Running, "/ecommerce").size(), 1u) << "the new login asked nothing";
			ASSERT_TRUE(Logout(Running, Account.Recorder, Account.Id));
		}
		EXPECT_TRUE(Log.HasLineContaining("QNV_Ecom_QueryEntitlements: the account logged out before the answer arrived")) << Log.Text();
		StopPlatform(Running);
	});
}
