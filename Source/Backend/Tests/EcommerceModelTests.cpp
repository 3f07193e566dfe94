// The commerce service's answers: each reader over its fixture and the variants that must read or
// fail (required members, the caseless enumerations, null against another kind).
#include "Backend/EcommerceOperations.h"
#include "ModelFixtures.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace Zelk::Farlink;
using namespace Zelk::Farlink::Ecommerce::Schema;
using namespace ModelFixtures;

namespace
{
// Reads the commerce service's JSON answers into their models and checks which edits of the sent
// text still read. Each test gives RunReaderTable a fixture's name, a reader and rows: a label, a
// text, its replacement, whether the read succeeds and, in some, a check of the model.
// ReadModelUtf8 is the reader for all three tests; it copies the bytes into an array and returns
// the verdict of ReadBackendModel unchanged.
template <typename TModel>
bool ReadModelUtf8(const char* Bytes, int32 Length, TModel& Out)
{
	TArray<uint8> Body;
	Body.Append(reinterpret_cast<const uint8*>(Bytes), Length);
	return ReadBackendModel(Body, Out);
}
} // namespace

// Replacements that rename a key to "unused" take a member away and keep the JSON well formed: the
// opening bracket stays, so the rest of the array or object still has its partner.
TEST(EcommerceOfferListReader, Table)
{
	// An optional member may be null or absent, but another kind fails the whole read: priceInfo
	// as null is unset, as "free" it is an error. A price of 3000000000 must survive, so it needs
	// more than 32 bits; cut to an int32 it would be -1294967296. After an item type outside the
	// list, the model is expected to hold no elements.
	RunReaderTable<FCatalogOfferListModel>("ecommerce-offers.json", &ReadModelUtf8<FCatalogOfferListModel>,
		{
			{"as sent", "", "", true,
				[](const FCatalogOfferListModel& List) {
					// Stops this check before Elements[0] is touched if the list is empty.
					ASSERT_EQ(List.Elements.Num(), 1);
					EXPECT_EQ(List.Total, 1);
					const FCatalogOfferModel& Offer = List.Elements[0].Offer;
					EXPECT_EQ(Utf8Of(Offer.Id), "offer-1");
					// Get gives false from a value that is set, which is not the same as the unset
					// members below.
					EXPECT_FALSE(Offer.AvailableForPurchase.Get());
					EXPECT_FALSE(Offer.KeyImages.HasValue());
					EXPECT_FALSE(Offer.LongDescription.HasValue());
					ASSERT_TRUE(Offer.PriceInfo.HasValue());
					// The original price is required and read directly; the discount price is
					// optional and goes through Get.
					EXPECT_EQ(Offer.PriceInfo.Get().OriginalPrice, 1000);
					EXPECT_EQ(Offer.PriceInfo.Get().DiscountPrice.Get(), 900);
					EXPECT_EQ(Offer.PurchaseLimit.Get(), 3);
					EXPECT_FALSE(Offer.EffectiveDate.HasValue());
					const FCatalogItemModel& Item = List.Elements[0].Items[0];
					EXPECT_EQ(Item.ItemType.Get(), ECatalogItemType::Durable);
					EXPECT_FALSE(Item.EntitlementEndDate.HasValue());
					ASSERT_EQ(Item.KeyImages.Get().Num(), 1);
					EXPECT_EQ(Item.KeyImages.Get()[0].Width, 32);
					ASSERT_EQ(Item.ReleaseInfo.Get().Num(), 1);
					EXPECT_EQ(Item.ReleaseInfo.Get()[0].CompatibleApps.Num(), 2);
					EXPECT_FALSE(Item.ReleaseInfo.Get()[0].VersionTitle.HasValue());
				}},
			{"priceInfo null", R"("priceInfo": {)", R"("priceInfo": null, "unused": {)", true,
				[](const FCatalogOfferListModel& List) { EXPECT_FALSE(List.Elements[0].Offer.PriceInfo.HasValue()); }},
			{"priceInfo a text", R"("priceInfo": {)", R"("priceInfo": "free", "unused": {)", false},
			{"originalPrice absent", R"("originalPrice": 1000, )", "", false},
			{"originalPrice beyond 32 bits", R"("originalPrice": 1000)", R"("originalPrice": 3000000000)", true,
				[](const FCatalogOfferListModel& List) { EXPECT_EQ(List.Elements[0].Offer.PriceInfo.Get().OriginalPrice, 3000000000LL); }},
			{"item type in lower case", R"("DURABLE")", R"("consumable")", true,
				[](const FCatalogOfferListModel& List) { EXPECT_EQ(List.Elements[0].Items[0].ItemType.Get(), ECatalogItemType::Consumable); }},
			{"item type outside the list", R"("DURABLE")", R"("BUNDLE")", false,
				[](const FCatalogOfferListModel& List) { EXPECT_EQ(List.Elements.Num(), 0); }},
			{"keyImages a number", R"("keyImages": null)", R"("keyImages": 5)", false},
			{"releaseInfo absent", R"("releaseInfo": [)", R"("unused": [)", true,
				[](const FCatalogOfferListModel& List) { EXPECT_FALSE(List.Elements[0].Items[0].ReleaseInfo.HasValue()); }},
			{"releaseInfo an object", R"("releaseInfo": [)", R"("releaseInfo": {"x": 1}, "unused": [)", false},
			{"platform absent", R"("platform": ["Linux"], )", "", false},
			{"title a number", R"("title": "Bundle")", R"("title": 7)", false},
			{"paging without total", R"(, "total": 1)", "", false},
			{"paging absent", R"(,
  "paging": {"count": 100, "start": 0, "total": 1})", "", false},
			{"items absent", R"("items": [)", R"("unused": [)", false},
			{"an element that is not an object", R"("elements": [)", R"("elements": [5, )", false},
			{"expiry not a date", R"("2030-01-02T03:04:05.000Z")", R"("tomorrow")", false},
			{"a root array", Whole, "[]", false},
		});
}

// The root is an array, read straight into a TArray: an empty one is a valid answer, an object is
// not.
TEST(EcommerceEntitlementReader, Table)
{
	// Kinds are not converted freely: redeemed takes the number 1 as true but refuses the text
	// "yes", and an id given as a number fails.
	RunReaderTable<TArray<FEntitlementModel>>("ecommerce-entitlements.json", &ReadModelUtf8<TArray<FEntitlementModel>>,
		{
			{"as sent", "", "", true,
				[](const TArray<FEntitlementModel>& List) {
					ASSERT_EQ(List.Num(), 1);
					EXPECT_EQ(Utf8Of(List[0].Id), "ent-1");
					EXPECT_EQ(List[0].EntitlementType.Get(), EEntitlementType::InGameItem);
					EXPECT_TRUE(List[0].Redeemed.Get());
					EXPECT_FALSE(List[0].RedeemedAt.HasValue());
					EXPECT_EQ(List[0].UseCount.Get(), 2);
				}},
			{"type in lower case", R"("INGAMEITEM")", R"("ingameitem")", true},
			{"type outside the list", R"("INGAMEITEM")", R"("BUNDLE")", false},
			{"redeemed a number", R"("redeemed": true)", R"("redeemed": 1)", true,
				[](const TArray<FEntitlementModel>& List) { EXPECT_TRUE(List[0].Redeemed.Get()); }},
			{"redeemed a text", R"("redeemed": true)", R"("redeemed": "yes")", false},
			{"id a number", R"("id": "ent-1")", R"("id": 1)", false},
			{"namespace absent", R"("namespace": "ns",)", "", false},
			{"an empty array", Whole, "[]", true},
			{"an object root", Whole, "{}", false},
			{"an element that is not an object", Whole, "[null]", false},
		});
}

// The list of ids is required but may be empty: "[]" reads, null does not, and a single id that is
// a number fails the whole answer.
TEST(EcommerceRedeemReader, Table)
{
	RunReaderTable<FRedeemEntitlementsModel>("ecommerce-redeem.json", &ReadModelUtf8<FRedeemEntitlementsModel>,
		{
			{"as sent", "", "", true,
				[](const FRedeemEntitlementsModel& Model) {
					EXPECT_EQ(Utf8Of(Model.SandboxId), "sandbox");
					ASSERT_EQ(Model.RedeemedEntitlementIds.Num(), 2);
					// The ids keep the order in which they were sent, "b" before "a"; sorting them
					// would fail here.
					EXPECT_EQ(Utf8Of(Model.RedeemedEntitlementIds[0]), "b");
				}},
			{"no ids redeemed", R"(["b", "a"])", "[]", true},
			{"sandbox absent", R"("sandboxId": "sandbox", )", "", false},
			{"ids null", R"(["b", "a"])", "null", false},
			{"an id that is a number", R"(["b", "a"])", R"(["b", 1])", false},
		});
}
