// The commerce client's per-account cache: entitlements (with an index by name), catalog offers,
// their catalog items (flat, shared by the offers that list them), the ids of the last redeemed
// entitlements and the transactions of the account's checkouts. Each record kind sits in an ordered map: records keyed by id, ids compared without
// regard to ASCII case, and the ids in insertion order beside them, which index reads walk and
// eviction takes oldest first.
//
// The time-to-live and the bound on the number of offers and entitlements are process-wide: every
// commerce client writes them when it reads its configuration, and all clients use the last values
// read. Everything else belongs to the ticking thread of the owning platform; no lock. Every
// function that judges freshness takes "now" (100-ns UTC ticks) from its caller.
#pragma once

#include "Backend/EcommerceModels.h"
#include "Containers/Array.h"
#include "Ecom/EcomTransaction.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "String/FString.h"

#include <utility>

namespace Zelk::Farlink
{
// The process-wide settings: "EcomCachedDataTTL" (seconds, 60 by default) and
// "EcomCachedDataMaxCount" (200 by default, never negative).
float GetEcomCachedDataTTL();
int32 GetEcomCachedDataMaxCount();
void SetEcomCachedDataTTL(float Seconds);
// A negative count is stored as 0.
void SetEcomCachedDataMaxCount(int32 Count);

// Fresh while FetchedAtTicks plus the TTL (rounded to the nearest tick, halves upward) lies
// strictly after Now.
bool IsEcomRecordFresh(int64 FetchedAtTicks, int64 NowTicks);

// Whole seconds since 1970 of a tick count, truncated toward zero; -1 when unset.
int64 ToEcomUnixTimestamp(const TMaybe<int64>& Ticks);

struct FEcomEntitlementRecord
{
	// The position in the paged backend listing; -1 when it came from a query by names.
	int32 ServerIndex = -1;
	Ecommerce::Schema::FEntitlementModel Entitlement;
	int64 FetchedAtTicks = 0;
	int64 EndTimestamp = -1;

	const FString& GetId() const { return Entitlement.Id; }
};

struct FEcomOfferRecord
{
	int32 ServerIndex = 0;
	Ecommerce::Schema::FCatalogOfferModel Offer;
	// The ids of the offer's items, in the backend's order.
	TArray<FString> ItemIds;
	int64 ExpirationTimestamp = -1;
	int64 FetchedAtTicks = 0;

	const FString& GetId() const { return Offer.Id; }
};

struct FEcomItemRecord
{
	Ecommerce::Schema::FCatalogItemModel Item;
	int64 EntitlementEndTimestamp = -1;
	int64 FetchedAtTicks = 0;

	const FString& GetId() const { return Item.Id; }
};

// Records by caseless id, with the ids in insertion order.
template <typename RecordType>
class TEcomRecordMap
{
public:
	int32 Num() const { return Ids.Num(); }
	const TArray<FString>& GetIds() const { return Ids; }
	RecordType* Find(const FString& Id) { return Records.Find(Id); }
	const RecordType* Find(const FString& Id) const { return Records.Find(Id); }
	// The record whose id stands at Index of the order; null for a bad index or a missing record.
	const RecordType* FindAt(int32 Index) const
	{
		return Index >= 0 && Index < Ids.Num() ? Records.Find(Ids[Index]) : nullptr;
	}

	// A cached record is overwritten whole (an optional member the new one lacks becomes unset) and
	// keeps its place; a new one is appended.
	void Merge(RecordType&& Record)
	{
		if (RecordType* Existing = Records.Find(Record.GetId()))
		{
			*Existing = std::move(Record);
			return;
		}
		Ids.Add(Record.GetId());
		const FString Key = Record.GetId();
		Records.Put(Key, std::move(Record));
	}
	// Removes the record and its id; false when the record was missing (its id still goes).
	bool Remove(const FString& Id)
	{
		Ids.Remove(Id);
		return Records.Remove(Id);
	}
	void Empty(int32 ExpectedCount = 0)
	{
		Records.Clear(ExpectedCount);
		Ids.Reset();
		Ids.Reserve(ExpectedCount);
	}

private:
	THashMap<FString, RecordType> Records;
	TArray<FString> Ids;
};

enum class EEcomEntitlementsState : uint8
{
	// Never filled, or filled locally by a checkout since.
	NeverFilled = 0,
	// The last query was by names, or a query failed.
	Partial = 1,
	Complete = 2,
	CompleteWithRedeemed = 3,
};

struct FEcomUserCache
{
	EEcomEntitlementsState EntitlementsState = EEcomEntitlementsState::NeverFilled;
	TEcomRecordMap<FEcomEntitlementRecord> Entitlements;
	// The ids of the cached entitlements by name, each id once, in insertion order.
	THashMap<FString, TArray<FString>> EntitlementIdsByName;
	TArray<FString> LastRedeemedEntitlementIds;
	// Set when an offer listing received every page; cleared when one fails.
	bool bOffersValid = false;
	// The namespace of the last complete offer listing: the cached offers answer only for it.
	FString OffersNamespace;
	TEcomRecordMap<FEcomOfferRecord> Offers;
	TEcomRecordMap<FEcomItemRecord> Items;
	// Transactions by caseless id, with their ids oldest first.
	THashMap<FString, TStrongPtr<FEcomTransaction>> Transactions;
	TArray<FString> TransactionOrder;

	// Keeps Transaction under its id. With MaxCount or more cached, the oldest go first until fewer
	// remain; a MaxCount of 0 empties the list and keeps only the new one (the one bound the game
	// can set that would otherwise leave nothing to evict and no room). An id already cached takes
	// that entry's place in the order.
	void AddTransaction(TStrongPtr<FEcomTransaction> Transaction, int32 MaxCount);
	// The transaction whose id stands at Index of the order, oldest first; null for a bad index.
	TStrongPtr<FEcomTransaction> FindTransactionAt(int32 Index) const;
	TStrongPtr<FEcomTransaction> FindTransaction(const FString& TransactionId) const;

	// Makes room for a page of Incoming records of a call that received Received records before
	// it, with at most MaxCount cached: a first page of MaxCount or more empties the cache; any
	// other page removes stale records first, then the oldest, down to the number kept
	// (MaxCount - Incoming when that exceeds Received, else Received).
	void EvictOffersForPage(int32 Received, int32 Incoming, int32 MaxCount, int64 NowTicks);
	void EvictEntitlementsForPage(int32 Received, int32 Incoming, int32 MaxCount, int64 NowTicks);

	// Items first, so that the offers' ItemIds name cached items; later copies of one id win.
	void MergeOfferPage(TArray<FEcomOfferRecord>&& OfferRecords, TArray<FEcomItemRecord>&& ItemRecords);
	void MergeEntitlementPage(TArray<FEcomEntitlementRecord>&& Records);

	// An offer's items go with it only when no other cached offer lists them.
	void RemoveCachedOffer(const FString& OfferId);
	// Only the entitlement's own id leaves its name entry; the entry goes when it is empty.
	void RemoveCachedEntitlement(const FString& EntitlementId);

private:
	// Counts ItemIds of one offer as listed (Delta 1) or no longer listed (-1); an item no cached
	// offer lists any more leaves Items.
	void CountItemListings(const TArray<FString>& ItemIds, int32 Delta);

	// How many times the cached offers' ItemIds name each item: an item goes when its count is 0,
	// without a walk over every offer per removal.
	THashMap<FString, int32> ItemListings;
	void RemoveIdFromNameEntry(const FString& Name, const FString& EntitlementId);
};
} // namespace Zelk::Farlink
