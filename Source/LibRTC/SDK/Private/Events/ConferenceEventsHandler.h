// The first listener of conference events: it keeps the conference's state in step with what
// happened and passes the events on to the notifier. Until the event chain comes, the one event
// raised here is a conference failing (its session shut down, an error event): its frame callbacks
// are shut out, the client hears the error, and the conference leaves the storage.
// Game thread only.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Events/ConferenceEventNotifier.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FChannelService;

class FConferenceEventsHandler
{
public:
	FConferenceEventsHandler(TStrongPtr<FConferenceEventNotifier> InEventNotifier, TStrongPtr<FConferenceStorage> InStorage,
		TStrongPtr<FChannelService> InChannelService);
	virtual ~FConferenceEventsHandler();

	// Closes the conference's frame gate (waiting for a frame callback inside), raises the error
	// event with Result and Message, and deletes the conference from the storage.
	virtual void HandleConferenceFailed(const TStrongPtr<FConference>& Conference, EResultCode Result, const FString& Message);

	// Test seam: told of every failed conference before it leaves the storage.
	TCallable<void(const FConference&, EResultCode, const FString&)> OnConferenceFailedForTesting;

private:
	TStrongPtr<FConferenceEventNotifier> EventNotifier;
	TStrongPtr<FConferenceStorage> Storage;
	TStrongPtr<FChannelService> ChannelService;
};

template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot);
} // namespace LibRtc
