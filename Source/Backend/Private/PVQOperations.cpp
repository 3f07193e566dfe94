/*
 * Builds the requests for the PVQ user, permission and age gate routes, and turns JSON values back
 * into typed models. A Build method fills an FBackendRequestShape with the verb, route,
 * placeholders, query and body, then hands it to BuildBackendOperation with the caller's callbacks
 * and returns that call's result. The FromJson overloads work in the other direction and report
 * false when a field reader refuses its value. Permission statuses are turned into text, parsed
 * and read from JSON through one shared word table.
 */
#include "Backend/PVQOperations.h"

#include "Backend/BackendRequestHelpers.h"
#include "Json/JsonDateTime.h"
#include "Json/JsonWriter.h"
#include "Misc/AccountIdRegistry.h"
#include "SchemaJsonAccess.h"

namespace Zelk::Farlink
{
namespace
{
using namespace PVQ::Schema;

constexpr const TCHAR* PVQServiceName = u"PVQ";
// A word's position is its link to the numeric status, so the order here must stay in step with
// EPermissionEnum.
constexpr const TCHAR* PermissionTexts[] = {u"GRANTED", u"REJECTED", u"PENDING"};

// The name must match the {userId} marker in the route. Only routes that contain the marker need
// this call.
void AddUser(FBackendRequestShape& Shape, QNV_ProductUserId UserId)
{
	Shape.Placeholders.Add(FRoutePlaceholder{u"userId", ProductUserIdToString(UserId)});
}
} // namespace

namespace PVQ::Schema
{
const TCHAR* PermissionText(uint8 Value)
{
	return WireTextOf(PermissionTexts, Value);
}

bool ParsePermission(const FString& Text, EPermissionEnum& Out)
{
	return ParseWireText(Text, PermissionTexts, Out);
}

// A parsed object's slots run in member order (it is filled in that order and never loses a
// member), so visiting them keeps the order the service wrote.
bool ReadPermissionStates(const FJsonVariant& Value, TArray<FPermissionModel>& Out)
{
	const FJsonObject* Object = AsObject(Value);
	if (!Object)
	{
		return false;
	}
	// Each member name is a permission key and its value the status word:
	// {"chat":"GRANTED","voice":"PENDING"} gives two models, chat first. An empty object adds
	// nothing.
	return FJsonVariant::VisitFields(*Object, [&Out](FStringView Name, const FJsonVariant& Status) {
		FPermissionModel Permission;
		// The status is checked before anything is added, so a member with an unknown word never
		// reaches Out. Members accepted before it have already been appended.
		if (!ReadWireText(Status, PermissionTexts, Permission.Status))
		{
			return false;
		}
		// A string view carries its own length and need not end in a terminator, so the copy is
		// made from pointer and length.
		Permission.Key = FString(Name.GetData(), Name.Len());
		Out.Add(std::move(Permission));
		return true;
	});
}

bool FromJson(const FJsonVariant& Root, FUserInfoResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	// The null test comes first because the lambda dereferences Object. Inside, the && chain stops
	// at the first field that fails, and later fields are then not read.
	return Object && ReadWholeModel(Out, [Object](FUserInfoResponse& Read) {
		return JsonReadString(Field(*Object, u"qnvUserId"), Read.QnvUserId) && JsonReadString(Field(*Object, u"pvqUserId"), Read.PvqUserId)
			&& JsonValueToDateTime(Field(*Object, u"dateOfBirth"), Read.DateOfBirth)
			&& ReadPermissionStates(Field(*Object, u"permissions"), Read.Permissions) && JsonReadBool(Field(*Object, u"isMinor"), Read.IsMinor);
	});
}

bool FromJson(const FJsonVariant& Root, FConsentAgeForCountryResponse& Out)
{
	const FJsonObject* Object = AsObject(Root);
	return Object && ReadWholeModel(Out, [Object](FConsentAgeForCountryResponse& Read) {
		// country and consentAgeForCountry go through the plain readers, while age and isMinor use
		// the optional ones, so the model can tell a missing age from a real one.
		return JsonReadString(Field(*Object, u"country"), Read.Country)
			&& JsonReadInt32(Field(*Object, u"consentAgeForCountry"), Read.ConsentAgeForCountry)
			&& JsonReadOptionalInt32(Field(*Object, u"age"), Read.Age) && JsonReadOptionalBool(Field(*Object, u"isMinor"), Read.IsMinor);
	});
}
} // namespace PVQ::Schema

bool FPVQRequestPermissionsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FPVQRequestPermissionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(PVQServiceName, u"RequestPermissions", u"POST", u"/v1/users/{userId}/permissions/request");
	AddUser(Shape, Params.UserId);
	FJsonWriter Writer;
	Writer.BeginObject();
	// The list is wrapped in an object under "permissions" rather than sent as a bare array: one
	// entry "chat" gives {"permissions":["chat"]}.
	WriteJsonStringArray(Writer, TMaybe<FString>(FString(u"permissions")), Params.Permissions);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	// The text is collected only after EndObject, since before that the JSON would lack its
	// closing brace.
	Writer.GetOutput(Shape.Body);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FPVQCreateUserRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FPVQCreateUserRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(PVQServiceName, u"CreateUser", u"POST", u"/v1/users/{userId}");
	AddUser(Shape, Params.UserId);
	Shape.bAcceptJson = true;
	FJsonWriter Writer;
	Writer.BeginObject();
	Writer.WriteStringField(TMaybe<FString>(FString(u"parentEmail")), Params.ParentEmail);
	// The date goes through the optional writer, unlike parentEmail, which uses the plain string
	// writer.
	WriteOptionalJsonField(Writer, FString(u"dateOfBirth"), Params.DateOfBirth);
	Writer.EndObject();
	Shape.BodyKind = EBackendBody::Json;
	Writer.GetOutput(Shape.Body);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FPVQGetPermissionsRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FPVQGetPermissionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(PVQServiceName, u"GetPermissions", u"GET", u"/v1/users/{userId}/permissions");
	// The user is carried by the route alone; this GET sets no body kind or body.
	AddUser(Shape, Params.UserId);
	Shape.bAcceptJson = true;
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}

bool FPVQGetAgeGateInfoRequest::Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
	const FPVQGetAgeGateInfoRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress)
{
	FBackendRequestShape Shape = MakeBackendRequestShape(PVQServiceName, u"GetAgeGateInfo", u"GET", u"/v1/country/ageGateInfo");
	Shape.bAcceptJson = true;
	// The route has no placeholder, so the date of birth in the query is the only caller value
	// that shapes this request.
	AppendOptionalDateTimeQueryParam(Shape.Query, u"dateOfBirth", Params.DateOfBirth);
	return BuildBackendOperation<FHolder>(OutRequest, Platform, Shape, std::move(Completion), std::move(Progress));
}
} // namespace Zelk::Farlink
