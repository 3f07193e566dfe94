/*
 * Describes the store calls for offers, entitlements and redemption, and reads their JSON replies
 * into models. Each Build method starts from IdentityShape, which puts the account into the route,
 * adds its own query or body and passes the shape to BuildBackendOperation. The FromJson overloads
 * take the parsed reply and go down through one reader per record, each a chain of && that stops
 * at the first member it cannot read. Because of that chaining, one malformed record deep in a
 * list fails the entire reply.
 */
#include "Backend/EcommerceOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace Ecommerce::Schema;

constexpr const TCHAR* EcommerceServiceName = u"Ecommerce";
// ReadWireText is given just this array and the enumeration type, so a text's position is what
// links it to an enumerator. Add or reorder texts here only together with the enumeration; the
// same holds for the table below.
constexpr const TCHAR* ItemTypeTexts[] = {u"SUBSCRIPTION", u"DURABLE", u"CONSUMABLE", u"WALLETCASH", u"DUMMY"};
constexpr const TCHAR* EntitlementTypeTexts[] = {u"EXECUTABLE", u"ENTITLEMENT", u"FRIENDINVITE", u"INGAMEITEM", u"AUDIENCE"};

// An enumeration member: null or absent leaves Out unset; one of Texts (ignoring ASCII case) sets
// it; any other text or kind fails.
template <typename TEnum, int32 Count>
bool ReadOptionalWireText(const FJsonVariant& Value, const TCHAR* const (&Texts)[Count], TMaybe<TEnum>& Out)
{
	// The array is captured by reference, which keeps its length in the type for ReadWireText. The
	// lambda is only needed to carry the table along, as the member reader takes no more than a
	// value and an output.
	return ReadOptionalJsonOf(Value, Out, [&Texts](const FJsonVariant& Member, TEnum& Read) { return ReadWireText(Member, Texts, Read); });
}

// An optional array of objects: null or absent unset; an array whose elements all read sets it.
template <typename TRecord>
bool ReadOptionalObjects(const FJsonVariant& Value, TMaybe<TArray<TRecord>>& Out, bool (*Read)(const FJsonObject&, TRecord&))
{
	// Three layers work together: the outer one handles null and absent, ReadJsonArrayOf walks the
	// elements, and ObjectReader adapts a reader of objects to one that accepts a JSON value.
	return ReadOptionalJsonOf(
		Value, Out, [Read](const FJsonVariant& Member, TArray<TRecord>& Array) { return ReadJsonArrayOf(Member, Array, ObjectReader(Read)); });
}

// Serves both offers and items, so a change to what counts as a valid image affects both.
bool ReadKeyImage(const FJsonObject& Object, FKeyImageModel& Out)
{
	return JsonReadInt32(Field(Object, u"height"), Out.Height) && ReadMaybeText(Object, u"md5", Out.Md5)
		&& JsonReadOptionalInt64(Field(Object, u"size"), Out.Size) && ReadMaybeText(Object, u"type", Out.Type)
		&& JsonReadOptionalDateTime(Field(Object, u"uploadedDate"), Out.UploadedDate) && ReadText(Object, u"url", Out.Url)
		&& JsonReadInt32(Field(Object, u"width"), Out.Width);
}

bool ReadRelease(const FJsonObject& Object, FCatalogReleaseModel& Out)
{
	// The two lists of texts are read straight into plain arrays and not into optionals, unlike
	// the lists of objects in ReadItem.
	return ReadMaybeText(Object, u"appId", Out.AppId) && JsonArrayToStringArray(Field(Object, u"compatibleApps"), Out.CompatibleApps)
		&& JsonReadOptionalDateTime(Field(Object, u"dateAdded"), Out.DateAdded) && ReadMaybeText(Object, u"id", Out.Id)
		&& JsonArrayToStringArray(Field(Object, u"platform"), Out.Platform) && ReadMaybeText(Object, u"projectFileLink", Out.ProjectFileLink)
		&& ReadMaybeText(Object, u"releaseNote", Out.ReleaseNote) && ReadMaybeText(Object, u"versionTitle", Out.VersionTitle);
}

// Images and releases may be missing, but a single bad entry in either list fails the item, then
// the offer that holds it, then the offer list.
bool ReadItem(const FJsonObject& Object, FCatalogItemModel& Out)
{
	return ReadText(Object, u"description", Out.Description) && ReadMaybeText(Object, u"developer", Out.Developer)
		&& JsonReadOptionalDateTime(Field(Object, u"entitlementEndDate"), Out.EntitlementEndDate)
		&& ReadText(Object, u"entitlementName", Out.EntitlementName) && ReadText(Object, u"id", Out.Id)
		&& ReadOptionalWireText(Field(Object, u"itemType"), ItemTypeTexts, Out.ItemType)
		&& ReadOptionalObjects(Field(Object, u"keyImages"), Out.KeyImages, &ReadKeyImage)
		&& ReadMaybeText(Object, u"longDescription", Out.LongDescription) && ReadText(Object, u"namespace", Out.Namespace)
		&& ReadOptionalObjects(Field(Object, u"releaseInfo"), Out.ReleaseInfo, &ReadRelease)
		&& ReadMaybeText(Object, u"technicalDetails", Out.TechnicalDetails) && ReadText(Object, u"title", Out.Title);
}

bool ReadPriceInfo(const FJsonObject& Object, FPriceInfoModel& Out)
{
	// Amounts are stored as the whole numbers that arrive. The decimals value is kept beside them
	// and not applied here, so whoever displays a price has to combine the two.
	return ReadText(Object, u"currencyCode", Out.CurrencyCode) && JsonReadOptionalInt32(Field(Object, u"discountPercentage"), Out.DiscountPercentage)
		&& JsonReadOptionalInt64(Field(Object, u"discountPrice"), Out.DiscountPrice)
		&& JsonReadInt64(Field(Object, u"originalPrice"), Out.OriginalPrice) && JsonReadOptionalInt32(Field(Object, u"decimals"), Out.Decimals);
}

bool ReadOffer(const FJsonObject& Object, FCatalogOfferElement& Out)
{
	// The element keeps its items next to the offer and not inside it: every member goes to Offer
	// except "items", which is read into Out.Items.
	FCatalogOfferModel& Offer = Out.Offer;
	return JsonReadOptionalBool(Field(Object, u"availableForPurchase"), Offer.AvailableForPurchase)
		&& ReadText(Object, u"description", Offer.Description) && JsonReadOptionalDateTime(Field(Object, u"expiryDate"), Offer.ExpiryDate)
		&& ReadText(Object, u"id", Offer.Id) && ReadJsonArrayOf(Field(Object, u"items"), Out.Items, ObjectReader(&ReadItem))
		&& ReadOptionalObjects(Field(Object, u"keyImages"), Offer.KeyImages, &ReadKeyImage)
		&& ReadMaybeText(Object, u"longDescription", Offer.LongDescription) && ReadText(Object, u"namespace", Offer.Namespace)
		&& ReadOptionalJsonOf(Field(Object, u"priceInfo"), Offer.PriceInfo, ObjectReader(&ReadPriceInfo))
		&& JsonReadOptionalInt32(Field(Object, u"purchasedCount"), Offer.PurchasedCount)
		&& JsonReadOptionalInt32(Field(Object, u"purchaseLimit"), Offer.PurchaseLimit) && ReadText(Object, u"title", Offer.Title)
		&& JsonReadOptionalDateTime(Field(Object, u"releaseDate"), Offer.ReleaseDate)
		&& JsonReadOptionalDateTime(Field(Object, u"effectiveDate"), Offer.EffectiveDate);
}

bool ReadEntitlement(const FJsonObject& Object, FEntitlementModel& Out)
{
	// An unknown entitlementType text fails the entitlement, while null or no member leaves the
	// type unset. A new type sent by the service therefore needs an entry in EntitlementTypeTexts
	// before such replies can be read.
	return ReadText(Object, u"catalogItemId", Out.CatalogItemId) && JsonReadOptionalBool(Field(Object, u"consumable"), Out.Consumable)
		&& JsonReadOptionalDateTime(Field(Object, u"endDate"), Out.EndDate) && ReadText(Object, u"entitlementName", Out.EntitlementName)
		&& ReadMaybeText(Object, u"entitlementSource", Out.EntitlementSource)
		&& ReadOptionalWireText(Field(Object, u"entitlementType"), EntitlementTypeTexts, Out.EntitlementType)
		&& JsonReadOptionalDateTime(Field(Object, u"grantDate"), Out.GrantDate) && ReadText(Object, u"id", Out.Id)
		&& ReadText(Object, u"namespace", Out.Namespace) && JsonReadOptionalBool(Field(Object, u"redeemed"), Out.Redeemed)
		&& JsonReadOptionalDateTime(Field(Object, u"redeemedAt"), Out.RedeemedAt)
		&& JsonReadOptionalDateTime(Field(Object, u"startDate"), Out.StartDate) && ReadMaybeText(Object, u"status", Out.Status)
		&& JsonReadOptionalInt32(Field(Object, u"useCount"), Out.UseCount);
}

// Route must contain "{identityId}" for the account to have an effect, because a placeholder that
// the route does not name is ignored. If the account's text were empty, CreateBackendRequest would
// refuse the request with QNV_InvalidParameters.
FBackendRequestShape IdentityShape(const TCHAR* OperationName, const TCHAR* Verb, const TCHAR* Route, QNV_ZelkAccountId AccountId)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(EcommerceServiceName, OperationName, Verb, Route);
	Shape.Placeholders.Add(FRoutePlaceholder{u"identityId", ZelkAccountIdToString(AccountId)});
	Shape.bAcceptJson = true;
	return Shape;
}
} // namespace

namespace Ecommerce::Schema
{
bool FromJson(const FJsonVariant& Root, FCatalogOfferListModel& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadWholeModel(Out, [Object](FCatalogOfferListModel& Read) {
		// Looked up first but tested only after the elements. The test has to stay ahead of the
		// three reads that dereference Paging, since a reply without a paging object gives null
		// here and must fail.
		const FJsonObject* Paging = AsObject(Field(*Object, u"paging"));
		return ReadJsonArrayOf(Field(*Object, u"elements"), Read.Elements, ObjectReader(&ReadOffer)) && Paging
			&& JsonReadInt32(Field(*Paging, u"count"), Read.Count) && JsonReadInt32(Field(*Paging, u"start"), Read.StartIndex)
			&& JsonReadInt32(Field(*Paging, u"total"), Read.Total);
	});
}

// Here the root is itself the array, with no surrounding object and no paging, so the reply
// carries no total count for the caller.
bool FromJson(const FJsonVariant& Root, TArray<FEntitlementModel>& Out)
{
	return ReadWholeModel(
		Out, [&Root](TArray<FEntitlementModel>& Read) { return ReadJsonArrayOf(Root, Read, ObjectReader(&ReadEntitlement)); });
}

bool FromJson(const FJsonVariant& Root, FRedeemEntitlementsModel& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// The lambda writes to the model that ReadWholeModel hands it and does not name Out, so keep
	// new members on Read.
	return Object && ReadWholeModel(Out, [Object](FRedeemEntitlementsModel& Read) {
		return ReadText(*Object, u"sandboxId", Read.SandboxId)
			&& JsonArrayToStringArray(Field(*Object, u"redeemedEntitlementIds"), Read.RedeemedEntitlementIds);
	});
}
} // namespace Ecommerce::Schema

bool FEcommerceGetOffersRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FEcommerceGetOffersRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		IdentityShape(u"GetOffersForZelkAccount", u"GET", u"/v2/identities/{identityId}/namespaces/{namespace}/offers", Params.AccountId);
	// Has to be added before the shape is built: FillRoutePlaceholders copies a placeholder it
	// cannot match as plain text, so "{namespace}" would end up in the URL without any error.
	Shape.Placeholders.Add(FRoutePlaceholder{u"namespace", Params.Namespace});
	// Start and count are sent even when 0. With 0, 50 and "en" the URL ends in
	// "?start=0&count=50&locale=en".
	AppendQueryParam(Shape.Query, FStringView(u"start"), FString::Printf(u"%d", Params.Start));
	AppendQueryParam(Shape.Query, FStringView(u"count"), FString::Printf(u"%d", Params.Count));
	AppendQueryParam(Shape.Query, FStringView(u"locale"), Params.Locale);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FEcommerceGetEntitlementsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FEcommerceGetEntitlementsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = IdentityShape(u"GetV2Entitlements", u"GET", u"/v1/identities/{identityId}/entitlements", Params.AccountId);
	AppendQueryParam(Shape.Query, FStringView(u"sandboxId"), Params.SandboxId);
	// The name is repeated for each entry, so "A" and "B" give
	// "entitlementName=A&entitlementName=B". An empty array adds no pair and so sends no name
	// filter.
	for (const FString& Name : Params.EntitlementNames)
	{
		AppendQueryParam(Shape.Query, FStringView(u"entitlementName"), Name);
	}
	AppendQueryParam(Shape.Query, FStringView(u"start"), FString::Printf(u"%d", Params.Start));
	AppendQueryParam(Shape.Query, FStringView(u"count"), FString::Printf(u"%d", Params.Count));
	// Sent as "true" or "false" in either case, so the request does not depend on what the service
	// assumes when the parameter is missing.
	AppendBoolQueryParam(Shape.Query, FStringView(u"includeRedeemed"), Params.bIncludeRedeemed);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FEcommerceRedeemEntitlementsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FEcommerceRedeemEntitlementsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape =
		IdentityShape(u"RedeemEntitlements", u"PUT", u"/v1/identities/{identityId}/entitlements/redeem", Params.AccountId);
	// Fixed to true and not taken from Params. The FRedeemEntitlementsModel reader needs a JSON
	// object in the reply, so keep the two in step.
	AppendBoolQueryParam(Shape.Query, FStringView(u"returnRedeemResult"), true);
	FJsonWriter Writer;
	Writer.BeginObject();
	// The ids go into the JSON body, so they need no URL encoding and their number does not
	// lengthen the URL.
	WriteJsonStringArray(Writer, TMaybe<FString>(FString(u"entitlementIds")), Params.EntitlementIds);
	Writer.WriteStringField(TMaybe<FString>(FString(u"sandboxId")), Params.SandboxId);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	// Taken after EndObject, when the object is closed; output fetched earlier would be incomplete
	// JSON.
	Writer.GetOutput(Shape.Body);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
