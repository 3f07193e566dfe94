// The commerce interface's C face, in the shapes of ForwardingExports.h: each export checks its
// handle, options, function and out pointers for null, answers a failed check with its kind's fixed
// value, and otherwise calls the commerce component behind the handle.
#include "Ecom/EcomClient.h"
#include "Platform/ForwardingExports.h"
#include "qnv_ecom.h"

using namespace Zelk::Farlink;

namespace
{
// Gives the exports one typed way from the opaque handle to the client. Its result is passed to
// the Forward helpers as one of the pointers to check, so it must not be used before them.
FEcomClient* EcomOf(QNV_HEcom Handle)
{
	return ComponentBehindHandle<FEcomClient>(Handle);
}
} // namespace

// Shape shared by the asynchronous exports: the template argument names the callback's info type,
// and the callback and client data are passed twice, once for the helper's own answer and once
// inside the lambda for the real call.
void QNV_Ecom_QueryOffers(QNV_HEcom Handle, const QNV_Ecom_QueryOffersOptions* Options, void* ClientData,
	QNV_Ecom_OnQueryOffersCallback CompletionDelegate)
{
	FEcomClient* Ecom = EcomOf(Handle);
	// The lambda dereferences Ecom and Options, so both must appear in the list after it; that
	// list is what gets checked before the lambda runs. A pointer left out of it would be used
	// unchecked.
	ForwardAsync<QNV_Ecom_QueryOffersCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Ecom->QueryOffers(*Options, ClientData, CompletionDelegate); }, Ecom, Options);
}

// Shape shared by the count exports: the first argument, 0, is the answer when a check fails, so a
// caller cannot tell a null handle from an empty result.
uint32_t QNV_Ecom_GetOfferCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetOfferCount(*Options); }, Ecom, Options);
}

uint32_t QNV_Ecom_GetOfferItemCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferItemCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetOfferItemCount(*Options); }, Ecom, Options);
}

uint32_t QNV_Ecom_GetOfferImageInfoCount(QNV_HEcom Handle, const QNV_Ecom_GetOfferImageInfoCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetOfferImageInfoCount(*Options); }, Ecom, Options);
}

uint32_t QNV_Ecom_GetItemImageInfoCount(QNV_HEcom Handle, const QNV_Ecom_GetItemImageInfoCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetItemImageInfoCount(*Options); }, Ecom, Options);
}

uint32_t QNV_Ecom_GetItemReleaseCount(QNV_HEcom Handle, const QNV_Ecom_GetItemReleaseCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetItemReleaseCount(*Options); }, Ecom, Options);
}

// Shape shared by the copy exports: the out pointer joins the checked list because the client
// writes through it. An offer received here is given back through QNV_Ecom_CatalogOffer_Release.
QNV_EResult QNV_Ecom_CopyOfferByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferByIndexOptions* Options, QNV_Ecom_CatalogOffer** OutOffer)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyOfferByIndex(*Options, OutOffer); }, Ecom, Options, OutOffer);
}

QNV_EResult QNV_Ecom_CopyOfferById(QNV_HEcom Handle, const QNV_Ecom_CopyOfferByIdOptions* Options, QNV_Ecom_CatalogOffer** OutOffer)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyOfferById(*Options, OutOffer); }, Ecom, Options, OutOffer);
}

// The item is given back through QNV_Ecom_CatalogItem_Release, as is one from
// QNV_Ecom_CopyItemById.
QNV_EResult QNV_Ecom_CopyOfferItemByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferItemByIndexOptions* Options, QNV_Ecom_CatalogItem** OutItem)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyOfferItemByIndex(*Options, OutItem); }, Ecom, Options, OutItem);
}

QNV_EResult QNV_Ecom_CopyItemById(QNV_HEcom Handle, const QNV_Ecom_CopyItemByIdOptions* Options, QNV_Ecom_CatalogItem** OutItem)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyItemById(*Options, OutItem); }, Ecom, Options, OutItem);
}

// Offer images and item images share one record type, so QNV_Ecom_KeyImageInfo_Release takes back
// both.
QNV_EResult QNV_Ecom_CopyOfferImageInfoByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyOfferImageInfoByIndexOptions* Options, QNV_Ecom_KeyImageInfo** OutImageInfo)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyOfferImageInfoByIndex(*Options, OutImageInfo); }, Ecom, Options, OutImageInfo);
}

QNV_EResult QNV_Ecom_CopyItemImageInfoByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyItemImageInfoByIndexOptions* Options, QNV_Ecom_KeyImageInfo** OutImageInfo)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyItemImageInfoByIndex(*Options, OutImageInfo); }, Ecom, Options, OutImageInfo);
}

// The release record has its own release function, QNV_Ecom_CatalogRelease_Release.
QNV_EResult QNV_Ecom_CopyItemReleaseByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyItemReleaseByIndexOptions* Options, QNV_Ecom_CatalogRelease** OutRelease)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyItemReleaseByIndex(*Options, OutRelease); }, Ecom, Options, OutRelease);
}

// A null handle or options is dealt with by ForwardAsync; version, names, user and throttle are
// checked in the client, which reports their failures through the same callback.
void QNV_Ecom_QueryEntitlements(QNV_HEcom Handle, const QNV_Ecom_QueryEntitlementsOptions* Options, void* ClientData,
	QNV_Ecom_OnQueryEntitlementsCallback CompletionDelegate)
{
	FEcomClient* Ecom = EcomOf(Handle);
	ForwardAsync<QNV_Ecom_QueryEntitlementsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Ecom->QueryEntitlements(*Options, ClientData, CompletionDelegate); }, Ecom, Options);
}

// The redeemed ids are not part of the callback info, which carries their count. Callers fetch
// them afterwards with QNV_Ecom_CopyLastRedeemedEntitlementByIndex.
void QNV_Ecom_RedeemEntitlements(QNV_HEcom Handle, const QNV_Ecom_RedeemEntitlementsOptions* Options, void* ClientData,
	QNV_Ecom_OnRedeemEntitlementsCallback CompletionDelegate)
{
	FEcomClient* Ecom = EcomOf(Handle);
	ForwardAsync<QNV_Ecom_RedeemEntitlementsCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Ecom->RedeemEntitlements(*Options, ClientData, CompletionDelegate); }, Ecom, Options);
}

QNV_EResult QNV_Ecom_CopyLastRedeemedEntitlementByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyLastRedeemedEntitlementByIndexOptions* Options,
	char* OutRedeemedEntitlementId, int32_t* InOutRedeemedEntitlementIdLength)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	// Both the buffer and the length pointer are in the checked list, since the client reads the
	// length before it does anything with the buffer. Asking for the length with a null buffer is
	// therefore not supported.
	return ForwardResult([&] { return Ecom->CopyLastRedeemedEntitlementByIndex(*Options, OutRedeemedEntitlementId, InOutRedeemedEntitlementIdLength); },
		Ecom, Options, OutRedeemedEntitlementId, InOutRedeemedEntitlementIdLength);
}

uint32_t QNV_Ecom_GetLastRedeemedEntitlementsCount(QNV_HEcom Handle, const QNV_Ecom_GetLastRedeemedEntitlementsCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetLastRedeemedEntitlementsCount(*Options); }, Ecom, Options);
}

// Gives the number of cached records that QNV_Ecom_CopyEntitlementByIndex can reach. It starts no
// query, so it stays 0 until one has filled the cache.
uint32_t QNV_Ecom_GetEntitlementsCount(QNV_HEcom Handle, const QNV_Ecom_GetEntitlementsCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetEntitlementsCount(*Options); }, Ecom, Options);
}

uint32_t QNV_Ecom_GetEntitlementsByNameCount(QNV_HEcom Handle, const QNV_Ecom_GetEntitlementsByNameCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetEntitlementsByNameCount(*Options); }, Ecom, Options);
}

// The client sets the out pointer to null first, but that happens inside the lambda; when a check
// fails here, the client is not called and does not touch it.
QNV_EResult QNV_Ecom_CopyEntitlementByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyEntitlementByIndexOptions* Options, QNV_Ecom_Entitlement** OutEntitlement)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyEntitlementByIndex(*Options, OutEntitlement); }, Ecom, Options, OutEntitlement);
}

// Pairs with QNV_Ecom_GetEntitlementsByNameCount: the index counts within the entitlements of that
// name and not within the whole cache.
QNV_EResult QNV_Ecom_CopyEntitlementByNameAndIndex(QNV_HEcom Handle, const QNV_Ecom_CopyEntitlementByNameAndIndexOptions* Options, QNV_Ecom_Entitlement** OutEntitlement)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyEntitlementByNameAndIndex(*Options, OutEntitlement); }, Ecom, Options, OutEntitlement);
}

// The record must be released on QNV_Ecom_EntitlementStale as well as on QNV_Success, because the
// client hands out a copy in both cases.
QNV_EResult QNV_Ecom_CopyEntitlementById(QNV_HEcom Handle, const QNV_Ecom_CopyEntitlementByIdOptions* Options, QNV_Ecom_Entitlement** OutEntitlement)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyEntitlementById(*Options, OutEntitlement); }, Ecom, Options, OutEntitlement);
}

// The release exports take no commerce handle and call static methods, so a record can be released
// without reaching the component. The pointer is passed on without a check here.
void QNV_Ecom_Entitlement_Release(QNV_Ecom_Entitlement* Entitlement)
{
	FEcomClient::ReleaseEntitlement(Entitlement);
}

void QNV_Ecom_CatalogOffer_Release(QNV_Ecom_CatalogOffer* CatalogOffer)
{
	FEcomClient::ReleaseCatalogOffer(CatalogOffer);
}

void QNV_Ecom_CatalogItem_Release(QNV_Ecom_CatalogItem* CatalogItem)
{
	FEcomClient::ReleaseCatalogItem(CatalogItem);
}

void QNV_Ecom_KeyImageInfo_Release(QNV_Ecom_KeyImageInfo* KeyImageInfo)
{
	FEcomClient::ReleaseKeyImageInfo(KeyImageInfo);
}

void QNV_Ecom_CatalogRelease_Release(QNV_Ecom_CatalogRelease* CatalogRelease)
{
	FEcomClient::ReleaseCatalogRelease(CatalogRelease);
}

uint32_t QNV_Ecom_GetTransactionCount(QNV_HEcom Handle, const QNV_Ecom_GetTransactionCountOptions* Options)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Ecom->GetTransactionCount(*Options); }, Ecom, Options);
}

// Hands out a transaction handle and not a plain record. It is read through the
// QNV_Ecom_Transaction functions and given back with QNV_Ecom_Transaction_Release.
QNV_EResult QNV_Ecom_CopyTransactionByIndex(QNV_HEcom Handle, const QNV_Ecom_CopyTransactionByIndexOptions* Options,
	QNV_Ecom_TransactionHandle* OutTransaction)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyTransactionByIndex(*Options, OutTransaction); }, Ecom, Options, OutTransaction);
}

QNV_EResult QNV_Ecom_CopyTransactionById(QNV_HEcom Handle, const QNV_Ecom_CopyTransactionByIdOptions* Options,
	QNV_Ecom_TransactionHandle* OutTransaction)
{
	const FEcomClient* Ecom = EcomOf(Handle);
	return ForwardResult([&] { return Ecom->CopyTransactionById(*Options, OutTransaction); }, Ecom, Options, OutTransaction);
}

// From here the transaction functions resolve a transaction handle in place of the commerce
// handle, and the resolved pointer takes the first place in the checked list.
QNV_EResult QNV_Ecom_Transaction_GetTransactionId(QNV_Ecom_TransactionHandle Handle, char* OutBuffer, int32_t* InOutBufferLength)
{
	const FEcomTransaction* Transaction = EcomTransactionOf(Handle);
	return ForwardResult([&] { return Transaction->GetTransactionId(OutBuffer, InOutBufferLength); }, Transaction, OutBuffer,
		InOutBufferLength);
}

uint32_t QNV_Ecom_Transaction_GetEntitlementsCount(QNV_Ecom_TransactionHandle Handle,
	const QNV_Ecom_Transaction_GetEntitlementsCountOptions* Options)
{
	const FEcomTransaction* Transaction = EcomTransactionOf(Handle);
	return ForwardQuery<uint32_t>(0, [&] { return Transaction->GetEntitlementsCount(*Options); }, Transaction, Options);
}

// The entitlement has the same record type as those copied from the account's cache, and the
// transaction's own release function does not take it.
QNV_EResult QNV_Ecom_Transaction_CopyEntitlementByIndex(QNV_Ecom_TransactionHandle Handle,
	const QNV_Ecom_Transaction_CopyEntitlementByIndexOptions* Options, QNV_Ecom_Entitlement** OutEntitlement)
{
	const FEcomTransaction* Transaction = EcomTransactionOf(Handle);
	return ForwardResult([&] { return Transaction->CopyEntitlementByIndex(*Options, OutEntitlement); }, Transaction, Options,
		OutEntitlement);
}

// Passes the handle itself on, without resolving it to a transaction first as the functions above
// do.
void QNV_Ecom_Transaction_Release(QNV_Ecom_TransactionHandle Handle)
{
	ReleaseEcomTransactionHandle(Handle);
}

// Same asynchronous shape as the queries: the options are dereferenced within this call, and the
// client gets the callback and client data to answer with.
void QNV_Ecom_Checkout(QNV_HEcom Handle, const QNV_Ecom_CheckoutOptions* Options, void* ClientData, QNV_Ecom_OnCheckoutCallback CompletionDelegate)
{
	FEcomClient* Ecom = EcomOf(Handle);
	ForwardAsync<QNV_Ecom_CheckoutCallbackInfo>(
		CompletionDelegate, ClientData, [&] { Ecom->Checkout(*Options, ClientData, CompletionDelegate); }, Ecom, Options);
}
