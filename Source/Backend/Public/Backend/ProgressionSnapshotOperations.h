// The backend service "ProgressionSnapshot": "PostSnapshot" and "DeleteSnapshot", whose requests the
// ProgressionSnapshot component's tasks build. Neither success carries a model: any answer the
// frame classifies as a success completes them, whatever its body holds, and the body is never
// parsed. Bind attaches the frame's handlers (BackendOperation.h). Ticking thread
// only.
#pragma once

#include "Backend/BackendOperation.h"

namespace Zelk::Farlink
{
namespace ProgressionSnapshotOperations
{
inline constexpr const TCHAR* ServiceName = u"ProgressionSnapshot";
inline constexpr TBackendOperation<FBackendResultHolder> PostSnapshot{ServiceName, u"PostSnapshot", nullptr};
inline constexpr TBackendOperation<FBackendResultHolder> DeleteSnapshot{ServiceName, u"DeleteSnapshot", nullptr};
} // namespace ProgressionSnapshotOperations
} // namespace Zelk::Farlink
