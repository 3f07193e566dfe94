#include "Ecom/EcomUserCache.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Zelk::Farlink
{
namespace
{
// Process-wide by design: the last configuration read by any platform holds for all of them.
// Atomics, since platforms of one process may tick on different threads.
std::atomic<float> GEcomCachedDataTTL{60.0f};
std::atomic<int32> GEcomCachedDataMaxCount{200};

constexpr int64 TicksPerSecond = 10'000'000;
// 1970-01-01 00:00:00 in ticks since 0001-01-01.
constexpr int64 UnixEpochTicks = 621'355'968'000'000'000;

// Stale records first (in id order), then the oldest, until no more than Keep remain. Remove
// takes an id and drops that record with whatever hangs on it.
template <typename RecordType, typename RemoveType>
void EvictDownTo(TEcomRecordMap<RecordType>& Map, int32 Keep, int64 NowTicks, RemoveType&& Remove)
{
	if (Map.Num() <= Keep)
	{
		return;
	}
	const TArray<FString> Ids = Map.GetIds();
	for (const FString& Id : Ids)
	{
		if (Map.Num() <= Keep)
		{
			return;
		}
		const RecordType* Record = Map.Find(Id);
		if (Record && !IsEcomRecordFresh(Record->FetchedAtTicks, NowTicks))
		{
			Remove(Id);
		}
	}
	while (Map.Num() > Keep)
	{
		const FString Oldest = Map.GetIds()[0];
		Remove(Oldest);
	}
}

int32 NumberToKeep(int32 Received, int32 Incoming, int32 MaxCount)
{
	return Incoming < MaxCount && MaxCount - Incoming > Received ? MaxCount - Incoming : Received;
}
} // namespace

float GetEcomCachedDataTTL()
{
	return GEcomCachedDataTTL.load(std::memory_order_relaxed);
}

int32 GetEcomCachedDataMaxCount()
{
	return GEcomCachedDataMaxCount.load(std::memory_order_relaxed);
}

void SetEcomCachedDataTTL(float Seconds)
{
	GEcomCachedDataTTL.store(Seconds, std::memory_order_relaxed);
}

void SetEcomCachedDataMaxCount(int32 Count)
{
	GEcomCachedDataMaxCount.store(Count < 0 ? 0 : Count, std::memory_order_relaxed);
}

bool IsEcomRecordFresh(int64 FetchedAtTicks, int64 NowTicks)
{
	// Tick counts lie near 2^59, past a double's 53 bits: only the lifetime is computed in floating
	// point, and it is bounded so that the sum stays within int64.
	constexpr double Bound = 1e17;
	const double Lifetime = std::floor(static_cast<double>(GetEcomCachedDataTTL()) * static_cast<double>(TicksPerSecond) + 0.5);
	const int64 LifetimeTicks = static_cast<int64>(std::clamp(Lifetime, -Bound, Bound));
	return FetchedAtTicks + LifetimeTicks > NowTicks;
}

int64 ToEcomUnixTimestamp(const TMaybe<int64>& Ticks)
{
	return Ticks.HasValue() ? (Ticks.Get() - UnixEpochTicks) / TicksPerSecond : -1;
}

void FEcomUserCache::EvictOffersForPage(int32 Received, int32 Incoming, int32 MaxCount, int64 NowTicks)
{
	if (Incoming <= 0)
	{
		return;
	}
	if (Received == 0 && Incoming >= MaxCount)
	{
		// No offer is left to list an item.
		Offers.Empty(Incoming);
		Items.Empty();
		ItemListings.Clear();
		return;
	}
	EvictDownTo(Offers, NumberToKeep(Received, Incoming, MaxCount), NowTicks, [this](const FString& Id) { RemoveCachedOffer(Id); });
}

void FEcomUserCache::EvictEntitlementsForPage(int32 Received, int32 Incoming, int32 MaxCount, int64 NowTicks)
{
	if (Incoming <= 0)
	{
		return;
	}
	if (Received == 0 && Incoming >= MaxCount)
	{
		Entitlements.Empty(Incoming);
		EntitlementIdsByName.Clear();
		return;
	}
	EvictDownTo(Entitlements, NumberToKeep(Received, Incoming, MaxCount), NowTicks,
		[this](const FString& Id) { RemoveCachedEntitlement(Id); });
}

void FEcomUserCache::MergeOfferPage(TArray<FEcomOfferRecord>&& OfferRecords, TArray<FEcomItemRecord>&& ItemRecords)
{
	for (FEcomItemRecord& Item : ItemRecords)
	{
		Items.Merge(std::move(Item));
	}
	// New listings first, so that an offer merged over itself does not drop the items it keeps.
	for (FEcomOfferRecord& Offer : OfferRecords)
	{
		CountItemListings(Offer.ItemIds, 1);
		if (const FEcomOfferRecord* Cached = Offers.Find(Offer.GetId()))
		{
			// The offer merged over a cached one may stop listing some of its items.
			const TArray<FString> Former = Cached->ItemIds;
			Offers.Merge(std::move(Offer));
			CountItemListings(Former, -1);
			continue;
		}
		Offers.Merge(std::move(Offer));
	}
}

void FEcomUserCache::MergeEntitlementPage(TArray<FEcomEntitlementRecord>&& Records)
{
	for (FEcomEntitlementRecord& Record : Records)
	{
		// A cached entitlement renamed by the backend leaves its former name's entry.
		if (const FEcomEntitlementRecord* Cached = Entitlements.Find(Record.GetId());
			Cached && !(Cached->Entitlement.EntitlementName == Record.Entitlement.EntitlementName))
		{
			RemoveIdFromNameEntry(Cached->Entitlement.EntitlementName, Record.GetId());
		}
		TArray<FString>* Entry = EntitlementIdsByName.Find(Record.Entitlement.EntitlementName);
		if (!Entry)
		{
			Entry = EntitlementIdsByName.Put(Record.Entitlement.EntitlementName, TArray<FString>());
		}
		Entry->AddUnique(Record.GetId());
		Entitlements.Merge(std::move(Record));
	}
}

void FEcomUserCache::RemoveCachedOffer(const FString& OfferId)
{
	const FEcomOfferRecord* Offer = Offers.Find(OfferId);
	if (!Offer)
	{
		QNV_LOG(LogQNVEcom, Error, u"Offer cache is corrupt.");
		Offers.Remove(OfferId);
		return;
	}
	const TArray<FString> ItemIds = Offer->ItemIds;
	Offers.Remove(OfferId);
	CountItemListings(ItemIds, -1);
}

void FEcomUserCache::RemoveCachedEntitlement(const FString& EntitlementId)
{
	const FEcomEntitlementRecord* Record = Entitlements.Find(EntitlementId);
	if (!Record)
	{
		QNV_LOG(LogQNVEcom, Error, u"Entitlement cache is corrupt.");
		Entitlements.Remove(EntitlementId);
		return;
	}
	RemoveIdFromNameEntry(Record->Entitlement.EntitlementName, EntitlementId);
	Entitlements.Remove(EntitlementId);
}

void FEcomUserCache::CountItemListings(const TArray<FString>& ItemIds, int32 Delta)
{
	for (const FString& ItemId : ItemIds)
	{
		int32* Count = ItemListings.Find(ItemId);
		if (!Count)
		{
			Count = ItemListings.Put(ItemId, 0);
		}
		*Count += Delta;
		if (*Count <= 0)
		{
			ItemListings.Remove(ItemId);
			Items.Remove(ItemId);
		}
	}
}

void FEcomUserCache::RemoveIdFromNameEntry(const FString& Name, const FString& EntitlementId)
{
	if (TArray<FString>* Entry = EntitlementIdsByName.Find(Name))
	{
		Entry->Remove(EntitlementId);
		if (Entry->IsEmpty())
		{
			EntitlementIdsByName.Remove(Name);
		}
	}
}
} // namespace Zelk::Farlink

namespace Zelk::Farlink
{
void FEcomUserCache::AddTransaction(TStrongPtr<FEcomTransaction> Transaction, int32 MaxCount)
{
	const FString Id = Transaction->GetTransactionIdRef();
	if (TStrongPtr<FEcomTransaction>* Existing = Transactions.Find(Id))
	{
		*Existing = std::move(Transaction);
		return;
	}
	while (TransactionOrder.Num() != 0 && TransactionOrder.Num() >= MaxCount)
	{
		Transactions.Remove(TransactionOrder[0]);
		TransactionOrder.RemoveAt(0);
	}
	TransactionOrder.Add(Id);
	Transactions.Put(Id, std::move(Transaction));
}

TStrongPtr<FEcomTransaction> FEcomUserCache::FindTransactionAt(int32 Index) const
{
	return Index >= 0 && Index < TransactionOrder.Num() ? FindTransaction(TransactionOrder[Index]) : TStrongPtr<FEcomTransaction>();
}

TStrongPtr<FEcomTransaction> FEcomUserCache::FindTransaction(const FString& TransactionId) const
{
	const TStrongPtr<FEcomTransaction>* Found = Transactions.Find(TransactionId);
	return Found ? *Found : TStrongPtr<FEcomTransaction>();
}
} // namespace Zelk::Farlink
