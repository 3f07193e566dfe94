#include "Events/ConferenceEventsHandler.h"

namespace LibRtc
{
template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot)
{
	Slot = MakeStrong<FConferenceEventsHandler>(GetService<FConferenceStorage>());
}

FConferenceEventsHandler::FConferenceEventsHandler(TStrongPtr<FConferenceStorage> InStorage)
	: Storage(std::move(InStorage))
{
}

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
	Storage->DeleteConference(Conference);
}
} // namespace LibRtc
