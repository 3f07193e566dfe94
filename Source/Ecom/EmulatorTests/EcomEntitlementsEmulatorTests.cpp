// Entitlements end to end through the C interface against the emulator: full listings page by
// page, queries by name, the refusals inside the call, redemption and the last redeemed ids. One
// scenario per child process.
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"

#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{
// Drives entitlement queries and redemptions against an emulated backend and checks the result
// codes, the text of the requests, the cached records and the log lines. A scenario starts a
// platform, logs an account in and seeds or scripts the backend. Its helpers then make one
// asynchronous call and tick the platform until the callback has given a final result. Callbacks
// find their recorder through ClientData, so the recorder must live until the call has ended.
// Steps of a scenario build on each other: the cache, the last redeemed ids and the request log
// carry over, so the order of the steps matters.
template <typename TInfo>
struct TRecorder
{
	// Keeps every code in order of arrival, because a call may report QNV_OperationWillRetry
	// before its final result. Comparing the whole vector with a single code also proves that the
	// callback came exactly once.
	std::vector<QNV_EResult> Results;
	// Holds the count of the latest callback. Only RecordRedeem writes it, so it stays 0 for
	// queries.
	uint32_t RedeemedCount = 0;
	// The emptiness check goes first because back() on an empty vector is undefined.
	bool IsDone() const { return !Results.empty() && Results.back() != QNV_OperationWillRetry; }
};
using FEntitlementQueryRecorder = TRecorder<QNV_Ecom_QueryEntitlementsCallbackInfo>;
using FRedeemRecorder = TRecorder<QNV_Ecom_RedeemEntitlementsCallbackInfo>;

void QNV_CALL RecordEntitlementQuery(const QNV_Ecom_QueryEntitlementsCallbackInfo* Info)
{
	// The cast holds only while this callback is passed together with a FEntitlementQueryRecorder
	// as ClientData; the compiler cannot check the pair.
	static_cast<FEntitlementQueryRecorder*>(Info->ClientData)->Results.push_back(Info->ResultCode);
}

void QNV_CALL RecordRedeem(const QNV_Ecom_RedeemEntitlementsCallbackInfo* Info)
{
	FRedeemRecorder& Seen = *static_cast<FRedeemRecorder*>(Info->ClientData);
	Seen.Results.push_back(Info->ResultCode);
	// Taken on failures too, which lets the tests check that a refused redeem reports 0.
	Seen.RedeemedCount = Info->RedeemedEntitlementIdsCount;
}

// An entitlement of the platform's sandbox unless Sandbox names another.
std::string EntitlementJson(const std::string& Id, const std::string& Name, bool bRedeemed = false, const std::string& Sandbox = "sandbox-1")
{
	// The text is joined without escaping, so ids and names must not contain quotes or
	// backslashes. The catalog item id is derived from the id: "e229" gives "item-e229".
	return "{\"id\": \"" + Id + "\", \"entitlementName\": \"" + Name + "\", \"catalogItemId\": \"item-" + Id + "\", \"namespace\": \""
		+ Sandbox + "\", \"entitlementType\": \"ingameitem\", \"redeemed\": " + (bRedeemed ? "true" : "false") + "}";
}

// The tests count on a seed taking the place of the account's earlier one: after 230 entries, a
// seed of 100 is expected to list in two requests, not three.
void SeedEntitlements(const FEmulatorPlatform& Running, const FAccount& Account, const std::vector<std::string>& Entries)
{
	std::string List;
	for (const std::string& Entry : Entries)
	{
		// The separator is chosen before the entry is appended, so the first entry gets none, and
		// no entries at all give an empty JSON array.
		List += (List.empty() ? "" : ", ") + Entry;
	}
	ServiceCall(Running, "ecommerce/seed-entitlements", "{\"accountId\": \"" + Account.Text + "\", \"entitlements\": [" + List + "]}");
}

// Gives the ids e0 to e(Count-1), so no two records share an id, while all of them share one name.
// A count of 0 gives an empty list.
std::vector<std::string> Numbered(int Count, const std::string& Name = "Coin")
{
	std::vector<std::string> Entries;
	for (int Index = 0; Index < Count; ++Index)
	{
		Entries.push_back(EntitlementJson("e" + std::to_string(Index), Name));
	}
	return Entries;
}

// Turns the asynchronous query into a blocking one. If no callback comes, the expectation on
// TickUntil fails and QNV_UnexpectedError stands in for the absent result.
QNV_EResult QueryEntitlements(const FEmulatorPlatform& Running, const QNV_Ecom_QueryEntitlementsOptions& Options)
{
	FEntitlementQueryRecorder Seen;
	QNV_Ecom_QueryEntitlements(EcomOf(Running), &Options, &Seen, &RecordEntitlementQuery);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.IsDone(); }));
	return Seen.Results.empty() ? QNV_UnexpectedError : Seen.Results.back();
}

// Null names with a count of 0 ask for the full listing instead of a query by names. The version
// is a parameter so that a test can show what version 1 does with the last field.
QNV_EResult QueryAllEntitlements(const FEmulatorPlatform& Running, const FAccount& Account, int32_t Version = 2, bool bIncludeRedeemed = false)
{
	return QueryEntitlements(Running, QNV_Ecom_QueryEntitlementsOptions{Version, Account.Id, nullptr, 0, bIncludeRedeemed ? 1 : 0});
}

// Ids is taken by value, so the pointer array lives until the ticking ends; the strings themselves
// stay the caller's. The whole recorder is returned because tests need the redeemed count as well
// as the codes.
FRedeemRecorder Redeem(const FEmulatorPlatform& Running, const FAccount& Account, std::vector<const char*> Ids, int32_t Version = 2)
{
	const QNV_Ecom_RedeemEntitlementsOptions Options{Version, Account.Id, static_cast<uint32_t>(Ids.size()), Ids.data()};
	FRedeemRecorder Seen;
	QNV_Ecom_RedeemEntitlements(EcomOf(Running), &Options, &Seen, &RecordRedeem);
	EXPECT_TRUE(TickUntil(Running.Handle, [&] { return Seen.IsDone(); }));
	return Seen;
}

// Reads what the platform remembers for the account from earlier redeems, so the answer depends on
// the redeems made before it in the scenario.
uint32_t LastRedeemedCount(const FEmulatorPlatform& Running, const FAccount& Account)
{
	const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions Options{QNV_ECOM_GETLASTREDEEMEDENTITLEMENTSCOUNT_API_LATEST, Account.Id};
	return QNV_Ecom_GetLastRedeemedEntitlementsCount(EcomOf(Running), &Options);
}

// The redeem route is this path with "/redeem" added.
std::string EntitlementsPath(const FAccount& Account)
{
	return "/ecommerce/v1/identities/" + Account.Text + "/entitlements";
}

// Tests compare the complete list, so an additional, absent or reordered request fails them.
// Requests pile up in the log until ClearRequestLog, which is why later steps clear it first.
std::vector<std::string> Queries(const FEmulatorPlatform& Running, const std::string& Path)
{
	std::vector<std::string> Found;
	for (const FLoggedRequest& Request : RequestsTo(Running, Path))
	{
		Found.push_back(Request.Query);
	}
	return Found;
}
} // namespace

TEST(EcomEntitlementsAgainstEmulator, ListingsFollowThePagesAndNamesAskOnce)
{
	EXPECT_SCENARIO([] {
		// Room for the whole listing: a listing keeps no more than the maximum.
		FEmulatorPlatform Running = StartEcomPlatform("[EComClient]\nEcomCachedDataMaxCount=300\n");
		FAccount Account;
		LogIn(Running, Account, "ecom-entitlements");
		const std::string Path = EntitlementsPath(Account);

		// With pages of 100, 230 records need the starts 0, 100 and 200. The third page brings 30,
		// and a page that is not full ends the listing.
		SeedEntitlements(Running, Account, Numbered(230));
		EXPECT_EQ(QueryAllEntitlements(Running, Account), QNV_Success);
		EXPECT_EQ(Queries(Running, Path), (std::vector<std::string>{"sandboxId=sandbox-1&start=0&count=100&includeRedeemed=false",
											  "sandboxId=sandbox-1&start=100&count=100&includeRedeemed=false",
											  "sandboxId=sandbox-1&start=200&count=100&includeRedeemed=false"}));
		EXPECT_EQ(RequestsTo(Running, Path)[0].Header("Authorization"), "Bearer " + CopyToken(Running, Account.Id).Access);
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 230u);
		// Index 229 is the last of 230. The server index must be the position in the whole
		// listing: counted within the third page it would be 29.
		const QNV_Ecom_CopyEntitlementByIndexOptions Last{QNV_ECOM_COPYENTITLEMENTBYINDEX_API_LATEST, Account.Id, 229};
		QNV_Ecom_Entitlement* Copy = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyEntitlementByIndex(EcomOf(Running), &Last, &Copy), QNV_Success);
		EXPECT_EQ(Copy->ServerIndex, 229);
		EXPECT_STREQ(Copy->CatalogItemId, "item-e229");
		// The seeded JSON has no end date, which reads as -1.
		EXPECT_EQ(Copy->EndTimestamp, -1);
		// A successful copy hands over a record that the caller must release, so it is released
		// before Copy is used again.
		QNV_Ecom_Entitlement_Release(Copy);

		// Exactly one full page: a second request finds the end.
		SeedEntitlements(Running, Account, Numbered(100));
		ClearRequestLog(Running);
		// Version 1 is called with redeemed ones included, yet the expected queries say
		// includeRedeemed=false: the field has no effect before version 2.
		EXPECT_EQ(QueryAllEntitlements(Running, Account, 1, true), QNV_Success);
		// A page of 100 does not tell whether more follow, so the client asks again from 100 and
		// gets an empty page.
		EXPECT_EQ(Queries(Running, Path), (std::vector<std::string>{"sandboxId=sandbox-1&start=0&count=100&includeRedeemed=false",
											  "sandboxId=sandbox-1&start=100&count=100&includeRedeemed=false"}));

		// By names: one request with each name in order, records without a listing position.
		SeedEntitlements(Running, Account, {EntitlementJson("x", "sword"), EntitlementJson("y", "sword"), EntitlementJson("z", "Shield", true)});
		ClearRequestLog(Running);
		// The seeded names are "sword" and "Shield". Asking for "Sword" must still find the first,
		// while the request keeps the spelling given here.
		const char* Names[] = {"Sword", "Shield"};
		EXPECT_EQ(QueryEntitlements(Running, QNV_Ecom_QueryEntitlementsOptions{2, Account.Id, Names, 2, 1}), QNV_Success);
		EXPECT_EQ(Queries(Running, Path), (std::vector<std::string>{"sandboxId=sandbox-1&entitlementName=Sword&entitlementName=Shield&start=0&"
																	"count=100&includeRedeemed=true"}));
		const QNV_Ecom_GetEntitlementsByNameCountOptions ByName{QNV_ECOM_GETENTITLEMENTSBYNAMECOUNT_API_LATEST, Account.Id, "SWORD"};
		EXPECT_EQ(QNV_Ecom_GetEntitlementsByNameCount(EcomOf(Running), &ByName), 2u);
		// The index counts only records with that name: x is 0 and y is 1.
		const QNV_Ecom_CopyEntitlementByNameAndIndexOptions Second{QNV_ECOM_COPYENTITLEMENTBYNAMEANDINDEX_API_LATEST, Account.Id, "Sword", 1};
		ASSERT_EQ(QNV_Ecom_CopyEntitlementByNameAndIndex(EcomOf(Running), &Second, &Copy), QNV_Success);
		EXPECT_STREQ(Copy->EntitlementId, "y");
		EXPECT_EQ(Copy->ServerIndex, -1);
		QNV_Ecom_Entitlement_Release(Copy);
		// Version 1 of the copy by id takes a name.
		FCapturedLogLines Log;
		// No seeded id is "shield", so the lookup can succeed only by name, and it ignores letter
		// case.
		const QNV_Ecom_CopyEntitlementByIdOptions ByIdAsName{1, Account.Id, "shield"};
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &ByIdAsName, &Copy), QNV_Success);
		EXPECT_STREQ(Copy->EntitlementId, "z");
		EXPECT_EQ(Copy->bRedeemed, 1);
		QNV_Ecom_Entitlement_Release(Copy);
		EXPECT_TRUE(Log.HasLineContaining("QNV_Ecom_CopyEntitlementById with ApiVersion 1 takes an Entitlement Name as a parameter.  Please"));
		// From version 2 the same field is an id, here "Z" for the seeded "z", so ids are matched
		// without regard to case too.
		const QNV_Ecom_CopyEntitlementByIdOptions ById{2, Account.Id, "Z"};
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &ById, &Copy), QNV_Success);
		QNV_Ecom_Entitlement_Release(Copy);
		StopPlatform(Running);
	});
}

TEST(EcomEntitlementsAgainstEmulator, RefusalsAndFailedPages)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-entitlement-refusals");
		FCapturedLogLines Log;
		// One more than the limit of 32. The call with ThirtyTwo below checks the other side of
		// the limit.
		std::vector<const char*> Many(33, "Name");
		const char* WithEmpty[] = {"Sword", ""};
		struct FCase
		{
			const char* Name;
			QNV_Ecom_QueryEntitlementsOptions Options;
			QNV_EResult Expected;
			// Part of the log line that the refusal must write. The log is shared by all rows, so
			// each row needs a text that no other row produces.
			const char* Line;
		};
		// Each row breaks one rule. Null names are refused here because the count is 1; with a
		// count of 0 they mean a full listing.
		const FCase Cases[] = {
			{"version", {3, Account.Id, nullptr, 0, 0}, QNV_IncompatibleVersion,
				"Incompatible QNV_Ecom_QueryEntitlements version specified (3), expected range (1 to 2)"},
			{"names null", {2, Account.Id, nullptr, 1, 0}, QNV_InvalidParameters,
				"QNV_Ecom_QueryEntitlementsOptions.EntitlementNames reason: EntitlementNames cannot be null or empty"},
			{"33 names", {2, Account.Id, Many.data(), 33, 0}, QNV_LimitExceeded,
				"Invalid parameter range QNV_Ecom_QueryEntitlementsOptions.EntitlementNameCount (33), expected (1) to (32) "},
			{"an empty name", {2, Account.Id, WithEmpty, 2, 0}, QNV_InvalidParameters,
				"reason: EntitlementName in EntitlementNames cannot be null or empty"},
			{"no account", {2, nullptr, nullptr, 0, 0}, QNV_InvalidUser,
				"Invalid parameter QNV_Ecom_QueryEntitlementsOptions.LocalUserId reason: must be the ID for a logged in user"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			FEntitlementQueryRecorder Seen;
			QNV_Ecom_QueryEntitlements(EcomOf(Running), &Case.Options, &Seen, &RecordEntitlementQuery);
			// Checked without a tick in between, so the callback must have run inside the call,
			// and once only.
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
		}
		std::vector<const char*> ThirtyTwo(32, "Name");
		// Nothing has been seeded for this account yet, so names that match no record still end in
		// success.
		EXPECT_EQ(QueryEntitlements(Running, QNV_Ecom_QueryEntitlementsOptions{2, Account.Id, ThirtyTwo.data(), 32, 0}), QNV_Success);

		// A second page that fails after 100 were merged: partial, and the 100 stay counted.
		SeedEntitlements(Running, Account, Numbered(150));
		// The scripted answers are used in order, one for each request. The first has exactly 100
		// records because only a full page makes the client ask for the second, which fails with
		// 400.
		Script(Running, "GET", "/ecommerce/v1/identities/{identityId}/entitlements",
			"[{\"status\": 200, \"json\": [" + [] {
				// Builds the ids p0 to p99, which differ from the seeded e0 to e149, so the page
				// comes from the script and not from the seed.
				std::string List;
				for (int Index = 0; Index < 100; ++Index)
				{
					List += (Index ? ", " : "") + EntitlementJson("p" + std::to_string(Index), "Coin");
				}
				return List;
			}() + "]}, {\"status\": 400, \"json\": {\"errorCode\": \"errors.com.zelkgames.common.server_error\", \"errorMessage\": \"down\", "
				  "\"numericErrorCode\": 1000}}]");
		EXPECT_EQ(QueryAllEntitlements(Running, Account), QNV_PartialResult);
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 100u);
		EXPECT_TRUE(Log.HasLineContaining("QNV_Ecom_QueryEntitlements request failed after receiving 100 entitlements."));

		// An unlisted entitlement type fails the page.
		SeedEntitlements(Running, Account, {"{\"id\": \"b\", \"entitlementName\": \"n\", \"catalogItemId\": \"c\", \"namespace\": \"sandbox-1\", "
											"\"entitlementType\": \"BUNDLE\"}"});
		// This query must reach the seed, which works because the failed listing used up both
		// scripted answers. No earlier page was merged, so the result is the error itself and not
		// QNV_PartialResult.
		EXPECT_EQ(QueryAllEntitlements(Running, Account), QNV_UnrecognizedResponse);
		StopPlatform(Running);
	});
}

TEST(EcomEntitlementsAgainstEmulator, RedeemComparesWhatTheBackendRedeemed)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-redeem");
		SeedEntitlements(Running, Account, {EntitlementJson("A", "Sword"), EntitlementJson("B", "Shield"), EntitlementJson("C", "Axe")});
		// Fills the cache, so that the copies by id below have records whose redeemed flag can be
		// checked.
		EXPECT_EQ(QueryAllEntitlements(Running, Account), QNV_Success);

		ClearRequestLog(Running);
		// The ids are out of order and one is in another case than seeded. The body must carry
		// them just as given, in a single request.
		FRedeemRecorder Both = Redeem(Running, Account, {"B", "a"});
		EXPECT_EQ(Both.Results, std::vector<QNV_EResult>{QNV_Success});
		EXPECT_EQ(Both.RedeemedCount, 2u);
		const std::vector<FLoggedRequest> Sent = RequestsTo(Running, EntitlementsPath(Account) + "/redeem");
		ASSERT_EQ(Sent.size(), 1u);
		EXPECT_EQ(Sent[0].Method, "PUT");
		EXPECT_EQ(Sent[0].Query, "returnRedeemResult=true");
		EXPECT_EQ(Sent[0].Body, R"({"entitlementIds":["B","a"],"sandboxId":"sandbox-1"})");
		EXPECT_EQ(Sent[0].Header("Content-Type"), "application/json");
		EXPECT_EQ(LastRedeemedCount(Running, Account), 2u);
		// No new query was made since the redeem, so the flag shows that the redeem itself updated
		// the cached record.
		const QNV_Ecom_CopyEntitlementByIdOptions ById{2, Account.Id, "a"};
		QNV_Ecom_Entitlement* Copy = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &ById, &Copy), QNV_Success);
		EXPECT_EQ(Copy->bRedeemed, 1);
		QNV_Ecom_Entitlement_Release(Copy);

		// The buffer of the last redeemed ids.
		char Buffer[64] = {};
		// A length below 32 is refused whatever the id needs: "A" would fit in 2 bytes. The buffer
		// has 64 bytes, more than any length passed here, so only Length decides the outcome.
		int32_t Length = 31;
		const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions First{1, Account.Id, 0};
		EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(EcomOf(Running), &First, Buffer, &Length), QNV_InvalidParameters);
		Length = 32;
		EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(EcomOf(Running), &First, Buffer, &Length), QNV_Success);
		// The stored ids are those of the backend's answer, not of the request: index 0 is "A",
		// although the call named "B" first and wrote "a".
		EXPECT_STREQ(Buffer, "A");
		// Two ids are stored, so index 2 is the first one out of range.
		const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions Third{1, Account.Id, 2};
		EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(EcomOf(Running), &Third, Buffer, &Length), QNV_InvalidParameters);

		// An answer for another sandbox changes nothing.
		FCapturedLogLines Log;
		// Sets the answer for the following redeem only, so it is set again before each redeem
		// that needs one.
		ServiceCall(Running, "ecommerce/next-redeem", R"({"sandboxId": "elsewhere", "redeemedEntitlementIds": ["C"]})");
		FRedeemRecorder Other = Redeem(Running, Account, {"C"});
		EXPECT_EQ(Other.Results, std::vector<QNV_EResult>{QNV_UnexpectedError});
		EXPECT_EQ(Other.RedeemedCount, 0u);
		// Still the 2 of the first redeem: an answer that is turned down does not clear the
		// earlier ids.
		EXPECT_EQ(LastRedeemedCount(Running, Account), 2u);
		const QNV_Ecom_CopyEntitlementByIdOptions C{2, Account.Id, "C"};
		ASSERT_EQ(QNV_Ecom_CopyEntitlementById(EcomOf(Running), &C, &Copy), QNV_Success);
		// The answer named C as redeemed, but its sandbox did not match, so the cached record must
		// stay unmarked.
		EXPECT_EQ(Copy->bRedeemed, 0);
		QNV_Ecom_Entitlement_Release(Copy);
		EXPECT_TRUE(Log.HasLineContaining("returned sandbox ID is different than the requested one. RequestedId=[sandbox-1], ReturnedId=[elsewhere]"));
		// Sandbox ids are compared exactly: another letter case is another sandbox.
		ServiceCall(Running, "ecommerce/next-redeem", R"({"sandboxId": "SANDBOX-1", "redeemedEntitlementIds": ["C"]})");
		EXPECT_EQ(Redeem(Running, Account, {"C"}).Results, std::vector<QNV_EResult>{QNV_UnexpectedError});
		EXPECT_EQ(LastRedeemedCount(Running, Account), 2u);
		EXPECT_TRUE(Log.HasLineContaining("RequestedId=[sandbox-1], ReturnedId=[SANDBOX-1]"));

		// Fewer, other and no ids.
		struct FCase
		{
			const char* Name;
			const char* Next;
			int32_t Version;
			QNV_EResult Expected;
			uint32_t Count;
		};
		// Each row asks for C and B. "Other ids" returns as many ids as were asked for, yet B is
		// absent and D was not requested, so the comparison must look at the ids and not just
		// their number. An empty answer is a success for version 1 and QNV_NoChange for version 2.
		const FCase Cases[] = {
			{"fewer", R"({"redeemedEntitlementIds": ["C"]})", 2, QNV_PartialResult, 1},
			{"other ids", R"({"redeemedEntitlementIds": ["C", "D"]})", 2, QNV_PartialResult, 2},
			{"none, version 1", R"({"redeemedEntitlementIds": []})", 1, QNV_Success, 0},
			{"none, version 2", R"({"redeemedEntitlementIds": []})", 2, QNV_NoChange, 0},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			ServiceCall(Running, "ecommerce/next-redeem", Case.Next);
			FRedeemRecorder Seen = Redeem(Running, Account, {"C", "B"}, Case.Version);
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_EQ(Seen.RedeemedCount, Case.Count);
			// The stored ids are replaced, not added to: the counts run 1, 2, 0, 0, so an accepted
			// empty answer clears them.
			EXPECT_EQ(LastRedeemedCount(Running, Account), Case.Count);
		}

		// An id of 32 bytes does not fit a buffer of 32: the length asks for 33.
		const std::string LongId(32, 'L');
		ServiceCall(Running, "ecommerce/next-redeem", "{\"redeemedEntitlementIds\": [\"" + LongId + "\"]}");
		// The long id was not requested, which makes the result partial, but it is stored all the
		// same and can be copied below.
		EXPECT_EQ(Redeem(Running, Account, {"C"}).Results, std::vector<QNV_EResult>{QNV_PartialResult});
		Length = 32;
		EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(EcomOf(Running), &First, Buffer, &Length), QNV_LimitExceeded);
		// The length is written back on this failure, so a caller can retry with the size it was
		// given.
		EXPECT_EQ(Length, 33);
		Length = 33;
		EXPECT_EQ(QNV_Ecom_CopyLastRedeemedEntitlementByIndex(EcomOf(Running), &First, Buffer, &Length), QNV_Success);
		EXPECT_EQ(std::string(Buffer), LongId);

		// A response without a sandbox does not read.
		Script(Running, "PUT", "/ecommerce/v1/identities/{identityId}/entitlements/redeem",
			R"([{"status": 200, "json": {"redeemedEntitlementIds": ["A"]}}])");
		// The next-redeem answers above name no sandbox either and still read, because the
		// emulator fills it in. A scripted answer is sent as it stands, so the field is really
		// absent.
		EXPECT_EQ(Redeem(Running, Account, {"A"}).Results, std::vector<QNV_EResult>{QNV_UnrecognizedResponse});

		// The backend refuses a redeem naming an entitlement twice, or one the account does not own,
		// as a whole: nothing is redeemed and the last redeemed ids stay.
		const uint32_t Before = LastRedeemedCount(Running, Account);
		const struct
		{
			const char* Name;
			// Seeded are A, B and C. "C" with "c" counts as a repeat because ids ignore case, and
			// "Z" is not owned; each row also holds a valid C that must not be redeemed alone.
			std::vector<const char*> Ids;
			QNV_EResult Expected;
		} Refusals[] = {
			{"repeated", {"C", "C"}, QNV_InvalidParameters},
			{"repeated in another case", {"C", "c"}, QNV_InvalidParameters},
			{"not owned", {"C", "Z"}, QNV_NotFound},
		};
		for (const auto& Case : Refusals)
		{
			SCOPED_TRACE(Case.Name);
			FRedeemRecorder Seen = Redeem(Running, Account, Case.Ids);
			EXPECT_EQ(Seen.Results, std::vector<QNV_EResult>{Case.Expected});
			EXPECT_EQ(Seen.RedeemedCount, 0u);
			EXPECT_EQ(LastRedeemedCount(Running, Account), Before);
		}

		// One id over the limit of 32. The ids also repeat, but the expected code shows that the
		// limit decides.
		std::vector<const char*> TooMany(33, "id");
		EXPECT_EQ(Redeem(Running, Account, TooMany).Results, std::vector<QNV_EResult>{QNV_LimitExceeded});
		StopPlatform(Running);
	});
}

// The backend keeps each sandbox's entitlements apart: another sandbox's are not listed for this
// one, and redeeming one from here is refused (the game's redeem ends as QNV_NotFound, nothing is
// marked).
TEST(EcomEntitlementsAgainstEmulator, AnotherSandboxsEntitlementsAreNeitherListedNorRedeemed)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-other-sandbox");
		// All three share a name and differ in their sandbox. "case" differs from the platform's
		// sandbox only by a capital letter, so a comparison that ignores case would list two.
		SeedEntitlements(Running, Account, {EntitlementJson("mine", "Sword"), EntitlementJson("theirs", "Sword", false, "sandbox-2"),
											   EntitlementJson("case", "Sword", false, "Sandbox-1")});
		EXPECT_EQ(QueryAllEntitlements(Running, Account), QNV_Success);
		EXPECT_EQ(CachedEntitlementCount(Running, Account), 1u);
		const QNV_Ecom_CopyEntitlementByIndexOptions First{QNV_ECOM_COPYENTITLEMENTBYINDEX_API_LATEST, Account.Id, 0};
		QNV_Ecom_Entitlement* Copy = nullptr;
		ASSERT_EQ(QNV_Ecom_CopyEntitlementByIndex(EcomOf(Running), &First, &Copy), QNV_Success);
		EXPECT_STREQ(Copy->EntitlementId, "mine");
		QNV_Ecom_Entitlement_Release(Copy);

		// Each foreign id is sent along with "mine", so a backend that redeemed the valid part
		// would be noticed.
		for (const char* Other : {"theirs", "case"})
		{
			SCOPED_TRACE(Other);
			const FRedeemRecorder Refused = Redeem(Running, Account, {"mine", Other});
			EXPECT_EQ(Refused.Results, std::vector<QNV_EResult>{QNV_NotFound});
			EXPECT_EQ(Refused.RedeemedCount, 0u);
		}
		// Nothing was marked: the next redeem of the sandbox's own entitlement redeems it.
		EXPECT_EQ(Redeem(Running, Account, {"mine"}).Results, std::vector<QNV_EResult>{QNV_Success});
		StopPlatform(Running);
	});
}
