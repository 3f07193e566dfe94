/*
 * Requests configuration documents, either for a platform or for one product, and reads such a
 * document into FSDKConfigData. Both builders fill a shape and pass it to BuildBackendOperation.
 * The reader copies two levels of named sections through ReadObjectOfObjects and keeps its result
 * only if every part reads.
 */
#include "Backend/SDKConfigOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace SDKConfig::Schema
{
namespace
{
// An object whose every member is an object, copied member map by member map; Out is emptied on
// the first member of another kind.
bool ReadObjectOfObjects(const FJsonVariant& Value, THashMap<FString, FMemberMap>& Out)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	const bool bRead = FJsonVariant::VisitFields(*Object, [&Out](FStringView Name, const FJsonVariant& Member) {
		const FJsonObject* Section = AsObject(Member);
		if (!Section)
		{
			return false;
		}
		// Filled completely before it is moved into Out, with room reserved for the section's
		// member count.
		FMemberMap Members;
		Members.Reserve(Section->Num());
		for (const FJsonObject::FPair& Entry : *Section)
		{
			Members.Put(Entry.Key.ToString(), Entry.Value);
		}
		Out.Put(FString(Name.GetData(), Name.Len()), std::move(Members));
		return true;
	});
	if (!bRead)
	{
		Out = THashMap<FString, FMemberMap>();
	}
	return bRead;
}
} // namespace

// client and watermark are required, services is optional. Each step runs only while bRead still
// holds, so the first failure skips the rest and leads to the reset at the end.
bool FromJson(const FJsonVariant& Root, FSDKConfigData& Out)
{
	const FJsonObject* Object = AsObject(Root);
	bool bRead = Object && ReadObjectOfObjects(Field(*Object, u"client"), Out.client);
	// The shared null stands in when the root is no object, so the reference is bound in either
	// case.
	const FJsonVariant& Services = Object ? Field(*Object, u"services") : FJsonVariant::SharedNull();
	if (bRead && Services.GetKind() != EJsonVariantKind::Null)
	{
		// Read into a local map so that services is assigned only on success; an absent or null
		// member never touches it.
		THashMap<FString, FMemberMap> Entries;
		bRead = ReadObjectOfObjects(Services, Entries);
		if (bRead)
		{
			Out.services = std::move(Entries);
		}
	}
	// A true bRead implies that Object is not null, which makes the dereference valid here.
	bRead = bRead && JsonReadInt64(Field(*Object, u"watermark"), Out.watermark);
	if (!bRead)
	{
		// No half-read document reaches a caller.
		Out = FSDKConfigData();
	}
	return bRead;
}
} // namespace SDKConfig::Schema

bool FSDKConfigGetPlatformConfigRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSDKConfigGetPlatformConfigRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = u"SDKConfig";
	Shape.OperationName = u"GetPlatformConfigRoute";
	Shape.Route = u"/v1/default";
	Shape.Verb = u"GET";
	AppendOptionalQueryParam(Shape.Query, u"platformId", Params.PlatformId);
	Shape.Headers.Add(FBackendHeader{FString(u"Accept"), FString(u"application/json")});
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FSDKConfigGetProductConfigRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FSDKConfigGetProductConfigRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape;
	Shape.ServiceName = u"SDKConfig";
	Shape.OperationName = u"GetProductConfigRoute";
	// The product id is the game's text: encoded as one segment, it cannot reach another route.
	Shape.Route = u"/v1/product/{productId}";
	// The name must match the one in braces in the route, as that is how the value finds its
	// place.
	Shape.Placeholders.Add(FRoutePlaceholder{u"productId", Params.ProductId});
	Shape.Verb = u"GET";
	AppendOptionalQueryParam(Shape.Query, u"platformId", Params.PlatformId);
	AppendOptionalQueryParam(Shape.Query, u"deploymentId", Params.DeploymentId);
	// With this header HTTP lets the server answer 304 without a body when the caller's stored
	// copy is still current; unset, the request is unconditional.
	if (Params.IfNoneMatch.HasValue())
	{
		Shape.Headers.Add(FBackendHeader{FString(u"If-None-Match"), Params.IfNoneMatch.Get()});
	}
	Shape.Headers.Add(FBackendHeader{FString(u"Accept"), FString(u"application/json")});
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
