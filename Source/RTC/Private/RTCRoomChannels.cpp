// The conference events of a room's data, transcription and video parts, bound at each join.
#include "Conferences/ConnectionManager.h"
#include "RTCRoom.h"

namespace Zelk::Farlink
{
namespace
{
// A handler of Part's: the library passes the conference's key first, which the part does not
// need; a part that is gone hears nothing.
template <typename FPart, typename... TArgs>
TCallable<void(uint64, uint64, TArgs...)> BindPart(const TWeakRef<FPart>& Weak, void (FPart::*Handler)(TArgs...))
{
	return TCallable<void(uint64, uint64, TArgs...)>([Weak, Handler](uint64, uint64, TArgs... Args) {
		if (const TStrongPtr<FPart> Part = Weak.Acquire())
		{
			(Part.Get()->*Handler)(Args...);
		}
	});
}
} // namespace

void BindChannelEvents(LibRtc::FJoinConferenceOptions& Description, const FRTCRoomContext& Room)
{
	const TWeakRef<FRTCData> Data = Room.Data->Self;
	Description.NotifyOwnDataChannelFailed = BindPart(Data, &FRTCData::OwnDataFailed);
	Description.NotifyDataReceived = BindPart(Data, &FRTCData::DataOutput);
	Description.NotifyParticipantDataChannelFailed = BindPart(Data, &FRTCData::ParticipantDataFailed);
	Description.NotifyParticipantDataChannelOpened = BindPart(Data, &FRTCData::ParticipantDataOpened);
	Description.NotifyParticipantDataChannelClosed = BindPart(Data, &FRTCData::ParticipantDataClosed);
	const TWeakRef<FRTCStt> Stt = Room.Stt->Self;
	Description.NotifySttTextReceived = BindPart(Stt, &FRTCStt::TranscriptionOutput);
	Description.NotifyParticipantSttChannelFailed = BindPart(Stt, &FRTCStt::ParticipantSttFailed);
	const TWeakRef<FRTCVideo> Video = Room.Video->Self;
	Description.NotifyVideoFrameReceived = BindPart(Video, &FRTCVideo::OnVideoReceived);
}
} // namespace Zelk::Farlink
