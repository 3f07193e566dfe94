// How the room code reaches the real-time library: the readiness test it passes before every
// request, and the statistics report the rooms read, made from the library's WebRTC views.
//
// Game thread only (the ticking thread).
#pragma once

#include "CoreTypes.h"
#include "Results/ResultCodes.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpStatsReport;
class IStatisticsReport;
} // namespace LibRtc

namespace Zelk::Farlink
{
// 0 when the library may take a request of SessionId now; otherwise the first failing test's
// result: shutting down 9, not initialised 2, unknown session 0x7FFFFFFF, another thread 1004.
LibRtc::EResultCode CheckLibRtcSession(uint64 SessionId);

// The room's reading of one statistics gathering: the data channels' summary, the local candidate
// in use (its address type is not gathered and stays empty) and one entry per media stream. Empty
// for an empty report.
TStrongPtr<LibRtc::IStatisticsReport> ToStatisticsReport(const TStrongPtr<LibRtc::FRtcpStatsReport>& Report);
} // namespace Zelk::Farlink
