// The backend service "Reports": "PlayerBehaviorReport", whose request the Reports component's task
// builds. Its success carries no model: any answer the frame classifies as a success completes it,
// whatever its body holds, and the body is never parsed. Bind attaches the frame's
// handlers (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
namespace ReportsOperations
{
inline constexpr const TCHAR* ServiceName = u"Reports";
inline constexpr TBackendOperation<FBackendResultHolder> PlayerBehaviorReport{ServiceName, u"PlayerBehaviorReport", nullptr};
} // namespace ReportsOperations
} // namespace Zelk::Farlink
