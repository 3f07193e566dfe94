#include "Events/NotificationBridge.h"

namespace LibRtc
{
template <>
void BuildService<FNotificationBridge>(TStrongPtr<FNotificationBridge>& Slot)
{
	Slot = MakeStrong<FNotificationBridge>(GetService<FConferenceEventsHandler>());
}

FNotificationBridge::FNotificationBridge(TStrongPtr<FConferenceEventsHandler> InEventsHandler)
	: EventsHandler(std::move(InEventsHandler))
{
}

void FNotificationBridge::Setup()
{
	bSetUp = true;
}

void FNotificationBridge::Teardown()
{
	if (OnTeardownForTesting.IsSet())
	{
		OnTeardownForTesting.Invoke();
	}
	bSetUp = false;
}
} // namespace LibRtc
