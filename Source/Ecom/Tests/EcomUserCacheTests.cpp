// The per-account commerce cache on a clock the test moves: freshness, merging pages, the bounded
// eviction, and the removals that keep the name index and the shared items consistent.
#include "CapturedLogLines.h"
#include "Ecom/EcomUserCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Times are ticks of 100 ns, 10,000,000 to a second. Start is a fixed moment, so the ages in these
// tests are exact and don't depend on the system clock.
constexpr int64 Second = 10'000'000;
constexpr int64 Start = 638'000'000'000'000'000;

// Restores the process-wide settings that a test changes.
class FEcomSettingsScope
{
public:
	// The member initializers at the end of the class run before this body, so the former values
	// are saved before the new ones are set.
	FEcomSettingsScope(float TTL, int32 MaxCount)
	{
		SetEcomCachedDataTTL(TTL);
		SetEcomCachedDataMaxCount(MaxCount);
	}
	~FEcomSettingsScope()
	{
		SetEcomCachedDataTTL(SavedTTL);
		SetEcomCachedDataMaxCount(SavedMax);
	}

private:
	float SavedTTL = GetEcomCachedDataTTL();
	int32 SavedMax = GetEcomCachedDataMaxCount();
};

// Sets only id, name and fetch time. Redeemed stays unset, which the overwrite test relies on.
FEcomEntitlementRecord Entitlement(const char16_t* Id, const char16_t* Name, int64 FetchedAt = Start)
{
	FEcomEntitlementRecord Record;
	Record.Entitlement.Id = FString(Id);
	Record.Entitlement.EntitlementName = FString(Name);
	Record.FetchedAtTicks = FetchedAt;
	return Record;
}

FEcomOfferRecord Offer(const char16_t* Id, std::vector<const char16_t*> ItemIds, int64 FetchedAt = Start)
{
	FEcomOfferRecord Record;
	Record.Offer.Id = FString(Id);
	for (const char16_t* ItemId : ItemIds)
	{
		Record.ItemIds.Add(FString(ItemId));
	}
	Record.FetchedAtTicks = FetchedAt;
	return Record;
}

FEcomItemRecord Item(const char16_t* Id, const char16_t* Title = u"")
{
	FEcomItemRecord Record;
	Record.Item.Id = FString(Id);
	Record.Item.Title = FString(Title);
	Record.FetchedAtTicks = Start;
	return Record;
}

// Each id is followed by a space, so a and b give "a b " and an empty list gives "". The cast
// keeps one char per unit, which is enough for the ASCII ids used here.
std::string Ids(const TArray<FString>& List)
{
	std::string Text;
	for (const FString& Id : List)
	{
		for (const TCHAR* Unit = *Id; *Unit; ++Unit)
		{
			Text += static_cast<char>(*Unit);
		}
		Text += ' ';
	}
	return Text;
}

std::string NameEntry(const FEcomUserCache& Cache, const char16_t* Name)
{
	const TArray<FString>* Entry = Cache.EntitlementIdsByName.Find(FString(Name));
	return Entry ? Ids(*Entry) : std::string("<none>");
}

// Offers O<First>.. of Count, all fetched at FetchedAt.
TArray<FEcomOfferRecord> OfferPage(int32 First, int32 Count, int64 FetchedAt = Start)
{
	TArray<FEcomOfferRecord> Page;
	for (int32 Index = First; Index < First + Count; ++Index)
	{
		const std::string Digits = std::to_string(Index);
		const std::u16string Id = u"O" + std::u16string(Digits.begin(), Digits.end());
		Page.Add(Offer(Id.c_str(), {}, FetchedAt));
	}
	return Page;
}
} // namespace

TEST(EcomFreshness, ARecordIsFreshStrictlyBeforeItsLifetimeEnds)
{
	struct FCase
	{
		float TTL;
		int64 Age;
		bool bFresh;
	};
	// 60 seconds are 600,000,000 ticks: an age of 599,999,999 is fresh and 600,000,000 is not. A
	// lifetime of 0 or less makes even a record of age 0 stale. 1e9 seconds are 10^16 ticks, so
	// the lifetime needs 64 bits.
	const FCase Cases[] = {
		{60.0f, 0, true},
		{60.0f, 60 * Second - 1, true},
		{60.0f, 60 * Second, false},
		{0.0f, 0, false},
		// The lifetime is rounded to the nearest tick: 1.7 ticks live 2, 1.2 ticks live 1.
		{1.7e-7f, 1, true},
		{1.7e-7f, 2, false},
		{1.2e-7f, 0, true},
		{1.2e-7f, 1, false},
		{1e9f, 1'000'000 * Second, true},
		{-1.0f, 0, false},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "TTL " << Case.TTL << " age " << Case.Age);
		FEcomSettingsScope Settings(Case.TTL, 200);
		EXPECT_EQ(IsEcomRecordFresh(Start, Start + Case.Age), Case.bFresh);
	}
}

TEST(EcomFreshness, SettingsAreProcessWideAndTheCountNeverNegative)
{
	FEcomSettingsScope Settings(60.0f, 200);
	SetEcomCachedDataMaxCount(-5);
	EXPECT_EQ(GetEcomCachedDataMaxCount(), 0);
	SetEcomCachedDataTTL(5.0f);
	// Freshness follows the lifetime in force when it is asked for, not an expiry fixed when the
	// record was stored, so lowering 60 to 5 seconds affects records already held.
	EXPECT_FALSE(IsEcomRecordFresh(Start, Start + 5 * Second));
}

TEST(EcomFreshness, UnixTimestampsTruncateAndUnsetIsMinusOne)
{
	const int64 Epoch = 621'355'968'000'000'000;
	EXPECT_EQ(ToEcomUnixTimestamp(TMaybe<int64>()), -1);
	EXPECT_EQ(ToEcomUnixTimestamp(TMaybe<int64>(Epoch)), 0);
	EXPECT_EQ(ToEcomUnixTimestamp(TMaybe<int64>(Epoch + 3 * Second + Second - 1)), 3);
	// Half a second before the epoch is -5,000,000 ticks, and the division truncates towards zero.
	// Rounding down would give -1, the value that means unset.
	EXPECT_EQ(ToEcomUnixTimestamp(TMaybe<int64>(Epoch - Second / 2)), 0);
}

TEST(EcomCacheMerge, ACachedRecordIsOverwrittenInPlaceAndLookupsIgnoreCase)
{
	FEcomUserCache Cache;
	TArray<FEcomEntitlementRecord> First;
	First.Add(Entitlement(u"a", u"Sword"));
	First.Add(Entitlement(u"b", u"Shield"));
	First[0].Entitlement.Redeemed = true;
	Cache.MergeEntitlementPage(std::move(First));

	TArray<FEcomEntitlementRecord> Second;
	Second.Add(Entitlement(u"A", u"SWORD"));
	Cache.MergeEntitlementPage(std::move(Second));

	// Id "A" matches "a", and the overwritten record keeps both its place and its first spelling.
	// The name index likewise holds "a" once, with no second entry for "A".
	EXPECT_EQ(Ids(Cache.Entitlements.GetIds()), "a b ");
	ASSERT_NE(Cache.Entitlements.Find(FString(u"a")), nullptr);
	// An optional member the new record lacks becomes unset.
	EXPECT_FALSE(Cache.Entitlements.Find(FString(u"a"))->Entitlement.Redeemed.HasValue());
	EXPECT_EQ(NameEntry(Cache, u"sword"), "a ");
}

TEST(EcomCacheMerge, AnEntitlementTheBackendRenamedLeavesItsFormerNameEntry)
{
	FEcomUserCache Cache;
	TArray<FEcomEntitlementRecord> First;
	First.Add(Entitlement(u"x", u"Sword"));
	Cache.MergeEntitlementPage(std::move(First));
	TArray<FEcomEntitlementRecord> Second;
	Second.Add(Entitlement(u"x", u"Axe"));
	Cache.MergeEntitlementPage(std::move(Second));
	// The index is keyed by a name that can change, so a merge has to take x out of the old name's
	// entry as well as file it under the new one; otherwise Sword would still lead to it.
	EXPECT_EQ(NameEntry(Cache, u"Sword"), "<none>");
	EXPECT_EQ(NameEntry(Cache, u"Axe"), "x ");
}

TEST(EcomCacheMerge, ItemsSharedByOffersAreStoredOnceAndLaterCopiesWin)
{
	FEcomUserCache Cache;
	TArray<FEcomOfferRecord> Offers;
	Offers.Add(Offer(u"A", {u"i1", u"shared"}));
	Offers.Add(Offer(u"B", {u"SHARED"}));
	TArray<FEcomItemRecord> Items;
	Items.Add(Item(u"i1"));
	Items.Add(Item(u"shared", u"first"));
	Items.Add(Item(u"Shared", u"second"));
	// The three spellings are one item: the list keeps the first spelling, while the title comes
	// from the last copy.
	Cache.MergeOfferPage(std::move(Offers), std::move(Items));

	EXPECT_EQ(Ids(Cache.Items.GetIds()), "i1 shared ");
	EXPECT_EQ(Cache.Items.Find(FString(u"SHARED"))->Item.Title, FString(u"second"));
}

TEST(EcomCacheMerge, AnOfferMergedWithoutAnItemDropsTheItemNoOfferListsAnyMore)
{
	FEcomUserCache Cache;
	TArray<FEcomOfferRecord> Offers;
	Offers.Add(Offer(u"A", {u"gone", u"kept"}));
	Offers.Add(Offer(u"B", {u"kept"}));
	TArray<FEcomItemRecord> Items;
	Items.Add(Item(u"gone"));
	Items.Add(Item(u"kept"));
	Cache.MergeOfferPage(std::move(Offers), std::move(Items));

	TArray<FEcomOfferRecord> Again;
	Again.Add(Offer(u"A", {}));
	// A's new record lists no items, so "gone" loses its last offer and must leave, while B still
	// lists "kept". The merge therefore has to consider the item ids of the record it replaces.
	Cache.MergeOfferPage(std::move(Again), TArray<FEcomItemRecord>());
	EXPECT_EQ(Ids(Cache.Items.GetIds()), "kept ");
}

// Removing an offer takes only the items no remaining offer lists; removing an entitlement takes
// only its own id from its name's entry.
TEST(EcomCacheRemoval, SharedItemsAndSiblingEntitlementsSurviveARemoval)
{
	FEcomUserCache Cache;
	TArray<FEcomOfferRecord> Offers;
	Offers.Add(Offer(u"A", {u"own", u"shared"}));
	Offers.Add(Offer(u"B", {u"shared"}));
	TArray<FEcomItemRecord> Items;
	Items.Add(Item(u"own"));
	Items.Add(Item(u"shared"));
	Cache.MergeOfferPage(std::move(Offers), std::move(Items));
	TArray<FEcomEntitlementRecord> Entitlements;
	Entitlements.Add(Entitlement(u"X", u"Sword"));
	Entitlements.Add(Entitlement(u"Y", u"Sword"));
	Cache.MergeEntitlementPage(std::move(Entitlements));

	// Removal ignores case, so "a" removes A. "own" was listed by A alone and goes with it;
	// "shared" stays because of B.
	Cache.RemoveCachedOffer(FString(u"a"));
	Cache.RemoveCachedEntitlement(FString(u"x"));

	EXPECT_EQ(Ids(Cache.Offers.GetIds()), "B ");
	EXPECT_EQ(Ids(Cache.Items.GetIds()), "shared ");
	EXPECT_EQ(NameEntry(Cache, u"Sword"), "Y ");

	// Y was the last id under Sword, so the name's entry goes too instead of staying empty.
	Cache.RemoveCachedEntitlement(FString(u"Y"));
	EXPECT_EQ(NameEntry(Cache, u"Sword"), "<none>");
}

TEST(EcomCacheRemoval, AnIdWithoutARecordIsLoggedAsCorruptAndDropped)
{
	FCapturedLogLines Log;
	FEcomUserCache Cache;
	Cache.RemoveCachedOffer(FString(u"missing"));
	Cache.RemoveCachedEntitlement(FString(u"missing"));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVEcom: Error: Offer cache is corrupt."));
	EXPECT_TRUE(Log.HasLineContaining("LogQNVEcom: Error: Entitlement cache is corrupt."));
}

// Each row: cached offers (all fresh but those listed stale), a page of Incoming after Received
// earlier records, and the ids left after the eviction.
TEST(EcomCacheEviction, ThePageMakesRoomStaleFirstThenOldest)
{
	struct FCase
	{
		const char* Name;
		int32 Max;
		int32 Cached;
		std::vector<int32> StaleIndexes;
		int32 Received;
		int32 Incoming;
		std::string Left;
	};
	// The rows follow one rule: before a page of n, at most max(Received, Max - n) offers stay,
	// stale ones going first and then the oldest. Max 4, Received 3, n 2 leaves max(3, 2) = 3; Max
	// 6, Received 2, n 2 leaves max(2, 4) = 4. An empty page is the exception and evicts nothing,
	// even with 5 held at Max 3.
	const FCase Cases[] = {
		{"empty page evicts nothing", 3, 5, {}, 0, 0, "O0 O1 O2 O3 O4 "},
		{"first page at the bound empties", 3, 2, {}, 0, 3, ""},
		{"first page below the bound keeps Max-n, oldest go", 4, 4, {}, 0, 2, "O2 O3 "},
		{"stale go before older fresh ones", 4, 4, {3}, 0, 2, "O1 O2 "},
		{"stale newest goes first", 3, 3, {2}, 0, 1, "O0 O1 "},
		{"later page keeps the call's own records", 4, 4, {}, 3, 2, "O1 O2 O3 "},
		{"later page keeps Max-n when above received", 6, 6, {}, 2, 2, "O2 O3 O4 O5 "},
		{"nothing goes under the bound", 10, 3, {}, 0, 2, "O0 O1 O2 "},
		{"max zero, later page keeps received", 0, 3, {}, 1, 1, "O2 "},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FEcomSettingsScope Settings(60.0f, Case.Max);
		FEcomUserCache Cache;
		TArray<FEcomOfferRecord> Page = OfferPage(0, Case.Cached);
		for (int32 Stale : Case.StaleIndexes)
		{
			// The eviction below runs at Start + 1 second, so these are 62 seconds old against a
			// lifetime of 60, and the others 1 second old.
			Page[Stale].FetchedAtTicks = Start - 61 * Second;
		}
		Cache.MergeOfferPage(std::move(Page), TArray<FEcomItemRecord>());
		Cache.EvictOffersForPage(Case.Received, Case.Incoming, Case.Max, Start + Second);
		EXPECT_EQ(Ids(Cache.Offers.GetIds()), Case.Left);
	}
}

TEST(EcomCacheEviction, APageOf250AtMax200)
{
	FEcomSettingsScope Settings(60.0f, 200);
	// As the first page: emptied, then all 250 held.
	{
		FEcomUserCache Cache;
		Cache.MergeOfferPage(OfferPage(1000, 150), TArray<FEcomItemRecord>());
		// The page of 250 exceeds the bound by itself, so no older offer is kept. The merge
		// enforces no limit of its own and takes the page whole, leaving 250 at Max 200.
		Cache.EvictOffersForPage(0, 250, 200, Start);
		EXPECT_EQ(Cache.Offers.Num(), 0);
		Cache.MergeOfferPage(OfferPage(0, 250), TArray<FEcomItemRecord>());
		EXPECT_EQ(Cache.Offers.Num(), 250);
	}
	// As a later page after 100 of the same call: stale older offers, then the oldest go until
	// 100 remain.
	{
		FEcomUserCache Cache;
		Cache.MergeOfferPage(OfferPage(1000, 50, Start - 120 * Second), TArray<FEcomItemRecord>());
		Cache.MergeOfferPage(OfferPage(0, 100), TArray<FEcomItemRecord>());
		// 200 - 250 is negative, so Received sets the target of 100. Of the 150 held, the 50 from
		// 120 seconds ago are stale and go, which leaves O0 to O99.
		Cache.EvictOffersForPage(100, 250, 200, Start);
		EXPECT_EQ(Cache.Offers.Num(), 100);
		EXPECT_EQ(Cache.Offers.GetIds()[0], FString(u"O0"));
		Cache.MergeOfferPage(OfferPage(100, 250), TArray<FEcomItemRecord>());
		// One call may go beyond the bound: holding to 200 would drop records that the same call
		// has just received.
		EXPECT_EQ(Cache.Offers.Num(), 350);
	}
}

TEST(EcomCacheEviction, EvictionKeepsTheNameIndexAndItemsConsistent)
{
	FEcomSettingsScope Settings(60.0f, 2);
	FEcomUserCache Cache;
	TArray<FEcomEntitlementRecord> Entitlements;
	Entitlements.Add(Entitlement(u"X", u"Sword"));
	Entitlements.Add(Entitlement(u"Y", u"Sword"));
	Cache.MergeEntitlementPage(std::move(Entitlements));
	// Evicting the oldest, X, leaves Y findable by its name.
	Cache.EvictEntitlementsForPage(0, 1, 2, Start);
	// 2 - 1 leaves room for one, so X goes. Its id must also leave the Sword entry, which both
	// entitlements share.
	EXPECT_EQ(Ids(Cache.Entitlements.GetIds()), "Y ");
	EXPECT_EQ(NameEntry(Cache, u"SWORD"), "Y ");
	// A mass eviction leaves no name pointing at a removed entitlement.
	Cache.EvictEntitlementsForPage(0, 2, 2, Start);
	EXPECT_EQ(Cache.Entitlements.Num(), 0);
	EXPECT_EQ(NameEntry(Cache, u"Sword"), "<none>");

	TArray<FEcomOfferRecord> Offers;
	Offers.Add(Offer(u"A", {u"shared"}));
	Offers.Add(Offer(u"B", {u"shared", u"b"}));
	TArray<FEcomItemRecord> Items;
	Items.Add(Item(u"shared"));
	Items.Add(Item(u"b"));
	Cache.MergeOfferPage(std::move(Offers), std::move(Items));
	// A goes, but its only item is listed by B too, so both items stay; the next eviction removes
	// B, the last offer listing either.
	Cache.EvictOffersForPage(0, 1, 2, Start);
	EXPECT_EQ(Ids(Cache.Offers.GetIds()), "B ");
	EXPECT_EQ(Ids(Cache.Items.GetIds()), "shared b ");
	Cache.EvictOffersForPage(0, 2, 2, Start);
	EXPECT_EQ(Cache.Items.Num(), 0);
}
