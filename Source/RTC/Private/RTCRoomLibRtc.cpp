#include "RTCRoomLibRtc.h"

#include "Platform/LibRtcPlatform.h"
#include "Platform/Platform.h"

namespace LibRtc
{
template <>
void BuildService<FRoomConferenceStandIns>(TStrongPtr<FRoomConferenceStandIns>& Slot)
{
	Slot = MakeStrong<FRoomConferenceStandIns>();
}

EResultCode FRoomConferenceStandIns::GetConferenceStats(uint64, uint64, FConferenceStatsAnswer)
{
	return EResultCode::Unsupported;
}

void FRoomConferenceStandIns::OpenOwnAudioChannel(FChannelAnswer Answer, uint64, uint64)
{
	if (Answer.IsSet())
	{
		Answer.Invoke(EResultCode::Unsupported);
	}
}
} // namespace LibRtc

namespace Zelk::Farlink
{
LibRtc::EResultCode CheckLibRtcSession(uint64 SessionId)
{
	using LibRtc::EResultCode;
	const TStrongPtr<LibRtc::FPlatform> Library = LibRtc::GetPlatform();
	if (Library && Library->IsShutdownInProgress())
	{
		return EResultCode::ShutdownInvoked;
	}
	if (!Library || !Library->IsInitialized())
	{
		return EResultCode::NotInitialized;
	}
	if (!Library->IsSessionValid(SessionId))
	{
		return EResultCode::UnexpectedError;
	}
	if (!LibRtc::IsGameThread())
	{
		return EResultCode::NotGameThread;
	}
	return EResultCode::Success;
}
} // namespace Zelk::Farlink
