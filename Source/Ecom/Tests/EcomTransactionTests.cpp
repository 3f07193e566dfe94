// Transactions without a platform: the reads of a receipt through the C face, the rules for the id
// a transaction is kept under, the account's list with its bound, a handle outliving the cache and
// the client, and the mods record's release.
#include "CapturedLogLines.h"
#include "Ecom/EcomClient.h"
#include "EcomClientTestSupport.h"
#include "HAL/Heap.h"
#include "Misc/CallerBuffer.h"
#include "Misc/GlobalId.h"
#include "qnv_ecom.h"
#include "qnv_mods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Zelk::Farlink;
using namespace EcomClientTest;

namespace
{
// The bound is process-wide, so a value left behind would reach the caches of later tests. Saved
// is read on construction: declare the object before the first SetEcomCachedDataMaxCount, and an
// early ASSERT return restores the value too.
class FEcomMaxCountRestore
{
public:
	~FEcomMaxCountRestore() { SetEcomCachedDataMaxCount(Saved); }

private:
	int32 Saved = GetEcomCachedDataMaxCount();
};


// Offers "o<n>" with Items[n] items "i<n>.<m>" granting "e<n>.<m>" named "N<n>.<m>".
FPurchaseReceipt Receipt(const char16_t* Id, std::initializer_list<int> Items = {1})
{
	// {2, 2} gives o0 with e0.0 and e0.1, then o1 with e1.0 and e1.1; the default {1} gives the
	// single entitlement e0.0.
	FPurchaseReceipt Out;
	Out.TransactionId = FString(Id);
	Out.TransactionState = FString(u"purchased");
	int Offer = 0;
	for (const int Count : Items)
	{
		FPurchaseReceiptOffer Entry;
		Entry.OfferNamespace = FString(u"ns");
		Entry.OfferId = FString::Printf(u"o%d", Offer);
		for (int Item = 0; Item < Count; ++Item)
		{
			Entry.Items.Add(FPurchaseReceiptItem{FString::Printf(u"i%d.%d", Offer, Item), FString::Printf(u"e%d.%d", Offer, Item),
				FString::Printf(u"N%d.%d", Offer, Item)});
		}
		Out.Offers.Add(std::move(Entry));
		++Offer;
	}
	return Out;
}

// A transaction with no client behind it: it keeps the id it is given.
QNV_Ecom_TransactionHandle OwnerlessHandle(FPurchaseReceipt&& Given)
{
	// The empty weak reference means that no client takes part in choosing the id. The local
	// reference moves into the handle, so the transaction then lives until
	// QNV_Ecom_Transaction_Release.
	TStrongPtr<FEcomTransaction> Transaction = MakeStrong<FEcomTransaction>();
	Transaction->Init(TWeakRef<FEcomClient>(), Account(16));
	Transaction->SetReceipt(std::move(Given));
	return MakeEcomTransactionHandle(std::move(Transaction));
}

std::string IdOf(QNV_Ecom_TransactionHandle Handle)
{
	char Buffer[QNV_ECOM_TRANSACTIONID_MAXIMUM_LENGTH];
	int32_t Length = sizeof(Buffer);
	EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(Handle, Buffer, &Length), QNV_Success);
	return Buffer;
}

// CopyTextForCaller hands over a heap block that its receiver must free through FHeap, so the text
// is copied into a std::string first.
std::string Utf8(const FString& Text)
{
	char* Copy = CopyTextForCaller(Text);
	std::string Out = Copy;
	FHeap::Free(Copy);
	return Out;
}

// Recognises the form of a generated id, since its value differs on each run. Length and alphabet
// come first, so "tx-1" fails before any parsing; a text that parses must also give a valid id.
bool IsLocalId(const std::string& Id)
{
	FGlobalId Parsed;
	// The view points into a temporary FString that lives until the end of the whole return
	// expression, and so through ParseExact. Split into statements, this would need a named string
	// to hold the text.
	return Id.size() == 22 && Id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos
		&& FGlobalId::ParseExact(FStringView(FString(FUtf8ToWide(reinterpret_cast<const UTF8CHAR*>(Id.c_str())).Get())),
			   EGlobalIdFormat::Base64Url22, Parsed)
		&& Parsed.IsValid();
}
} // namespace

TEST(EcomTransactionReads, EntitlementsAreNumberedAcrossOffersInReceiptOrder)
{
	FCapturedLogLines Log;
	const QNV_Ecom_TransactionHandle Handle = OwnerlessHandle(Receipt(u"tx-1", {2, 2}));
	const QNV_Ecom_Transaction_GetEntitlementsCountOptions Count{QNV_ECOM_TRANSACTION_GETENTITLEMENTSCOUNT_API_LATEST};
	EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(Handle, &Count), 4u);

	struct FCase
	{
		uint32_t Index;
		QNV_EResult Expected;
		const char* Id;
		const char* Name;
		const char* Item;
	};
	// Indexes run through the items of all offers as one list: 0 and 1 fall in the first offer, 2
	// and 3 in the second, and 4 is the first past the end. 0xFFFFFFFF would be -1 as a signed
	// 32-bit value and could pass a check of the upper bound alone.
	const FCase Cases[] = {
		{0, QNV_Success, "e0.0", "N0.0", "i0.0"},
		{2, QNV_Success, "e1.0", "N1.0", "i1.0"},
		{3, QNV_Success, "e1.1", "N1.1", "i1.1"},
		{4, QNV_LimitExceeded, nullptr, nullptr, nullptr},
		{0xFFFFFFFFu, QNV_LimitExceeded, nullptr, nullptr, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Index);
		const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions Options{1, Case.Index};
		QNV_Ecom_Entitlement* Copy = nullptr;
		ASSERT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(Handle, &Options, &Copy), Case.Expected);
		if (!Case.Id)
		{
			EXPECT_EQ(Copy, nullptr);
			continue;
		}
		ASSERT_NE(Copy, nullptr);
		// This is the version of the entitlement structure, separate from version 1 of the
		// options. The receipt says nothing of redemption or expiry, so those fields carry fixed
		// values, with -1 for the end time.
		EXPECT_EQ(Copy->ApiVersion, 2);
		EXPECT_STREQ(Copy->EntitlementId, Case.Id);
		EXPECT_STREQ(Copy->EntitlementName, Case.Name);
		EXPECT_STREQ(Copy->CatalogItemId, Case.Item);
		EXPECT_EQ(Copy->ServerIndex, 0);
		EXPECT_EQ(Copy->bRedeemed, 0);
		EXPECT_EQ(Copy->EndTimestamp, -1);
		QNV_Ecom_Entitlement_Release(Copy);
	}
	// An index out of range is refused silently. This check has to come before the version cases,
	// which write to the same capture.
	EXPECT_EQ(Log.Text(), "");

	// Only version 1 is read, each refusal naming its function.
	const QNV_Ecom_Transaction_GetEntitlementsCountOptions CountV2{2};
	// The count has no result code to return, so a refused version shows as 0 plus the log line.
	EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(Handle, &CountV2), 0u);
	EXPECT_TRUE(Log.HasLineContaining("Incompatible QNV_Ecom_Transaction_GetEntitlementsCount version specified (2), expected range (1 to 1)"))
		<< Log.Text();
	const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions CopyV0{0, 0};
	QNV_Ecom_Entitlement* Copy = nullptr;
	EXPECT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(Handle, &CopyV0, &Copy), QNV_IncompatibleVersion);
	EXPECT_EQ(Copy, nullptr);
	EXPECT_TRUE(Log.HasLineContaining("Incompatible QNV_Ecom_Transaction_CopyEntitlementByIndex version specified (0), expected range (1 to 1)"))
		<< Log.Text();

	// Null handles and pointers are refused before anything is read.
	const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions CopyV1{1, 0};
	EXPECT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(Handle, &CopyV1, nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(Handle, nullptr, &Copy), QNV_InvalidParameters);
	EXPECT_EQ(QNV_Ecom_Transaction_CopyEntitlementByIndex(nullptr, &CopyV1, &Copy), QNV_InvalidParameters);
	EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(nullptr, &Count), 0u);
	EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(Handle, nullptr), 0u);
	QNV_Ecom_Transaction_Release(Handle);
	QNV_Ecom_Transaction_Release(nullptr);
}

TEST(EcomTransactionReads, TheIdGoesOutOnlyWhenItFitsWithItsTerminator)
{
	// The size is counted in bytes after conversion. In UTF-16 units the id would need only 5 with
	// its terminator, so the row with Length 5 fails if the measuring is done on the wide text.
	const QNV_Ecom_TransactionHandle Handle = OwnerlessHandle(Receipt(u"tx-\u00e4"));
	// "tx-" and two bytes of UTF-8: 5 bytes, 6 with the terminator.
	struct FCase
	{
		int32_t Length;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {{5, QNV_LimitExceeded}, {0, QNV_LimitExceeded}, {6, QNV_Success}, {64, QNV_Success}};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Length);
		char Buffer[64];
		// The fill makes a write visible: a refused call must leave the first '#', and after a
		// success the comparison ends in the right place only if the terminator was written.
		std::memset(Buffer, '#', sizeof(Buffer));
		int32_t Length = Case.Length;
		EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(Handle, Buffer, &Length), Case.Expected);
		// The needed size is reported on refusal too, so a caller can pass 0, read 6 and call
		// again with a buffer of that size.
		EXPECT_EQ(Length, 6);
		if (Case.Expected == QNV_Success)
		{
			EXPECT_STREQ(Buffer, "tx-\xc3\xa4");
		}
		else
		{
			EXPECT_EQ(Buffer[0], '#');
		}
	}
	int32_t Length = 64;
	char Buffer[64];
	// A null buffer is an invalid parameter even though Length would be large enough; the size
	// query above passes a real buffer with Length 0.
	EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(Handle, nullptr, &Length), QNV_InvalidParameters);
	EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(Handle, Buffer, nullptr), QNV_InvalidParameters);
	EXPECT_EQ(QNV_Ecom_Transaction_GetTransactionId(nullptr, Buffer, &Length), QNV_InvalidParameters);
	QNV_Ecom_Transaction_Release(Handle);
}

TEST(EcomTransactionIds, RefusedIdsAreReplacedByALocalOneWithAWarning)
{
	struct FCase
	{
		const char16_t* Given;
		bool bKept;
	};
	// The two reserved words match anywhere in the id and in either case, but only with their
	// underscore: "QUICK-PURCHASE" and "MODMARKETPLACE" contain neither and are kept.
	const FCase Cases[] = {
		{u"tx-plain", true},
		{u"", false},
		{u"abc_quick_purchase_7", false},
		{u"QUICK_PURCHASE", false},
		{u"x-Mod_Marketplace-1", false},
		{u"QUICK-PURCHASE", true},
		{u"MODMARKETPLACE", true},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8(FString(Case.Given)));
		FCapturedLogLines Log;
		TStrongPtr<FEcomClient> Client = MakeClient();
		// StoreTransaction returns the id the transaction is really kept under, which may not be
		// the receipt's, so later lookups must use the returned one.
		const FString Kept = Client->StoreTransaction(Account(16), Receipt(Case.Given));
		if (Case.bKept)
		{
			EXPECT_EQ(Utf8(Kept), Utf8(FString(Case.Given)));
			EXPECT_EQ(Log.Text(), "");
		}
		else
		{
			// The replacement can't be known beforehand, so its form is checked and the expected
			// log line is built from the returned id.
			EXPECT_TRUE(IsLocalId(Utf8(Kept))) << Utf8(Kept);
			EXPECT_TRUE(Log.HasLineContaining("Transaction ID changed locally: '" + Utf8(FString(Case.Given)) + "' -> '" + Utf8(Kept) + "'"))
				<< Log.Text();
		}
		Client->Shutdown();
	}
}

TEST(EcomTransactionIds, AnIdTheAccountHoldsAlreadyIsReplacedOnlyForThatAccount)
{
	TStrongPtr<FEcomClient> Client = MakeClient();
	EXPECT_TRUE(Client->IsTransactionIdAcceptable(Account(16), FString(u"tx-1")));
	EXPECT_EQ(Utf8(Client->StoreTransaction(Account(16), Receipt(u"tx-1"))), "tx-1");
	// The comparison ignores case and looks only at the given account, so account 32 may still use
	// the same id.
	EXPECT_FALSE(Client->IsTransactionIdAcceptable(Account(16), FString(u"TX-1")));
	EXPECT_TRUE(Client->IsTransactionIdAcceptable(Account(32), FString(u"tx-1")));

	// The clash neither overwrites nor rejects anything: the second receipt is stored under a
	// local id, which is why account 16 ends with two transactions.
	const std::string Second = Utf8(Client->StoreTransaction(Account(16), Receipt(u"TX-1")));
	EXPECT_TRUE(IsLocalId(Second)) << Second;
	EXPECT_EQ(Utf8(Client->StoreTransaction(Account(32), Receipt(u"tx-1"))), "tx-1");
	ASSERT_NE(Client->FindUserCache(Account(16)), nullptr);
	EXPECT_EQ(Client->FindUserCache(Account(16))->TransactionOrder.Num(), 2);

	// Local ids are new each time.
	EXPECT_NE(Utf8(Client->MakeLocalTransactionId()), Utf8(Client->MakeLocalTransactionId()));
	Client->Shutdown();
}

TEST(EcomTransactionCache, TheBoundEvictsTheOldestAndZeroKeepsOnlyTheNewest)
{
	FEcomMaxCountRestore Restore;
	struct FCase
	{
		int32 MaxCount;
		std::vector<std::string> Kept;
	};
	// With a bound of 2, storing c pushes out a. A bound of 0 gives the same result as 1, since
	// the transaction just stored stays.
	const FCase Cases[] = {
		{200, {"a", "b", "c"}},
		{2, {"b", "c"}},
		{1, {"c"}},
		{0, {"c"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.MaxCount);
		SetEcomCachedDataMaxCount(Case.MaxCount);
		TStrongPtr<FEcomClient> Client = MakeClient();
		for (const char16_t* Id : {u"a", u"b", u"c"})
		{
			Client->StoreTransaction(Account(16), Receipt(Id));
		}
		const FEcomUserCache& Cache = *Client->FindUserCache(Account(16));
		std::vector<std::string> Order;
		for (int32 Index = 0; Index < Cache.TransactionOrder.Num(); ++Index)
		{
			const TStrongPtr<FEcomTransaction> Found = Cache.FindTransactionAt(Index);
			ASSERT_TRUE(Found);
			Order.push_back(Utf8(Found->GetTransactionIdRef()));
		}
		EXPECT_EQ(Order, Case.Kept);
		// The lookup table and the order list must shrink together; an entry left behind in the
		// table shows up here.
		EXPECT_EQ(Cache.Transactions.Num(), static_cast<int32>(Case.Kept.size()));
		EXPECT_FALSE(Cache.FindTransactionAt(-1));
		EXPECT_FALSE(Cache.FindTransactionAt(Cache.TransactionOrder.Num()));
		Client->Shutdown();
	}
}

TEST(EcomTransactionCache, AHandleOutlivesLogoutAndTheClient)
{
	TStrongPtr<FEcomClient> Client = MakeClient();
	Client->StoreTransaction(Account(16), Receipt(u"tx-kept", {3}));
	const QNV_Ecom_TransactionHandle First = MakeEcomTransactionHandle(Client->FindUserCache(Account(16))->FindTransaction(FString(u"TX-KEPT")));
	const QNV_Ecom_TransactionHandle Second = MakeEcomTransactionHandle(Client->FindUserCache(Account(16))->FindTransactionAt(0));
	ASSERT_NE(First, nullptr);
	// The handles are distinct objects that share one transaction, so each needs its own release.
	EXPECT_NE(First, Second);
	EXPECT_EQ(EcomTransactionOf(First), EcomTransactionOf(Second));
	EXPECT_EQ(EcomTransactionOf(First)->GetOwner().Get(), Client.Get());

	// The references go one after another: the logout drops the cache's, the release drops the
	// first handle's, and then the client itself goes. What is read afterwards rests on Second
	// alone.
	Client->OnAuthLoginStatusChanged(Account(16), QNV_LS_LoggedIn, QNV_LS_NotLoggedIn);
	EXPECT_EQ(Client->FindUserCache(Account(16)), nullptr);
	QNV_Ecom_Transaction_Release(First);
	Client->Shutdown();
	// The owner check below fails if the transaction, or anything else, still holds a strong
	// reference to the client.
	Client = TStrongPtr<FEcomClient>();

	EXPECT_EQ(IdOf(Second), "tx-kept");
	EXPECT_FALSE(EcomTransactionOf(Second)->GetOwner());
	const QNV_Ecom_Transaction_GetEntitlementsCountOptions Count{1};
	EXPECT_EQ(QNV_Ecom_Transaction_GetEntitlementsCount(Second, &Count), 3u);
	QNV_Ecom_Transaction_Release(Second);
}

TEST(ModsRelease, FreesEveryEntryTextAndTakesNull)
{
	QNV_Mods_ModInfo_Release(nullptr);
	// Every block from the library's allocator: the sanitizer's leak check sees what stays.
	for (const int32_t Count : {0, 2})
	{
		SCOPED_TRACE(Count);
		QNV_Mods_ModInfo* Info = static_cast<QNV_Mods_ModInfo*>(FHeap::Malloc(sizeof(QNV_Mods_ModInfo)));
		Info->ApiVersion = QNV_MODS_MODINFO_API_LATEST;
		Info->ModsCount = Count;
		Info->Mods = Count == 0 ? nullptr : static_cast<QNV_Mods_ModEntry*>(FHeap::Malloc(sizeof(QNV_Mods_ModEntry) * Count));
		for (int32_t Index = 0; Index < Count; ++Index)
		{
			// The block is raw memory, so each text pointer must be set before the release, to a
			// heap copy or to null.
			QNV_Mods_ModEntry& Entry = Info->Mods[Index];
			Entry.ApiVersion = QNV_MODS_MODENTRY_API_LATEST;
			Entry.NamespaceId = CopyTextForCaller(FString(u"ns"));
			Entry.ItemId = CopyTextForCaller(FString(u"item"));
			Entry.ArtifactId = CopyTextForCaller(FString(u"artifact"));
			Entry.Title = CopyTextForCaller(FString(u"title"));
			// An absent text is null.
			Entry.Version = Index == 0 ? nullptr : CopyTextForCaller(FString(u"1.0"));
		}
		QNV_Mods_ModInfo_Release(Info);
	}
}
