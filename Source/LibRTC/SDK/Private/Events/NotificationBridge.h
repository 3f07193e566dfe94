// Binds the media-service client's events to the conference events handler while the library is
// initialised. Until the media-service client's events are bound here, Setup and Teardown only
// mark the span. Game thread only.
#pragma once

#include "CoreTypes.h"
#include "Events/ConferenceEventsHandler.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FNotificationBridge
{
public:
	explicit FNotificationBridge(TStrongPtr<FConferenceEventsHandler> InEventsHandler);
	virtual ~FNotificationBridge() = default;

	virtual void Setup();
	virtual void Teardown();

	bool IsSetUp() const { return bSetUp; }
	// Test seam: called at the start of Teardown.
	TCallable<void()> OnTeardownForTesting;

private:
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	bool bSetUp = false;
};

template <>
void BuildService<FNotificationBridge>(TStrongPtr<FNotificationBridge>& Slot);
} // namespace LibRtc
