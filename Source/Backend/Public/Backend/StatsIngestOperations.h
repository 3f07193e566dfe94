// The backend service "StatsIngest": "IngestStats", whose request the Stats service's ingest task
// builds. Its success carries no model: any answer the frame classifies as a success completes it,
// whatever its body holds, and the body is never parsed. BindBackendOperation attaches the frame's
// handlers (BackendOperation.h). Ticking thread only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
struct FStatsIngestIngestStatsRequest
{
	using FHolder = FBackendResultHolder;
	static constexpr const TCHAR* ServiceName = u"StatsIngest";
	static constexpr const TCHAR* OperationName = u"IngestStats";
};
} // namespace Zelk::Farlink
