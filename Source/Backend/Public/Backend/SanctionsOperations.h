// The backend service "Sanctions": "PublicGetCompactPlayerSanctions", a player's active sanctions in
// compact form. FSanctionsGetActivePlayerSanctionsRequest builds its request for the Sanctions
// component's task; Bind attaches the frame's handlers (BackendOperation.h). Ticking thread only.
//
// Body (an object; member names match ignoring ASCII case; null equals absent):
//   "elements"?: [{"referenceId"?, "timestamp"?, "action"?, "expirationTimestamp"?}]
//   "paging"?:   an object kept as sent, not interpreted
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "Json/JsonVariant.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "qnv_common.h"

namespace Zelk::Farlink
{
namespace Sanctions::Schema
{
struct FCompactPlayerSanction
{
	TMaybe<FString> ReferenceId;
	// When the sanction was placed, as the backend counts it.
	TMaybe<int64> Timestamp;
	// What the sanction restricts.
	TMaybe<FString> Action;
	TMaybe<int64> ExpirationTimestamp;
};

struct FCompactPlayerSanctionsResponse
{
	TMaybe<TArray<FCompactPlayerSanction>> Elements;
	// The members of "paging" as sent.
	TMaybe<FJsonObject> Paging;
};

// False, with Out left empty, when the value does not fit the model.
bool FromJson(const FJsonVariant& Root, FCompactPlayerSanctionsResponse& Out);
} // namespace Sanctions::Schema

namespace SanctionsOperations
{
inline constexpr const TCHAR* ServiceName = u"Sanctions";
inline constexpr TBackendOperation<THttpResult<Sanctions::Schema::FCompactPlayerSanctionsResponse>> PublicGetCompactPlayerSanctions{
	ServiceName, u"PublicGetCompactPlayerSanctions", &ReadBackendModel<Sanctions::Schema::FCompactPlayerSanctionsResponse>};
} // namespace SanctionsOperations

// GET "/v1/productUser/{productUserId}/active/" with "Accept: application/json"; no query, no body.
struct FSanctionsGetActivePlayerSanctionsRequest
{
	using FHolder = THttpResult<Sanctions::Schema::FCompactPlayerSanctionsResponse>;
	QNV_ProductUserId TargetUserId = nullptr;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FSanctionsGetActivePlayerSanctionsRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
