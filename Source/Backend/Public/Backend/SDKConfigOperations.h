// The operations of the backend service "SDKConfig": the configuration document of a platform
// ("GetPlatformConfigRoute", GET /v1/default) and of the product ("GetProductConfigRoute", GET
// /v1/product/{productId}, sent with the last applied watermark in "If-None-Match" so that an
// unchanged document comes back as 304, QNV_NoChange). Both answer with FSDKConfigData. Each Build
// fills OutRequest with a request of the platform carrying the frame's handlers
// (BackendOperation.h) and does not send it. Ticking thread only.
//
// Document (a JSON object):
//   "client":    required object of sections, each an object of configuration keys and values
//   "services":  optional (null = absent) object of service entries "<ConfigName>Service", each an
//                object that may carry "BaseUrl" and "RedirectUrl" strings
//   "watermark": required signed 64-bit number
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/HashMap.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace SDKConfig::Schema
{
// A section or a service entry: its members as they arrived (names ignore ASCII case; a repeated
// member keeps the later value).
using FMemberMap = THashMap<FString, FJsonVariant>;

struct FSDKConfigData
{
	// Section name to its keys.
	THashMap<FString, FMemberMap> client;
	// Service-entry key to its entry; unset when the document carries none.
	TMaybe<THashMap<FString, FMemberMap>> services;
	int64 watermark = 0;
};

// False (and Out emptied of what was read) when the value is not such a document.
bool FromJson(const FJsonVariant& Root, FSDKConfigData& Out);
} // namespace SDKConfig::Schema

struct FSDKConfigGetPlatformConfigRequest
{
	using FHolder = THttpResult<SDKConfig::Schema::FSDKConfigData>;
	TMaybe<FString> PlatformId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FSDKConfigGetPlatformConfigRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FSDKConfigGetProductConfigRequest
{
	using FHolder = THttpResult<SDKConfig::Schema::FSDKConfigData>;
	// One path segment, percent-encoded on the way out.
	FString ProductId;
	TMaybe<FString> PlatformId;
	TMaybe<FString> DeploymentId;
	TMaybe<FString> IfNoneMatch;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FSDKConfigGetProductConfigRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
