// FEcomClient: the platform component ("EComClient") behind the QNV_Ecom_ functions. For every
// local Zelk account that has used commerce it keeps one FEcomUserCache of entitlements, catalog
// offers and their items; the queries fill it page by page and the count and copy calls read it.
// Logging out empties the account's cache and cancels its queued work; an answer that arrives for
// a login that has ended reaches the game as QNV_InvalidUser and changes no cache.
//
// Ticking thread only; no lock: the exported functions, the login hook and the task completions
// (from the completion-callback queue) all run there. Completions hold a weak reference to the
// client and do nothing once it is gone.
#pragma once

#include "Containers/HashMap.h"
#include "Containers/HashSet.h"
#include "CoreTypes.h"
#include "Backend/EcommerceOperations.h"
#include "Ecom/EcomPurchaseFlow.h"
#include "Ecom/EcomTransaction.h"
#include "Ecom/EcomUserCache.h"
#include "Platform/HttpComponent.h"
#include "Platform/PlatformComponent.h"
#include "Platform/ApiUsageMetric.h"
#include "String/FString.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_ecom.h"

class FBackendTask;

namespace Zelk::Farlink
{
struct FEcomPageRange;
struct FOfferQueryPage;

// One login of an account as commerce knows it: made at the account's first commerce call after it
// logged in, dropped at its logout. Every call holds its login weakly: an answer that arrives once
// the login has ended (logged out, or logged out and in again) belongs to no one logged in now.
struct FEcomAccountLogin
{
	// The backend tasks queued during this login, which its logout cancels.
	TArray<TWeakRef<FBackendTask>> Tasks;
};

// What an offer listing carries from page to page.
struct FOffersListing
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	FString Namespace;
	// Offers received by the earlier pages.
	int32 Received = 0;
	QNV_EResult ResultSoFar = QNV_Success;
	void* ClientData = nullptr;
	QNV_Ecom_OnQueryOffersCallback Completion = nullptr;
	TWeakRef<FEcomAccountLogin> Login;
	// The ids the earlier pages gave.
	THashSet<FString> ReceivedIds;
};

struct FEntitlementQueryPage;

// What an entitlement listing carries from page to page.
struct FEntitlementsListing
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	FString SandboxId;
	bool bIncludeRedeemed = false;
	int32 Received = 0;
	void* ClientData = nullptr;
	QNV_Ecom_OnQueryEntitlementsCallback Completion = nullptr;
	TWeakRef<FEcomAccountLogin> Login;
	// The ids the earlier pages gave.
	THashSet<FString> ReceivedIds;
};

// What a checkout keeps for its completion.
struct FCheckoutCall
{
	QNV_ZelkAccountId LocalUserId = nullptr;
	void* ClientData = nullptr;
	QNV_Ecom_OnCheckoutCallback Completion = nullptr;
	TWeakRef<FEcomAccountLogin> Login;
};

// What a redeem call keeps for its completion.
struct FRedeemCall
{
	int32 ApiVersion = 1;
	QNV_ZelkAccountId LocalUserId = nullptr;
	FString SandboxId;
	TArray<FString> EntitlementIds;
	void* ClientData = nullptr;
	QNV_Ecom_OnRedeemEntitlementsCallback Completion = nullptr;
	TWeakRef<FEcomAccountLogin> Login;
};

class FEcomClient : public THttpComponentCommon<IComponent>
{
public:
	// The component's name in the usage metrics; its configuration section and rate-limiter name
	// is GetName's.
	static constexpr const TCHAR* UsageComponentName = u"EcomClient";

	FEcomClient();
	~FEcomClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Reads "EcomCachedDataTTL" and "EcomCachedDataMaxCount" into the process-wide settings
	// (absent keys leave them as they are), then sets the purchase flow up: kept while checkout is
	// enabled, released otherwise.
	void LoadConfig() override;
	FString GetName() const override { return FString(u"EComClient"); }

	FEcomUserCache& FindOrAddUserCache(QNV_ZelkAccountId LocalUserId);
	// Null when the account has none: readers treat that as an empty cache.
	FEcomUserCache* FindUserCache(QNV_ZelkAccountId LocalUserId);
	const FEcomUserCache* FindUserCache(QNV_ZelkAccountId LocalUserId) const;

	// The account's current login, made on first need; every call takes it when it starts.
	TWeakRef<FEcomAccountLogin> CurrentLogin(QNV_ZelkAccountId LocalUserId);
	// Whether Login is still the account's current one: false once the account logged out since,
	// even when it has logged in again. A completion for an ended login reports QNV_InvalidUser
	// and touches no cache.
	bool IsCurrentLogin(QNV_ZelkAccountId LocalUserId, const TWeakRef<FEcomAccountLogin>& Login) const;

	// The freshness rule against the SDK clock: a record that looks stale on a clock sample of an
	// earlier tick is judged again on a new sample.
	static bool IsRecordFresh(int64 FetchedAtTicks);

	const TWeakRef<FEcomClient>& GetWeakSelf() const { return WeakSelf; }

	// The C interface; the exports have checked handle, options, functions and out pointers.
	void QueryOffers(const QNV_Ecom_QueryOffersOptions& Options, void* ClientData, QNV_Ecom_OnQueryOffersCallback Completion);
	uint32 GetOfferCount(const QNV_Ecom_GetOfferCountOptions& Options) const;
	QNV_EResult CopyOfferByIndex(const QNV_Ecom_CopyOfferByIndexOptions& Options, QNV_Ecom_CatalogOffer** OutOffer) const;
	QNV_EResult CopyOfferById(const QNV_Ecom_CopyOfferByIdOptions& Options, QNV_Ecom_CatalogOffer** OutOffer) const;
	uint32 GetOfferItemCount(const QNV_Ecom_GetOfferItemCountOptions& Options) const;
	QNV_EResult CopyOfferItemByIndex(const QNV_Ecom_CopyOfferItemByIndexOptions& Options, QNV_Ecom_CatalogItem** OutItem) const;
	QNV_EResult CopyItemById(const QNV_Ecom_CopyItemByIdOptions& Options, QNV_Ecom_CatalogItem** OutItem) const;
	uint32 GetOfferImageInfoCount(const QNV_Ecom_GetOfferImageInfoCountOptions& Options) const;
	QNV_EResult CopyOfferImageInfoByIndex(const QNV_Ecom_CopyOfferImageInfoByIndexOptions& Options, QNV_Ecom_KeyImageInfo** OutImage) const;
	uint32 GetItemImageInfoCount(const QNV_Ecom_GetItemImageInfoCountOptions& Options) const;
	QNV_EResult CopyItemImageInfoByIndex(const QNV_Ecom_CopyItemImageInfoByIndexOptions& Options, QNV_Ecom_KeyImageInfo** OutImage) const;
	uint32 GetItemReleaseCount(const QNV_Ecom_GetItemReleaseCountOptions& Options) const;
	QNV_EResult CopyItemReleaseByIndex(const QNV_Ecom_CopyItemReleaseByIndexOptions& Options, QNV_Ecom_CatalogRelease** OutRelease) const;

	void QueryEntitlements(const QNV_Ecom_QueryEntitlementsOptions& Options, void* ClientData, QNV_Ecom_OnQueryEntitlementsCallback Completion);
	void RedeemEntitlements(const QNV_Ecom_RedeemEntitlementsOptions& Options, void* ClientData, QNV_Ecom_OnRedeemEntitlementsCallback Completion);
	uint32 GetLastRedeemedEntitlementsCount(const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions& Options) const;
	QNV_EResult CopyLastRedeemedEntitlementByIndex(const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions& Options, char* OutId,
		int32_t* InOutLength) const;
	uint32 GetEntitlementsCount(const QNV_Ecom_GetEntitlementsCountOptions& Options) const;
	uint32 GetEntitlementsByNameCount(const QNV_Ecom_GetEntitlementsByNameCountOptions& Options) const;
	QNV_EResult CopyEntitlementByIndex(const QNV_Ecom_CopyEntitlementByIndexOptions& Options, QNV_Ecom_Entitlement** OutEntitlement) const;
	QNV_EResult CopyEntitlementByNameAndIndex(const QNV_Ecom_CopyEntitlementByNameAndIndexOptions& Options,
		QNV_Ecom_Entitlement** OutEntitlement) const;
	QNV_EResult CopyEntitlementById(const QNV_Ecom_CopyEntitlementByIdOptions& Options, QNV_Ecom_Entitlement** OutEntitlement) const;

	void OnQueryEntitlementsPageComplete(const TOneOf<FEntitlementQueryPage, QNV_EResult>& Result, const FEntitlementsListing& Listing,
		const FEcomPageRange& Range);
	void OnRedeemEntitlementsComplete(const TOneOf<Ecommerce::Schema::FRedeemEntitlementsModel, QNV_EResult>& Result, const FRedeemCall& Call);

	// Checks, then asks the backend for a purchase token and shows the purchase page with it. Every
	// refusal completes inside the call; so does every valid checkout while the purchase flow is
	// disabled (QNV_NotConfigured, before any request).
	void Checkout(const QNV_Ecom_CheckoutOptions& Options, void* ClientData, QNV_Ecom_OnCheckoutCallback Completion);
	// Queues the purchase-token request of a checkout on the account's user-authorised queue; the
	// completion runs on a later tick with the token or the failure (a QNV_OperationWillRetry notice
	// first when the request is retried). False, and the completion never runs, without a platform.
	bool QueuePurchaseToken(QNV_ZelkAccountId LocalUserId, const FString& Namespace, TArray<FString>&& OfferIds,
		TCallable<void(const TOneOf<FString, QNV_EResult>&)>&& Completion);
	// Null while checkout is disabled.
	const TStrongPtr<FEcomPurchaseFlow>& GetPurchaseFlow() const { return PurchaseFlow; }
	// True from a checkout's purchase-token request until its final outcome.
	bool IsCheckoutInProgress() const { return bCheckoutInProgress; }

	// The account's transactions, oldest first. No usage is counted.
	uint32 GetTransactionCount(const QNV_Ecom_GetTransactionCountOptions& Options) const;
	QNV_EResult CopyTransactionByIndex(const QNV_Ecom_CopyTransactionByIndexOptions& Options, QNV_Ecom_TransactionHandle* OutTransaction) const;
	QNV_EResult CopyTransactionById(const QNV_Ecom_CopyTransactionByIdOptions& Options, QNV_Ecom_TransactionHandle* OutTransaction) const;

	// False for an id a transaction of the account cannot keep: empty, holding "QUICK_PURCHASE" or
	// "MOD_MARKETPLACE" in any letter case (ids the backend reuses across purchases), or cached for
	// the account already.
	bool IsTransactionIdAcceptable(QNV_ZelkAccountId LocalUserId, const FString& TransactionId) const;
	// A fresh random id: a GUID's 16 bytes in URL-safe Base64 without padding (22 characters).
	FString MakeLocalTransactionId() const;
	// The transaction of a successful checkout: made from the receipt (its id replaced by a local one
	// when not acceptable) and kept in the account's cache. Returns the id it was kept under.
	FString StoreTransaction(QNV_ZelkAccountId LocalUserId, FPurchaseReceipt&& Receipt);

	// The release functions of the records the copies hand out; null does nothing.
	static void ReleaseEntitlement(QNV_Ecom_Entitlement* Entitlement);
	static void ReleaseCatalogOffer(QNV_Ecom_CatalogOffer* Offer);
	static void ReleaseCatalogItem(QNV_Ecom_CatalogItem* Item);
	static void ReleaseKeyImageInfo(QNV_Ecom_KeyImageInfo* Image);
	static void ReleaseCatalogRelease(QNV_Ecom_CatalogRelease* Release);

	// The page completion of every task of an offer listing.
	void OnQueryOffersPageComplete(const TOneOf<FOfferQueryPage, QNV_EResult>& Result, const FOffersListing& Listing,
		const FEcomPageRange& Range);

private:
	// The account check of every operation: its result, after the Error naming OptionsName.
	QNV_EResult CheckLocalUser(QNV_ZelkAccountId LocalUserId, const TCHAR* OptionsName) const;
	// For a completion whose login has ended: false for a will-retry notice (Error), which is
	// dropped, since the cancelled task's final outcome follows; otherwise logs and counts the
	// outcome as QNV_InvalidUser and returns true: the caller reports QNV_InvalidUser to the game.
	bool ReportsEndedLogin(const TCHAR* ApiName, const QNV_EResult* Error) const;
	void RecordUsage(const TCHAR* ApiName, EApiUsageKind Kind) const;
	void RecordUsageForResult(const TCHAR* ApiName, QNV_EResult Result) const;
	// True when the account's last complete listing was of Namespace and every offer is fresh.
	bool AnswerOffersFromCache(QNV_ZelkAccountId LocalUserId, const FString& Namespace) const;
	// Queues Task on the account's user-authorised queue and keeps it with the account's current
	// login, whose logout cancels it. False without a task manager.
	bool QueueAccountTask(QNV_ZelkAccountId LocalUserId, TStrongPtr<FBackendTask> Task);
	void QueueOffersPage(FOffersListing&& Listing, const FEcomPageRange& Range);
	void QueueEntitlementsPage(FEntitlementsListing&& Listing, TArray<FString>&& Names, const FEcomPageRange& Range);
	const FEcomOfferRecord* FindOffer(QNV_ZelkAccountId LocalUserId, const char* OfferId) const;
	const FEcomItemRecord* FindItem(QNV_ZelkAccountId LocalUserId, const char* ItemId) const;
	// The copy of Record (null: QNV_NotFound) for options of OptionsVersion.
	QNV_EResult CopyOfferRecord(const FEcomOfferRecord* Record, int32 OptionsVersion, QNV_Ecom_CatalogOffer** OutOffer) const;
	// Stale first, then a missing price; the copy is handed out in every case.
	static QNV_EResult OfferCopyResult(const FEcomOfferRecord& Record);
	static QNV_EResult ItemCopyResult(const FEcomItemRecord& Record);

	// The purchase token's outcome for the checkout of Call.
	void OnPurchaseTokenComplete(const TOneOf<FString, QNV_EResult>& Result, const FCheckoutCall& Call);
	// A checkout's outcome to the game. Only a final outcome ends the checkout: a will-retry notice
	// reaches the game and leaves it in progress, so that no second checkout starts beside it. A
	// receipt's entitlements and transaction are cached before the game hears of it.
	void OnCheckoutComplete(FPurchaseOutcome&& Outcome, const FCheckoutCall& Call);
	// The receipt's items as ACTIVE entitlements of the account (an id cached already is replaced
	// in place); the account's entitlements then count as not listed by the backend.
	void StoreReceiptEntitlements(QNV_ZelkAccountId LocalUserId, const FPurchaseReceipt& Receipt);

	TWeakRef<FEcomClient> WeakSelf;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FEcomUserCache>> UserCaches;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FEcomAccountLogin>> Logins;
	TStrongPtr<FEcomPurchaseFlow> PurchaseFlow;
	bool bCheckoutInProgress = false;
};
} // namespace Zelk::Farlink
