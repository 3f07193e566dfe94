// How the room code reaches the real-time library: the readiness test it passes before every
// request, and the conference operations the library does not offer yet (statistics and the own audio
// channel), kept in one service of the library's registry so that a
// test can put its own in the slot and the library's real operations can take their place here.
//
// Game thread only (the ticking thread).
#pragma once

#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class IStatisticsReport;

// A statistics answer: the conference's key, then the report (may be empty).
using FConferenceStatsAnswer = TCallable<void(uint64, uint64, TStrongPtr<IStatisticsReport>)>;
using FChannelAnswer = TCallable<void(EResultCode)>;

// The conference operations of the rooms that the library has no service for yet. Each answers
// as the library does for a request it does not support (8, Unsupported): the statistics at once
// without calling an answer, the own channel through its answer, inside the call.
class FRoomConferenceStandIns
{
public:
	virtual ~FRoomConferenceStandIns() = default;
	virtual EResultCode GetConferenceStats(uint64 SessionId, uint64 ConferenceId, FConferenceStatsAnswer Answer);
	virtual void OpenOwnAudioChannel(FChannelAnswer Answer, uint64 SessionId, uint64 ConferenceId);
};

template <>
void BuildService<FRoomConferenceStandIns>(TStrongPtr<FRoomConferenceStandIns>& Slot);
} // namespace LibRtc

namespace Zelk::Farlink
{
// 0 when the library may take a request of SessionId now; otherwise the first failing test's
// result: shutting down 9, not initialised 2, unknown session 0x7FFFFFFF, another thread 1004.
LibRtc::EResultCode CheckLibRtcSession(uint64 SessionId);
} // namespace Zelk::Farlink
