// The backend service "Telemetry": "SendEvents", whose request the telemetry flush task builds. Its
// success carries no model: any answer the frame classifies as a success completes it, whatever
// its body holds, and the body is never parsed. Bind attaches the frame's handlers
// (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
namespace TelemetryOperations
{
inline constexpr const TCHAR* ServiceName = u"Telemetry";
inline constexpr TBackendOperation<FBackendResultHolder> SendEvents{ServiceName, u"SendEvents", nullptr};
} // namespace TelemetryOperations
} // namespace Zelk::Farlink
