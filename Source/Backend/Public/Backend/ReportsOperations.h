// The backend service "Reports": "PlayerBehaviorReport", whose request the Reports component's task
// builds. Its success carries no model: any answer the frame classifies as a success completes it,
// whatever its body holds, and the body is never parsed. BindBackendOperation attaches the frame's
// handlers (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
struct FReportsPlayerBehaviorReportRequest
{
	using FHolder = FBackendResultHolder;
	static constexpr const TCHAR* ServiceName = u"Reports";
	static constexpr const TCHAR* OperationName = u"PlayerBehaviorReport";
};
} // namespace Zelk::Farlink
