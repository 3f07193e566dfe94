// Transactions: the record of one checkout, its handles and reads, the account's transaction count
// and copies, and the rules for the ids they are kept under.
#include "Ecom/EcomClient.h"
#include "Ecom/EcomTransaction.h"
#include "EcomRecordCopies.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Misc/CallerBuffer.h"
#include "Misc/GlobalId.h"

namespace Zelk::Farlink
{
namespace
{
using namespace EcomCopies;

// The item at Index over every offer of the receipt, offers in order and items within each; null
// past the last.
const FPurchaseReceiptItem* ReceiptItemAt(const FPurchaseReceipt& Receipt, uint32 Index)
{
	// Index is rebased at each offer until it falls inside one. With offers of 2 and 3 items,
	// index 3 passes the first offer, becomes 1 and selects the second item of the second offer;
	// index 5 runs off the end.
	for (const FPurchaseReceiptOffer& Offer : Receipt.Offers)
	{
		const uint32 Count = static_cast<uint32>(Offer.Items.Num());
		if (Index < Count)
		{
			return &Offer.Items[static_cast<int32>(Index)];
		}
		// Index is at least Count here, so the unsigned subtraction cannot wrap. An offer without
		// items subtracts 0 and is passed over.
		Index -= Count;
	}
	return nullptr;
}
} // namespace

// Must run before SetReceipt, which reaches the client through Owner and checks the id against
// LocalUserId's cache.
void FEcomTransaction::Init(const TWeakRef<FEcomClient>& InOwner, QNV_ZelkAccountId InLocalUserId)
{
	Owner = InOwner;
	LocalUserId = InLocalUserId;
}

// Settles the id the transaction is cached under, so it has to run before the transaction enters
// the cache: afterwards the duplicate check would find the transaction's own id and replace it.
// Once the client is gone, the receipt's id is kept unchecked.
void FEcomTransaction::SetReceipt(FPurchaseReceipt&& InReceipt)
{
	Receipt = std::move(InReceipt);
	const TStrongPtr<FEcomClient> Client = Owner.Acquire();
	if (Client && !Client->IsTransactionIdAcceptable(LocalUserId, Receipt.TransactionId))
	{
		// Taken out first because the next line overwrites the field and the log needs both ids.
		const FString Given = std::move(Receipt.TransactionId);
		Receipt.TransactionId = Client->MakeLocalTransactionId();
		QNV_LOG(LogQNVEcom, Warning, u"Transaction ID changed locally: '%s' -> '%s'", *Given, *Receipt.TransactionId);
	}
}

QNV_EResult FEcomTransaction::GetTransactionId(char* OutBuffer, int32_t* InOutBufferLength) const
{
	return CopyStringToCallerBuffer(Receipt.TransactionId, OutBuffer, InOutBufferLength, EcomTransactionIdMaxLength);
}

// Counts over the same offers and items that ReceiptItemAt walks, so valid indexes run from 0 to
// the count minus 1. A refused version also gives 0, as a receipt without items does.
uint32 FEcomTransaction::GetEntitlementsCount(const QNV_Ecom_Transaction_GetEntitlementsCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_Transaction_GetEntitlementsCount", Options.ApiVersion, 1))
	{
		return 0;
	}
	uint32 Count = 0;
	for (const FPurchaseReceiptOffer& Offer : Receipt.Offers)
	{
		Count += static_cast<uint32>(Offer.Items.Num());
	}
	return Count;
}

QNV_EResult FEcomTransaction::CopyEntitlementByIndex(const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions& Options,
	QNV_Ecom_Entitlement** OutEntitlement) const
{
	if (!CheckVersion(u"QNV_Ecom_Transaction_CopyEntitlementByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	const FPurchaseReceiptItem* Item = ReceiptItemAt(Receipt, Options.EntitlementIndex);
	if (!Item)
	{
		return QNV_LimitExceeded;
	}
	QNV_Ecom_Entitlement* Out = AllocateRecord<QNV_Ecom_Entitlement>();
	Out->ApiVersion = QNV_ECOM_ENTITLEMENT_API_LATEST;
	Out->EntitlementName = CopyText(Item->EntitlementName);
	Out->EntitlementId = CopyText(Item->EntitlementId);
	Out->CatalogItemId = CopyText(Item->ItemId);
	// These three are fixed values, not read from the receipt: not redeemed, and -1 as the end
	// time, which is also what ToEcomUnixTimestamp gives for an absent time.
	Out->ServerIndex = 0;
	Out->bRedeemed = 0;
	Out->EndTimestamp = -1;
	*OutEntitlement = Out;
	return QNV_Success;
}

// Each call allocates a new holder with its own strong reference, so a transaction evicted from
// the cache lives on while a handle to it exists. Each handle needs its own release.
QNV_Ecom_TransactionHandle MakeEcomTransactionHandle(TStrongPtr<FEcomTransaction> Transaction)
{
	return reinterpret_cast<QNV_Ecom_TransactionHandle>(new FEcomTransactionHandle{std::move(Transaction)});
}

// The pointer is borrowed: it adds no reference, so the handle must outlive its use.
const FEcomTransaction* EcomTransactionOf(QNV_Ecom_TransactionHandle Handle)
{
	return Handle ? reinterpret_cast<const FEcomTransactionHandle*>(Handle)->Transaction.Get() : nullptr;
}

void ReleaseEcomTransactionHandle(QNV_Ecom_TransactionHandle Handle)
{
	// Matches the plain new in MakeEcomTransactionHandle, unlike the copied records, which live in
	// FHeap. Deleting null does nothing, and a transaction still cached keeps the cache's
	// reference.
	delete reinterpret_cast<FEcomTransactionHandle*>(Handle);
}

uint32 FEcomClient::GetTransactionCount(const QNV_Ecom_GetTransactionCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetTransactionCount", Options.ApiVersion, 1))
	{
		QNV_LOG(LogQNVEcom, Warning, u"Invalid API version [%d] passed to QNV_Ecom_GetTransactionCount. Ignoring call.", Options.ApiVersion);
		return 0;
	}
	if (CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetTransactionCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	// TransactionOrder is also what FindTransactionAt indexes, so count and index agree until a
	// store evicts the oldest entry and shifts the rest down.
	return Cache ? static_cast<uint32>(Cache->TransactionOrder.Num()) : 0;
}

QNV_EResult FEcomClient::CopyTransactionByIndex(const QNV_Ecom_CopyTransactionByIndexOptions& Options,
	QNV_Ecom_TransactionHandle* OutTransaction) const
{
	if (!CheckVersion(u"QNV_Ecom_CopyTransactionByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyTransactionByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	// The index is read as signed: one past INT32_MAX names no transaction.
	TStrongPtr<FEcomTransaction> Found = Cache ? Cache->FindTransactionAt(static_cast<int32>(Options.TransactionIndex)) : nullptr;
	// Reached without a cache as well as for an index out of range: 4294967295 has become -1,
	// which FindTransactionAt refuses.
	if (!Found)
	{
		return QNV_NotFound;
	}
	*OutTransaction = MakeEcomTransactionHandle(std::move(Found));
	return QNV_Success;
}

QNV_EResult FEcomClient::CopyTransactionById(const QNV_Ecom_CopyTransactionByIdOptions& Options,
	QNV_Ecom_TransactionHandle* OutTransaction) const
{
	if (!CheckVersion(u"QNV_Ecom_CopyTransactionById", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	// Has to precede TextOf, which converts the text without a null check of its own.
	if (IsMissing(Options.TransactionId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CopyTransactionByIdOptions.TransactionId reason: cannot be null or empty");
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyTransactionByIdOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	TStrongPtr<FEcomTransaction> Found = Cache ? Cache->FindTransaction(TextOf(Options.TransactionId)) : nullptr;
	if (!Found)
	{
		return QNV_NotFound;
	}
	*OutTransaction = MakeEcomTransactionHandle(std::move(Found));
	return QNV_Success;
}

bool FEcomClient::IsTransactionIdAcceptable(QNV_ZelkAccountId LocalUserId, const FString& TransactionId) const
{
	// Find gives a position, so a match anywhere in the id refuses it, for example
	// "x-quick_purchase-7".
	if (TransactionId.IsEmpty() || TransactionId.Find(u"QUICK_PURCHASE", ESearchCase::IgnoreCase) >= 0
		|| TransactionId.Find(u"MOD_MARKETPLACE", ESearchCase::IgnoreCase) >= 0)
	{
		return false;
	}
	const FEcomUserCache* Cache = FindUserCache(LocalUserId);
	return !Cache || !Cache->Transactions.Find(TransactionId);
}

FString FEcomClient::MakeLocalTransactionId() const
{
	return FGlobalId::NewGuid().ToString(EGlobalIdFormat::Base64Url22);
}

FString FEcomClient::StoreTransaction(QNV_ZelkAccountId LocalUserId, FPurchaseReceipt&& Receipt)
{
	TStrongPtr<FEcomTransaction> Transaction = MakeStrong<FEcomTransaction>();
	Transaction->Init(WeakSelf, LocalUserId);
	Transaction->SetReceipt(std::move(Receipt));
	// Copied before the transaction is moved into the cache, and read after SetReceipt, which may
	// have replaced the id.
	FString Id = Transaction->GetTransactionIdRef();
	// Creates the account's cache if needed. At a maximum of 200, the 201st transaction pushes out
	// the oldest; at 0, AddTransaction still keeps the new one alone.
	FindOrAddUserCache(LocalUserId).AddTransaction(std::move(Transaction), GetEcomCachedDataMaxCount());
	return Id;
}
} // namespace Zelk::Farlink
