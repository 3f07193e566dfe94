// The operations of the backend service "Ecommerce": one page of a namespace's catalog offers, one
// page of an account's entitlements (or those of given names), and redeeming entitlements. Each
// Build fills OutRequest with a request of the platform carrying the frame's handlers
// (BackendOperation.h) and does not send it. Route values go in as one path segment each. Ticking
// thread only.
//
// Wire format (JSON, UTF-8). Offers: {"elements": [offer...], "paging": {"count", "start", "total"}},
// each offer carrying its "items" and optional "keyImages" and "priceInfo". Entitlements: a bare
// array of entitlement objects, with no paging: a full page suggests that more follow. Redeem:
// the body {"entitlementIds": [...], "sandboxId": "..."} in that order, answered with
// {"sandboxId", "redeemedEntitlementIds": [...]}. A member that breaks its rule fails the whole
// answer.
#pragma once

#include "Backend/BackendOperation.h"
#include "Backend/EcommerceModels.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace Ecommerce::Schema
{
struct FCatalogOfferElement
{
	FCatalogOfferModel Offer;
	TArray<FCatalogItemModel> Items;
};

struct FCatalogOfferListModel
{
	TArray<FCatalogOfferElement> Elements;
	int32 Count = 0;
	int32 StartIndex = 0;
	int32 Total = 0;
};

struct FRedeemEntitlementsModel
{
	FString SandboxId;
	TArray<FString> RedeemedEntitlementIds;
};

// Each leaves Out untouched when the document does not read.
bool FromJson(const FJsonVariant& Root, FCatalogOfferListModel& Out);
// The entitlements' answer: the root is itself the array.
bool FromJson(const FJsonVariant& Root, TArray<FEntitlementModel>& Out);
bool FromJson(const FJsonVariant& Root, FRedeemEntitlementsModel& Out);
} // namespace Ecommerce::Schema

// GET "/v2/identities/{identityId}/namespaces/{namespace}/offers" with start, count and locale
// (always sent, empty when the account has none).
struct FEcommerceGetOffersRequest
{
	using FHolder = THttpResult<Ecommerce::Schema::FCatalogOfferListModel>;
	QNV_ZelkAccountId AccountId = nullptr;
	FString Namespace;
	int32 Start = 0;
	int32 Count = 100;
	FString Locale;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FEcommerceGetOffersRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/v1/identities/{identityId}/entitlements" with sandboxId, each entitlementName in order,
// start, count and includeRedeemed.
struct FEcommerceGetEntitlementsRequest
{
	using FHolder = THttpResult<TArray<Ecommerce::Schema::FEntitlementModel>>;
	QNV_ZelkAccountId AccountId = nullptr;
	FString SandboxId;
	TArray<FString> EntitlementNames;
	int32 Start = 0;
	int32 Count = 100;
	bool bIncludeRedeemed = false;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FEcommerceGetEntitlementsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// PUT "/v1/identities/{identityId}/entitlements/redeem?returnRedeemResult=true".
struct FEcommerceRedeemEntitlementsRequest
{
	using FHolder = THttpResult<Ecommerce::Schema::FRedeemEntitlementsModel>;
	QNV_ZelkAccountId AccountId = nullptr;
	TArray<FString> EntitlementIds;
	FString SandboxId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FEcommerceRedeemEntitlementsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
