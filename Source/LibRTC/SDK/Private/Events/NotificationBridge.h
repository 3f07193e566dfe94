// Connects the media-service client's 38 events to the conference layer while the library is
// initialised: Setup (at the end of a successful Init) installs one callable per event, each
// holding its target strongly and forwarding the event's arguments, and subscribes the migration
// manager to the migration start; Teardown (at Shutdown) installs empty callables in their places
// and empties the migration-start subscribers, so that later events reach nothing.
//
// Game thread only.
#pragma once

#include "CoreTypes.h"
#include "Events/ConferenceEventNotifier.h"
#include "Events/ConferenceEventsHandler.h"
#include "Registry/ServiceRegistry.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConnectionService;
class FMediaServiceClient;
class FMigrationManager;

class FNotificationBridge
{
public:
	FNotificationBridge(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FMigrationManager> InMigrationManager,
		TStrongPtr<FConferenceEventsHandler> InEventsHandler, TStrongPtr<FMediaServiceClient> InMediaServiceClient,
		TStrongPtr<FConnectionService> InConnectionService);
	virtual ~FNotificationBridge();

	virtual void Setup();
	virtual void Teardown();

	bool IsSetUp() const { return bSetUp; }
	// Test seam: called at the start of Teardown.
	TCallable<void()> OnTeardownForTesting;

private:
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FMigrationManager> MigrationManager;
	TStrongPtr<FConferenceEventsHandler> EventsHandler;
	TStrongPtr<FMediaServiceClient> MediaServiceClient;
	TStrongPtr<FConnectionService> ConnectionService;
	bool bSetUp = false;
};

template <>
void BuildService<FNotificationBridge>(TStrongPtr<FNotificationBridge>& Slot);
} // namespace LibRtc
