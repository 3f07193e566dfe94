/* Commerce: the catalog offers of a namespace with their items, key images and releases, as a
 * logged-in account sees them, the account's entitlements and their redemption, the transactions of
 * its checkouts, and the records the copy functions hand out.
 *
 * Every function takes the interface handle of QNV_Platform_GetEcomInterface and runs on the thread
 * that ticks the platform. Completions run during QNV_Platform_Tick on that thread, except the
 * failures a function finds at once, which complete inside the call. A callback-info record lives
 * only while the callback runs. Every copy is allocated by the library and owned by the game, which
 * frees it with the matching release function. Ids are compared without regard to ASCII case.
 * A copy of a record whose cached time has passed is still handed out; its result says it is stale. */
#ifndef QNV_ECOM_H
#define QNV_ECOM_H

#include "qnv_common.h"
#include "qnv_platform.h"
#include "qnv_result.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum QNV_EEcomItemType QNV_INT32_ENUM
{
	QNV_EIT_Durable = 0,
	QNV_EIT_Consumable = 1,
	QNV_EIT_Other = 2
} QNV_EEcomItemType;

/* An entitlement of an account. Freed by QNV_Ecom_Entitlement_Release. */
#define QNV_ECOM_ENTITLEMENT_API_LATEST 2
typedef struct QNV_Ecom_Entitlement
{
	int32_t ApiVersion;
	const char* EntitlementName;
	const char* EntitlementId;
	const char* CatalogItemId;
	/* The position in the backend's listing; -1 when unknown. */
	int32_t ServerIndex;
	int32_t bRedeemed;
	/* Unix seconds; -1 when the entitlement does not end. */
	int64_t EndTimestamp;
} QNV_Ecom_Entitlement;

/* A catalog offer. ApiVersion 2 fills OriginalPrice and DiscountPrice; 5 fills OriginalPrice64,
 * DiscountPrice64 and Decimals. Without price information PriceResult is
 * QNV_Ecom_CatalogOfferPriceInvalid and every price is 0. Freed by QNV_Ecom_CatalogOffer_Release. */
typedef struct QNV_Ecom_CatalogOffer
{
	int32_t ApiVersion;
	int32_t ServerIndex;
	const char* CatalogNamespace;
	const char* Id;
	const char* Title;
	const char* Description;
	/* Null when absent. */
	const char* LongDescription;
	/* Always null. */
	const char* ReservedText;
	/* Null without price information. */
	const char* CurrencyCode;
	QNV_EResult PriceResult;
	uint32_t OriginalPrice;
	uint32_t DiscountPrice;
	uint8_t DiscountPercentage;
	/* Unix seconds; -1 when absent. */
	int64_t ExpiryTimestamp;
	/* Always 0. */
	uint32_t PurchasedCount;
	/* -1 when there is no limit. */
	int32_t PurchaseLimit;
	int32_t bAvailableForPurchase;
	uint64_t OriginalPrice64;
	uint64_t DiscountPrice64;
	uint32_t Decimals;
	int64_t ReleaseDateTimestamp;
	int64_t EffectiveDateTimestamp;
} QNV_Ecom_CatalogOffer;

/* An item of a catalog offer. Freed by QNV_Ecom_CatalogItem_Release. */
#define QNV_ECOM_CATALOGITEM_API_LATEST 1
typedef struct QNV_Ecom_CatalogItem
{
	int32_t ApiVersion;
	const char* CatalogNamespace;
	const char* Id;
	const char* EntitlementName;
	const char* Title;
	const char* Description;
	/* The next three are null when absent. */
	const char* LongDescription;
	const char* TechnicalDetails;
	const char* Developer;
	QNV_EEcomItemType ItemType;
	/* Unix seconds; -1 when absent. */
	int64_t EntitlementEndTimestamp;
} QNV_Ecom_CatalogItem;

/* A key image of an offer or an item. Freed by QNV_Ecom_KeyImageInfo_Release. */
#define QNV_ECOM_KEYIMAGEINFO_API_LATEST 1
typedef struct QNV_Ecom_KeyImageInfo
{
	int32_t ApiVersion;
	/* Null when absent. */
	const char* Type;
	const char* Url;
	uint32_t Width;
	uint32_t Height;
} QNV_Ecom_KeyImageInfo;

/* A release of an item. Freed by QNV_Ecom_CatalogRelease_Release. */
#define QNV_ECOM_CATALOGRELEASE_API_LATEST 1
typedef struct QNV_Ecom_CatalogRelease
{
	int32_t ApiVersion;
	uint32_t CompatibleAppCount;
	const char** CompatibleApps;
	uint32_t PlatformCount;
	const char** Platforms;
	/* Null when absent. */
	const char* ReleaseNote;
} QNV_Ecom_CatalogRelease;

#define QNV_ECOM_QUERYOFFERS_API_LATEST 1
typedef struct QNV_Ecom_QueryOffersOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	/* Null for the platform's sandbox; must not be empty. */
	const char* OverrideCatalogNamespace;
} QNV_Ecom_QueryOffersOptions;

typedef struct QNV_Ecom_QueryOffersCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_QueryOffersCallbackInfo;
typedef void(QNV_CALL* QNV_Ecom_OnQueryOffersCallback)(const QNV_Ecom_QueryOffersCallbackInfo* Data);

#define QNV_ECOM_GETOFFERCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetOfferCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_GetOfferCountOptions;

/* Versions 1 to 3; 1 gives offers of ApiVersion 2, 2 and 3 give offers of ApiVersion 5. */
#define QNV_ECOM_COPYOFFERBYINDEX_API_LATEST 3
typedef struct QNV_Ecom_CopyOfferByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	uint32_t OfferIndex;
} QNV_Ecom_CopyOfferByIndexOptions;

#define QNV_ECOM_COPYOFFERBYID_API_LATEST 3
typedef struct QNV_Ecom_CopyOfferByIdOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* OfferId;
} QNV_Ecom_CopyOfferByIdOptions;

#define QNV_ECOM_GETOFFERITEMCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetOfferItemCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* OfferId;
} QNV_Ecom_GetOfferItemCountOptions;

#define QNV_ECOM_COPYOFFERITEMBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyOfferItemByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* OfferId;
	uint32_t ItemIndex;
} QNV_Ecom_CopyOfferItemByIndexOptions;

#define QNV_ECOM_COPYITEMBYID_API_LATEST 1
typedef struct QNV_Ecom_CopyItemByIdOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* ItemId;
} QNV_Ecom_CopyItemByIdOptions;

#define QNV_ECOM_GETOFFERIMAGEINFOCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetOfferImageInfoCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* OfferId;
} QNV_Ecom_GetOfferImageInfoCountOptions;

#define QNV_ECOM_COPYOFFERIMAGEINFOBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyOfferImageInfoByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* OfferId;
	uint32_t ImageInfoIndex;
} QNV_Ecom_CopyOfferImageInfoByIndexOptions;

#define QNV_ECOM_GETITEMIMAGEINFOCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetItemImageInfoCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* ItemId;
} QNV_Ecom_GetItemImageInfoCountOptions;

#define QNV_ECOM_COPYITEMIMAGEINFOBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyItemImageInfoByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* ItemId;
	uint32_t ImageInfoIndex;
} QNV_Ecom_CopyItemImageInfoByIndexOptions;

#define QNV_ECOM_GETITEMRELEASECOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetItemReleaseCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* ItemId;
} QNV_Ecom_GetItemReleaseCountOptions;

#define QNV_ECOM_COPYITEMRELEASEBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyItemReleaseByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* ItemId;
	uint32_t ReleaseIndex;
} QNV_Ecom_CopyItemReleaseByIndexOptions;

/* Lists the offers of OverrideCatalogNamespace (else the platform's sandbox) page by page into the
 * account's cache. Answered from the cache, on a later tick and without a request, while the last
 * complete listing was of the same namespace and every cached offer is fresh. A listing with an
 * offer without price information ends with QNV_Ecom_CatalogOfferPriceInvalid; a page failing after
 * earlier ones with QNV_PartialResult. */
QNV_API void QNV_CALL QNV_Ecom_QueryOffers(QNV_HEcom Handle, const QNV_Ecom_QueryOffersOptions* Options, void* ClientData,
	QNV_Ecom_OnQueryOffersCallback CompletionDelegate);

/* The counts answer 0 for a bad handle, options, version, id or account. */
QNV_API uint32_t QNV_CALL QNV_Ecom_GetOfferCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetOfferItemCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferItemCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetOfferImageInfoCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferImageInfoCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetItemImageInfoCount(QNV_HEcom Handle, const QNV_Ecom_GetItemImageInfoCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetItemReleaseCount(QNV_HEcom Handle, const QNV_Ecom_GetItemReleaseCountOptions* Options);

/* The copies set *Out to a new record the game frees, or to null. Results: QNV_Success, a stale or
 * price result with the copy, QNV_NotFound, QNV_InvalidParameters, QNV_IncompatibleVersion, or the
 * account check's result. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyOfferByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferByIndexOptions* Options,
	QNV_Ecom_CatalogOffer** OutOffer);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyOfferById(QNV_HEcom Handle, const QNV_Ecom_CopyOfferByIdOptions* Options,
	QNV_Ecom_CatalogOffer** OutOffer);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyOfferItemByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferItemByIndexOptions* Options,
	QNV_Ecom_CatalogItem** OutItem);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyItemById(QNV_HEcom Handle, const QNV_Ecom_CopyItemByIdOptions* Options,
	QNV_Ecom_CatalogItem** OutItem);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyOfferImageInfoByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferImageInfoByIndexOptions* Options,
	QNV_Ecom_KeyImageInfo** OutImageInfo);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyItemImageInfoByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyItemImageInfoByIndexOptions* Options,
	QNV_Ecom_KeyImageInfo** OutImageInfo);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyItemReleaseByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyItemReleaseByIndexOptions* Options,
	QNV_Ecom_CatalogRelease** OutRelease);

/* The buffer length (bytes, terminator included) QNV_Ecom_CopyLastRedeemedEntitlementByIndex needs. */
#define QNV_ECOM_ENTITLEMENTID_MAX_LENGTH 32

/* Versions 1 and 2; bIncludeRedeemed counts from version 2. No names (count 0) lists every
 * entitlement page by page; up to 32 names ask for those in one request. */
#define QNV_ECOM_QUERYENTITLEMENTS_API_LATEST 2
typedef struct QNV_Ecom_QueryEntitlementsOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* const* EntitlementNames;
	uint32_t EntitlementNameCount;
	int32_t bIncludeRedeemed;
} QNV_Ecom_QueryEntitlementsOptions;

typedef struct QNV_Ecom_QueryEntitlementsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_QueryEntitlementsCallbackInfo;
typedef void(QNV_CALL* QNV_Ecom_OnQueryEntitlementsCallback)(const QNV_Ecom_QueryEntitlementsCallbackInfo* Data);

/* Versions 1 and 2; 1 to 32 ids. */
#define QNV_ECOM_REDEEMENTITLEMENTS_API_LATEST 2
typedef struct QNV_Ecom_RedeemEntitlementsOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	uint32_t EntitlementIdCount;
	const char* const* EntitlementIds;
} QNV_Ecom_RedeemEntitlementsOptions;

typedef struct QNV_Ecom_RedeemEntitlementsCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	/* The number of ids the backend redeemed; 0 on every failure. */
	uint32_t RedeemedEntitlementIdsCount;
} QNV_Ecom_RedeemEntitlementsCallbackInfo;
typedef void(QNV_CALL* QNV_Ecom_OnRedeemEntitlementsCallback)(const QNV_Ecom_RedeemEntitlementsCallbackInfo* Data);

#define QNV_ECOM_GETLASTREDEEMEDENTITLEMENTSCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetLastRedeemedEntitlementsCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_GetLastRedeemedEntitlementsCountOptions;

#define QNV_ECOM_COPYLASTREDEEMEDENTITLEMENTBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	uint32_t RedeemedEntitlementIndex;
} QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions;

#define QNV_ECOM_GETENTITLEMENTSCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetEntitlementsCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_GetEntitlementsCountOptions;

#define QNV_ECOM_GETENTITLEMENTSBYNAMECOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetEntitlementsByNameCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* EntitlementName;
} QNV_Ecom_GetEntitlementsByNameCountOptions;

#define QNV_ECOM_COPYENTITLEMENTBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyEntitlementByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	uint32_t EntitlementIndex;
} QNV_Ecom_CopyEntitlementByIndexOptions;

#define QNV_ECOM_COPYENTITLEMENTBYNAMEANDINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyEntitlementByNameAndIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* EntitlementName;
	uint32_t Index;
} QNV_Ecom_CopyEntitlementByNameAndIndexOptions;

/* Version 2 looks EntitlementId up as an id; version 1 takes it as an entitlement name. */
#define QNV_ECOM_COPYENTITLEMENTBYID_API_LATEST 2
typedef struct QNV_Ecom_CopyEntitlementByIdOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* EntitlementId;
} QNV_Ecom_CopyEntitlementByIdOptions;

/* Reads the account's entitlements into its cache; every call reaches the backend. A page failing
 * after earlier ones ends with QNV_PartialResult, the earlier pages cached. */
QNV_API void QNV_CALL QNV_Ecom_QueryEntitlements(QNV_HEcom Handle, const QNV_Ecom_QueryEntitlementsOptions* Options, void* ClientData,
	QNV_Ecom_OnQueryEntitlementsCallback CompletionDelegate);
/* Redeems the ids in one request. QNV_PartialResult when the backend redeemed fewer or other ids;
 * QNV_UnexpectedError, with nothing changed, when it answered for another sandbox; with none
 * redeemed, QNV_Success for options version 1 and QNV_NoChange for 2. */
QNV_API void QNV_CALL QNV_Ecom_RedeemEntitlements(QNV_HEcom Handle, const QNV_Ecom_RedeemEntitlementsOptions* Options, void* ClientData,
	QNV_Ecom_OnRedeemEntitlementsCallback CompletionDelegate);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetLastRedeemedEntitlementsCount(QNV_HEcom Handle,
	const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions* Options);
/* Copies the id into the caller's buffer of *InOutRedeemedEntitlementIdLength bytes (at least
 * QNV_ECOM_ENTITLEMENTID_MAX_LENGTH) and sets the length to the id's byte count plus one;
 * QNV_LimitExceeded when it does not fit. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyLastRedeemedEntitlementByIndex(QNV_HEcom Handle,
	const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions* Options, char* OutRedeemedEntitlementId,
	int32_t* InOutRedeemedEntitlementIdLength);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetEntitlementsCount(QNV_HEcom Handle, const QNV_Ecom_GetEntitlementsCountOptions* Options);
QNV_API uint32_t QNV_CALL QNV_Ecom_GetEntitlementsByNameCount(QNV_HEcom Handle, const QNV_Ecom_GetEntitlementsByNameCountOptions* Options);
/* The entitlement copies answer QNV_Success, or QNV_Ecom_EntitlementStale with the copy. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyEntitlementByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyEntitlementByIndexOptions* Options,
	QNV_Ecom_Entitlement** OutEntitlement);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyEntitlementByNameAndIndex(QNV_HEcom Handle,
	const QNV_Ecom_CopyEntitlementByNameAndIndexOptions* Options, QNV_Ecom_Entitlement** OutEntitlement);
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyEntitlementById(QNV_HEcom Handle, const QNV_Ecom_CopyEntitlementByIdOptions* Options,
	QNV_Ecom_Entitlement** OutEntitlement);

/* One offer to buy. */
#define QNV_ECOM_CHECKOUTENTRY_API_LATEST 1
typedef struct QNV_Ecom_CheckoutEntry
{
	int32_t ApiVersion;
	const char* OfferId;
} QNV_Ecom_CheckoutEntry;

/* The most entries one checkout takes. */
#define QNV_ECOM_CHECKOUT_MAX_ENTRIES 10

#define QNV_ECOM_CHECKOUT_API_LATEST 1
typedef struct QNV_Ecom_CheckoutOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	/* Null for the platform's sandbox; must not be empty. */
	const char* OverrideCatalogNamespace;
	/* 1 to QNV_ECOM_CHECKOUT_MAX_ENTRIES entries, each with an offer id. */
	uint32_t EntryCount;
	const QNV_Ecom_CheckoutEntry* Entries;
} QNV_Ecom_CheckoutOptions;

typedef struct QNV_Ecom_CheckoutCallbackInfo
{
	QNV_EResult ResultCode;
	void* ClientData;
	QNV_ZelkAccountId LocalUserId;
	/* The id of the transaction the checkout created; null when it created none. Valid during the
	 * callback only. */
	const char* TransactionId;
} QNV_Ecom_CheckoutCallbackInfo;
typedef void(QNV_CALL* QNV_Ecom_OnCheckoutCallback)(const QNV_Ecom_CheckoutCallbackInfo* Data);

/* Buys the entries' offers through the purchase page, which needs the platform's overlay: without
 * one (this platform has none) every checkout that passes its checks completes inside the call with
 * QNV_NotConfigured. Refusals inside the call: QNV_IncompatibleVersion, QNV_InvalidParameters,
 * QNV_LimitExceeded (more than QNV_ECOM_CHECKOUT_MAX_ENTRIES entries), QNV_NotConfigured,
 * QNV_AlreadyPending (a checkout of this platform has not ended), QNV_TooManyRequests, the account
 * check's result. A QNV_OperationWillRetry notice may come before the final outcome. */
QNV_API void QNV_CALL QNV_Ecom_Checkout(QNV_HEcom Handle, const QNV_Ecom_CheckoutOptions* Options, void* ClientData,
	QNV_Ecom_OnCheckoutCallback CompletionDelegate);

/* A transaction: the receipt of one checkout of an account, read through the QNV_Ecom_Transaction_
 * functions. Each copy function makes a new handle, which the game frees with
 * QNV_Ecom_Transaction_Release; a handle stays readable after the account's cache dropped the
 * transaction (eviction, logout, platform release). */
typedef struct QNV_Ecom_TransactionRecord* QNV_Ecom_TransactionHandle;

/* The buffer length (bytes, terminator included) QNV_Ecom_Transaction_GetTransactionId needs. */
#define QNV_ECOM_TRANSACTIONID_MAXIMUM_LENGTH 64

#define QNV_ECOM_GETTRANSACTIONCOUNT_API_LATEST 1
typedef struct QNV_Ecom_GetTransactionCountOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
} QNV_Ecom_GetTransactionCountOptions;

#define QNV_ECOM_COPYTRANSACTIONBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_CopyTransactionByIndexOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	/* 0 is the oldest cached transaction. */
	uint32_t TransactionIndex;
} QNV_Ecom_CopyTransactionByIndexOptions;

#define QNV_ECOM_COPYTRANSACTIONBYID_API_LATEST 1
typedef struct QNV_Ecom_CopyTransactionByIdOptions
{
	int32_t ApiVersion;
	QNV_ZelkAccountId LocalUserId;
	const char* TransactionId;
} QNV_Ecom_CopyTransactionByIdOptions;

#define QNV_ECOM_TRANSACTION_GETENTITLEMENTSCOUNT_API_LATEST 1
typedef struct QNV_Ecom_Transaction_GetEntitlementsCountOptions
{
	int32_t ApiVersion;
} QNV_Ecom_Transaction_GetEntitlementsCountOptions;

#define QNV_ECOM_TRANSACTION_COPYENTITLEMENTBYINDEX_API_LATEST 1
typedef struct QNV_Ecom_Transaction_CopyEntitlementByIndexOptions
{
	int32_t ApiVersion;
	uint32_t EntitlementIndex;
} QNV_Ecom_Transaction_CopyEntitlementByIndexOptions;

/* The number of transactions cached for the account; 0 for a bad handle, options, version or
 * account. */
QNV_API uint32_t QNV_CALL QNV_Ecom_GetTransactionCount(QNV_HEcom Handle, const QNV_Ecom_GetTransactionCountOptions* Options);
/* Set *OutTransaction to a new handle, only on QNV_Success. Results: QNV_Success, QNV_NotFound,
 * QNV_InvalidParameters, QNV_IncompatibleVersion, or the account check's result. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyTransactionByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyTransactionByIndexOptions* Options,
	QNV_Ecom_TransactionHandle* OutTransaction);
/* The id is compared without regard to ASCII case. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_CopyTransactionById(QNV_HEcom Handle, const QNV_Ecom_CopyTransactionByIdOptions* Options,
	QNV_Ecom_TransactionHandle* OutTransaction);

/* Copies the transaction id into the caller's buffer of *InOutBufferLength bytes and sets the
 * length to the id's byte count plus one; QNV_LimitExceeded when it does not fit,
 * QNV_InvalidParameters for a null handle, buffer or length. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_Transaction_GetTransactionId(QNV_Ecom_TransactionHandle Handle, char* OutBuffer,
	int32_t* InOutBufferLength);
/* The number of entitlements the checkout bought: the items of every offer of its receipt; 0 for a
 * bad handle, options or version. */
QNV_API uint32_t QNV_CALL QNV_Ecom_Transaction_GetEntitlementsCount(QNV_Ecom_TransactionHandle Handle,
	const QNV_Ecom_Transaction_GetEntitlementsCountOptions* Options);
/* Copies the entitlement at EntitlementIndex (offers in receipt order, items in order within each)
 * as a new record of ApiVersion 2 the game frees with QNV_Ecom_Entitlement_Release; *OutEntitlement
 * is set only on QNV_Success. QNV_LimitExceeded past the last, QNV_IncompatibleVersion,
 * QNV_InvalidParameters. */
QNV_API QNV_EResult QNV_CALL QNV_Ecom_Transaction_CopyEntitlementByIndex(QNV_Ecom_TransactionHandle Handle,
	const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions* Options, QNV_Ecom_Entitlement** OutEntitlement);
/* Frees the handle; the transaction lives on while its cache or another handle holds it. Null does
 * nothing. */
QNV_API void QNV_CALL QNV_Ecom_Transaction_Release(QNV_Ecom_TransactionHandle Handle);

/* Each frees a record and the texts it holds; null does nothing. */
QNV_API void QNV_CALL QNV_Ecom_Entitlement_Release(QNV_Ecom_Entitlement* Entitlement);
QNV_API void QNV_CALL QNV_Ecom_CatalogOffer_Release(QNV_Ecom_CatalogOffer* CatalogOffer);
QNV_API void QNV_CALL QNV_Ecom_CatalogItem_Release(QNV_Ecom_CatalogItem* CatalogItem);
QNV_API void QNV_CALL QNV_Ecom_KeyImageInfo_Release(QNV_Ecom_KeyImageInfo* KeyImageInfo);
QNV_API void QNV_CALL QNV_Ecom_CatalogRelease_Release(QNV_Ecom_CatalogRelease* CatalogRelease);

#ifdef __cplusplus
}
#endif

#endif
