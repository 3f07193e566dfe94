// The backend service "Reports": "PlayerBehaviorReport", whose request
// FReportsPlayerBehaviorReportRequest builds for the Reports component's task. Its success carries
// no model: any answer the frame classifies as a success completes it, whatever its body holds, and
// the body is never parsed. Bind attaches the frame's handlers (BackendOperation.h). Ticking thread
// only.
#pragma once

#include "Backend/BackendOperation.h"
#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
namespace ReportsOperations
{
inline constexpr const TCHAR* ServiceName = u"Reports";
inline constexpr TBackendOperation<FBackendResultHolder> PlayerBehaviorReport{ServiceName, u"PlayerBehaviorReport", nullptr};
} // namespace ReportsOperations

// POST "/v1/report/" with "Content-Type: application/json" and no "Accept". The body, condensed,
// members in this order (the optional ones only when set):
//   "reportingPlayerId", "reportedPlayerId", "reportingPlayerPlatform"?, "time"
//   ("%Y-%m-%dT%H:%M:%S.%sZ"), "reasonId" (unsigned), "message"?, "context"? (the JSON text as a
//   string, not embedded as a value)
// The reported player's platform is never sent.
struct FReportsPlayerBehaviorReportRequest
{
	using FHolder = FBackendResultHolder;
	// An empty text for a report sent without a reporter (a dedicated server's).
	FString ReportingPlayerId;
	FString ReportedPlayerId;
	TMaybe<FString> ReportingPlayerPlatform;
	// UTC ticks of 100 ns.
	int64 Time = 0;
	uint32 ReasonId = 0;
	TMaybe<FString> Message;
	TMaybe<FString> Context;

	static bool Build(TStrongPtr<IHttpRequest>& OutRequest, const TStrongPtr<IPlatformInterface>& Platform,
		const FReportsPlayerBehaviorReportRequest& Params, TCallable<void(FHolder&)>&& Completion, FBackendProgress&& Progress);
};

// The body above.
FString BuildPlayerBehaviorReportBody(const FReportsPlayerBehaviorReportRequest& Params);
} // namespace Zelk::Farlink
