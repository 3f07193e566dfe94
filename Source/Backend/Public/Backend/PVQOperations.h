// The operations of the backend service "PVQ", the parental-consent service: asking a parent for
// permissions (RequestPermissions), creating a child's user or changing its parent's email
// (CreateUser), reading a user's permissions (GetPermissions) and the consent age of the caller's
// country (GetAgeGateInfo). Each Build fills OutRequest with a request of the platform carrying the
// frame's handlers (BackendOperation.h) and does not send it. Date-times are UTC ticks of 100 ns;
// on the wire they are "%Y-%m-%dT%H:%M:%S.%sZ". Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace PVQ::Schema
{
// The state of one permission: 0 "GRANTED", 1 "REJECTED", 2 "PENDING".
enum class EPermissionEnum : uint8
{
	Granted,
	Rejected,
	Pending,
};

// One member of "permissions": a permission's name and its state.
struct FPermissionModel
{
	FString Key;
	EPermissionEnum Status = EPermissionEnum::Pending;
};

// The answer of CreateUser and GetPermissions; every member is required.
struct FUserInfoResponse
{
	FString QnvUserId;
	FString PvqUserId;
	int64 DateOfBirth = 0;
	// In the order the members stood in "permissions": the order the application indexes them by.
	TArray<FPermissionModel> Permissions;
	bool IsMinor = false;
};

// The answer of GetAgeGateInfo.
struct FConsentAgeForCountryResponse
{
	FString Country;
	int32 ConsentAgeForCountry = 0;
	TMaybe<int32> Age;
	TMaybe<bool> IsMinor;
};

// Both leave Out untouched when the document does not read.
bool FromJson(const FJsonVariant& Root, FUserInfoResponse& Out);
// An object of permission name to state word (compared ignoring ASCII case) into Out in member
// order; false when it is not an object or any value is not one of the words, the members read
// so far then left in Out for the caller to drop.
bool ReadPermissionStates(const FJsonVariant& Value, TArray<FPermissionModel>& Out);
bool FromJson(const FJsonVariant& Root, FConsentAgeForCountryResponse& Out);

// The value's text; empty outside the table.
const TCHAR* PermissionText(uint8 Value);
// The value of a text compared ignoring ASCII case; false for any other text.
bool ParsePermission(const FString& Text, EPermissionEnum& Out);
} // namespace PVQ::Schema

// POST "/v1/users/{userId}/permissions/request" with {"permissions": [...]} (always written); no
// "Accept", no model.
struct FPVQRequestPermissionsRequest
{
	using FHolder = FBackendResultHolder;
	QNV_ProductUserId UserId = nullptr;
	TArray<FString> Permissions;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FPVQRequestPermissionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// POST "/v1/users/{userId}" with {"parentEmail"} and, when set, "dateOfBirth".
struct FPVQCreateUserRequest
{
	using FHolder = THttpResult<PVQ::Schema::FUserInfoResponse>;
	QNV_ProductUserId UserId = nullptr;
	FString ParentEmail;
	TMaybe<int64> DateOfBirth;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FPVQCreateUserRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/v1/users/{userId}/permissions".
struct FPVQGetPermissionsRequest
{
	using FHolder = THttpResult<PVQ::Schema::FUserInfoResponse>;
	QNV_ProductUserId UserId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FPVQGetPermissionsRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// GET "/v1/country/ageGateInfo" with "dateOfBirth" when set.
struct FPVQGetAgeGateInfoRequest
{
	using FHolder = THttpResult<PVQ::Schema::FConsentAgeForCountryResponse>;
	TMaybe<int64> DateOfBirth;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform, const FPVQGetAgeGateInfoRequest& Params,
		TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
