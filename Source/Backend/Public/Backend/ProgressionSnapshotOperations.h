// The backend service "ProgressionSnapshot": "PostSnapshot" and "DeleteSnapshot", whose requests the
// ProgressionSnapshot component's tasks build. Neither success carries a model: any answer the
// frame classifies as a success completes them, whatever its body holds, and the body is never
// parsed. BindBackendOperation attaches the frame's handlers (BackendOperation.h). Ticking thread
// only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
struct FProgressionSnapshotPostSnapshotRequest
{
	using FHolder = FBackendResultHolder;
	static constexpr const TCHAR* ServiceName = u"ProgressionSnapshot";
	static constexpr const TCHAR* OperationName = u"PostSnapshot";
};

struct FProgressionSnapshotDeleteSnapshotRequest
{
	using FHolder = FBackendResultHolder;
	static constexpr const TCHAR* ServiceName = u"ProgressionSnapshot";
	static constexpr const TCHAR* OperationName = u"DeleteSnapshot";
};
} // namespace Zelk::Farlink
