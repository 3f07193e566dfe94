// The commerce service's answers as the client keeps them: catalog offers with their items, key
// images, releases and price information, and entitlements. Dates are 100-ns UTC ticks; members the
// backend may leave out are TMaybe. Plain data; any thread.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink::Ecommerce::Schema
{
struct FKeyImageModel
{
	int32 Height = 0;
	TMaybe<FString> Md5;
	TMaybe<int64> Size;
	TMaybe<FString> Type;
	TMaybe<int64> UploadedDate;
	FString Url;
	int32 Width = 0;
};

struct FCatalogReleaseModel
{
	TMaybe<FString> AppId;
	TArray<FString> CompatibleApps;
	TMaybe<int64> DateAdded;
	TMaybe<FString> Id;
	TArray<FString> Platform;
	TMaybe<FString> ProjectFileLink;
	TMaybe<FString> ReleaseNote;
	TMaybe<FString> VersionTitle;
};

// The item types as the backend names them ("SUBSCRIPTION" ... "DUMMY").
enum class ECatalogItemType : uint8
{
	Subscription = 0,
	Durable = 1,
	Consumable = 2,
	WalletCash = 3,
	Dummy = 4,
};

struct FCatalogItemModel
{
	FString Description;
	TMaybe<FString> Developer;
	TMaybe<int64> EntitlementEndDate;
	FString EntitlementName;
	FString Id;
	TMaybe<ECatalogItemType> ItemType;
	TMaybe<TArray<FKeyImageModel>> KeyImages;
	TMaybe<FString> LongDescription;
	FString Namespace;
	TMaybe<TArray<FCatalogReleaseModel>> ReleaseInfo;
	TMaybe<FString> TechnicalDetails;
	FString Title;
};

struct FPriceInfoModel
{
	FString CurrencyCode;
	TMaybe<int32> DiscountPercentage;
	TMaybe<int64> DiscountPrice;
	int64 OriginalPrice = 0;
	TMaybe<int32> Decimals;
};

// An offer without its items: the cache keeps the items apart, keyed by their ids.
struct FCatalogOfferModel
{
	TMaybe<bool> AvailableForPurchase;
	FString Description;
	TMaybe<int64> ExpiryDate;
	FString Id;
	TMaybe<TArray<FKeyImageModel>> KeyImages;
	TMaybe<FString> LongDescription;
	FString Namespace;
	TMaybe<FPriceInfoModel> PriceInfo;
	TMaybe<int32> PurchasedCount;
	TMaybe<int32> PurchaseLimit;
	FString Title;
	TMaybe<int64> ReleaseDate;
	TMaybe<int64> EffectiveDate;
};

enum class EEntitlementType : uint8
{
	Executable = 0,
	Entitlement = 1,
	FriendInvite = 2,
	InGameItem = 3,
	Audience = 4,
};

struct FEntitlementModel
{
	FString CatalogItemId;
	TMaybe<bool> Consumable;
	TMaybe<int64> EndDate;
	FString EntitlementName;
	TMaybe<FString> EntitlementSource;
	TMaybe<EEntitlementType> EntitlementType;
	TMaybe<int64> GrantDate;
	FString Id;
	FString Namespace;
	TMaybe<bool> Redeemed;
	TMaybe<int64> RedeemedAt;
	TMaybe<int64> StartDate;
	TMaybe<FString> Status;
	TMaybe<int32> UseCount;
};
} // namespace Zelk::Farlink::Ecommerce::Schema
