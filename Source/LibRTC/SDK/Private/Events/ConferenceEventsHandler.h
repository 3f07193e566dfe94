// The first listener of conference events. Until the event chain comes, the one event the platform
// raises, a conference ended because its session closed, removes the conference from the storage.
// Game thread only.
#pragma once

#include "Conferences/ConferenceStorage.h"
#include "CoreTypes.h"
#include "Registry/ServiceRegistry.h"
#include "Results/ResultCodes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FConferenceEventsHandler
{
public:
	explicit FConferenceEventsHandler(TStrongPtr<FConferenceStorage> InStorage);
	virtual ~FConferenceEventsHandler() = default;

	// The conference failed with Result: it leaves the storage.
	virtual void HandleConferenceFailed(const TStrongPtr<FConference>& Conference, EResultCode Result, const FString& Message);

	// Test seam: told of every failed conference before it leaves the storage.
	TCallable<void(const FConference&, EResultCode, const FString&)> OnConferenceFailedForTesting;

private:
	TStrongPtr<FConferenceStorage> Storage;
};

template <>
void BuildService<FConferenceEventsHandler>(TStrongPtr<FConferenceEventsHandler>& Slot);
} // namespace LibRtc
