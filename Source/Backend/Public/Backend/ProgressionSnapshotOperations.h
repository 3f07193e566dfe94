// The backend service "ProgressionSnapshot": "PostSnapshot" and "DeleteSnapshot", whose requests the
// ProgressionSnapshot component's tasks build. Neither success carries a model: any answer the
// frame classifies as a success completes them, whatever its body holds, and the body is never
// parsed. Bind attaches the frame's handlers (BackendOperation.h); each request's Build fills
// OutRequest with a request of the platform carrying them and does not send it. Ticking thread
// only.
//
//   POST   /v1/{deployment}/snapshots/{puid}   [{"key","value"}, ...] (condensed, in order)
//   DELETE /v1/{deployment}/snapshots/{puid}   no body
#pragma once

#include "Backend/BackendOperation.h"
#include "Containers/Array.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
namespace ProgressionSnapshotOperations
{
inline constexpr const TCHAR* ServiceName = u"ProgressionSnapshot";
inline constexpr TBackendOperation<FBackendResultHolder> PostSnapshot{ServiceName, u"PostSnapshot", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> DeleteSnapshot{ServiceName, u"DeleteSnapshot", nullptr};
} // namespace ProgressionSnapshotOperations

struct FProgressionSnapshotPair
{
	FString Key;
	FString Value;
};

// The body of a submit: an array of {"key", "value"} objects in the pairs' order.
FString BuildProgressionSnapshotBody(const TArray<FProgressionSnapshotPair>& Pairs);

struct FProgressionSnapshotPostRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	// The product user's id text.
	FString ProductUserId;
	TArray<FProgressionSnapshotPair> Pairs;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FProgressionSnapshotPostRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

struct FProgressionSnapshotDeleteRequest
{
	using FHolder = FBackendResultHolder;
	FString Deployment;
	FString ProductUserId;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FProgressionSnapshotDeleteRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};
} // namespace Zelk::Farlink
