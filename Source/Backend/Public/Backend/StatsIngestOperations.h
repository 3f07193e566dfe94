// The backend service "StatsIngest": "IngestStats", whose request the Stats service's ingest task
// builds. Its success carries no model: any answer the frame classifies as a success completes it,
// whatever its body holds, and the body is never parsed. Bind attaches the frame's
// handlers (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
namespace StatsIngestOperations
{
inline constexpr const TCHAR* ServiceName = u"StatsIngest";
inline constexpr TBackendOperation<FBackendResultHolder> IngestStats{ServiceName, u"IngestStats", nullptr};
} // namespace StatsIngestOperations
} // namespace Zelk::Farlink
