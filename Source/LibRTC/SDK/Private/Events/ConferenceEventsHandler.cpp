#include "Events/ConferenceEventsHandler.h"

#include "Services/ChannelService.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot)
{
	TStrongPtr<FConferenceEventNotifier> EventNotifier = GetService<FConferenceEventNotifier>();
	TStrongPtr<FConferenceStorage> Storage = GetService<FConferenceStorage>();
	TStrongPtr<FChannelService> ChannelService = GetService<FChannelService>();
	Slot = MakeStrong<FConferenceEventsHandler>(std::move(EventNotifier), std::move(Storage), std::move(ChannelService));
}

FConferenceEventsHandler::FConferenceEventsHandler(TStrongPtr<FConferenceEventNotifier> InEventNotifier,
	TStrongPtr<FConferenceStorage> InStorage, TStrongPtr<FChannelService> InChannelService)
	: EventNotifier(std::move(InEventNotifier))
	, Storage(std::move(InStorage))
	, ChannelService(std::move(InChannelService))
{
}

FConferenceEventsHandler::~FConferenceEventsHandler() = default;

void FConferenceEventsHandler::HandleConferenceFailed(const TStrongPtr<FConference>& Conference, EResultCode Result, const FString& Message)
{
	if (!Conference)
	{
		return;
	}
	if (OnConferenceFailedForTesting.IsSet())
	{
		OnConferenceFailedForTesting.Invoke(*Conference, Result, Message);
	}
	// No frame of the conference may reach the client after its error event.
	Conference->FrameCallbackGate->Close();
	EventNotifier->NotifyError(Conference, static_cast<int32>(Result), Message);
	Storage->DeleteConference(Conference);
}
} // namespace LibRtc
