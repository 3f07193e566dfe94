#include "RTCRoom.h"

#include "String/CharConversion.h"

#include <utility>

namespace Zelk::Farlink
{
FRTCAudio::FRTCAudio(bool bDisableEchoCancelation)
	: Recorder(MakeStrong<RTCAudioHelper::FAudioRecorderProxy>(*this))
	, Renderer(MakeStrong<RTCAudioHelper::FAudioRendererProxy>(*this))
{
	EchoCancellation.bSwitchingEnabled = !bDisableEchoCancelation;
}

void FRTCRoom::Join(const FString&, const FString&, QNV_ProductUserId, uint32, bool, bool, void* ClientData,
	QNV_RTC_OnJoinRoomCallback Completion)
{
	DueJoins.Add(FRTCPendingCompletion{ClientData, Completion, nullptr});
}

void FRTCRoom::Tick()
{
	if (DueJoins.Num() == 0)
	{
		return;
	}
	const TArray<FRTCPendingCompletion> Due = std::move(DueJoins);
	DueJoins.Reset();
	const FString Name = Context ? Context->RoomName : FString();
	const FWideToUtf8 RoomNameText(*Name);
	for (const FRTCPendingCompletion& Answer : Due)
	{
		if (Answer.Join)
		{
			QNV_RTC_JoinRoomCallbackInfo Info{};
			Info.ResultCode = QNV_NotImplemented;
			Info.ClientData = Answer.ClientData;
			Info.LocalUserId = Context ? Context->LocalUserId : nullptr;
			Info.RoomName = reinterpret_cast<const char*>(RoomNameText.Get());
			Answer.Join(&Info);
		}
	}
}
} // namespace Zelk::Farlink
