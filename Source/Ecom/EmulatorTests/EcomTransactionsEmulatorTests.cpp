// Transactions through the C interface for accounts logged in against the emulator: the count and
// the copies with their refusals, the bound on the list, and handles that outlive the account's
// login and the platform. Receipts enter the cache through the checkout completion's own step
// (FEcomClient::StoreTransaction). One scenario per child process.
#include "CapturedLogLines.h"
#include "EcomEmulatorSupport.h"
#include "LoginEmulatorSupport.h"

#include <string>
#include <vector>

using namespace EcomEmulatorSupport;
using namespace MessagingEmulatorSupport;

namespace
{
// One offer with one item, which later counts as one entitlement. Only the two ids vary, so that
// tests can tell receipts and their entitlements apart.
FPurchaseReceipt OneItemReceipt(const char16_t* Id, const char16_t* EntitlementId)
{
	FPurchaseReceipt Receipt;
	Receipt.TransactionId = FString(Id);
	Receipt.TransactionState = FString(u"purchased");
	FPurchaseReceiptOffer Offer;
	Offer.OfferNamespace = FString(u"ns");
	Offer.OfferId = FString(u"offer-1");
	// The item is filled by position: its second value is the entitlement id that the copied
	// entitlement shows later.
	Offer.Items.Add(FPurchaseReceiptItem{FString(u"item-1"), FString(EntitlementId), FString(u"Sword")});
	Receipt.Offers.Add(std::move(Offer));
	return Receipt;
}

// Version is a parameter so that the refusal checks can pass a wrong one; other callers keep the
// valid 1.
uint32_t TransactionCount(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, int32_t Version = 1)
{
	const QNV_Ecom_GetTransactionCountOptions Options{Version, Account};
	return QNV_Ecom_GetTransactionCount(EcomOf(Running), &Options);
}

// Reads an id through the public function, which shows that the handle is still usable. Length
// hands over the buffer's size, and the buffer has the largest size the interface names for an id.
std::string IdOf(QNV_Ecom_TransactionHandle Handle)
{
	char Buffer[QNV_ECOM_TRANSACTIONID_MAXIMUM_LENGTH];
	int32_t Length = sizeof(Buffer);
	EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(Handle, Buffer, &Length), QNV_Success);
	return Buffer;
}

// Out belongs to the caller and is not preset here, so a test can put a marker in it and see
// whether the call wrote to it.
QNV_EResult CopyById(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, const char* Id, QNV_Ecom_TransactionHandle& Out,
	int32_t Version = 1)
{
	const QNV_Ecom_CopyTransactionByIdOptions Options{Version, Account, Id};
	return QNV_Ecom_CopyTransactionById(EcomOf(Running), &Options, &Out);
}

QNV_EResult CopyByIndex(const FEmulatorPlatform& Running, QNV_ZelkAccountId Account, uint32_t Index, QNV_Ecom_TransactionHandle& Out,
	int32_t Version = 1)
{
	const QNV_Ecom_CopyTransactionByIndexOptions Options{Version, Account, Index};
	return QNV_Ecom_CopyTransactionByIndex(EcomOf(Running), &Options, &Out);
}

// The marker a copy leaves in its out value when it must not write it.
QNV_Ecom_TransactionHandle Untouched()
{
	return reinterpret_cast<QNV_Ecom_TransactionHandle>(static_cast<uintptr_t>(0x5a));
}
} // namespace

TEST(EcomTransactionsAgainstEmulator, CopiesHandOutNewHandlesInOrderAndRefuseBadCalls)
{
	EXPECT_SCENARIO([] {
		FEmulatorPlatform Running = StartEcomPlatform();
		FAccount Account;
		LogIn(Running, Account, "ecom-transactions");
		FAccount Other;
		// A second logged-in account without receipts. It shows that lists are kept per account,
		// and gives the refusal cases a valid user with nothing to find.
		LogIn(Running, Other, "ecom-transactions-other");
		EXPECT_EQ(TransactionCount(Running, Account.Id), 0u);
		EcomClientOf(Running).StoreTransaction(Account.Id, OneItemReceipt(u"tx-first", u"ent-1"));
		EcomClientOf(Running).StoreTransaction(Account.Id, OneItemReceipt(u"tx-second", u"ent-2"));
		EXPECT_EQ(TransactionCount(Running, Account.Id), 2u);
		EXPECT_EQ(TransactionCount(Running, Other.Id), 0u);

		// Index 0 is the oldest; ids are found ignoring case; every copy is a handle of its own.
		QNV_Ecom_TransactionHandle ByIndex = nullptr;
		ASSERT_EQ(CopyByIndex(Running, Account.Id, 0, ByIndex), QNV_Success);
		EXPECT_EQ(IdOf(ByIndex), "tx-first");
		QNV_Ecom_TransactionHandle Again = nullptr;
		ASSERT_EQ(CopyById(Running, Account.Id, "TX-First", Again), QNV_Success);
		// Both name the same transaction, so only the handles themselves can differ.
		EXPECT_NE(Again, ByIndex);
		// Released before the other handle is read, to prove that the second does not depend on
		// the first.
		QNV_Ecom_Transaction_Release(ByIndex);
		EXPECT_EQ(IdOf(Again), "tx-first");
		// Version 1, index 0: the only entitlement of a receipt built by OneItemReceipt.
		const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions First{1, 0};
		QNV_Ecom_Entitlement* Entitlement = nullptr;
		ASSERT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(Again, &First, &Entitlement), QNV_Success);
		EXPECT_STREQ(Entitlement->EntitlementId, "ent-1");
		QNV_Ecom_Entitlement_Release(Entitlement);
		QNV_Ecom_Transaction_Release(Again);

		struct FCase
		{
			const char* Name;
			bool bById;
			int32_t Version;
			QNV_ZelkAccountId Account;
			uint32_t Index;
			const char* Id;
			QNV_EResult Expected;
			const char* Line;
		};
		// With two receipts stored, index 2 is the first one past the end, and 0x80000000 turns
		// negative when read as a signed 32-bit number. "null id before the account" breaks two
		// rules at once and so fixes the order: the id is checked first. Rows with a null Line
		// expect no particular log text.
		const FCase Cases[] = {
			{"index past the last", false, 1, Account.Id, 2, nullptr, QNV_NotFound, nullptr},
			{"index read as negative", false, 1, Account.Id, 0x80000000u, nullptr, QNV_NotFound, nullptr},
			{"index of an account without transactions", false, 1, Other.Id, 0, nullptr, QNV_NotFound, nullptr},
			{"index, version 2", false, 2, Account.Id, 0, nullptr, QNV_IncompatibleVersion,
				"Incompatible QNV_Ecom_CopyTransactionByIndex version specified (2), expected range (1 to 1)"},
			{"index, no account", false, 1, nullptr, 0, nullptr, QNV_InvalidUser,
				"Invalid parameter QNV_Ecom_CopyTransactionByIndexOptions.LocalUserId reason: must be the ID for a logged in user"},
			{"unknown id", true, 1, Account.Id, 0, "tx-third", QNV_NotFound, nullptr},
			{"another account's id", true, 1, Other.Id, 0, "tx-first", QNV_NotFound, nullptr},
			{"empty id", true, 1, Account.Id, 0, "", QNV_InvalidParameters,
				"Invalid parameter QNV_Ecom_CopyTransactionByIdOptions.TransactionId reason: cannot be null or empty"},
			{"null id before the account", true, 1, nullptr, 0, nullptr, QNV_InvalidParameters,
				"Invalid parameter QNV_Ecom_CopyTransactionByIdOptions.TransactionId reason: cannot be null or empty"},
			{"id, no account", true, 1, nullptr, 0, "tx-first", QNV_InvalidUser,
				"Invalid parameter QNV_Ecom_CopyTransactionByIdOptions.LocalUserId reason: must be the ID for a logged in user"},
			{"id, version 0", true, 0, Account.Id, 0, "tx-first", QNV_IncompatibleVersion,
				"Incompatible QNV_Ecom_CopyTransactionById version specified (0), expected range (1 to 1)"},
		};
		for (const FCase& Case : Cases)
		{
			SCOPED_TRACE(Case.Name);
			// Built anew for each case, since several rows expect the same text and would
			// otherwise match an earlier row's line.
			FCapturedLogLines Log;
			QNV_Ecom_TransactionHandle Out = Untouched();
			const QNV_EResult Result = Case.bById ? CopyById(Running, Case.Account, Case.Id, Out, Case.Version)
												  : CopyByIndex(Running, Case.Account, Case.Index, Out, Case.Version);
			EXPECT_EQ(Result, Case.Expected);
			// Unlike the catalog copies, which set their out value to null first, these leave it
			// alone when they refuse.
			EXPECT_EQ(Out, Untouched());
			if (Case.Line)
			{
				EXPECT_TRUE(Log.HasLineContaining(Case.Line)) << Log.Text();
			}
		}

		// The count's refusals answer 0, a wrong version with a second line.
		FCapturedLogLines Log;
		EXPECT_EQ(TransactionCount(Running, Account.Id, 2), 0u);
		// This line comes on top of the usual version message and is particular to the count,
		// which has no result code to return.
		EXPECT_TRUE(Log.HasLineContaining("Invalid API version [2] passed to QNV_Ecom_GetTransactionCount. Ignoring call.")) << Log.Text();
		EXPECT_EQ(TransactionCount(Running, nullptr), 0u);
		EXPECT_TRUE(Log.HasLineContaining(
			"Invalid parameter QNV_Ecom_GetTransactionCountOptions.LocalUserId reason: must be the ID for a logged in user"))
			<< Log.Text();
		QNV_Ecom_TransactionHandle Out = Untouched();
		// The platform handle and the options are both null here; the call must refuse without
		// reading either.
		EXPECT_EQ(QNV_Ecom_CopyTransactionByIndex(nullptr, nullptr, &Out), QNV_InvalidParameters);
		EXPECT_EQ(QNV_Ecom_GetTransactionCount(EcomOf(Running), nullptr), 0u);
		const QNV_Ecom_CopyTransactionByIndexOptions Options{1, Account.Id, 0};
		// The options are valid and index 0 exists, so the missing out pointer is the only reason
		// left to refuse.
		EXPECT_EQ(QNV_Ecom_CopyTransactionByIndex(EcomOf(Running), &Options, nullptr), QNV_InvalidParameters);
		// Receipts were stored directly and copies read the cache, so the whole scenario sends
		// nothing to the service.
		EXPECT_TRUE(LoggedRequests(Running, "/ecommerce/").empty());
		StopPlatform(Running);
	});
}

TEST(EcomTransactionsAgainstEmulator, TheOldestGoesAtTheBoundAndHandlesOutliveLogoutAndRelease)
{
	EXPECT_SCENARIO([] {
		// A maximum of 2 is the smallest that still shows an order among the receipts that remain.
		FEmulatorPlatform Running = StartEcomPlatform("[EComClient]\nEcomCachedDataMaxCount=2\n");
		FAccount Account;
		LogIn(Running, Account, "ecom-transaction-bound");
		// The third receipt exceeds the maximum of 2, so "tx-1" is dropped and "tx-2" moves to
		// index 0.
		for (const char16_t* Id : {u"tx-1", u"tx-2", u"tx-3"})
		{
			EcomClientOf(Running).StoreTransaction(Account.Id, OneItemReceipt(Id, u"ent"));
		}
		EXPECT_EQ(TransactionCount(Running, Account.Id), 2u);
		QNV_Ecom_TransactionHandle Gone = Untouched();
		// The dropped receipt cannot be found by id either, so it has left the cache and not just
		// the count.
		EXPECT_EQ(CopyById(Running, Account.Id, "tx-1", Gone), QNV_NotFound);
		QNV_Ecom_TransactionHandle Oldest = nullptr;
		ASSERT_EQ(CopyByIndex(Running, Account.Id, 0, Oldest), QNV_Success);
		EXPECT_EQ(IdOf(Oldest), "tx-2");
		QNV_Ecom_TransactionHandle Newest = nullptr;
		// Newest is kept past both the logout and the stop of the platform, while Oldest is
		// released between the two.
		ASSERT_EQ(CopyById(Running, Account.Id, "tx-3", Newest), QNV_Success);

		// A logout drops the account's list; the handles still read.
		ASSERT_TRUE(Logout(Running, Account.Recorder, Account.Id));
		// The cached list is gone by now, so the handle must keep its transaction alive by itself.
		EXPECT_EQ(IdOf(Oldest), "tx-2");
		QNV_Ecom_Transaction_Release(Oldest);

		StopPlatform(Running);
		// Read after the platform has stopped: the handle does not reach back into the client that
		// made it.
		EXPECT_EQ(IdOf(Newest), "tx-3");
		const QNV_Ecom_Transaction_GetEntitlementsCountOptions Count{1};
		EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(Newest, &Count), 1u);
		// Releasing takes only the handle, which is why it still works without a platform.
		QNV_Ecom_Transaction_Release(Newest);
	});
}
