// The catalog's count and copy operations over an account's cached offers and items, the public
// records they hand out and the release functions that free them.
#include "Ecom/EcomClient.h"
#include "EcomRecordCopies.h"
#include "HAL/Heap.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Platform/PlatformComponent.h"

#include <algorithm>
#include <climits>

namespace Zelk::Farlink
{
namespace
{
using namespace Ecommerce::Schema;
using namespace EcomCopies;

// Logged by both offer copies for options versions 1 and 2; PurchasedCount itself is always
// written as 0.
constexpr const TCHAR* PurchasedCountNote = u"Note: QNV_Ecom_CatalogOffer.PurchasedCount value is deprecated and it should be ignored.";

// The caller owns the array and each text in it, and gives them back through FreeTextArray. There
// is no terminating null after the last text, so the count must travel with the array.
const char** CopyTextArray(const TArray<FString>& Texts)
{
	// Room for at least one pointer, so that an empty list is still an array.
	const char** Array = static_cast<const char**>(FHeap::Malloc(sizeof(const char*) * std::max(Texts.Num(), 1)));
	// Gives an empty list's single slot a defined value. For a list with texts, the loop
	// overwrites it at once.
	Array[0] = nullptr;
	for (int32 Index = 0; Index < Texts.Num(); ++Index)
	{
		Array[Index] = CopyText(Texts[Index]);
	}
	return Array;
}

// Count must be the number of texts the array was built from, since nothing in the array marks its
// end. With a count of 0 only the array itself is freed.
void FreeTextArray(const char** Array, uint32 Count)
{
	if (!Array)
	{
		return;
	}
	for (uint32 Index = 0; Index < Count; ++Index)
	{
		FreeText(Array[Index]);
	}
	FHeap::Free(static_cast<void*>(Array));
}

// Passes 1 to INT32_MAX and turns everything else into 0: 250 stays 250, while -5 and 3000000000
// both become 0. A 0 alone therefore does not tell why, and CopyOffer reports the overflow
// separately.
uint32 PriceIn32Bits(int64 Price)
{
	return Price >= 1 && Price <= INT32_MAX ? static_cast<uint32>(Price) : 0;
}

// Builds a record the caller owns until ReleaseCatalogOffer. RecordVersion decides which price
// fields are filled: 2 uses the 32-bit ones, and the other value passed here, 5, uses the 64-bit
// ones and Decimals.
QNV_Ecom_CatalogOffer* CopyOffer(const FEcomOfferRecord& Record, int32 RecordVersion)
{
	const FCatalogOfferModel& Offer = Record.Offer;
	QNV_Ecom_CatalogOffer* Out = AllocateRecord<QNV_Ecom_CatalogOffer>();
	Out->ApiVersion = RecordVersion;
	Out->ServerIndex = Record.ServerIndex;
	Out->CatalogNamespace = CopyText(Offer.Namespace);
	Out->Id = CopyText(Offer.Id);
	Out->Title = CopyText(Offer.Title);
	Out->Description = CopyText(Offer.Description);
	Out->LongDescription = CopyMaybeText(Offer.LongDescription);
	Out->ReservedText = nullptr;
	Out->ExpiryTimestamp = Record.ExpirationTimestamp;
	Out->PurchasedCount = 0;
	// -1 means that the backend named no limit, which keeps it apart from a real limit of 0.
	Out->PurchaseLimit = Offer.PurchaseLimit.HasValue() ? Offer.PurchaseLimit.Get() : -1;
	// An offer counts as available unless the backend says otherwise.
	Out->bAvailableForPurchase = !Offer.AvailableForPurchase.HasValue() || Offer.AvailableForPurchase.Get();
	Out->ReleaseDateTimestamp = ToEcomUnixTimestamp(Offer.ReleaseDate);
	Out->EffectiveDateTimestamp = ToEcomUnixTimestamp(Offer.EffectiveDate);
	// Everything but the price is filled by now, so an offer without one still reaches the caller
	// as a usable record.
	if (!Offer.PriceInfo.HasValue())
	{
		Out->PriceResult = QNV_Ecom_CatalogOfferPriceInvalid;
		return Out;
	}
	const FPriceInfoModel& Price = Offer.PriceInfo.Get();
	Out->CurrencyCode = CopyText(Price.CurrencyCode);
	// Clamped before the cast, because a uint8 would wrap: 150 becomes 100, and an unclamped 300
	// would come out as 44.
	Out->DiscountPercentage =
		Price.DiscountPercentage.HasValue() ? static_cast<uint8>(std::clamp(Price.DiscountPercentage.Get(), 0, 100)) : static_cast<uint8>(0);
	const bool bHasDiscount = Price.DiscountPrice.HasValue();
	const int64 Discount = bHasDiscount ? Price.DiscountPrice.Get() : 0;
	if (RecordVersion == 2)
	{
		// Either price can trip the limit, but each is still converted on its own. An original
		// price of 3000000000 with a discount price of 100 gives QNV_LimitExceeded, an
		// OriginalPrice of 0 and a DiscountPrice of 100.
		const bool bTooLarge = Price.OriginalPrice > INT32_MAX || (bHasDiscount && Discount > INT32_MAX);
		Out->PriceResult = bTooLarge ? QNV_LimitExceeded : QNV_Success;
		Out->OriginalPrice = PriceIn32Bits(Price.OriginalPrice);
		Out->DiscountPrice = bHasDiscount ? PriceIn32Bits(Discount) : 0;
		return Out;
	}
	Out->PriceResult = QNV_Success;
	// Negative prices are raised to 0 first, since the cast to unsigned would turn them into huge
	// amounts.
	Out->OriginalPrice64 = static_cast<uint64>(std::max<int64>(Price.OriginalPrice, 0));
	Out->DiscountPrice64 = static_cast<uint64>(std::max<int64>(Discount, 0));
	Out->Decimals = Price.Decimals.HasValue() ? static_cast<uint32>(std::max(Price.Decimals.Get(), 0)) : 0;
	return Out;
}

QNV_Ecom_CatalogItem* CopyItem(const FEcomItemRecord& Record)
{
	const FCatalogItemModel& Item = Record.Item;
	QNV_Ecom_CatalogItem* Out = AllocateRecord<QNV_Ecom_CatalogItem>();
	Out->ApiVersion = QNV_ECOM_CATALOGITEM_API_LATEST;
	Out->CatalogNamespace = CopyText(Item.Namespace);
	Out->Id = CopyText(Item.Id);
	Out->EntitlementName = CopyText(Item.EntitlementName);
	Out->Title = CopyText(Item.Title);
	Out->Description = CopyText(Item.Description);
	Out->LongDescription = CopyMaybeText(Item.LongDescription);
	Out->TechnicalDetails = CopyMaybeText(Item.TechnicalDetails);
	Out->Developer = CopyMaybeText(Item.Developer);
	// The default covers a missing type as well as any type without a public value of its own.
	Out->ItemType = QNV_EIT_Other;
	if (Item.ItemType.HasValue() && Item.ItemType.Get() == ECatalogItemType::Durable)
	{
		Out->ItemType = QNV_EIT_Durable;
	}
	else if (Item.ItemType.HasValue() && Item.ItemType.Get() == ECatalogItemType::Consumable)
	{
		Out->ItemType = QNV_EIT_Consumable;
	}
	Out->EntitlementEndTimestamp = Record.EntitlementEndTimestamp;
	return Out;
}

QNV_Ecom_KeyImageInfo* CopyKeyImage(const FKeyImageModel& Image)
{
	QNV_Ecom_KeyImageInfo* Out = AllocateRecord<QNV_Ecom_KeyImageInfo>();
	Out->ApiVersion = QNV_ECOM_KEYIMAGEINFO_API_LATEST;
	Out->Type = CopyMaybeText(Image.Type);
	Out->Url = CopyText(Image.Url);
	// The cast alone would turn a width of -4 into 4294967292, so negative sizes become 0.
	Out->Width = static_cast<uint32>(std::max(Image.Width, 0));
	Out->Height = static_cast<uint32>(std::max(Image.Height, 0));
	return Out;
}

// Each count is taken from the same list as its array. ReleaseCatalogRelease relies on the pair to
// free every text.
QNV_Ecom_CatalogRelease* CopyRelease(const FCatalogReleaseModel& Release)
{
	QNV_Ecom_CatalogRelease* Out = AllocateRecord<QNV_Ecom_CatalogRelease>();
	Out->ApiVersion = QNV_ECOM_CATALOGRELEASE_API_LATEST;
	Out->CompatibleAppCount = static_cast<uint32>(Release.CompatibleApps.Num());
	Out->CompatibleApps = CopyTextArray(Release.CompatibleApps);
	Out->PlatformCount = static_cast<uint32>(Release.Platform.Num());
	Out->Platforms = CopyTextArray(Release.Platform);
	Out->ReleaseNote = CopyMaybeText(Release.ReleaseNote);
	return Out;
}

// Returns a pointer into the cached list, or null for a missing list or an index out of range. It
// is valid only as long as the record stays in the cache, so callers copy from it at once.
template <typename TElement>
const TElement* ElementAt(const TMaybe<TArray<TElement>>& List, uint32 UnsignedIndex)
{
	// Indexes from 0x80000000 upwards become negative here and fail the check below.
	const int32 Index = static_cast<int32>(UnsignedIndex);
	return List.HasValue() && Index >= 0 && Index < List.Get().Num() ? &List.Get()[Index] : nullptr;
}

// A list the backend left out counts the same as an empty one.
uint32 CountOf(const TMaybe<TArray<FKeyImageModel>>& List)
{
	return List.HasValue() ? static_cast<uint32>(List.Get().Num()) : 0;
}
} // namespace

// Returns 0 for a refused version or account as well as for an empty cache; there is no result
// code to tell them apart.
uint32 FEcomClient::GetOfferCount(const QNV_Ecom_GetOfferCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetOfferCount", Options.ApiVersion, 1)
		|| CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetOfferCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	return Cache ? static_cast<uint32>(Cache->Offers.Num()) : 0;
}

// Hands out the cached record itself, not a copy, and null when the account has no cache or the id
// is unknown.
const FEcomOfferRecord* FEcomClient::FindOffer(QNV_ZelkAccountId LocalUserId, const char* OfferId) const
{
	const FEcomUserCache* Cache = FindUserCache(LocalUserId);
	return Cache ? Cache->Offers.Find(TextOf(OfferId)) : nullptr;
}

const FEcomItemRecord* FEcomClient::FindItem(QNV_ZelkAccountId LocalUserId, const char* ItemId) const
{
	const FEcomUserCache* Cache = FindUserCache(LocalUserId);
	return Cache ? Cache->Items.Find(TextOf(ItemId)) : nullptr;
}

// The shared last step of both offer copies. They set the out value to null beforehand, so an
// unknown offer leaves it null.
QNV_EResult FEcomClient::CopyOfferRecord(const FEcomOfferRecord* Record, int32 OptionsVersion, QNV_Ecom_CatalogOffer** OutOffer) const
{
	if (!Record)
	{
		return QNV_NotFound;
	}
	*OutOffer = CopyOffer(*Record, OptionsVersion == 1 ? 2 : 5);
	return OfferCopyResult(*Record);
}

// Judges a record that has already been copied, so a result other than success still comes with a
// filled record. Staleness is tested first and hides a missing price.
QNV_EResult FEcomClient::OfferCopyResult(const FEcomOfferRecord& Record)
{
	if (!IsRecordFresh(Record.FetchedAtTicks))
	{
		return QNV_Ecom_CatalogOfferStale;
	}
	return Record.Offer.PriceInfo.HasValue() ? QNV_Success : QNV_Ecom_CatalogOfferPriceInvalid;
}

// Items carry no price, so age is the only thing that can spoil the result.
QNV_EResult FEcomClient::ItemCopyResult(const FEcomItemRecord& Record)
{
	return IsRecordFresh(Record.FetchedAtTicks) ? QNV_Success : QNV_Ecom_CatalogItemStale;
}

QNV_EResult FEcomClient::CopyOfferByIndex(const QNV_Ecom_CopyOfferByIndexOptions& Options, QNV_Ecom_CatalogOffer** OutOffer) const
{
	*OutOffer = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyOfferByIndex", Options.ApiVersion, 3))
	{
		return QNV_IncompatibleVersion;
	}
	// Logged before the account is checked, so a call refused for its account leaves the note as
	// well.
	if (Options.ApiVersion < 3)
	{
		QNV_LOG(LogQNVEcom, Warning, PurchasedCountNote);
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyOfferByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	return CopyOfferRecord(Cache ? Cache->Offers.FindAt(static_cast<int32>(Options.OfferIndex)) : nullptr, Options.ApiVersion, OutOffer);
}

QNV_EResult FEcomClient::CopyOfferById(const QNV_Ecom_CopyOfferByIdOptions& Options, QNV_Ecom_CatalogOffer** OutOffer) const
{
	*OutOffer = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyOfferById", Options.ApiVersion, 3))
	{
		return QNV_IncompatibleVersion;
	}
	// The id is checked before the account: a call with neither gets QNV_InvalidParameters and not
	// the account's error.
	if (IsMissing(Options.OfferId))
	{
		return QNV_InvalidParameters;
	}
	if (Options.ApiVersion < 3)
	{
		QNV_LOG(LogQNVEcom, Warning, PurchasedCountNote);
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyOfferByIdOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	return CopyOfferRecord(FindOffer(Options.LocalUserId, Options.OfferId), Options.ApiVersion, OutOffer);
}

// Counts the item ids listed in the offer without looking the items up, so CopyOfferItemByIndex
// can still answer QNV_NotFound for an index below this count.
uint32 FEcomClient::GetOfferItemCount(const QNV_Ecom_GetOfferItemCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetOfferItemCount", Options.ApiVersion, 1))
	{
		return 0;
	}
	if (IsMissing(Options.OfferId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_GetOfferItemCountOptions.OfferId reason: cannot be null or empty");
		return 0;
	}
	if (CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetOfferItemCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomOfferRecord* Offer = FindOffer(Options.LocalUserId, Options.OfferId);
	return Offer ? static_cast<uint32>(Offer->ItemIds.Num()) : 0;
}

// Takes two steps: the offer yields an item id by position, and that id is then looked up among
// the account's cached items.
QNV_EResult FEcomClient::CopyOfferItemByIndex(const QNV_Ecom_CopyOfferItemByIndexOptions& Options, QNV_Ecom_CatalogItem** OutItem) const
{
	*OutItem = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyOfferItemByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.OfferId))
	{
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyOfferItemByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomOfferRecord* Offer = FindOffer(Options.LocalUserId, Options.OfferId);
	// A uint32 beyond INT32_MAX turns negative here, which the range check refuses.
	const int32 Index = static_cast<int32>(Options.ItemIndex);
	if (!Offer || Index < 0 || Index >= Offer->ItemIds.Num())
	{
		return QNV_NotFound;
	}
	// Needs no null check, because the offer found above came from this same cache.
	const FEcomUserCache* Cache = FindUserCache(Options.LocalUserId);
	const FEcomItemRecord* Item = Cache->Items.Find(Offer->ItemIds[Index]);
	// The offer can list an item that the item cache does not hold.
	if (!Item)
	{
		return QNV_NotFound;
	}
	*OutItem = CopyItem(*Item);
	// The result follows the item's own age and not that of the offer it was reached through.
	return ItemCopyResult(*Item);
}

// Looks in the account's items directly, so the caller needs no offer id.
QNV_EResult FEcomClient::CopyItemById(const QNV_Ecom_CopyItemByIdOptions& Options, QNV_Ecom_CatalogItem** OutItem) const
{
	*OutItem = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyItemById", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.ItemId))
	{
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyItemByIdOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomItemRecord* Item = FindItem(Options.LocalUserId, Options.ItemId);
	if (!Item)
	{
		return QNV_NotFound;
	}
	*OutItem = CopyItem(*Item);
	return ItemCopyResult(*Item);
}

uint32 FEcomClient::GetOfferImageInfoCount(const QNV_Ecom_GetOfferImageInfoCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetOfferImageInfoCount", Options.ApiVersion, 1))
	{
		return 0;
	}
	if (IsMissing(Options.OfferId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_GetOfferImageInfoCountOptions.OfferId reason: cannot be null or empty");
		return 0;
	}
	if (CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetOfferImageInfoCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomOfferRecord* Offer = FindOffer(Options.LocalUserId, Options.OfferId);
	return Offer ? CountOf(Offer->Offer.KeyImages) : 0;
}

QNV_EResult FEcomClient::CopyOfferImageInfoByIndex(const QNV_Ecom_CopyOfferImageInfoByIndexOptions& Options, QNV_Ecom_KeyImageInfo** OutImage) const
{
	*OutImage = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyOfferImageInfoByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.OfferId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CopyOfferImageInfoByIndexOptions.OfferId reason: cannot be null or empty");
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyOfferImageInfoByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomOfferRecord* Offer = FindOffer(Options.LocalUserId, Options.OfferId);
	const FKeyImageModel* Image = Offer ? ElementAt(Offer->Offer.KeyImages, Options.ImageInfoIndex) : nullptr;
	// Covers an unknown offer, an offer without images and an index out of range alike. Past this
	// point the image is not null, and so neither is the offer.
	if (!Image)
	{
		return QNV_NotFound;
	}
	*OutImage = CopyKeyImage(*Image);
	// Images have no state of their own, so the offer's result is returned: an image of an
	// unpriced offer arrives filled, along with QNV_Ecom_CatalogOfferPriceInvalid.
	return OfferCopyResult(*Offer);
}

// The item's counterpart to GetOfferImageInfoCount: an unknown item, a refusal and an item without
// images all give 0.
uint32 FEcomClient::GetItemImageInfoCount(const QNV_Ecom_GetItemImageInfoCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetItemImageInfoCount", Options.ApiVersion, 1))
	{
		return 0;
	}
	if (IsMissing(Options.ItemId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_GetItemImageInfoCountOptions.ItemId reason: cannot be null or empty");
		return 0;
	}
	if (CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetItemImageInfoCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomItemRecord* Item = FindItem(Options.LocalUserId, Options.ItemId);
	return Item ? CountOf(Item->Item.KeyImages) : 0;
}

QNV_EResult FEcomClient::CopyItemImageInfoByIndex(const QNV_Ecom_CopyItemImageInfoByIndexOptions& Options, QNV_Ecom_KeyImageInfo** OutImage) const
{
	*OutImage = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyItemImageInfoByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.ItemId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CopyItemImageInfoByIndexOptions.ItemId reason: cannot be null or empty");
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyItemImageInfoByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomItemRecord* Item = FindItem(Options.LocalUserId, Options.ItemId);
	const FKeyImageModel* Image = Item ? ElementAt(Item->Item.KeyImages, Options.ImageInfoIndex) : nullptr;
	// As with offers, an image that is not null implies an item that is not null, which the result
	// below depends on.
	if (!Image)
	{
		return QNV_NotFound;
	}
	*OutImage = CopyKeyImage(*Image);
	return ItemCopyResult(*Item);
}

uint32 FEcomClient::GetItemReleaseCount(const QNV_Ecom_GetItemReleaseCountOptions& Options) const
{
	if (!CheckVersion(u"QNV_Ecom_GetItemReleaseCount", Options.ApiVersion, 1))
	{
		return 0;
	}
	if (IsMissing(Options.ItemId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_GetItemReleaseCountOptions.ItemId reason: cannot be null or empty");
		return 0;
	}
	if (CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_GetItemReleaseCountOptions") != QNV_Success)
	{
		return 0;
	}
	const FEcomItemRecord* Item = FindItem(Options.LocalUserId, Options.ItemId);
	// The list is optional in the model, so its presence must be tested before it is read; a
	// missing list counts as 0.
	return Item && Item->Item.ReleaseInfo.HasValue() ? static_cast<uint32>(Item->Item.ReleaseInfo.Get().Num()) : 0;
}

QNV_EResult FEcomClient::CopyItemReleaseByIndex(const QNV_Ecom_CopyItemReleaseByIndexOptions& Options, QNV_Ecom_CatalogRelease** OutRelease) const
{
	*OutRelease = nullptr;
	if (!CheckVersion(u"QNV_Ecom_CopyItemReleaseByIndex", Options.ApiVersion, 1))
	{
		return QNV_IncompatibleVersion;
	}
	if (IsMissing(Options.ItemId))
	{
		QNV_LOG(LogQNVEcom, Error, u"Invalid parameter QNV_Ecom_CopyItemReleaseByIndexOptions.ItemId reason: cannot be null or empty");
		return QNV_InvalidParameters;
	}
	if (const QNV_EResult Valid = CheckLocalUser(Options.LocalUserId, u"QNV_Ecom_CopyItemReleaseByIndexOptions"); Valid != QNV_Success)
	{
		return Valid;
	}
	const FEcomItemRecord* Item = FindItem(Options.LocalUserId, Options.ItemId);
	// The pointer leads into the cached item. CopyRelease duplicates its texts, so the record
	// handed out does not depend on the cache afterwards.
	const FCatalogReleaseModel* Release = Item ? ElementAt(Item->Item.ReleaseInfo, Options.ReleaseIndex) : nullptr;
	if (!Release)
	{
		return QNV_NotFound;
	}
	*OutRelease = CopyRelease(*Release);
	return ItemCopyResult(*Item);
}

// Null is accepted and ignored, as in each release function below.
void FEcomClient::ReleaseEntitlement(QNV_Ecom_Entitlement* Entitlement)
{
	if (!Entitlement)
	{
		return;
	}
	FreeText(Entitlement->EntitlementName);
	// The record's own version says which fields may be read: the two ids are touched only from
	// version 2 on.
	if (Entitlement->ApiVersion > 1)
	{
		FreeText(Entitlement->EntitlementId);
		FreeText(Entitlement->CatalogItemId);
	}
	FHeap::Free(Entitlement);
}

void FEcomClient::ReleaseCatalogOffer(QNV_Ecom_CatalogOffer* Offer)
{
	if (!Offer)
	{
		return;
	}
	// Must name every text that CopyOffer allocates; one added there and forgotten here would
	// leak. LongDescription and CurrencyCode can be null, and ReservedText always is when
	// CopyOffer made the record.
	for (const char* Text : {Offer->CatalogNamespace, Offer->Id, Offer->Title, Offer->Description, Offer->LongDescription,
			 Offer->ReservedText, Offer->CurrencyCode})
	{
		FreeText(Text);
	}
	FHeap::Free(Offer);
}

// Mirrors CopyItem in the same way, so a new text field has to be added in both places.
void FEcomClient::ReleaseCatalogItem(QNV_Ecom_CatalogItem* Item)
{
	if (!Item)
	{
		return;
	}
	for (const char* Text : {Item->CatalogNamespace, Item->Id, Item->EntitlementName, Item->Title, Item->Description, Item->LongDescription,
			 Item->TechnicalDetails, Item->Developer})
	{
		FreeText(Text);
	}
	FHeap::Free(Item);
}

void FEcomClient::ReleaseKeyImageInfo(QNV_Ecom_KeyImageInfo* Image)
{
	if (!Image)
	{
		return;
	}
	FreeText(Image->Type);
	FreeText(Image->Url);
	FHeap::Free(Image);
}

void FEcomClient::ReleaseCatalogRelease(QNV_Ecom_CatalogRelease* Release)
{
	if (!Release)
	{
		return;
	}
	FreeText(Release->ReleaseNote);
	// The arrays go before the record, because their counts are read from it.
	FreeTextArray(Release->CompatibleApps, Release->CompatibleAppCount);
	FreeTextArray(Release->Platforms, Release->PlatformCount);
	FHeap::Free(Release);
}
} // namespace Zelk::Farlink
