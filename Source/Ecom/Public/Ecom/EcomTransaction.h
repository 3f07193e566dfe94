// FEcomTransaction: the receipt of one successful checkout, under its transaction id, for one local
// account. The account's commerce cache holds it (oldest evicted first once the bound is reached,
// dropped at logout and shutdown); every handle the game copies out holds it too, so a handle stays
// readable after the cache, the client or the platform are gone. Created complete (Init, then
// SetReceipt) and never changed afterwards.
//
// Ticking thread only; a handle's reference count is atomic, so the game may release a handle from
// the ticking thread at any time.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"
#include "qnv_ecom.h"

namespace Zelk::Farlink
{
class FEcomClient;

// The purchase page's receipt, member by member as the page's JSON names them.
struct FPurchaseReceiptItem
{
	FString ItemId;
	FString EntitlementId;
	FString EntitlementName;
};

struct FPurchaseReceiptOffer
{
	FString OfferNamespace;
	FString OfferId;
	TArray<FPurchaseReceiptItem> Items;
};

struct FPurchaseReceipt
{
	FString TransactionId;
	FString TransactionState;
	TArray<FPurchaseReceiptOffer> Offers;
};

// The longest transaction id QNV_Ecom_Transaction_GetTransactionId hands out without a warning.
inline constexpr int32 EcomTransactionIdMaxLength = 64;

class FEcomTransaction
{
public:
	void Init(const TWeakRef<FEcomClient>& InOwner, QNV_ZelkAccountId InLocalUserId);
	// Takes the receipt. An id the owner refuses (empty, a marketplace id, one the account has cached
	// already) is replaced by a local one, with a Warning naming both; a transaction whose owner is
	// gone keeps the id it was given.
	void SetReceipt(FPurchaseReceipt&& InReceipt);

	const FString& GetTransactionIdRef() const { return Receipt.TransactionId; }
	const FPurchaseReceipt& GetReceipt() const { return Receipt; }
	// Empty once the client is gone.
	TStrongPtr<FEcomClient> GetOwner() const { return Owner.Acquire(); }
	QNV_ZelkAccountId GetLocalUserId() const { return LocalUserId; }

	// The C interface; the export has refused a null handle and null pointers.
	// The id as UTF-8 into the caller's buffer (the length becomes its bytes plus one);
	// QNV_LimitExceeded when it does not fit.
	QNV_EResult GetTransactionId(char* OutBuffer, int32_t* InOutBufferLength) const;
	// The items of every offer of the receipt; 0 for an options version other than 1.
	uint32 GetEntitlementsCount(const QNV_Ecom_Transaction_GetEntitlementsCountOptions& Options) const;
	// The items numbered from 0, offers in order and items in order within each; QNV_LimitExceeded
	// past the last. *OutEntitlement is written only on success.
	QNV_EResult CopyEntitlementByIndex(const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions& Options,
		QNV_Ecom_Entitlement** OutEntitlement) const;

private:
	TWeakRef<FEcomClient> Owner;
	QNV_ZelkAccountId LocalUserId = nullptr;
	FPurchaseReceipt Receipt;
};

// What a QNV_Ecom_TransactionHandle points to: one strong reference to a transaction. Every copy
// call makes a new one.
struct FEcomTransactionHandle
{
	TStrongPtr<FEcomTransaction> Transaction;
};
QNV_Ecom_TransactionHandle MakeEcomTransactionHandle(TStrongPtr<FEcomTransaction> Transaction);
// Null for a null handle.
const FEcomTransaction* EcomTransactionOf(QNV_Ecom_TransactionHandle Handle);
// Null does nothing.
void ReleaseEcomTransactionHandle(QNV_Ecom_TransactionHandle Handle);
} // namespace Zelk::Farlink
